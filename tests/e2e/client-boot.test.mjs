// Boot's first-screen decision in Chromium against the real service: each case seeds the
// bootstrap database as an earlier page life (or an earlier client version) left it, then loads
// the entry document and checks the screen and what stays stored.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bareSession, waitShown, APP_PATH } from './client-harness.mjs';

let page;
const session = bareSession({ resetEachTest: true, ready: (s) => { page = s.page; } });

/** Registers an account on the service from the page; returns its keys, vault and token. */
async function registerAccount(userId, password, { withVault = true } = {}) {
  return page.evaluate(async ({ userId, password, withVault }) => {
    const c = await import('/js/crypto.js');
    const v = await import('/js/vault.js');
    const keys = await c.generateIdentity(userId, userId);
    const vault = await v.sealKey(keys.privateKey, password);
    const res = await fetch('/api/register', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ userId, displayName: userId, password, publicKey: keys.publicKey, ...(withVault ? { vault } : {}) }),
    });
    const body = await res.json();
    if (!res.ok) throw new Error('register failed: ' + JSON.stringify(body));
    return { ...keys, vault, token: body.token };
  }, { userId, password, withVault });
}

async function seed(fn, arg) {
  await page.evaluate(fn, arg);
}

/** Loads the real entry document (boot included) and waits for the splash to go. */
async function bootApp() {
  await page.unroute('**/js/app.js');
  try {
    await page.goto(session.service.origin + APP_PATH, { timeout: 20000 });
    await page.waitForFunction(() => !document.getElementById('splash'), null, { timeout: 30000 });
  } finally {
    await page.route('**/js/app.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  }
}

const shownScreen = () => page.evaluate(() => ['auth', 'unlock', 'app'].filter((id) => !document.getElementById(id).classList.contains('hidden')));
const stored = (key) => page.evaluate(async (k) => (await import('/js/db.js')).kvGet(k), key);

test('a token without vault or key leads to the sign-in screen and is dropped from storage', async () => {
  await seed(async () => {
    const db = await import('/js/db.js');
    await db.setIdentity({ userId: 'old', displayName: 'old', publicKey: 'pk', token: 'stale-token' });
  });
  await bootApp();
  assert.deepEqual(await shownScreen(), ['auth']);
  const identity = await stored('identity');
  assert.equal(identity.userId, 'old');
  assert.equal('token' in identity || 'sessionSealed' in identity, false);
});

test('a guest identity that expires now is wiped at boot', async () => {
  await seed(async () => {
    const db = await import('/js/db.js');
    const v = await import('/js/vault.js');
    await db.setIdentity({ userId: 'guest-1', displayName: 'Host', publicKey: 'pk', token: 't', guest: true, guestExpiresAt: Date.now(), vault: { iv: 'a', ct: 'b', salt: 'c' } });
    await v.rememberVaultKey(await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']));
  });
  await bootApp();
  assert.deepEqual(await shownScreen(), ['auth']);
  assert.equal(await stored('identity'), undefined);
  assert.equal(await stored('vaultKey'), undefined);
});

test('a legacy remembered password starts the account once and is removed; a wrong one leads to unlock', async () => {
  const acct = await registerAccount('legacy_pw', 'legacy-password');
  await seed(async ({ acct }) => {
    const db = await import('/js/db.js');
    await db.setIdentity({ userId: 'legacy_pw', displayName: 'legacy_pw', publicKey: acct.publicKey, vault: acct.vault, token: acct.token });
    sessionStorage.setItem('bt-vault-pw', 'legacy-password');
  }, { acct });
  await bootApp();
  assert.deepEqual(await shownScreen(), ['app']);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('bt-vault-pw')), null);
  assert.ok(await stored('vaultKey'), 'the key derived from the password is remembered');
  const identity = await stored('identity');
  assert.equal('token' in identity, false, 'the start sealed the token');
  assert.ok(identity.sessionSealed);

  await seed(async () => {
    const v = await import('/js/vault.js');
    await v.forgetVaultKey();
    sessionStorage.setItem('bt-vault-pw', 'not-it');
  });
  await bootApp();
  assert.deepEqual(await shownScreen(), ['unlock']);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('bt-vault-pw')), null);
  assert.equal(await stored('vaultKey'), undefined);
});

