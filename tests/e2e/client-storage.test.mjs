// The client's sealed local storage in Chromium, served by the real service: sealing bound to
// account, store and row; blind indexes; the purge loop; separate databases per account; the
// legacy migration; and read-merge-write of one record under concurrency.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bareSession } from './client-harness.mjs';

let page;
bareSession({ resetEachTest: true, ready: (s) => { page = s.page; } });

// Any text stands in for an armored key here: the storage keys are derived from its exact text.
const KEY_A = '-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nxVgEZalice\n-----END PGP PRIVATE KEY BLOCK-----\n';
const KEY_B = '-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nxVgEZbob\n-----END PGP PRIVATE KEY BLOCK-----\n';

test('a sealed row copied to another row, store or account does not open', async () => {
  const result = await page.evaluate(async ({ KEY_A }) => {
    const db = await import('/js/db.js');
    const ss = await import('/js/secure-storage.js');
    await db.openDB();
    await db.unlockAccount('alice', KEY_A);
    await db.putContact({ userId: 'bob', displayName: 'Bob', publicKey: 'pk-bob' });
    await db.putContact({ userId: 'carol', displayName: 'Carol', publicKey: 'pk-carol' });
    await db.putGroup({ id: 'g1', name: 'Group one', members: ['alice', 'bob'] });

    const raw = (name, store) => new Promise((resolve, reject) => {
      const req = indexedDB.open(name);
      req.onsuccess = () => {
        const all = req.result.transaction(store).objectStore(store).getAll();
        all.onsuccess = () => { req.result.close(); resolve(all.result); };
        all.onerror = () => reject(all.error);
      };
    });
    const write = (name, store, row) => new Promise((resolve, reject) => {
      const req = indexedDB.open(name);
      req.onsuccess = () => {
        const tx = req.result.transaction(store, 'readwrite');
        tx.objectStore(store).put(row);
        tx.oncomplete = () => { req.result.close(); resolve(); };
        tx.onerror = () => reject(tx.error);
      };
    });
    const attempt = async (fn) => { try { await fn(); return 'opened'; } catch (e) { return e.name || e.message; } };

    const name = await db.accountDatabaseName('alice');
    const contacts = await raw(name, 'contacts');
    const bobKey = await ss.blindIndex('contact:key', 'bob');
    const carolKey = await ss.blindIndex('contact:key', 'carol');
    const groupKey = await ss.blindIndex('group:key', 'g1');
    const bobRow = contacts.find((r) => r.key === bobKey);
    const plainVisible = JSON.stringify(contacts).includes('Bob') || JSON.stringify(contacts).includes('pk-bob');

    const before = (await db.getContact('carol')).displayName;
    // another row of the same store
    await write(name, 'contacts', { ...bobRow, key: carolKey });
    const otherRow = await attempt(() => db.getContact('carol'));
    // another store
    await write(name, 'groups', { ...bobRow, key: groupKey });
    const otherStore = await attempt(() => db.getGroup('g1'));
    // another account: same private key text, other user id
    await db.unlockAccount('mallory', KEY_A);
    const mName = await db.accountDatabaseName('mallory');
    await write(mName, 'contacts', { ...bobRow, key: await ss.blindIndex('contact:key', 'bob') });
    const otherAccount = await attempt(() => db.getContact('bob'));
    // back home, the original row still opens
    await db.unlockAccount('alice', KEY_A);
    const home = (await db.getContact('bob')).displayName;
    return { plainVisible, before, otherRow, otherStore, otherAccount, home };
  }, { KEY_A });

  assert.equal(result.plainVisible, false, 'no record field is stored in the clear');
  assert.equal(result.before, 'Carol');
  assert.equal(result.otherRow, 'OperationError');
  assert.equal(result.otherStore, 'OperationError');
  assert.equal(result.otherAccount, 'OperationError');
  assert.equal(result.home, 'Bob');
});

