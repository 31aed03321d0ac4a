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

/** Polls a condition from the test side, for checks that need the page's asynchronous modules. */
async function eventually(check, { timeout = 20000, interval = 250, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    let last;
    try { if (await check()) return; } catch (err) { last = err; }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ': ' + last.message : ''}`);
    await new Promise((r) => setTimeout(r, interval));
  }
}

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

test('composer: blank text sends nothing, Shift+Enter breaks the line, drafts survive switching and reloading, replies quote', async () => {
  const { page } = alice;
  await openChat(page, B);
  const before = (await storedMessages(page, B)).length;
  await page.fill('#composer-input', '   ');
  await page.dispatchEvent('#composer-input', 'input');
  assert.equal(await page.evaluate(() => document.getElementById('btn-send').classList.contains('hidden')), true);
  await page.press('#composer-input', 'Enter');
  await page.fill('#composer-input', 'první řádek');
  await page.press('#composer-input', 'Shift+Enter');
  await page.type('#composer-input', 'druhý');
  assert.equal(await page.inputValue('#composer-input'), 'první řádek\ndruhý');
  assert.equal(await page.evaluate(() => document.getElementById('btn-send').classList.contains('hidden')), false);
  assert.equal((await storedMessages(page, B)).length, before);

  // A draft is kept per conversation, in memory and across a reload.
  await page.evaluate(async () => {
    const db = await import('/js/db.js');
    const { state } = await import('/js/state.js');
    const c = { userId: 'cyril_none', displayName: 'Cyril', publicKey: state.contacts.values().next().value.publicKey, addedAt: 1 };
    await db.putContact(c);
    state.contacts.set(c.userId, c);
  });
  await openChat(page, 'cyril_none');
  assert.equal(await page.inputValue('#composer-input'), '');
  await openChat(page, B);
  assert.equal(await page.inputValue('#composer-input'), 'první řádek\ndruhý');
  await page.reload();
  await waitShown(page, 'app', 30000);
  await waitOnline(page);
  await openChat(page, B);
  assert.equal(await page.inputValue('#composer-input'), 'první řádek\ndruhý');

  // Text shared from another program joins the composer's text of the next conversation opened.
  await page.evaluate(async () => { (await import('/js/state.js')).state.pendingShare = 'https://example.org/sdileno'; });
  await openChat(page, B);
  assert.equal(await page.inputValue('#composer-input'), 'první řádek\ndruhý\nhttps://example.org/sdileno');
  assert.equal(await toastText(page), 'Sdílený obsah je připravený k odeslání.');
  assert.equal(await page.evaluate(async () => (await import('/js/state.js')).state.pendingShare), '');

  // Reply to Bob's message: the quote travels inside the payload and Bob sees the same quote.
  const incoming = (await storedMessages(page, B)).find((m) => m.dir === 'in' && m.kind === 'text');
  await page.hover(`#messages .bubble[data-id="${incoming.id}"]`);
  await page.click(`#messages .bubble[data-id="${incoming.id}"] .bubble-action[title="Reply"]`);
  // The quote names the author as this device shows them: here under Alice's alias for Bob.
  assert.equal(await page.textContent('#reply-bar-name'), 'Brouček');
  assert.equal(await page.textContent('#reply-bar-text'), incoming.text);
  await page.fill('#composer-input', 'odpověď s citací');
  await page.click('#btn-send');
  assert.equal(await page.evaluate(() => document.getElementById('reply-bar').classList.contains('hidden')), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('bt-draft-bruno_msg')), null);
  await bob.page.waitForFunction(() => [...document.querySelectorAll('#messages .bubble.in')].some((b) => b.querySelector('.bubble-text')?.textContent === 'odpověď s citací'), null, { timeout: 15000 });
  const quote = await bob.page.evaluate(() => {
    const b = [...document.querySelectorAll('#messages .bubble.in')].at(-1);
    return [b.querySelector('.quote-name').textContent, b.querySelector('.quote-text').textContent];
  });
  assert.deepEqual(quote, ['Brouček', incoming.text]);
  const [bobCopy] = (await storedMessages(bob.page, A)).filter((m) => m.text === 'odpověď s citací');
  assert.deepEqual(bobCopy.meta.replyTo, { id: incoming.id, name: 'Brouček', preview: incoming.text });

  // A long conversation opens with its newest page; older pages follow while scrolling up, in
  // order, each day labelled once.
  await page.evaluate(async () => {
    const db = await import('/js/db.js');
    const { state } = await import('/js/state.js');
    const yesterday = new Date(); yesterday.setDate(yesterday.getDate() - 1); yesterday.setHours(12, 0, 0, 0);
    const writes = [];
    for (let i = 0; i < 650; i++) {
      writes.push(db.addMessage({
        id: 'long-' + i, peerId: 'cyril_none', from: 'cyril_none', to: state.me.userId, dir: 'in', kind: 'text',
        text: 'řádek ' + i, meta: { ttl: 0, replyTo: null }, status: 'recv', verified: true, seen: true,
        createdAt: yesterday.getTime() + i * 120000, expiresAt: 0,
      }));
    }
    await Promise.all(writes);
  });
  await openChat(page, 'cyril_none');
  assert.equal((await bubbles(page)).length, 300);
  for (let i = 0; i < 10 && (await bubbles(page)).length < 650; i++) {
    await page.evaluate(() => { const v = document.getElementById('messages'); v.scrollTop = 0; v.dispatchEvent(new Event('scroll')); });
  }
  const texts = await bubbleTexts(page);
  assert.deepEqual(texts, Array.from({ length: 650 }, (_, i) => 'řádek ' + i));
  const days = await page.evaluate(() => [...document.querySelectorAll('#messages .day-separator')].map((d) => d.textContent));
  assert.deepEqual(days, [...new Set(days)]);
  assert.ok(days.length >= 1 && days.length <= 2, days.join());

  await page.evaluate(async () => {
    const { deleteConversation } = await import('/js/messages.js');
    await deleteConversation('cyril_none');
  });
});

