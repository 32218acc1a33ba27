// Reads a Prometheus text exposition on standard input with npm parse-prometheus-text-format and prints the
// metric families as JSON; text that does not parse ends with exit code 1 and the parser's message.
import parse from 'parse-prometheus-text-format';

let input = '';
process.stdin.setEncoding('utf8');
for await (const chunk of process.stdin) input += chunk;
try {
  process.stdout.write(JSON.stringify(parse(input)));
} catch (e) {
  process.stderr.write(String(e));
  process.exit(1);
}