test('sealing round-trips attachments and reports the exact errors', async () => {
  const r = await page.evaluate(async ({ KEY_A }) => {
    const ss = await import('/js/secure-storage.js');
    const err = async (fn) => { try { await fn(); return null; } catch (e) { return e.message || e.name; } };
    const lockedBefore = await err(() => ss.sealRecord({ a: 1 }, 's'));
    const emptyUnlock = await err(() => ss.unlockStorage('', KEY_A));
    await ss.unlockStorage('alice', KEY_A);
    const withBlob = await ss.sealRecord({ id: 'm1', text: 'hi', blob: new Blob([new Uint8Array([1, 2, 3])], { type: 'image/png' }) }, 'message:x');
    const opened = await ss.openRecord(withBlob, 'message:x');
    const bareBlob = await ss.openRecord(await ss.sealRecord({ blob: new Blob([new Uint8Array([9])]) }, 's'), 's');
    const noBlob = await ss.sealRecord({ id: 'm2', gone: undefined }, 's');
    const missing = await err(() => ss.openRecord({ v: 1, metaIv: withBlob.metaIv, metaCt: withBlob.metaCt }, 'message:x'));
    const invalid = await err(() => ss.openRecord({ v: 1 }, 's'));
    const tampered = await err(() => {
      const ct = new Uint8Array(withBlob.metaCt); ct[0] ^= 1;
      return ss.openRecord({ ...withBlob, metaCt: ct }, 'message:x');
    });
    ss.lockStorage();
    const lockedAfter = await err(() => ss.blindIndex('s', 'v'));
    const lockedOpen = await err(() => ss.openRecord(noBlob, 's'));
    return {
      lockedBefore, emptyUnlock, missing, invalid, tampered, lockedAfter, lockedOpen,
      text: opened.text, blobType: opened.blob.type, blobBytes: Array.from(new Uint8Array(await opened.blob.arrayBuffer())),
      hasUnderscoreBlob: '__blob' in opened, bareType: bareBlob.blob.type,
      noBlobFields: 'blobIv' in noBlob || 'blobCt' in noBlob, v: noBlob.v,
      ivLength: withBlob.metaIv.length, isBytes: withBlob.metaCt instanceof Uint8Array,
    };
  }, { KEY_A });
  assert.equal(r.lockedBefore, 'encrypted local storage is locked');
  assert.equal(r.emptyUnlock, 'local storage unlock requires account and private key');
  assert.equal(r.text, 'hi');
  assert.equal(r.blobType, 'image/png');
  assert.deepEqual(r.blobBytes, [1, 2, 3]);
  assert.equal(r.hasUnderscoreBlob, false);
  assert.equal(r.bareType, 'application/octet-stream');
  assert.equal(r.noBlobFields, false);
  assert.equal(r.v, 1);
  assert.equal(r.ivLength, 12);
  assert.equal(r.isBytes, true);
  assert.equal(r.missing, 'encrypted attachment missing');
  assert.equal(r.invalid, 'invalid encrypted record');
  assert.ok(r.tampered, 'a changed ciphertext must not open');
  assert.equal(r.lockedAfter, 'encrypted local storage is locked');
  assert.equal(r.lockedOpen, 'encrypted local storage is locked');
});