/** Records the frames a page sends from now on. */
const tapFrames = (page) => page.evaluate(async () => {
  const { state } = await import('/js/state.js');
  window.__sentFrames = [];
  const ws = state.ws;
  const send = ws.send.bind(ws);
  ws.send = (text) => { window.__sentFrames.push(JSON.parse(text)); send(text); };
});

test('one message relayed twice is stored and counted once and acknowledged twice; receipts never move back', async () => {
  await leaveChat(bob.page);
  await tapFrames(bob.page);
  const unreadBefore = Number((await rowOf(bob.page, A))?.unread || 0);
  const id = await alice.page.evaluate(async (peer) => {
    const { state } = await import('/js/state.js');
    const { packBinary, uuid } = await import('/js/dom.js');
    const { encryptBytes } = await import('/js/crypto.js');
    const { wsSend } = await import('/js/ws.js');
    const packed = packBinary({ v: 1, kind: 'text', ttl: 0, replyTo: null }, new TextEncoder().encode('jednou stačí'));
    const frame = { type: 'message', id: uuid(), to: peer, ciphertext: await encryptBytes(packed, state.contacts.get(peer).publicKey, state.privKey) };
    wsSend(frame);
    wsSend(frame);
    return frame.id;
  }, B);
  await eventually(() => bob.page.evaluate((i) => window.__sentFrames.filter((f) => f.type === 'receipt' && f.id === i).length === 2, id), { what: 'two delivery receipts' });
  const receipts = await bob.page.evaluate((i) => window.__sentFrames.filter((f) => f.type === 'receipt' && f.id === i), id);
  assert.deepEqual(receipts.map((r) => [r.to, r.status]), [[A, 'delivered'], [A, 'delivered']]);
  assert.equal((await storedMessages(bob.page, A)).filter((m) => m.id === id).length, 1);
  assert.equal(Number((await rowOf(bob.page, A)).unread), unreadBefore + 1);

  // On the sender's side: a read receipt may overtake delivery; a late delivery changes nothing;
  // receipts for unknown or incoming messages are ignored.
  const outcome = await alice.page.evaluate(async () => {
    const db = await import('/js/db.js');
    const { handleReceipt } = await import('/js/messages.js');
    const { state } = await import('/js/state.js');
    const peer = [...state.contacts.keys()][0];
    await db.addMessage({ id: 'early-read', peerId: peer, to: peer, from: state.me.userId, dir: 'out', kind: 'text', text: 't', status: 'sending', createdAt: 1, expiresAt: 0 });
    await db.addMessage({ id: 'theirs', peerId: peer, from: peer, dir: 'in', kind: 'text', text: 't', status: 'recv', createdAt: 1, expiresAt: 0 });
    await handleReceipt({ type: 'receipt', id: 'early-read', status: 'read', at: 1234 });
    await handleReceipt({ type: 'receipt', id: 'early-read', status: 'delivered', at: 5678 });
    await handleReceipt({ type: 'receipt', id: 'theirs', status: 'read', at: 1 });
    await handleReceipt({ type: 'receipt', id: 'nobody-knows', status: 'read' });
    const read = await db.getMessage('early-read');
    const theirs = await db.getMessage('theirs');
    await db.deleteMessage('early-read');
    await db.deleteMessage('theirs');
    return { status: read.status, readAt: read.readAt, deliveredAt: read.deliveredAt ?? null, theirs: theirs.status, unknown: (await db.getMessage('nobody-knows')) ?? null };
  });
  assert.deepEqual(outcome, { status: 'read', readAt: 1234, deliveredAt: null, theirs: 'recv', unknown: null });
});

