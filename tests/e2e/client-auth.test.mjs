// Sign-up, sign-in, reload, lock and unlock, refused sessions and sign-out, driven through the
// page in Chromium against the real service. The tests share one service and run in order: the
// account made by the first one is used by the later ones, as a user would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  startService, launchProfile, recordConsole, waitShown, waitHidden, APP_PATH,
} from './client-harness.mjs';

const LOGIN = 'alice_01';
const PASSWORD = 'Heslo-pro-test-1';

let service;
let first; // the device that signs up
let second; // another device of the same account
let firstConsole;
let registerToken;

/** Wraps the page's WebSocket so a test can count the live connections the client holds. */
function trackSockets() {
  const Native = window.WebSocket;
  window.__sockets = [];
  window.WebSocket = class extends Native {
    constructor(...args) { super(...args); window.__sockets.push(this); }
  };
}

before(async () => {
  service = await startService();
  first = await launchProfile();
  second = await launchProfile();
  await first.context.addInitScript(trackSockets);
  firstConsole = recordConsole(first.page);
  for (const device of [first, second]) device.page.on('dialog', (dialog) => dialog.accept());
});

after(async () => {
  await first?.close();
  await second?.close();
  await service?.stop();
});

const appUrl = () => service.origin + APP_PATH;

async function meInPage(page) {
  return page.evaluate(async () => {
    const { state } = await import('/js/state.js');
    return state.me && { userId: state.me.userId, privateKey: state.me.privateKey, publicKey: state.me.publicKey, token: state.me.token };
  });
}

/** Everything the origin keeps on the device, as text, with byte fields spelled out as characters. */
async function dumpDeviceStorage(page) {
  return page.evaluate(async () => {
    const out = [];
    const replacer = (key, value) => {
      if (value instanceof Uint8Array || value instanceof ArrayBuffer) {
        return String.fromCharCode(...new Uint8Array(value));
      }
      if (typeof CryptoKey !== 'undefined' && value instanceof CryptoKey) return '[CryptoKey]';
      return value;
    };
    for (const { name } of await indexedDB.databases()) {
      const db = await new Promise((resolve, reject) => {
        const req = indexedDB.open(name);
        req.onsuccess = () => resolve(req.result);
        req.onerror = () => reject(req.error);
      });
      for (const store of db.objectStoreNames) {
        const tx = db.transaction(store);
        const [keys, values] = await Promise.all(['getAllKeys', 'getAll'].map((op) => new Promise((resolve) => {
          const req = tx.objectStore(store)[op]();
          req.onsuccess = () => resolve(req.result);
        })));
        out.push(JSON.stringify({ name, store, keys, values }, replacer));
      }
      db.close();
    }
    out.push(JSON.stringify({ ...localStorage }), JSON.stringify({ ...sessionStorage }));
    return out.join('\n');
  });
}

async function kvEntries(page) {
  return page.evaluate(async () => {
    const db = await import('/js/db.js');
    const raw = await db.openDB();
    return new Promise((resolve) => {
      const req = raw.transaction('kv').objectStore('kv').getAllKeys();
      req.onsuccess = () => resolve(req.result);
    });
  });
}

async function listenerCounts(device, ids) {
  const cdp = await device.context.newCDPSession(device.page);
  const counts = {};
  for (const id of ids) {
    const { result } = await cdp.send('Runtime.evaluate', { expression: `document.getElementById(${JSON.stringify(id)})` });
    const { listeners } = await cdp.send('DOMDebugger.getEventListeners', { objectId: result.objectId });
    for (const l of listeners) counts[`${id}:${l.type}`] = (counts[`${id}:${l.type}`] || 0) + 1;
  }
  await cdp.detach();
  return counts;
}

const waitOnline = (page) => page.waitForFunction(() => document.getElementById('conn-state')?.classList.contains('online'), null, { timeout: 20000 });
const text = (page, id) => page.evaluate((elId) => document.getElementById(elId)?.textContent ?? null, id);