test('blind indexes are stable per scope and account and unrelated across them', async () => {
  const r = await page.evaluate(async ({ KEY_A, KEY_B }) => {
    const ss = await import('/js/secure-storage.js');
    await ss.unlockStorage('alice', KEY_A);
    const a1 = await ss.blindIndex('contact:key', 'bob');
    const a2 = await ss.blindIndex('contact:key', 'bob');
    const otherScope = await ss.blindIndex('group:key', 'bob');
    const undef = await ss.blindIndex('contact:key', undefined);
    const undefText = await ss.blindIndex('contact:key', 'undefined');
    await ss.unlockStorage('alice', KEY_B);
    const otherKey = await ss.blindIndex('contact:key', 'bob');
    await ss.unlockStorage('carol', KEY_A);
    const otherAccount = await ss.blindIndex('contact:key', 'bob');
    await ss.unlockStorage('alice', KEY_A);
    const again = await ss.blindIndex('contact:key', 'bob');
    return { a1, a2, otherScope, undef, undefText, otherKey, otherAccount, again };
  }, { KEY_A, KEY_B });
  assert.match(r.a1, /^[0-9a-f]{64}$/);
  assert.equal(r.a1, r.a2);
  assert.equal(r.a1, r.again, 'the same account and key derive the same index after a new unlock');
  assert.notEqual(r.a1, r.otherScope);
  assert.notEqual(r.a1, r.otherKey);
  assert.notEqual(r.a1, r.otherAccount);
  assert.equal(r.undef, r.undefText);
});

test('the purge loop deletes due rows only, reports them, and deletes nothing when a due row does not open', async () => {
  const r = await page.evaluate(async ({ KEY_A }) => {
    const db = await import('/js/db.js');
    await db.openDB();
    const nothingYet = await db.purgeDueMessages();
    await db.unlockAccount('alice', KEY_A);
    const now = Date.now();
    const msgs = [
      { id: 'past', peerId: 'bob', createdAt: 1, expiresAt: now - 5000 },
      { id: 'due-now', peerId: 'carol', createdAt: 2, expiresAt: now },
      { id: 'future', peerId: 'bob', createdAt: 3, expiresAt: now + 3600000 },
      { id: 'zero', peerId: 'bob', createdAt: 4, expiresAt: 0 },
      { id: 'missing', peerId: 'bob', createdAt: 5 },
      { id: 'text', peerId: 'bob', createdAt: 6, expiresAt: '12' },
    ];
    for (const m of msgs) await db.addMessage(m);
    const reports = [];
    const stop = db.startPurgeLoop((list) => reports.push(...list), 50);
    const deadline = Date.now() + 5000;
    while (reports.length < 2 && Date.now() < deadline) await new Promise((res) => setTimeout(res, 20));
    stop();
    const left = (await db.allMessages()).map((m) => m.id);

    // A due row sealed under other keys: the tick fails as a whole and deletes nothing.
    await db.addMessage({ id: 'due-later', peerId: 'bob', createdAt: 7, expiresAt: now - 1 });
    await db.unlockAccount('alice', KEY_A.replace('alice', 'other'));
    const aliceDbName = await db.accountDatabaseName('alice');
    await db.addMessage({ id: 'foreign', peerId: 'bob', createdAt: 8, expiresAt: now - 1 });
    await db.unlockAccount('alice', KEY_A);
    let failed = null;
    try { await db.purgeDueMessages(); } catch (e) { failed = e.name; }
    const countAfterFailure = await new Promise((resolve) => {
      const req = indexedDB.open(aliceDbName);
      req.onsuccess = () => {
        const c = req.result.transaction('messages').objectStore('messages').count();
        c.onsuccess = () => { req.result.close(); resolve(c.result); };
      };
    });
    return { nothingYet, reports, left, failed, countAfterFailure };
  }, { KEY_A });
  assert.deepEqual(r.nothingYet, [], 'without an open account a tick does nothing');
  assert.deepEqual(r.reports.map((x) => x.id).sort(), ['due-now', 'past']);
  assert.deepEqual(r.reports.find((x) => x.id === 'past'), { id: 'past', peerId: 'bob' });
  assert.deepEqual(r.left.sort(), ['future', 'missing', 'text', 'zero']);
  assert.equal(r.failed, 'OperationError');
  assert.equal(r.countAfterFailure, 6, 'the failing tick deleted nothing');
});

