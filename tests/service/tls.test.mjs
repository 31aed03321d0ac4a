// The service over TLS: HTTPS and WSS with a certificate given on the command line.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';
import { startTestService } from './support.mjs';

function selfSignedCertificate() {
  const dir = mkdtempSync(join(tmpdir(), 'corvalin-tls-'));
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')], { stdio: 'ignore' });
  return { dir, cert: join(dir, 'cert.pem'), key: join(dir, 'key.pem'), ca: readFileSync(join(dir, 'cert.pem')) };
}

function httpsJson(origin, path, { method = 'GET', body, ca }) {
  return new Promise((resolve, reject) => {
    const req = request(origin + path, { method, ca, timeout: 5000, headers: body ? { 'content-type': 'application/json' } : {} }, (res) => {
      let text = '';
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(text) }));
    });
    req.on('error', reject);
    req.end(body ? JSON.stringify(body) : undefined);
  });
}

test('HTTPS and WSS with --tls-cert and --tls-key', async () => {
  const tls = selfSignedCertificate();
  const svc = await startTestService({ args: ['--tls-cert', tls.cert, '--tls-key', tls.key] });
  try {
    assert.match(svc.origin, /^https:\/\/127\.0\.0\.1:\d+$/);
    const config = await httpsJson(svc.origin, '/api/config', { ca: tls.ca });
    assert.equal(config.status, 200);
    const reg = await httpsJson(svc.origin, '/api/register', {
      method: 'POST', ca: tls.ca,
      body: { userId: 'tlsuser', password: 'sixsix', publicKey: '-----BEGIN PGP PUBLIC KEY BLOCK-----\nx\n' },
    });
    assert.equal(reg.status, 200);
    const ws = new WebSocket(svc.wsUrl, { ca: tls.ca });
    const first = await new Promise((resolve, reject) => {
      ws.once('open', () => ws.send(JSON.stringify({ type: 'auth', token: reg.json.token })));
      ws.once('message', (data) => resolve(JSON.parse(data.toString())));
      ws.once('error', reject);
      setTimeout(() => reject(new Error('no answer over wss')), 5000);
    });
    assert.equal(first.type, 'auth_ok');
    ws.close();
  } finally {
    await svc.stop();
    rmSync(tls.dir, { recursive: true, force: true });
  }
});
