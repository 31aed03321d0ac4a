// The client's one in-memory state record and the one way to call the service's HTTPS interface.
// Nothing here is persisted: what must survive a reload lives sealed in the local database.
import { apiUrl } from './runtime.js';

export const state = {
  me: null,
  privKey: null,
  settings: null,
  contacts: new Map(),
  presence: new Map(),
  groups: new Map(),
  activePeerId: null,
  activeIsGroup: false,
  activeIsChannel: false,
  announcementChannel: null,
  ws: null,
  wsReady: false,
  reconnectDelay: 1000,
  reply: null,
  msgEls: new Map(),
  lastDay: null,
  blobURLs: new Map(),
  drafts: new Map(),
  typingTimer: null,
  typingSent: false,
  pendingShare: '',
  lastMsgByPeer: new Map(),
};

function hasHeader(headers, name) {
  const wanted = name.toLowerCase();
  return Object.keys(headers).some((k) => k.toLowerCase() === wanted);
}

/** Calls the service with the session token when one is in memory; callers check the status. */
export function authedFetch(url, opts = {}) {
  const headers = {};
  const given = opts.headers;
  if (given && typeof given.forEach === 'function' && !Array.isArray(given)) {
    given.forEach((value, key) => { headers[key] = value; });
  } else if (given) {
    Object.assign(headers, Array.isArray(given) ? Object.fromEntries(given) : given);
  }
  if (state.me && state.me.token) headers.Authorization = 'Bearer ' + state.me.token;
  if (opts.body !== undefined && opts.body !== null && !hasHeader(headers, 'content-type')) {
    headers['Content-Type'] = 'application/json';
  }
  return fetch(apiUrl(url), { ...opts, headers });
}