test('two accounts on one device keep two databases, and wiping removes only the signed-in one', async () => {
  const r = await page.evaluate(async ({ KEY_A, KEY_B }) => {
    const db = await import('/js/db.js');
    await db.openDB();
    await db.unlockAccount('alice', KEY_A);
    await db.putContact({ userId: 'x-of-alice', displayName: 'X' });
    await db.addMessage({ id: 'ma', peerId: 'x-of-alice', createdAt: 1 });
    await db.unlockAccount('bob', KEY_B);
    await db.putContact({ userId: 'y-of-bob', displayName: 'Y' });
    const bobContacts = (await db.listContacts()).map((c) => c.userId);
    const bobMessages = (await db.allMessages()).length;
    await db.unlockAccount('alice', KEY_A);
    const aliceContacts = (await db.listContacts()).map((c) => c.userId);
    const names = async () => (await indexedDB.databases()).map((d) => d.name).filter((n) => n.startsWith('corvalin-account-')).sort();
    const both = await names();
    const aliceDb = await db.accountDatabaseName('alice');
    const bobDb = await db.accountDatabaseName('bob');
    await db.setIdentity({ userId: 'alice', displayName: 'alice', publicKey: 'pk' });
    await db.wipeAll();
    const afterWipe = await names();
    const identity = await db.getIdentity();
    const lockedError = await db.listContacts().then(() => null, (e) => e.message);
    return { bobContacts, bobMessages, aliceContacts, both, aliceDb, bobDb, afterWipe, identity, lockedError };
  }, { KEY_A, KEY_B });
  assert.deepEqual(r.bobContacts, ['y-of-bob']);
  assert.equal(r.bobMessages, 0);
  assert.deepEqual(r.aliceContacts, ['x-of-alice']);
  assert.match(r.aliceDb, /^corvalin-account-[0-9a-f]{32}$/);
  assert.deepEqual(r.both, [r.aliceDb, r.bobDb].sort());
  assert.deepEqual(r.afterWipe, [r.bobDb]);
  assert.equal(r.identity, null);
  assert.equal(r.lockedError, 'account database is locked');
});

