// The client inside the host: the entry document comes from the app scheme, the host's build
// settings are there before the page's scripts, and the client boots even in a hidden window.
// Uses corvalin-testhost: the shipped host plus a reporter of what its page and window do.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bins, openSession, sleep, required } from './harness.mjs';

const expectedBuild = {
  apiOrigin: required('CORVALIN_API_ORIGIN'),
  wsUrl: required('CORVALIN_WS_URL'),
  wcRelayOrigin: required('CORVALIN_WC_RELAY_ORIGIN'),
};

test('loads index.html from the app scheme with the build settings defined', { timeout: 90000 }, async () => {
  const session = await openSession();
  try {
    const host = session.launch(bins.testhost);
    const built = await host.waitForEvent({ event: 'window-built' });
    assert.equal(built.title, 'corvalin');
    const loaded = await host.waitForEvent({ event: 'load-finished' });
    assert.equal(loaded.uri, 'corvalin-app://localhost/index.html');
    const page = await host.waitForEvent({ event: 'page' });
    assert.equal(page.href, 'corvalin-app://localhost/index.html');
    assert.equal(page.splash, true, 'the entry document has no #splash');
    assert.deepEqual(page.build, expectedBuild);
    assert.equal(page.buildFrozen, true);
    // Registered as secure: Web Crypto and IndexedDB need a secure context.
    assert.equal(page.secureContext, true);
    assert.equal(page.webCrypto, true);
    await host.waitForEvent({ event: 'window-mapped' });
  } finally {
    await session.close();
  }
});

test('with "--hidden" the client boots in a window that stays unmapped', { timeout: 90000 }, async () => {
  const session = await openSession();
  try {
    const host = session.launch(bins.testhost, ['--hidden']);
    await host.waitForEvent({ event: 'load-finished' });
    await host.waitForEvent({ event: 'page' });
    await sleep(1000);
    assert.equal(host.events.filter((e) => e.event === 'window-mapped').length, 0, 'the window was mapped');

    const second = session.launch(bins.testhost, []);
    assert.equal((await second.waitForExit()).code, 0);
    await host.waitForEvent({ event: 'window-mapped' });
    // The second process handed over and ended without building a window of its own.
    assert.equal(second.events.filter((e) => e.event === 'window-built').length, 0);
  } finally {
    await session.close();
  }
});
