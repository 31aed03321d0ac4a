// Bad input on the live connection: refused clearly or dropped, never a crash, a stall or a loss.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startTestService, register, connect, settle } from './support.mjs';

let svc;
before(async () => { svc = await startTestService(); });
after(async () => { await svc?.stop(); });

test('malformed frames get an error frame and the connection carries on', async () => {
  const [a, b] = [await register(svc, 'bad'), await register(svc, 'badb')];
  const ca = await connect(svc, a.token);
  const cases = [
    ['not json at all', 'frame is not JSON'],
    ['[1,2,3]', 'frame must be a JSON object'],
    ['{"no":"type"}', 'type must be a text'],
    ['{"type":5}', 'type must be a text'],
    [{ type: 'no_such_frame' }, 'unknown frame type'],
    [{ type: 'message', to: b.userId, ciphertext: 'x' }, 'id must be a text'],
    [{ type: 'message', id: 'm', ciphertext: 'x' }, 'to must be a text'],
    [{ type: 'message', id: 'm', to: b.userId }, 'ciphertext must be a text'],
    [{ type: 'message', id: 'm', to: b.userId, ciphertext: { armored: true } }, 'ciphertext must be a text'],
    [{ type: 'message', id: 'm', to: b.userId, ciphertext: '' }, 'ciphertext must not be empty'],
    [{ type: 'message', id: 'x'.repeat(201), to: b.userId, ciphertext: 'x' }, 'id is too long'],
    [{ type: 'message', id: 'm', to: 'no such user!', ciphertext: 'x' }, 'to is not a user id'],
    [{ type: 'message', id: 'm', to: b.userId, ciphertext: 'x', kind: 'secret' }, 'kind must be "payment_status"'],
    [{ type: 'message', id: 'm', to: b.userId, ciphertext: 'x', kind: 'payment_status', meta: {} }, 'paymentId must be a text'],
    [{ type: 'receipt', id: 'm', to: b.userId, status: 'seen' }, 'status must be "delivered" or "read"'],
    [{ type: 'typing', to: b.userId, isTyping: 'yes' }, 'isTyping must be true or false'],
    [{ type: 'presence_status', state: 'busy' }, 'state must be "active" or "away"'],
    [{ type: 'call_signal', to: b.userId, ciphertext: 'x', ring: 1 }, 'ring must be true or false'],
    [{ type: 'presence' }, 'of must be a text'],
  ];
  for (const [frame, error] of cases) {
    ca.send(frame);
    const reply = await ca.next('error');
    assert.equal(reply.error, error, JSON.stringify(frame).slice(0, 80));
  }
  // Unknown recipients are refused for every routed frame, with the frame's id where it has one.
  for (const frame of [
    { type: 'message', id: 'u1', to: 'nobody-here', ciphertext: 'x' },
    { type: 'receipt', id: 'u2', to: 'nobody-here', status: 'read' },
    { type: 'edit', id: 'u3', to: 'nobody-here', ciphertext: 'x' },
    { type: 'typing', to: 'nobody-here', isTyping: true },
    { type: 'wipe', to: 'nobody-here' },
  ]) {
    ca.send(frame);
    const reply = await ca.next('error');
    assert.equal(reply.error, 'unknown recipient', frame.type);
    assert.equal(reply.for, frame.type);
    if (frame.id) assert.equal(reply.id, frame.id);
  }
  // No "sent" receipt went out for any refused message.
  assert.deepEqual(ca.frames.filter((f) => f.type === 'receipt'), []);
  // And the connection still works.
  const cb = await connect(svc, b.token);
  ca.send({ type: 'message', id: 'after', to: b.userId, ciphertext: 'fine' });
  assert.equal((await ca.next('receipt')).id, 'after');
  assert.equal((await cb.next('message')).id, 'after');
  // Nothing of the refused frames reached the recipient.
  assert.deepEqual(cb.frames.filter((f) => f.type !== 'auth_ok').map((f) => f.id), ['after']);
  await Promise.all([ca.close(), cb.close()]);
});

