import { test } from 'node:test';
import assert from 'node:assert/strict';
import { scryptSync } from 'node:crypto';
import {
  DEFAULT_KDF, MAX_SCRYPT_MEMORY, TRON_DERIVATION_PATH, assertScryptParams, mnemonicToAccount,
  openWallet, sealWallet, scryptKey, utf8ToBytes,
} from '../../wallet-core/index.js';
import { ABANDON_PHRASE, ABANDON_TRON_ADDRESS, SCRYPT_VECTORS } from './wallet-vectors.mjs';

const WRONG = { message: 'wrong password or corrupted vault' };
const MALFORMED = { message: 'unsupported or malformed vault' };
const PASSWORD = 'correct horse battery staple ✓';

const clone = (record) => structuredClone(record);

// Flips the lowest bit of the byte at `index` (negative: from the end) of a hex field.
function flipBit(hex, index) {
  const bytes = Buffer.from(hex, 'hex');
  const at = index < 0 ? bytes.length + index : index;
  bytes[at] ^= 1;
  return bytes.toString('hex');
}

// One sealed record for the whole file: each seal costs a default-strength scrypt.
const sealed = sealWallet(ABANDON_PHRASE, PASSWORD, {
  publicAddress: ABANDON_TRON_ADDRESS,
  derivationPath: TRON_DERIVATION_PATH,
});

test('scrypt: the RFC 7914 test vectors, the largest at the exact memory bound', async (t) => {
  for (const vector of SCRYPT_VECTORS) {
    await t.test(`N=${vector.N} r=${vector.r} p=${vector.p}`, async () => {
      const { N, r, p, dkLen } = vector;
      const key = await scryptKey(utf8ToBytes(vector.password), utf8ToBytes(vector.salt), { N, r, p, dkLen });
      assert.equal(Buffer.from(key).toString('hex'), vector.key);
      if (!vector.large) {
        // And OpenSSL's scrypt, a second implementation, says the same.
        assert.equal(scryptSync(vector.password, vector.salt, dkLen, { N, r, p, maxmem: 2 ** 30 }).toString('hex'), vector.key);
      }
    });
  }
});

test('seal: a record of the fixed shape that opens to its secret', async () => {
  const record = await sealed;
  assert.deepEqual(Object.keys(record).sort(),
    ['cipher', 'derivationPath', 'kdf', 'publicAddress', 'version', 'walletType']);
  assert.equal(record.version, 1);
  assert.equal(record.walletType, 'tron-hd');
  assert.equal(record.publicAddress, ABANDON_TRON_ADDRESS);
  assert.equal(record.derivationPath, "m/44'/195'/0'/0/0");
  assert.deepEqual({ ...record.kdf, salt: undefined },
    { name: 'scrypt', salt: undefined, N: 65536, r: 8, p: 1, dkLen: 32 });
  assert.match(record.kdf.salt, /^[0-9a-f]{32}$/);
  assert.equal(record.cipher.name, 'AES-256-GCM');
  assert.match(record.cipher.iv, /^[0-9a-f]{24}$/);
  // Encrypted UTF-8 secret followed by the 16-byte tag.
  assert.equal(record.cipher.ciphertext.length, (Buffer.byteLength(ABANDON_PHRASE) + 16) * 2);
  assert.ok(!JSON.stringify(record).includes('abandon'));
  // It survives the JSON of the server backup.
  const secret = await openWallet(JSON.parse(JSON.stringify(record)), PASSWORD);
  assert.equal(secret, ABANDON_PHRASE);
  assert.equal(mnemonicToAccount(secret).address, record.publicAddress);
  assert.deepEqual(DEFAULT_KDF, { name: 'scrypt', N: 65536, r: 8, p: 1, dkLen: 32 });
  assert.ok(Object.isFrozen(DEFAULT_KDF));
});

