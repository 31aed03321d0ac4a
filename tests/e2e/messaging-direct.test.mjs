// Direct messaging between two devices (two Chromium profiles) through the real relay: text both
// ways with ticks and receipts, the chat list, an offline peer catching up, attachments byte for
// byte, disappearing messages, refused signatures, a changed sender key, the composer, and a
// service killed with SIGKILL mid-conversation. The tests share one service and run in order.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { createHash, randomBytes } from 'node:crypto';
import { startService, launchProfile, waitShown, recordConsole, APP_PATH } from './client-harness.mjs';

const A = 'anna_msg';
const B = 'bruno_msg';
const PASSWORD = 'heslo-k-testu-1';

let service;
let port;
let alice;
let bob;
let aliceConsole;

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port: p } = server.address();
      server.close(() => resolve(p));
    });
  });
}

// A fixed port, so that the pages reach the restarted service at the origin they were loaded from.
const serviceArgs = () => ['--listen', `127.0.0.1:${port}`, '--password-hash-cost', 'minimal'];

async function signUp(device, login) {
  const { page } = device;
  await page.goto(service.origin + APP_PATH, { timeout: 20000 });
  await waitShown(page, 'auth');
  await page.click('#tab-signup');
  await page.fill('#su-username', login);
  await page.fill('#su-password', PASSWORD);
  await page.fill('#su-password2', PASSWORD);
  await page.click('#su-submit');
  await waitShown(page, 'app', 30000);
  await waitOnline(page);
}

const waitOnline = (page, timeout = 20000) => page.waitForFunction(
  () => document.getElementById('conn-state')?.classList.contains('online'), null, { timeout });

/** Opens the direct chat with a user through the client's own operation. */
async function openChat(page, peer) {
  await page.evaluate(async (p) => (await import('/js/render.js')).openChat(p), peer);
  assert.equal(await page.evaluate(async () => (await import('/js/state.js')).state.activePeerId), peer);
}

async function type(page, text) {
  await page.fill('#composer-input', text);
  await page.press('#composer-input', 'Enter');
}

const bubbles = (page) => page.evaluate(() => [...document.querySelectorAll('#messages .bubble')].map((b) => ({
  id: b.dataset.id, dir: b.classList.contains('out') ? 'out' : 'in', status: b.dataset.status,
  text: b.querySelector('.bubble-text')?.textContent ?? null,
})));

const bubbleTexts = async (page) => (await bubbles(page)).map((b) => b.text);

const storedMessages = (page, peer) => page.evaluate(async (p) => {
  const db = await import('/js/db.js');
  return (await db.listMessages(p)).map((m) => ({
    id: m.id, kind: m.kind, dir: m.dir, text: m.text, status: m.status, seen: m.seen, from: m.from,
    expiresAt: m.expiresAt, deliveredAt: m.deliveredAt, readAt: m.readAt, meta: m.meta,
  }));
}, peer);

const rowOf = (page, peer) => page.evaluate((p) => {
  const row = document.querySelector(`#chat-list .chat-item[data-peer="${p}"]`);
  if (!row) return null;
  return {
    name: row.querySelector('.chat-row-title')?.textContent,
    preview: row.querySelector('.chat-row-sub')?.textContent,
    unread: row.querySelector('.unread-badge')?.textContent ?? null,
    active: row.classList.contains('active'),
  };
}, peer);

const listOrder = (page) => page.evaluate(() => [...document.querySelectorAll('#chat-list .chat-item')].map((r) => r.dataset.peer));

/** Leaves the conversation so that incoming messages count as unread. */
const leaveChat = (page) => page.evaluate(() => document.getElementById('btn-back').click());

const toastText = (page) => page.evaluate(() => document.getElementById('toast').textContent);

async function waitToast(page, text, timeout = 15000) {
  await page.waitForFunction((t) => document.getElementById('toast')?.textContent === t, text, { timeout });
}

before(async () => {
  port = await freePort();
  service = await startService({ args: serviceArgs() });
  alice = await launchProfile();
  bob = await launchProfile();
  aliceConsole = recordConsole(alice.page);
  for (const device of [alice, bob]) device.page.on('dialog', (d) => d.accept());
  await signUp(bob, B);
  await signUp(alice, A);
});

after(async () => {
  await alice?.close();
  await bob?.close();
  await service?.stop();
});