test('the legacy plaintext database migrates once; a failed verification retries without duplicates', async () => {
  // The legacy stores keep records under generated keys, so the same message can be there twice;
  // the account database holds one row per id, and the count check then refuses to record success.
  await page.evaluate(async () => new Promise((resolve, reject) => {
    const req = indexedDB.open('brimtallow', 1);
    req.onupgradeneeded = () => {
      const d = req.result;
      d.createObjectStore('kv');
      d.createObjectStore('contacts', { autoIncrement: true });
      d.createObjectStore('messages', { autoIncrement: true });
      d.createObjectStore('groups', { autoIncrement: true });
    };
    req.onsuccess = () => {
      const tx = req.result.transaction(['kv', 'contacts', 'messages', 'groups'], 'readwrite');
      tx.objectStore('kv').put({ userId: 'alice', displayName: 'Alice', publicKey: 'pk-a', privateKey: 'legacy-private' }, 'identity');
      tx.objectStore('kv').put({ theme: 'light' }, 'settings');
      tx.objectStore('kv').put('alice', 'dataOwnerId');
      tx.objectStore('contacts').put({ userId: 'bob', displayName: 'Bob', publicKey: 'pk-b' });
      tx.objectStore('groups').put({ id: 'g1', name: 'G', members: ['alice', 'bob'] });
      const messages = tx.objectStore('messages');
      messages.put({ id: 'm1', peerId: 'bob', text: 'one', createdAt: 1 });
      messages.put({ id: 'm2', peerId: 'bob', text: 'two', createdAt: 2 });
      messages.put({ id: 'm2', peerId: 'bob', text: 'two', createdAt: 2 }, 99);
      tx.oncomplete = () => { req.result.close(); resolve(); };
      tx.onerror = () => reject(tx.error);
    };
  }));
  const first = await page.evaluate(async ({ KEY_A }) => {
    const db = await import('/js/db.js');
    await db.openDB();
    const copied = {
      identity: await db.getIdentity(), settings: await db.getSettings(),
      owner: await db.kvGet('legacyDataOwnerId'), copiedFlag: await db.kvGet('legacyBootstrapCopied'),
    };
    let failure = null;
    try { await db.unlockAccount('alice', KEY_A); } catch (e) { failure = e.message; }
    return { copied, failure, marker: await db.kvGet('encryptedMigrationV1:alice') };
  }, { KEY_A });
  assert.equal(first.copied.identity.userId, 'alice');
  assert.equal(first.copied.settings.theme, 'light');
  assert.equal(first.copied.settings.enterToSend, true, 'defaults fill what the legacy settings lack');
  assert.equal(first.copied.owner, 'alice');
  assert.equal(first.copied.copiedFlag, true);
  assert.equal(first.failure, 'encrypted database migration verification failed');
  assert.equal(first.marker, undefined, 'no success marker after a failed verification');

  // The duplicate goes away (as a repaired legacy store would look); the next start retries.
  await page.evaluate(async () => new Promise((resolve) => {
    const req = indexedDB.open('brimtallow');
    req.onsuccess = () => {
      const tx = req.result.transaction('messages', 'readwrite');
      tx.objectStore('messages').delete(99);
      tx.oncomplete = () => { req.result.close(); resolve(); };
    };
  }));
  await page.reload({ waitUntil: 'load' });
  const second = await page.evaluate(async ({ KEY_A }) => {
    const db = await import('/js/db.js');
    await db.openDB();
    const run1 = await db.unlockAccount('alice', KEY_A);
    const messages = (await db.allMessages()).map((m) => m.id);
    const contacts = (await db.listContacts()).map((c) => c.userId);
    const groups = (await db.listGroups()).map((g) => g.id);
    const marker = await db.kvGet('encryptedMigrationV1:alice');
    const run2 = await db.unlockAccount('alice', KEY_A);
    const finalizedEarly = await db.finalizeLegacyMigration('alice');
    await db.kvSet('walletMigrationV1:alice', { at: Date.now(), noLegacyData: true });
    const finalized = await db.finalizeLegacyMigration('alice');
    const legacyLeft = (await indexedDB.databases()).some((d) => d.name === 'brimtallow');
    return { run1, run2, messages, contacts, groups, marker, finalizedEarly, finalized, legacyLeft,
      deletedAt: await db.kvGet('legacyPlaintextDatabaseDeleted') };
  }, { KEY_A });
  assert.deepEqual(second.run1, { migratedLegacy: true });
  assert.deepEqual(second.messages, ['m1', 'm2'], 'rows of the failed attempt were rewritten, not duplicated');
  assert.deepEqual(second.contacts, ['bob']);
  assert.deepEqual(second.groups, ['g1']);
  assert.equal(second.marker.messages, 2);
  assert.equal(second.marker.contacts, 1);
  assert.deepEqual(second.run2, { migratedLegacy: false }, 'migrates once');
  assert.equal(second.finalizedEarly, false, 'the legacy database stays until the wallet migrated too');
  assert.equal(second.finalized, true);
  assert.equal(second.legacyLeft, false);
  assert.equal(typeof second.deletedAt, 'number');
});

test('a device without legacy data records that once and migrates nothing', async () => {
  const r = await page.evaluate(async ({ KEY_A }) => {
    const db = await import('/js/db.js');
    await db.openDB();
    const copied = await db.kvGet('legacyBootstrapCopied');
    const result = await db.unlockAccount('alice', KEY_A);
    return { copied, result, marker: await db.kvGet('encryptedMigrationV1:alice'), last: await db.kvGet('lastAccountId') };
  }, { KEY_A });
  assert.equal(r.copied, true);
  assert.deepEqual(r.result, { migratedLegacy: false });
  assert.equal(r.marker, 'not-owner');
  assert.equal(r.last, 'alice');
});

