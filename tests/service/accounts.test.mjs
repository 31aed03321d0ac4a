// Accounts, sessions, users and profiles over HTTP against the real service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestService, api, register, connect, PUBLIC_KEY } from './support.mjs';

let svc;
before(async () => { svc = await startTestService({ args: ['--ice-servers', '[{"urls":"stun:stun.test:3478"}]', '--walletconnect-project-id', 'wc-test'] }); });
after(async () => { await svc?.stop(); });

const signup = (body) => api(svc, 'POST', '/api/register', { body });

test('register answers a token; the login is trimmed and lower-cased', async () => {
  const res = await signup({ userId: '  Carol_Reg ', displayName: 'carol_reg', password: 'sixsix', publicKey: PUBLIC_KEY, vault: { v: 1 } });
  assert.equal(res.status, 200);
  assert.match(res.json.token, /^[0-9a-f]{64}$/);
  assert.equal(res.json.userId, 'carol_reg');
  assert.equal(res.json.avatar, null);
  const me = await api(svc, 'GET', '/api/users/carol_reg', { token: res.json.token });
  assert.equal(me.status, 200);
  assert.deepEqual(me.json, {
    userId: 'carol_reg', displayName: 'carol_reg', avatar: null, publicKey: PUBLIC_KEY,
    cryptoAddress: null, guest: false, guestExpiresAt: null,
  });
});

test('register refusals', async () => {
  const taken = await register(svc, 'taken');
  const cases = [
    [{ userId: taken.userId, password: 'sixsix', publicKey: PUBLIC_KEY }, 409, 'username taken'],
    [{ userId: taken.userId.toUpperCase(), password: 'sixsix', publicKey: PUBLIC_KEY }, 409, 'username taken'],
    [{ userId: 'abc', password: 'sixsix', publicKey: PUBLIC_KEY }, 400, 'invalid userId'],
    [{ userId: 'a'.repeat(33), password: 'sixsix', publicKey: PUBLIC_KEY }, 400, 'invalid userId'],
    [{ userId: 'bad name', password: 'sixsix', publicKey: PUBLIC_KEY }, 400, 'invalid userId'],
    [{ userId: 'žluťák', password: 'sixsix', publicKey: PUBLIC_KEY }, 400, 'invalid userId'],
    [{ userId: 42, password: 'sixsix', publicKey: PUBLIC_KEY }, 400, 'invalid userId'],
    [{ password: 'sixsix', publicKey: PUBLIC_KEY }, 400, 'invalid userId'],
    [{ userId: 'shortpw', password: 'five5', publicKey: PUBLIC_KEY }, 400, 'password must have at least 6 characters'],
    [{ userId: 'nopw1', publicKey: PUBLIC_KEY }, 400, 'password must be a text'],
    [{ userId: 'nokey1', password: 'sixsix' }, 400, 'publicKey must be an armored OpenPGP public key'],
    [{ userId: 'badkey1', password: 'sixsix', publicKey: 'hello' }, 400, 'publicKey must be an armored OpenPGP public key'],
    [{ userId: 'badvault', password: 'sixsix', publicKey: PUBLIC_KEY, vault: 7 }, 400, 'vault must be an object'],
  ];
  for (const [body, status, error] of cases) {
    const res = await signup(body);
    assert.equal(res.status, status, JSON.stringify(body));
    assert.equal(res.json?.error, error, JSON.stringify(body));
  }
  for (const raw of ['not json', '[1,2]', '']) {
    const res = await api(svc, 'POST', '/api/register', { raw, headers: { 'content-type': 'application/json' } });
    assert.equal(res.status, 400, raw);
    assert.match(res.json.error, /JSON/);
  }
  // Nothing half-made: the refused logins do not exist.
  const probe = await api(svc, 'GET', '/api/users/shortpw', { token: taken.token });
  assert.equal(probe.status, 404);
});

