// An independent MessagePack peer for the tunnel frames, over npm @msgpack/msgpack. Reads a JSON request on
// standard input and prints a JSON answer:
//   {"decode": "<hex of a stream of values>"}  ->  {"values": [...]}   every value of the stream, in order
//   {"encode": [value, ...]}                   ->  {"hex": "..."}      the values one after the other
// In JSON a byte string is {"bin": "<hex>"} and a 64-bit integer may be a decimal text. Maps are encoded with
// their keys in reverse order, so readers cannot depend on the order.
import { decodeMulti, encode } from '@msgpack/msgpack';

const toJSON = (v) => {
  if (v instanceof Uint8Array) return { bin: Buffer.from(v).toString('hex') };
  if (typeof v === 'bigint') return v.toString();
  if (Array.isArray(v)) return v.map(toJSON);
  if (v !== null && typeof v === 'object') {
    return Object.fromEntries(Object.entries(v).map(([k, x]) => [k, toJSON(x)]));
  }
  return v;
};

const fromJSON = (v) => {
  if (Array.isArray(v)) return v.map(fromJSON);
  if (v !== null && typeof v === 'object') {
    if (Object.keys(v).length === 1 && typeof v.bin === 'string') return Uint8Array.from(Buffer.from(v.bin, 'hex'));
    return Object.fromEntries(Object.entries(v).reverse().map(([k, x]) => [k, fromJSON(x)]));
  }
  if (typeof v === 'string' && /^-?[0-9]+$/.test(v)) return BigInt(v);
  return v;
};

let input = '';
process.stdin.setEncoding('utf8');
for await (const chunk of process.stdin) input += chunk;
const req = JSON.parse(input);
if (req.decode !== undefined) {
  const values = [...decodeMulti(Buffer.from(req.decode, 'hex'), { useBigInt64: true })];
  process.stdout.write(JSON.stringify({ values: values.map(toJSON) }));
} else {
  const parts = req.encode.map((v) => Buffer.from(encode(fromJSON(v), { useBigInt64: true })));
  process.stdout.write(JSON.stringify({ hex: Buffer.concat(parts).toString('hex') }));
}
