// Launches Debian's Chromium through playwright-core with the flags this machine needs and a
// fresh profile directory per browser, so that two launches are two independent devices.
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const chromiumPath = process.env.CORVALIN_CHROMIUM || '/usr/bin/chromium';

export const chromiumArgs = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

/**
 * Starts a browser with its own profile. Resolves to { context, page, close() } where `context`
 * is a persistent context (IndexedDB and local storage survive reloads within it).
 */
export async function launchProfile({ viewport = { width: 1280, height: 820 }, args = [] } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'corvalin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    args: [...chromiumArgs, ...args],
    viewport,
  });
  const page = context.pages()[0] ?? await context.newPage();
  return {
    context,
    page,
    profile,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
