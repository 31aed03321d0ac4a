// The messenger's local store on IndexedDB: one bootstrap database per device (identity with its
// session token sealed, settings, the remembered vault key, markers) and one account database per
// account, whose rows are sealed with the account's keys and found by blind indexes.
import {
  unlockStorage, lockStorage, storageUnlocked, blindIndex, sealRecord, openRecord,
} from './secure-storage.js';

const BOOTSTRAP_DB = 'corvalin-bootstrap';
const LEGACY_DB = 'brimtallow';
const STORES = ['contacts', 'groups', 'messages'];
const KIND_OF_STORE = { contacts: 'contact', groups: 'group', messages: 'message' };

export const SETTINGS_DEFAULTS = Object.freeze({
  notifications: true,
  notificationPreviews: false,
  defaultTTL: 0,
  theme: 'dark',
  enterToSend: true,
});

let bootstrap = null; // promise of the open bootstrap database
let account = null; // { db, name, userId } of the open account database

// --- IndexedDB plumbing ----------------------------------------------------------------------

function request(req) {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function done(tx) {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error);
    tx.onabort = () => reject(tx.error || new Error('transaction aborted'));
  });
}

function openDatabase(name, version, upgrade) {
  return new Promise((resolve, reject) => {
    const req = version === undefined ? indexedDB.open(name) : indexedDB.open(name, version);
    req.onupgradeneeded = () => upgrade?.(req.result, req.transaction);
    req.onsuccess = () => {
      const db = req.result;
      // Another tab deleting or upgrading this database must not be blocked by us forever.
      db.onversionchange = () => db.close();
      resolve(db);
    };
    req.onerror = () => reject(req.error);
    req.onblocked = () => {};
  });
}

/** Deletes a database and waits for success, failure or a block; goes on in every case. */
export function deleteDatabase(name) {
  return new Promise((resolve) => {
    let req;
    try { req = indexedDB.deleteDatabase(name); } catch { resolve(false); return; }
    req.onsuccess = () => resolve(true);
    req.onerror = () => resolve(false);
    req.onblocked = () => resolve(false);
  });
}

// --- per-record serialisation -----------------------------------------------------------------

// A read-merge-write waits on sealing and opening, which cannot happen inside one IndexedDB
// transaction, so writers of one record queue behind each other instead.
const recordQueues = new Map();

export function withRecordLock(name, task) {
  const previous = recordQueues.get(name) || Promise.resolve();
  const run = previous.then(task, task);
  const tail = run.then(() => {}, () => {});
  recordQueues.set(name, tail);
  tail.then(() => { if (recordQueues.get(name) === tail) recordQueues.delete(name); });
  return run;
}

// --- bootstrap database ----------------------------------------------------------------------

export function openDB() {
  if (!bootstrap) {
    bootstrap = (async () => {
      const db = await openDatabase(BOOTSTRAP_DB, 1, (d) => {
        if (!d.objectStoreNames.contains('kv')) d.createObjectStore('kv');
      });
      await copyLegacyBootstrap(db);
      return db;
    })();
    bootstrap.catch(() => { bootstrap = null; });
  }
  return bootstrap;
}

async function rawKvGet(db, key) {
  return request(db.transaction('kv', 'readonly').objectStore('kv').get(key));
}

async function copyLegacyBootstrap(db) {
  if (await rawKvGet(db, 'legacyBootstrapCopied')) return;
  let legacy = null;
  try { legacy = await openDatabase(LEGACY_DB); } catch { legacy = null; }
  try {
    const entries = {};
    if (legacy && legacy.objectStoreNames.contains('kv')) {
      const store = legacy.transaction('kv', 'readonly').objectStore('kv');
      const [identity, settings, owner] = await Promise.all(
        ['identity', 'settings', 'dataOwnerId'].map((k) => request(store.get(k))));
      if (identity !== undefined) entries.identity = identity;
      if (settings !== undefined) entries.settings = settings;
      if (owner !== undefined) entries.legacyDataOwnerId = owner;
    }
    const tx = db.transaction('kv', 'readwrite');
    const kv = tx.objectStore('kv');
    for (const [key, value] of Object.entries(entries)) kv.put(value, key);
    kv.put(true, 'legacyBootstrapCopied');
    await done(tx);
  } finally {
    legacy?.close();
  }
}

