// Drives the desktop host from outside: a private D-Bus session and private data folders per
// test, the real executables, xdotool for what is on the X display, and the host's own report
// lines ("corvalin-test {...}") where a test build of it is used.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, rm, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { createInterface } from 'node:readline';

const run = promisify(execFile);

export function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set; run the host tests through CTest`);
  return value;
}

export const bins = {
  get host() { return required('CORVALIN_HOST_BIN'); },
  get testhost() { return required('CORVALIN_TESTHOST_BIN'); },
  get fixtureHost() { return required('CORVALIN_TESTHOST_FIXTURE_BIN'); },
  get closeRequest() { return required('CORVALIN_X_CLOSE_REQUEST_BIN'); },
};

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export async function waitUntil(probe, { timeout = 20000, interval = 150, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${what}`);
    await sleep(interval);
  }
}

// An X server of our own per session: tests never share a display with anything else running
// on the machine, and a server that fails says so in the test's output.
async function startXServer() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const log = [];
  createInterface({ input: server.stderr }).on('line', (line) => log.push(line));
  const display = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`Xvfb reported no display:\n${log.join('\n')}`)), 15000);
    createInterface({ input: server.stdio[3] }).once('line', (line) => { clearTimeout(timer); resolve(`:${line.trim()}`); });
    server.once('error', (error) => { clearTimeout(timer); reject(error); });
    server.once('exit', (code) => { clearTimeout(timer); reject(new Error(`Xvfb exited (${code}):\n${log.join('\n')}`)); });
  });
  return { display, log, stop: () => server.kill('SIGTERM') };
}

// A session of its own: a fresh X server, a fresh bus (so the single-instance name is ours alone)
// and fresh data folders (so no two tests share the client's storage). The X helpers below act on
// the display of the session opened last.
export async function openSession() {
  const root = await mkdtemp(join(tmpdir(), 'corvalin-host-test-'));
  await mkdir(join(root, 'data'));
  await mkdir(join(root, 'cache'));
  const x = await startXServer();
  process.env.DISPLAY = x.display;
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const address = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('dbus-daemon printed no address')), 10000);
    createInterface({ input: bus.stdout }).once('line', (line) => { clearTimeout(timer); resolve(line.trim()); });
    bus.once('error', reject);
  });
  const env = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: address,
    XDG_DATA_HOME: join(root, 'data'),
    XDG_CACHE_HOME: join(root, 'cache'),
    XDG_CONFIG_HOME: join(root, 'config'),
    // Xvfb has no GPU: WebKit's accelerated compositing paints nothing there.
    WEBKIT_DISABLE_COMPOSITING_MODE: '1',
    NO_AT_BRIDGE: '1',
  };
  const launched = [];
  return {
    env,
    root,
    xServerLog: x.log,
    // Resolves once a primary instance owns the application id on this session's bus; a launch
    // made after that is handed over to it.
    async primaryRegistered() {
      await run('gdbus', ['wait', '--session', '--timeout', '20', required('CORVALIN_APPLICATION_ID')],
        { env, timeout: 25000 });
    },
    launch(bin, args = [], extraEnv = {}) {
      const host = launchHost(bin, args, { ...env, ...extraEnv });
      launched.push(host);
      return host;
    },
    async close() {
      for (const host of launched) await host.stop();
      bus.kill('SIGTERM');
      x.stop();
      // WebKit's helper processes outlive the host by a moment and may still be writing there.
      await rm(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 200 }).catch((error) => {
        console.error(`# left ${root} behind: ${error.message}`);
      });
    },
  };
}

