#!/usr/bin/env node
// Client core figures in Debian's Chromium against the real service: vault unlock time (PBKDF2),
// page load to the main screen with 1,000 contacts and 20,000 stored messages, and sealed-row
// reads per second. Run: node bench/client/client-bench.mjs  (CORVALIN_SERVER_BIN may name the
// service binary). Prints a Markdown table; nothing here is asserted.
import { startService } from '../../tests/helpers/service.mjs';
import { launchProfile } from '../../tests/helpers/browser.mjs';

const CONTACTS = Number(process.env.BENCH_CONTACTS || 1000);
const MESSAGES = Number(process.env.BENCH_MESSAGES || 20000);
const LOADS = Number(process.env.BENCH_LOADS || 5);
const PASSWORD = 'bench-password-1';

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (ms) => `${ms.toFixed(0)} ms`;

function markMainScreen() {
  // Records, relative to navigation start, when the main screen shows and when its list is drawn.
  const check = () => {
    const app = document.getElementById('app');
    if (app && !app.classList.contains('hidden') && !window.__mainShownAt) window.__mainShownAt = performance.now();
    const list = document.getElementById('chat-list');
    if (window.__mainShownAt && list && list.children.length && !list.querySelector('.skeleton') && !window.__listDrawnAt) {
      window.__listDrawnAt = performance.now();
    }
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
}

const service = await startService();
const device = await launchProfile();
const { page, context } = device;
const rows = [];
try {
  await context.addInitScript(markMainScreen);
  await page.goto(service.origin + '/app/index.html');
  await page.waitForFunction(() => !document.getElementById('auth').classList.contains('hidden'), null, { timeout: 30000 });
  await page.click('#tab-signup');
  await page.fill('#su-username', 'benchuser');
  await page.fill('#su-password', PASSWORD);
  await page.fill('#su-password2', PASSWORD);
  await page.click('#su-submit');
  await page.waitForFunction(() => !document.getElementById('app').classList.contains('hidden'), null, { timeout: 60000 });

  const unlock = await page.evaluate(async (password) => {
    const { state } = await import('/js/state.js');
    const v = await import('/js/vault.js');
    const withPassword = [];
    for (let i = 0; i < 5; i++) {
      const t = performance.now();
      await v.openKey(state.me.vault, password);
      withPassword.push(performance.now() - t);
    }
    const key = await v.deriveVaultKey(state.me.vault, password);
    const withKey = [];
    for (let i = 0; i < 20; i++) {
      const t = performance.now();
      await v.openKeyWithCryptoKey(state.me.vault, key);
      withKey.push(performance.now() - t);
    }
    const sealT = performance.now();
    await v.sealKey(state.me.privateKey, password);
    return { withPassword, withKey, seal: performance.now() - sealT };
  }, PASSWORD);
  rows.push(['vault open with password (PBKDF2 200,000 × SHA-256), median of 5', fmt(median(unlock.withPassword))]);
  rows.push(['vault seal (sign-up)', fmt(unlock.seal)]);
  rows.push(['vault open with the remembered key, median of 20', `${median(unlock.withKey).toFixed(2)} ms`]);

  const seeded = await page.evaluate(async ({ contacts, messages }) => {
    const db = await import('/js/db.js');
    const t = performance.now();
    const batch = async (n, make) => {
      for (let i = 0; i < n; i += 250) {
        await Promise.all(Array.from({ length: Math.min(250, n - i) }, (_, j) => make(i + j)));
      }
    };
    await batch(contacts, (i) => db.putContact({
      userId: `contact${i}`, displayName: `Kontakt ${i}`, publicKey: 'x', fingerprint: 'x', verified: false,
      ttl: 0, addedAt: Date.now(), guest: false,
    }));
    await batch(messages, (i) => db.addMessage({
      id: `msg${i}`, peerId: `contact${i % 10}`, from: `contact${i % 10}`, to: 'benchuser', dir: 'in', kind: 'text',
      text: `Zpráva číslo ${i}: trochu textu, aby řádek měl obvyklou délku.`, status: 'read', verified: true,
      createdAt: Date.now() - (messages - i) * 1000, expiresAt: 0,
    }));
    return performance.now() - t;
  }, { contacts: CONTACTS, messages: MESSAGES });
  rows.push([`seeding ${CONTACTS} contacts + ${MESSAGES} messages through db (250 in flight)`, fmt(seeded)]);

  const shown = [];
  const drawn = [];
  for (let i = 0; i < LOADS; i++) {
    await page.reload();
    await page.waitForFunction(() => window.__listDrawnAt, null, { timeout: 120000 });
    const t = await page.evaluate(() => ({ shown: window.__mainShownAt, drawn: window.__listDrawnAt }));
    shown.push(t.shown);
    drawn.push(t.drawn);
  }
  rows.push([`page load → main screen shown (${CONTACTS} contacts, ${MESSAGES} messages), median of ${LOADS}`, fmt(median(shown))]);
  rows.push([`page load → chat list drawn from local data, median of ${LOADS}`, fmt(median(drawn))]);

  const reads = await page.evaluate(async (messages) => {
    const db = await import('/js/db.js');
    const ids = Array.from({ length: 2000 }, (_, i) => `msg${(i * 7919) % messages}`);
    let t = performance.now();
    for (const id of ids) await db.getMessage(id);
    const sequential = ids.length / ((performance.now() - t) / 1000);
    t = performance.now();
    await Promise.all(ids.map((id) => db.getMessage(id)));
    const concurrent = ids.length / ((performance.now() - t) / 1000);
    t = performance.now();
    const conversation = await db.listMessages('contact3');
    const listMs = performance.now() - t;
    return { sequential, concurrent, listMs, listed: conversation.length };
  }, MESSAGES);
  rows.push(['sealed-row reads by id, one at a time', `${reads.sequential.toFixed(0)} rows/s`]);
  rows.push(['sealed-row reads by id, 2,000 in flight', `${reads.concurrent.toFixed(0)} rows/s`]);
  rows.push([`listMessages of one conversation (${reads.listed} rows, opened and sorted)`, fmt(reads.listMs)]);
} finally {
  await device.close();
  await service.stop();
}

console.log('| Measure | Result |\n|---|---|');
for (const [what, value] of rows) console.log(`| ${what} | ${value} |`);
