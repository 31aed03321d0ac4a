// The built client/vendor/tron-wallet.js and the plain wallet modules, loaded by Debian's
// Chromium exactly as the client loads them, checked against the same vectors as the sources.
// The page's origin is http://wallet.test/, answered from client/ on disk through the browser
// context's routing, so this needs no service build.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launchProfile } from '../helpers/browser.mjs';
import { WALLET_ORIGIN, clientDir, serveClient } from './wallet-serve.mjs';
import { openWallet, sealWallet } from '../../wallet-core/index.js';
import * as reference from '../unit/wallet-reference.mjs';
import {
  ABANDON_PHRASE, ABANDON_TRON_ADDRESS, BIP39_VECTORS, SCRYPT_VECTORS, TRANSFER_TOPIC_HEX,
  USDT_CONTRACTS,
} from '../unit/wallet-vectors.mjs';

const bundlePath = join(clientDir, 'vendor', 'tron-wallet.js');

let browser;
let page;

before(async () => {
  assert.ok(existsSync(bundlePath), 'client/vendor/tron-wallet.js missing: run scripts/setup');
  browser = await launchProfile();
  page = browser.page;
  page.setDefaultTimeout(60_000);
  await serveClient(browser.context);
  await page.goto(`${WALLET_ORIGIN}/`);
}, { timeout: 60_000 });

after(async () => { await browser?.close(); });

// Runs `body(wallet, amounts, config, input)` in the page with the three modules imported.
function inPage(body, input) {
  return page.evaluate(async ([source, arg]) => {
    const wallet = await import('/vendor/tron-wallet.js');
    const amounts = await import('/js/wallet/amounts.js');
    const config = await import('/js/wallet/config.js');
    // eslint-disable-next-line no-new-func
    return new Function(`return (${source})`)()(wallet, amounts, config, arg);
  }, [body.toString(), input]);
}

test('bundle: BIP-39 vectors, BIP-32 accounts and the published address', { timeout: 120_000 }, async () => {
  const expected = BIP39_VECTORS.map((v) => ({
    ...v,
    address: reference.tronAccountOf(reference.derivePath(Buffer.from(v.seed, 'hex'), "m/44'/195'/0'/0/0").key).address,
  }));
  const got = await inPage((w, _a, _c, vectors) => vectors.map((v) => ({
    phrase: w.entropyToMnemonic(w.hexToBytes(v.entropy)),
    valid: w.validateMnemonic(v.phrase.toUpperCase().replaceAll(' ', '\n\t ')),
    seed: w.bytesToHex(w.mnemonicToSeed(v.phrase)),
    address: w.mnemonicToAccount(v.phrase).address,
  })), expected);
  for (const [i, v] of expected.entries()) {
    assert.deepEqual(got[i], { phrase: v.phrase, valid: true, seed: v.seed, address: v.address }, v.phrase);
  }
  assert.equal(got[0].address, ABANDON_TRON_ADDRESS);
  const errors = await inPage((w) => {
    const attempt = (fn) => { try { fn(); return 'no error'; } catch (e) { return e.message; } };
    return {
      badPhrase: attempt(() => w.mnemonicToAccount('abandon '.repeat(12).trim())),
      badStrength: attempt(() => w.generateMnemonic(192)),
      fresh: w.validateMnemonic(w.generateMnemonic(256)) && w.generateMnemonic() !== w.generateMnemonic(),
    };
  });
  assert.deepEqual(errors, {
    badPhrase: 'invalid BIP-39 mnemonic (bad word count or checksum)',
    badStrength: 'strength must be 128 or 256',
    fresh: true,
  });
});

test('bundle: Base58Check addresses and the address check', { timeout: 60_000 }, async () => {
  const got = await inPage((w, _a, config, { contracts, good }) => ({
    contracts: contracts.map(([address]) => w.tronAddressToHex(address)),
    pinned: [config.NETWORKS['tron-mainnet'].usdt.contractAddress, config.NETWORKS['tron-nile'].usdt.contractAddress]
      .map(w.isValidTronAddress),
    roundTrip: w.hexToTronAddress(w.tronAddressToHex(good)) === good,
    refused: [good.slice(0, 33), `${good}1`, `${good.slice(0, 20)}${good[20] === 'x' ? 'y' : 'x'}${good.slice(21)}`,
      '0x71c7656ec7ab88b098defb751b7401b5f6d8976f', '', null].map(w.isValidTronAddress),
    message: (() => { try { w.tronAddressToHex('T123'); return 'no error'; } catch (e) { return e.message; } })(),
    noNetwork: ['constructor', '', 'tron-shasta'].map((id) => config.NETWORKS[id] === undefined),
  }), { contracts: USDT_CONTRACTS, good: ABANDON_TRON_ADDRESS });
  assert.deepEqual(got, {
    contracts: USDT_CONTRACTS.map(([, hex]) => hex),
    pinned: [true, true],
    roundTrip: true,
    refused: [false, false, false, false, false, false],
    message: 'invalid TRON address',
    noNetwork: [true, true, true],
  });
});

