// The desktop host next to Chromium with the same client: memory of each with the client signed
// in and one conversation open, and cold start to the main screen of an account that is already
// signed in. Both talk to the same real service on loopback.
// Usage: CORVALIN_TESTHOST_BIN=... [CORVALIN_SERVER_BIN=...] node bench/host/desktop.mjs [runs]
import { chromium } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { readFile, readdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bins, openSession, sleep, signUpScript } from '../../tests/host/harness.mjs';
import { processTree } from './process-tree.mjs';
import { startService } from '../../tests/helpers/service.mjs';
import { chromiumPath, chromiumArgs } from '../../tests/helpers/browser.mjs';

const runs = Number(process.argv[2] ?? 3);
const PASSWORD = 'heslo-k-benchmarku-1';

// The Chromium processes of one profile: the browser is the one whose command line names it.
async function chromiumRoot(profile) {
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const cmdline = await readFile(`/proc/${name}/cmdline`, 'utf8').catch(() => '');
    if (cmdline.includes(`--user-data-dir=${profile}`) && !cmdline.includes('--type=')) return Number(name);
  }
  return null;
}

const mainScreen = `for (let i = 0; i < 1200; i++) {
    if (!document.getElementById('app')?.classList.contains('hidden') && document.getElementById('conn-state')?.classList.contains('online')) return Date.now();
    await new Promise((r) => setTimeout(r, 25));
  }
  throw new Error('no main screen');`;

const signUp = (login) => signUpScript(login, PASSWORD);

const openConversation = (peer) => `await (await import('/js/render.js')).openChat(${JSON.stringify(peer)});
  await new Promise((r) => setTimeout(r, 2000));`;

// The app window may still be navigating to the client when first asked.
async function inPage(page, body) {
  for (let attempt = 0; ; attempt++) {
    try {
      await page.waitForLoadState('load');
      return await page.evaluate(`(async () => { ${body} })()`);
    } catch (error) {
      if (attempt > 20 || !/context was destroyed|navigat/i.test(error.message)) throw error;
      await sleep(50);
    }
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mib = (kib) => (kib / 1024).toFixed(0);

const service = await startService({ args: ['--allow-origin', 'corvalin-app://localhost', '--password-hash-cost', 'minimal'] });
const appUrl = service.origin + '/app/index.html';
const results = { host: { starts: [] }, chromium: { starts: [] } };
try {
  // The desktop host: one session (data folder), one sign-up, then cold starts on it.
  const session = await openSession();
  const hostEnv = { CORVALIN_TESTHOST_API_ORIGIN: service.origin, CORVALIN_TESTHOST_WS_URL: service.wsUrl };
  try {
    let host = session.launch(bins.testhost, [], hostEnv);
    await host.waitForEvent({ event: 'page' }, 60000);
    await host.evaluate(signUp('hostbench'), 120000);
    await host.stop();
    for (let i = 0; i < runs; i++) {
      const started = Date.now();
      host = session.launch(bins.testhost, [], hostEnv);
      await host.waitForEvent({ event: 'page' }, 60000);
      results.host.starts.push(await host.evaluate(mainScreen, 60000) - started);
      if (i < runs - 1) await host.stop();
    }
    await host.evaluate(openConversation('chromebench'), 60000).catch(() => {});
    results.host.memory = await processTree([host.pid]);
  } finally {
    await session.close();
  }

  // Chromium as an app window on the same client, one profile kept across its cold starts.
  const profile = mkdtempSync(join(tmpdir(), 'corvalin-bench-chromium-'));
  const launch = () => chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath, headless: true, args: [...chromiumArgs, `--app=${appUrl}`],
    viewport: { width: 1280, height: 820 },
  });
  try {
    let context = await launch();
    let page = context.pages()[0] ?? await context.newPage();
    if (!page.url().startsWith(service.origin)) await page.goto(appUrl);
    await inPage(page, signUp('chromebench'));
    await context.close();
    for (let i = 0; i < runs; i++) {
      const started = Date.now();
      context = await launch();
      page = context.pages()[0] ?? await context.newPage();
      if (!page.url().startsWith(service.origin)) await page.goto(appUrl);
      results.chromium.starts.push(await inPage(page, mainScreen) - started);
      if (i < runs - 1) await context.close();
    }
    await inPage(page, openConversation('hostbench')).catch(() => {});
    results.chromium.memory = await processTree([await chromiumRoot(profile)]);
    await context.close();
  } finally {
    rmSync(profile, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 });
  }
} finally {
  await service.stop();
}

for (const [name, r] of Object.entries(results)) {
  console.log(`${name}: cold start to the main screen, ${runs} runs: median ${median(r.starts)} ms ` +
    `(best ${Math.min(...r.starts)}, worst ${Math.max(...r.starts)}); memory with one conversation open: ` +
    `RSS sum ${mib(r.memory.rssKiB)} MiB, PSS sum ${mib(r.memory.pssKiB)} MiB over ${r.memory.processes} processes`);
}
const ratio = (a, b) => (a / b).toFixed(2);
console.log(`host / chromium: cold start ${ratio(median(results.host.starts), median(results.chromium.starts))}, ` +
  `RSS ${ratio(results.host.memory.rssKiB, results.chromium.memory.rssKiB)}, PSS ${ratio(results.host.memory.pssKiB, results.chromium.memory.pssKiB)}`);
