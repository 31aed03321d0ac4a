// The content security policy as the web view enforces it, on the fixture site of host/tests:
// its index.html carries one inline script with exactly the bytes of /js/listed.js (so its hash is
// in the list) and one that differs by one byte.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bins, openSession } from './harness.mjs';

test('a listed script runs, a one-byte-different one is refused; connections follow connect-src',
  { timeout: 90000 }, async () => {
    const session = await openSession();
    try {
      const host = session.launch(bins.fixtureHost);
      const page = await host.waitForEvent({ event: 'page' });
      const violations = host.events.filter((e) => e.event === 'csp-violation');

      assert.ok(page.probe.includes('listed'), `probe: ${page.probe}`);
      assert.ok(!page.probe.includes('listeD'), 'the tampered script ran');
      assert.ok(page.probe.includes('external'), 'a same-origin script file was refused');
      assert.ok(violations.some((v) => v.directive.startsWith('script-src') && v.blocked === 'inline'),
        JSON.stringify(violations));

      // The host's own script ran before the page and regardless of the policy.
      assert.equal(typeof page.build?.wsUrl, 'string');
      const other = violations.filter((v) => v.directive === 'connect-src');
      assert.equal(other.length, 1, JSON.stringify(violations));
      assert.match(other[0].blocked, /^ws:\/\/127\.0\.0\.2:8081/);
      assert.equal(violations.length, 2, JSON.stringify(violations));
    } finally {
      await session.close();
    }
  });
