// Key pinning against the real service: a contact's key published anew on the service is never
// taken silently; the warning shows both fingerprints, and only an explicit confirmation accepts.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, launchProfile, waitShown, APP_PATH } from './client-harness.mjs';

let service;
let device;

before(async () => {
  service = await startService();
  device = await launchProfile();
  const { page } = device;
  await page.goto(service.origin + APP_PATH, { timeout: 20000 });
  await waitShown(page, 'auth');
  await page.click('#tab-signup');
  await page.fill('#su-username', 'pinner');
  await page.fill('#su-password', 'pinner-password');
  await page.fill('#su-password2', 'pinner-password');
  await page.click('#su-submit');
  await waitShown(page, 'app', 30000);
});

after(async () => {
  await device?.close();
  await service?.stop();
});

test('checkPeerKey: unchanged, profile-only changes, a new key, and nothing for unknown users', async () => {
  const { page } = device;
  const r = await page.evaluate(async () => {
    const c = await import('/js/crypto.js');
    const v = await import('/js/vault.js');
    const db = await import('/js/db.js');
    const { state } = await import('/js/state.js');
    const tofu = await import('/js/tofu.js');
    const post = async (path, body, token) => {
      const headers = { 'Content-Type': 'application/json' };
      if (token) headers.Authorization = 'Bearer ' + token;
      const res = await fetch(path, { method: 'POST', headers, body: JSON.stringify(body) });
      return { status: res.status, body: await res.json().catch(() => ({})) };
    };
    const bob = await c.generateIdentity('bob_pin', 'bob_pin');
    const reg = await post('/api/register', {
      userId: 'bob_pin', displayName: 'bob_pin', password: 'bob-password', publicKey: bob.publicKey,
      vault: await v.sealKey(bob.privateKey, 'bob-password'),
    });
    const contact = {
      userId: 'bob_pin', displayName: 'bob_pin', avatar: null, publicKey: bob.publicKey,
      fingerprint: await c.fingerprint(bob.publicKey), verified: false, cryptoAddress: null, guest: false,
      guestExpiresAt: null, ttl: 0, addedAt: Date.now(),
    };
    await db.putContact(contact);
    state.contacts.set(contact.userId, contact);
    const unchanged = await tofu.checkPeerKey('bob_pin');

    await post('/api/profile', { displayName: 'Bob Nový' }, reg.body.token);
    const renamed = await tofu.checkPeerKey('bob_pin');
    const storedName = (await db.getContact('bob_pin')).displayName;

    const bob2 = await c.generateIdentity('bob_pin', 'bob_pin');
    const published = await post('/api/profile', { publicKey: bob2.publicKey }, reg.body.token);
    const changed = await tofu.checkPeerKey('bob_pin');
    const pinAfterCheck = (await db.getContact('bob_pin')).publicKey === bob.publicKey;

    const ghost = { ...contact, userId: 'nobody_here' };
    state.contacts.set('nobody_here', ghost);
    const refused = await tofu.checkPeerKey('nobody_here');
    state.contacts.delete('nobody_here');
    const unknown = await tofu.checkPeerKey('not_a_contact');
    return {
      regStatus: reg.status, publishedStatus: published.status, unchanged, renamed, storedName, changed, pinAfterCheck,
      refused, unknown, fp1: contact.fingerprint, fp2: await c.fingerprint(bob2.publicKey), bob2: bob2.publicKey,
    };
  });
  assert.ok(r.regStatus >= 200 && r.regStatus < 300, `register answered ${r.regStatus}`);
  assert.ok(r.publishedStatus >= 200 && r.publishedStatus < 300, `key publication answered ${r.publishedStatus}`);
  assert.deepEqual(r.unchanged, { changed: false, profileChanged: false });
  assert.deepEqual(r.renamed, { changed: false, profileChanged: true });
  assert.equal(r.storedName, 'Bob Nový', 'a changed name with the same key is taken silently');
  assert.equal(r.changed.changed, true);
  assert.equal(r.changed.oldFingerprint, r.fp1);
  assert.equal(r.changed.newFingerprint, r.fp2);
  assert.equal(r.changed.newPublicKey, r.bob2);
  assert.equal(r.changed.newDisplayName, 'Bob Nový');
  assert.equal(r.changed.newAvatar, null);
  assert.equal(r.pinAfterCheck, true, 'a detected change stores nothing');
  assert.equal(r.refused, undefined);
  assert.equal(r.unknown, undefined);
});

