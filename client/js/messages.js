// The life of a direct message: contacts and their pinned keys, sending (stored first, encrypted
// and relayed in the background), receiving (decrypt, verify against the pinned key, store,
// acknowledge), receipts, read marks, conversation wipes, and the composer's own operations.
// Nothing unverified is ever stored or shown.
import { $, toast, uuid, packBinary, unpackBinary, contactName, normUid } from './dom.js';
import { state, authedFetch } from './state.js';
import { wsSend } from './ws.js';
import { MAX_UPLOAD_BYTES } from './constants.js';
import {
  putContact, getMessage, addMessage, updateMessage, allMessages, deleteContact,
} from './db.js';
import { encryptBytes, decryptBytes, fingerprint } from './crypto.js';
import {
  payloadHeader, textBytes, readHeader, attachmentType, voiceFileName, replyPreview, receiptPatch,
} from './payloads.js';
import {
  appendMessage, refreshChatList, updateChatListCache, updateTTLUI, probePresence, updateTicks,
  updateReceiptLine, closeConversationView,
} from './render.js';

/**
 * Features that arrive with later work plug in here: group fan-out, the payment handlers, the
 * notifications, the product-news channel and the built-in stickers. Unset, their paths do nothing.
 */
export const messagingHooks = {
  transmitGroup: null, // (record) → Promise<boolean>
  onPaymentStatus: null, // (senderId, header) → Promise
  onUsdtPaid: null, // (senderId, header) → Promise
  maybeNotify: null, // (contact, record) → Promise
  closePushNotifsFor: null, // (peerId)
  updateNotifBanner: null, // ()
  publishAnnouncement: null, // (text) → Promise
  isSticker: null, // (stickerId) → boolean
};

// Message times are strictly increasing within a run, so that messages made or received in one
// millisecond keep their order in a conversation sorted by time.
let lastStamp = 0;
export function messageClock() {
  lastStamp = Math.max(Date.now(), lastStamp + 1);
  return lastStamp;
}

// --- contacts --------------------------------------------------------------------------------

const contactLoads = new Map();

function conversationTTL(user) {
  const now = Date.now();
  const secondsUntil = (t) => Math.max(1, Math.ceil((t - now) / 1000));
  if (user.guest && user.guestExpiresAt) return secondsUntil(Number(user.guestExpiresAt));
  if (state.me?.guest && state.me.guestExpiresAt) return secondsUntil(Number(state.me.guestExpiresAt));
  return Number(state.settings?.defaultTTL) || 0;
}

async function fetchUser(userId) {
  const response = await authedFetch('/api/users/' + encodeURIComponent(userId));
  if (!response.ok) return null;
  const user = await response.json();
  return user && typeof user.userId === 'string' ? user : null;
}

/** The contact of a user, fetched and pinned on first use; null when the service cannot tell. */
export function ensureContact(userId) {
  const id = normUid(String(userId ?? ''));
  const known = state.contacts.get(id) || state.contacts.get(userId);
  if (known) return Promise.resolve(known);
  if (!id) return Promise.resolve(null);
  // Concurrent messages from a new sender share one fetch and one pin.
  if (contactLoads.has(id)) return contactLoads.get(id);
  const load = (async () => {
    try {
      const user = await fetchUser(id);
      if (!user || typeof user.publicKey !== 'string') return null;
      const contact = {
        userId: user.userId,
        displayName: user.displayName || user.userId,
        avatar: user.avatar ?? null,
        publicKey: user.publicKey,
        cryptoAddress: user.cryptoAddress ?? null,
        fingerprint: await fingerprint(user.publicKey),
        verified: false,
        guest: user.guest === true,
        guestExpiresAt: user.guestExpiresAt ?? null,
        ttl: conversationTTL(user),
        addedAt: Date.now(),
      };
      await putContact(contact);
      state.contacts.set(contact.userId, contact);
      messagingHooks.updateNotifBanner?.();
      if (state.wsReady) probePresence(contact.userId);
      return contact;
    } catch {
      return null;
    } finally {
      contactLoads.delete(id);
    }
  })();
  contactLoads.set(id, load);
  return load;
}

