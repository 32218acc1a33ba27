// A public RSA key as a JSON web key and as SubjectPublicKeyInfo PEM, made by jose:
//   node jwk_spki_tool.mjs   prints {"n", "e", "spki"}
import { exportJWK, exportSPKI, generateKeyPair } from 'jose';

const { publicKey } = await generateKeyPair('RS256', { modulusLength: 2048, extractable: true });
const jwk = await exportJWK(publicKey);
process.stdout.write(JSON.stringify({ n: jwk.n, e: jwk.e, spki: await exportSPKI(publicKey) }));