test('an offline peer gets all 50 messages in order, once each, and the sender\'s ticks follow', async () => {
  await openChat(bob.page, A);
  await leaveChat(bob.page);
  await bob.page.goto('about:blank');
  await openChat(alice.page, B);
  const texts = Array.from({ length: 50 }, (_, i) => `offline ${String(i + 1).padStart(2, '0')}`);
  for (const text of texts) await type(alice.page, text);
  await alice.page.waitForFunction(() => [...document.querySelectorAll('#messages .bubble.out')].slice(-50).every((b) => b.dataset.status === 'sent'), null, { timeout: 30000 });
  const sentIds = (await storedMessages(alice.page, B)).filter((m) => texts.includes(m.text)).map((m) => m.id);
  assert.equal(sentIds.length, 50);

  await bob.page.goto(service.origin + APP_PATH);
  await waitShown(bob.page, 'app', 30000);
  await eventually(async () => (await storedMessages(bob.page, A)).filter((m) => m.text?.startsWith('offline ')).length >= 50,
    { timeout: 60000, what: 'the 50 messages on the offline device' });
  const got = (await storedMessages(bob.page, A)).filter((m) => m.text?.startsWith('offline '));
  assert.deepEqual(got.map((m) => m.text), texts);
  assert.deepEqual(got.map((m) => m.id), sentIds);
  await bob.page.waitForFunction((a) => document.querySelector(`#chat-list .chat-item[data-peer="${a}"] .unread-badge`)?.textContent === '50', A, { timeout: 15000 });
  await alice.page.waitForFunction(() => [...document.querySelectorAll('#messages .bubble.out')].slice(-50).every((b) => b.dataset.status === 'delivered'), null, { timeout: 30000 });

  await openChat(bob.page, A);
  await alice.page.waitForFunction(() => [...document.querySelectorAll('#messages .bubble.out')].slice(-50).every((b) => b.dataset.status === 'read'), null, { timeout: 30000 });
  assert.equal((await rowOf(bob.page, A)).unread, null);
});