export async function kvGet(key) {
  return rawKvGet(await openDB(), key);
}

export async function kvSet(key, value) {
  const db = await openDB();
  const tx = db.transaction('kv', 'readwrite');
  if (value === undefined) tx.objectStore('kv').delete(key);
  else tx.objectStore('kv').put(value, key);
  await done(tx);
}

export async function getIdentity() {
  return (await kvGet('identity')) || null;
}

export async function setIdentity(identity) {
  const copy = { ...identity };
  delete copy.privateKey;
  if (copy.token === null) {
    delete copy.token;
    delete copy.sessionSealed;
  } else if (typeof copy.token === 'string' && copy.token && storageUnlocked()) {
    copy.sessionSealed = await sealRecord({ token: copy.token }, 'bootstrap:session');
    delete copy.token;
  } else if (copy.token === undefined) {
    delete copy.token;
    if (!('sessionSealed' in identity)) {
      // An identity without a token field keeps the session that is already stored.
      const stored = await kvGet('identity');
      if (stored?.sessionSealed && stored.userId === copy.userId) copy.sessionSealed = stored.sessionSealed;
    }
  }
  await kvSet('identity', copy);
}

export async function restoreSessionToken(identity) {
  if (!identity || identity.token || !identity.sessionSealed) return identity;
  const opened = await openRecord(identity.sessionSealed, 'bootstrap:session');
  return { ...identity, token: opened.token };
}

export async function getSettings() {
  const stored = await kvGet('settings');
  return { ...SETTINGS_DEFAULTS, ...(stored && typeof stored === 'object' ? stored : {}) };
}

export function patchSettings(patch) {
  return withRecordLock('bootstrap:settings', async () => {
    const merged = { ...(await getSettings()), ...patch };
    await kvSet('settings', merged);
    return merged;
  });
}

// --- account database ------------------------------------------------------------------------

const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');

export async function accountDatabaseName(userId) {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode('corvalin-account\0' + userId));
  return 'corvalin-account-' + hex(new Uint8Array(digest).slice(0, 16));
}

function createAccountStores(db) {
  if (!db.objectStoreNames.contains('contacts')) db.createObjectStore('contacts', { keyPath: 'key' });
  if (!db.objectStoreNames.contains('groups')) db.createObjectStore('groups', { keyPath: 'key' });
  if (!db.objectStoreNames.contains('messages')) {
    const messages = db.createObjectStore('messages', { keyPath: 'key' });
    messages.createIndex('peer', 'peer', { unique: false });
    messages.createIndex('expiresAt', 'expiresAt', { unique: false });
  }
}

export const accountOpen = () => !!account;
export const openAccountId = () => account?.userId ?? null;

function accountDb() {
  if (!account) throw new Error('account database is locked');
  return account.db;
}

export async function unlockAccount(userId, privateKey, { migrateLegacy = true } = {}) {
  if (!userId || !privateKey) throw new Error('account unlock data missing');
  await unlockStorage(userId, privateKey);
  const name = await accountDatabaseName(userId);
  if (!account || account.name !== name) {
    const db = await openDatabase(name, 1, createAccountStores);
    account?.db.close();
    account = { db, name, userId };
  }
  let migratedLegacy = false;
  if (migrateLegacy) migratedLegacy = await migrateLegacyAccount(userId);
  await kvSet('lastAccountId', userId);
  return { migratedLegacy };
}

export function lockAccount() {
  account?.db.close();
  account = null;
  lockStorage();
}

// --- sealed rows -----------------------------------------------------------------------------

async function rowKey(kind, id) {
  return blindIndex(kind + ':key', id);
}

async function sealRow(store, id, record, clear = {}) {
  const kind = KIND_OF_STORE[store];
  const key = await rowKey(kind, id);
  const sealed = await sealRecord(record, kind + ':' + key);
  return { key, ...clear, ...sealed };
}

function openRow(store, row) {
  return openRecord(row, KIND_OF_STORE[store] + ':' + row.key);
}

async function putRow(store, row) {
  const tx = accountDb().transaction(store, 'readwrite');
  tx.objectStore(store).put(row);
  await done(tx);
}

