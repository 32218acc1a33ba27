// Writes a credentials file and a master key file as the sealing tool makes them, with Node's own AES-GCM:
//   SEAL_USERNAME=... SEAL_PASSWORD=... node seal.js FOLDER [KEY_ID]
// The master key (32 random bytes) goes to FOLDER/master.key as a quoted base64 text, the credentials
// (a data key sealed under the master key, user name and password sealed under the data key) to
// FOLDER/credentials.json.
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');

const [folder, keyId = 'key-1'] = process.argv.slice(2);
const username = process.env.SEAL_USERNAME;
const password = process.env.SEAL_PASSWORD;

function seal(key, text) {
  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv(`aes-${key.length * 8}-gcm`, key, nonce);
  const body = Buffer.concat([cipher.update(text), cipher.final(), cipher.getAuthTag()]);
  return `AES-256-GCM$${keyId}$${nonce.toString('base64')}$${body.toString('base64')}`;
}

const master = crypto.randomBytes(32);
const dataKey = crypto.randomBytes(32);
fs.writeFileSync(path.join(folder, 'master.key'), `  "${master.toString('base64')}"\n`);
fs.writeFileSync(path.join(folder, 'credentials.json'), JSON.stringify({
  username: seal(dataKey, Buffer.from(username, 'utf8')),
  password: seal(dataKey, Buffer.from(password, 'utf8')),
  keys: { [keyId]: seal(master, dataKey) },
}));
