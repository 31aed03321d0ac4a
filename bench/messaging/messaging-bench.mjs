#!/usr/bin/env node
// Direct-messaging figures in Debian's Chromium against the real service, with two profiles as
// two devices: end-to-end messages per second from A to B (encryption, relay, decryption, sealed
// storage and drawing included), time from send to the peer's bubble (p50, p99), opening a
// conversation of 10,000 stored messages, and redrawing a chat list of 1,000 conversations.
// Run: CORVALIN_SERVER_BIN=build/server/corvalin-server node bench/messaging/messaging-bench.mjs
// Prints a Markdown table; nothing here is asserted.
import { startService } from '../../tests/helpers/service.mjs';
import { launchProfile } from '../../tests/helpers/browser.mjs';

const BURST = Number(process.env.BENCH_BURST || 300);
const LATENCY_SAMPLES = Number(process.env.BENCH_LATENCY || 200);
const HISTORY = Number(process.env.BENCH_HISTORY || 10000);
const CONVERSATIONS = Number(process.env.BENCH_CONVERSATIONS || 1000);
const PASSWORD = 'bench-password-1';

const quantile = (xs, q) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(q * s.length))]; };
const median = (xs) => quantile(xs, 0.5);

async function signUp(page, origin, login) {
  await page.goto(origin + '/app/index.html');
  await page.waitForFunction(() => !document.getElementById('auth').classList.contains('hidden'), null, { timeout: 30000 });
  await page.click('#tab-signup');
  await page.fill('#su-username', login);
  await page.fill('#su-password', PASSWORD);
  await page.fill('#su-password2', PASSWORD);
  await page.click('#su-submit');
  await page.waitForFunction(() => document.getElementById('conn-state')?.classList.contains('online'), null, { timeout: 60000 });
}

const openChat = (page, peer) => page.evaluate(async (p) => (await import('/js/render.js')).openChat(p), peer);

/** Stamps, on the receiving page, when each incoming bubble is attached to the view. */
const watchBubbles = (page) => page.evaluate(() => {
  window.__arrivals = new Map();
  new MutationObserver((records) => {
    const now = Date.now();
    for (const r of records) for (const n of r.addedNodes) {
      if (n.classList?.contains('bubble') && n.classList.contains('in')) window.__arrivals.set(n.querySelector('.bubble-text')?.textContent, now);
    }
  }).observe(document.getElementById('messages'), { childList: true });
});

/** Sends through the composer's own path, as a user pressing Enter would. */
const sendTexts = (page, texts) => page.evaluate(async (list) => {
  const { sendText } = await import('/js/messages.js');
  const input = document.getElementById('composer-input');
  const sentAt = {};
  for (const text of list) {
    input.value = text;
    sentAt[text] = Date.now();
    await sendText();
  }
  return sentAt;
}, texts);

const arrivedCount = (page, prefix) => page.evaluate((p) => [...window.__arrivals.keys()].filter((k) => k?.startsWith(p)).length, prefix);

