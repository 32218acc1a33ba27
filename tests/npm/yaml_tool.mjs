// Reads one YAML document on standard input with npm yaml (strict, unique keys) and prints it as JSON, keys in
// the document's order; a document that does not parse ends with exit code 1 and the parser's message.
import YAML from 'yaml';

let input = '';
process.stdin.setEncoding('utf8');
for await (const chunk of process.stdin) input += chunk;
try {
  process.stdout.write(JSON.stringify(YAML.parse(input, { strict: true, uniqueKeys: true })));
} catch (e) {
  process.stderr.write(String(e));
  process.exit(1);
}
