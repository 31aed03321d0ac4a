// What the user sees of conversations: the chat list (drawn from a cache kept record by record,
// redrawn at most once per display frame), the open conversation with its header, day separators
// and scroll button, the contact panel, the disappearing-message timer, and every message bubble
// with its ticks and the receipt line. It only reads feature data; actions go to their modules.
import {
  $, el, svg, toast, setAvatar, contactName, normUid, fmtDay, fmtTime, shortWhen, fmtTTL, fmtTTLLong,
  fmtSize, openLightbox, senderColor,
} from './dom.js';
import { state } from './state.js';
import { wsSend } from './ws.js';
import { isNativeApp } from './runtime.js';
import { SCROLL_FAB_THRESHOLD } from './constants.js';
import { listMessages, allMessages, putContact, getMessage } from './db.js';
import { fingerprint } from './crypto.js';
import { checkPeerKey, showKeyChangeWarning } from './tofu.js';
import { applyCacheOp, previewText } from './payloads.js';
import {
  ensureContact, markSeen, deleteConversation, saveDraft, restoreDraft, clearReply, startReply, insertPendingShare,
} from './messages.js';

/** Seams for bodies and panels that later features draw. */
export const renderHooks = {
  renderPaymentBody: null, // (record) → Node
  renderUsdtRequestBody: null, // (record) → Node
  renderVoiceBody: null, // (record, url) → Node
  renderStickerBody: null, // (record) → Node
  setNativeBadge: null, // (count) → Promise
};

// --- chat-list cache -------------------------------------------------------------------------

let cacheWarm = false;

export function updateChatListCache(record, op = 'add') {
  applyCacheOp(state.lastMsgByPeer, record, op);
}

async function warmCache() {
  // One read of the whole store, its rows opened concurrently, is much cheaper than one index
  // read per conversation when there are hundreds of them.
  const byConversation = new Map([...state.groups.keys(), ...state.contacts.keys()].map((id) => [id, []]));
  for (const message of await allMessages()) byConversation.get(message.groupId || message.peerId)?.push(message);
  for (const [id, messages] of byConversation) {
    state.lastMsgByPeer.set(id, {
      last: messages.length ? messages[messages.length - 1] : null,
      unread: messages.filter((m) => m.dir === 'in' && !m.seen && m.kind !== 'system').length,
    });
  }
  cacheWarm = true;
}

/** Forgets the cache; the next redraw warms it again (a new account in the same page life). */
export function resetChatListCache() {
  cacheWarm = false;
  state.lastMsgByPeer = new Map();
}

// --- chat list -------------------------------------------------------------------------------

let skeletonShown = false;

export function showSkeletonRows(count = 5) {
  if (skeletonShown) return;
  skeletonShown = true;
  $('chat-list').replaceChildren(...Array.from({ length: count }, () =>
    el('div', { class: 'chat-item chat-row skeleton', 'aria-hidden': 'true' },
      el('div', { class: 'avatar' }),
      el('div', { class: 'chat-row-text' }, el('div', { class: 'line short' }), el('div', { class: 'line' })))));
}

function rowAvatar(name, seed, picture, online) {
  const avatar = el('div', { class: 'avatar' + (online ? ' is-online' : '') });
  setAvatar(avatar, name, seed, picture);
  return el('div', { class: 'avatar-wrap' }, avatar, el('span', { class: 'online-dot' + (online ? ' on' : '') }));
}

function listRow({ id, name, nameExtra, avatarNode, when, preview, unread, extraClass, onOpen }) {
  return el('div', {
    class: 'chat-item chat-row' + (extraClass ? ' ' + extraClass : '') + (state.activePeerId === id ? ' active' : ''),
    'data-peer': id, role: 'listitem', tabindex: '0',
    onclick: onOpen,
    onkeydown: (e) => { if (e.key === 'Enter') onOpen(); },
  },
  avatarNode,
  el('div', { class: 'chat-row-text' },
    el('div', { class: 'chat-row-top' },
      el('span', { class: 'chat-row-name' }, nameExtra, el('span', { class: 'chat-row-title', text: name })),
      el('span', { class: 'chat-row-time', text: when })),
    el('div', { class: 'chat-row-bottom' },
      el('span', { class: 'chat-row-sub' }, ...preview),
      unread > 0 ? el('span', { class: 'unread-badge', text: String(unread) }) : null)));
}