test('seal: the same secret twice gives fresh salt, IV and ciphertext; both open', async () => {
  const secret = `0x${'Ab'.repeat(32)}`.slice(2);
  const [first, second] = await Promise.all([
    sealWallet(secret, 'pässwörd 🔑'),
    sealWallet(secret, 'pässwörd 🔑', { derivationPath: 'raw' }),
  ]);
  assert.notEqual(first.kdf.salt, second.kdf.salt);
  assert.notEqual(first.cipher.iv, second.cipher.iv);
  assert.notEqual(first.cipher.ciphertext, second.cipher.ciphertext);
  assert.equal(first.publicAddress, null);
  assert.equal(first.derivationPath, null);
  assert.equal(second.derivationPath, 'raw');
  assert.equal(await openWallet(first, 'pässwörd 🔑'), secret);
  assert.equal(await openWallet(second, 'pässwörd 🔑'), secret);
  // A raw-key record is the same record with its type changed by the caller.
  assert.equal(await openWallet({ ...second, walletType: 'tron-rawkey' }, 'pässwörd 🔑'), secret);
});

test('seal: no secret or no password is refused', async () => {
  for (const [secret, password] of [['', 'pw'], ['phrase', ''], [undefined, 'pw'], ['phrase', undefined], [null, null]]) {
    await assert.rejects(sealWallet(secret, password), { message: 'mnemonic and password required' });
  }
});

test('open: a record without dkLen opens with a 32-byte key', async () => {
  const record = clone(await sealed);
  delete record.kdf.dkLen;
  assert.equal(await openWallet(record, PASSWORD), ABANDON_PHRASE);
});

test('open: a wrong password or any altered bit fails with one message', async (t) => {
  const record = await sealed;
  const cases = {
    'wrong password': [record, `${PASSWORD}!`],
    'empty password': [record, ''],
    'ciphertext bit': [{ ...record, cipher: { ...record.cipher, ciphertext: flipBit(record.cipher.ciphertext, 0) } }, PASSWORD],
    'tag bit': [{ ...record, cipher: { ...record.cipher, ciphertext: flipBit(record.cipher.ciphertext, -1) } }, PASSWORD],
    'IV bit': [{ ...record, cipher: { ...record.cipher, iv: flipBit(record.cipher.iv, 5) } }, PASSWORD],
    'salt bit': [{ ...record, kdf: { ...record.kdf, salt: flipBit(record.kdf.salt, 15) } }, PASSWORD],
    'shorter IV': [{ ...record, cipher: { ...record.cipher, iv: record.cipher.iv.slice(2) } }, PASSWORD],
    'empty IV': [{ ...record, cipher: { ...record.cipher, iv: '' } }, PASSWORD],
    'ciphertext shorter than the tag': [{ ...record, cipher: { ...record.cipher, ciphertext: 'aa'.repeat(15) } }, PASSWORD],
    'tag cut off': [{ ...record, cipher: { ...record.cipher, ciphertext: record.cipher.ciphertext.slice(0, -32) } }, PASSWORD],
    'other N': [{ ...record, kdf: { ...record.kdf, N: 32768 } }, PASSWORD],
    'AES-128 key length': [{ ...record, kdf: { ...record.kdf, dkLen: 16 } }, PASSWORD],
    'key length no AES takes': [{ ...record, kdf: { ...record.kdf, dkLen: 20 } }, PASSWORD],
  };
  for (const [name, [damaged, password]] of Object.entries(cases)) {
    await t.test(name, () => assert.rejects(openWallet(damaged, password), WRONG));
  }
});

test('open: missing records and other algorithms are unsupported', async () => {
  const record = await sealed;
  const cases = [
    null, undefined, 'vault', 42, {},
    { ...record, cipher: { ...record.cipher, name: 'AES-128-GCM' } },
    { ...record, cipher: { ...record.cipher, name: 'aes-256-gcm' } },
    { ...record, cipher: undefined },
    { ...record, kdf: { ...record.kdf, name: 'pbkdf2' } },
    { ...record, kdf: null },
  ];
  for (const damaged of cases) await assert.rejects(openWallet(damaged, PASSWORD), MALFORMED);
  // Version and type are not looked at here.
  assert.equal(await openWallet({ ...record, version: 99, walletType: 'something' }, PASSWORD), ABANDON_PHRASE);
});

