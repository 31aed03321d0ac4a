// The host's script interface: what the desktop host offers the page through the bridge object it
// installs before any script runs (window.__CORVALIN_HOST__). Commands answer once; events reach
// every listener; the notification operations are commands and an event of the same bridge.
// In a browser there is no bridge, and `hostInterface()` answers null.

function bridge() {
  const host = globalThis.__CORVALIN_HOST__;
  return host && typeof host.invoke === 'function' ? host : null;
}

export function hostInterface() {
  const host = bridge();
  if (!host) return null;
  const invoke = (command, args = {}) => host.invoke(command, args);
  const listen = typeof host.listen === 'function' ? (event, handler) => host.listen(event, handler) : null;
  return {
    invoke,
    listen,
    notifications: {
      /** true, false, or null while undecided */
      isPermissionGranted: () => invoke('notification_permission_state'),
      /** "granted", "denied" or "default" */
      requestPermission: () => invoke('notification_request_permission'),
      sendNotification: ({ title, body, sound, group, actionTypeId, extra } = {}) => invoke('notification_show', {
        title: String(title ?? ''),
        body: String(body ?? ''),
        ...(sound ? { sound: String(sound) } : {}),
        ...(group ? { group: String(group) } : {}),
        ...(actionTypeId ? { actionTypeId: String(actionTypeId) } : {}),
        ...(extra && typeof extra === 'object' ? { extra } : {}),
      }),
      registerActionTypes: (types) => invoke('notification_register_action_types', { types }),
      // The handler receives the report: { actionId, actionTypeId, notification: { ..., extra } }.
      onAction: listen ? (handler) => listen('notification-action', (event) => handler(event?.payload)) : null,
    },
  };
}