/** Takes the key the service publishes now as the pin; null when there is none. */
async function refreshSenderKey(userId) {
  try {
    const user = await fetchUser(userId);
    if (!user || typeof user.publicKey !== 'string' || !user.publicKey) return null;
    const contact = state.contacts.get(userId);
    if (contact) {
      const updated = { ...contact, publicKey: user.publicKey, fingerprint: await fingerprint(user.publicKey), verified: false };
      await putContact(updated);
      state.contacts.set(userId, updated);
    }
    return user.publicKey;
  } catch {
    return null;
  }
}

// --- sending ---------------------------------------------------------------------------------

function openConversationId() {
  return state.activePeerId;
}

function baseRecord(kind, ttl) {
  const now = messageClock();
  const peerId = openConversationId();
  const record = {
    id: uuid(), peerId, from: state.me.userId, dir: 'out', kind,
    status: 'sending', verified: true, seen: true, createdAt: now, expiresAt: 0,
  };
  if (state.activeIsGroup) {
    record.groupId = peerId;
    record.meta = { ttl: 0 };
  } else {
    record.to = peerId;
    record.meta = { ttl };
    if (ttl > 0) record.expiresAt = now + ttl * 1000;
  }
  return record;
}

function currentTTL() {
  if (state.activeIsGroup) return 0;
  return Number(state.contacts.get(state.activePeerId)?.ttl) || 0;
}

/** Stores, lists, draws and starts sending a new own record. */
async function commitOutgoing(record) {
  await addMessage(record);
  updateChatListCache(record, 'add');
  appendMessage(record);
  refreshChatList();
  transmit(record).catch((err) => console.warn('send failed:', err?.message || err));
}

export async function sendText() {
  const input = $('composer-input');
  const text = (input?.value || '').trim();
  if (!text || !state.activePeerId) return;
  if (state.activeIsChannel) {
    input.value = '';
    try {
      if (!messagingHooks.publishAnnouncement) throw new Error('channel unavailable');
      await messagingHooks.publishAnnouncement(text);
    } catch (err) {
      input.value = text;
      throw err;
    }
    return;
  }
  const record = baseRecord('text', currentTTL());
  record.text = text;
  record.meta.replyTo = state.reply ?? null;
  input.value = '';
  clearDraft(record.peerId);
  clearReply();
  autoGrow(input);
  toggleSendMic();
  await commitOutgoing(record);
  sendTyping(false);
}

/** Sends a picture (kind image) or any other file (kind file), at most MAX_UPLOAD_BYTES. */
export async function sendMedia(file) {
  if (!state.activePeerId || !file) return;
  if (file.size > MAX_UPLOAD_BYTES) { toast('Soubor moc velký (max 12 MB).'); return; }
  const mimetype = typeof file.type === 'string' ? file.type : '';
  const record = baseRecord(mimetype.startsWith('image/') ? 'image' : 'file', currentTTL());
  const bytes = await file.arrayBuffer();
  record.blob = new Blob([bytes], { type: mimetype || 'application/octet-stream' });
  Object.assign(record.meta, { replyTo: state.reply ?? null, filename: file.name || '', mimetype, size: file.size });
  clearReply();
  await commitOutgoing(record);
}

export async function sendVoice(blob, duration) {
  if (!state.activePeerId || !blob) return;
  if (blob.size > MAX_UPLOAD_BYTES) { toast('Hlasovka je příliš dlouhá (max 12 MB). Nahraj kratší.'); return; }
  const record = baseRecord('voice', currentTTL());
  const mimetype = blob.type || 'audio/webm';
  record.blob = blob.type ? blob : new Blob([await blob.arrayBuffer()], { type: mimetype });
  Object.assign(record.meta, { replyTo: null, filename: voiceFileName(blob.type), mimetype, size: blob.size, duration: Number(duration) || 0 });
  await commitOutgoing(record);
}