test('open: fields that are not hex fail with their own message, before any derivation', async () => {
  const record = await sealed;
  const cases = [
    [{ ...record, kdf: { ...record.kdf, salt: 'not hex at all!' } }, /kdf\.salt is not hexadecimal/],
    [{ ...record, kdf: { ...record.kdf, salt: 'abc' } }, /kdf\.salt is not hexadecimal/],
    [{ ...record, cipher: { ...record.cipher, iv: 12 } }, /cipher\.iv is not hexadecimal/],
    [{ ...record, cipher: { ...record.cipher, ciphertext: `${record.cipher.ciphertext}g0` } }, /cipher\.ciphertext is not hexadecimal/],
  ];
  for (const [damaged, message] of cases) {
    const error = await openWallet(damaged, PASSWORD).then(() => null, (e) => e);
    assert.match(error?.message ?? '', message);
    assert.notEqual(error.message, WRONG.message);
  }
});

test('open: hostile key-derivation parameters are refused before any work, in bounded memory', async () => {
  const record = await sealed;
  const hostile = [
    [{ N: 2 ** 30, r: 8 }, /needs 1099511628800 bytes of working memory/],
    [{ N: 2 ** 32, r: 1 }, /working memory/],
    [{ N: 2 ** 21, r: 8 }, /working memory/],
    [{ N: 2 ** 20, r: 8, p: 2 }, /working memory/],
    [{ N: 2 ** 33 }, /N must be a power of two/],
    [{ N: 65535 }, /N must be a power of two/],
    [{ N: 1 }, /N must be a power of two/],
    [{ N: 0 }, /N must be a power of two/],
    [{ N: -65536 }, /N must be a power of two/],
    [{ N: '65536' }, /N must be a power of two/],
    [{ N: undefined }, /N must be a power of two/],
    [{ N: 65536.5 }, /N must be a power of two/],
    [{ r: 0 }, /r must be a positive integer/],
    [{ r: 1.5 }, /r must be a positive integer/],
    [{ r: Infinity }, /r must be a positive integer/],
    [{ p: 0 }, /p must be a positive integer/],
    [{ p: 2 ** 30 }, /p must be a positive integer of at most/],
    [{ dkLen: 0 }, /dkLen must be a positive integer/],
    [{ dkLen: 2 ** 40 }, /dkLen must be a positive integer of at most/],
    [{ dkLen: null, N: 2 ** 30 }, /working memory/], // null dkLen counts as absent
  ];
  const before = process.memoryUsage();
  for (const [params, message] of hostile) {
    const damaged = { ...record, kdf: { ...record.kdf, ...params } };
    const error = await openWallet(damaged, PASSWORD).then(() => null, (e) => e);
    assert.match(error?.message ?? 'opened', message, JSON.stringify(params));
    assert.match(error.message, /^unsafe vault key derivation: /);
  }
  const after = process.memoryUsage();
  // Twenty refusals, each of which would have needed from 64 MiB to a terabyte, allocated
  // nothing worth mentioning.
  assert.ok(after.arrayBuffers - before.arrayBuffers < 16 * 1024 * 1024,
    `array buffers grew by ${after.arrayBuffers - before.arrayBuffers} bytes`);
});

test('scrypt parameters: the memory bound is 128 * r * (N + p) <= 1 GiB + 1 KiB', () => {
  assert.equal(MAX_SCRYPT_MEMORY, 2 ** 30 + 1024);
  assert.doesNotThrow(() => assertScryptParams({ N: 2 ** 20, r: 8, p: 1, dkLen: 32 }));
  assert.doesNotThrow(() => assertScryptParams({ N: 2 ** 22, r: 2, p: 1, dkLen: 32 }));
  assert.throws(() => assertScryptParams({ N: 2 ** 20, r: 8, p: 2, dkLen: 32 }), /working memory/);
  assert.throws(() => assertScryptParams({ N: 2 ** 23, r: 1, p: 9, dkLen: 32 }), /working memory/);
  assert.doesNotThrow(() => assertScryptParams({ N: 2 ** 23, r: 1, p: 8, dkLen: 32 }));
  assert.doesNotThrow(() => assertScryptParams(DEFAULT_KDF));
});
