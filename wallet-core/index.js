// Module tron-wallet: the wallet's key handling, bundled with the noble and scure libraries into
// client/vendor/tron-wallet.js. Its exports are the whole interface the client's wallet modules
// import; the transfer signing and receipt checks join as their own sections.
export * from './tron-crypto.js';
export * from './wallet-vault.js';

// Handed on for the client's own hashing and hex work (address links, payment checks), so that
// it needs no second copy of these primitives.
export { keccak_256 } from '@noble/hashes/sha3.js';
export { sha256 } from '@noble/hashes/sha2.js';
export { bytesToHex, hexToBytes, utf8ToBytes } from '@noble/hashes/utils.js';
