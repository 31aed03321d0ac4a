// The client's module `native` on its own: the link parser, device tokens, the chats that shown
// notifications belong to, the token waiters, and what it does outside the host. The host itself
// is exercised for real in tests/host/desktop.test.mjs; here a recording stand-in answers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { parseNativeDeepLink, acceptDeviceToken, createNative, MAX_NOTIFICATION_ROUTES } from '../../client/js/native.js';
import * as pageNative from '../../client/js/native.js';

test('deep links: what opens a chat, what opens the dialog, what is ignored', () => {
  const cases = [
    ['corvalin://chat/bob', { action: 'chat', peerId: 'bob' }],
    ['  CORVALIN://CHAT/BoB  ', { action: 'chat', peerId: 'bob' }],
    ['corvalin://chat/al%2Ece', { action: 'chat', peerId: 'al.ce' }],
    ['corvalin://chat/%20bob%20', { action: 'chat', peerId: 'bob' }],
    ['corvalin://new-chat', { action: 'new-chat' }],
    ['corvalin://New-Chat/', { action: 'new-chat' }],
    ['corvalin://new-chat//', null],
    ['corvalin://chat/bob/', null],
    ['corvalin://chat/', null],
    ['corvalin://chat/bo%20b', null],
    ['corvalin://chat/%E0%A4%A', null],
    ['corvalin://chat/bob?x=1', null],
    ['corvalin://chat/bob#x', null],
    ['corvalin://chat/' + 'a'.repeat(128), { action: 'chat', peerId: 'a'.repeat(128) }],
    ['corvalin://chat/' + 'a'.repeat(129), null],
    ['corvalin://chat/b%C3%B6b', null],
    ['corvalinx://chat/bob', null],
    ['https://chat/bob', null],
    ['', null],
    [null, null],
    [42, null],
  ];
  for (const [link, expected] of cases) assert.deepEqual(parseNativeDeepLink(link), expected, String(link));
});

test('device tokens: 32 to 256 hexadecimal characters of even length, kept in lower case', () => {
  assert.equal(acceptDeviceToken(' ' + 'AB'.repeat(32) + '\n'), 'ab'.repeat(32));
  assert.equal(acceptDeviceToken('a'.repeat(256)), 'a'.repeat(256));
  for (const bad of ['a'.repeat(30), 'a'.repeat(33), 'a'.repeat(258), 'g'.repeat(32), '', null, undefined, {}]) {
    assert.equal(acceptDeviceToken(bad), null, String(bad));
  }
});

test('outside the host every operation answers its neutral value and invokes nothing', async () => {
  assert.equal(pageNative.isNativeApp, false);
  await pageNative.initNativeBridge();
  assert.equal(await pageNative.nativeRegisterRemoteNotifications(), '');
  assert.equal(await pageNative.nativeAutostartEnabled(), false);
  assert.equal(await pageNative.setNativeAutostart(true), false);
  assert.equal(await pageNative.nativeNotificationPermission({ request: true }), 'unsupported');
  assert.equal(await pageNative.sendNativeNotification({ peerId: 'bob', title: 't', body: 'b' }), false);
  assert.equal(await pageNative.nativeSetBadge(3), undefined);
  const bare = createNative({ isNative: false, host: null, dispatch: () => {} });
  await assert.rejects(bare.invoke('native_show_window', {}), /Native bridge unavailable/);
});

// A stand-in for the host's script interface that records what it is asked.
function recordingHost({ granted = true } = {}) {
  const calls = [];
  const listeners = new Map();
  const shown = [];
  let actionHandler = null;
  const host = {
    invoke: async (command, args) => { calls.push([command, args]); return command === 'take_pending_deep_link' ? null : null; },
    listen: async (event, handler) => { listeners.set(event, handler); return () => listeners.delete(event); },
    notifications: {
      isPermissionGranted: async () => granted,
      requestPermission: async () => 'denied',
      sendNotification: async (options) => { shown.push(options); },
      registerActionTypes: async () => {},
      onAction: async (handler) => { actionHandler = handler; },
    },
  };
  return {
    host, calls, shown,
    emit: (event, payload) => listeners.get(event)?.({ event, payload }),
    act: (report) => actionHandler(report),
  };
}