function directRow(contact, entry) {
  const name = contactName(contact, contact.userId);
  const last = entry?.last;
  const preview = [];
  if (last && last.dir === 'out') {
    const done = last.status === 'read' || last.status === 'delivered';
    preview.push(el('span', { class: 'list-tick' + (done ? ' ' + last.status : ''), text: done ? '✓✓ ' : '✓ ' }));
  }
  preview.push(last ? previewText(last) : 'Tap to start chatting');
  const online = state.presence.get(contact.userId) === true;
  return listRow({
    id: contact.userId, name, avatarNode: rowAvatar(name, contact.userId, contact.avatar, online),
    when: last ? shortWhen(last.createdAt) : '', preview, unread: entry?.unread || 0,
    onOpen: () => openChat(contact.userId),
  });
}

function groupRow(group, entry) {
  const name = group.name || group.id;
  const last = entry?.last;
  const members = Array.isArray(group.members) ? group.members.length : 0;
  let preview = members + ' členů';
  if (last) {
    const label = last.dir === 'out' ? 'You: ' : contactName(state.contacts.get(last.from), last.from) + ': ';
    preview = (last.kind === 'system' ? '' : label) + previewText(last);
  }
  return listRow({
    id: group.id, name, nameExtra: el('span', { class: 'group-tag', text: 'G' }),
    avatarNode: rowAvatar(name, group.id, group.avatar, false),
    when: last ? shortWhen(last.createdAt) : '', preview: [preview], unread: entry?.unread || 0,
    onOpen: () => openGroupChat(group.id),
  });
}

let redraw = null;
// One collator for every redraw: a fresh comparison per pair costs more than the drawing.
const nameOrder = new Intl.Collator(undefined, { sensitivity: 'base' });

/** Redraws the list at the next display frame; every request made before then shares it. */
export function refreshChatList() {
  if (redraw) return redraw;
  redraw = new Promise((resolve) => {
    let started = false;
    const run = async () => {
      if (started) return;
      started = true;
      try {
        await drawChatList();
      } catch (err) {
        console.warn('chat list failed:', err?.message || err);
      } finally {
        redraw = null;
        resolve();
      }
    };
    // A hidden page gets no display frames, and a window hidden after the frame was asked for
    // never delivers it: a timer backs the frame up so the callers' waits always finish.
    if (document.visibilityState === 'hidden' || typeof requestAnimationFrame !== 'function') {
      setTimeout(run, 16);
    } else {
      requestAnimationFrame(run);
      setTimeout(run, 250);
    }
  });
  return redraw;
}

/** A search keystroke redraws at once (once the cache is warm), so the list follows the typing. */
export function redrawChatListNow() {
  if (!cacheWarm) return refreshChatList();
  return drawChatList().catch((err) => console.warn('chat list failed:', err?.message || err));
}

async function drawChatList() {
  if (!cacheWarm) await warmCache();
  const query = ($('search')?.value || '').trim().toLowerCase();
  const entries = [];
  for (const group of state.groups.values()) {
    const entry = state.lastMsgByPeer.get(group.id);
    entries.push({ time: entry?.last?.createdAt ?? group.createdAt ?? 0, draw: () => groupRow(group, entry), group });
  }
  // Contacts are collected by name so that equal times always show in the same order.
  const contacts = [...state.contacts.values()].sort((a, b) =>
    nameOrder.compare(contactName(a, a.userId), contactName(b, b.userId)));
  for (const contact of contacts) {
    const entry = state.lastMsgByPeer.get(contact.userId);
    entries.push({ time: entry?.last?.createdAt ?? contact.addedAt ?? 0, draw: () => directRow(contact, entry), contact });
  }
  entries.sort((a, b) => (Number(b.time) || 0) - (Number(a.time) || 0));

  const passes = ({ group, contact }) => {
    if (!query) return true;
    if (group) return String(group.name || '').toLowerCase().includes(query);
    return [contactName(contact, contact.userId), contact.displayName || '', contact.userId]
      .some((text) => String(text).toLowerCase().includes(query));
  };
  const rows = entries.filter(passes).map((e) => e.draw());
  skeletonShown = false;
  $('chat-list-empty')?.classList.toggle('hidden', entries.length > 0 || !!query);
  if (query && !rows.length) {
    rows.push(el('div', { class: 'chat-list-empty' },
      el('div', { class: 'chat-list-empty-title', text: 'Nic nenalezeno' }),
      el('div', { class: 'chat-list-empty-hint', text: 'Zkus jiné jméno nebo username.' })));
  }
  $('chat-list').replaceChildren(...rows);
  setUnreadBadge();
}

