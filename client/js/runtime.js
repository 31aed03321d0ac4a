// Whether the page runs inside the desktop host or as a plain web page, and where the service is.
// The mode is fixed for the life of the page.

const FALLBACK_API_ORIGIN = 'http://127.0.0.1:8080';
const FALLBACK_WS_URL = 'ws://127.0.0.1:8080/ws';

/**
 * Pure resolution of the mode and the service addresses, so that both modes can be checked
 * without a page. `env` carries what the page offers: the host bridge object, the build settings
 * the host injects, and the page's location.
 */
export function resolveRuntime({ hostBridge, build, location: loc } = {}) {
  const native = !!hostBridge || (loc && loc.protocol === 'corvalin-app:') || false;
  const settings = build && typeof build === 'object' ? build : {};
  const apiOrigin = native
    ? String(settings.apiOrigin || FALLBACK_API_ORIGIN).replace(/\/+$/, '')
    : '';
  const wsUrl = native ? String(settings.wsUrl || FALLBACK_WS_URL) : null;
  return {
    isNativeApp: native,
    API_ORIGIN: apiOrigin,
    apiUrl(path) {
      let p = String(path ?? '');
      if (!p.startsWith('/')) p = '/' + p;
      return apiOrigin + p;
    },
    websocketUrl() {
      if (native) return wsUrl;
      const secure = loc && loc.protocol === 'https:';
      const host = (loc && loc.host) || 'localhost';
      return (secure ? 'wss' : 'ws') + '://' + host + '/ws';
    },
  };
}

const here = resolveRuntime({
  hostBridge: globalThis.__CORVALIN_HOST__,
  build: globalThis.__CORVALIN_BUILD__,
  location: globalThis.location,
});

export const isNativeApp = here.isNativeApp;
export const API_ORIGIN = here.API_ORIGIN;
export const apiUrl = here.apiUrl;
export const websocketUrl = here.websocketUrl;