/** A PNG drawn by the page itself, so that the receiver can decode it as a picture. */
const makePng = (page) => page.evaluate(async () => {
  const canvas = document.createElement('canvas');
  canvas.width = 64; canvas.height = 48;
  const ctx = canvas.getContext('2d');
  ctx.fillStyle = '#2f9e8f'; ctx.fillRect(0, 0, 64, 48);
  ctx.fillStyle = '#fff'; ctx.fillRect(10, 10, 20, 20);
  const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
  return Array.from(new Uint8Array(await blob.arrayBuffer()));
});

const sha256 = (buffer) => createHash('sha256').update(buffer).digest('hex');

const storedAttachment = (page, peer, name) => page.evaluate(async ([p, n]) => {
  const db = await import('/js/db.js');
  const record = (await db.listMessages(p)).find((m) => m.meta?.filename === n);
  if (!record?.blob) return null;
  const digest = await crypto.subtle.digest('SHA-256', await record.blob.arrayBuffer());
  return {
    kind: record.kind, type: record.blob.type, size: record.blob.size, meta: record.meta,
    sha256: Array.from(new Uint8Array(digest), (b) => b.toString(16).padStart(2, '0')).join(''),
  };
}, [peer, name]);

test('a picture and a 12 MiB file arrive byte for byte; one byte more is refused and nothing is stored', async () => {
  await openChat(alice.page, B);
  await openChat(bob.page, A);
  const png = Buffer.from(await makePng(alice.page));
  const big = randomBytes(12 * 1024 * 1024);
  await alice.page.setInputFiles('#file-input', { name: 'obrazek.png', mimeType: 'image/png', buffer: png });
  await alice.page.setInputFiles('#file-input', { name: 'archiv.zip', mimeType: 'application/zip', buffer: big });
  await bob.page.waitForFunction(() => document.querySelectorAll('#messages .bubble.in .file-chip').length >= 1
    && document.querySelectorAll('#messages .bubble.in img.bubble-image').length >= 1, null, { timeout: 90000 });
  // The picture is drawn from its stored bytes: it decodes to the sender's 64 × 48 pixels.
  const drawn = await bob.page.evaluate(async () => {
    const img = [...document.querySelectorAll('#messages .bubble.in img.bubble-image')].at(-1);
    img.scrollIntoView();
    await img.decode();
    return [img.naturalWidth, img.naturalHeight, img.alt];
  });
  assert.deepEqual(drawn, [64, 48, 'image']);

  const picture = await storedAttachment(bob.page, A, 'obrazek.png');
  assert.equal(picture.kind, 'image');
  assert.equal(picture.type, 'image/png');
  assert.equal(picture.sha256, sha256(png));
  assert.equal('duration' in picture.meta && picture.meta.duration !== undefined, false);
  const file = await storedAttachment(bob.page, A, 'archiv.zip');
  assert.equal(file.kind, 'file');
  assert.equal(file.size, big.length);
  assert.equal(file.sha256, sha256(big));
  const chip = await bob.page.evaluate(() => {
    const a = [...document.querySelectorAll('#messages .file-chip')].at(-1);
    return { name: a.querySelector('.file-name').textContent, size: a.querySelector('.file-size').textContent, download: a.getAttribute('download'), title: a.title };
  });
  assert.deepEqual(chip, { name: 'archiv.zip', size: '12.0 MB', download: 'archiv.zip', title: 'Download' });

  // A file the platform gives no type travels as a file with an empty type and is kept as binary.
  await alice.page.evaluate(async () => {
    const { sendMedia } = await import('/js/messages.js');
    await sendMedia(new File([new Uint8Array([1, 2, 3])], 'bez-typu'));
  });
  await bob.page.waitForFunction(() => [...document.querySelectorAll('#messages .file-name')].some((n) => n.textContent === 'bez-typu'), null, { timeout: 15000 });
  const untyped = await storedAttachment(bob.page, A, 'bez-typu');
  assert.equal(untyped.kind, 'file');
  assert.equal(untyped.meta.mimetype, '');
  assert.equal(untyped.type, 'application/octet-stream');

  const storedBefore = (await storedMessages(alice.page, B)).length;
  await alice.page.setInputFiles('#file-input', { name: 'moc.bin', mimeType: 'application/octet-stream', buffer: Buffer.alloc(12 * 1024 * 1024 + 1) });
  await waitToast(alice.page, 'Soubor moc velký (max 12 MB).');
  assert.equal((await storedMessages(alice.page, B)).length, storedBefore);
  assert.equal(await alice.page.evaluate(() => document.querySelectorAll('#messages .file-name').length
    - [...document.querySelectorAll('#messages .file-name')].filter((n) => n.textContent !== 'moc.bin').length), 0);
});