test('sign-up reaches the main screen and leaves no secret readable on the device', async () => {
  const { page } = first;
  await page.goto(appUrl(), { timeout: 20000 });
  await waitShown(page, 'auth');
  await page.click('#tab-signup');
  const strength = () => page.evaluate(() => {
    const bar = document.getElementById('password-strength-bar');
    return [bar.dataset.score, bar.style.width, document.getElementById('password-strength-label').textContent];
  });
  await page.fill('#su-password', 'abc');
  assert.deepEqual(await strength(), ['0', '15%', 'Příliš slabé heslo.']);
  await page.fill('#su-password', '');
  assert.deepEqual(await strength(), ['0', '0px', 'Použij delší heslo nebo větu, ideálně 12+ znaků.']);
  await page.fill('#su-username', 'al');
  await page.fill('#su-password', PASSWORD);
  assert.deepEqual(await strength(), ['4', '100%', 'Velmi silné heslo.']);
  await page.fill('#su-password2', PASSWORD);
  await page.click('#su-submit');
  assert.equal(await text(page, 'su-status'), 'Username: 4–32 znaků, jen písmena/čísla/_/-.');
  await page.fill('#su-username', `  ${LOGIN.toUpperCase()} `);
  await page.fill('#su-password2', PASSWORD + 'x');
  await page.click('#su-submit');
  assert.equal(await text(page, 'su-status'), 'Hesla se neshodují.');
  await page.fill('#su-password2', PASSWORD);
  const registered = page.waitForResponse((r) => r.url().endsWith('/api/register'), { timeout: 30000 });
  await page.click('#su-submit');
  registerToken = (await (await registered).json()).token;
  assert.ok(registerToken, 'the service issued a token');
  await waitShown(page, 'app', 30000);
  await waitHidden(page, 'auth');
  assert.equal(await text(page, 'me-id'), '@' + LOGIN);
  assert.equal(await text(page, 'me-name'), LOGIN);
  await waitOnline(page);
  assert.equal(await text(page, 'conn-state'), 'připojeno · šifrováno');

  const me = await meInPage(page);
  assert.equal(me.token, registerToken);
  const stored = await dumpDeviceStorage(page);
  // A distinctive line from the middle of the armored key body, besides the whole text.
  const keyLines = me.privateKey.split('\n').filter((l) => l.length > 40);
  for (const [what, secret] of [['token', registerToken], ['password', PASSWORD], ['private key', me.privateKey],
    ['private key body', keyLines[Math.floor(keyLines.length / 2)]]]) {
    assert.equal(stored.includes(secret), false, `${what} readable in device storage`);
    assert.equal(firstConsole.some((line) => line.includes(secret)), false, `${what} in the console`);
  }
});

test('a reload starts directly with the remembered key', async () => {
  const { page } = first;
  await page.reload({ timeout: 20000 });
  await waitShown(page, 'app', 30000);
  assert.equal(await page.evaluate(() => document.getElementById('auth').classList.contains('hidden')
    && document.getElementById('unlock').classList.contains('hidden')), true);
  await page.waitForFunction(() => !document.getElementById('splash'), null, { timeout: 5000 });
  await waitOnline(page);
  assert.equal((await meInPage(page)).token, registerToken, 'the sealed token was restored');
});

test('lock leads to the unlock screen; a wrong password shows "Špatné heslo." and changes nothing', async () => {
  const { page } = first;
  await page.click('#btn-lock');
  await page.waitForEvent('load', { timeout: 10000 });
  await waitShown(page, 'unlock');
  assert.equal(await text(page, 'unlock-username'), '@' + LOGIN);
  assert.equal(await page.inputValue('#unlock-username-field'), LOGIN);
  const before = await dumpDeviceStorage(page);
  assert.equal((await kvEntries(page)).includes('vaultKey'), false, 'locking forgot the remembered key');

  await page.fill('#unlock-password', 'not-the-password');
  await page.click('#unlock-submit');
  await page.waitForFunction(() => document.getElementById('unlock-status').classList.contains('err'), null, { timeout: 20000 });
  assert.equal(await text(page, 'unlock-status'), 'Špatné heslo.');
  assert.equal(await dumpDeviceStorage(page), before, 'a wrong password changes nothing stored');
  await waitShown(page, 'unlock');

  await page.fill('#unlock-password', PASSWORD);
  await page.click('#unlock-submit');
  await waitShown(page, 'app', 30000);
  assert.equal(await page.inputValue('#unlock-password'), '');
  await waitOnline(page);
  assert.equal((await kvEntries(page)).includes('vaultKey'), true, 'a successful unlock remembers the key again');
});

test('a second device signs in with the same key pair, the login lower-cased; the first is told its session ended', async () => {
  const { page } = second;
  await page.goto(appUrl(), { timeout: 20000 });
  await waitShown(page, 'auth');
  const logins = [];
  page.on('request', (req) => { if (req.url().endsWith('/api/login')) logins.push(req); });
  await page.click('#li-submit');
  assert.equal(await text(page, 'li-status'), 'Vyplň username a heslo.');
  await page.fill('#li-username', LOGIN);
  await page.fill('#li-password', 'short');
  await page.click('#li-submit');
  await page.waitForTimeout(300);
  assert.equal(logins.length, 0, 'the form itself refuses a password under 6 characters');
  await page.fill('#li-password', 'wrong-password');
  await page.click('#li-submit');
  await page.waitForFunction(() => document.getElementById('li-status').classList.contains('err'), null, { timeout: 20000 });
  assert.equal(await text(page, 'li-status'), 'Špatné username nebo heslo.');

  await page.fill('#li-username', `  ${LOGIN.toUpperCase()}  `);
  await page.fill('#li-password', PASSWORD);
  await page.click('#li-submit');
  await waitShown(page, 'app', 30000);
  const there = await meInPage(page);
  const here = await meInPage(first.page);
  assert.equal(there.userId, LOGIN);
  assert.equal(there.privateKey, here.privateKey, 'the same private key, restored from the vault');
  assert.equal(there.publicKey, here.publicKey);

  // The service keeps one active device per account: the first one is signed out without reload.
  await waitShown(first.page, 'auth', 20000);
  await waitHidden(first.page, 'app');
  assert.equal(await first.page.inputValue('#li-username'), LOGIN);
  assert.equal(await text(first.page, 'toast'), 'Přihlásil ses na jiném zařízení — tady tě odhlašuji.');
  const identity = await first.page.evaluate(async () => (await import('/js/db.js')).getIdentity());
  assert.equal('token' in identity || 'sessionSealed' in identity, false, 'the refused session is forgotten');
});