export async function sendSticker(stickerId) {
  if (!state.activePeerId || !messagingHooks.isSticker?.(stickerId)) return;
  const record = baseRecord('sticker', currentTTL());
  Object.assign(record.meta, { replyTo: state.reply ?? null, stickerId });
  clearReply();
  await commitOutgoing(record);
}

export async function sendUsdtRequest(peerId, req) {
  const record = {
    id: req.requestId, peerId, from: state.me.userId, to: peerId, dir: 'out', kind: 'usdt_request', req,
    payStatus: 'pending', meta: { ttl: 0 }, status: 'sending', verified: true, seen: true,
    createdAt: messageClock(), expiresAt: 0,
  };
  await commitOutgoing(record);
  return record;
}

export function sendUsdtPaid(peerId, requestId, txid, fromAddress) {
  return transmit({ id: uuid(), peerId, to: peerId, kind: 'usdt_paid', requestId, txid, fromAddress, meta: { ttl: 0 } });
}

const NO_CONTENT_KINDS = ['sticker', 'payment', 'usdt_request', 'usdt_paid', 'payment_status'];

async function contentBytes(record) {
  if (record.kind === 'text') return textBytes(record);
  if (NO_CONTENT_KINDS.includes(record.kind) || !record.blob) return new Uint8Array(0);
  return new Uint8Array(await record.blob.arrayBuffer());
}

/** Encrypts a record to its peer and hands the frame to the connection; never changes the record. */
export async function transmit(record) {
  if (record.groupId) return messagingHooks.transmitGroup ? messagingHooks.transmitGroup(record) : false;
  const contact = state.contacts.get(record.peerId) || await ensureContact(record.peerId);
  if (!contact?.publicKey || !state.privKey) return false;
  const packed = packBinary(payloadHeader(record), await contentBytes(record));
  const ciphertext = await encryptBytes(packed, contact.publicKey, state.privKey);
  packed.fill(0);
  return wsSend({ type: 'message', id: record.id, to: record.peerId, ciphertext });
}

/** After every auth_ok: everything still `sending` goes out again, oldest first, with its own id. */
export async function resendPending() {
  let pending;
  try {
    pending = (await allMessages()).filter((m) => m.dir === 'out' && m.status === 'sending');
  } catch {
    return;
  }
  for (const record of pending) {
    try { await transmit(record); } catch { /* stays sending until the next reconnect */ }
  }
}

// --- receiving -------------------------------------------------------------------------------

const usedNoteKeys = new Set();
const keyChangeNoted = new Set();

function storeSystemNote(sender, text) {
  const record = {
    id: uuid(), peerId: sender, from: sender, to: state.me.userId, dir: 'in', kind: 'system', text,
    status: 'recv', verified: null, seen: true, createdAt: messageClock(), expiresAt: 0,
  };
  return addMessage(record).then(() => {
    updateChatListCache(record, 'add');
    appendMessage(record);
    refreshChatList();
    return record;
  });
}

async function recordUndeliverable(sender, text) {
  const key = sender + '|' + text.slice(0, 20);
  if (usedNoteKeys.has(key)) {
    toast('⚠️ Další zpráva od @' + sender + ' nešla zobrazit.');
    return;
  }
  usedNoteKeys.add(key);
  try { await ensureContact(sender); } catch { /* the note is kept all the same */ }
  await storeSystemNote(sender, text);
  toast('⚠️ Zpráva od @' + sender + ' nešla zobrazit.');
}

async function recordKeyChange(sender) {
  if (keyChangeNoted.has(sender)) return;
  keyChangeNoted.add(sender);
  await storeSystemNote(sender, '🔑 Šifrovací klíč @' + sender
    + ' se změnil (nové přihlášení / zařízení) — zprávy zase chodí. Pokud to nečekáš, ověř fingerprint v info kontaktu.');
}

