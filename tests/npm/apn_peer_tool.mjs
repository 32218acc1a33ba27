// An independent tunnel peer over npm ws and @msgpack/msgpack. Reads a JSON request on standard input, runs
// one session and prints a JSON answer:
//   {"mode": "dial", "url": "ws://h:p/.apn" | "http://h:p/.apn", "id", "token"}
//       connects to the device, checks its hello, sends heartbeats, GETs "/hello" over a channel it opens,
//       then answers one HTTP request over a channel the device opens: {"hello", "encoding", "response",
//       "request"}
//   {"mode": "serve", "port", "id"}: the same as a websocket gateway the device joins, with the device's
//       handshake headers in the answer: {"headers", "response", "request"}
//   {"mode": "text", "url", "id", "token"}: sends a text message after the upgrade: {"closed"}
//   {"mode": "nosig", "url", "id", "token"}: an HTTP-stream body without the signature: {"status", "ended"}
// Frames are MessagePack maps: a header {Sig, Ver, FrameType}, then for types 1 to 8 one body.
import http from 'node:http';
import { decodeMultiStream, encode } from '@msgpack/msgpack';
import WebSocket, { WebSocketServer } from 'ws';

const opts = { useBigInt64: true };
const SIG = Uint8Array.from(Buffer.from('tvnk'));

const frame = (type, body) => {
  const parts = [encode({ Sig: SIG, Ver: 1, FrameType: type }, opts)];
  if (body !== undefined) parts.push(encode(body, opts));
  return Buffer.concat(parts.map((p) => Buffer.from(p)));
};

// Pushed chunks as an async iterable.
class Chunks {
  constructor() { this.items = []; this.waiting = null; this.ended = false; }
  push(c) { this.items.push(c); this.wake(); }
  end() { this.ended = true; this.wake(); }
  wake() { if (this.waiting) { this.waiting(); this.waiting = null; } }
  async *[Symbol.asyncIterator]() {
    for (;;) {
      if (this.items.length) { yield this.items.shift(); continue; }
      if (this.ended) return;
      await new Promise((r) => { this.waiting = r; });
    }
  }
}

// Frames read from a byte source; next(pred) returns the first frame that matches, keeping the others.
class Inbox {
  constructor(source) {
    this.values = decodeMultiStream(source, opts)[Symbol.asyncIterator]();
    this.kept = [];
    this.heartbeats = 0;
  }
  async read() {
    const h = await this.values.next();
    if (h.done) throw new Error('stream ended');
    if (Buffer.from(h.value.Sig).toString() !== 'tvnk') throw new Error('bad signature from device');
    const type = Number(h.value.FrameType);
    if (type < 1 || type > 8) return { type };
    const b = await this.values.next();
    if (b.done) throw new Error('stream ended in a frame');
    // Integers as BigInt, whichever form the device chose.
    const body = Object.fromEntries(
      Object.entries(b.value).map(([k, v]) => [k, typeof v === 'number' ? BigInt(v) : v]));
    return { type, ...body };
  }
  async next(pred) {
    const i = this.kept.findIndex(pred);
    if (i >= 0) return this.kept.splice(i, 1)[0];
    for (;;) {
      const f = await this.read();
      if (f.type === 9) { this.heartbeats++; continue; }
      if (pred(f)) return f;
      this.kept.push(f);
    }
  }
}

// Reads a channel's data frames until the HTTP message is complete or the channel closes.
async function readChannel(inbox, conn, chan, complete) {
  let text = '';
  for (;;) {
    const f = await inbox.next((x) => (x.type === 7 || x.type === 8) && x.Connection === conn && x.Channel === chan);
    if (f.type === 7) return { text, closed: true };
    text += Buffer.from(f.Data).toString('latin1');
    if (complete(text)) return { text, closed: false };
  }
}

// The channel exchange both modes share: a request from the peer, then one answered for the device.
async function session(id, send, inbox) {
  for (let i = 0; i < 3; i++) send(frame(9));
  send(frame(1, { Sequence: 1001n, Client: id, Server: '' }));
  const ok = await inbox.next((f) => f.type === 2 && f.Sequence === 1001n);
  const conn = BigInt(ok.Connection);
  send(frame(4, { Sequence: 1002n, Connection: conn }));
  const opened = await inbox.next((f) => (f.type === 5 || f.type === 6) && f.Sequence === 1002n);
  if (opened.type === 6) throw new Error(`channel refused: ${opened.ErrorMessage}`);
  const chan = BigInt(opened.Channel);
  const req = 'GET /hello HTTP/1.1\r\nHost: device\r\nConnection: close\r\n\r\n';
  send(frame(8, { Connection: conn, Channel: chan, Data: Uint8Array.from(Buffer.from(req)) }));
  const response = await readChannel(inbox, conn, chan, () => false);
  send(frame(7, { Connection: conn, Channel: chan }));

  // A device that dialled while the connection above was still there opens its channel on it; otherwise
  // it asks for a connection first.
  let open = await inbox.next((f) => f.type === 1 || (f.type === 4 && f.Connection === conn));
  let back = conn;
  if (open.type === 1) {
    back = 2001n;
    send(frame(2, { Sequence: open.Sequence, Server: id, Connection: back }));
    open = await inbox.next((f) => f.type === 4 && f.Connection === back);
  }
  send(frame(5, { Sequence: open.Sequence, Connection: back, Channel: 2002n }));
  const request = await readChannel(inbox, back, 2002n, (t) => t.includes('\r\n\r\n'));
  const answer = 'HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nnode';
  send(frame(8, { Connection: back, Channel: 2002n, Data: Uint8Array.from(Buffer.from(answer)) }));
  send(frame(7, { Connection: back, Channel: 2002n }));
  // The device's own close of that channel: the answer has been read.
  await inbox.next((f) => f.type === 7 && f.Connection === back && f.Channel === 2002n);
  return { response: response.text, request: request.text, heartbeatsSeen: inbox.heartbeats };
}

