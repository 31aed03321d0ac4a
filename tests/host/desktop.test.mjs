// The desktop integration of the test build of the host on a real X display and session bus: the
// command bridge, the launcher badge and the tray as a panel sees them over D-Bus, deep links and
// second launches, launch at login, the push bridge, and notifications shown by Debian's
// notification-daemon and acted on with a click on its pop-up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { readFile, access } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import {
  bins, openSession, waitUntil, sleep, visibleWindows, required, requestClose,
} from './harness.mjs';

const run = promisify(execFile);
const appId = () => required('CORVALIN_APPLICATION_ID');

// Everything one session of the host needs: the process, its bus and a view of the signals on it.
async function startHost(args = []) {
  const session = await openSession();
  const monitor = spawn('dbus-monitor', ['--session', 'type=signal'], {
    env: session.env, stdio: ['ignore', 'pipe', 'ignore'],
  });
  let signals = '';
  monitor.stdout.on('data', (chunk) => { signals += chunk; });
  const host = session.launch(bins.testhost, args);
  try {
    await host.waitForEvent({ event: 'page' }, 40000);
    // The client's bridge is listening once its boot has collected the pending link.
    await host.evaluate(`for (let i = 0; i < 200 && !document.getElementById('auth-screen') && !document.querySelector('#splash.hide, #app:not(.hidden)'); i++) await new Promise((r) => setTimeout(r, 50));`);
  } catch (error) {
    monitor.kill();
    await session.close();
    throw error;
  }
  const gdbus = async (...args) => {
    const { stdout } = await run('gdbus', ['call', '--session', ...args], { env: session.env, timeout: 10000 });
    return stdout.trim();
  };
  const trayName = `org.kde.StatusNotifierItem-${host.pid}-1`;
  return {
    session, host, gdbus,
    signals: () => signals,
    trayProperty: (iface, name) => gdbus('--dest', trayName, '--object-path', '/StatusNotifierItem',
      '--method', 'org.freedesktop.DBus.Properties.Get', iface, name),
    tray: (method, ...args) => gdbus('--dest', trayName, '--object-path', '/StatusNotifierItem',
      '--method', `org.kde.StatusNotifierItem.${method}`, ...args),
    menu: (method, ...args) => gdbus('--dest', trayName, '--object-path', '/MenuBar',
      '--method', `com.canonical.dbusmenu.${method}`, ...args),
    // Page events raised by the client's module `native`, recorded from now on.
    async recordPageEvents() {
      await host.evaluate(`window.__seen = []; for (const name of ['bt-open-chat', 'bt-native-new-chat', 'bt-native-lock'])
        window.addEventListener(name, (e) => window.__seen.push([name, e.detail ?? null]));`);
      return () => host.evaluate('return window.__seen');
    },
    async close() {
      monitor.kill();
      await session.close();
    },
  };
}

const invoke = (host, command, args) => host.evaluate(
  `try { return { value: await window.__CORVALIN_HOST__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}) }; }
   catch (e) { return { error: e, type: typeof e }; }`);

const isShown = async (host) => (await visibleWindows(host.pid)).length > 0;
const waitShown = (host) => waitUntil(() => isShown(host), { what: 'the window to be shown' });
const waitHidden = (host) => waitUntil(async () => !(await isShown(host)), { what: 'the window to be hidden' });

// The launcher updates seen so far, as [count, visible].
function launcherUpdates(signals) {
  const updates = [];
  for (const block of signals.split(/\n(?=signal )/)) {
    if (!block.includes('interface=com.canonical.Unity.LauncherEntry; member=Update')) continue;
    assert.match(block, new RegExp(`string "application://${appId().replaceAll('.', '\\.')}\\.desktop"`));
    const count = /string "count"\s+variant\s+int64 (-?\d+)/.exec(block);
    const visible = /string "count-visible"\s+variant\s+boolean (true|false)/.exec(block);
    updates.push([Number(count[1]), visible[1] === 'true']);
  }
  return updates;
}