async function tryDecrypt(ciphertext, senderKey) {
  try {
    return await decryptBytes(ciphertext, state.privKey, senderKey);
  } catch {
    return null;
  }
}

/**
 * Decrypts and verifies a frame against the sender's pinned key, re-fetching the key once.
 * Gives { result, keyChanged } or { failure } with the undeliverable note's text.
 */
async function openIncoming(sender, ciphertext) {
  const wasContact = state.contacts.has(sender);
  const contact = await ensureContact(sender);
  if (contact && !wasContact) console.warn('new contact pinned; verify its fingerprint out of band');
  let key = contact?.publicKey || await refreshSenderKey(sender);
  if (!key) {
    return { failure: '⚠️ Přišla zpráva od @' + sender + ', ale nepodařilo se získat jeho klíč. Otevři chat a zkus to znovu (musíš být online).' };
  }
  let result = await tryDecrypt(ciphertext, key);
  let keyChanged = false;
  if (!result || result.verified !== true) {
    const fresh = await refreshSenderKey(sender);
    if (fresh && fresh !== key) {
      const retried = await tryDecrypt(ciphertext, fresh);
      if (retried?.verified === true) { result = retried; keyChanged = true; key = fresh; }
    }
  }
  if (!result) {
    return { failure: '⚠️ Zpráva od @' + sender + ' nešla dešifrovat. Klíč TVÉHO zařízení nesedí s tím, co máš publikované — odhlas se (Nastavení → Smazat data a odhlásit) a přihlas, aby se publikoval klíč tohoto zařízení.' };
  }
  if (result.verified !== true) {
    return { failure: '⚠️ Zprávu od @' + sender + ' nešlo OVĚŘIT — podpis nesedí ani s aktuálním klíčem. Z bezpečnosti ji nezobrazuji.' };
  }
  return { result, keyChanged };
}

function sendDelivered(sender, id) {
  wsSend({ type: 'receipt', to: sender, id, status: 'delivered' });
}

function isVisible() {
  return document.visibilityState !== 'hidden';
}

async function acceptIncoming(frame, opened, arrivedAt) {
  const sender = frame.from;
  const { failure, result, keyChanged } = await opened;
  if (failure) { await recordUndeliverable(sender, failure); return; }
  if (keyChanged) await recordKeyChange(sender);
  const data = result.data instanceof Uint8Array ? result.data : new Uint8Array(result.data);
  const { header, bytes } = unpackBinary(data);
  data.fill(0);
  const { kind, ttl, meta } = readHeader(header);
  if (kind === 'payment_status') { await messagingHooks.onPaymentStatus?.(sender, header); return; }
  if (kind === 'usdt_paid') { await messagingHooks.onUsdtPaid?.(sender, header); return; }
  if (await getMessage(frame.id)) { sendDelivered(sender, frame.id); return; }

  const record = {
    id: frame.id, peerId: sender, from: sender, to: state.me.userId, dir: 'in', kind, meta,
    verified: true, status: 'recv', seen: false, createdAt: arrivedAt,
    expiresAt: ttl > 0 ? arrivedAt + ttl * 1000 : 0,
  };
  if (kind === 'payment') record.payment = header.payment;
  else if (kind === 'text') record.text = new TextDecoder().decode(bytes);
  else if (kind === 'usdt_request') { record.req = header.req; record.payStatus = 'pending'; }
  else if (kind !== 'sticker') record.blob = new Blob([bytes], { type: attachmentType(meta) });

  await addMessage(record);
  updateChatListCache(record, 'add');
  sendDelivered(sender, frame.id);

  const contact = state.contacts.get(sender);
  if (contact && (Number(contact.ttl) || 0) !== ttl) {
    const updated = { ...contact, ttl };
    await putContact(updated);
    state.contacts.set(sender, updated);
    if (state.activePeerId === sender && !state.activeIsGroup) updateTTLUI(ttl);
  }
  if (state.activePeerId === sender && !state.activeIsGroup && !state.activeIsChannel) {
    appendMessage(record);
    if (isVisible()) await markSeen([record]);
    messagingHooks.closePushNotifsFor?.(sender);
  }
  await refreshChatList();
  if (contact) await messagingHooks.maybeNotify?.(state.contacts.get(sender) || contact, record);
}