test('a pasted screenshot is renamed and sent, three dropped files go in order, typing shows in the peer\'s header', async () => {
  await openChat(alice.page, B);
  await openChat(bob.page, A);
  const before = Date.now();
  await alice.page.evaluate(() => {
    const data = new DataTransfer();
    data.items.add(new File([new Uint8Array([137, 80, 78, 71])], 'image.png', { type: 'image/png' }));
    document.getElementById('composer-input').dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  });
  await waitToast(alice.page, 'Obrázek vložen ze schránky ✓');
  const pasted = (await storedMessages(alice.page, B)).filter((m) => m.meta?.filename?.startsWith('pasted-'));
  assert.equal(pasted.length, 1);
  const stamp = Number(pasted[0].meta.filename.match(/^pasted-(\d+)\.png$/)?.[1]);
  assert.ok(stamp >= before && stamp <= Date.now(), pasted[0].meta.filename);

  await alice.page.evaluate(() => {
    const data = new DataTransfer();
    for (const name of ['prvni.txt', 'druhy.txt', 'treti.txt']) data.items.add(new File([name], name, { type: 'text/plain' }));
    const target = document.getElementById('messages');
    target.dispatchEvent(new DragEvent('dragover', { dataTransfer: data, bubbles: true, cancelable: true }));
    if (!document.body.classList.contains('drop-active')) throw new Error('no drop mark while dragging');
    target.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
  });
  await bob.page.waitForFunction(() => [...document.querySelectorAll('#messages .file-name')].some((n) => n.textContent === 'treti.txt'), null, { timeout: 15000 });
  assert.equal(await alice.page.evaluate(() => document.body.classList.contains('drop-active')), false);
  const names = (await storedMessages(bob.page, A)).map((m) => m.meta?.filename).filter((n) => /^(prvni|druhy|treti)\.txt$/.test(n || ''));
  assert.deepEqual(names, ['prvni.txt', 'druhy.txt', 'treti.txt']);

  await alice.page.type('#composer-input', 'píšu');
  await bob.page.waitForFunction(() => document.getElementById('peer-status').textContent === 'píše…', null, { timeout: 10000 });
  // 2.5 s after the last keystroke the typing report ends and the header shows presence again.
  await bob.page.waitForFunction(() => document.getElementById('peer-status').textContent === 'online', null, { timeout: 10000 });
  await alice.page.fill('#composer-input', '');
  await alice.page.dispatchEvent('#composer-input', 'input');

  // The contact panel keeps a local alias and says which name is in use.
  await alice.page.click('#btn-peer-info');
  await waitShown(alice.page, 'contact-panel');
  await alice.page.fill('#ci-alias', '  Bráška  ');
  await alice.page.click('#ci-alias-save');
  await waitToast(alice.page, 'Přezdívka uložena.');
  assert.equal(await alice.page.textContent('#peer-name'), 'Bráška');
  await alice.page.click('#ci-alias-reset');
  await waitToast(alice.page, 'Používá se původní jméno.');
  assert.equal(await alice.page.textContent('#ci-name'), B);
  assert.match(await alice.page.textContent('#ci-fingerprint'), /^([0-9A-F]{4} ){9}[0-9A-F]{4}$/);
  await alice.page.click('#contact-close');
});

