// Websocket subscribers on the npm ws library. Reads one JSON request on standard input:
//   {"subscribers": [{"name", "url", "headers"?, "mode"?, "count"?, "resumeFile"?}], "timeoutMs"?}
// and writes one JSON reply when every subscriber is done:
//   {name: {"opened": bool, "status"?: handshake refusal status, "count": number, "messages": [base64...],
//           "last"?: base64, "binary": bool, "closeCode"?: number, "error"?: text}}
// "keep": false keeps only the count and the last message. Modes: "read" (the default) reads until it has
// "count" messages, then sends a close frame (1000) and is done once the connection has ended; "leave" drops its connection as soon as it
// is open, without a close frame; "pause" stops reading once open and reads on when the file "resumeFile"
// exists, until the server closes the connection. "closeCode" is the server's close status. A subscriber with
// "progressFile" writes its count there every 128 messages and at its last.
import { existsSync, writeFileSync } from 'node:fs';
import WebSocket from 'ws';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const request = JSON.parse(Buffer.concat(chunks).toString('utf8'));
const reply = {};

const run = (s) => new Promise((resolve) => {
  const r = { opened: false, count: 0, messages: [], binary: true };
  reply[s.name] = r;
  const ws = new WebSocket(s.url, { headers: s.headers ?? {} });
  const done = () => resolve();
  ws.on('unexpected-response', (_req, res) => {
    r.status = res.statusCode;
    res.resume();
    done();
  });
  ws.on('error', (e) => {
    r.error = String(e.message);
    done();
  });
  ws.on('open', () => {
    r.opened = true;
    if (s.mode === 'leave') {
      ws.terminate();
      done();
    } else if (s.mode === 'pause') {
      ws.pause();
      const poll = setInterval(() => {
        if (existsSync(s.resumeFile)) {
          clearInterval(poll);
          ws.resume();
        }
      }, 20);
    }
  });
  ws.on('message', (data, isBinary) => {
    r.binary &&= isBinary;
    const text = Buffer.from(data).toString('base64');
    r.count += 1;
    r.last = text;
    if (s.keep !== false) r.messages.push(text);
    if (s.progressFile && (r.count % 128 === 0 || r.count === s.count)) {
      writeFileSync(s.progressFile, String(r.count));
    }
    if (s.mode !== 'pause' && r.count === s.count) ws.close(1000);
  });
  ws.on('close', (code) => {
    r.closeCode = code;
    done();
  });
});

const timer = setTimeout(() => {
  process.stdout.write(JSON.stringify({ timeout: true, ...reply }));
  process.exit(2);
}, request.timeoutMs ?? 30000);
await Promise.all(request.subscribers.map(run));
clearTimeout(timer);
process.stdout.write(JSON.stringify(reply));
process.exit(0);