async function getRecord(store, id) {
  const key = await rowKey(KIND_OF_STORE[store], id);
  const row = await request(accountDb().transaction(store, 'readonly').objectStore(store).get(key));
  return row ? openRow(store, row) : undefined;
}

async function listRecords(store) {
  const rows = await request(accountDb().transaction(store, 'readonly').objectStore(store).getAll());
  return Promise.all(rows.map((row) => openRow(store, row)));
}

async function deleteRows(store, keys) {
  if (!keys.length) return;
  const tx = accountDb().transaction(store, 'readwrite');
  const os = tx.objectStore(store);
  for (const key of keys) os.delete(key);
  await done(tx);
}

async function countRows(store) {
  return request(accountDb().transaction(store, 'readonly').objectStore(store).count());
}

const byCreatedAt = (a, b) => (Number(a.createdAt) || 0) - (Number(b.createdAt) || 0);

export const listContacts = () => listRecords('contacts');
export const getContact = (userId) => getRecord('contacts', userId);
export async function putContact(contact) {
  await putRow('contacts', await sealRow('contacts', contact.userId, contact));
}

export async function deleteContact(userId) {
  await deleteConversationMessages(userId);
  await deleteRows('contacts', [await rowKey('contact', userId)]);
}

export const listGroups = () => listRecords('groups');
export const getGroup = (id) => getRecord('groups', id);
export async function putGroup(group) {
  await putRow('groups', await sealRow('groups', group.id, group));
}

export async function deleteGroup(id) {
  await deleteConversationMessages(id);
  await deleteRows('groups', [await rowKey('group', id)]);
}

function clearExpiry(value) {
  const n = Number(value);
  return typeof value === 'number' && Number.isFinite(n) && n > 0 ? n : 0;
}

async function writeMessage(message) {
  const clear = {
    peer: await blindIndex('message:peer', message.peerId),
    expiresAt: clearExpiry(message.expiresAt),
  };
  await putRow('messages', await sealRow('messages', message.id, message, clear));
}

const messageLock = (id) => `message:${id}`;

export function addMessage(message) {
  return withRecordLock(messageLock(message.id), () => writeMessage(message));
}

export const getMessage = (id) => getRecord('messages', id);

export function updateMessage(id, patch) {
  return withRecordLock(messageLock(id), async () => {
    const current = await getRecord('messages', id);
    if (!current) return undefined;
    const next = { ...current, ...patch };
    await writeMessage(next);
    return next;
  });
}

export function deleteMessage(id) {
  return withRecordLock(messageLock(id), async () => {
    await deleteRows('messages', [await rowKey('message', id)]);
  });
}

async function conversationRows(peerId) {
  const peer = await blindIndex('message:peer', peerId);
  const index = accountDb().transaction('messages', 'readonly').objectStore('messages').index('peer');
  return request(index.getAll(peer));
}

export async function listMessages(peerId) {
  const rows = await conversationRows(peerId);
  const records = await Promise.all(rows.map((row) => openRow('messages', row)));
  return records.sort(byCreatedAt);
}

export async function allMessages() {
  return (await listRecords('messages')).sort(byCreatedAt);
}

async function deleteConversationMessages(peerId) {
  const rows = await conversationRows(peerId);
  await deleteRows('messages', rows.map((row) => row.key));
}

export async function migratePeer(oldId, newContact) {
  await putContact(newContact);
  await deleteRows('contacts', [await rowKey('contact', oldId)]);
  const newId = newContact.userId;
  for (const message of await listMessages(oldId)) {
    await withRecordLock(messageLock(message.id), async () => {
      const moved = { ...message, peerId: newId };
      if (moved.from === oldId) moved.from = newId;
      if (moved.to === oldId) moved.to = newId;
      await deleteRows('messages', [await rowKey('message', message.id)]);
      await writeMessage(moved);
    });
  }
}

export async function clearAccountData() {
  const tx = accountDb().transaction(STORES, 'readwrite');
  for (const store of STORES) tx.objectStore(store).clear();
  await done(tx);
}

// --- legacy plaintext database ---------------------------------------------------------------

async function readLegacyStores() {
  let legacy;
  try { legacy = await openDatabase(LEGACY_DB); } catch { return { contacts: [], messages: [], groups: [] }; }
  try {
    const read = async (store) => (legacy.objectStoreNames.contains(store)
      ? request(legacy.transaction(store, 'readonly').objectStore(store).getAll()) : []);
    return { contacts: await read('contacts'), messages: await read('messages'), groups: await read('groups') };
  } finally {
    legacy.close();
  }
}