test('a 5-second timer: the message disappears on both sides and the receiver adopts the timer', async () => {
  await openChat(alice.page, B);
  await openChat(bob.page, A);
  await alice.page.click('#ttl-fab');
  await alice.page.click('#ttl-menu [data-ttl="5"]');
  await alice.page.waitForFunction(() => [...document.querySelectorAll('#messages .system-note')].at(-1)?.textContent === 'Disappearing messages set to 5 sekund.', null, { timeout: 10000 });
  assert.equal(await alice.page.textContent('#ttl-fab-label'), '5 s');
  assert.equal(await alice.page.textContent('#ttl-indicator-text'), '5 s');

  await type(alice.page, 'Tohle zmizí');
  await bob.page.waitForFunction(() => [...document.querySelectorAll('#messages .bubble-text')].some((n) => n.textContent === 'Tohle zmizí'), null, { timeout: 15000 });
  assert.equal(await bob.page.evaluate(async (a) => (await import('/js/state.js')).state.contacts.get(a).ttl, A), 5);
  assert.equal(await bob.page.textContent('#ttl-indicator-text'), '5 s');
  assert.equal(await bob.page.evaluate(() => document.getElementById('ttl-indicator').classList.contains('hidden')), false);
  const [bobCopy] = (await storedMessages(bob.page, A)).filter((m) => m.text === 'Tohle zmizí');
  assert.ok(bobCopy.expiresAt > 0);

  for (const page of [alice.page, bob.page]) {
    await page.waitForFunction(() => ![...document.querySelectorAll('#messages .bubble-text')].some((n) => n.textContent === 'Tohle zmizí'), null, { timeout: 15000 });
  }
  assert.equal((await storedMessages(alice.page, B)).filter((m) => m.text === 'Tohle zmizí').length, 0);
  assert.equal((await storedMessages(bob.page, A)).filter((m) => m.text === 'Tohle zmizí').length, 0);

  // Bob answers with the timer off: Alice adopts 0 in turn.
  await bob.page.click('#ttl-fab');
  await bob.page.click('#ttl-menu [data-ttl="0"]');
  await bob.page.waitForFunction(() => [...document.querySelectorAll('#messages .system-note')].at(-1)?.textContent === 'Disappearing messages turned off.', null, { timeout: 10000 });
  await type(bob.page, 'Zase natrvalo');
  await eventually(() => alice.page.evaluate(async (b) => (await import('/js/state.js')).state.contacts.get(b).ttl === 0, B), { what: 'the adopted timer' });
  assert.equal(await alice.page.textContent('#ttl-fab-label'), 'Vyp.');
});

/** Builds a direct message in Alice's page the way a forger would and sends it over the relay. */
const forge = (page, { to, text, signer }) => page.evaluate(async ([peer, body, how]) => {
  const { state } = await import('/js/state.js');
  const { packBinary, uuid } = await import('/js/dom.js');
  const { wsSend } = await import('/js/ws.js');
  const recipient = await openpgp.readKey({ armoredKey: state.contacts.get(peer).publicKey });
  const packed = packBinary({ v: 1, kind: 'text', ttl: 0, replyTo: null }, new TextEncoder().encode(body));
  const options = { message: await openpgp.createMessage({ binary: packed }), encryptionKeys: recipient };
  if (how === 'stranger') {
    const { privateKey } = await openpgp.generateKey({ type: 'ecc', curve: 'curve25519', userIDs: [{ name: 'mallory' }], format: 'object' });
    options.signingKeys = privateKey;
  }
  const id = uuid();
  wsSend({ type: 'message', id, to: peer, ciphertext: await openpgp.encrypt(options) });
  return id;
}, [to, text, signer]);

