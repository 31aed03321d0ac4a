// Nothing acknowledged is lost: kill -9 of the service between "sent" and delivery, then a restart
// on the same data directory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startTestService, api, register, connect } from './support.mjs';

test('messages and receipts acknowledged before a kill -9 are delivered after the restart', async () => {
  let svc = await startTestService();
  const dataDir = svc.dataDir;
  try {
    const [a, b, c] = [await register(svc, 'dura'), await register(svc, 'durb'), await register(svc, 'durc')];
    const ca = await connect(svc, a.token);
    const cc = await connect(svc, c.token);
    // c's message to a is delivered, then c goes away; a's receipts for it must wait for c.
    cc.send({ type: 'message', id: 'from-c', to: a.userId, ciphertext: 'hello a' });
    await ca.next('message');
    await cc.close();
    ca.send({ type: 'receipt', to: c.userId, id: 'from-c', status: 'read' });

    const ids = Array.from({ length: 200 }, (_, i) => `k${i}`);
    for (const id of ids) ca.send({ type: 'message', id, to: b.userId, ciphertext: `ct-${id}` });
    for (const id of ids) assert.equal((await ca.next((f) => f.type === 'receipt' && f.status === 'sent')).id, id);
    // The read receipt went into the outbox before the message traffic: it is committed too.
    await svc.kill();

    svc = await startTestService({ dataDir });
    const login = await api(svc, 'POST', '/api/login', { body: { userId: b.userId, password: b.password } });
    assert.equal(login.status, 200, 'accounts survive as well');
    const cb = await connect(svc, login.json.token);
    for (const id of ids) {
      const f = await cb.next('message');
      assert.deepEqual([f.id, f.from, f.ciphertext], [id, a.userId, `ct-${id}`]);
    }
    const relogin = await api(svc, 'POST', '/api/login', { body: { userId: c.userId, password: c.password } });
    const cc2 = await connect(svc, relogin.json.token);
    const receipt = await cc2.next('receipt');
    assert.deepEqual([receipt.id, receipt.status, receipt.from], ['from-c', 'read', a.userId]);
    await Promise.all([cb.close(), cc2.close()]);
  } finally {
    await svc.stop();
    rmSync(dataDir, { recursive: true, force: true });
  }
});

test('SIGTERM ends the service cleanly', async () => {
  const svc = await startTestService();
  const u = await register(svc, 'term');
  const conn = await connect(svc, u.token);
  const result = await svc.stop();
  assert.deepEqual(result, { code: 0, signal: null });
  await conn.closed;
});
