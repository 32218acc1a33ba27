// A node HTTP server on 127.0.0.1:<port> whose replies carry trailers: /announced announces its one
// trailer, /grown announces one and sends a second one unannounced.
import http from 'node:http';

const port = Number(process.argv[2]);
http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/plain', Trailer: 'X-Sum' });
  res.write('part one,');
  res.write('part two');
  const trailers = { 'X-Sum': 'abc123' };
  if (req.url === '/grown') trailers['X-Late'] = 'yes';
  res.addTrailers(trailers);
  res.end();
}).listen(port, '127.0.0.1');
