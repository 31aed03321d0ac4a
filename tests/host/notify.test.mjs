// The host end to end with the real service and a real notification server: a user signs up in
// the host's client, a second user writes from Chromium, and with the window hidden the message
// raises a notification through notification-daemon that names neither sender nor text unless
// previews are on. A click on the pop-up (its default action, standing for "open") shows the
// window and opens that chat; so does a chat link handed over by a second launch, at once or,
// when it arrives on a locked client, after the unlock.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { startService } from '../helpers/service.mjs';
import { launchProfile } from '../helpers/browser.mjs';
import { bins, openSession, waitUntil, visibleWindows, requestClose, signUpScript } from './harness.mjs';

const run = promisify(execFile);
const HOST_USER = 'hana_desk';
const PEER = 'petr_desk';
const PASSWORD = 'heslo-k-testu-1';
const NOTIFICATION_DAEMON = '/usr/lib/notification-daemon/notification-daemon';

let service;
let session;
let daemon;
let monitorProcess;
let host;
let peer;
let notifyCalls = '';

// The Notify calls seen on the bus, as { summary, body, actions }.
function notifications() {
  const found = [];
  for (const block of notifyCalls.split(/\n(?=method call )/)) {
    // Complete once its last argument, the expiry timeout, has been printed.
    if (!block.includes('member=Notify') || !/\n {3}int32 -?\d+\s*$/.test(block)) continue;
    const [head, actionList] = block.split(/\n {3}array \[/);
    const strings = (text) => [...text.matchAll(/^ +string "((?:[^"\\]|\\.)*)"$/gm)].map((m) => m[1]);
    // app_name, app_icon, summary, body; then the first array, the actions
    const [, , summary, body] = strings(head);
    found.push({ summary, body, actions: strings(actionList.split(/\n {3}\]/)[0]) });
  }
  return found;
}

async function signUpInHost() {
  await host.evaluate(signUpScript(HOST_USER, PASSWORD), 60000);
}

async function signUpInChromium() {
  const { page } = peer;
  await page.goto(service.origin + '/app/index.html', { timeout: 20000 });
  await page.waitForFunction(() => !document.getElementById('auth-screen')?.classList.contains('hidden'), null, { timeout: 20000 });
  await page.click('#tab-signup');
  await page.fill('#su-username', PEER);
  await page.fill('#su-password', PASSWORD);
  await page.fill('#su-password2', PASSWORD);
  await page.click('#su-submit');
  await page.waitForFunction(() => document.getElementById('conn-state')?.classList.contains('online'), null, { timeout: 30000 });
  await page.evaluate(async (p) => (await import('/js/render.js')).openChat(p), HOST_USER);
}

async function sendFromPeer(text) {
  await peer.page.fill('#composer-input', text);
  await peer.page.press('#composer-input', 'Enter');
}

const activePeer = () => host.evaluate(`return (await import('/js/state.js')).state.activePeerId ?? null;`);

async function hideHostWindow() {
  const [id] = await visibleWindows(host.pid);
  if (id) await requestClose(id);
  await waitUntil(async () => (await visibleWindows(host.pid)).length === 0, { what: 'the host window to hide' });
  await host.evaluate(`for (let i = 0; i < 100 && document.visibilityState !== 'hidden'; i++) await new Promise((r) => setTimeout(r, 50));`);
}

// notification-daemon leaves the bus once it has shown nothing for a while; a desktop starts it
// again by D-Bus activation, the test by hand.
async function ensureDaemon() {
  if (daemon && daemon.exitCode === null && daemon.signalCode === null) return;
  daemon = spawn(NOTIFICATION_DAEMON, [], { env: session.env, stdio: 'ignore' });
  await run('gdbus', ['wait', '--session', '--timeout', '15', 'org.freedesktop.Notifications'], { env: session.env, timeout: 20000 });
}

before(async () => {
  service = await startService({ args: ['--allow-origin', 'corvalin-app://localhost', '--password-hash-cost', 'minimal'] });
  session = await openSession();
  await ensureDaemon();
  const monitor = spawn('dbus-monitor', ['--session', 'type=method_call,interface=org.freedesktop.Notifications,member=Notify'],
    { env: session.env, stdio: ['ignore', 'pipe', 'ignore'] });
  monitor.stdout.on('data', (chunk) => { notifyCalls += chunk; });
  monitorProcess = monitor;
  host = session.launch(bins.testhost, [], {
    CORVALIN_TESTHOST_API_ORIGIN: service.origin,
    CORVALIN_TESTHOST_WS_URL: service.wsUrl,
  });
  await host.waitForEvent({ event: 'page' }, 40000);
  peer = await launchProfile();
});