test('bundle: signatures equal the independent RFC 6979 signer and recover their key', { timeout: 60_000 }, async () => {
  const cases = [1n, 2n, 3n, 0xdeadbeefn ** 5n].map((key, i) => {
    const id = Buffer.from(reference.keccak256(Buffer.from(`id ${i}`)));
    const { r, s, recovery } = reference.signDigest(key, id);
    return {
      key: reference.toBytes32(key).toString('hex'),
      id: id.toString('hex'),
      signature: reference.toBytes32(r).toString('hex') + reference.toBytes32(s).toString('hex')
        + recovery.toString(16).padStart(2, '0'),
      address: reference.tronAccountOf(key).address,
    };
  });
  const got = await inPage((w, _a, _c, list) => list.map((c) => {
    const signature = w.signTxId(`0x${c.id}`, c.key);
    return {
      signature,
      again: w.signTxId(c.id, w.hexToBytes(c.key)) === signature,
      recovered: w.recoverTxIdSigner(c.id, signature).address,
    };
  }), cases);
  for (const [i, c] of cases.entries()) {
    assert.deepEqual(got[i], { signature: c.signature, again: true, recovered: c.address });
  }
});

test('bundle: scrypt vectors, sealing, tampering and hostile parameters', { timeout: 180_000 }, async () => {
  const vectors = SCRYPT_VECTORS.filter((v) => !v.large);
  const got = await inPage(async (w, _a, _c, { vectors, phrase }) => {
    const outcome = (promise) => promise.then((v) => `ok:${v}`, (e) => e.message);
    const keys = [];
    for (const v of vectors) {
      keys.push(w.bytesToHex(await w.scryptKey(w.utf8ToBytes(v.password), w.utf8ToBytes(v.salt), v)));
    }
    const record = await w.sealWallet(phrase, 'heslo peněženky', { publicAddress: 'T', derivationPath: 'm' });
    const flip = (hex) => (hex[0] === '0' ? '1' : '0') + hex.slice(1);
    return {
      keys,
      opened: await outcome(w.openWallet(JSON.parse(JSON.stringify(record)), 'heslo peněženky')),
      wrongPassword: await outcome(w.openWallet(record, 'heslo penezenky')),
      flippedCiphertext: await outcome(w.openWallet({ ...record, cipher: { ...record.cipher, ciphertext: flip(record.cipher.ciphertext) } }, 'heslo peněženky')),
      otherCipher: await outcome(w.openWallet({ ...record, cipher: { ...record.cipher, name: 'ChaCha20-Poly1305' } }, 'heslo peněženky')),
      hostile: await outcome(w.openWallet({ ...record, kdf: { ...record.kdf, N: 2 ** 30, r: 8 } }, 'heslo peněženky')),
      record,
    };
  }, { vectors, phrase: ABANDON_PHRASE });
  assert.deepEqual(got.keys, vectors.map((v) => v.key));
  assert.equal(got.opened, `ok:${ABANDON_PHRASE}`);
  assert.equal(got.wrongPassword, 'wrong password or corrupted vault');
  assert.equal(got.flippedCiphertext, 'wrong password or corrupted vault');
  assert.equal(got.otherCipher, 'unsupported or malformed vault');
  assert.match(got.hostile, /^unsafe vault key derivation: needs \d+ bytes of working memory/);
  // A record sealed in the browser opens in Node, and the other way round.
  assert.equal(await openWallet(got.record, 'heslo peněženky'), ABANDON_PHRASE);
  const fromNode = await sealWallet('ěščřžýáíé secret', 'pässwörd');
  assert.equal(await inPage((w, _a, _c, record) => w.openWallet(record, 'pässwörd'), fromNode), 'ěščřžýáíé secret');
});

test('bundle: amounts are exact in the browser too', { timeout: 60_000 }, async () => {
  const got = await inPage((_w, a, config) => {
    const attempt = (fn) => { try { return String(fn()); } catch (e) { return e.message; } };
    const max = 2n ** 256n - 1n;
    return {
      parsed: ['25.50', '0.000001', '007', ' 12 ', '0', '0.0'].map((t) => String(a.parseUsdt(t))),
      refused: ['1.0000001', '1,5', '.5', '5.', '-1', '1e6', '1 000', ''].map((t) => attempt(() => a.parseUsdt(t))),
      formatted: [25_500_000n, 1n, 0n, 1_000_000n, -1_500_000n].map((n) => a.formatUsdt(n)),
      max: a.parseUsdt(a.formatUsdt(max)) === max && a.formatUsdt(max.toString()) === a.formatUsdt(max),
      idle: config.AUTO_LOCK_IDLE_MS,
    };
  });
  assert.deepEqual(got, {
    parsed: ['25500000', '1', '7000000', '12000000', '0', '0'],
    refused: ['too many decimals (max 6)', ...Array(7).fill('invalid amount')],
    formatted: ['25.5', '0.000001', '0', '1', '-1.5'],
    max: true,
    idle: 120_000,
  });
});

test('bundle: Keccak-256 handed on to the client', { timeout: 30_000 }, async () => {
  const topic = await inPage((w) => w.bytesToHex(w.keccak_256(w.utf8ToBytes('Transfer(address,address,uint256)'))));
  assert.equal(topic, TRANSFER_TOPIC_HEX);
});
