// A second, deliberately naive derivation of everything the wallet core computes, written from
// the standards alone: node:crypto for SHA-256, SHA-512, HMAC, PBKDF2 and RIPEMD-160, and plain
// BigInt arithmetic for secp256k1, Keccak-256, Base58 and RFC 6979. It shares no code with the
// noble/scure libraries, so agreement between the two is evidence, not an echo. Slow on purpose:
// clarity over speed, used only by tests.
import { createHash, createHmac, pbkdf2Sync } from 'node:crypto';

// ---- secp256k1 over BigInt (affine coordinates) -------------------------------------------

export const P = 2n ** 256n - 2n ** 32n - 977n;
export const N = 0xfffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141n;
const G = {
  x: 0x79be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798n,
  y: 0x483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8n,
};

const mod = (a, m = P) => ((a % m) + m) % m;

function powMod(base, exponent, m) {
  let result = 1n;
  let b = mod(base, m);
  for (let e = exponent; e > 0n; e >>= 1n) {
    if (e & 1n) result = (result * b) % m;
    b = (b * b) % m;
  }
  return result;
}

// Extended Euclid: a great deal quicker than Fermat's a^(m-2) in BigInt.
function invert(a, m = P) {
  let [oldR, r] = [mod(a, m), m];
  let [oldS, s] = [1n, 0n];
  while (r !== 0n) {
    const q = oldR / r;
    [oldR, r] = [r, oldR - q * r];
    [oldS, s] = [s, oldS - q * s];
  }
  return mod(oldS, m);
}

function pointAdd(a, b) {
  if (a === null) return b;
  if (b === null) return a;
  if (a.x === b.x && mod(a.y + b.y) === 0n) return null;
  const slope = a.x === b.x
    ? mod(3n * a.x * a.x * invert(2n * a.y))
    : mod((b.y - a.y) * invert(b.x - a.x));
  const x = mod(slope * slope - a.x - b.x);
  return { x, y: mod(slope * (a.x - x) - a.y) };
}

export function pointMultiply(k, point = G) {
  let result = null;
  let addend = point;
  for (let e = k; e > 0n; e >>= 1n) {
    if (e & 1n) result = pointAdd(result, addend);
    addend = pointAdd(addend, addend);
  }
  return result;
}

export const toBigInt = (bytes) => BigInt(`0x${Buffer.from(bytes).toString('hex') || '0'}`);
export const toBytes32 = (n) => Buffer.from(n.toString(16).padStart(64, '0'), 'hex');

export const publicKeyUncompressed = (point) =>
  Buffer.concat([Buffer.of(4), toBytes32(point.x), toBytes32(point.y)]);
const publicKeyCompressed = (point) =>
  Buffer.concat([Buffer.of(point.y & 1n ? 3 : 2), toBytes32(point.x)]);

// ---- Keccak-256 (the original padding, not SHA3-256) --------------------------------------

const ROUND_CONSTANTS = (() => {
  const constants = [];
  let lfsr = 1;
  for (let round = 0; round < 24; round++) {
    let c = 0n;
    for (let j = 0; j < 7; j++) {
      if (lfsr & 1) c |= 1n << BigInt((1 << j) - 1);
      lfsr = (lfsr << 1) ^ (lfsr & 0x80 ? 0x71 : 0);
    }
    constants.push(c);
  }
  return constants;
})();
const ROTATIONS = [
  [0, 36, 3, 41, 18], [1, 44, 10, 45, 2], [62, 6, 43, 15, 61], [28, 55, 25, 21, 56],
  [27, 20, 39, 8, 14],
];
const MASK64 = (1n << 64n) - 1n;
const rotl64 = (v, n) => (n === 0 ? v : ((v << BigInt(n)) | (v >> BigInt(64 - n))) & MASK64);

function keccakF(lanes) {
  for (let round = 0; round < 24; round++) {
    const c = [0, 1, 2, 3, 4].map((x) => lanes[x][0] ^ lanes[x][1] ^ lanes[x][2] ^ lanes[x][3] ^ lanes[x][4]);
    for (let x = 0; x < 5; x++) {
      const d = c[(x + 4) % 5] ^ rotl64(c[(x + 1) % 5], 1);
      for (let y = 0; y < 5; y++) lanes[x][y] ^= d;
    }
    const b = [...Array(5)].map(() => Array(5).fill(0n));
    for (let x = 0; x < 5; x++) {
      for (let y = 0; y < 5; y++) b[y][(2 * x + 3 * y) % 5] = rotl64(lanes[x][y], ROTATIONS[x][y]);
    }
    for (let x = 0; x < 5; x++) {
      for (let y = 0; y < 5; y++) {
        lanes[x][y] = b[x][y] ^ (~b[(x + 1) % 5][y] & MASK64 & b[(x + 2) % 5][y]);
      }
    }
    lanes[0][0] ^= ROUND_CONSTANTS[round];
  }
}

export function keccak256(message) {
  const rate = 136;
  const padded = Buffer.alloc(Math.ceil((message.length + 1) / rate) * rate);
  Buffer.from(message).copy(padded);
  padded[message.length] ^= 0x01;
  padded[padded.length - 1] ^= 0x80;
  const lanes = [...Array(5)].map(() => Array(5).fill(0n));
  for (let offset = 0; offset < padded.length; offset += rate) {
    for (let i = 0; i < rate / 8; i++) {
      lanes[i % 5][Math.floor(i / 5)] ^= padded.readBigUInt64LE(offset + i * 8);
    }
    keccakF(lanes);
  }
  const out = Buffer.alloc(32);
  for (let i = 0; i < 4; i++) out.writeBigUInt64LE(lanes[i % 5][Math.floor(i / 5)], i * 8);
  return out;
}

