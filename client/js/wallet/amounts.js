// Exact token amounts. An amount is a non-negative BigInt count of the token's smallest unit;
// text is turned into amounts and back only here, never through floating point, so nothing is
// rounded or cut on the way to a signature.

const PLAIN_DECIMAL = /^([0-9]+)(?:\.([0-9]+))?$/;
const INTEGER_TEXT = /^-?[0-9]+$/;

function checkDecimals(decimals) {
  if (!Number.isSafeInteger(decimals) || decimals < 0) {
    throw new Error('decimals must be a non-negative integer');
  }
  return decimals;
}

/** Text typed by a user → amount in the smallest unit (BigInt). */
export function parseUnits(value, decimals = 6) {
  checkDecimals(decimals);
  const text = String(value ?? '').trim();
  const match = PLAIN_DECIMAL.exec(text);
  if (!match) throw new Error('invalid amount');
  const [, whole, fraction = ''] = match;
  if (fraction.length > decimals) throw new Error(`too many decimals (max ${decimals})`);
  return BigInt(whole) * 10n ** BigInt(decimals) + BigInt(fraction.padEnd(decimals, '0') || '0');
}

function toAtomic(atomic) {
  if (typeof atomic === 'bigint') return atomic;
  if (typeof atomic === 'number' && Number.isSafeInteger(atomic)) return BigInt(atomic);
  // BigInt() alone would also take "0x1f", " 12 " or "", none of which is an amount.
  if (typeof atomic === 'string' && INTEGER_TEXT.test(atomic)) return BigInt(atomic);
  throw new Error('invalid amount');
}

/** Amount in the smallest unit (BigInt, safe integer or digit string) → display text. */
export function formatUnits(atomic, decimals = 6) {
  checkDecimals(decimals);
  const amount = toAtomic(atomic);
  const negative = amount < 0n;
  const magnitude = negative ? -amount : amount;
  const unit = 10n ** BigInt(decimals);
  const whole = magnitude / unit;
  const fraction = decimals === 0
    ? ''
    : (magnitude % unit).toString().padStart(decimals, '0').replace(/0+$/, '');
  return `${negative ? '-' : ''}${whole}${fraction ? `.${fraction}` : ''}`;
}

export const parseUsdt = (value) => parseUnits(value, 6);
export const formatUsdt = (atomic) => formatUnits(atomic, 6);
export const parseTrx = (value) => parseUnits(value, 6);
export const formatTrx = (atomic) => formatUnits(atomic, 6);
