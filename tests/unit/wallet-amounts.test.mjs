import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatTrx, formatUnits, formatUsdt, parseTrx, parseUnits, parseUsdt,
} from '../../client/js/wallet/amounts.js';
import {
  AUTO_LOCK_IDLE_MS, NETWORKS, TRON_MAINNET, TRON_NILE_TESTNET, explorerTxUrl,
} from '../../client/js/wallet/config.js';
import { isValidTronAddress, tronAddressToHex } from '../../wallet-core/index.js';
import { UINT256_MAX, USDT_CONTRACTS } from './wallet-vectors.mjs';

test('amounts: plain decimals parse to exact smallest units', () => {
  const cases = [
    ['25.50', 25_500_000n],
    ['0.000001', 1n],
    ['007', 7_000_000n],
    ['  12  ', 12_000_000n],
    ['\t12\n', 12_000_000n],
    ['0', 0n],
    ['0.0', 0n],
    ['1.000000', 1_000_000n],
    ['000.5', 500_000n],
  ];
  for (const [text, expected] of cases) assert.equal(parseUnits(text), expected, JSON.stringify(text));
});

test('amounts: anything but a plain non-negative decimal fails with "invalid amount"', () => {
  const cases = ['', '   ', '12,5', '.5', '5.', '-1', '+1', '1e6', '1E6', '1 000', '1_000',
    '0x10', '1..2', '1.2.3', 'abc', '١٢', 'Infinity', 'NaN', undefined, null];
  for (const text of cases) {
    assert.throws(() => parseUnits(text), { message: 'invalid amount' }, JSON.stringify(text));
  }
});

test('amounts: more fractional digits than the token has fail, never rounded or cut', () => {
  assert.throws(() => parseUsdt('0.0000001'), { message: 'too many decimals (max 6)' });
  assert.throws(() => parseUsdt('1.0000000'), { message: 'too many decimals (max 6)' });
  assert.throws(() => parseUnits('1.5', 0), { message: 'too many decimals (max 0)' });
  assert.throws(() => parseUnits('1.123', 2), { message: 'too many decimals (max 2)' });
  assert.equal(parseUnits('1.12', 2), 112n);
  assert.equal(parseUnits('15', 0), 15n);
});

test('amounts: formatting has no grouping, rounding or fixed decimals', () => {
  const cases = [
    [25_500_000n, '25.5'],
    [1n, '0.000001'],
    [0n, '0'],
    [1_000_000n, '1'],
    [-1_500_000n, '-1.5'],
    ['25500000', '25.5'],
    ['-1500000', '-1.5'],
    ['0000001', '0.000001'],
    [1_234_567_890_123n, '1234567.890123'],
    [25_500_000, '25.5'],
  ];
  for (const [atomic, expected] of cases) assert.equal(formatUnits(atomic), expected, String(atomic));
  assert.equal(formatUnits(12345n, 0), '12345');
  assert.equal(formatUnits(12345n, 2), '123.45');
  assert.equal(formatUnits(-5n, 3), '-0.005');
});

test('amounts: non-numeric atomic values and bad decimals fail clearly', () => {
  // BigInt() itself would accept every one of these strings.
  for (const bad of ['abc', '', ' 12 ', '0x1f', '1.5', '1e3', 1.5, NaN, null, undefined, {}]) {
    assert.throws(() => formatUnits(bad), { message: 'invalid amount' }, String(bad));
  }
  for (const decimals of [-1, 1.5, '6', NaN]) {
    assert.throws(() => parseUnits('1', decimals), { message: 'decimals must be a non-negative integer' });
    assert.throws(() => formatUnits(1n, decimals), { message: 'decimals must be a non-negative integer' });
  }
});