function setUnreadBadge() {
  let total = 0;
  for (const entry of state.lastMsgByPeer.values()) total += entry.unread || 0;
  try {
    if (isNativeApp) renderHooks.setNativeBadge?.(total)?.catch?.(() => {});
    else if (total > 0) navigator.setAppBadge?.(total)?.catch?.(() => {});
    else navigator.clearAppBadge?.()?.catch?.(() => {});
  } catch { /* badges are a courtesy */ }
}

// --- presence and typing in the header -------------------------------------------------------

export function probePresence(userId) {
  if (userId) wsSend({ type: 'presence', of: userId });
}

export function setPeerOnline(online) {
  const status = $('peer-status');
  status.textContent = online ? 'online' : 'offline';
  status.classList.remove('typing');
  $('peer-avatar')?.classList.toggle('is-online', !!online);
}

export function showTyping(isTyping) {
  const status = $('peer-status');
  if (isTyping) {
    status.textContent = 'píše…';
    status.classList.add('typing');
  } else {
    status.classList.remove('typing');
    setPeerOnline(state.presence.get(state.activePeerId) === true);
    probePresence(state.activePeerId);
  }
}

export function updateOnlineDots(userId) {
  const id = normUid(userId);
  const online = state.presence.get(id) === true;
  for (const row of document.querySelectorAll('#chat-list .chat-item[data-peer]')) {
    if (row.dataset.peer !== id) continue;
    row.querySelector('.avatar')?.classList.toggle('is-online', online);
    row.querySelector('.online-dot')?.classList.toggle('on', online);
  }
  if (state.activePeerId === id && !state.activeIsGroup) $('peer-avatar')?.classList.toggle('is-online', online);
}

// --- opening a conversation ------------------------------------------------------------------

function revokeBlobURLs() {
  for (const url of state.blobURLs.values()) URL.revokeObjectURL(url);
  state.blobURLs.clear();
}

export function closeConversationView() {
  state.activePeerId = null;
  state.activeIsGroup = false;
  $('chat')?.classList.add('hidden');
  $('contact-panel')?.classList.add('hidden');
  $('empty-state')?.classList.remove('hidden');
  $('app')?.classList.remove('show-chat');
}

/** Makes a conversation the open one and empties the view of the previous one. */
function beginConversation(id, isGroup) {
  const previous = state.activePeerId;
  if (previous && previous !== id) saveDraft(previous);
  state.activePeerId = id;
  state.activeIsGroup = isGroup;
  state.activeIsChannel = false;
  document.body.classList.remove('channel-open', 'channel-readonly');
  $('composer-input').placeholder = 'Zpráva';
  $('peer-avatar').classList.remove('group-avatar');
  revokeBlobURLs();
  state.msgEls.clear();
  state.lastDay = null;
  clearReply();
  $('empty-state').classList.add('hidden');
  $('chat').classList.remove('hidden');
  $('app').classList.add('show-chat');
  $('ttl-menu')?.classList.add('hidden');
  return previous;
}

function emptyHint(icon, text) {
  return el('div', { class: 'empty-chat-hint' }, el('div', { class: 'empty-chat-icon', text: icon }), el('div', { text }));
}

