// The local protection service's uninstall-password API for the Wine tests, on 127.0.0.1:6109.
// Usage: node brakmoor_peer.mjs <folder>. Each request reads <folder>/script.json:
//   {"status": 200, "body": "<state answer>", "password": "<expected>", "salt": "<16 characters>"}
// The state request gets status and body as scripted; the validation answers {"result": true} when
// "passwordHash" equals bcryptjs's hash of the expected password with cost 12 and the salt's 16 bytes in
// bcrypt's own Base64. Every request is appended to <folder>/requests.log as one JSON line (path,
// content type, body). The peer writes <folder>/ready once listening and ends when <folder>/stop appears.
import bcrypt from 'bcryptjs';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

const folder = process.argv[2];
const script = () => JSON.parse(fs.readFileSync(path.join(folder, 'script.json'), 'utf8'));

const server = http.createServer((request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const body = Buffer.concat(chunks).toString('utf8');
    fs.appendFileSync(path.join(folder, 'requests.log'),
                      JSON.stringify({path: request.url, contentType: request.headers['content-type'] || '', body}) + '\n');
    const current = script();
    if (request.url.endsWith('/status')) {
      response.writeHead(current.status, {'Content-Type': 'application/json'});
      response.end(current.body);
      return;
    }
    let sent = '';
    try {
      sent = JSON.parse(body).passwordHash;
    } catch {
      response.writeHead(400);
      response.end('{}');
      return;
    }
    const setting = '$2a$12$' + bcrypt.encodeBase64(Buffer.from(current.salt, 'latin1'), 16);
    const expected = bcrypt.hashSync(current.password, setting);
    response.writeHead(200, {'Content-Type': 'application/json'});
    response.end(JSON.stringify({result: sent === expected}));
  });
});

server.listen(6109, '127.0.0.1', () => fs.writeFileSync(path.join(folder, 'ready'), 'ready'));
const timer = setInterval(() => {
  if (fs.existsSync(path.join(folder, 'stop'))) {
    clearInterval(timer);
    server.close();
    process.exit(0);
  }
}, 100);
setTimeout(() => process.exit(0), 300000);