export async function legacyOwnerIs(userId) {
  return (await kvGet('legacyDataOwnerId')) === userId;
}

async function migrateLegacyAccount(userId) {
  const marker = 'encryptedMigrationV1:' + userId;
  if (await kvGet(marker)) return false;
  if (!(await legacyOwnerIs(userId))) {
    await kvSet(marker, 'not-owner');
    return false;
  }
  const legacy = await readLegacyStores();
  for (const contact of legacy.contacts) await putContact(contact);
  for (const message of legacy.messages) await addMessage(message);
  for (const group of legacy.groups) await putGroup(group);
  await verifyCounts(legacy, 'encrypted database migration verification failed');
  await kvSet(marker, {
    contacts: legacy.contacts.length, messages: legacy.messages.length, groups: legacy.groups.length, at: Date.now(),
  });
  return legacy.contacts.length + legacy.messages.length + legacy.groups.length > 0;
}

async function verifyCounts(expected, failure) {
  const [contacts, messages, groups] = await Promise.all(['contacts', 'messages', 'groups'].map(countRows));
  if (contacts < expected.contacts.length || messages < expected.messages.length || groups < expected.groups.length) {
    throw new Error(failure);
  }
}

export async function finalizeLegacyMigration(userId) {
  if (!(await legacyOwnerIs(userId))) return false;
  if (!(await kvGet('encryptedMigrationV1:' + userId)) || !(await kvGet('walletMigrationV1:' + userId))) return false;
  await deleteDatabase(LEGACY_DB);
  await kvSet('legacyPlaintextDatabaseDeleted', Date.now());
  return true;
}

// --- guest conversion ------------------------------------------------------------------------

export async function transferDataOwner(oldUserId, newUserId, privateKey) {
  if (!account || account.userId !== oldUserId) throw new Error('local data owner mismatch');
  const records = { contacts: await listContacts(), messages: await allMessages(), groups: await listGroups() };
  const oldName = account.name;
  await unlockAccount(newUserId, privateKey, { migrateLegacy: false });
  for (const contact of records.contacts) await putContact(contact);
  for (const message of records.messages) await addMessage(message);
  for (const group of records.groups) await putGroup(group);
  await verifyCounts(records, 'account conversion migration verification failed');
  await deleteDatabase(oldName);
}

// --- expiry purge ----------------------------------------------------------------------------

let purgeTimer = null;

export async function purgeDueMessages(now = Date.now()) {
  if (!account) return [];
  const index = accountDb().transaction('messages', 'readonly').objectStore('messages').index('expiresAt');
  const rows = await request(index.getAll(IDBKeyRange.bound(1, now)));
  if (!rows.length) return [];
  // Every due row is opened before any is deleted, so a row that does not open deletes nothing.
  const opened = await Promise.all(rows.map((row) => openRow('messages', row)));
  await deleteRows('messages', rows.map((row) => row.key));
  return opened.map((m) => ({ id: m.id, peerId: m.peerId }));
}

export function startPurgeLoop(onPurge, interval = 1000) {
  stopPurgeLoop();
  const tick = async () => {
    try {
      const purged = await purgeDueMessages();
      if (purged.length) onPurge?.(purged);
    } catch (err) {
      console.warn('purge failed:', err?.message || err);
    }
  };
  tick();
  const timer = setInterval(tick, interval);
  purgeTimer = timer;
  return () => { clearInterval(timer); if (purgeTimer === timer) purgeTimer = null; };
}

export function stopPurgeLoop() {
  if (purgeTimer) clearInterval(purgeTimer);
  purgeTimer = null;
}

// --- wiping ----------------------------------------------------------------------------------

export async function wipeAll() {
  const identity = await getIdentity();
  const target = identity?.userId ? await accountDatabaseName(identity.userId) : account?.name;
  if (account) {
    await clearAccountData();
    lockAccount();
  } else {
    lockStorage();
  }
  if (target) await deleteDatabase(target);
  const db = await openDB();
  const tx = db.transaction('kv', 'readwrite');
  tx.objectStore('kv').clear();
  await done(tx);
}
