// The client's side of the desktop host: host commands wrapped as plain operations, host events
// turned into page-wide events (bt-open-chat, bt-native-new-chat, bt-native-lock), the waiters for
// a remote-notification device token, and which chat a shown notification belongs to.
// In a browser every operation returns its neutral value at once and invokes nothing.
import { isNativeApp as runtimeIsNativeApp } from './runtime.js';
import { hostInterface } from './host-bridge.js';

export const MAX_NOTIFICATION_ROUTES = 256;
const TOKEN_RE = /^[0-9a-f]{32,256}$/;
const PEER_RE = /^[a-z0-9._-]{1,128}$/;
const GENERIC_TEXT = { call: 'Incoming encrypted call', group: 'New encrypted group message' };

/** The deep-link parser: { action: 'new-chat' }, { action: 'chat', peerId } or null. */
export function parseNativeDeepLink(text) {
  if (typeof text !== 'string') return null;
  const link = text.trim();
  if (/^corvalin:\/\/new-chat\/?$/i.test(link)) return { action: 'new-chat' };
  const chat = /^corvalin:\/\/chat\/([^/?#]+)$/i.exec(link);
  if (!chat) return null;
  let peerId;
  try { peerId = decodeURIComponent(chat[1]); } catch { return null; }
  peerId = peerId.trim().toLowerCase();
  return PEER_RE.test(peerId) ? { action: 'chat', peerId } : null;
}

/** A device token as the client keeps it, or null when it is not one. */
export function acceptDeviceToken(payload) {
  const token = String(payload ?? '').trim().toLowerCase();
  return TOKEN_RE.test(token) && token.length % 2 === 0 ? token : null;
}

function makeRouteId(crypto) {
  if (typeof crypto?.randomUUID === 'function') return crypto.randomUUID();
  return Date.now() + '-' + Math.random().toString(36).slice(2, 10);
}

/**
 * The module's state and operations over one page's host interface. `dispatch(name, detail)`
 * raises a page-wide event. Exported for tests; the page uses the instance below.
 */
export function createNative({ isNative, host, dispatch, crypto = globalThis.crypto } = {}) {
  const inHost = !!isNative && !!host;
  let initialized = false;
  let actionTypesRegistered = false;
  let remoteDeviceToken = '';
  const apnsWaiters = new Set();
  const notificationRoutes = new Map();

  function invoke(command, args) {
    if (!inHost || typeof host.invoke !== 'function') return Promise.reject(new Error('Native bridge unavailable'));
    return host.invoke(command, args);
  }

  function handleDeepLink(text) {
    const link = parseNativeDeepLink(text);
    if (link?.action === 'chat') dispatch('bt-open-chat', { peerId: link.peerId });
    else if (link?.action === 'new-chat') dispatch('bt-native-new-chat');
  }

  function peerOfReport(report) {
    const notification = report?.notification ?? report;
    const routeId = String(notification?.extra?.routeId ?? notification?.data?.routeId ?? '');
    if (!routeId) return '';
    const peerId = notificationRoutes.get(routeId) || '';
    notificationRoutes.delete(routeId);
    return peerId;
  }

  function settleWaiters(outcome) {
    const waiters = [...apnsWaiters];
    apnsWaiters.clear();
    for (const waiter of waiters) outcome(waiter);
  }

  async function nativeShowWindow() {
    if (!inHost) return;
    await invoke('native_show_window', {});
  }

  async function initNativeBridge() {
    if (!inHost || initialized) return;
    initialized = true;
    const subscribe = async (event, handler) => {
      try { await host.listen(event, (e) => handler(e?.payload)); } catch { /* that input is simply missing */ }
    };
    if (typeof host.listen === 'function') {
      await subscribe('native-new-chat', () => dispatch('bt-native-new-chat'));
      await subscribe('native-lock-requested', () => dispatch('bt-native-lock'));
      await subscribe('native-deep-link', (payload) => handleDeepLink(payload));
      await subscribe('native-apns-token', (payload) => {
        const token = acceptDeviceToken(payload);
        if (!token) return;
        remoteDeviceToken = token;
        settleWaiters((w) => w.resolve(token));
      });
      await subscribe('native-apns-error', (payload) => {
        const text = typeof payload === 'string' && payload ? payload : 'APNs registration failed';
        settleWaiters((w) => w.reject(new Error(text)));
      });
    }
    const notifications = host.notifications;
    if (typeof notifications?.registerActionTypes === 'function' && !actionTypesRegistered) {
      actionTypesRegistered = true;
      try {
        await notifications.registerActionTypes([
          { id: 'message', actions: [{ id: 'open', title: 'Open', foreground: true }] },
        ]);
      } catch { /* notifications then open nothing */ }
    }
    if (typeof notifications?.onAction === 'function') {
      try {
        await notifications.onAction((report) => {
          const peerId = peerOfReport(report);
          nativeShowWindow().catch(() => {});
          if (peerId) dispatch('bt-open-chat', { peerId });
        });
      } catch { /* as above */ }
    }
    let pending = null;
    try { pending = await invoke('take_pending_deep_link', {}); } catch { pending = null; }
    if (typeof pending === 'string' && pending) handleDeepLink(pending);
  }

  function nativeRegisterRemoteNotifications({ timeout = 15000 } = {}) {
    if (!inHost) return Promise.resolve('');
    return new Promise((resolve, reject) => {
      let timer = null;
      const waiter = {
        resolve: (token) => { clearTimeout(timer); resolve(token); },
        reject: (error) => { clearTimeout(timer); reject(error); },
      };
      apnsWaiters.add(waiter);
      timer = setTimeout(() => {
        if (!apnsWaiters.delete(waiter)) return;
        if (remoteDeviceToken) resolve(remoteDeviceToken);
        else reject(new Error('APNs registration timed out'));
      }, timeout);
      invoke('native_register_remote_notifications', {}).catch((error) => {
        apnsWaiters.delete(waiter);
        waiter.reject(error instanceof Error ? error : new Error(String(error)));
      });
    });
  }

  async function nativeUnregisterRemoteNotifications() {
    if (!inHost) return;
    await invoke('native_unregister_remote_notifications', {});
    remoteDeviceToken = '';
  }

  async function nativeSetBadge(count) {
    if (!inHost) return;
    const n = Number(count);
    await invoke('set_native_badge', { count: Number.isFinite(n) ? Math.max(0, Math.trunc(n)) : 0 });
  }

  async function nativeAutostartEnabled() {
    if (!inHost) return false;
    return Boolean(await invoke('native_autostart_enabled', {}));
  }

  async function setNativeAutostart(enabled) {
    if (!inHost) return false;
    await invoke('set_native_autostart', { enabled: Boolean(enabled) });
    return nativeAutostartEnabled();
  }

  async function nativeNotificationPermission({ request = false } = {}) {
    const notifications = inHost ? host.notifications : null;
    if (typeof notifications?.isPermissionGranted !== 'function') return 'unsupported';
    if (await notifications.isPermissionGranted()) return 'granted';
    if (!request || typeof notifications.requestPermission !== 'function') return 'prompt';
    return notifications.requestPermission();
  }

  async function sendNativeNotification({ peerId, title, body, kind = 'message', preview = false } = {}) {
    if (!inHost) return false;
    if (await nativeNotificationPermission() !== 'granted') return false;
    if (typeof host.notifications?.sendNotification !== 'function') return false;
    const generic = GENERIC_TEXT[kind] || 'New encrypted message';
    const routeId = makeRouteId(crypto);
    if (peerId) {
      notificationRoutes.set(routeId, peerId);
      while (notificationRoutes.size > MAX_NOTIFICATION_ROUTES) {
        notificationRoutes.delete(notificationRoutes.keys().next().value);
      }
    }
    await host.notifications.sendNotification({
      title: preview ? title : 'corvalin',
      body: preview ? body : generic,
      sound: kind === 'call' ? 'Blow' : 'Ping',
      group: 'corvalin-chat',
      actionTypeId: 'message',
      extra: { routeId, kind },
    });
    return true;
  }

  return {
    initNativeBridge,
    nativeRegisterRemoteNotifications,
    nativeUnregisterRemoteNotifications,
    nativeShowWindow,
    nativeSetBadge,
    nativeAutostartEnabled,
    setNativeAutostart,
    nativeNotificationPermission,
    sendNativeNotification,
    invoke,
    // For tests: a view of the state kept for the page's life.
    inspect: () => ({ initialized, actionTypesRegistered, remoteDeviceToken, apnsWaiters: apnsWaiters.size, notificationRoutes: new Map(notificationRoutes) }),
  };
}

const page = createNative({
  isNative: runtimeIsNativeApp,
  host: runtimeIsNativeApp ? hostInterface() : null,
  dispatch: (name, detail) => globalThis.dispatchEvent?.(new CustomEvent(name, detail === undefined ? {} : { detail })),
});

export const isNativeApp = runtimeIsNativeApp;
export const {
  initNativeBridge, nativeRegisterRemoteNotifications, nativeUnregisterRemoteNotifications, nativeShowWindow,
  nativeSetBadge, nativeAutostartEnabled, setNativeAutostart, nativeNotificationPermission, sendNativeNotification,
} = page;
