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

test('the app scheme answers the page with the content types and the policy header of each path',
  { timeout: 90000 }, async () => {
    const session = await openSession();
    try {
      const host = session.launch(bins.fixtureHost);
      const { results, error } = await host.waitForEvent({ event: 'fetches' });
      assert.equal(error, undefined);
      const byPath = Object.fromEntries(results.map((r) => [r.path, r]));
      for (const r of results) assert.equal(r.status, 200, r.path);

      assert.match(byPath['/guest'].type, /^text\/html/);
      assert.equal(byPath['/guest'].start, '<!doctype html>');
      assert.match(byPath['/guest'].policy, /^default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-/);
      assert.match(byPath['/app/'].policy ?? '', /frame-ancestors 'none'$/);
      assert.match(byPath['/app/'].start, /^<!doctype html>/);

      assert.equal(byPath['/stickers/pop%20one.png'].type, 'image/png');
      assert.equal(byPath['/js/app.js'].type, 'text/javascript');
      assert.equal(byPath['/js/app.js'].policy, null);
      assert.equal(byPath['/i18n/%C4%8De%C5%A1tina.json'].type, 'application/json');
    } finally {
      await session.close();
    }
  });