test('concurrent updates of one message lose nothing, and a racing delete is not undone', async () => {
  const r = await page.evaluate(async ({ KEY_A }) => {
    const db = await import('/js/db.js');
    await db.openDB();
    await db.unlockAccount('alice', KEY_A);
    await db.addMessage({ id: 'm1', peerId: 'bob', createdAt: 1, status: 'sent', text: 'hello' });
    // A receipt and a reaction for the same message, arriving together.
    await Promise.all([
      db.updateMessage('m1', { status: 'delivered', deliveredAt: 111 }),
      db.updateMessage('m1', { reactions: { bob: '👍' } }),
      db.updateMessage('m1', { seen: true }),
    ]);
    const merged = await db.getMessage('m1');

    await db.addMessage({ id: 'm2', peerId: 'bob', createdAt: 2, status: 'sent' });
    const [updated] = await Promise.all([db.updateMessage('m2', { status: 'read' }), db.deleteMessage('m2')]);
    const afterDelete = await db.getMessage('m2');
    const missingUpdate = await db.updateMessage('nope', { status: 'read' });
    const rows = (await db.allMessages()).map((m) => m.id);
    return { merged, updatedStatus: updated?.status, afterDelete, missingUpdate, rows };
  }, { KEY_A });
  assert.equal(r.merged.status, 'delivered');
  assert.equal(r.merged.deliveredAt, 111);
  assert.deepEqual(r.merged.reactions, { bob: '👍' });
  assert.equal(r.merged.seen, true);
  assert.equal(r.merged.text, 'hello');
  assert.equal(r.updatedStatus, 'read');
  assert.equal(r.afterDelete, undefined, 'the delete queued behind the update wins');
  assert.equal(r.missingUpdate, undefined);
  assert.deepEqual(r.rows, ['m1'], 'an update of a missing id creates no row');
});

test('identity writes seal the token, forget it on null, and never store the private key', async () => {
  const r = await page.evaluate(async ({ KEY_A }) => {
    const db = await import('/js/db.js');
    await db.openDB();
    const base = { userId: 'alice', displayName: 'alice', publicKey: 'pk', privateKey: 'SECRET-PRIVATE' };
    await db.setIdentity({ ...base, token: 'tok-clear' });
    const lockedWrite = await db.getIdentity();
    await db.unlockAccount('alice', KEY_A);
    await db.setIdentity({ ...base, token: 'tok-sealed' });
    const sealedWrite = await db.getIdentity();
    await db.setIdentity({ userId: 'alice', displayName: 'Alice 2', publicKey: 'pk' });
    const kept = await db.getIdentity();
    const restored = await db.restoreSessionToken(kept);
    await db.setIdentity({ ...restored, token: null });
    const dropped = await db.getIdentity();
    return { lockedWrite, sealedWrite, kept, restoredToken: restored.token, dropped };
  }, { KEY_A });
  assert.equal(r.lockedWrite.token, 'tok-clear', 'while storage is locked the token is kept in the clear');
  assert.equal('privateKey' in r.lockedWrite, false);
  assert.equal('token' in r.sealedWrite, false);
  assert.ok(r.sealedWrite.sessionSealed.metaCt);
  assert.equal(JSON.stringify(r.sealedWrite).includes('tok-sealed'), false);
  assert.ok(r.kept.sessionSealed, 'an identity without a token field keeps the stored session');
  assert.equal(r.kept.displayName, 'Alice 2');
  assert.equal(r.restoredToken, 'tok-sealed');
  assert.equal('token' in r.dropped || 'sessionSealed' in r.dropped, false);
});

