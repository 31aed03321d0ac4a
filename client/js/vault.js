// The account's private key sealed under its password (PBKDF2-SHA-256, 200,000 iterations,
// AES-GCM-256). The sealed record lives in the identity and on the service, which can never open
// it. Between page loads only the derived key object is remembered, non-extractable, so no code,
// ours included, can read its bytes; the password itself is never stored.
import { kvGet, kvSet } from './db.js';

export const PBKDF2_ITERS = 200000;
const LEGACY_PASSWORD_KEY = 'bt-vault-pw';
const subtle = () => globalThis.crypto.subtle;

export function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

export function base64ToBytes(text) {
  const binary = atob(String(text));
  const out = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
  return out;
}

async function deriveKeyFromSalt(password, salt) {
  const base = await subtle().importKey('raw', new TextEncoder().encode(String(password)), 'PBKDF2', false, ['deriveKey']);
  return subtle().deriveKey(
    { name: 'PBKDF2', hash: 'SHA-256', salt, iterations: PBKDF2_ITERS },
    base, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

export async function sealKey(plaintext, password) {
  const salt = crypto.getRandomValues(new Uint8Array(16));
  const iv = crypto.getRandomValues(new Uint8Array(12));
  const key = await deriveKeyFromSalt(password, salt);
  const ct = new Uint8Array(await subtle().encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(plaintext)));
  return {
    v: 1, alg: 'PBKDF2-SHA256-AES-GCM', iters: PBKDF2_ITERS,
    salt: bytesToBase64(salt), iv: bytesToBase64(iv), ct: bytesToBase64(ct),
  };
}

async function openWith(key, vault) {
  const plain = new Uint8Array(await subtle().decrypt({ name: 'AES-GCM', iv: base64ToBytes(vault.iv) }, key, base64ToBytes(vault.ct)));
  const text = new TextDecoder().decode(plain);
  plain.fill(0);
  return text;
}

export async function openKey(vault, password) {
  if (!vault || !vault.salt || !vault.iv || !vault.ct) throw new Error('Bad vault');
  const key = await deriveKeyFromSalt(password, base64ToBytes(vault.salt));
  return openWith(key, vault);
}

export async function openKeyWithCryptoKey(vault, cryptoKey) {
  if (!vault || !vault.iv || !vault.ct) throw new Error('Bad vault');
  return openWith(cryptoKey, vault);
}

export async function deriveVaultKey(vault, password) {
  if (!vault || !vault.salt) throw new Error('Bad vault');
  return deriveKeyFromSalt(password, base64ToBytes(vault.salt));
}

export async function rememberVaultKey(cryptoKey) {
  try { await kvSet('vaultKey', cryptoKey); } catch { /* one more password prompt at worst */ }
}

export async function getRememberedVaultKey() {
  try {
    const key = await kvGet('vaultKey');
    return typeof CryptoKey !== 'undefined' && key instanceof CryptoKey && key.type === 'secret' ? key : undefined;
  } catch {
    return undefined;
  }
}

export async function forgetVaultKey() {
  try { await kvSet('vaultKey', undefined); } catch { /* ignored */ }
  try { sessionStorage.removeItem(LEGACY_PASSWORD_KEY); } catch { /* ignored */ }
}

export function getRememberedPassword() {
  try { return sessionStorage.getItem(LEGACY_PASSWORD_KEY) || undefined; } catch { return undefined; }
}

export function clearRememberedPassword() {
  try { sessionStorage.removeItem(LEGACY_PASSWORD_KEY); } catch { /* ignored */ }
}