test('frames before auth are refused and not relayed', async () => {
  const b = await register(svc, 'preauth');
  const cb = await connect(svc, b.token);
  const anon = await connect(svc, null, { auth: false });
  anon.send({ type: 'message', id: 'sneak', to: b.userId, ciphertext: 'x' });
  assert.equal((await anon.next('error')).error, 'not authenticated');
  anon.ws.send(Buffer.from([1, 2, 3]));
  assert.equal((await anon.next('error')).error, 'frames must be text');
  await settle();
  assert.deepEqual(cb.rest(), []);
  await Promise.all([anon.close(), cb.close()]);
});

test('the ciphertext of a 12 MiB attachment passes; a far larger frame is refused with 1009', async () => {
  const [a, b] = [await register(svc, 'big'), await register(svc, 'bigb')];
  const ca = await connect(svc, a.token);
  const cb = await connect(svc, b.token);
  // Base64 of 12 MiB plus armor framing: about 16.8 MiB.
  const ciphertext = '-----BEGIN PGP MESSAGE-----\n' + Buffer.alloc(12 * 1024 * 1024, 7).toString('base64') + '\n-----END PGP MESSAGE-----';
  ca.send({ type: 'message', id: 'big1', to: b.userId, ciphertext });
  assert.equal((await ca.next('receipt', 20000)).id, 'big1');
  const got = await cb.next('message', 20000);
  assert.equal(got.ciphertext.length, ciphertext.length);
  assert.equal(got.ciphertext, ciphertext);

  ca.send({ type: 'message', id: 'huge', to: b.userId, ciphertext: 'x'.repeat(40 * 1024 * 1024) });
  // The service answers "too big" (1009); while the client is still pushing the rest of the frame
  // the closing handshake may be cut short, which the client sees as 1006.
  const closed = await ca.closed;
  assert.ok([1009, 1006].includes(closed.code), `closed with ${closed.code}`);
  // The service is still there for everyone else.
  const again = await connect(svc, a.token);
  again.send({ type: 'message', id: 'small', to: b.userId, ciphertext: 'x' });
  assert.equal((await cb.next('message')).id, 'small');
  await Promise.all([again.close(), cb.close()]);
});

test('a client sending too fast gets rate_limited; what it got "sent" for arrives', async () => {
  const limited = await startTestService({ args: ['--ws-rate', '5', '--ws-burst', '20'] });
  try {
    const [a, b] = [await register(limited, 'fast'), await register(limited, 'fastb')];
    const ca = await connect(limited, a.token);
    for (let i = 0; i < 100; i++) ca.send({ type: 'message', id: `f${i}`, to: b.userId, ciphertext: 'x' });
    await ca.next('rate_limited');
    await settle(500);
    assert.equal(ca.isClosed(), false, 'a fast sender is slowed, not cut off');
    const acked = ca.frames.filter((f) => f.type === 'receipt' && f.status === 'sent').map((f) => f.id);
    assert.ok(acked.length >= 15 && acked.length < 100, `acknowledged ${acked.length}`);
    assert.equal(ca.frames.filter((f) => f.type === 'rate_limited').length, 1, 'one notice, not one per frame');
    const cb = await connect(limited, b.token);
    for (const id of acked) assert.equal((await cb.next('message')).id, id);
    await Promise.all([ca.close(), cb.close()]);
  } finally {
    await limited.stop();
  }
});

test('a slow reader is disconnected and its messages wait in the outbox', async () => {
  const small = await startTestService({ args: ['--ws-queue-limit', String(2 * 1024 * 1024)] });
  try {
    const [a, b] = [await register(small, 'slow'), await register(small, 'slowb')];
    const cb = await connect(small, b.token);
    cb.ws.pause(); // stops reading: the service's writes back up
    const ca = await connect(small, a.token);
    const chunk = 'y'.repeat(1024 * 1024);
    const ids = Array.from({ length: 40 }, (_, i) => `s${i}`);
    for (const id of ids) ca.send({ type: 'message', id, to: b.userId, ciphertext: chunk });
    for (const id of ids) assert.equal((await ca.next('receipt', 20000)).id, id);
    cb.ws.resume();
    await cb.closed;
    assert.match(small.stderr(), /too slow/);
    const cb2 = await connect(small, b.token);
    for (const id of ids) assert.equal((await cb2.next('message', 20000)).id, id);
    await Promise.all([ca.close(), cb2.close()]);
  } finally {
    await small.stop();
  }
});