test('the key-change warning: cancelling keeps the pin, accepting takes the new key, blocking deletes the contact', async () => {
  const { page } = device;
  await page.evaluate(async () => {
    const tofu = await import('/js/tofu.js');
    const { state } = await import('/js/state.js');
    document.getElementById('chat').classList.remove('hidden');
    window.__closed = 0;
    const contact = state.contacts.get('bob_pin');
    const result = await tofu.checkPeerKey('bob_pin');
    tofu.showKeyChangeWarning(contact, result, { closeChat: () => { window.__closed++; } });
    tofu.showKeyChangeWarning(contact, result, { closeChat: () => { window.__closed++; } });
  });
  assert.equal(await page.locator('#messages > .key-warning').count(), 1, 'a new warning replaces the old one');
  const banner = await page.textContent('#messages > .key-warning');
  assert.match(banner, /Klíč kontaktu se ZMĚNIL/);
  assert.match(banner, /Bob Nový má jiný PGP klíč než při prvním přidání/);
  assert.match(banner, /Pinned: ([0-9A-F]{4} ){9}[0-9A-F]{4}\nNový: {3}([0-9A-F]{4} ){9}[0-9A-F]{4}/);
  const buttons = await page.locator('#messages > .key-warning button').allTextContents();
  assert.deepEqual(buttons, ['🚫 Zablokovat kontakt', 'Přijmout nový klíč…']);

  let question = '';
  page.once('dialog', (d) => { question = d.message(); d.dismiss(); });
  await page.click('text=Přijmout nový klíč…');
  await page.waitForTimeout(300);
  assert.match(question, /^POZOR: přijímáš NOVÝ klíč pro Bob Nový\.\n\nNový fingerprint:\n[0-9A-F ]{49}\n\nOvěřil\/a jsi ho/);
  const pinnedAfterCancel = await page.evaluate(async () => {
    const db = await import('/js/db.js');
    const c = await import('/js/crypto.js');
    const stored = await db.getContact('bob_pin');
    return stored.fingerprint === await c.fingerprint(stored.publicKey) && document.querySelectorAll('.key-warning').length;
  });
  assert.equal(pinnedAfterCancel, 1, 'cancelling keeps the pin and the banner');

  page.once('dialog', (d) => d.accept());
  await page.click('text=Přijmout nový klíč…');
  await page.waitForFunction(() => !document.querySelector('.key-warning'), null, { timeout: 5000 });
  const accepted = await page.evaluate(async () => {
    const db = await import('/js/db.js');
    const tofu = await import('/js/tofu.js');
    const stored = await db.getContact('bob_pin');
    return { verified: stored.verified, again: await tofu.checkPeerKey('bob_pin'), toast: document.getElementById('toast').textContent };
  });
  assert.equal(accepted.verified, false);
  assert.deepEqual(accepted.again, { changed: false, profileChanged: false });
  assert.equal(accepted.toast, 'Nový klíč uložen. Neověřený — pamatuj na out-of-band ověření.');

  // Make the pin differ again, only in its armor: the comparison is on the exact text.
  await page.evaluate(async () => {
    const tofu = await import('/js/tofu.js');
    const db = await import('/js/db.js');
    const { state } = await import('/js/state.js');
    const contact = { ...state.contacts.get('bob_pin') };
    contact.publicKey = contact.publicKey.replace(/\n/g, '\r\n');
    state.contacts.set('bob_pin', contact);
    await db.putContact(contact);
    const result = await tofu.checkPeerKey('bob_pin');
    window.__armorChanged = result.changed;
    tofu.showKeyChangeWarning(contact, result, { closeChat: () => { window.__closed++; } });
  });
  assert.equal(await page.evaluate(() => window.__armorChanged), true);
  await page.click('text=🚫 Zablokovat kontakt');
  await page.waitForFunction(() => window.__closed === 1, null, { timeout: 5000 });
  const blocked = await page.evaluate(async () => {
    const db = await import('/js/db.js');
    const { state } = await import('/js/state.js');
    return { stored: await db.getContact('bob_pin'), inState: state.contacts.has('bob_pin'), active: state.activePeerId, toast: document.getElementById('toast').textContent };
  });
  assert.equal(blocked.stored, undefined);
  assert.equal(blocked.inState, false);
  assert.equal(blocked.active, null);
  assert.equal(blocked.toast, 'Kontakt zablokován.');
});