test('login answers token, key, vault and profile; wrong or unknown credentials are one refusal', async () => {
  const u = await register(svc, 'login');
  const ok = await api(svc, 'POST', '/api/login', { body: { userId: u.userId.toUpperCase(), password: u.password } });
  assert.equal(ok.status, 200);
  assert.match(ok.json.token, /^[0-9a-f]{64}$/);
  assert.notEqual(ok.json.token, u.token);
  assert.equal(ok.json.publicKey, PUBLIC_KEY);
  assert.deepEqual(ok.json.vault, { v: 1, sealed: 'abc' });
  assert.equal(ok.json.displayName, u.userId);
  assert.equal(ok.json.avatar, null);
  for (const body of [{ userId: u.userId, password: 'wrong-password' }, { userId: 'nosuchuser', password: u.password }, { userId: 'x!', password: 'whatever' }]) {
    const res = await api(svc, 'POST', '/api/login', { body });
    assert.equal(res.status, 401);
    assert.deepEqual(res.json, { error: 'invalid credentials' });
  }
  const missing = await api(svc, 'POST', '/api/login', { body: { userId: u.userId } });
  assert.equal(missing.status, 400);
  assert.equal(missing.json.error, 'password must be a text');
});

test('an account without a vault answers none at login', async () => {
  const res = await signup({ userId: 'novault1', password: 'sixsix', publicKey: PUBLIC_KEY });
  assert.equal(res.status, 200);
  const login = await api(svc, 'POST', '/api/login', { body: { userId: 'novault1', password: 'sixsix' } });
  assert.equal(login.status, 200);
  assert.equal('vault' in login.json, false);
});

test('a new sign-in ends the other sessions; the session list, DELETE and revoke-others', async () => {
  const u = await register(svc, 'sess');
  const second = await api(svc, 'POST', '/api/login', { body: { userId: u.userId, password: u.password } });
  const old = await api(svc, 'GET', '/api/sessions', { token: u.token });
  assert.equal(old.status, 401, 'the first device was signed out by the second sign-in');

  const list = await api(svc, 'GET', '/api/sessions', { token: second.json.token });
  assert.equal(list.status, 200);
  assert.equal(list.json.length, 1);
  assert.equal(list.json[0].current, true);
  assert.match(list.json[0].id, /^[0-9a-f]{32}$/);
  assert.equal(typeof list.json[0].lastUsed, 'number');

  const revoke = await api(svc, 'POST', '/api/sessions/revoke-others', { token: second.json.token });
  assert.equal(revoke.status, 200);
  assert.deepEqual(revoke.json, { killed: 0 });

  const other = await register(svc, 'sessother');
  const foreign = (await api(svc, 'GET', '/api/sessions', { token: other.token })).json[0].id;
  const refused = await api(svc, 'DELETE', `/api/sessions/${foreign}`, { token: second.json.token });
  assert.equal(refused.status, 404, "another account's session cannot be ended");
  assert.equal((await api(svc, 'GET', '/api/sessions', { token: other.token })).status, 200);

  const own = list.json[0].id;
  const del = await api(svc, 'DELETE', `/api/sessions/${encodeURIComponent(own)}`, { token: second.json.token });
  assert.equal(del.status, 200);
  assert.equal((await api(svc, 'GET', '/api/sessions', { token: second.json.token })).status, 401);
});

test('logout ends the session and its live connection', async () => {
  const u = await register(svc, 'logout');
  const conn = await connect(svc, u.token);
  assert.equal(conn.authFrame.type, 'auth_ok');
  const res = await api(svc, 'POST', '/api/logout', { token: u.token });
  assert.equal(res.status, 200);
  await conn.closed;
  assert.equal((await api(svc, 'GET', '/api/sessions', { token: u.token })).status, 401);
  const again = await connect(svc, u.token);
  assert.equal(again.authFrame.type, 'auth_error');
  await again.close();
});

test('authenticated calls refuse a missing, malformed or unknown token', async () => {
  for (const headers of [{}, { authorization: 'Bearer ' }, { authorization: 'Basic abc' }, { authorization: 'Bearer ' + 'f'.repeat(64) }]) {
    for (const [method, path] of [['GET', '/api/sessions'], ['GET', '/api/users/someone'], ['POST', '/api/profile'], ['GET', '/api/ice'], ['POST', '/api/logout']]) {
      const res = await api(svc, method, path, { headers });
      assert.equal(res.status, 401, `${method} ${path} ${JSON.stringify(headers)}`);
      assert.deepEqual(res.json, { error: 'unauthorized' });
    }
  }
});

