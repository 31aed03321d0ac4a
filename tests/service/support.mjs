// Shared pieces of the service tests: a service on a fixture web root, accounts and live
// connections that collect frames so a test can wait for the one it expects.
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import WebSocket from 'ws';
import { startService } from '../helpers/service.mjs';

export const PUBLIC_KEY = '-----BEGIN PGP PUBLIC KEY BLOCK-----\n\nxjMEZtest\n-----END PGP PUBLIC KEY BLOCK-----\n';

/** A web root of our own, so the tests do not depend on what client/ holds today. */
export function fixtureWebRoot() {
  const dir = mkdtempSync(join(tmpdir(), 'corvalin-web-'));
  mkdirSync(join(dir, 'js'));
  mkdirSync(join(dir, 'css'));
  writeFileSync(join(dir, 'index.html'), '<!doctype html><title>app</title><script>window.booted=1</script><script type="module" src="/js/app.js"></script>');
  writeFileSync(join(dir, 'landing.html'), '<!doctype html><title>landing</title>');
  writeFileSync(join(dir, 'guest.html'), '<!doctype html><title>guest</title>');
  writeFileSync(join(dir, 'js', 'app.js'), 'export const app = 1;\n');
  writeFileSync(join(dir, 'css', 'styles.css'), 'body{}\n');
  writeFileSync(join(dir, 'sw.js'), 'self.addEventListener("fetch", () => {});\n');
  writeFileSync(join(dir, 'version.json'), '{"version":"v-test"}\n');
  writeFileSync(join(dir, 'manifest.webmanifest'), '{"name":"corvalin"}\n');
  return dir;
}

/** Starts the real binary with cheap password hashing; `stop()` also removes the web root. */
export async function startTestService({ args = [], dataDir } = {}) {
  const webRoot = fixtureWebRoot();
  const svc = await startService({ dataDir, webRoot, args: ['--password-hash-cost', 'minimal', ...args] });
  const stop = svc.stop.bind(svc);
  svc.webRoot = webRoot;
  svc.stop = async () => { const r = await stop(); rmSync(webRoot, { recursive: true, force: true }); return r; };
  return svc;
}

export async function api(svc, method, path, { body, token, headers = {}, raw } = {}) {
  const h = { ...headers };
  if (token) h.authorization = `Bearer ${token}`;
  if (body !== undefined) h['content-type'] = 'application/json';
  const res = await fetch(svc.origin + path, {
    method, headers: h, body: raw ?? (body === undefined ? undefined : JSON.stringify(body)),
    signal: AbortSignal.timeout(10000),
  });
  const text = await res.text();
  let json;
  try { json = text ? JSON.parse(text) : undefined; } catch { json = undefined; }
  return { status: res.status, headers: res.headers, text, json };
}

let counter = 0;
/** Registers a fresh account; returns { userId, password, token }. */
export async function register(svc, prefix = 'user') {
  // Padded so that a short prefix never gives an id under the four-character minimum, whatever the
  // process id; the prefix is cut rather than the counter so ids stay unique.
  const userId = `${prefix.slice(0, 20)}${String(process.pid % 1000).padStart(3, '0')}${++counter}`;
  const password = 'secret-' + counter;
  const res = await api(svc, 'POST', '/api/register', {
    body: { userId, displayName: userId, password, publicKey: PUBLIC_KEY, vault: { v: 1, sealed: 'abc' } },
  });
  if (res.status !== 200) throw new Error(`register ${userId}: ${res.status} ${res.text}`);
  return { userId, password, token: res.json.token };
}

/** A live connection that records every frame; `next(pred)` waits for the first unseen match. */
export async function connect(svc, token, { auth = true } = {}) {
  const ws = new WebSocket(svc.wsUrl, { maxPayload: 64 * 1024 * 1024 });
  const frames = [];
  const waiters = [];
  let closed = null;
  const closedPromise = new Promise((resolve) => ws.once('close', (code, reason) => {
    closed = { code, reason: reason.toString() };
    resolve(closed);
    for (const w of waiters.splice(0)) w.check();
  }));
  ws.on('message', (data, isBinary) => {
    let frame;
    try { frame = JSON.parse(data.toString()); } catch { frame = { unparsable: data.toString() }; }
    frame.__binary = isBinary;
    frames.push(frame);
    for (const w of [...waiters]) w.check();
  });
  ws.on('error', () => {});
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('error', reject);
    setTimeout(() => reject(new Error('ws open timed out')), 5000);
  });
  let cursor = 0;
  const conn = {
    ws, frames,
    send(frame) { ws.send(typeof frame === 'string' ? frame : JSON.stringify(frame)); },
    /** Waits for the next frame (after the last one returned) that matches. */
    next(pred = () => true, timeout = 5000) {
      const match = typeof pred === 'string' ? (f) => f.type === pred : pred;
      return new Promise((resolve, reject) => {
        const waiter = {
          check() {
            for (let i = cursor; i < frames.length; i++) {
              if (match(frames[i])) {
                cursor = i + 1;
                clearTimeout(timer);
                waiters.splice(waiters.indexOf(waiter), 1);
                resolve(frames[i]);
                return;
              }
            }
            if (closed) {
              clearTimeout(timer);
              waiters.splice(waiters.indexOf(waiter), 1);
              reject(new Error(`connection closed (${closed.code}) while waiting; frames: ${JSON.stringify(frames.slice(cursor)).slice(0, 500)}`));
            }
          },
        };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(waiter), 1);
          reject(new Error(`timed out waiting for a frame; got: ${JSON.stringify(frames.slice(cursor)).slice(0, 500)}`));
        }, timeout);
        waiters.push(waiter);
        waiter.check();
      });
    },
    /** Frames that arrived since the last next(), without waiting. */
    rest() { return frames.slice(cursor); },
    closed: closedPromise,
    isClosed: () => closed !== null,
    close() { ws.close(); return closedPromise; },
  };
  if (auth) {
    conn.send({ type: 'auth', token });
    conn.authFrame = await conn.next((f) => f.type === 'auth_ok' || f.type === 'auth_error');
  }
  return conn;
}

/** Waits a short while and returns what arrived: for checking that nothing (more) comes. */
export async function settle(ms = 300) { await new Promise((r) => setTimeout(r, ms)); }