test('signing in again in the same page life wires each control once and holds one live connection', async () => {
  const device = first;
  const { page } = device;
  // The auth screen was shown twice in this page life; its toggle must still switch once per click.
  await page.click('[data-password-toggle="li-password"]');
  assert.equal(await page.getAttribute('#li-password', 'type'), 'text');
  await page.click('[data-password-toggle="li-password"]');
  assert.equal(await page.getAttribute('#li-password', 'type'), 'password');

  await page.fill('#li-password', PASSWORD);
  await page.click('#li-submit');
  await waitShown(page, 'app', 30000);
  await waitOnline(page);
  await page.waitForTimeout(1500);
  const open = await page.evaluate(() => window.__sockets.filter((s) => s.readyState <= 1).length);
  assert.equal(open, 1, 'exactly one live connection');
  const counts = await listenerCounts(device, ['btn-back', 'search', 'btn-lock', 'tab-login', 'li-submit', 'form-login']);
  for (const [key, count] of Object.entries(counts)) assert.equal(count, 1, `${key} wired ${count} times`);
  assert.ok(counts['search:input'] && counts['btn-lock:click'] && counts['form-login:submit']);
});

test('a refused token (auth_error) leads to the sign-in screen with the login filled in', async () => {
  const { page } = first;
  await page.evaluate(async () => {
    const { state } = await import('/js/state.js');
    state.me.token = 'not-a-valid-token';
    state.ws.close();
  });
  await waitShown(page, 'auth', 20000);
  await waitHidden(page, 'app');
  assert.equal(await page.inputValue('#li-username'), LOGIN);
  assert.equal(await text(page, 'toast'), 'Session vypršela, přihlas se znovu.');
  // A lock request from the host finds nothing to lock on the sign-in screen.
  await page.evaluate(() => { window.__stillHere = true; window.dispatchEvent(new Event('bt-native-lock')); });
  await page.waitForTimeout(1200);
  assert.equal(await page.evaluate(() => window.__stillHere), true, 'no reload');
  const identity = await page.evaluate(async () => (await import('/js/db.js')).getIdentity());
  assert.equal(identity.userId, LOGIN);
  assert.equal('token' in identity || 'sessionSealed' in identity, false);
  assert.ok(identity.vault, 'the vault stays for the next sign-in');
});

test('sign-up refuses a taken login with its own message', async () => {
  const { page } = first;
  await page.click('#tab-signup');
  await page.fill('#su-username', LOGIN);
  await page.fill('#su-password', PASSWORD);
  await page.fill('#su-password2', PASSWORD);
  await page.click('#su-submit');
  await page.waitForFunction(() => document.getElementById('su-status').classList.contains('err'), null, { timeout: 30000 });
  assert.equal(await text(page, 'su-status'), 'Tohle username už někdo má.');
  assert.equal(await page.isEnabled('#su-submit'), true);
});

test('sign-out from the unlock screen leaves no identity, settings or remembered key behind', async () => {
  const { page } = second;
  await page.reload({ timeout: 20000 });
  // The second device's session was taken over by the first device's later sign-in.
  await waitShown(page, 'auth', 30000);
  await page.fill('#li-username', LOGIN);
  await page.fill('#li-password', PASSWORD);
  await page.click('#li-submit');
  await waitShown(page, 'app', 30000);
  await page.evaluate(async () => (await import('/js/db.js')).patchSettings({ theme: 'light' }));
  await page.click('#btn-lock');
  await page.waitForEvent('load', { timeout: 10000 });
  await waitShown(page, 'unlock');
  const accountDbs = () => page.evaluate(async () => (await indexedDB.databases()).filter((d) => d.name.startsWith('corvalin-account-')).length);
  assert.equal(await accountDbs(), 1);
  await page.click('#unlock-logout');
  await page.waitForEvent('load', { timeout: 15000 });
  await waitShown(page, 'auth');
  assert.deepEqual((await kvEntries(page)).filter((k) => ['identity', 'settings', 'vaultKey'].includes(k)), []);
  assert.equal(await accountDbs(), 0);
  assert.equal(await page.evaluate(() => sessionStorage.getItem('bt-vault-pw')), null);
  assert.equal(await page.evaluate(() => document.body.dataset.theme), 'dark');
});