test('messages signed by another key or not signed at all are never shown; one note, then only the toast', async () => {
  await openChat(bob.page, A);
  const notesBefore = (await storedMessages(bob.page, A)).filter((m) => m.kind === 'system').length;
  const forged = await forge(alice.page, { to: B, text: 'podvržená zpráva', signer: 'stranger' });
  const note = '⚠️ Zprávu od @' + A + ' nešlo OVĚŘIT — podpis nesedí ani s aktuálním klíčem. Z bezpečnosti ji nezobrazuji.';
  await bob.page.waitForFunction((t) => [...document.querySelectorAll('#messages .system-note')].some((n) => n.textContent === t), note, { timeout: 15000 });
  assert.equal(await toastText(bob.page), '⚠️ Zpráva od @' + A + ' nešla zobrazit.');

  const unsigned = await forge(alice.page, { to: B, text: 'nepodepsaná zpráva', signer: 'none' });
  await waitToast(bob.page, '⚠️ Další zpráva od @' + A + ' nešla zobrazit.');
  const stored = await storedMessages(bob.page, A);
  assert.equal(stored.filter((m) => m.kind === 'system').length, notesBefore + 1);
  assert.equal(stored.some((m) => m.id === forged || m.id === unsigned), false);
  assert.equal(stored.some((m) => /podvržená|nepodepsaná/.test(m.text || '') && m.kind !== 'system'), false);
  assert.equal(await bob.page.evaluate(() => [...document.querySelectorAll('#messages .bubble-text')].some((n) => /podvržená|nepodepsaná/.test(n.textContent))), false);
  // The forged ids got no delivery receipt: nothing was acknowledged.
  assert.equal(await alice.page.evaluate(async (ids) => {
    const db = await import('/js/db.js');
    return (await Promise.all(ids.map((id) => db.getMessage(id)))).filter(Boolean).length;
  }, [forged, unsigned]), 0);
});

test('a sender whose published key changed: the chat warns with both fingerprints, the message verifies after the re-fetch, one key-change note', async () => {
  const oldFingerprint = await alice.page.evaluate(async (b) => (await import('/js/state.js')).state.contacts.get(b).fingerprint, B);
  await leaveChat(alice.page);
  // Bob's device gets a new identity and publishes its key, as after a reinstall.
  const newFingerprint = await bob.page.evaluate(async () => {
    const { state, authedFetch } = await import('/js/state.js');
    const { generateIdentity, loadPrivateKey, fingerprint } = await import('/js/crypto.js');
    const fresh = await generateIdentity('bruno', state.me.userId);
    const response = await authedFetch('/api/profile', { method: 'POST', body: JSON.stringify({ publicKey: fresh.publicKey }) });
    if (!response.ok) throw new Error('publish failed ' + response.status);
    state.privKey = await loadPrivateKey(fresh.privateKey);
    state.me.publicKey = fresh.publicKey;
    return fingerprint(fresh.publicKey);
  });
  assert.notEqual(newFingerprint, oldFingerprint);

  await openChat(alice.page, B);
  await alice.page.waitForSelector('#messages > .key-warning', { timeout: 15000 });
  assert.equal(await alice.page.textContent('.key-warning-fp'), 'Pinned: ' + oldFingerprint + '\nNový:   ' + newFingerprint);
  assert.equal(await alice.page.textContent('.key-warning strong'), 'Klíč kontaktu se ZMĚNIL');

  await type(bob.page, 'Nový klíč, stejný Bruno');
  await type(bob.page, 'A ještě jednou');
  await alice.page.waitForFunction(() => [...document.querySelectorAll('#messages .bubble-text')].some((n) => n.textContent === 'A ještě jednou'), null, { timeout: 20000 });
  const keyNote = '🔑 Šifrovací klíč @' + B + ' se změnil (nové přihlášení / zařízení) — zprávy zase chodí. Pokud to nečekáš, ověř fingerprint v info kontaktu.';
  const stored = await storedMessages(alice.page, B);
  assert.equal(stored.filter((m) => m.kind === 'system' && m.text === keyNote).length, 1);
  assert.ok(stored.some((m) => m.text === 'Nový klíč, stejný Bruno' && m.dir === 'in'));
  const contact = await alice.page.evaluate(async (b) => {
    const { state } = await import('/js/state.js');
    const c = state.contacts.get(b);
    return { fingerprint: c.fingerprint, verified: c.verified };
  }, B);
  assert.deepEqual(contact, { fingerprint: newFingerprint, verified: false });
});

