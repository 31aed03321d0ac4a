// Account-bound sealing of everything kept on the device. Two keys are derived from the account's
// private key text: one seals records with AES-GCM, the other turns ids into blind indexes. Every
// operation is bound to the account and to a scope naming the record's place, so a sealed record
// moved to another row, store or account no longer opens. Nothing derived here is ever stored.

const subtle = () => globalThis.crypto.subtle;
const utf8 = new TextEncoder();

let accountId = null;
let dataKey = null;
let indexKey = null;

const LOCKED = 'encrypted local storage is locked';

async function sha256(text) {
  return new Uint8Array(await subtle().digest('SHA-256', utf8.encode(text)));
}

export async function unlockStorage(userId, armoredPrivateKey) {
  if (!userId || !armoredPrivateKey) throw new Error('local storage unlock requires account and private key');
  const material = await sha256(armoredPrivateKey);
  const salt = await sha256('tarnwick.vault.k3\0' + userId);
  const base = await subtle().importKey('raw', material, 'HKDF', false, ['deriveKey']);
  material.fill(0);
  const hkdf = (info) => ({ name: 'HKDF', hash: 'SHA-256', salt, info: utf8.encode(info) });
  const nextData = await subtle().deriveKey(hkdf('encrypted-records'), base,
    { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  const nextIndex = await subtle().deriveKey(hkdf('blind-indexes'), base,
    { name: 'HMAC', hash: 'SHA-256', length: 256 }, false, ['sign']);
  // The three values change together so that no operation ever sees one account's data key with
  // another account's id.
  dataKey = nextData;
  indexKey = nextIndex;
  accountId = String(userId);
}

export function lockStorage() {
  accountId = null;
  dataKey = null;
  indexKey = null;
}

export const storageUnlocked = () => !!(accountId && dataKey && indexKey);

const toHex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

export async function blindIndex(scope, value) {
  if (!storageUnlocked()) throw new Error(LOCKED);
  const mac = await subtle().sign('HMAC', indexKey, utf8.encode(`${scope}\0${String(value)}`));
  return toHex(new Uint8Array(mac));
}

const associated = (scope) => utf8.encode(`${accountId}\0${scope}`);

async function encrypt(bytes, scope) {
  const iv = globalThis.crypto.getRandomValues(new Uint8Array(12));
  const ct = await subtle().encrypt({ name: 'AES-GCM', iv, additionalData: associated(scope) }, dataKey, bytes);
  return { iv, ct: new Uint8Array(ct) };
}

async function decrypt(iv, ct, scope) {
  return new Uint8Array(await subtle().decrypt(
    { name: 'AES-GCM', iv: asBytes(iv), additionalData: associated(scope) }, dataKey, asBytes(ct)));
}

function asBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  throw new Error('invalid encrypted record');
}

const isBlob = (value) => typeof Blob !== 'undefined' && value instanceof Blob;

export async function sealRecord(record, scope) {
  if (!storageUnlocked()) throw new Error(LOCKED);
  const copy = { ...record };
  let blob = null;
  if (isBlob(copy.blob)) {
    blob = copy.blob;
    copy.blob = undefined;
    copy.__blob = { type: blob.type || 'application/octet-stream' };
  }
  const json = utf8.encode(JSON.stringify(copy));
  const meta = await encrypt(json, scope + ':meta');
  json.fill(0);
  const sealed = { v: 1, metaIv: meta.iv, metaCt: meta.ct };
  if (blob) {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const sealedBlob = await encrypt(bytes, scope + ':blob');
    bytes.fill(0);
    sealed.blobIv = sealedBlob.iv;
    sealed.blobCt = sealedBlob.ct;
  }
  return sealed;
}

export async function openRecord(sealed, scope) {
  if (!sealed || !sealed.metaIv || !sealed.metaCt) throw new Error('invalid encrypted record');
  if (!storageUnlocked()) throw new Error(LOCKED);
  const json = await decrypt(sealed.metaIv, sealed.metaCt, scope + ':meta');
  const record = JSON.parse(new TextDecoder().decode(json));
  json.fill(0);
  if (record && typeof record === 'object' && record.__blob) {
    if (!sealed.blobIv || !sealed.blobCt) throw new Error('encrypted attachment missing');
    const bytes = await decrypt(sealed.blobIv, sealed.blobCt, scope + ':blob');
    const type = record.__blob.type || 'application/octet-stream';
    delete record.__blob;
    record.blob = new Blob([bytes], { type });
  }
  return record;
}
