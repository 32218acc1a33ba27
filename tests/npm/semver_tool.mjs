// Judges version texts with npm semver: reads a JSON list of texts on standard input and prints, for each,
// whether it is a valid Semantic Versioning 2.0.0 text as written: semver parses it and its canonical form
// (the version and any build metadata) is the text itself, so texts it would clean up, such as "v1.2.3" or
// " 1.2.3", are not.
import semver from 'semver';

let input = '';
process.stdin.setEncoding('utf8');
for await (const chunk of process.stdin) input += chunk;
const texts = JSON.parse(input);
const canonical = (t) => {
  const v = semver.parse(t);
  return v === null ? null : v.version + (v.build.length > 0 ? '+' + v.build.join('.') : '');
};
process.stdout.write(JSON.stringify(texts.map((t) => canonical(t) === t)));