test('commands: answers as JSON values, refusals that name the argument and the command', { timeout: 120000 }, async () => {
  const h = await startHost();
  try {
    assert.deepEqual(await invoke(h.host, 'native_show_window', {}), { value: null });
    assert.deepEqual(await invoke(h.host, 'take_pending_deep_link', {}), { value: null });
    const refusals = [
      ['set_native_badge', {}, 'invalid args `count` for command `set_native_badge`: missing required key `count`'],
      ['set_native_badge', { count: '3' }, 'invalid args `count` for command `set_native_badge`: expected a signed 64-bit integer'],
      ['set_native_autostart', { enabled: 'yes' }, 'invalid args `enabled` for command `set_native_autostart`: expected a boolean'],
      ['set_native_badge', [3], 'invalid args for command `set_native_badge`: expected an object'],
      ['open_file', { path: '/etc/passwd' }, 'command `open_file` not found'],
    ];
    for (const [command, args, text] of refusals) {
      assert.deepEqual(await invoke(h.host, command, args), { error: text, type: 'string' }, command);
    }
    // A request the page cannot even serialise is refused in the page, and the bridge still works.
    const cyclic = await h.host.evaluate(`const a = {}; a.self = a;
      try { await window.__CORVALIN_HOST__.invoke('set_native_badge', a); return 'answered'; } catch (e) { return e; }`);
    assert.match(cyclic, /^invalid args for command `set_native_badge`: /);
    // A malformed message straight to the handler gets a clear refusal too.
    const raw = await h.host.evaluate(`try { return await window.webkit.messageHandlers.corvalinHost.postMessage('{"command":'); }
      catch (e) { return String(e?.message ?? e); }`);
    assert.match(raw, /malformed host request/);
    assert.deepEqual(await invoke(h.host, 'set_native_badge', { count: 2 }), { value: null });
  } finally {
    await h.close();
  }
});

test('set_native_badge: launcher count and visibility, tray title and tooltip for 3, 0 and -1', { timeout: 120000 }, async () => {
  const h = await startHost();
  try {
    assert.match(await h.trayProperty('org.kde.StatusNotifierItem', 'ToolTip'), /'corvalin · connected'/);
    const cases = [
      [3, [3, true], '3', 'corvalin · 3 unread'],
      [0, [0, false], '', 'corvalin · connected'],
      [-1, [0, false], '', 'corvalin · connected'],
    ];
    for (const [count, launcher, title, tooltip] of cases) {
      const before = launcherUpdates(h.signals()).length;
      assert.deepEqual(await invoke(h.host, 'set_native_badge', { count }), { value: null });
      const updates = await waitUntil(() => {
        const all = launcherUpdates(h.signals());
        return all.length > before && all;
      }, { what: `the launcher update for ${count}` });
      assert.deepEqual(updates.at(-1), launcher, `launcher for ${count}`);
      assert.equal(await h.trayProperty('org.kde.StatusNotifierItem', 'XAyatanaLabel'), `(<'${title}'>,)`);
      assert.match(await h.trayProperty('org.kde.StatusNotifierItem', 'ToolTip'), new RegExp(`'${tooltip}'`));
    }
    // The client's wrapper sends what is not a number as 0.
    const before = launcherUpdates(h.signals()).length;
    await h.host.evaluate(`const m = await import('/js/native.js'); await m.nativeSetBadge('lots');`);
    const updates = await waitUntil(() => { const all = launcherUpdates(h.signals()); return all.length > before && all; },
      { what: 'the launcher update from nativeSetBadge' });
    assert.deepEqual(updates.at(-1), [0, false]);
  } finally {
    await h.close();
  }
});

test('tray: primary activation shows a hidden or minimised window; each menu item; Quit exits with 0', { timeout: 150000 }, async () => {
  const h = await startHost(['--hidden']);
  try {
    assert.equal(await isShown(h.host), false, 'a --hidden start showed the window');
    const layout = await h.menu('GetLayout', '0', '10', '[]');
    const labels = [...layout.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1]);
    assert.deepEqual(labels, ['Open corvalin', 'New chat', 'Lock', 'Quit']);
    assert.equal(await h.trayProperty('org.kde.StatusNotifierItem', 'ItemIsMenu'), '(<false>,)');

    // Only the primary activation shows the window; the secondary one leaves it to the menu.
    await h.tray('SecondaryActivate', '0', '0');
    await h.tray('ContextMenu', '0', '0');
    await sleep(800);
    assert.equal(await isShown(h.host), false, 'a secondary activation showed the window');
    await h.tray('Activate', '0', '0');
    await waitShown(h.host);

    // Iconified. Xvfb runs no window manager to honour a minimise request, so the window is taken
    // off the screen the way a manager iconifies it: unmapped behind GTK's back.
    const [id] = await visibleWindows(h.host.pid);
    await run('xdotool', ['windowunmap', '--sync', id], { env: h.session.env, timeout: 10000 });
    await waitHidden(h.host);
    await h.tray('Activate', '0', '0');
    await waitShown(h.host);

    const seen = await h.recordPageEvents();
    const items = { show: 1, newChat: 2, lock: 3, quit: 4 };
    for (const [item, event] of [[items.show, null], [items.newChat, 'bt-native-new-chat'], [items.lock, 'bt-native-lock']]) {
      await requestClose((await visibleWindows(h.host.pid))[0]);
      await waitHidden(h.host);
      await h.menu('Event', String(item), 'clicked', '<int32 0>', '0');
      await waitShown(h.host);
      if (event) await waitUntil(async () => (await seen()).some(([name]) => name === event), { what: event });
    }
    assert.deepEqual((await seen()).map(([name]) => name), ['bt-native-new-chat', 'bt-native-lock']);
    // Items a panel does not know about are reported back, and do nothing.
    assert.equal(await h.menu('EventGroup', '[(99, "clicked", <int32 0>, uint32 0)]'), '([99],)');
    assert.ok(h.host.running);

    await requestClose((await visibleWindows(h.host.pid))[0]);
    await waitHidden(h.host);
    await h.menu('Event', String(items.quit), 'clicked', '<int32 0>', '0');
    const { code } = await h.host.waitForExit(20000);
    assert.equal(code, 0);
  } finally {
    await h.close();
  }
});