after(async () => {
  await peer?.close();
  monitorProcess?.kill();
  daemon?.kill();
  await session?.close();
  await service?.stop();
});

test('a message to a hidden window notifies without sender or text; "open" shows the window and the chat', { timeout: 240000 }, async () => {
  await signUpInHost();
  await signUpInChromium();
  await hideHostWindow();
  await ensureDaemon();

  await sendFromPeer('tajná zpráva pro Hanu');
  const shown = await waitUntil(() => notifications()[0], { what: 'a Notify call', timeout: 30000 });
  assert.equal(shown.summary, 'corvalin');
  assert.equal(shown.body, 'New encrypted message');
  assert.deepEqual(shown.actions, ['default', 'Open', 'open', 'Open'], notifyCalls);
  assert.ok(!notifyCalls.includes('tajná') && !notifyCalls.includes(PEER), 'the notification leaked the sender or the text');

  // A click on the pop-up, as a user would.
  const popup = await waitUntil(async () => (await visibleWindows(daemon.pid))[0], { what: 'the notification pop-up' });
  await run('xdotool', ['mousemove', '--window', popup, '30', '30', 'click', '1'], { timeout: 10000 });
  await waitUntil(async () => (await visibleWindows(host.pid)).length > 0, { what: 'the host window to be shown' });
  await waitUntil(async () => (await activePeer()) === PEER, { what: `the chat with ${PEER} to open` });
});

test('with previews on, the notification carries the sender and the text', { timeout: 120000 }, async () => {
  await host.evaluate(`const { state } = await import('/js/state.js'); state.settings.notificationPreviews = true;
    const render = await import('/js/render.js');
    render.closeConversationView();
    // Let the chat list's redraw finish while the page is still shown: a redraw waiting for a
    // display frame when the window hides never runs (reported, render.js).
    await render.refreshChatList();`);
  await hideHostWindow();
  await ensureDaemon();
  const before = notifications().length;
  await sendFromPeer('ahoj s náhledem');
  const shown = await waitUntil(() => notifications()[before], { what: 'a second Notify call', timeout: 30000 });
  assert.equal(shown.summary, PEER);
  assert.equal(shown.body, 'ahoj s náhledem');
});

test('a link from a second launch shows the hidden window and opens that chat', { timeout: 120000 }, async () => {
  await host.evaluate(`const render = await import('/js/render.js'); render.closeConversationView(); await render.refreshChatList();`);
  assert.equal(await activePeer(), null);
  await hideHostWindow();
  await session.primaryRegistered();
  const second = session.launch(bins.host, [`corvalin://chat/${PEER.toUpperCase()}`]);
  assert.equal((await second.waitForExit(20000)).code, 0, second.output.join('\n'));
  await waitUntil(async () => (await visibleWindows(host.pid)).length > 0, { what: 'the host window to be shown' });
  await waitUntil(async () => (await activePeer()) === PEER, { what: `the chat with ${PEER} to open` });
});

test('a chat link that arrives while locked opens the chat after the unlock', { timeout: 120000 }, async () => {
  const probe = (script) => host.evaluate(script, 5000).catch(() => null);  // the page reloads on lock
  await run('gdbus', ['call', '--session', '--dest', `org.kde.StatusNotifierItem-${host.pid}-1`, '--object-path', '/MenuBar',
    '--method', 'com.canonical.dbusmenu.Event', '3', 'clicked', '<int32 0>', '0'], { env: session.env, timeout: 10000 });
  await waitUntil(() => probe(`return !document.getElementById('unlock')?.classList.contains('hidden') && document.readyState === 'complete';`),
    { what: 'the unlock screen', timeout: 30000 });
  await hideHostWindow();
  const second = session.launch(bins.host, [`corvalin://chat/${PEER}`]);
  assert.equal((await second.waitForExit(20000)).code, 0, second.output.join('\n'));
  await waitUntil(async () => (await visibleWindows(host.pid)).length > 0, { what: 'the host window to be shown' });
  assert.equal(await activePeer(), null, 'a chat opened while locked');
  await host.evaluate(`const input = document.getElementById('unlock-password'); input.value = ${JSON.stringify(PASSWORD)};
    input.dispatchEvent(new Event('input', { bubbles: true })); document.getElementById('unlock-submit').click();`);
  await waitUntil(async () => (await activePeer()) === PEER, { what: `the chat with ${PEER} to open after the unlock`, timeout: 30000 });
});