test('settings come with defaults and concurrent patches merge', async () => {
  const r = await page.evaluate(async () => {
    const db = await import('/js/db.js');
    await db.openDB();
    const defaults = await db.getSettings();
    await Promise.all([db.patchSettings({ theme: 'light' }), db.patchSettings({ defaultTTL: 60 })]);
    return { defaults, merged: await db.getSettings() };
  });
  assert.deepEqual(r.defaults, { notifications: true, notificationPreviews: false, defaultTTL: 0, theme: 'dark', enterToSend: true });
  assert.equal(r.merged.theme, 'light');
  assert.equal(r.merged.defaultTTL, 60);
});

test('contacts: deleting one removes both directions of its conversation; migratePeer moves a guest', async () => {
  const r = await page.evaluate(async ({ KEY_A }) => {
    const db = await import('/js/db.js');
    await db.openDB();
    await db.unlockAccount('alice', KEY_A);
    await db.putContact({ userId: 'bob', displayName: 'Bob' });
    await db.putContact({ userId: 'guest-1', displayName: 'Host', guest: true });
    await db.addMessage({ id: 'b1', peerId: 'bob', from: 'bob', to: 'alice', createdAt: 2 });
    await db.addMessage({ id: 'b2', peerId: 'bob', from: 'alice', to: 'bob', createdAt: 1 });
    await db.addMessage({ id: 'g1', peerId: 'guest-1', from: 'guest-1', to: 'alice', createdAt: 3 });
    await db.addMessage({ id: 'g2', peerId: 'guest-1', from: 'alice', to: 'guest-1', createdAt: 4 });
    const listed = (await db.listMessages('bob')).map((m) => m.id);
    await db.deleteContact('bob');
    const bobLeft = (await db.listMessages('bob')).length;
    await db.migratePeer('guest-1', { userId: 'newbie', displayName: 'Newbie', guest: false });
    const moved = await db.listMessages('newbie');
    return {
      listed, bobLeft, contacts: (await db.listContacts()).map((c) => c.userId).sort(),
      moved: moved.map((m) => [m.id, m.peerId, m.from, m.to]), oldLeft: (await db.listMessages('guest-1')).length,
    };
  }, { KEY_A });
  assert.deepEqual(r.listed, ['b2', 'b1'], 'oldest first');
  assert.equal(r.bobLeft, 0);
  assert.deepEqual(r.contacts, ['newbie']);
  assert.deepEqual(r.moved, [['g1', 'newbie', 'newbie', 'alice'], ['g2', 'newbie', 'alice', 'newbie']]);
  assert.equal(r.oldLeft, 0);
});

test('transferDataOwner moves every record to the new account and removes the old database', async () => {
  const r = await page.evaluate(async ({ KEY_A }) => {
    const db = await import('/js/db.js');
    await db.openDB();
    await db.unlockAccount('guest-xyz', KEY_A);
    await db.putContact({ userId: 'inviter', displayName: 'Inviter' });
    await db.addMessage({ id: 'm1', peerId: 'inviter', createdAt: 1, blob: new Blob(['pic'], { type: 'image/webp' }) });
    const mismatch = await db.transferDataOwner('someone-else', 'permanent', KEY_A).then(() => null, (e) => e.message);
    const oldName = await db.accountDatabaseName('guest-xyz');
    await db.transferDataOwner('guest-xyz', 'permanent', KEY_A);
    const names = (await indexedDB.databases()).map((d) => d.name);
    const m = await db.getMessage('m1');
    return {
      mismatch, oldGone: !names.includes(oldName), newThere: names.includes(await db.accountDatabaseName('permanent')),
      contacts: (await db.listContacts()).map((c) => c.userId), blob: await m.blob.text(), type: m.blob.type,
      owner: db.openAccountId(),
    };
  }, { KEY_A });
  assert.equal(r.mismatch, 'local data owner mismatch');
  assert.equal(r.oldGone, true);
  assert.equal(r.newThere, true);
  assert.deepEqual(r.contacts, ['inviter']);
  assert.equal(r.blob, 'pic');
  assert.equal(r.type, 'image/webp');
  assert.equal(r.owner, 'permanent');
});
