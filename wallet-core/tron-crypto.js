// Recovery phrases, the one TRON account a phrase stands for, TRON addresses and the signing of
// transaction ids. Pure functions over bytes and text: nothing here keeps a secret between
// calls, and every private key handed out is the caller's to overwrite once used.
import { secp256k1 } from '@noble/curves/secp256k1.js';
import { keccak_256 } from '@noble/hashes/sha3.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { createBase58check } from '@scure/base';
import { HDKey } from '@scure/bip32';
import * as bip39 from '@scure/bip39';
import { wordlist as english } from '@scure/bip39/wordlists/english.js';

export const TRON_DERIVATION_PATH = "m/44'/195'/0'/0/0";
export const TRON_ADDR_PREFIX = 0x41;

const base58check = createBase58check(sha256);
const HEX = /^[0-9a-fA-F]*$/;

// Hex text (an optional leading 0x) or bytes → a fresh copy of the bytes, or null when the input
// is neither; callers turn null into the error message of their own field.
function bytesOf(value) {
  if (value instanceof Uint8Array) return Uint8Array.from(value);
  if (typeof value !== 'string') return null;
  const hex = value.replace(/^0x/i, '');
  if (hex.length % 2 !== 0 || !HEX.test(hex)) return null;
  return hexToBytes(hex);
}

function privateKeyBytes(privateKey) {
  const key = bytesOf(privateKey);
  if (!key || key.length !== 32) {
    key?.fill(0);
    throw new Error('private key must be 32 bytes');
  }
  if (!secp256k1.utils.isValidSecretKey(key)) {
    key.fill(0);
    throw new Error('private key is out of range for secp256k1');
  }
  return key;
}

// ---- recovery phrases ----------------------------------------------------------------------

/** New English phrase of 12 (128 bits) or 24 (256 bits) words from fresh random entropy. */
export function generateMnemonic(strength = 128) {
  if (strength !== 128 && strength !== 256) throw new Error('strength must be 128 or 256');
  return bip39.generateMnemonic(english, strength);
}

/**
 * The one form in which phrases are compared, validated and derived: NFKD, trimmed, lower case,
 * every run of white space (line breaks and tabs included) one ASCII space.
 */
export function normalizeMnemonic(text) {
  // \s alone misses U+0085 (next line), which Unicode counts as white space.
  return String(text ?? '').normalize('NFKD').replace(/[\s\p{White_Space}]+/gu, ' ').trim().toLowerCase();
}

/** True for 12, 15, 18, 21 or 24 words of the English list with a correct checksum. */
export function validateMnemonic(text) {
  try {
    return bip39.validateMnemonic(normalizeMnemonic(text), english);
  } catch {
    return false;
  }
}

/** Entropy bytes → phrase, for checks against the standard's vectors. */
export function entropyToMnemonic(entropy) {
  return bip39.entropyToMnemonic(entropy, english);
}

/** The 64-byte seed of a phrase with an empty passphrase; the caller overwrites it when done. */
export function mnemonicToSeed(text) {
  const phrase = normalizeMnemonic(text);
  if (!bip39.validateMnemonic(phrase, english)) {
    throw new Error('invalid BIP-39 mnemonic (bad word count or checksum)');
  }
  return bip39.mnemonicToSeedSync(phrase, '');
}

// ---- accounts ------------------------------------------------------------------------------

/** Account of a phrase: BIP-39 seed (empty passphrase), then BIP-32 along `path`. */
export function mnemonicToAccount(text, path = TRON_DERIVATION_PATH) {
  const seed = mnemonicToSeed(text);
  let master;
  let node;
  try {
    master = HDKey.fromMasterSeed(seed);
    node = master.derive(path);
    if (!node.privateKey) throw new Error('derivation produced no private key');
    return privateKeyToAccount(node.privateKey);
  } finally {
    seed.fill(0);
    node?.wipePrivateData();
    master?.wipePrivateData();
  }
}

/**
 * Account of a private key given as 32 bytes or 64 hex digits (0x allowed). The returned
 * `privateKey` is a fresh copy owned by the caller.
 */