test('user records: unknown and invalid ids', async () => {
  const u = await register(svc, 'look');
  const upper = await api(svc, 'GET', `/api/users/${u.userId.toUpperCase()}`, { token: u.token });
  assert.equal(upper.status, 200);
  assert.equal(upper.json.userId, u.userId);
  const unknown = await api(svc, 'GET', '/api/users/nobody-here', { token: u.token });
  assert.equal(unknown.status, 404);
  assert.equal(unknown.json.error, 'user not found');
  const invalid = await api(svc, 'GET', `/api/users/${encodeURIComponent('a b')}`, { token: u.token });
  assert.equal(invalid.status, 400);
  assert.equal(invalid.json.error, 'invalid userId');
});

test('profile: partial updates, and an existing vault is never replaced', async () => {
  const u = await register(svc, 'prof');
  const get = async () => (await api(svc, 'GET', `/api/users/${u.userId}`, { token: u.token })).json;
  const post = (body) => api(svc, 'POST', '/api/profile', { token: u.token, body });

  const avatar = 'data:image/png;base64,iVBORw0KGgo=';
  assert.equal((await post({ avatar })).status, 200);
  assert.equal((await get()).avatar, avatar);
  assert.equal((await post({ displayName: '  Prof Name ' })).status, 200);
  assert.equal((await get()).displayName, 'Prof Name');
  assert.equal((await get()).avatar, avatar, 'a partial update leaves other fields alone');
  assert.equal((await post({ cryptoAddress: 'TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7' })).status, 200);
  assert.equal((await get()).cryptoAddress, 'TLa2f6VPqDgRE67v1736s7bJ8Ray5wYjU7');
  assert.equal((await post({ cryptoAddress: '' })).status, 200);
  assert.equal((await get()).cryptoAddress, null);
  assert.equal((await post({ avatar: null })).status, 200);
  assert.equal((await get()).avatar, null);

  const newKey = PUBLIC_KEY.replace('xjMEZtest', 'xjMEZnew');
  assert.equal((await post({ publicKey: newKey, vault: { v: 1, sealed: 'other device' } })).status, 200);
  assert.equal((await get()).publicKey, newKey);
  const login = await api(svc, 'POST', '/api/login', { body: { userId: u.userId, password: u.password } });
  assert.deepEqual(login.json.vault, { v: 1, sealed: 'abc' }, 'the first vault stays');

  const refusals = [
    [{ avatar: 'data:text/html;base64,PGI+' }, 400, 'avatar must be a JPEG, PNG or WebP data URL'],
    [{ avatar: 'data:image/png;base64,<script>' }, 400, 'avatar must be a JPEG, PNG or WebP data URL'],
    [{ avatar: 'data:image/png;base64,' + 'A'.repeat(1100000) }, 413, 'avatar is too large'],
    [{ displayName: '   ' }, 400, 'displayName must not be empty'],
    [{ displayName: 5 }, 400, 'displayName must be a text'],
    [{ cryptoAddress: 'T x; drop' }, 400, 'cryptoAddress must be an address'],
    [{ publicKey: 'nope' }, 400, 'publicKey must be an armored OpenPGP public key'],
  ];
  const tokenNow = login.json.token;
  const before = (await api(svc, 'GET', `/api/users/${u.userId}`, { token: tokenNow })).json;
  for (const [body, status, error] of refusals) {
    const res = await api(svc, 'POST', '/api/profile', { token: tokenNow, body });
    assert.equal(res.status, status, JSON.stringify(body).slice(0, 80));
    assert.equal(res.json.error, error);
  }
  assert.deepEqual((await api(svc, 'GET', `/api/users/${u.userId}`, { token: tokenNow })).json, before, 'refused updates change nothing');
});

test('a vault is taken when the account has none yet', async () => {
  const res = await signup({ userId: 'latevault', password: 'sixsix', publicKey: PUBLIC_KEY });
  await api(svc, 'POST', '/api/profile', { token: res.json.token, body: { publicKey: PUBLIC_KEY, vault: { v: 1, sealed: 'late' } } });
  const login = await api(svc, 'POST', '/api/login', { body: { userId: 'latevault', password: 'sixsix' } });
  assert.deepEqual(login.json.vault, { v: 1, sealed: 'late' });
});

test('ICE servers, client configuration and the version manifest', async () => {
  const u = await register(svc, 'misc');
  const ice = await api(svc, 'GET', '/api/ice', { token: u.token });
  assert.deepEqual(ice.json, { iceServers: [{ urls: 'stun:stun.test:3478' }] });
  const config = await api(svc, 'GET', '/api/config');
  assert.deepEqual(config.json, { walletConnectProjectId: 'wc-test' });
  assert.equal(config.headers.get('cache-control'), 'no-store');
  const version = await api(svc, 'GET', `/version.json?t=${Date.now()}`);
  assert.deepEqual(version.json, { version: 'v-test' });
  assert.equal(version.headers.get('cache-control'), 'no-store');
});

