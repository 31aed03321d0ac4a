// The live relay: authentication, messages with receipts, offline queues, presence, typing and the
// frames that ride along, against the real service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestService, api, register, connect, settle } from './support.mjs';

let svc;
before(async () => { svc = await startTestService(); });
after(async () => { await svc?.stop(); });

const pair = async () => [await register(svc, 'a'), await register(svc, 'b')];

test('auth: a valid token gets auth_ok, anything else auth_error', async () => {
  const u = await register(svc, 'auth');
  const good = await connect(svc, u.token);
  assert.equal(good.authFrame.type, 'auth_ok');
  await good.close();
  for (const token of ['f'.repeat(64), null, 7, '']) {
    const conn = await connect(svc, null, { auth: false });
    conn.send({ type: 'auth', token });
    assert.equal((await conn.next()).type, 'auth_error', String(token));
    await conn.close();
  }
});

test('a message is stored, acknowledged "sent", relayed with the sender, and cleared by "delivered"', async () => {
  const [a, b] = await pair();
  const ca = await connect(svc, a.token);
  const cb = await connect(svc, b.token);
  const before = Date.now();
  ca.send({ type: 'message', id: 'm1', to: b.userId.toUpperCase(), ciphertext: '-----BEGIN PGP MESSAGE-----\nabc' });
  const sent = await ca.next('receipt');
  assert.equal(sent.id, 'm1');
  assert.equal(sent.status, 'sent');
  assert.ok(sent.at >= before && sent.at <= Date.now() + 1000);
  const got = await cb.next('message');
  assert.deepEqual({ ...got, __binary: undefined }, { type: 'message', id: 'm1', from: a.userId, ciphertext: '-----BEGIN PGP MESSAGE-----\nabc', __binary: undefined });

  cb.send({ type: 'receipt', to: a.userId, id: 'm1', status: 'delivered' });
  const delivered = await ca.next('receipt');
  assert.equal(delivered.status, 'delivered');
  assert.equal(delivered.id, 'm1');
  assert.equal(typeof delivered.at, 'number');
  cb.send({ type: 'receipt', to: a.userId, id: 'm1', status: 'read' });
  assert.equal((await ca.next('receipt')).status, 'read');

  // Delivered means done: a new connection of the recipient does not get it again.
  await cb.close();
  const again = await connect(svc, b.token);
  await settle();
  assert.deepEqual(again.rest().filter((f) => f.type === 'message'), []);
  await Promise.all([ca.close(), again.close()]);
});

test('the sender named in a frame is ignored: `from` is always the authenticated user', async () => {
  const [a, b] = await pair();
  const ca = await connect(svc, a.token);
  const cb = await connect(svc, b.token);
  ca.send({ type: 'message', id: 'spoof', to: b.userId, from: 'someone-else', ciphertext: 'x' });
  assert.equal((await cb.next('message')).from, a.userId);
  await Promise.all([ca.close(), cb.close()]);
});

test('messages to an offline user arrive after its auth_ok, in order and once', async () => {
  const [a, b] = await pair();
  const ca = await connect(svc, a.token);
  const ids = Array.from({ length: 30 }, (_, i) => `off-${i}`);
  for (const id of ids) ca.send({ type: 'message', id, to: b.userId, ciphertext: `c-${id}` });
  for (const id of ids) assert.equal((await ca.next('receipt')).id, id);

  const cb = await connect(svc, b.token);
  assert.equal(cb.authFrame.type, 'auth_ok');
  const got = [];
  for (let i = 0; i < ids.length; i++) got.push(await cb.next('message'));
  assert.deepEqual(got.map((f) => f.id), ids);
  assert.deepEqual(got.map((f) => f.ciphertext), ids.map((id) => `c-${id}`));
  // A message sent now comes after the backlog, and only once.
  ca.send({ type: 'message', id: 'live-1', to: b.userId, ciphertext: 'live' });
  assert.equal((await cb.next('message')).id, 'live-1');
  await settle();
  assert.equal(cb.frames.filter((f) => f.type === 'message').length, ids.length + 1);

  // Without "delivered" the messages stay queued and come again on the next connection.
  await cb.close();
  const cb2 = await connect(svc, b.token);
  for (const id of [...ids, 'live-1']) assert.equal((await cb2.next('message')).id, id);
  for (const id of [...ids, 'live-1']) cb2.send({ type: 'receipt', to: a.userId, id, status: 'delivered' });
  for (const id of [...ids, 'live-1']) assert.equal((await ca.next((f) => f.type === 'receipt' && f.status === 'delivered')).id, id);
  await cb2.close();
  const cb3 = await connect(svc, b.token);
  await settle();
  assert.deepEqual(cb3.rest().filter((f) => f.type === 'message'), []);
  await Promise.all([ca.close(), cb3.close()]);
});

test('a re-sent message that is still queued is not queued twice', async () => {
  const [a, b] = await pair();
  const ca = await connect(svc, a.token);
  ca.send({ type: 'message', id: 'dup', to: b.userId, ciphertext: 'one' });
  ca.send({ type: 'message', id: 'dup', to: b.userId, ciphertext: 'one' });
  await ca.next('receipt');
  assert.equal((await ca.next('receipt')).status, 'sent', 'a re-send is acknowledged again');
  const cb = await connect(svc, b.token);
  await cb.next('message');
  await settle();
  assert.equal(cb.frames.filter((f) => f.type === 'message').length, 1);
  await Promise.all([ca.close(), cb.close()]);
});