function guestNote(expiresAt) {
  const lang = document.documentElement.lang === 'cs' ? 'cs-CZ' : 'en-US';
  return el('div', { class: 'guest-note' },
    el('strong', { text: '🔐 Časově omezený bezpečný chat' }),
    el('div', { text: 'Tento chat umíte přečíst jen vy dva. Když někdo dostane původní odkaz teď, už se nepřipojí a neuvidí žádnou zprávu. Chat skončí '
      + new Date(expiresAt).toLocaleString(lang) + ' a zprávy se z tohoto zařízení automaticky odstraní.' }));
}

function setHeader(name, seed, picture) {
  $('peer-name').textContent = name;
  setAvatar($('peer-avatar'), name, seed, picture);
}

export async function openChat(peerId) {
  const contact = state.contacts.get(peerId) || await ensureContact(peerId);
  if (!contact) { toast('Tenhle kontakt se nepovedlo načíst.'); return; }
  const id = contact.userId;
  const previous = beginConversation(id, false);
  setHeader(contactName(contact, id), id, contact.avatar);
  setPeerOnline(state.presence.get(id) === true);
  for (const button of ['btn-call-audio', 'btn-call-video', 'btn-peer-info']) $(button)?.classList.remove('hidden');
  $('ttl-control')?.classList.remove('hidden');
  updateTTLUI(Number(contact.ttl) || 0);

  const messages = await listMessages(id);
  if (state.activePeerId !== id) return;
  const view = $('messages');
  view.replaceChildren();
  const guestUntil = contact.guest ? contact.guestExpiresAt : (state.me?.guest ? state.me.guestExpiresAt : null);
  if (guestUntil) view.appendChild(guestNote(guestUntil));
  drawNewest(view, messages);
  if (!messages.length) view.appendChild(emptyHint('🔒', 'Pošli první zprávu — vše je E2E šifrované.'));
  view.scrollTop = view.scrollHeight;
  setupScrollFab();
  if (previous !== id) restoreDraft(id);
  await markSeen(messages.filter((m) => m.dir === 'in' && !m.seen));
  insertPendingShare();
  await refreshChatList();
  probePresence(id);
  checkPeerKey(id).then((result) => {
    if (!result || state.activePeerId !== id) return;
    if (result.profileChanged) {
      const updated = state.contacts.get(id);
      setHeader(contactName(updated, id), id, updated.avatar);
      refreshChatList();
    } else if (result.changed) {
      showKeyChangeWarning(state.contacts.get(id), result, {
        refreshChatList,
        closeChat: () => {
          $('chat').classList.add('hidden');
          $('empty-state').classList.remove('hidden');
          $('app').classList.remove('show-chat');
        },
      });
    }
  }).catch(() => {});
}

/** Groups arrive with their own work; until then a group id that is not known says so. */
export async function openGroupChat(groupId) {
  const group = state.groups.get(groupId);
  if (!group) { toast('Skupina neexistuje.'); return; }
  const previous = beginConversation(groupId, true);
  setHeader(group.name || groupId, groupId, group.avatar);
  $('peer-avatar').classList.add('group-avatar');
  const status = $('peer-status');
  status.classList.remove('typing');
  status.textContent = (Array.isArray(group.members) ? group.members.length : 0) + ' členů';
  for (const button of ['btn-call-audio', 'btn-call-video']) $(button)?.classList.add('hidden');
  $('btn-peer-info')?.classList.remove('hidden');
  updateTTLUI(0);
  $('ttl-indicator')?.classList.add('hidden');
  const messages = await listMessages(groupId);
  if (state.activePeerId !== groupId) return;
  const view = $('messages');
  view.replaceChildren();
  drawNewest(view, messages);
  if (!messages.length) view.appendChild(emptyHint('👥', 'První zpráva ve skupině — vše je E2E šifrované, klíče má každý vlastní.'));
  view.scrollTop = view.scrollHeight;
  setupScrollFab();
  if (previous !== groupId) restoreDraft(groupId);
  await markSeen(messages.filter((m) => m.dir === 'in' && !m.seen));
  insertPendingShare();
  await refreshChatList();
}

// --- adding bubbles --------------------------------------------------------------------------

