// A JOSE peer for the token tests, on an independent library. Reads one JSON request on standard input and
// writes one JSON reply:
//   {"keys": [{"name", "kid"}], "tokens": [{"name", "alg", "key"?, "kid"?, "secret"?, "header"?, "claims"}],
//    "verify": [{"name", "token", "spki"}], "verifyJwks": [{"name", "token", "jwks", "issuer"?}]}
// gives
//   {"jwks": {name: public JWK with its "kid"}, "tokens": {name: compact JWS},
//    "verified": {name: {"ok": true, "payload": text} or {"ok": false, "error": text}},
//    "verifiedJwks": {name: {"ok": true, "payload": object, "header": object} or {"ok": false, "error": text}}}
// "verifyJwks" checks a JWT against a key set as a relying party would: the key by "kid", RS256, the expiry.
// RSA keys are made here (2048 bits); "none" tokens are unsecured JWTs; "HS256" tokens use "secret". "header"
// adds protected header parameters; the names it lists in "crit" are declared understood to the signer.
import {
  SignJWT, UnsecuredJWT, compactVerify, createLocalJWKSet, exportJWK, generateKeyPair, importSPKI, jwtVerify,
} from 'jose';

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const request = JSON.parse(Buffer.concat(chunks).toString('utf8'));
const reply = { jwks: {}, tokens: {}, verified: {}, verifiedJwks: {} };

const keys = {};
for (const k of request.keys ?? []) {
  const pair = await generateKeyPair('RS256', { modulusLength: 2048, extractable: true });
  keys[k.name] = pair.privateKey;
  const jwk = await exportJWK(pair.publicKey);
  if (k.kid !== undefined) jwk.kid = k.kid;
  reply.jwks[k.name] = jwk;
}

for (const t of request.tokens ?? []) {
  if (t.alg === 'none') {
    reply.tokens[t.name] = new UnsecuredJWT(t.claims).encode();
    continue;
  }
  const header = { ...(t.header ?? {}), alg: t.alg };
  if (t.kid !== undefined) header.kid = t.kid;
  const key = t.alg.startsWith('HS') ? new TextEncoder().encode(t.secret) : keys[t.key];
  const crit = Object.fromEntries((header.crit ?? []).map((name) => [name, true]));
  reply.tokens[t.name] = await new SignJWT(t.claims).setProtectedHeader(header).sign(key, { crit });
}

for (const v of request.verify ?? []) {
  try {
    const key = await importSPKI(v.spki, 'RS256');
    const { payload } = await compactVerify(v.token, key);
    reply.verified[v.name] = { ok: true, payload: new TextDecoder().decode(payload) };
  } catch (e) {
    reply.verified[v.name] = { ok: false, error: String(e.message ?? e) };
  }
}

for (const v of request.verifyJwks ?? []) {
  try {
    const options = { algorithms: ['RS256'] };
    if (v.issuer !== undefined) options.issuer = v.issuer;
    const { payload, protectedHeader } = await jwtVerify(v.token, createLocalJWKSet(v.jwks), options);
    reply.verifiedJwks[v.name] = { ok: true, payload, header: protectedHeader };
  } catch (e) {
    reply.verifiedJwks[v.name] = { ok: false, error: String(e.message ?? e) };
  }
}

process.stdout.write(JSON.stringify(reply));
