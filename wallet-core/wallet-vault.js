// The sealed wallet record: the wallet's secret (a recovery phrase, or a raw key in hex) under
// the wallet password, with scrypt and AES-256-GCM. Records also come back from the server
// backup, so everything read from one is checked before any work is spent on it: a hostile
// record may not make us allocate more than the bound below, and the caller can never tell a
// wrong password from a damaged record.
import { gcm } from '@noble/ciphers/aes.js';
import { scryptAsync } from '@noble/hashes/scrypt.js';
import { bytesToHex, hexToBytes, randomBytes, utf8ToBytes } from '@noble/hashes/utils.js';

export const DEFAULT_KDF = Object.freeze({ name: 'scrypt', N: 65536, r: 8, p: 1, dkLen: 32 });

const VAULT_VERSION = 1;
const CIPHER_NAME = 'AES-256-GCM';
const SALT_BYTES = 16;
const IV_BYTES = 12;
const KEY_BYTES = 32;
const TAG_BYTES = 16;
const TWO_POW_32 = 2 ** 32;

/** Largest scrypt working memory, 128 · r · (N + p) bytes, that a record may ask for. */
export const MAX_SCRYPT_MEMORY = 1024 ** 3 + 1024;

const WRONG_PASSWORD = 'wrong password or corrupted vault';
const MALFORMED = 'unsupported or malformed vault';

function isPositiveInteger(value) {
  return Number.isSafeInteger(value) && value > 0;
}

/**
 * Refuses scrypt parameters that RFC 7914 does not allow or whose working memory is over
 * MAX_SCRYPT_MEMORY. Runs before any derivation, so refusing costs nothing.
 */
export function assertScryptParams({ N, r, p, dkLen }) {
  const bad = (why) => { throw new Error(`unsafe vault key derivation: ${why}`); };
  if (!isPositiveInteger(N) || N < 2 || N > TWO_POW_32 || !Number.isInteger(Math.log2(N))) {
    bad('N must be a power of two from 2 to 2^32');
  }
  if (!isPositiveInteger(r)) bad('r must be a positive integer');
  if (!isPositiveInteger(p) || p > ((TWO_POW_32 - 1) * 32) / (128 * r)) {
    bad('p must be a positive integer of at most (2^32 - 1) * 32 / (128 * r)');
  }
  if (!isPositiveInteger(dkLen) || dkLen > (TWO_POW_32 - 1) * 32) {
    bad('dkLen must be a positive integer of at most (2^32 - 1) * 32');
  }
  const memory = 128 * r * (N + p);
  if (memory > MAX_SCRYPT_MEMORY) {
    bad(`needs ${memory} bytes of working memory, more than ${MAX_SCRYPT_MEMORY}`);
  }
}

/**
 * scrypt (RFC 7914) of password bytes and salt bytes with checked parameters. Asynchronous so
 * that the page keeps painting its status text during the derivation.
 */
export async function scryptKey(password, salt, params) {
  assertScryptParams(params);
  const { N, r, p, dkLen } = params;
  // The library also counts its one scratch block; the bound above is the one we promise.
  return scryptAsync(password, salt, { N, r, p, dkLen, maxmem: MAX_SCRYPT_MEMORY + 128 * r });
}

/**
 * Seals `secret` under `password`. Always a "tron-hd" record; a caller sealing a raw key sets
 * `walletType` to "tron-rawkey" on the result.
 */
export async function sealWallet(secret, password, { publicAddress = null, derivationPath = null } = {}) {
  if (typeof secret !== 'string' || typeof password !== 'string' || !secret || !password) {
    throw new Error('mnemonic and password required');
  }
  const salt = randomBytes(SALT_BYTES);
  const iv = randomBytes(IV_BYTES);
  const passwordBytes = utf8ToBytes(password);
  let key;
  try {
    key = await scryptKey(passwordBytes, salt, DEFAULT_KDF);
  } finally {
    passwordBytes.fill(0);
  }
  try {
    const plaintext = utf8ToBytes(secret);
    const ciphertext = gcm(key, iv).encrypt(plaintext);
    plaintext.fill(0);
    return {
      version: VAULT_VERSION,
      walletType: 'tron-hd',
      publicAddress: publicAddress ?? null,
      derivationPath: derivationPath ?? null,
      kdf: {
        name: DEFAULT_KDF.name,
        salt: bytesToHex(salt),
        N: DEFAULT_KDF.N,
        r: DEFAULT_KDF.r,
        p: DEFAULT_KDF.p,
        dkLen: DEFAULT_KDF.dkLen,
      },
      cipher: { name: CIPHER_NAME, iv: bytesToHex(iv), ciphertext: bytesToHex(ciphertext) },
    };
  } finally {
    key.fill(0);
  }
}

function hexField(record, group, field) {
  const value = record[group][field];
  if (typeof value !== 'string' || value.length % 2 !== 0 || !/^[0-9a-fA-F]*$/.test(value)) {
    throw new Error(`malformed vault: ${group}.${field} is not hexadecimal`);
  }
  return hexToBytes(value);
}

/** Opens a sealed wallet record with its password; resolves to the secret as text. */
export async function openWallet(record, password) {
  if (!record || typeof record !== 'object'
      || !record.cipher || typeof record.cipher !== 'object' || record.cipher.name !== CIPHER_NAME
      || !record.kdf || typeof record.kdf !== 'object' || record.kdf.name !== 'scrypt') {
    throw new Error(MALFORMED);
  }
  if (typeof password !== 'string') throw new Error('wallet password must be text');
  const { N, r, p } = record.kdf;
  const dkLen = record.kdf.dkLen ?? KEY_BYTES;
  const salt = hexField(record, 'kdf', 'salt');
  const iv = hexField(record, 'cipher', 'iv');
  const ciphertext = hexField(record, 'cipher', 'ciphertext');
  assertScryptParams({ N, r, p, dkLen });
  // AES-256-GCM has no use for another key length, and no ciphertext can be shorter than its
  // tag; both are damage, reported like any other so that nothing tells them apart.
  if (dkLen !== KEY_BYTES || ciphertext.length < TAG_BYTES) throw new Error(WRONG_PASSWORD);

  const passwordBytes = utf8ToBytes(password);
  let key;
  try {
    key = await scryptKey(passwordBytes, salt, { N, r, p, dkLen });
  } finally {
    passwordBytes.fill(0);
  }
  let plaintext;
  try {
    plaintext = gcm(key, iv).decrypt(ciphertext);
  } catch {
    throw new Error(WRONG_PASSWORD);
  } finally {
    key.fill(0);
  }
  const secret = new TextDecoder('utf-8').decode(plaintext);
  plaintext.fill(0);
  return secret;
}