test('client error reports: stored without the query, bounded, rate limited', async () => {
  const report = { message: 'boom', stack: 'at x', url: '/app/?invite=SECRET#frag', ua: 'test-agent' };
  const ok = await api(svc, 'POST', '/api/client-error', { body: report, headers: { 'x-test': '1' } });
  assert.equal(ok.status, 204);
  const big = await api(svc, 'POST', '/api/client-error', { body: { message: 'x'.repeat(20000) } });
  assert.equal(big.status, 413);
  const bad = await api(svc, 'POST', '/api/client-error', { raw: '{nope', headers: { 'content-type': 'application/json' } });
  assert.equal(bad.status, 400);
  let limited = 0;
  for (let i = 0; i < 15; i++) {
    const res = await api(svc, 'POST', '/api/client-error', { body: report });
    if (res.status === 429) limited++;
  }
  assert.ok(limited > 0, 'a flood of reports is refused');
});

test('unknown API paths and methods answer JSON errors', async () => {
  const nf = await api(svc, 'GET', '/api/nothing-here');
  assert.equal(nf.status, 404);
  assert.deepEqual(nf.json, { error: 'not found' });
  const wallet = await api(svc, 'GET', '/wallet/tron/config');
  assert.equal(wallet.status, 404);
  assert.equal(wallet.json.error, 'not found');
  const wrong = await api(svc, 'GET', '/api/register');
  assert.equal(wrong.status, 405);
  assert.equal(wrong.json.error, 'method not allowed');
  const huge = await api(svc, 'POST', '/api/register', { raw: 'x'.repeat(3 * 1024 * 1024), headers: { 'content-type': 'application/json' } });
  assert.equal(huge.status, 413);
  assert.equal(huge.json.error, 'request too large');
  // Far past the limit the client is still sending when the refusal goes out: it must still get
  // the answer rather than a reset connection.
  for (let i = 0; i < 3; i++) {
    const upload = await api(svc, 'POST', '/api/register', { raw: 'x'.repeat(24 * 1024 * 1024), headers: { 'content-type': 'application/json' } });
    assert.equal(upload.status, 413);
  }
});

test('CORS for allowed origins only', async () => {
  const cors = await startTestService({ args: ['--allow-origin', 'corvalin-app://localhost'] });
  try {
    const pre = await api(cors, 'OPTIONS', '/api/login', {
      headers: { origin: 'corvalin-app://localhost', 'access-control-request-method': 'POST', 'access-control-request-headers': 'content-type' },
    });
    assert.equal(pre.status, 204);
    assert.equal(pre.headers.get('access-control-allow-origin'), 'corvalin-app://localhost');
    assert.match(pre.headers.get('access-control-allow-methods'), /POST/);
    assert.equal(pre.headers.get('access-control-allow-headers'), 'Authorization, Content-Type');
    const preUsers = await api(cors, 'OPTIONS', '/api/users/alice', { headers: { origin: 'corvalin-app://localhost' } });
    assert.match(preUsers.headers.get('access-control-allow-methods'), /GET/);

    const real = await api(cors, 'GET', '/api/config', { headers: { origin: 'corvalin-app://localhost' } });
    assert.equal(real.headers.get('access-control-allow-origin'), 'corvalin-app://localhost');
    const err = await api(cors, 'POST', '/api/login', { headers: { origin: 'corvalin-app://localhost' }, body: { userId: 'nouser1', password: 'x' } });
    assert.equal(err.headers.get('access-control-allow-origin'), 'corvalin-app://localhost', 'refusals are readable too');

    const foreign = await api(cors, 'OPTIONS', '/api/login', { headers: { origin: 'https://evil.test' } });
    assert.equal(foreign.status, 403);
    assert.equal(foreign.headers.get('access-control-allow-origin'), null);
    const foreignGet = await api(cors, 'GET', '/api/config', { headers: { origin: 'https://evil.test' } });
    assert.equal(foreignGet.headers.get('access-control-allow-origin'), null);
  } finally {
    await cors.stop();
  }
});