test('deep links: a second launch with a link shows the window and opens the chat; --hidden changes nothing', { timeout: 150000 }, async () => {
  const h = await startHost();
  try {
    await h.session.primaryRegistered();
    const seen = await h.recordPageEvents();
    const second = async (args) => {
      const process = h.session.launch(bins.host, args);
      const { code } = await process.waitForExit(20000);
      assert.equal(code, 0, process.output.join('\n'));
    };
    await requestClose((await visibleWindows(h.host.pid))[0]);
    await waitHidden(h.host);
    await second(['corvalin://chat/BOB']);
    await waitShown(h.host);
    await waitUntil(async () => (await seen()).length > 0, { what: 'bt-open-chat' });
    assert.deepEqual(await seen(), [['bt-open-chat', { peerId: 'bob' }]]);
    // The link stays pending for a client that reloads: answered once, then null.
    assert.deepEqual(await invoke(h.host, 'take_pending_deep_link', {}), { value: 'corvalin://chat/BOB' });
    assert.deepEqual(await invoke(h.host, 'take_pending_deep_link', {}), { value: null });

    // Links the client does not accept show the window and open nothing.
    for (const link of ['corvalin://chat/bob/extra', 'corvalin://chat/', 'corvalin://chat/b%20ob', `corvalin://chat/${'a'.repeat(129)}`]) {
      await second([link]);
    }
    await second(['corvalin://new-chat/']);
    await waitUntil(async () => (await seen()).length === 2, { what: 'bt-native-new-chat' });
    assert.deepEqual((await seen())[1], ['bt-native-new-chat', null]);
    // The host keeps whatever came last; judging links is the client's part.
    assert.deepEqual(await invoke(h.host, 'take_pending_deep_link', {}), { value: 'corvalin://new-chat/' });

    await requestClose((await visibleWindows(h.host.pid))[0]);
    await waitHidden(h.host);
    await second(['--hidden']);
    await second(['--hidden', 'corvalin://chat/carol']);
    await sleep(1500);
    assert.equal(await isShown(h.host), false, 'a second start with --hidden showed the window');
    assert.equal((await seen()).length, 2);
    assert.deepEqual(await invoke(h.host, 'take_pending_deep_link', {}), { value: null });
    await second([]);
    await waitShown(h.host);
  } finally {
    await h.close();
  }
});

test('a launch link waits for the client, which collects it once at boot', { timeout: 120000 }, async () => {
  const h = await startHost(['corvalin://chat/Alice']);
  try {
    // The client took it while booting (and keeps the chat for after sign-in), so nothing is left.
    assert.deepEqual(await invoke(h.host, 'take_pending_deep_link', {}), { value: null });
  } finally {
    await h.close();
  }
});

test('launch at login writes and removes the autostart entry with --hidden', { timeout: 120000 }, async () => {
  const h = await startHost();
  const entry = join(h.session.env.XDG_CONFIG_HOME, 'autostart', `${appId()}.desktop`);
  try {
    const native = (call) => h.host.evaluate(`const m = await import('/js/native.js'); return await m.${call};`);
    assert.equal(await native('nativeAutostartEnabled()'), false);
    assert.equal(await native('setNativeAutostart(true)'), true);
    const text = await readFile(entry, 'utf8');
    assert.match(text, /^\[Desktop Entry\]\n/);
    assert.match(text, new RegExp(`\\nExec="${bins.testhost.replaceAll('.', '\\.')}" --hidden\\n`));
    assert.equal(await native('setNativeAutostart(false)'), false);
    await assert.rejects(access(entry));
    assert.equal(await native('setNativeAutostart(false)'), false, 'turning it off twice');
  } finally {
    await h.close();
  }
});

test('push registration: the stand-in platform reports through did-fail; the client gets the text', { timeout: 120000 }, async () => {
  const h = await startHost();
  try {
    const outcome = await h.host.evaluate(`const m = await import('/js/native.js');
      const both = [m.nativeRegisterRemoteNotifications({ timeout: 10000 }), m.nativeRegisterRemoteNotifications({ timeout: 10000 })];
      return await Promise.all(both.map((p) => p.then((t) => 'token ' + t, (e) => 'error ' + e.message)));`);
    assert.deepEqual(outcome, Array(2).fill('error Push notification registration is not available on this platform'));
    assert.deepEqual(await invoke(h.host, 'native_unregister_remote_notifications', {}), { value: null });
  } finally {
    await h.close();
  }
});