test('deleting a conversation for both sides removes it on the peer too; a wipe from a stranger is ignored', async () => {
  await openChat(alice.page, B);
  await openChat(bob.page, A);
  await bob.page.evaluate(async () => {
    const { handleIncomingWipe } = await import('/js/messages.js');
    await handleIncomingWipe({ type: 'wipe', from: 'nikdo_cizi' });
  });
  assert.ok((await storedMessages(bob.page, A)).length > 0);

  await alice.page.click('#btn-peer-info');
  await waitShown(alice.page, 'contact-panel');
  assert.equal(await alice.page.textContent('#ci-verified'), '🔒 E2E');
  await alice.page.click('#ci-delete-both');
  await waitToast(alice.page, 'Smazáno u obou stran.');
  assert.equal(await rowOf(alice.page, B), null);
  assert.equal((await storedMessages(alice.page, B)).length, 0);
  await waitToast(bob.page, 'Druhá strana smazala konverzaci.');
  assert.equal(await bob.page.evaluate(() => document.getElementById('chat').classList.contains('hidden')), true);
  assert.equal(await rowOf(bob.page, A), null);
  assert.equal((await storedMessages(bob.page, A)).length, 0);
});

test('the service killed with SIGKILL mid-conversation: nothing is lost, messages written meanwhile go out again with their ids and show once', async () => {
  await openChat(alice.page, B);
  await openChat(bob.page, A);
  await type(alice.page, 'před pádem');
  await alice.page.waitForFunction(() => [...document.querySelectorAll('#messages .bubble.out')].at(-1)?.dataset.status === 'read', null, { timeout: 20000 });

  await service.kill();
  await alice.page.waitForFunction(() => !document.getElementById('conn-state').classList.contains('online'), null, { timeout: 15000 });
  const during = ['během výpadku 1', 'během výpadku 2', 'během výpadku 3'];
  for (const text of during) await type(alice.page, text);
  const pending = (await storedMessages(alice.page, B)).filter((m) => during.includes(m.text));
  assert.deepEqual(pending.map((m) => m.status), ['sending', 'sending', 'sending']);
  assert.equal(await alice.page.textContent('.receipt-line'), 'Odesílám…');

  service = await startService({ dataDir: service.dataDir, args: serviceArgs() });
  await waitOnline(alice.page, 40000);
  await waitOnline(bob.page, 40000);
  await bob.page.waitForFunction((n) => [...document.querySelectorAll('#messages .bubble-text')].filter((x) => x.textContent.startsWith('během výpadku')).length >= n, 3, { timeout: 30000 });
  const got = (await storedMessages(bob.page, A)).filter((m) => during.includes(m.text));
  assert.deepEqual(got.map((m) => m.text), during);
  assert.deepEqual(got.map((m) => m.id), pending.map((m) => m.id));
  assert.equal((await bubbleTexts(bob.page)).filter((t) => t?.startsWith('během výpadku')).length, 3);
  assert.equal((await storedMessages(bob.page, A)).filter((m) => m.text === 'před pádem').length, 1);
  await alice.page.waitForFunction(() => [...document.querySelectorAll('#messages .bubble.out')].slice(-3).every((b) => b.dataset.status === 'read'), null, { timeout: 30000 });

  // A second reconnect re-sends nothing that has moved on, and nothing is shown twice.
  await alice.page.evaluate(async () => (await import('/js/ws.js')).connectWS());
  await waitOnline(alice.page);
  await new Promise((r) => setTimeout(r, 1500));
  assert.equal((await bubbleTexts(bob.page)).filter((t) => t?.startsWith('během výpadku')).length, 3);
  assert.ok(!aliceConsole.some((line) => /BEGIN PGP PRIVATE KEY|Bearer /.test(line)));
});