export function privateKeyToAccount(privateKey) {
  const key = privateKeyBytes(privateKey);
  return { privateKey: key, ...addressOfPublicKey(secp256k1.getPublicKey(key, false)) };
}

// Uncompressed public key (65 bytes, 04 first) → its key and address in both forms.
function addressOfPublicKey(publicKey) {
  const addressBytes = new Uint8Array(21);
  addressBytes[0] = TRON_ADDR_PREFIX;
  addressBytes.set(keccak_256(publicKey.subarray(1)).subarray(12), 1);
  return {
    publicKeyHex: bytesToHex(publicKey),
    addressHex: bytesToHex(addressBytes),
    address: base58check.encode(addressBytes),
  };
}

// ---- addresses -----------------------------------------------------------------------------

function decodeTronAddress(value) {
  if (typeof value !== 'string' || value.length !== 34 || value[0] !== 'T') return null;
  let bytes;
  try {
    bytes = base58check.decode(value);
  } catch {
    return null;
  }
  return bytes.length === 21 && bytes[0] === TRON_ADDR_PREFIX ? bytes : null;
}

/** True only for a 34-character Base58Check TRON address; never throws. */
export function isValidTronAddress(value) {
  return decodeTronAddress(value) !== null;
}

/** Base58Check address → 42 lower-case hex digits (41 and the 20-byte body). */
export function tronAddressToHex(address) {
  const bytes = decodeTronAddress(address);
  if (!bytes) throw new Error('invalid TRON address');
  return bytesToHex(bytes);
}

/** 42 hex digits (41 and the body, 0x allowed) → Base58Check address. */
export function hexToTronAddress(hex) {
  const bytes = bytesOf(hex);
  if (!bytes || bytes.length !== 21 || bytes[0] !== TRON_ADDR_PREFIX) {
    throw new Error('invalid TRON address');
  }
  return base58check.encode(bytes);
}

// ---- signatures ----------------------------------------------------------------------------

function txIdBytes(txId) {
  const id = bytesOf(txId);
  if (!id || id.length !== 32) throw new Error('txID must be 32 bytes');
  return id;
}

/**
 * Signs a 32-byte transaction id as it is (no further hashing): RFC 6979 nonce, low S, output
 * r ‖ s ‖ recovery id (0 or 1, no offset) as 130 hex digits.
 */
export function signTxId(txId, privateKey) {
  const id = txIdBytes(txId);
  const key = privateKeyBytes(privateKey);
  try {
    // The library puts the recovery byte first; the chain expects it last.
    const recovered = secp256k1.sign(id, key, { prehash: false, lowS: true, format: 'recovered' });
    const signature = new Uint8Array(65);
    signature.set(recovered.subarray(1), 0);
    signature[64] = recovered[0];
    return bytesToHex(signature);
  } finally {
    key.fill(0);
  }
}

/**
 * The signer of a transaction id: public key and address recovered from a 130-hex-digit
 * signature of `signTxId`. Fails on a signature that recovers no key.
 */
export function recoverTxIdSigner(txId, signatureHex) {
  const id = txIdBytes(txId);
  const signature = bytesOf(signatureHex);
  if (!signature || signature.length !== 65 || signature[64] > 3) {
    throw new Error('signature must be 65 bytes: r, s and a recovery id');
  }
  const recovered = new Uint8Array(65);
  recovered[0] = signature[64];
  recovered.set(signature.subarray(0, 64), 1);
  let publicKey;
  try {
    const compressed = secp256k1.recoverPublicKey(recovered, id, { prehash: false });
    publicKey = secp256k1.Point.fromBytes(compressed).toBytes(false);
  } catch {
    throw new Error('signature recovers no public key');
  }
  return addressOfPublicKey(publicKey);
}

/** SHA-256 of bytes or of hex text (0x allowed), as 64 hex digits. */
export function sha256Hex(input) {
  const bytes = bytesOf(input);
  if (!bytes) throw new Error('sha256Hex expects bytes or hex text');
  return bytesToHex(sha256(bytes));
}