// A long conversation opens with its newest messages; older ones are drawn in pages as the view
// is scrolled towards the top, so opening costs the same for 300 messages and for 10,000.
const PAGE_SIZE = 300;
let olderPending = [];

function drawNewest(view, messages) {
  const start = Math.max(0, messages.length - PAGE_SIZE);
  olderPending = messages.slice(0, start);
  const batch = document.createDocumentFragment();
  for (let i = start; i < messages.length; i++) renderInto(batch, messages[i], false);
  view.appendChild(batch);
  rebuildReceiptLine();
}

function drawOlderPage(view) {
  if (!olderPending.length) return;
  const now = Date.now();
  // Records that expired while waiting to be drawn are gone from storage already.
  const page = olderPending.splice(Math.max(0, olderPending.length - PAGE_SIZE))
    .filter((m) => !(m.expiresAt > 0 && m.expiresAt <= now));
  const keptDay = state.lastDay;
  state.lastDay = null;
  const batch = document.createDocumentFragment();
  for (const record of page) renderInto(batch, record, false);
  // The first day already on screen may be the day this page ends with: one separator is enough.
  const firstDrawn = view.querySelector('.bubble, .system-note, .day-separator');
  if (firstDrawn?.classList.contains('day-separator') && firstDrawn.textContent === state.lastDay) firstDrawn.remove();
  state.lastDay = keptDay;
  const anchor = view.querySelector('.bubble, .system-note, .day-separator');
  const before = view.scrollHeight;
  view.insertBefore(batch, anchor);
  view.scrollTop += view.scrollHeight - before;
}

export function renderInto(container, record, withReceiptLine = true) {
  const day = fmtDay(record.createdAt);
  if (day !== state.lastDay) {
    container.appendChild(el('div', { class: 'day-separator' }, el('span', { text: day })));
    state.lastDay = day;
  }
  const node = renderMessage(record);
  state.msgEls.set(record.id, node);
  container.appendChild(node);
  if (withReceiptLine) rebuildReceiptLine();
}

function belongsToOpenConversation(record) {
  if (!state.activePeerId) return false;
  if (state.activeIsGroup) return record.groupId === state.activePeerId;
  return !record.groupId && record.peerId === state.activePeerId;
}

function distanceFromBottom(view) {
  return view.scrollHeight - view.scrollTop - view.clientHeight;
}

export function appendMessage(record) {
  if (!belongsToOpenConversation(record) || state.msgEls.has(record.id)) return;
  const view = $('messages');
  view.querySelector('.empty-chat-hint')?.remove();
  const atBottom = distanceFromBottom(view) < 80;
  renderInto(view, record);
  if (atBottom || record.dir === 'out') {
    view.scrollTop = view.scrollHeight;
    requestAnimationFrame(() => { view.scrollTop = view.scrollHeight; });
  } else if (record.dir === 'in') {
    bumpScrollFabUnread();
  }
}

// --- scroll button ---------------------------------------------------------------------------

let fabUnread = 0;
let fabReady = false;

function resetFabCounter() {
  fabUnread = 0;
  $('scroll-bottom-badge').classList.add('hidden');
}

export function setupScrollFab() {
  if (fabReady) return;
  fabReady = true;
  const view = $('messages');
  const fab = $('scroll-bottom-fab');
  view.addEventListener('scroll', () => {
    if (view.scrollTop < 400 && olderPending.length) drawOlderPage(view);
    const far = distanceFromBottom(view) > SCROLL_FAB_THRESHOLD;
    fab.classList.toggle('hidden', !far);
    if (!far) resetFabCounter();
  }, { passive: true });
  fab.addEventListener('click', () => {
    view.scrollTo({ top: view.scrollHeight, behavior: 'smooth' });
    resetFabCounter();
  });
}

export function bumpScrollFabUnread() {
  if (distanceFromBottom($('messages')) <= SCROLL_FAB_THRESHOLD) return;
  fabUnread += 1;
  const badge = $('scroll-bottom-badge');
  badge.textContent = String(fabUnread);
  badge.classList.remove('hidden');
}