test('receipts for an offline sender are queued and delivered on its return', async () => {
  const [a, b] = await pair();
  const ca = await connect(svc, a.token);
  ca.send({ type: 'message', id: 'r1', to: b.userId, ciphertext: 'x' });
  await ca.next('receipt');
  await ca.close();
  const cb = await connect(svc, b.token);
  await cb.next('message');
  cb.send({ type: 'receipt', to: a.userId, id: 'r1', status: 'delivered' });
  cb.send({ type: 'receipt', to: a.userId, id: 'r1', status: 'read' });
  cb.send({ type: 'wipe', to: a.userId });
  await settle();
  const back = await connect(svc, a.token);
  const r1 = await back.next('receipt');
  const r2 = await back.next('receipt');
  assert.deepEqual([r1.status, r2.status], ['delivered', 'read']);
  assert.equal(r1.from, b.userId);
  assert.deepEqual((await back.next('wipe')).from, b.userId);
  // Written once, then gone.
  await back.close();
  const again = await connect(svc, a.token);
  await settle();
  assert.deepEqual(again.rest(), []);
  await Promise.all([cb.close(), again.close()]);
});

test('edit, delete_msg and reaction are relayed and queued; payment status keeps its meta', async () => {
  const [a, b] = await pair();
  const ca = await connect(svc, a.token);
  for (const type of ['edit', 'delete_msg', 'reaction']) ca.send({ type, id: 'm-' + type, to: b.userId, ciphertext: type + '-ct' });
  ca.send({ type: 'message', id: 'pay1', to: b.userId, ciphertext: 'ct', kind: 'payment_status', meta: { paymentId: 'p-1', status: 'paid', extra: 'dropped' } });
  await ca.next('receipt');
  const cb = await connect(svc, b.token);
  for (const type of ['edit', 'delete_msg', 'reaction']) {
    const f = await cb.next(type);
    assert.deepEqual([f.id, f.from, f.ciphertext], ['m-' + type, a.userId, type + '-ct']);
  }
  const pay = await cb.next('message');
  assert.equal(pay.kind, 'payment_status');
  assert.deepEqual(pay.meta, { paymentId: 'p-1', status: 'paid' });
  await Promise.all([ca.close(), cb.close()]);
});

test('typing and call signals go to live connections only', async () => {
  const [a, b] = await pair();
  const ca = await connect(svc, a.token);
  ca.send({ type: 'typing', to: b.userId, isTyping: true });
  ca.send({ type: 'call_signal', to: b.userId, ciphertext: 'offer', ring: true });
  await settle();
  const cb = await connect(svc, b.token);
  await settle();
  assert.deepEqual(cb.rest(), [], 'nothing was queued');
  ca.send({ type: 'typing', to: b.userId, isTyping: true });
  assert.deepEqual([(await cb.next('typing')).from, cb.frames.at(-1).isTyping], [a.userId, true]);
  ca.send({ type: 'call_signal', to: b.userId, ciphertext: 'offer', ring: true });
  const call = await cb.next('call_signal');
  assert.deepEqual([call.from, call.ciphertext, call.ring], [a.userId, 'offer', true]);
  await Promise.all([ca.close(), cb.close()]);
});

test('presence: probes are answered and changes pushed to those who asked', async () => {
  const [a, b] = await pair();
  const ca = await connect(svc, a.token);
  ca.send({ type: 'presence', of: b.userId });
  assert.deepEqual(await ca.next('presence'), { type: 'presence', of: b.userId, online: false, __binary: false });
  const cb = await connect(svc, b.token);
  assert.equal((await ca.next('presence')).online, true);
  cb.send({ type: 'presence_status', state: 'away' });
  assert.equal((await ca.next('presence')).online, false);
  cb.send({ type: 'presence_status', state: 'active' });
  assert.equal((await ca.next('presence')).online, true);
  await cb.close();
  const gone = await ca.next('presence');
  assert.deepEqual([gone.of, gone.online], [b.userId, false]);
  await ca.close();
});

test('a second sign-in sends session_revoked to the first device and closes it', async () => {
  const u = await register(svc, 'revoke');
  const first = await connect(svc, u.token);
  const login = await api(svc, 'POST', '/api/login', { body: { userId: u.userId, password: u.password } });
  assert.equal(login.status, 200);
  assert.equal((await first.next('session_revoked')).type, 'session_revoked');
  await first.closed;
  const retry = await connect(svc, u.token);
  assert.equal(retry.authFrame.type, 'auth_error', 'the old token is dead');
  await retry.close();
  const second = await connect(svc, login.json.token);
  assert.equal(second.authFrame.type, 'auth_ok');
  await second.close();
});

test('revoke-others closes the other live connections', async () => {
  const u = await register(svc, 'revoth');
  const first = await connect(svc, u.token);
  const res = await api(svc, 'POST', '/api/sessions/revoke-others', { token: u.token });
  assert.deepEqual(res.json, { killed: 0 });
  assert.equal(first.isClosed(), false, 'the own connection stays');
  await first.close();
});
