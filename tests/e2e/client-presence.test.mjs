// Two accounts on two devices through the real relay: the main screen probes its contacts'
// presence after auth_ok and follows the relay's presence frames; the list filters by search.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startService, launchProfile, waitShown, APP_PATH } from './client-harness.mjs';

let service;
let alice;
let bob;

async function signUp(device, login, password) {
  const { page } = device;
  await page.goto(service.origin + APP_PATH, { timeout: 20000 });
  await waitShown(page, 'auth');
  await page.click('#tab-signup');
  await page.fill('#su-username', login);
  await page.fill('#su-password', password);
  await page.fill('#su-password2', password);
  await page.click('#su-submit');
  await waitShown(page, 'app', 30000);
}

before(async () => {
  service = await startService();
  alice = await launchProfile();
  bob = await launchProfile();
  await signUp(bob, 'bob_online', 'bob-password');
  await signUp(alice, 'alice_sees', 'alice-password');
});

after(async () => {
  await alice?.close();
  await bob?.close();
  await service?.stop();
});

const dotOn = (page, peer) => page.evaluate((p) => document.querySelector(`#chat-list .chat-row[data-peer="${p}"] .online-dot`)?.classList.contains('on') ?? null, peer);

test('contacts are probed after auth_ok and their dots follow presence frames', async () => {
  const { page } = alice;
  await page.evaluate(async () => {
    const db = await import('/js/db.js');
    await db.putContact({ userId: 'bob_online', displayName: 'Bob', publicKey: 'x', guest: false });
    await db.putContact({ userId: 'carol_off', displayName: 'Carol', publicKey: 'x', guest: false });
  });
  await page.reload();
  await waitShown(page, 'app', 30000);
  await page.waitForFunction(() => document.getElementById('conn-state').classList.contains('online'), null, { timeout: 20000 });
  await page.waitForFunction(() => document.querySelector('#chat-list .chat-row[data-peer="bob_online"] .online-dot.on'), null, { timeout: 10000 });
  assert.equal(await dotOn(page, 'carol_off'), false);
  const presence = await page.evaluate(async () => Object.fromEntries((await import('/js/state.js')).state.presence));
  assert.equal(presence.bob_online, true);

  // Bob goes away for good: the relay tells Alice, and the dot goes out.
  await bob.close();
  bob = null;
  await page.waitForFunction(() => !document.querySelector('#chat-list .chat-row[data-peer="bob_online"] .online-dot.on'), null, { timeout: 15000 });
});

test('the search field filters the list by name or login and says when nothing matches', async () => {
  const { page } = alice;
  const peers = () => page.evaluate(() => [...document.querySelectorAll('#chat-list .chat-row')].map((r) => r.dataset.peer));
  assert.deepEqual(await peers(), ['bob_online', 'carol_off']);
  await page.fill('#search', 'car');
  assert.deepEqual(await peers(), ['carol_off']);
  await page.fill('#search', 'BOB_ON');
  assert.deepEqual(await peers(), ['bob_online']);
  await page.fill('#search', '<b>nikdo</b>');
  assert.deepEqual(await peers(), []);
  assert.equal(await page.textContent('.chat-list-empty-title'), 'Nic nenalezeno');
  await page.fill('#search', '');
  assert.deepEqual(await peers(), ['bob_online', 'carol_off']);
});