export function scrollToMsg(id) {
  const node = state.msgEls.get(id);
  if (!node || !node.isConnected) return;
  node.scrollIntoView({ behavior: 'smooth', block: 'center' });
  node.style.backgroundColor = 'rgba(0,168,132,.25)';
  setTimeout(() => { node.style.backgroundColor = ''; }, 600);
}

// --- disappearing-message timer --------------------------------------------------------------

export function updateTTLUI(seconds) {
  const s = Number(seconds) || 0;
  $('ttl-fab-label').textContent = fmtTTL(s);
  $('ttl-fab').classList.toggle('active', s > 0);
  const indicator = $('ttl-indicator');
  indicator.classList.toggle('hidden', s <= 0);
  $('ttl-indicator-text').textContent = fmtTTL(s);
  for (const item of document.querySelectorAll('#ttl-menu [data-ttl]')) {
    item.classList.toggle('selected', Number(item.dataset.ttl) === s);
  }
  const select = $('ci-ttl');
  if (select) select.value = String(s);
}

export async function setConversationTTL(seconds) {
  const s = Number(seconds) || 0;
  if (state.activeIsGroup || state.activeIsChannel) return;
  const contact = state.contacts.get(state.activePeerId);
  if (!contact) return;
  const updated = { ...contact, ttl: s };
  await putContact(updated);
  state.contacts.set(contact.userId, updated);
  updateTTLUI(s);
  $('ttl-menu').classList.add('hidden');
  const view = $('messages');
  view.appendChild(el('div', { class: 'system-note' },
    s > 0 ? 'Disappearing messages set to ' + fmtTTLLong(s) + '.' : 'Disappearing messages turned off.'));
  view.scrollTop = view.scrollHeight;
}

// --- contact panel ---------------------------------------------------------------------------

export async function openContactInfo() {
  const contact = state.contacts.get(state.activePeerId);
  if (!contact || state.activeIsGroup) return;
  const id = contact.userId;
  const name = contactName(contact, id);
  setAvatar($('ci-avatar'), name, id, contact.avatar);
  $('ci-name').textContent = name;
  $('ci-id').textContent = '@' + id;
  $('ci-alias').value = contact.localAlias || '';
  $('ci-verified').textContent = '🔒 E2E';
  $('ci-ttl').value = String(Number(contact.ttl) || 0);
  $('ci-fingerprint').textContent = '…';
  $('contact-panel').classList.remove('hidden');
  let shown = '—';
  try { if (contact.publicKey) shown = await fingerprint(contact.publicKey); } catch { shown = '—'; }
  if (state.activePeerId === id) $('ci-fingerprint').textContent = shown;
}

export async function saveContactAlias() {
  const contact = state.contacts.get(state.activePeerId);
  if (!contact) return;
  const alias = Array.from($('ci-alias').value.trim()).slice(0, 64).join('');
  const updated = { ...contact };
  if (alias) updated.localAlias = alias; else delete updated.localAlias;
  await putContact(updated);
  state.contacts.set(contact.userId, updated);
  const name = contactName(updated, updated.userId);
  $('ci-name').textContent = name;
  setAvatar($('ci-avatar'), name, updated.userId, updated.avatar);
  if (state.activePeerId === updated.userId) setHeader(name, updated.userId, updated.avatar);
  refreshChatList();
  toast(alias ? 'Přezdívka uložena.' : 'Používá se původní jméno.');
}

export async function deleteOpenConversation(forEveryone) {
  const contact = state.contacts.get(state.activePeerId);
  if (!contact) return;
  const name = contactName(contact, contact.userId);
  const question = forEveryone
    ? 'Smazat všechny zprávy s ' + name + ' u OBOU stran? Nevratné.'
    : 'Smazat chat s ' + name + ' jen u tebe? Nevratné.';
  if (!confirm(question)) return;
  await deleteConversation(contact.userId, forEveryone);
  closeConversationView();
  await refreshChatList();
  toast(forEveryone ? 'Smazáno u obou stran.' : 'Chat smazán.');
}

// --- expiry ----------------------------------------------------------------------------------

