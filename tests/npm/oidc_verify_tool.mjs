// A relying party's check of ID tokens, on an independent JOSE library. Reads one JSON request on standard
// input and writes one JSON reply:
//   {"jwks_uri": url, "tokens": [{"name", "token", "issuer", "audience"}]}
// gives
//   {name: {"ok": true, "header": {...}, "payload": {...}} or {"ok": false, "error": text}}
// The key set is fetched from jwks_uri; only RS256 is accepted.
import { createRemoteJWKSet, jwtVerify } from 'jose';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const request = JSON.parse(Buffer.concat(chunks).toString('utf8'));
const jwks = createRemoteJWKSet(new URL(request.jwks_uri));
const reply = {};
for (const t of request.tokens ?? []) {
  try {
    const { payload, protectedHeader } = await jwtVerify(t.token, jwks, {
      issuer: t.issuer,
      audience: t.audience,
      algorithms: ['RS256'],
    });
    reply[t.name] = { ok: true, header: protectedHeader, payload };
  } catch (e) {
    reply[t.name] = { ok: false, error: String(e.code ?? e.message ?? e) };
  }
}
process.stdout.write(JSON.stringify(reply));
