// Starts the real corvalin-server on an ephemeral loopback port with a fresh data directory,
// for tests that speak to it over HTTP and WebSocket or drive the web build in a browser.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const serverBinary = process.env.CORVALIN_SERVER_BIN || join(repoRoot, 'build', 'server', 'corvalin-server');

/**
 * Starts a service. `dataDir` may be passed to restart on the data of an earlier run.
 * Resolves to { origin, wsUrl, dataDir, process, stop(), kill() } once the service printed its
 * "listening on" line.
 */
export async function startService({ dataDir, args = [], webRoot = join(repoRoot, 'client'), env = {} } = {}) {
  if (!existsSync(serverBinary)) throw new Error(`service not built: ${serverBinary}`);
  const ownDir = !dataDir;
  const dir = dataDir ?? mkdtempSync(join(tmpdir(), 'corvalin-svc-'));
  const child = spawn(serverBinary,
    ['--listen', '127.0.0.1:0', '--data', dir, '--web-root', webRoot, ...args],
    { stdio: ['ignore', 'pipe', 'pipe'], env: { ...process.env, ...env } });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; if (stderr.length > 65536) stderr = stderr.slice(-32768); });

  const origin = await new Promise((resolveOrigin, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`service did not start in 20 s\n${stderr}`)), 20000);
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const m = out.match(/listening on (https?:\/\/[^\s]+)/);
      if (m) { clearTimeout(timer); resolveOrigin(m[1]); }
    });
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`service exited early (${code ?? signal})\n${stderr}`));
    });
  });
  child.stdout.resume();

  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));
  const finish = async (signal) => {
    if (child.exitCode === null && child.signalCode === null) child.kill(signal);
    return exited;
  };
  return {
    origin,
    wsUrl: origin.replace(/^http/, 'ws') + '/ws',
    dataDir: dir,
    process: child,
    stderr: () => stderr,
    /** Ends the service cleanly (SIGTERM) and removes a data directory it created. */
    async stop() {
      const result = await finish('SIGTERM');
      if (ownDir) rmSync(dir, { recursive: true, force: true });
      return result;
    },
    /** Ends the service abruptly (SIGKILL), keeping its data directory for a restart. */
    async kill() { return finish('SIGKILL'); },
  };
}