function launchHost(bin, args, env) {
  // stdin carries scripts for the test build of the host to run in its page (see evaluate).
  const child = spawn(bin, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdin.on('error', () => {});
  let nextEval = 1;
  const events = [];
  const output = [];
  const waiters = new Set();
  const onLine = (line) => {
    output.push(line);
    if (output.length > 400) output.shift();
    if (!line.startsWith('corvalin-test ')) return;
    let event;
    try { event = JSON.parse(line.slice('corvalin-test '.length)); } catch { return; }
    events.push(event);
    for (const waiter of waiters) waiter();
  };
  createInterface({ input: child.stdout }).on('line', onLine);
  createInterface({ input: child.stderr }).on('line', (line) => output.push(line));
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  let exit = null;
  exited.then((e) => { exit = e; for (const waiter of waiters) waiter(); });

  return {
    pid: child.pid,
    events,
    output,
    exited,
    get running() { return exit === null; },
    // The first event matching `match` (an object of expected fields or a predicate).
    waitForEvent(match, timeout = 30000) {
      const test = typeof match === 'function' ? match
        : (e) => Object.entries(match).every(([k, v]) => e[k] === v);
      const found = events.find(test);
      if (found) return Promise.resolve(found);
      return new Promise((resolve, reject) => {
        const done = () => {
          const hit = events.find(test);
          if (hit) { cleanup(); resolve(hit); } else if (exit) {
            cleanup();
            reject(new Error(`host exited (${JSON.stringify(exit)}) before ${JSON.stringify(match)}:\n${output.join('\n')}`));
          }
        };
        const timer = setTimeout(() => {
          cleanup();
          reject(new Error(`timed out waiting for ${JSON.stringify(match)}; output:\n${output.join('\n')}`));
        }, timeout);
        const cleanup = () => { clearTimeout(timer); waiters.delete(done); };
        waiters.add(done);
      });
    },
    // Runs `script` as the body of an async function in the page of a test build of the host and
    // answers its value (JSON-able); a thrown error or rejection becomes an Error here.
    async evaluate(script, timeout = 20000) {
      const id = nextEval++;
      child.stdin.write(JSON.stringify({ id, script }) + '\n');
      const event = await this.waitForEvent((e) => e.event === 'eval' && e.id === id, timeout);
      if ('error' in event) throw new Error(event.error);
      return event.value;
    },
    async waitForExit(timeout = 20000) {
      let timer;
      const limit = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`process ${child.pid} still running after ${timeout} ms`)), timeout);
      });
      try { return await Promise.race([exited, limit]); } finally { clearTimeout(timer); }
    },
    async stop() {
      if (exit) return;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
    },
  };
}

async function xdotool(...args) {
  try {
    const { stdout } = await run('xdotool', args, { timeout: 10000 });
    return stdout.split('\n').filter(Boolean);
  } catch (error) {
    if (error.code === 1) return [];  // "no windows found"
    throw error;
  }
}

// Ids of the mapped top-level windows of a process.
export const visibleWindows = (pid) => xdotool('search', '--onlyvisible', '--pid', String(pid));
// All its windows, mapped or not, for diagnosis.
export const allWindows = (pid) => xdotool('search', '--pid', String(pid));

export async function windowInfo(id) {
  const [name] = await xdotool('getwindowname', id);
  const lines = await xdotool('getwindowgeometry', id);
  const position = /Position: (-?\d+),(-?\d+)/.exec(lines.join('\n'));
  const size = /Geometry: (\d+)x(\d+)/.exec(lines.join('\n'));
  return { name, x: +position[1], y: +position[2], width: +size[1], height: +size[2] };
}

export async function displaySize() {
  const [line] = await xdotool('getdisplaygeometry');
  const [width, height] = line.split(' ').map(Number);
  return { width, height };
}

// The sizes of the icons a window offers the desktop (_NET_WM_ICON), as "WxH".
export async function iconSizes(id) {
  const { stdout } = await run('xprop', ['-id', id, '-len', '4000000', '_NET_WM_ICON'], { timeout: 10000, maxBuffer: 64 << 20 });
  return [...stdout.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`);
}

// Focuses a window and types into it through XTEST, as a user's keyboard would.
export async function pressKeys(id, keys) {
  await xdotool('windowfocus', '--sync', id);
  await xdotool('key', '--clearmodifiers', keys);
}

// What a window manager's close button sends.
export async function requestClose(id) {
  await run(bins.closeRequest, [id], { timeout: 10000 });
}

// The colour of one pixel of a window, as "r,g,b".
export async function pixelOf(id, x, y) {
  const { stdout } = await run('import', ['-window', id, '-crop', `1x1+${x}+${y}`, '-depth', '8', 'txt:-'],
    { timeout: 15000 });
  const match = /\((\d+),(\d+),(\d+)/.exec(stdout.split('\n')[1] ?? '');
  return match ? `${match[1]},${match[2]},${match[3]}` : null;
}

export async function screenshot(id, file) {
  await run('import', ['-window', id, file], { timeout: 15000 });
}

// A page script (for evaluate) that signs a new account up through the client's own form and
// waits for the main screen with the live connection online.
export function signUpScript(login, password, { attempts = 600 } = {}) {
  return `
    const wait = async (probe) => { for (let i = 0; i < ${attempts}; i++) { if (probe()) return; await new Promise((r) => setTimeout(r, 50)); } throw new Error('timed out signing up'); };
    await wait(() => document.getElementById('tab-signup') && !document.getElementById('auth-screen')?.classList.contains('hidden'));
    document.getElementById('tab-signup').click();
    const fill = (id, value) => { const input = document.getElementById(id); input.value = value; input.dispatchEvent(new Event('input', { bubbles: true })); };
    fill('su-username', ${JSON.stringify(login)});
    fill('su-password', ${JSON.stringify(password)});
    fill('su-password2', ${JSON.stringify(password)});
    document.getElementById('su-submit').click();
    await wait(() => !document.getElementById('app').classList.contains('hidden') && document.getElementById('conn-state')?.classList.contains('online'));`;
}
