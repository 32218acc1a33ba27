// npm ws on both ends of a relayed websocket. "server <port>": echoes every message on 127.0.0.1:<port>.
// "client <url>": sends "hello", prints the first reply, closes and prints "closed" once the close is done.
import { WebSocket, WebSocketServer } from 'ws';

const [mode, arg] = process.argv.slice(2);
if (mode === 'server') {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: Number(arg) });
  wss.on('connection', (ws, req) => {
    ws.on('message', (data) => ws.send(`echo ${data} auth=${req.headers.authorization ?? ''}`));
  });
} else {
  const ws = new WebSocket(arg, { headers: { 'X-Test-Sub': 'bob' } });
  const timer = setTimeout(() => { console.log('timeout'); process.exit(1); }, 5000);
  ws.on('open', () => ws.send('hello'));
  ws.on('message', (data) => { console.log(String(data)); ws.close(); });
  ws.on('close', () => { clearTimeout(timer); console.log('closed'); });
  ws.on('error', (err) => { console.log(`error ${err.message}`); process.exit(1); });
}