test('a remembered key that no longer opens the vault leads to unlock and is forgotten', async () => {
  const acct = await registerAccount('replaced', 'replaced-password');
  await seed(async ({ acct }) => {
    const db = await import('/js/db.js');
    const v = await import('/js/vault.js');
    await db.setIdentity({ userId: 'replaced', displayName: 'replaced', publicKey: acct.publicKey, vault: acct.vault, token: acct.token });
    const otherVault = await v.sealKey('other key', 'replaced-password');
    await v.rememberVaultKey(await v.deriveVaultKey(otherVault, 'replaced-password'));
  }, { acct });
  await bootApp();
  assert.deepEqual(await shownScreen(), ['unlock']);
  assert.equal(await stored('vaultKey'), undefined);
});

test('a plaintext key beside a vault is scrubbed from storage at boot', async () => {
  const acct = await registerAccount('scrubbed', 'scrubbed-password');
  await seed(async ({ acct }) => {
    const db = await import('/js/db.js');
    const raw = await db.openDB();
    await new Promise((resolve) => {
      const tx = raw.transaction('kv', 'readwrite');
      tx.objectStore('kv').put({ userId: 'scrubbed', displayName: 'scrubbed', publicKey: acct.publicKey, vault: acct.vault, token: acct.token, privateKey: acct.privateKey }, 'identity');
      tx.oncomplete = resolve;
    });
  }, { acct });
  await bootApp();
  assert.deepEqual(await shownScreen(), ['unlock'], 'without a remembered key the vault asks for the password');
  const identity = await stored('identity');
  assert.equal('privateKey' in identity, false);
  assert.ok(identity.vault);
});

test('an account from before the vault starts with its plaintext key, which then leaves storage', async () => {
  const acct = await registerAccount('prevault', 'prevault-password');
  await seed(async ({ acct }) => {
    const db = await import('/js/db.js');
    const raw = await db.openDB();
    await new Promise((resolve) => {
      const tx = raw.transaction('kv', 'readwrite');
      tx.objectStore('kv').put({ userId: 'prevault', displayName: 'prevault', publicKey: acct.publicKey, token: acct.token, privateKey: acct.privateKey }, 'identity');
      tx.oncomplete = resolve;
    });
  }, { acct });
  await bootApp();
  assert.deepEqual(await shownScreen(), ['app']);
  const identity = await stored('identity');
  assert.equal('privateKey' in identity, false);
  assert.equal('token' in identity, false);
  assert.ok(identity.sessionSealed);
  // A lock needs a vault: this account is told how to get one instead.
  await page.click('#btn-lock');
  assert.equal(await page.textContent('#toast'), 'Tvůj klíč ještě není zašifrovaný. Odhlas se a přihlas znovu — od příště bude vault aktivní.');
  assert.deepEqual(await shownScreen(), ['app']);
});

test('a theme entry that is not JSON is ignored and the stored setting applies', async () => {
  await seed(async () => {
    const db = await import('/js/db.js');
    await db.patchSettings({ theme: 'light' });
    localStorage.setItem('bt-theme', '{not json');
  });
  await bootApp();
  assert.equal(await page.evaluate(() => document.body.dataset.theme), 'light');
  assert.deepEqual(await shownScreen(), ['auth']);
});

async function signInThroughForm(userId, password) {
  await page.fill('#li-username', userId);
  await page.fill('#li-password', password);
  await page.click('#li-submit');
  await waitShown(page, 'app', 30000);
}

/** What the service now holds for the account, and what a fresh device restores from it. */
async function serviceView(userId, password) {
  return page.evaluate(async ({ userId, password }) => {
    const login = await fetch('/api/login', {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ userId, password }),
    }).then((r) => r.json());
    const v = await import('/js/vault.js');
    return { publicKey: login.publicKey, restored: login.vault ? await v.openKey(login.vault, password) : null };
  }, { userId, password });
}

test('signing in to an account without any vault makes a key pair once and publishes key and vault', async () => {
  await registerAccount('novault', 'novault-password', { withVault: false });
  await bootApp();
  assert.deepEqual(await shownScreen(), ['auth']);
  await signInThroughForm('novault', 'novault-password');
  const me = await page.evaluate(async () => {
    const { state } = await import('/js/state.js');
    return { publicKey: state.me.publicKey, privateKey: state.me.privateKey };
  });
  const held = await serviceView('novault', 'novault-password');
  assert.equal(held.publicKey, me.publicKey, 'the new public key was published');
  assert.equal(held.restored, me.privateKey, 'every later device restores this key from the vault');
});