export function onPurge(purged) {
  for (const { id, peerId } of purged) {
    state.msgEls.get(id)?.remove();
    state.msgEls.delete(id);
    const url = state.blobURLs.get(id);
    if (url) { URL.revokeObjectURL(url); state.blobURLs.delete(id); }
    const entry = state.lastMsgByPeer.get(peerId);
    // A purged group message names its conversation by peerId too (the group id).
    if (entry) updateChatListCache({ id, peerId }, 'delete');
  }
  rebuildReceiptLine();
  refreshChatList();
}

// --- bubbles ---------------------------------------------------------------------------------

const ICON_LOCK = 'M7 11V8a5 5 0 0 1 10 0v3M6 11h12v10H6z';
const ICON_REPLY = 'M10 9V5l-7 7 7 7v-4.1c5 0 8.5 1.6 11 5.1-1-5-4-10-11-11z';
const ICON_INFO = 'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zm1 15h-2v-6h2zm0-8h-2V7h2z';
const ICON_FILE = 'M14 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V8zm0 1.5L18.5 8H14z';

function attachmentURL(record) {
  if (!(record.blob instanceof Blob)) return '';
  let url = state.blobURLs.get(record.id);
  if (!url) {
    url = URL.createObjectURL(record.blob);
    state.blobURLs.set(record.id, url);
  }
  return url;
}

function fileChip(record) {
  const name = record.meta?.filename || 'file';
  return el('a', { class: 'file-chip', href: attachmentURL(record), download: name, title: 'Download' },
    el('span', { class: 'file-icon' }, svg(ICON_FILE)),
    el('span', { class: 'file-text' },
      el('span', { class: 'file-name', text: name }),
      el('span', { class: 'file-size', text: fmtSize(record.meta?.size ?? record.blob?.size) })));
}

function bubbleBody(record, bubble) {
  switch (record.kind) {
    case 'text':
      return el('div', { class: 'bubble-text' }, record.text ?? '',
        record.editedAt ? el('span', { class: 'edited-tag', text: ' (edit)' }) : null);
    case 'image': {
      const url = attachmentURL(record);
      return el('img', { class: 'bubble-image', src: url, alt: 'image', loading: 'lazy', onclick: () => openLightbox(url) });
    }
    case 'voice':
      return renderHooks.renderVoiceBody?.(record, attachmentURL(record))
        ?? el('audio', { class: 'bubble-audio', controls: true, preload: 'metadata', src: attachmentURL(record) });
    case 'sticker':
      bubble.classList.add('sticker-bubble');
      return renderHooks.renderStickerBody?.(record) ?? el('div', { class: 'bubble-text', text: 'Sticker: ' + (record.meta?.stickerId ?? '') });
    case 'payment':
      bubble.classList.add('bubble-payment');
      return renderHooks.renderPaymentBody?.(record) ?? paymentPlaceholder(record);
    case 'usdt_request':
      return renderHooks.renderUsdtRequestBody?.(record) ?? paymentPlaceholder(record);
    default:
      return fileChip(record);
  }
}

/** Stands in for the payment cards until the payment screens draw them. */
function paymentPlaceholder(record) {
  return el('div', { class: 'payment-placeholder' },
    el('span', { class: 'payment-placeholder-icon', text: '💰' }),
    el('span', { text: previewText(record) || 'Payment request' }),
    record.kind === 'usdt_request' ? el('span', { id: 'usdtst-' + record.id, class: 'usdt-status' }) : null);
}

function tickMark(status) {
  const cls = 'ticks' + (status === 'read' ? ' read' : '') + (status === 'sending' ? ' sending' : '');
  const mark = status === 'sending' ? '🕓' : status === 'sent' ? '✓' : '✓✓';
  return el('span', { class: cls, 'aria-label': status, text: mark });
}

function quoteBlock(reply) {
  return el('div', {
    class: 'bubble-quote', role: 'button', tabindex: '0',
    onclick: (e) => { e.stopPropagation(); scrollToMsg(reply.id); },
  }, el('div', { class: 'quote-name', text: String(reply.name ?? '') }), el('div', { class: 'quote-text', text: String(reply.preview ?? '') }));
}