async function waitArrived(page, prefix, n, timeout = 300000) {
  const end = Date.now() + timeout;
  while ((await arrivedCount(page, prefix)) < n) {
    if (Date.now() > end) throw new Error(`only ${await arrivedCount(page, prefix)} of ${n} arrived`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const service = await startService({ args: ['--password-hash-cost', 'minimal'] });
const a = await launchProfile();
const b = await launchProfile();
const rows = [];
try {
  await signUp(b.page, service.origin, 'bench_b');
  await signUp(a.page, service.origin, 'bench_a');
  await openChat(a.page, 'bench_b');
  await openChat(b.page, 'bench_a');
  await watchBubbles(b.page);

  // Throughput: a burst sent as fast as the composer path allows; the clock stops at the last bubble.
  const burst = Array.from({ length: BURST }, (_, i) => `burst ${i}`);
  const t0 = Date.now();
  await sendTexts(a.page, burst);
  await waitArrived(b.page, 'burst ', BURST);
  const seconds = (Date.now() - t0) / 1000;
  rows.push([`end-to-end messages per second, A → B (burst of ${BURST})`, `${(BURST / seconds).toFixed(1)} msg/s`]);

  // Latency: one message at a time, each waited for before the next.
  const latencies = [];
  for (let i = 0; i < LATENCY_SAMPLES; i++) {
    const text = `lat ${i}`;
    const sentAt = (await sendTexts(a.page, [text]))[text];
    await waitArrived(b.page, text, 1);
    const arrived = await b.page.evaluate((t) => window.__arrivals.get(t), text);
    latencies.push(arrived - sentAt);
  }
  rows.push([`send → peer's bubble, p50 (${LATENCY_SAMPLES} messages, one at a time)`, `${median(latencies)} ms`]);
  rows.push(['send → peer\'s bubble, p99', `${quantile(latencies, 0.99)} ms`]);

  // A conversation of 10,000 stored messages, sealed like real ones, opened from the list.
  const seeded = await b.page.evaluate(async ([peer, n]) => {
    const db = await import('/js/db.js');
    const { state } = await import('/js/state.js');
    const t = performance.now();
    const base = Date.now() - n * 1000;
    const pending = [];
    for (let i = 0; i < n; i++) {
      const own = i % 3 === 0;
      pending.push(db.addMessage({
        id: `hist-${i}`, peerId: peer, from: own ? state.me.userId : peer, to: own ? peer : state.me.userId,
        dir: own ? 'out' : 'in', kind: 'text', text: `historie ${i} — ${'slovo '.repeat(i % 12)}`,
        meta: { ttl: 0, replyTo: null }, status: own ? 'read' : 'recv', verified: true, seen: true,
        createdAt: base + i * 1000, expiresAt: 0,
      }));
      if (pending.length >= 250) await Promise.all(pending.splice(0));
    }
    await Promise.all(pending);
    return performance.now() - t;
  }, ['bench_a', HISTORY]);
  rows.push([`seeding ${HISTORY.toLocaleString('en')} messages through \`db\``, `${(seeded / 1000).toFixed(1)} s`]);
  const opens = [];
  for (let i = 0; i < 3; i++) {
    await b.page.evaluate(() => document.getElementById('btn-back').click());
    opens.push(await b.page.evaluate(async (peer) => {
      const t = performance.now();
      await (await import('/js/render.js')).openChat(peer);
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      return performance.now() - t;
    }, 'bench_a'));
  }
  const [stored, drawn] = await b.page.evaluate(async () => [
    (await (await import('/js/db.js')).listMessages('bench_a')).length,
    document.querySelectorAll('#messages .bubble').length,
  ]);
  rows.push([`open a conversation of ${stored.toLocaleString('en')} stored messages (${drawn} drawn) to first paint, median of 3`, `${median(opens).toFixed(0)} ms`]);

  // A chat list of 1,000 conversations, each with a last message.
  const list = await a.page.evaluate(async (n) => {
    const db = await import('/js/db.js');
    const { state } = await import('/js/state.js');
    const render = await import('/js/render.js');
    const key = state.contacts.get('bench_b').publicKey;
    const pending = [];
    for (let i = 0; i < n; i++) {
      const userId = `peer_${String(i).padStart(4, '0')}`;
      const contact = { userId, displayName: `Kontakt ${i}`, avatar: null, publicKey: key, fingerprint: '', verified: false, guest: false, ttl: 0, addedAt: 1 };
      state.contacts.set(userId, contact);
      pending.push(db.putContact(contact), db.addMessage({
        id: `last-${i}`, peerId: userId, from: userId, to: state.me.userId, dir: 'in', kind: 'text', text: `zpráva ${i}`,
        meta: { ttl: 0 }, status: 'recv', verified: true, seen: i % 7 !== 0, createdAt: Date.now() - i * 60000, expiresAt: 0,
      }));
      if (pending.length >= 250) await Promise.all(pending.splice(0));
    }
    await Promise.all(pending);
    render.resetChatListCache();
    let t = performance.now();
    await render.refreshChatList();
    const first = performance.now() - t;
    const times = [];
    for (let i = 0; i < 10; i++) {
      t = performance.now();
      await render.refreshChatList();
      times.push(performance.now() - t);
    }
    // Five requests in one frame share one redraw.
    t = performance.now();
    await Promise.all([1, 2, 3, 4, 5].map(() => render.refreshChatList()));
    const coalesced = performance.now() - t;
    times.sort((x, y) => x - y);
    return { first, redraw: times[5], coalesced, rows: document.querySelectorAll('#chat-list .chat-item').length };
  }, CONVERSATIONS);
  rows.push([`chat list of ${list.rows.toLocaleString('en')} conversations: first drawing, cache warmed from storage`, `${list.first.toFixed(0)} ms`]);
  rows.push(['chat list redraw from the cache (next frame included), median of 10', `${list.redraw.toFixed(0)} ms`]);
  rows.push(['five redraw requests in one frame (one shared redraw)', `${list.coalesced.toFixed(0)} ms`]);
} finally {
  await a.close();
  await b.close();
  await service.stop();
}

console.log('| Measure | Figure |\n|---|---|');
for (const [name, value] of rows) console.log(`| ${name} | ${value} |`);