const handshake = (req) => ({
  'X-Apn-Hello': req.id,
  'X-Apn-Frame-Encoding': 'msgpack',
  ...(req.token ? { Authorization: `Bearer ${req.token}` } : {}),
});

// A websocket to the device: the upgrade response and the incoming binary messages.
function openWebsocket(req) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(req.url, { headers: handshake(req), perMessageDeflate: false });
    const chunks = new Chunks();
    ws.on('upgrade', (res) => { ws.hello = res.headers; });
    ws.on('message', (data, isBinary) => { if (isBinary) chunks.push(data); });
    ws.on('close', (code) => { ws.closedWith = code; chunks.end(); });
    ws.on('open', () => resolve({ ws, chunks }));
    ws.on('unexpected-response', (_, res) => reject(new Error(`status ${res.statusCode}`)));
    ws.on('error', reject);
  });
}

async function dial(req) {
  if (req.url.startsWith('ws:')) {
    const { ws, chunks } = await openWebsocket(req);
    const out = await session(req.id, (b) => ws.send(b), new Inbox(chunks));
    ws.close();
    return { hello: ws.hello['x-apn-hello'], encoding: ws.hello['x-apn-frame-encoding'], ...out };
  }
  const u = new URL(req.url);
  const post = http.request({ host: u.hostname, port: u.port, path: u.pathname, method: 'POST', headers: handshake(req) });
  post.flushHeaders();
  post.write(SIG);
  const res = await new Promise((resolve, reject) => { post.on('response', resolve); post.on('error', reject); });
  if (res.statusCode !== 200) throw new Error(`status ${res.statusCode}`);
  const out = await session(req.id, (b) => post.write(b), new Inbox(res));
  post.destroy();
  return { hello: res.headers['x-apn-hello'], encoding: res.headers['x-apn-frame-encoding'], ...out };
}

async function serve(req) {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: req.port, perMessageDeflate: false });
  wss.on('headers', (headers, r) => {
    headers.push(`X-Apn-Hello: ${req.id}`, `X-Apn-Frame-Encoding: ${r.headers['x-apn-frame-encoding'] ?? ''}`);
  });
  const [ws, upgrade] = await new Promise((resolve) => wss.once('connection', (w, r) => resolve([w, r])));
  const chunks = new Chunks();
  ws.on('message', (data, isBinary) => { if (isBinary) chunks.push(data); });
  ws.on('close', () => chunks.end());
  const out = await session(req.id, (b) => ws.send(b), new Inbox(chunks));
  const h = upgrade.headers;
  const headers = {
    path: upgrade.url,
    hello: h['x-apn-hello'],
    encoding: h['x-apn-frame-encoding'],
    authorization: h.authorization,
    origin: h.origin ?? null,
  };
  ws.close();
  wss.close();
  return { headers, ...out };
}

async function text(req) {
  const { ws } = await openWebsocket(req);
  ws.send('not binary');
  await new Promise((resolve) => (ws.closedWith !== undefined ? resolve() : ws.on('close', resolve)));
  return { closed: true };
}

async function nosig(req) {
  const u = new URL(req.url);
  const post = http.request({ host: u.hostname, port: u.port, path: u.pathname, method: 'POST', headers: handshake(req) });
  post.flushHeaders();
  post.write('kvnt');
  const res = await new Promise((resolve, reject) => { post.on('response', resolve); post.on('error', reject); });
  const ended = await new Promise((resolve) => {
    res.on('data', () => {});
    res.on('end', () => resolve(true));
    res.on('error', () => resolve(true));
    res.on('close', () => resolve(true));
  });
  post.destroy();
  return { status: res.statusCode, ended };
}

const timer = setTimeout(() => {
  process.stdout.write(JSON.stringify({ error: 'timed out' }));
  process.exit(2);
}, 20000);

let input = '';
process.stdin.setEncoding('utf8');
for await (const chunk of process.stdin) input += chunk;
const req = JSON.parse(input);
const modes = { dial, serve, text, nosig };
try {
  const out = await modes[req.mode](req);
  process.stdout.write(JSON.stringify(out));
  clearTimeout(timer);
  process.exit(0);
} catch (e) {
  process.stdout.write(JSON.stringify({ error: String(e && e.message ? e.message : e) }));
  process.exit(1);
}
