// The web build: routes, content types, the content security policy, caching, and that no request
// reaches outside the web root.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync, symlinkSync, mkdtempSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startTestService } from './support.mjs';

let svc, outside;
before(async () => {
  svc = await startTestService();
  outside = mkdtempSync(join(tmpdir(), 'corvalin-outside-'));
  writeFileSync(join(outside, 'secret.txt'), 'TOP SECRET');
  symlinkSync(join(outside, 'secret.txt'), join(svc.webRoot, 'link.txt'));
});
after(async () => { await svc?.stop(); rmSync(outside, { recursive: true, force: true }); });

// fetch() normalises dot segments away; a raw request sends the path exactly as written.
function raw(path, method = 'GET', headers = {}) {
  const { hostname, port } = new URL(svc.origin);
  return new Promise((resolve, reject) => {
    const req = request({ hostname, port, path, method, headers, timeout: 5000 }, (res) => {
      let body = '';
      res.on('data', (c) => { body += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.on('timeout', () => req.destroy(new Error('timeout')));
    req.end();
  });
}

test('documents by route, with their policy and no caching', async () => {
  const cases = [
    ['/', 'landing'], ['/app/', 'app'], ['/app/chat/someone?x=1', 'app'], ['/secure/tok_123', 'guest'], ['/index.html', 'app'],
  ];
  for (const [path, title] of cases) {
    const res = await raw(path);
    assert.equal(res.status, 200, path);
    assert.match(res.body, new RegExp(`<title>${title}</title>`), path);
    assert.equal(res.headers['content-type'], 'text/html; charset=utf-8');
    assert.equal(res.headers['cache-control'], 'no-store');
    const csp = res.headers['content-security-policy'];
    assert.match(csp, /default-src 'self'/);
    assert.match(csp, /frame-ancestors 'none'/);
    assert.match(csp, new RegExp(`connect-src 'self'[^;]* ws://${new URL(svc.origin).host}`));
    assert.doesNotMatch(csp, /'unsafe-eval'|script-src[^;]*'unsafe-inline'/);
  }
  // The inline script of index.html is allowed by its hash.
  assert.match((await raw('/app/')).headers['content-security-policy'], /script-src 'self' 'wasm-unsafe-eval' 'sha256-[A-Za-z0-9+/]+=*'/);
  const redirect = await raw('/app');
  assert.equal(redirect.status, 301);
  assert.equal(redirect.headers.location, '/app/');
});

test('assets with their content types; sw.js and version.json never cached', async () => {
  const cases = [
    ['/js/app.js', 'text/javascript; charset=utf-8', 'no-cache'],
    ['/css/styles.css', 'text/css; charset=utf-8', 'no-cache'],
    ['/manifest.webmanifest', 'application/manifest+json', 'no-cache'],
    ['/sw.js', 'text/javascript; charset=utf-8', 'no-store'],
    ['/version.json', 'application/json', 'no-store'],
  ];
  for (const [path, type, cache] of cases) {
    const res = await raw(path);
    assert.equal(res.status, 200, path);
    assert.equal(res.headers['content-type'], type, path);
    assert.equal(res.headers['cache-control'], cache, path);
    assert.equal(res.headers['x-content-type-options'], 'nosniff');
    assert.equal(res.headers['content-security-policy'], undefined, 'policies go on documents');
  }
  const first = await raw('/js/app.js');
  const revalidated = await raw('/js/app.js', 'GET', { 'if-none-match': first.headers.etag });
  assert.equal(revalidated.status, 304);
  const head = await raw('/js/app.js', 'HEAD');
  assert.equal(head.status, 200);
  assert.equal(head.headers['content-length'], String('export const app = 1;\n'.length));
  assert.equal(head.body, '');
});

test('no path leaves the web root', async () => {
  for (const path of ['/../secret.txt', '/js/../../secret.txt', '/%2e%2e/%2e%2e/etc/passwd', '/js/%2E%2E/%2E%2E/etc/passwd',
    '/..%2f..%2fetc%2fpasswd', '/%2e%2e%5c%2e%2e%5cetc%5cpasswd', '/link.txt', '/index.html%00.js', '/.hidden', '/%zz',
    '//etc/passwd', '/js/']) {
    const res = await raw(path);
    assert.equal(res.status, 404, path);
    assert.doesNotMatch(res.body, /TOP SECRET|root:/, path);
    assert.deepEqual(JSON.parse(res.body), { error: 'not found' }, path);
  }
  const post = await raw('/index.html', 'POST');
  assert.equal(post.status, 405);
});

test('/ws without an upgrade is refused plainly', async () => {
  const res = await raw('/ws');
  assert.equal(res.status, 426);
});
