// The page toolbox: element construction, feedback, display formats, avatars, payload packing,
// safe SVG and touch gestures. It keeps no application state and imports no other module, and it
// touches the page only when called, so its pure parts also run outside a browser.

export const $ = (id) => document.getElementById(id);

function appendChildren(node, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) { appendChildren(node, child); continue; }
    if (typeof Node !== 'undefined' && child instanceof Node) node.appendChild(child);
    else node.appendChild(document.createTextNode(String(child)));
  }
}

/** Builds an element; text is only ever set as text, never parsed as markup. */
export function el(tag, attrs, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === undefined || value === null) continue;
    if (name === 'class') node.className = value;
    else if (name === 'text') node.textContent = value;
    else if (name.startsWith('on') && typeof value === 'function') node.addEventListener(name.slice(2), value);
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  appendChildren(node, children);
  return node;
}

const SVG_NS = 'http://www.w3.org/2000/svg';

export function svg(pathData) {
  const root = document.createElementNS(SVG_NS, 'svg');
  root.setAttribute('viewBox', '0 0 24 24');
  root.setAttribute('aria-hidden', 'true');
  const path = document.createElementNS(SVG_NS, 'path');
  path.setAttribute('d', pathData);
  root.appendChild(path);
  return root;
}

let toastTimer = null;
export function toast(message) {
  const node = $('toast');
  if (!node) return;
  node.textContent = String(message ?? '');
  node.classList.remove('hidden');
  node.classList.add('show');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => {
    node.classList.remove('show');
    node.classList.add('hidden');
  }, 2800);
}

export const MODAL_IDS = Object.freeze([
  'new-chat-modal', 'payhelp-modal', 'invite-modal', 'wc-modal', 'sticker-modal',
  'guest-register-modal', 'member-manage-modal', 'group-receipt-modal',
]);

export function closeModals() {
  for (const id of MODAL_IDS) $(id)?.classList.add('hidden');
}

export function openLightbox(url) {
  const img = $('lightbox-img');
  if (img) img.src = url;
  $('lightbox')?.classList.remove('hidden');
}

export function haptic(pattern = 10) {
  try { globalThis.navigator?.vibrate?.(pattern); } catch { /* no vibration here */ }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function uuid() {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  let hex = '';
  for (let i = 0; i < 16; i++) hex += Math.floor(Math.random() * 16).toString(16);
  return 'm-' + Date.now() + hex;
}

// --- formats -------------------------------------------------------------------------------

export const TTL_LABELS = Object.freeze({
  0: 'Vyp.', 5: '5 s', 30: '30 s', 60: '1 min', 300: '5 min', 3600: '1 h', 86400: '1 den', 604800: '1 týden',
});
const TTL_LONG = Object.freeze({
  0: 'Vypnuto', 5: '5 sekund', 30: '30 sekund', 60: '1 minuta', 300: '5 minut', 3600: '1 hodina',
  86400: '1 den', 604800: '1 týden',
});

export const fmtTTL = (seconds) => TTL_LABELS[seconds] ?? `${seconds}s`;
export const fmtTTLLong = (seconds) => TTL_LONG[seconds] ?? `${seconds}s`;

const pad2 = (n) => String(n).padStart(2, '0');

export function fmtTime(time) {
  const d = new Date(time);
  return pad2(d.getHours()) + ':' + pad2(d.getMinutes());
}

function sameDay(a, b) {
  return a.getFullYear() === b.getFullYear() && a.getMonth() === b.getMonth() && a.getDate() === b.getDate();
}

export function fmtDay(time, now = Date.now()) {
  const d = new Date(time);
  const today = new Date(now);
  if (sameDay(d, today)) return 'Dnes';
  const yesterday = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 1);
  if (sameDay(d, yesterday)) return 'Včera';
  return d.toLocaleDateString(undefined, { day: 'numeric', month: 'long', year: 'numeric' });
}

export function shortWhen(time, now = Date.now()) {
  const d = new Date(time);
  if (sameDay(d, new Date(now))) return fmtTime(time);
  return pad2(d.getDate()) + '.' + pad2(d.getMonth() + 1) + '.';
}

