// The cloud's identity provider as a test peer, on an independent OAuth2 server: discovery, the key set at
// /idp/keys and RS256 client-credentials tokens at /idp/token. Usage: node oauth2_mock_idp.mjs PORT
// Prints "listening <issuer>" once it serves and "token request" for every request to /idp/token.
import { OAuth2Server } from 'oauth2-mock-server';

const port = Number(process.argv[2]);
const server = new OAuth2Server(undefined, undefined, { endpoints: { token: '/idp/token', jwks: '/idp/keys' } });
await server.issuer.keys.generate('RS256');
server.service.on('beforeTokenSigning', () => console.log('token request'));
await server.start(port, '127.0.0.1');
console.log(`listening ${server.issuer.url}`);
process.on('SIGTERM', async () => {
  await server.stop();
  process.exit(0);
});
