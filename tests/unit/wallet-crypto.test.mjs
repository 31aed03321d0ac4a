import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { HDKey } from '@scure/bip32';
import {
  TRON_ADDR_PREFIX, TRON_DERIVATION_PATH, bytesToHex, entropyToMnemonic, generateMnemonic,
  hexToBytes, hexToTronAddress, isValidTronAddress, keccak_256, mnemonicToAccount, mnemonicToSeed,
  normalizeMnemonic, privateKeyToAccount, recoverTxIdSigner, sha256Hex, signTxId,
  tronAddressToHex, utf8ToBytes, validateMnemonic,
} from '../../wallet-core/index.js';
import * as reference from './wallet-reference.mjs';
import {
  ABANDON_PHRASE, ABANDON_TRON_ADDRESS, BIP32_VECTOR_1, BIP39_VECTORS, TRANSFER_TOPIC_HEX,
} from './wallet-vectors.mjs';

const hex = (bytes) => Buffer.from(bytes).toString('hex');

// The English list as data, for a checksum computed without the library.
const ENGLISH = readFileSync(new URL('../../node_modules/@scure/bip39/wordlists/english.js', import.meta.url), 'utf8')
  .match(/`([^`]+)`/)[1].trim().split('\n');

function referencePhrase(entropyHex) {
  const entropy = Buffer.from(entropyHex, 'hex');
  const checksumBits = entropy.length / 4;
  const digest = createHash('sha256').update(entropy).digest();
  const bits = [...entropy, ...digest].map((b) => b.toString(2).padStart(8, '0')).join('')
    .slice(0, entropy.length * 8 + checksumBits);
  return bits.match(/.{11}/g).map((chunk) => ENGLISH[parseInt(chunk, 2)]).join(' ');
}

test('BIP-39: the reference vectors map entropy to phrase to seed (empty passphrase)', () => {
  assert.equal(ENGLISH.length, 2048);
  for (const vector of BIP39_VECTORS) {
    assert.equal(entropyToMnemonic(hexToBytes(vector.entropy)), vector.phrase);
    assert.equal(referencePhrase(vector.entropy), vector.phrase);
    assert.ok(validateMnemonic(vector.phrase), vector.phrase);
    assert.equal(hex(mnemonicToSeed(vector.phrase)), vector.seed);
    assert.equal(hex(reference.seedOf(vector.phrase)), vector.seed);
  }
});

test('BIP-39: the standard\'s own "TREZOR" seeds come out of the same seed function', () => {
  const published = BIP39_VECTORS.filter((v) => v.trezorSeed);
  assert.ok(published.length >= 5);
  for (const vector of published) {
    assert.equal(hex(reference.seedOf(vector.phrase, 'TREZOR')), vector.trezorSeed);
  }
});

test('BIP-39: word counts 12 to 24 are valid, a broken checksum or wrong count is not', () => {
  const counts = BIP39_VECTORS.map((v) => v.phrase.split(' ').length);
  assert.deepEqual([...new Set(counts)].sort((a, b) => a - b), [12, 15, 18, 21, 24]);
  const words = ABANDON_PHRASE.split(' ');
  const invalid = [
    [...words.slice(0, 11), 'abandon'].join(' '), // last word swapped: checksum broken
    [...words.slice(0, 10), 'about', 'abandon'].join(' '), // two words swapped
    words.slice(0, 11).join(' '), // 11 words
    [...words, 'abandon'].join(' '), // 13 words
    [...words.slice(0, 11), 'abouts'].join(' '), // not in the list
    '', '   ', null, undefined, 42, {},
  ];
  for (const phrase of invalid) assert.equal(validateMnemonic(phrase), false, String(phrase));
  assert.throws(() => mnemonicToAccount(invalid[0]),
    { message: 'invalid BIP-39 mnemonic (bad word count or checksum)' });
  assert.throws(() => mnemonicToAccount(''),
    { message: 'invalid BIP-39 mnemonic (bad word count or checksum)' });
});

test('BIP-39: capitals, tabs, line breaks and doubled spaces derive the normalised account', () => {
  const messy = `  ${ABANDON_PHRASE.toUpperCase().split(' ').join('\t \n  ')}\r\n`;
  assert.equal(normalizeMnemonic(messy), ABANDON_PHRASE);
  assert.equal(normalizeMnemonic('abandon\u00a0abandon\u2003about'), 'abandon abandon about');
  assert.equal(normalizeMnemonic('\u0085abandon\u0085\u2028abandon\u3000about\u0085'), 'abandon abandon about');
  assert.equal(normalizeMnemonic(undefined), '');
  assert.ok(validateMnemonic(messy));
  assert.equal(mnemonicToAccount(messy).address, ABANDON_TRON_ADDRESS);
  // NFKD: a compatibility form of a letter becomes the plain letter.
  assert.equal(normalizeMnemonic('\uff41bandon'), 'abandon');
});

test('BIP-39: new phrases have 12 or 24 valid words and differ each time', () => {
  const twelve = generateMnemonic();
  const alsoTwelve = generateMnemonic(128);
  const twentyFour = generateMnemonic(256);
  assert.equal(twelve.split(' ').length, 12);
  assert.equal(twentyFour.split(' ').length, 24);
  assert.ok(validateMnemonic(twelve) && validateMnemonic(twentyFour));
  assert.notEqual(twelve, alsoTwelve);
  for (const strength of [0, 64, 160, 192, 224, 512, '128', null]) {
    assert.throws(() => generateMnemonic(strength), { message: 'strength must be 128 or 256' });
  }
});

test('BIP-32: the independent derivation reproduces the published test vector 1', () => {
  const seed = Buffer.from(BIP32_VECTOR_1.seed, 'hex');
  for (const [path, xprv] of BIP32_VECTOR_1.chain) {
    assert.equal(reference.extendedPrivateKey(reference.derivePath(seed, path)), xprv, path);
    assert.equal(HDKey.fromMasterSeed(seed).derive(path).privateExtendedKey, xprv, path);
  }
});

test("BIP-32: m/44'/195'/0'/0/0 of every vector phrase matches the independent derivation", () => {
  assert.equal(TRON_DERIVATION_PATH, "m/44'/195'/0'/0/0");
  for (const vector of BIP39_VECTORS) {
    const node = reference.derivePath(Buffer.from(vector.seed, 'hex'), TRON_DERIVATION_PATH);
    const expected = reference.tronAccountOf(node.key);
    const account = mnemonicToAccount(vector.phrase);
    assert.equal(hex(account.privateKey), reference.toBytes32(node.key).toString('hex'), vector.phrase);
    assert.equal(account.publicKeyHex, expected.publicKeyHex);
    assert.equal(account.addressHex, expected.addressHex);
    assert.equal(account.address, expected.address);
  }
});

test('address: the fixed phrase gives its published address, confirmed independently', () => {
  const account = mnemonicToAccount(ABANDON_PHRASE);
  assert.equal(account.address, ABANDON_TRON_ADDRESS);
  const node = reference.derivePath(reference.seedOf(ABANDON_PHRASE), TRON_DERIVATION_PATH);
  assert.equal(reference.tronAccountOf(node.key).address, ABANDON_TRON_ADDRESS);
  // Shape of the account, and the path argument really is the path used.
  assert.match(account.publicKeyHex, /^04[0-9a-f]{128}$/);
  assert.match(account.addressHex, /^41[0-9a-f]{40}$/);
  assert.equal(account.privateKey.length, 32);
  assert.equal(TRON_ADDR_PREFIX, 0x41);
  const other = mnemonicToAccount(ABANDON_PHRASE, "m/44'/195'/0'/0/1");
  const otherNode = reference.derivePath(reference.seedOf(ABANDON_PHRASE), "m/44'/195'/0'/0/1");
  assert.equal(other.address, reference.tronAccountOf(otherNode.key).address);
  assert.notEqual(other.address, ABANDON_TRON_ADDRESS);
});

test('keys: hex with or without 0x and the same 32 bytes give one account', () => {
  const key = Buffer.from(reference.toBytes32(0xc0ffee1234567890abcdefn));
  const fromBytes = privateKeyToAccount(new Uint8Array(key));
  const expected = reference.tronAccountOf(0xc0ffee1234567890abcdefn);
  for (const form of [key.toString('hex'), `0x${key.toString('hex')}`, key.toString('hex').toUpperCase()]) {
    const account = privateKeyToAccount(form);
    assert.equal(account.address, fromBytes.address);
    assert.equal(hex(account.privateKey), key.toString('hex'));
  }
  assert.equal(fromBytes.address, expected.address);
  assert.equal(fromBytes.publicKeyHex, expected.publicKeyHex);
  // The account's key is a copy: zeroing it, as callers must, leaves their input alone.
  const input = new Uint8Array(key);
  privateKeyToAccount(input).privateKey.fill(0);
  assert.equal(hex(input), key.toString('hex'));
});

test('keys: anything but 32 bytes is refused, and so is a key outside the curve order', () => {
  for (const bad of ['', '0x', 'ab'.repeat(31), 'ab'.repeat(33), `${'ab'.repeat(31)}a`, 'zz'.repeat(32),
    new Uint8Array(31), new Uint8Array(33), null, undefined, 12345, [1, 2, 3]]) {
    assert.throws(() => privateKeyToAccount(bad), { message: 'private key must be 32 bytes' }, String(bad));
  }
  for (const outOfRange of [new Uint8Array(32), reference.toBytes32(reference.N)]) {
    assert.throws(() => privateKeyToAccount(outOfRange), { message: 'private key is out of range for secp256k1' });
  }
});

test('Base58Check: addresses round-trip between both forms', () => {
  for (let i = 1n; i <= 20n; i++) {
    const account = reference.tronAccountOf(i * 0x1234567n);
    assert.ok(isValidTronAddress(account.address));
    assert.equal(tronAddressToHex(account.address), account.addressHex);
    assert.equal(hexToTronAddress(account.addressHex), account.address);
    assert.equal(hexToTronAddress(`0x${account.addressHex.toUpperCase()}`), account.address);
  }
});

test('Base58Check: the address check refuses every damaged or foreign form', () => {
  const good = ABANDON_TRON_ADDRESS;
  const changed = [...good].map((c, i) => {
    if (i === 0) return null;
    const replacement = c === 'x' ? 'y' : 'x';
    return good.slice(0, i) + replacement + good.slice(i + 1);
  }).filter(Boolean);
  // A 21-byte payload of another prefix with a correct checksum: Base58Check alone accepts it.
  const wrongPrefix = reference.base58checkEncode(Buffer.from(`42${'11'.repeat(20)}`, 'hex'));
  const wrongLength = reference.base58checkEncode(Buffer.from(`41${'11'.repeat(21)}`, 'hex'));
  const invalid = [
    ...changed,
    good.slice(0, 33), `${good}1`, good.toLowerCase(), `t${good.slice(1)}`,
    `${good.slice(0, 10)}0${good.slice(11)}`, // 0 is not in the alphabet
    `${good.slice(0, 10)}O${good.slice(11)}`, `${good.slice(0, 10)}l${good.slice(11)}`,
    '0x71c7656ec7ab88b098defb751b7401b5f6d8976f', '41c8599111f29c1e1e061265b4af93ea1f274ad78a',
    wrongPrefix, wrongLength, '', ' '.repeat(34), ` ${good.slice(1)}`, `${good} `,
    null, undefined, 41, {}, [good], { toString: () => good },
  ];
  assert.equal(changed.length, 33);
  for (const value of invalid) {
    assert.equal(isValidTronAddress(value), false, String(value));
    assert.throws(() => tronAddressToHex(value), { message: 'invalid TRON address' }, String(value));
  }
  for (const badHex of ['', `42${'11'.repeat(20)}`, '41', `41${'11'.repeat(21)}`, `41${'zz'.repeat(20)}`, null]) {
    assert.throws(() => hexToTronAddress(badHex), { message: 'invalid TRON address' }, String(badHex));
  }
});

test('signatures: deterministic, low S, and equal to an independent RFC 6979 signer', () => {
  let flipped = 0;
  for (let i = 1; i <= 24; i++) {
    const key = BigInt(i) * 0x9e3779b97f4a7c15f39cc0605cedc834n + 7n;
    const id = createHash('sha256').update(`transaction ${i}`).digest();
    const keyHex = reference.toBytes32(key).toString('hex');
    const signature = signTxId(id.toString('hex'), keyHex);
    assert.equal(signTxId(`0x${id.toString('hex')}`, reference.toBytes32(key)), signature);
    assert.match(signature, /^[0-9a-f]{130}$/);
    const expected = reference.signDigest(key, id);
    if (expected.highS) flipped++;
    const r = BigInt(`0x${signature.slice(0, 64)}`);
    const s = BigInt(`0x${signature.slice(64, 128)}`);
    const recovery = parseInt(signature.slice(128), 16);
    assert.equal(r, expected.r);
    assert.equal(s, expected.s);
    assert.ok(s <= reference.N / 2n, 's above half the order');
    assert.equal(recovery, expected.recovery);
    assert.ok(recovery === 0 || recovery === 1);
    // The recovery id recovers the signer, both by the library and by plain point arithmetic.
    const publicKey = reference.recoverPublicKey(id, r, s, recovery).toString('hex');
    const account = reference.tronAccountOf(key);
    assert.equal(publicKey, account.publicKeyHex);
    assert.deepEqual(recoverTxIdSigner(id.toString('hex'), signature), account);
  }
  // Some of these ids must have needed the low-S flip, or the flip went untested.
  assert.ok(flipped > 0 && flipped < 24, `flipped ${flipped}`);
});

test('signatures: bad ids, keys and signatures are refused clearly', () => {
  const key = 'aa'.repeat(32);
  for (const badId of ['', 'ab'.repeat(31), 'ab'.repeat(33), 'zz'.repeat(32), null, 7]) {
    assert.throws(() => signTxId(badId, key), { message: 'txID must be 32 bytes' }, String(badId));
  }
  assert.throws(() => signTxId('ab'.repeat(32), 'aa'.repeat(31)), { message: 'private key must be 32 bytes' });
  const id = 'ab'.repeat(32);
  const signature = signTxId(id, key);
  assert.throws(() => recoverTxIdSigner(id, signature.slice(0, 128)), /signature must be 65 bytes/);
  assert.throws(() => recoverTxIdSigner(id, `${signature.slice(0, 128)}07`), /signature must be 65 bytes/);
  // A zero r recovers nothing.
  assert.throws(() => recoverTxIdSigner(id, `${'00'.repeat(32)}${signature.slice(64)}`),
    { message: 'signature recovers no public key' });
  // The other recovery id gives another key: the byte really carries information.
  const flipped = signature.slice(0, 128) + (signature.endsWith('00') ? '01' : '00');
  assert.notEqual(recoverTxIdSigner(id, flipped).address, privateKeyToAccount(key).address);
});

test('hashes: SHA-256 and Keccak-256 as handed on to the client', () => {
  assert.equal(sha256Hex(new Uint8Array(0)), 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855');
  assert.equal(sha256Hex('616263'), 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
  assert.equal(sha256Hex('0x616263'), sha256Hex(utf8ToBytes('abc')));
  assert.throws(() => sha256Hex('abc'), { message: 'sha256Hex expects bytes or hex text' });
  assert.throws(() => sha256Hex(123), { message: 'sha256Hex expects bytes or hex text' });
  assert.equal(bytesToHex(keccak_256(utf8ToBytes('Transfer(address,address,uint256)'))), TRANSFER_TOPIC_HEX);
  assert.equal(hex(reference.keccak256(Buffer.from('Transfer(address,address,uint256)'))), TRANSFER_TOPIC_HEX);
});