export function fmtSize(bytes) {
  if (bytes === undefined || bytes === null || Number.isNaN(Number(bytes))) return '';
  const n = Number(bytes);
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(1)} MB`;
}

export function fmtDur(seconds) {
  const total = Math.max(0, Math.round(Number(seconds) || 0));
  return Math.floor(total / 60) + ':' + pad2(total % 60);
}

// --- avatars and names -----------------------------------------------------------------------

export function initials(name) {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) return '?';
  return Array.from(trimmed)[0].toUpperCase();
}

/** The same seed gives the same hue on every device. */
export function colorHash(seed) {
  let h = 0;
  for (const ch of String(seed ?? '')) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}

export const avatarColor = (seed) => `hsl(${colorHash(seed)} 45% 45%)`;
export const senderColor = (seed) => `hsl(${colorHash(seed)} 70% 65%)`;

const PICTURE_URL = /^data:image\/(webp|jpeg|png);base64,/;

export function isPictureDataUrl(value) {
  return typeof value === 'string' && PICTURE_URL.test(value);
}

export function setAvatar(node, name, seed, picture) {
  if (!node) return;
  node.style.backgroundImage = '';
  node.style.backgroundColor = '';
  node.style.backgroundSize = '';
  node.style.backgroundPosition = '';
  if (isPictureDataUrl(picture)) {
    node.textContent = '';
    node.style.backgroundColor = '#17252d';
    // JSON.stringify quotes the URL so that nothing in it can end the CSS string early.
    node.style.backgroundImage = `url(${JSON.stringify(picture)})`;
    node.style.backgroundSize = 'cover';
    node.style.backgroundPosition = 'center';
  } else {
    node.textContent = initials(name);
    node.style.backgroundColor = avatarColor(seed || name || '');
  }
}

export function contactName(contact, fallback) {
  if (contact) {
    const alias = typeof contact.localAlias === 'string' ? contact.localAlias.trim() : '';
    if (alias) return alias;
    const display = typeof contact.displayName === 'string' ? contact.displayName.trim() : '';
    if (display) return display;
    if (contact.userId) return contact.userId;
  }
  return fallback;
}

export const normUid = (value) => (typeof value === 'string' ? value.toLowerCase() : value);

const AVATAR_TYPES = ['image/png', 'image/jpeg', 'image/webp'];

/** Re-encodes a picture on the device so that no camera or location data reaches the service. */
export async function prepareAvatar(file, size = 256) {
  if (!file || !AVATAR_TYPES.includes(file.type) || file.size > 10 * 1024 * 1024) {
    throw new Error('Vyber obrázek JPG, PNG nebo WebP do 10 MB.');
  }
  let bitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error('Obrázek nelze načíst.');
  }
  const side = Math.min(bitmap.width, bitmap.height);
  const canvas = document.createElement('canvas');
  canvas.width = size;
  canvas.height = size;
  const ctx = canvas.getContext('2d', { alpha: false });
  ctx.fillStyle = '#000';
  ctx.fillRect(0, 0, size, size);
  ctx.drawImage(bitmap, (bitmap.width - side) / 2, (bitmap.height - side) / 2, side, side, 0, 0, size, size);
  bitmap.close?.();
  let url = canvas.toDataURL('image/webp', 0.82);
  if (!url.startsWith('data:image/webp')) url = canvas.toDataURL('image/jpeg', 0.84);
  if (url.length > 135 * 1024) url = canvas.toDataURL('image/jpeg', 0.7);
  if (url.length > 135 * 1024) throw new Error('Obrázek se nepodařilo dostatečně zmenšit.');
  return url;
}

// --- packed payloads -------------------------------------------------------------------------

function toBytes(data) {
  if (data === undefined || data === null) return new Uint8Array(0);
  if (data instanceof Uint8Array) return data;
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  throw new TypeError('payload content must be bytes');
}

/** 4-byte big-endian header length, the header as UTF-8 JSON, then the content bytes. */
export function packBinary(header, bytes) {
  const head = new TextEncoder().encode(JSON.stringify(header ?? {}));
  const body = toBytes(bytes);
  const out = new Uint8Array(4 + head.length + body.length);
  new DataView(out.buffer).setUint32(0, head.length, false);
  out.set(head, 4);
  out.set(body, 4 + head.length);
  return out;
}

export function unpackBinary(packed) {
  const data = toBytes(packed);
  if (data.length < 4) throw new Error('invalid payload: too short');
  const length = new DataView(data.buffer, data.byteOffset, data.byteLength).getUint32(0, false);
  if (length > data.length - 4) throw new Error('invalid payload: header length out of range');
  let header;
  try {
    header = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(data.subarray(4, 4 + length)));
  } catch {
    throw new Error('invalid payload: header is not JSON');
  }
  if (!header || typeof header !== 'object' || Array.isArray(header)) {
    throw new Error('invalid payload: header is not an object');
  }
  return { header, bytes: data.slice(4 + length) };
}

// --- SVG -------------------------------------------------------------------------------------

const SVG_ALLOWED = new Set([
  'svg', 'g', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'defs',
  'lineargradient', 'radialgradient', 'stop', 'text', 'tspan', 'title', 'use',
]);

function cleanSvgNode(node) {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === 8) { child.remove(); continue; }
    if (child.nodeType === 3) continue;
    if (child.nodeType !== 1 || !SVG_ALLOWED.has(child.localName.toLowerCase())) { child.remove(); continue; }
    cleanSvgElement(child);
  }
}

function cleanSvgElement(element) {
  for (const attr of Array.from(element.attributes)) {
    const name = attr.name.toLowerCase();
    const isRef = name === 'href' || name === 'xlink:href' || name === 'src' || attr.localName === 'href';
    if (name.startsWith('on') || name === 'style' || (isRef && !attr.value.trim().startsWith('#'))) {
      element.removeAttributeNode(attr);
    }
  }
  cleanSvgNode(element);
}

export function setSafeSVG(target, text) {
  if (!target) return;
  target.replaceChildren();
  let doc;
  try {
    doc = new DOMParser().parseFromString(String(text ?? ''), 'image/svg+xml');
  } catch {
    return;
  }
  const root = doc.documentElement;
  if (!root || root.localName.toLowerCase() !== 'svg' || doc.getElementsByTagName('parsererror').length) return;
  cleanSvgElement(root);
  target.appendChild(document.importNode(root, true));
}

// --- platform --------------------------------------------------------------------------------

export const isIOS = () => /iPad|iPhone|iPod/.test(globalThis.navigator?.userAgent || '');
export const isStandalone = () => !!globalThis.matchMedia?.('(display-mode: standalone)').matches;
export const notifSupported = () =>
  'Notification' in globalThis && 'serviceWorker' in (globalThis.navigator || {}) && 'PushManager' in globalThis;

// --- gestures (narrow windows only) ----------------------------------------------------------

const narrow = () => (globalThis.innerWidth || 0) <= 768;
const passive = { passive: true };

function springBack(node, ms, extra = () => {}) {
  node.style.transition = `transform ${ms / 1000}s ease, opacity ${ms / 1000}s ease`;
  node.style.transform = '';
  node.style.opacity = '';
  extra();
  setTimeout(() => { node.style.transition = ''; }, ms);
}

export function makeSwipeToClose(modal) {
  const card = modal?.querySelector('.modal-card');
  if (!card) return;
  let startY = 0; let startT = 0; let dy = 0; let active = false;
  card.addEventListener('touchstart', (e) => {
    if (!narrow()) return;
    const rect = card.getBoundingClientRect();
    const t = e.touches[0];
    active = t.clientY - rect.top <= 80;
    startY = t.clientY; startT = Date.now(); dy = 0;
  }, passive);
  card.addEventListener('touchmove', (e) => {
    if (!active) return;
    dy = Math.max(0, e.touches[0].clientY - startY);
    card.style.transform = `translateY(${dy}px)`;
    modal.style.backgroundColor = `rgba(0,0,0,${Math.max(0.1, 0.6 - dy / 700)})`;
  }, passive);
  card.addEventListener('touchend', () => {
    if (!active) return;
    active = false;
    const speed = dy / Math.max(1, Date.now() - startT);
    if (dy > 100 || speed > 0.6) {
      card.style.transition = 'transform 0.22s ease';
      card.style.transform = 'translateY(100%)';
      setTimeout(() => {
        modal.classList.add('hidden');
        card.style.transition = ''; card.style.transform = ''; modal.style.backgroundColor = '';
      }, 220);
    } else {
      springBack(card, 240, () => { modal.style.backgroundColor = ''; });
    }
  }, passive);
}

export function makePanelSwipeToClose(panel) {
  if (!panel) return;
  let x0 = 0; let y0 = 0; let t0 = 0; let dx = 0; let mode = null;
  panel.addEventListener('touchstart', (e) => {
    mode = null;
    if (!narrow() || e.target.closest?.('input, textarea, select')) { mode = 'ignore'; return; }
    x0 = e.touches[0].clientX; y0 = e.touches[0].clientY; t0 = Date.now(); dx = 0;
  }, passive);
  panel.addEventListener('touchmove', (e) => {
    if (mode === 'ignore' || mode === 'scroll') return;
    const mx = e.touches[0].clientX - x0; const my = e.touches[0].clientY - y0;
    if (!mode) {
      if (Math.hypot(mx, my) < 8) return;
      mode = mx > Math.abs(my) + 4 ? 'close' : 'scroll';
      if (mode === 'scroll') return;
    }
    dx = Math.max(0, mx);
    panel.style.transform = `translateX(${dx}px)`;
  }, passive);
  panel.addEventListener('touchend', () => {
    if (mode !== 'close') return;
    mode = null;
    const speed = dx / Math.max(1, Date.now() - t0);
    if (dx > 90 || speed > 0.5) {
      panel.style.transition = 'transform 0.22s ease';
      panel.style.transform = 'translateX(100%)';
      setTimeout(() => { panel.classList.add('hidden'); panel.style.transition = ''; panel.style.transform = ''; }, 220);
    } else {
      springBack(panel, 240);
    }
  }, passive);
}

const EDGE_SWIPE_EXCLUDED = '#composer, textarea, input, #rec-bar, #ttl-menu, #sticker-modal';

export function makeEdgeSwipeBack(view, onBack) {
  if (!view) return;
  let x0 = 0; let y0 = 0; let dx = 0; let mode = null;
  view.addEventListener('touchstart', (e) => {
    mode = null;
    if (!narrow() || e.target.closest?.(EDGE_SWIPE_EXCLUDED)) { mode = 'ignore'; return; }
    x0 = e.touches[0].clientX; y0 = e.touches[0].clientY; dx = 0;
  }, passive);
  view.addEventListener('touchmove', (e) => {
    if (mode === 'ignore' || mode === 'scroll') return;
    const mx = e.touches[0].clientX - x0; const my = e.touches[0].clientY - y0;
    if (!mode) {
      if (Math.hypot(mx, my) < 10) return;
      mode = mx > Math.abs(my) + 6 ? 'back' : 'scroll';
      if (mode === 'scroll') return;
    }
    dx = Math.max(0, mx);
    view.style.transform = `translateX(${dx}px)`;
    view.style.opacity = String(Math.max(0.5, 1 - dx / 600));
  }, passive);
  view.addEventListener('touchend', () => {
    if (mode !== 'back') return;
    mode = null;
    if (dx > 80) {
      view.style.transition = 'transform 0.2s ease, opacity 0.2s ease';
      view.style.transform = 'translateX(100%)';
      setTimeout(() => {
        onBack?.();
        view.style.transition = ''; view.style.transform = ''; view.style.opacity = '';
      }, 180);
    } else {
      springBack(view, 220);
    }
  }, passive);
}