export function renderMessage(record) {
  if (record.kind === 'system') {
    return el('div', { class: 'system-note', 'data-id': record.id }, el('span', { text: record.text ?? '' }));
  }
  const own = record.dir === 'out';
  const channelPost = record.channel === true;
  const bubble = el('div', {
    class: 'bubble ' + (own ? 'out' : 'in') + (channelPost ? ' channel-post' : ''),
    'data-id': record.id,
  });
  if (own) {
    bubble.dataset.status = record.status || 'sending';
    if (record.deliveredAt) bubble.dataset.deliveredat = String(record.deliveredAt);
    if (record.readAt) bubble.dataset.readat = String(record.readAt);
  }
  if (record.verified === false) bubble.appendChild(el('div', { class: 'unverified-chip', text: '⚠️ Neověřený odesílatel — signature mismatch' }));
  if (channelPost) {
    bubble.appendChild(el('div', { class: 'group-sender channel-sender', text: '✓ corvalin' }));
  } else if (record.groupId && !own) {
    const sender = el('div', { class: 'group-sender', text: contactName(state.contacts.get(record.from), record.from) });
    sender.style.color = senderColor(record.from);
    bubble.appendChild(sender);
  }
  if (record.meta?.replyTo) bubble.appendChild(quoteBlock(record.meta.replyTo));
  bubble.appendChild(bubbleBody(record, bubble));
  const meta = el('div', { class: 'bubble-meta' },
    record.verified === true ? el('span', { class: 'lock', title: 'E2E' }, svg(ICON_LOCK)) : null,
    el('span', { class: 'time', text: fmtTime(record.createdAt) }),
    own ? tickMark(record.status) : null);
  bubble.appendChild(meta);
  if (!channelPost) {
    const actions = el('div', { class: 'bubble-actions' });
    if (own && record.groupId) {
      actions.appendChild(el('button', {
        type: 'button', class: 'bubble-action', title: 'Informace o zprávě',
        onclick: (e) => { e.stopPropagation(); window.dispatchEvent(new CustomEvent('bt-group-receipt-info', { detail: record.id })); },
      }, svg(ICON_INFO)));
    }
    actions.appendChild(el('button', {
      type: 'button', class: 'bubble-action', title: 'Reply',
      onclick: async (e) => { e.stopPropagation(); startReply((await getMessage(record.id)) || record); },
    }, svg(ICON_REPLY)));
    bubble.appendChild(actions);
  }
  return bubble;
}

export function updateTicks(id, status) {
  const bubble = state.msgEls.get(id);
  if (!bubble || !bubble.classList.contains('out')) return;
  bubble.dataset.status = status;
  bubble.querySelector('.ticks')?.replaceWith(tickMark(status));
}

export function updateReceiptLine(id, record) {
  const bubble = state.msgEls.get(id);
  if (bubble) {
    bubble.dataset.status = record.status;
    if (record.deliveredAt) bubble.dataset.deliveredat = String(record.deliveredAt);
    if (record.readAt) bubble.dataset.readat = String(record.readAt);
  }
  rebuildReceiptLine();
}

export function rebuildReceiptLine() {
  const view = $('messages');
  if (!view) return;
  view.querySelector('.receipt-line')?.remove();
  const own = view.querySelectorAll('.bubble.out');
  const last = own[own.length - 1];
  if (!last) return;
  const { status, deliveredat: deliveredAt, readat: readAt } = last.dataset;
  let text = '';
  if (status === 'read') text = readAt ? 'Přečteno · ' + fmtTime(Number(readAt)) : 'Přečteno';
  else if (status === 'delivered') text = deliveredAt ? 'Doručeno · ' + fmtTime(Number(deliveredAt)) : 'Doručeno';
  else if (status === 'sent') text = 'Odesláno';
  else if (status === 'sending') text = 'Odesílám…';
  if (!text) return;
  const cls = 'receipt-line' + (status === 'read' || status === 'delivered' ? ' ' + status : '');
  last.after(el('div', { class: cls, text }));
}