// Frames are decrypted as they arrive, but stored and drawn one after the other in the order the
// relay delivered them: a burst of messages keeps its order, and a duplicate never races its twin.
let incomingChain = Promise.resolve();

export function handleIncoming(frame) {
  if (!frame || typeof frame.from !== 'string' || typeof frame.id !== 'string' || typeof frame.ciphertext !== 'string') {
    return Promise.resolve();
  }
  const sender = normUid(frame.from);
  const arrivedAt = messageClock();
  const opened = openIncoming(sender, frame.ciphertext).catch(() => ({ failure: null, error: true }));
  const step = incomingChain.then(async () => {
    const outcome = await opened;
    if (outcome.error) return;
    await acceptIncoming({ ...frame, from: sender }, Promise.resolve(outcome), arrivedAt);
  }).catch((err) => console.warn('receive failed:', err?.message || err));
  incomingChain = step;
  return step;
}

// --- receipts and read marks -----------------------------------------------------------------

function groupReceiptStatus(record, deliveredBy, readBy) {
  const group = state.groups.get(record.groupId);
  const expected = Array.isArray(record.receiptExpected) ? record.receiptExpected
    : (Array.isArray(group?.members) ? group.members : []).map((m) => (typeof m === 'string' ? m : m?.userId)).filter((m) => m && m !== state.me.userId);
  if (!expected.length) return 'sent';
  if (expected.every((u) => readBy[u])) return 'read';
  if (expected.every((u) => deliveredBy[u])) return 'delivered';
  return 'sent';
}

export async function handleReceipt(frame) {
  if (!frame || typeof frame.id !== 'string' || typeof frame.status !== 'string') return;
  const record = await getMessage(frame.id);
  if (!record || record.dir !== 'out') return;
  const at = Number.isFinite(frame.at) ? frame.at : Date.now();
  let patch;
  if (frame.groupId && frame.reader && record.groupId) {
    const deliveredBy = { ...(record.deliveredBy || {}) };
    const readBy = { ...(record.readBy || {}) };
    if (frame.status === 'delivered' || frame.status === 'read') deliveredBy[frame.reader] ??= at;
    if (frame.status === 'read') readBy[frame.reader] = at;
    patch = { deliveredBy, readBy, status: groupReceiptStatus(record, deliveredBy, readBy) };
  } else {
    patch = receiptPatch(record, frame.status, at);
    if (!patch) return;
  }
  const updated = await updateMessage(frame.id, patch);
  if (!updated) return;
  updateTicks(frame.id, updated.status);
  updateReceiptLine(frame.id, updated);
  updateChatListCache(updated, 'update');
  refreshChatList();
}

export async function markSeen(records) {
  const touched = new Set();
  for (const record of records || []) {
    if (record.dir !== 'in' || record.seen) continue;
    record.seen = true;
    await updateMessage(record.id, { seen: true });
    touched.add(record.groupId || record.peerId);
    if (record.kind === 'system') continue;
    if (record.groupId) wsSend({ type: 'receipt', groupId: record.groupId, to: record.from, id: record.id, status: 'read' });
    else wsSend({ type: 'receipt', to: record.peerId, id: record.id, status: 'read' });
  }
  for (const key of touched) {
    const entry = state.lastMsgByPeer.get(key);
    if (entry) entry.unread = 0;
  }
  await refreshChatList();
}

// --- whole conversations ---------------------------------------------------------------------