test('signing in on the device that holds the only vault sends it to the service', async () => {
  const acct = await registerAccount('devvault', 'devvault-password', { withVault: false });
  await seed(async ({ acct }) => {
    const db = await import('/js/db.js');
    await db.setIdentity({ userId: 'devvault', displayName: 'devvault', publicKey: acct.publicKey, vault: acct.vault });
  }, { acct });
  await bootApp();
  assert.deepEqual(await shownScreen(), ['auth']);
  await signInThroughForm('devvault', 'devvault-password');
  const privateKey = await page.evaluate(async () => (await import('/js/state.js')).state.me.privateKey);
  assert.equal(privateKey, acct.privateKey, 'the key of this device, not a new one');
  const held = await serviceView('devvault', 'devvault-password');
  assert.equal(held.publicKey, acct.publicKey);
  assert.equal(held.restored, acct.privateKey);
});

test('host requests before the key is open do nothing', async () => {
  await bootApp();
  assert.deepEqual(await shownScreen(), ['auth']);
  await page.evaluate(() => {
    window.__stillHere = true;
    window.dispatchEvent(new Event('bt-native-lock'));
    window.dispatchEvent(new Event('bt-native-new-chat'));
  });
  await page.waitForTimeout(1200);
  assert.equal(await page.evaluate(() => window.__stillHere), true, 'no reload');
  assert.deepEqual(await shownScreen(), ['auth']);
});

test('the start republishes this device key when the service advertises another, and prunes ended guests', async () => {
  const acct = await registerAccount('republish', 'republish-password');
  await seed(async ({ acct }) => {
    const db = await import('/js/db.js');
    const v = await import('/js/vault.js');
    const c = await import('/js/crypto.js');
    // This device holds another key pair for the account than the service advertises.
    const own = await c.generateIdentity('republish', 'republish');
    const vault = await v.sealKey(own.privateKey, 'republish-password');
    await db.unlockAccount('republish', own.privateKey);
    await db.putContact({ userId: 'gone_guest', displayName: 'Host', guest: true, publicKey: 'x' });
    await db.putContact({ userId: 'friend_x', displayName: 'Friend', guest: false, publicKey: 'x' });
    await db.setIdentity({ userId: 'republish', displayName: 'republish', publicKey: own.publicKey, vault, token: acct.token });
    await v.rememberVaultKey(await v.deriveVaultKey(vault, 'republish-password'));
    window.name = own.publicKey;
  }, { acct });
  const devicePublicKey = await page.evaluate(() => window.name);
  await bootApp();
  assert.deepEqual(await shownScreen(), ['app']);
  await page.waitForFunction(() => document.getElementById('toast').textContent === 'Dočasný chat vypršel a byl smazán.', null, { timeout: 10000 });
  const rows = await page.evaluate(() => [...document.querySelectorAll('#chat-list .chat-row')].map((r) => r.dataset.peer));
  assert.deepEqual(rows, ['friend_x'], 'the ended guest left the list; other contacts stay');
  const gone = await page.evaluate(async () => (await import('/js/db.js')).getContact('gone_guest'));
  assert.equal(gone, undefined);
  await page.waitForFunction(async (expected) => {
    const { state } = await import('/js/state.js');
    const res = await fetch('/api/users/republish', { headers: { Authorization: 'Bearer ' + state.me.token } });
    return (await res.json()).publicKey === expected;
  }, devicePublicKey, { timeout: 10000, polling: 250 });
});

test('rows sealed under an earlier key of the account stop the start with a clear message and stay stored', async () => {
  await registerAccount('oldrows', 'oldrows-password', { withVault: false });
  await seed(async () => {
    const db = await import('/js/db.js');
    await db.unlockAccount('oldrows', 'an earlier private key of this account');
    await db.putContact({ userId: 'kept', displayName: 'Kept' });
    db.lockAccount();
  });
  await bootApp();
  await signInThroughFormExpectingFailure('oldrows', 'oldrows-password');
  assert.equal(await page.textContent('#li-status'), 'Uložená data tohoto účtu nejdou tímto klíčem otevřít.');
  assert.deepEqual(await shownScreen(), ['auth']);
  assert.equal(await page.isEnabled('#li-submit'), true);
  const rows = await page.evaluate(async () => {
    const db = await import('/js/db.js');
    const name = await db.accountDatabaseName('oldrows');
    return new Promise((resolve) => {
      const req = indexedDB.open(name);
      req.onsuccess = () => {
        const c = req.result.transaction('contacts').objectStore('contacts').count();
        c.onsuccess = () => { req.result.close(); resolve(c.result); };
      };
    });
  });
  assert.equal(rows, 1, 'nothing was deleted');
});

async function signInThroughFormExpectingFailure(userId, password) {
  await page.fill('#li-username', userId);
  await page.fill('#li-password', password);
  await page.click('#li-submit');
  await page.waitForFunction(() => document.getElementById('li-status').classList.contains('err'), null, { timeout: 30000 });
}
