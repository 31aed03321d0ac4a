// Shared set-up of the client's browser tests: one real service per test file, Chromium profiles
// as devices, and a "bare" page that loads the entry document without booting it, so that the
// client's own modules can be driven directly through page.evaluate.
import { before, after, beforeEach } from 'node:test';
import { startService } from '../helpers/service.mjs';
import { launchProfile } from '../helpers/browser.mjs';

export { startService, launchProfile };

export const APP_PATH = '/app/index.html';

/** Collects console output and page errors so tests can look for leaked secrets in them. */
export function recordConsole(page) {
  const lines = [];
  page.on('console', (msg) => lines.push(msg.text()));
  page.on('pageerror', (err) => lines.push(String(err?.stack || err)));
  return lines;
}

/** Opens the entry document with the entry module replaced by nothing: modules load, boot does not. */
export async function openBarePage(page, origin) {
  await page.route('**/js/app.js', (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: '' }));
  await page.goto(origin + APP_PATH, { waitUntil: 'load', timeout: 20000 });
  await page.waitForFunction(() => !!globalThis.openpgp, null, { timeout: 15000 });
}

/** Deletes every database and storage entry of the origin, then reloads so module state is fresh. */
export async function resetOrigin(page) {
  await page.evaluate(async () => {
    const dbs = await indexedDB.databases();
    await Promise.all(dbs.map((d) => new Promise((resolve) => {
      const req = indexedDB.deleteDatabase(d.name);
      req.onsuccess = req.onerror = req.onblocked = () => resolve();
    })));
    localStorage.clear();
    sessionStorage.clear();
  });
  await page.reload({ waitUntil: 'load', timeout: 20000 });
  await page.waitForFunction(() => !!globalThis.openpgp, null, { timeout: 15000 });
}

/** Waits until the element with the id is shown (its class no longer holds "hidden"). */
export function waitShown(page, id, timeout = 20000) {
  return page.waitForFunction((elId) => {
    const node = document.getElementById(elId);
    return !!node && !node.classList.contains('hidden');
  }, id, { timeout });
}

export function waitHidden(page, id, timeout = 20000) {
  return page.waitForFunction((elId) => {
    const node = document.getElementById(elId);
    return !node || node.classList.contains('hidden');
  }, id, { timeout });
}

/**
 * Registers the hooks of a test file that drives the client's modules on a bare page: one service
 * and one browser for the file, optionally a clean origin before every test. Returns a record whose
 * `service`, `device` and `page` are set once the hook has run; `ready` runs then, inside the same
 * hook, since root-level hooks of one file are not ordered among themselves.
 */
export function bareSession({ resetEachTest = false, ready } = {}) {
  const session = { service: null, device: null, page: null };
  before(async () => {
    session.service = await startService();
    session.device = await launchProfile();
    session.page = session.device.page;
    await openBarePage(session.page, session.service.origin);
    await ready?.(session);
  });
  after(async () => {
    await session.device?.close();
    await session.service?.stop();
  });
  if (resetEachTest) beforeEach(() => resetOrigin(session.page));
  return session;
}