test('amounts: values near 2^256 - 1 parse and format with no lost digit', () => {
  // The decimal digits of 2^256 - 1, with the point put in by hand six places from the end.
  const digits = '115792089237316195423570985008687907853269984665640564039457584007913129639935';
  assert.equal(BigInt(digits), UINT256_MAX);
  const text = `${digits.slice(0, -6)}.${digits.slice(-6)}`;
  assert.equal(parseUsdt(text), UINT256_MAX);
  assert.equal(formatUsdt(UINT256_MAX), text);
  assert.equal(formatUsdt(UINT256_MAX.toString()), text);
  for (const near of [UINT256_MAX - 1n, UINT256_MAX + 1n, 2n ** 255n, UINT256_MAX * 10n ** 6n]) {
    assert.equal(parseUsdt(formatUsdt(near)), near, near.toString());
  }
  assert.equal(parseUnits(UINT256_MAX.toString(), 0), UINT256_MAX);
});

test('amounts: formatting a parsed value gives the input back without padding zeros', () => {
  const cases = [['007.500', '7.5'], ['25.50', '25.5'], ['0.000001', '0.000001'], ['00', '0'],
    ['100', '100'], ['0.100000', '0.1']];
  for (const [input, back] of cases) {
    assert.equal(formatUsdt(parseUsdt(input)), back);
    assert.equal(formatTrx(parseTrx(input)), back);
  }
});

test('config: two frozen networks pinning the USDT contracts', () => {
  assert.equal(TRON_MAINNET.network, 'tron-mainnet');
  assert.equal(TRON_NILE_TESTNET.network, 'tron-nile');
  assert.deepEqual(TRON_MAINNET.nativeToken, { symbol: 'TRX', decimals: 6 });
  assert.deepEqual(TRON_NILE_TESTNET.nativeToken, { symbol: 'TRX', decimals: 6 });
  const contracts = new Map(USDT_CONTRACTS);
  for (const record of [TRON_MAINNET, TRON_NILE_TESTNET]) {
    assert.equal(record.usdt.symbol, 'USDT');
    assert.equal(record.usdt.standard, 'TRC20');
    assert.equal(record.usdt.decimals, 6);
    assert.ok(isValidTronAddress(record.usdt.contractAddress), record.usdt.contractAddress);
    assert.equal(tronAddressToHex(record.usdt.contractAddress), contracts.get(record.usdt.contractAddress));
  }
  assert.equal(TRON_MAINNET.usdt.contractAddress, 'TR7NHqjeKQxGTCi8q8ZY4pL8otSzgjLj6t');
  assert.equal(TRON_NILE_TESTNET.usdt.contractAddress, 'TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf');
  assert.equal(AUTO_LOCK_IDLE_MS, 120_000);

  // The pinned contract cannot be moved at run time, not even through a nested record.
  for (const target of [NETWORKS, TRON_MAINNET, TRON_MAINNET.usdt, TRON_NILE_TESTNET.usdt,
    TRON_MAINNET.nativeToken]) {
    assert.ok(Object.isFrozen(target));
  }
  assert.throws(() => { 'use strict'; TRON_MAINNET.usdt.contractAddress = 'TXYZopYRdj2D9XRtbG411XZZ3kM5VkAeBf'; }, TypeError);
  assert.throws(() => { NETWORKS['tron-evil'] = TRON_MAINNET; }, TypeError);
});

test('config: NETWORKS answers only its two identifiers', () => {
  assert.equal(NETWORKS['tron-mainnet'], TRON_MAINNET);
  assert.equal(NETWORKS['tron-nile'], TRON_NILE_TESTNET);
  assert.deepEqual(Object.keys(NETWORKS).sort(), ['tron-mainnet', 'tron-nile']);
  for (const id of ['', 'tron-shasta', 'TRON-MAINNET', 'constructor', 'toString', '__proto__',
    'hasOwnProperty', 'valueOf', undefined, null]) {
    assert.equal(NETWORKS[id], undefined, String(id));
  }
});

test('config: explorer links go to the main site only for the main network', () => {
  const txid = 'AB'.repeat(32);
  assert.equal(explorerTxUrl('tron-mainnet', txid), `https://tronscan.org/#/transaction/${'ab'.repeat(32)}`);
  for (const network of ['tron-nile', '', 'anything', undefined]) {
    assert.equal(explorerTxUrl(network, txid), `https://nile.tronscan.org/#/transaction/${'ab'.repeat(32)}`);
  }
});