// ---- hashes, Base58Check ------------------------------------------------------------------

const sha256 = (data) => createHash('sha256').update(data).digest();
const hmac = (algorithm, key, data) => createHmac(algorithm, key).update(data).digest();
const hash160 = (data) => createHash('ripemd160').update(sha256(data)).digest();

const ALPHABET = '123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz';

export function base58checkEncode(payload) {
  const bytes = Buffer.concat([payload, sha256(sha256(payload)).subarray(0, 4)]);
  let n = toBigInt(bytes);
  let text = '';
  while (n > 0n) {
    text = ALPHABET[Number(n % 58n)] + text;
    n /= 58n;
  }
  for (const byte of bytes) {
    if (byte !== 0) break;
    text = `1${text}`;
  }
  return text;
}

// ---- BIP-39 seed, BIP-32 derivation, TRON address ------------------------------------------

export const seedOf = (phrase, passphrase = '') =>
  pbkdf2Sync(Buffer.from(phrase.normalize('NFKD')), Buffer.from(`mnemonic${passphrase.normalize('NFKD')}`), 2048, 64, 'sha512');

const HARDENED = 0x80000000;

export function masterNode(seed) {
  const digest = hmac('sha512', Buffer.from('Bitcoin seed'), seed);
  return { key: toBigInt(digest.subarray(0, 32)), chainCode: digest.subarray(32), depth: 0, parentKey: null, index: 0 };
}

export function childNode(node, index) {
  const data = Buffer.alloc(37);
  if (index >= HARDENED) toBytes32(node.key).copy(data, 1);
  else publicKeyCompressed(pointMultiply(node.key)).copy(data, 0);
  data.writeUInt32BE(index, 33);
  const digest = hmac('sha512', node.chainCode, data);
  const key = mod(toBigInt(digest.subarray(0, 32)) + node.key, N);
  return { key, chainCode: digest.subarray(32), depth: node.depth + 1, parentKey: node.key, index };
}

export function derivePath(seed, path) {
  const steps = path.split('/').slice(1).map((step) =>
    (step.endsWith("'") ? Number(step.slice(0, -1)) + HARDENED : Number(step)));
  return steps.reduce(childNode, masterNode(seed));
}

export function extendedPrivateKey(node) {
  const data = Buffer.alloc(78);
  data.writeUInt32BE(0x0488ade4, 0);
  data[4] = node.depth;
  const parent = node.parentKey === null
    ? 0 : hash160(publicKeyCompressed(pointMultiply(node.parentKey))).readUInt32BE(0);
  data.writeUInt32BE(parent, 5);
  data.writeUInt32BE(node.index, 9);
  node.chainCode.copy(data, 13);
  toBytes32(node.key).copy(data, 46);
  return base58checkEncode(data);
}

export function tronAccountOf(privateKey) {
  const publicKey = publicKeyUncompressed(pointMultiply(privateKey));
  const addressBytes = Buffer.concat([Buffer.of(0x41), keccak256(publicKey.subarray(1)).subarray(12)]);
  return {
    publicKeyHex: publicKey.toString('hex'),
    addressHex: addressBytes.toString('hex'),
    address: base58checkEncode(addressBytes),
  };
}

// ---- RFC 6979 signatures and public-key recovery ------------------------------------------

function rfc6979Nonce(privateKey, digest) {
  const x = toBytes32(privateKey);
  const h = toBytes32(mod(toBigInt(digest), N));
  let v = Buffer.alloc(32, 1);
  let k = Buffer.alloc(32, 0);
  k = hmac('sha256', k, Buffer.concat([v, Buffer.of(0), x, h]));
  v = hmac('sha256', k, v);
  k = hmac('sha256', k, Buffer.concat([v, Buffer.of(1), x, h]));
  v = hmac('sha256', k, v);
  for (;;) {
    v = hmac('sha256', k, v);
    const candidate = toBigInt(v);
    if (candidate > 0n && candidate < N) return candidate;
    k = hmac('sha256', k, Buffer.concat([v, Buffer.of(0)]));
    v = hmac('sha256', k, v);
  }
}

/** Signs 32 bytes as they are; returns { r, s, recovery, highS } with low S already applied. */
export function signDigest(privateKey, digest) {
  const z = toBigInt(digest);
  const k = rfc6979Nonce(privateKey, digest);
  const R = pointMultiply(k);
  const r = mod(R.x, N);
  let s = mod(invert(k, N) * (z + r * privateKey), N);
  let recovery = Number(R.y & 1n) | (R.x >= N ? 2 : 0);
  const highS = s > N / 2n;
  if (highS) {
    s = N - s;
    recovery ^= 1;
  }
  return { r, s, recovery, highS };
}

export function recoverPublicKey(digest, r, s, recovery) {
  const x = r + (recovery & 2 ? N : 0n);
  let y = powMod(mod(x * x * x + 7n), (P + 1n) / 4n, P);
  if (Number(y & 1n) !== (recovery & 1)) y = P - y;
  const R = { x, y };
  const rInverse = invert(r, N);
  const sR = pointMultiply(mod(s * rInverse, N), R);
  const zG = pointMultiply(mod(-toBigInt(digest) * rInverse, N));
  return publicKeyUncompressed(pointAdd(sR, zG));
}