test('notifications name neither sender nor text unless previews are on; a click opens the chat', async () => {
  const fake = recordingHost();
  const events = [];
  const native = createNative({ isNative: true, host: fake.host, dispatch: (name, detail) => events.push([name, detail]) });
  await native.initNativeBridge();
  assert.equal(await native.sendNativeNotification({ peerId: 'bob', title: 'Bob', body: 'hi there' }), true);
  assert.equal(await native.sendNativeNotification({ peerId: 'carol', title: 'Carol', body: 'ahoj', preview: true }), true);
  assert.equal(await native.sendNativeNotification({ title: 'Call', kind: 'call' }), true);
  const [plain, previewed, call] = fake.shown;
  assert.deepEqual({ ...plain, extra: { kind: plain.extra.kind } }, {
    title: 'corvalin', body: 'New encrypted message', sound: 'Ping', group: 'corvalin-chat',
    actionTypeId: 'message', extra: { kind: 'message' },
  });
  assert.equal(previewed.title, 'Carol');
  assert.equal(previewed.body, 'ahoj');
  assert.equal(call.body, 'Incoming encrypted call');
  assert.equal(call.sound, 'Blow');

  fake.act({ actionId: 'open', notification: { extra: plain.extra } });
  assert.deepEqual(events.at(-1), ['bt-open-chat', { peerId: 'bob' }]);
  assert.deepEqual(fake.calls.at(-1), ['native_show_window', {}]);
  // A route is used once; a report without one only shows the window.
  events.length = 0;
  fake.act({ notification: { extra: plain.extra } });
  fake.act({});
  assert.deepEqual(events, []);
});

test('after 300 notifications without a click the 256 most recent routes are kept', async () => {
  const fake = recordingHost();
  const native = createNative({ isNative: true, host: fake.host, dispatch: () => {} });
  for (let i = 0; i < 300; i++) await native.sendNativeNotification({ peerId: 'peer' + i, title: 't', body: 'b' });
  const routes = native.inspect().notificationRoutes;
  assert.equal(routes.size, MAX_NOTIFICATION_ROUTES);
  assert.deepEqual([...routes.values()][0], 'peer44');
  assert.deepEqual([...routes.values()].at(-1), 'peer299');
});

test('without permission nothing is shown', async () => {
  const fake = recordingHost({ granted: false });
  const native = createNative({ isNative: true, host: fake.host, dispatch: () => {} });
  assert.equal(await native.sendNativeNotification({ peerId: 'bob', title: 't', body: 'b' }), false);
  assert.equal(await native.nativeNotificationPermission(), 'prompt');
  assert.equal(await native.nativeNotificationPermission({ request: true }), 'denied');
  assert.deepEqual(fake.shown, []);
});

test('token waiters: two callers share one token; a malformed token is dropped; errors and time-outs', async () => {
  const fake = recordingHost();
  const native = createNative({ isNative: true, host: fake.host, dispatch: () => {} });
  await native.initNativeBridge();
  const first = native.nativeRegisterRemoteNotifications();
  const second = native.nativeRegisterRemoteNotifications();
  fake.emit('native-apns-token', 'zz'.repeat(32));  // not a token: the waiters keep waiting
  fake.emit('native-apns-token', 'AB'.repeat(32));
  assert.equal(await first, 'ab'.repeat(32));
  assert.equal(await second, 'ab'.repeat(32));

  const failing = native.nativeRegisterRemoteNotifications();
  fake.emit('native-apns-error', '');
  await assert.rejects(failing, { message: 'APNs registration failed' });
  const described = native.nativeRegisterRemoteNotifications();
  fake.emit('native-apns-error', 'Push notification registration is not available on this platform');
  await assert.rejects(described, { message: 'Push notification registration is not available on this platform' });

  // A registration that never answers settles with the token accepted earlier.
  assert.equal(await native.nativeRegisterRemoteNotifications({ timeout: 20 }), 'ab'.repeat(32));
  await native.nativeUnregisterRemoteNotifications();
  await assert.rejects(native.nativeRegisterRemoteNotifications({ timeout: 20 }), { message: 'APNs registration timed out' });
  assert.equal(native.inspect().apnsWaiters, 0);
});

test('badge counts are sent as non-negative integers', async () => {
  const fake = recordingHost();
  const native = createNative({ isNative: true, host: fake.host, dispatch: () => {} });
  for (const [given, sent] of [[3, 3], ['7', 7], ['many', 0], [-4, 0], [undefined, 0], [2.9, 2], [Infinity, 0]]) {
    await native.nativeSetBadge(given);
    assert.deepEqual(fake.calls.at(-1), ['set_native_badge', { count: sent }], String(given));
  }
});

test('host events become page events; a pending link is collected once at start', async () => {
  const fake = recordingHost();
  fake.host.invoke = async (command, args) => {
    fake.calls.push([command, args]);
    return command === 'take_pending_deep_link' ? 'corvalin://CHAT/Bob' : null;
  };
  const events = [];
  const native = createNative({ isNative: true, host: fake.host, dispatch: (name, detail) => events.push([name, detail]) });
  await native.initNativeBridge();
  await native.initNativeBridge();
  assert.deepEqual(events, [['bt-open-chat', { peerId: 'bob' }]]);
  assert.equal(fake.calls.filter(([c]) => c === 'take_pending_deep_link').length, 1);
  fake.emit('native-new-chat', null);
  fake.emit('native-lock-requested', null);
  fake.emit('native-deep-link', 'corvalin://new-chat');
  fake.emit('native-deep-link', 'corvalin://chat/bob/extra');
  assert.deepEqual(events.slice(1).map(([name]) => name), ['bt-native-new-chat', 'bt-native-lock', 'bt-native-new-chat']);
});