test('text both ways: ticks move to read, previews and unread badges follow, search filters', async () => {
  await leaveChat(bob.page);
  await openChat(alice.page, B);
  assert.equal(await alice.page.textContent('#peer-name'), B);
  assert.equal(await alice.page.textContent('.empty-chat-hint'), '🔒Pošli první zprávu — vše je E2E šifrované.');

  await type(alice.page, 'Ahoj <b>Bruno</b> & spol.');
  // The bubble is drawn before anything is encrypted; the composer is empty again.
  assert.equal(await alice.page.inputValue('#composer-input'), '');
  await alice.page.waitForFunction(() => document.querySelector('#messages .bubble.out')?.dataset.status === 'delivered', null, { timeout: 20000 });
  assert.equal(await alice.page.textContent('.receipt-line'), await alice.page.evaluate(() => {
    const at = Number(document.querySelector('#messages .bubble.out').dataset.deliveredat);
    const d = new Date(at);
    return 'Doručeno · ' + String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, '0');
  }));

  // Bob has not opened the chat: an unread badge of 1 and the text as preview, markup literal.
  await bob.page.waitForFunction((a) => document.querySelector(`#chat-list .chat-item[data-peer="${a}"] .unread-badge`)?.textContent === '1', A, { timeout: 15000 });
  assert.deepEqual(await rowOf(bob.page, A), { name: A, preview: 'Ahoj <b>Bruno</b> & spol.', unread: '1', active: false });
  const [stored] = await storedMessages(bob.page, A);
  assert.equal(stored.seen, false);
  assert.equal(stored.status, 'recv');

  // Bob opens the chat: the message is read, the badge goes, Alice's ticks turn blue.
  await openChat(bob.page, A);
  assert.deepEqual(await bubbleTexts(bob.page), ['Ahoj <b>Bruno</b> & spol.']);
  assert.equal(await bob.page.evaluate(() => document.querySelector('#messages .bubble-text b')), null);
  assert.equal((await rowOf(bob.page, A)).unread, null);
  await alice.page.waitForFunction(() => document.querySelector('#messages .bubble.out')?.dataset.status === 'read', null, { timeout: 15000 });
  assert.equal(await alice.page.getAttribute('#messages .bubble.out .ticks', 'class'), 'ticks read');
  assert.match(await alice.page.textContent('.receipt-line'), /^Přečteno · \d\d:\d\d$/);
  const [sent] = await storedMessages(alice.page, B);
  assert.equal(sent.status, 'read');
  assert.ok(sent.deliveredAt > 0 && sent.readAt >= sent.deliveredAt);
  assert.equal((await rowOf(alice.page, B)).preview, '✓✓ Ahoj <b>Bruno</b> & spol.');

  // Bob answers while Alice has the chat open: it is shown at once and counted as read.
  await type(bob.page, 'Čau Anno');
  await alice.page.waitForFunction(() => [...document.querySelectorAll('#messages .bubble.in .bubble-text')].some((n) => n.textContent === 'Čau Anno'), null, { timeout: 15000 });
  await bob.page.waitForFunction(() => [...document.querySelectorAll('#messages .bubble.out')].at(-1)?.dataset.status === 'read', null, { timeout: 15000 });
  assert.equal((await rowOf(alice.page, B)).unread, null);
  assert.equal((await rowOf(alice.page, B)).preview, 'Čau Anno');
  assert.equal((await rowOf(alice.page, B)).active, true);

  // Search: by login and by local alias; nothing found says so.
  await alice.page.evaluate(async (b) => {
    const { state } = await import('/js/state.js');
    const db = await import('/js/db.js');
    const c = { ...state.contacts.get(b), localAlias: 'Brouček' };
    await db.putContact(c);
    state.contacts.set(b, c);
  }, B);
  await alice.page.fill('#search', 'brou');
  await alice.page.waitForFunction(() => document.querySelectorAll('#chat-list .chat-item').length === 1, null, { timeout: 5000 });
  await alice.page.fill('#search', 'BRUNO_M');
  await alice.page.waitForFunction((b) => document.querySelector('#chat-list .chat-item')?.dataset.peer === b, B, { timeout: 5000 });
  assert.equal((await rowOf(alice.page, B)).name, 'Brouček');
  await alice.page.fill('#search', 'nikdo-takovy');
  await alice.page.waitForFunction(() => document.querySelector('#chat-list .chat-list-empty-title')?.textContent === 'Nic nenalezeno', null, { timeout: 5000 });
  assert.equal(await alice.page.evaluate(() => document.getElementById('chat-list-empty').classList.contains('hidden')), true);
  await alice.page.fill('#search', '');
  await alice.page.waitForFunction(() => document.querySelectorAll('#chat-list .chat-item').length === 1, null, { timeout: 5000 });
});
