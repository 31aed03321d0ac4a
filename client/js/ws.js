// The one live connection to the relay: authenticate, reconnect with back-off, and hand every
// incoming frame to the handler registered for its type. This module knows nothing about what
// the frames mean; features register handlers and call wsSend.
import { state } from './state.js';
import { websocketUrl } from './runtime.js';
import { RECONNECT_MAX_MS } from './constants.js';

const handlers = new Map();
let reconnectTimer = null;

export function registerWsHandler(type, handler) {
  handlers.set(type, handler);
}

export function wsSend(frame) {
  const ws = state.ws;
  if (!ws || ws.readyState !== WebSocket.OPEN) return false;
  ws.send(JSON.stringify(frame));
  return true;
}

export function setConn(online) {
  const node = document.getElementById('conn-state');
  if (!node) return;
  node.classList.toggle('online', !!online);
  node.textContent = online ? 'připojeno · šifrováno' : 'připojuji…';
}

async function dispatch(text) {
  let frame;
  try { frame = JSON.parse(text); } catch { return; }
  if (!frame || typeof frame !== 'object') return;
  const handler = handlers.get(frame.type);
  if (!handler) return;
  try {
    await handler(frame);
  } catch (err) {
    console.warn('ws handler error:', frame.type, err?.message || err);
  }
}

function detach(ws) {
  ws.onopen = null;
  ws.onmessage = null;
  ws.onerror = null;
  ws.onclose = null;
}

/**
 * Opens a connection and makes it the only one: an earlier connection is closed without
 * scheduling a reconnect of its own, and a pending reconnect is cancelled, so a second start in
 * the same page life still ends with exactly one live connection.
 */
export function connectWS() {
  clearTimeout(reconnectTimer);
  reconnectTimer = null;
  const previous = state.ws;
  if (previous) {
    detach(previous);
    try { previous.close(); } catch { /* already closed */ }
  }
  state.wsReady = false;
  const ws = new WebSocket(websocketUrl());
  state.ws = ws;
  ws.onopen = () => {
    ws.send(JSON.stringify({ type: 'auth', token: state.me?.token ?? null }));
  };
  ws.onmessage = (event) => {
    if (typeof event.data === 'string') dispatch(event.data);
  };
  ws.onerror = () => {
    try { ws.close(); } catch { /* closing anyway */ }
  };
  ws.onclose = () => {
    detach(ws);
    if (state.ws !== ws) return;
    state.wsReady = false;
    setConn(false);
    // Without a token every attempt would only be refused again; the next sign-in reconnects.
    if (!state.me?.token) {
      const node = document.getElementById('conn-state');
      if (node) node.textContent = 'odpojeno';
      return;
    }
    const delay = state.reconnectDelay;
    reconnectTimer = setTimeout(() => { reconnectTimer = null; connectWS(); }, delay);
    state.reconnectDelay = Math.min(delay * 1.6, RECONNECT_MAX_MS);
  };
  return ws;
}

/** Closes the connection for good (until the next connectWS); used when the session ends. */
export function closeWS() {
  clearTimeout(reconnectTimer);
  reconnectTimer = null;
  const ws = state.ws;
  if (!ws) return;
  try { ws.close(); } catch { /* already closed */ }
}