export async function deleteConversation(peerId, forEveryone = false) {
  if (!peerId) return false;
  if (forEveryone) {
    try { wsSend({ type: 'wipe', to: peerId }); } catch { /* deleted here all the same */ }
  }
  await deleteContact(peerId);
  state.contacts.delete(peerId);
  state.lastMsgByPeer.delete(peerId);
  return true;
}

export async function handleIncomingWipe(frame) {
  const sender = normUid(frame?.from);
  if (typeof sender !== 'string' || !state.contacts.has(sender)) return;
  await deleteContact(sender);
  state.contacts.delete(sender);
  state.lastMsgByPeer.delete(sender);
  clearDraft(sender);
  if (state.activePeerId === sender && !state.activeIsGroup) closeConversationView();
  await refreshChatList();
  toast('Druhá strana smazala konverzaci.');
}

// --- composer --------------------------------------------------------------------------------

const COMPOSER_MAX_HEIGHT = 140;
const TYPING_OFF_MS = 2500;
const draftKey = (id) => 'bt-draft-' + id;

export function autoGrow(input = $('composer-input')) {
  if (!input) return;
  input.style.height = 'auto';
  input.style.height = Math.min(input.scrollHeight, COMPOSER_MAX_HEIGHT) + 'px';
}

export function toggleSendMic() {
  const hasText = !!($('composer-input')?.value || '').trim();
  $('btn-send')?.classList.toggle('hidden', !hasText);
  $('btn-mic')?.classList.toggle('hidden', hasText);
}

export function startReply(record) {
  const own = record.dir === 'out';
  const author = own ? null : state.contacts.get(record.from);
  state.reply = {
    id: record.id,
    name: own ? 'You' : contactName(author, record.from),
    preview: replyPreview(record),
  };
  $('reply-bar-name').textContent = state.reply.name;
  $('reply-bar-text').textContent = state.reply.preview;
  $('reply-bar').classList.remove('hidden');
  $('composer-input')?.focus();
}

export function clearReply() {
  state.reply = null;
  $('reply-bar')?.classList.add('hidden');
}

export function sendTyping(isTyping) {
  if (!state.activePeerId || isTyping === state.typingSent) return;
  state.typingSent = isTyping;
  if (state.activeIsGroup) wsSend({ type: 'group_typing', groupId: state.activePeerId, isTyping });
  else wsSend({ type: 'typing', to: state.activePeerId, isTyping });
}

export function scheduleTypingOff() {
  clearTimeout(state.typingTimer);
  state.typingTimer = setTimeout(() => sendTyping(false), TYPING_OFF_MS);
}

export function saveDraft(id) {
  if (!id) return;
  const text = $('composer-input')?.value || '';
  if (text.trim()) {
    state.drafts.set(id, text);
    try { localStorage.setItem(draftKey(id), text); } catch { /* the copy in memory still works */ }
  } else {
    clearDraft(id);
  }
}

export function restoreDraft(id) {
  let text = state.drafts.get(id);
  if (text === undefined) {
    try { text = localStorage.getItem(draftKey(id)) || ''; } catch { text = ''; }
    if (text) state.drafts.set(id, text);
  }
  const input = $('composer-input');
  if (input) input.value = text || '';
  autoGrow(input);
  toggleSendMic();
}

export function clearDraft(id) {
  state.drafts.delete(id);
  try { localStorage.removeItem(draftKey(id)); } catch { /* nothing stored then */ }
}

/** Text handed in by the system's share function lands in the next conversation opened. */
export function insertPendingShare() {
  if (!state.pendingShare) return;
  const input = $('composer-input');
  input.value = input.value ? input.value + '\n' + state.pendingShare : state.pendingShare;
  state.pendingShare = '';
  input.dispatchEvent(new Event('input', { bubbles: true }));
  input.focus();
  toast('Sdílený obsah je připravený k odeslání.');
}
