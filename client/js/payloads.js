// The end-to-end payload of one message: which header fields each kind carries, in which order,
// and how a received header becomes a stored record. Pure functions over plain values and bytes,
// so that both directions can be checked outside a browser; packing itself is packBinary/unpackBinary.

export const PAYLOAD_VERSION = 1;

/** Kinds whose header carries a `file` object and whose content bytes are the attachment. */
export const ATTACHMENT_KINDS = Object.freeze(['image', 'file', 'voice']);

/** Kinds a direct `message` frame may carry; anything else is refused on receipt. */
export const MESSAGE_KINDS = Object.freeze([
  'text', 'sticker', 'image', 'file', 'voice', 'payment', 'payment_status', 'usdt_request', 'usdt_paid',
]);

const ttlOf = (record) => {
  const ttl = Number(record?.meta?.ttl);
  return Number.isInteger(ttl) && ttl > 0 ? ttl : 0;
};
const replyOf = (record) => record?.meta?.replyTo ?? null;

/**
 * The header of a stored record, fields in their fixed order. Content bytes are not read here:
 * for attachment kinds the caller packs the attachment's bytes after it.
 */
export function payloadHeader(record) {
  const kind = record.kind;
  switch (kind) {
    case 'text':
      return { v: PAYLOAD_VERSION, kind, ttl: ttlOf(record), replyTo: replyOf(record) };
    case 'sticker':
      return { v: PAYLOAD_VERSION, kind, ttl: ttlOf(record), replyTo: replyOf(record), stickerId: record.meta?.stickerId ?? null };
    case 'payment':
      return { v: PAYLOAD_VERSION, kind, ttl: 0, payment: record.payment };
    case 'usdt_request':
      return { v: PAYLOAD_VERSION, kind, ttl: 0, req: record.req };
    case 'usdt_paid':
      return { v: PAYLOAD_VERSION, kind, ttl: 0, requestId: record.requestId, txid: record.txid, fromAddress: record.fromAddress };
    case 'payment_status': {
      const header = { v: PAYLOAD_VERSION, kind, ttl: 0, paymentId: record.paymentId, status: record.status };
      for (const field of ['txHash', 'blockNumber', 'reason']) if (record[field] !== undefined) header[field] = record[field];
      return header;
    }
    default: {
      const meta = record.meta || {};
      const file = { name: meta.filename ?? '', mimetype: meta.mimetype ?? '', size: meta.size ?? 0 };
      // Images and files carry no duration at all; only a voice note's length is sent.
      if (meta.duration !== undefined && meta.duration !== null) file.duration = meta.duration;
      return { v: PAYLOAD_VERSION, kind, ttl: ttlOf(record), replyTo: replyOf(record), file };
    }
  }
}

/** The content bytes of a text record; other kinds have none or their attachment's. */
export function textBytes(record) {
  return new TextEncoder().encode(String(record.text ?? ''));
}

function validReply(reply) {
  if (reply === null || reply === undefined) return null;
  if (typeof reply !== 'object' || Array.isArray(reply)) throw new Error('invalid payload: replyTo');
  return { id: String(reply.id ?? ''), name: String(reply.name ?? ''), preview: String(reply.preview ?? '') };
}

/**
 * Checks a received header and gives the record fields it decides: kind, meta, and the kind's own
 * fields. Fails with a short English text on a header this client cannot take.
 */
export function readHeader(header) {
  if (!header || header.v !== PAYLOAD_VERSION) throw new Error('invalid payload: unknown version');
  const kind = header.kind;
  if (typeof kind !== 'string' || !MESSAGE_KINDS.includes(kind)) throw new Error('invalid payload: unknown kind');
  const ttl = Number.isInteger(header.ttl) && header.ttl > 0 ? header.ttl : 0;
  const file = header.file && typeof header.file === 'object' ? header.file : {};
  const meta = {
    ttl,
    replyTo: validReply(header.replyTo),
    filename: typeof file.name === 'string' ? file.name : undefined,
    mimetype: typeof file.mimetype === 'string' ? file.mimetype : undefined,
    size: Number.isFinite(file.size) ? file.size : undefined,
    duration: Number.isFinite(file.duration) ? file.duration : undefined,
    stickerId: typeof header.stickerId === 'string' ? header.stickerId : null,
  };
  return { kind, ttl, meta };
}

/** The MIME type an attachment is stored under: the sender's, or the generic binary type. */
export function attachmentType(meta) {
  return meta && typeof meta.mimetype === 'string' && meta.mimetype ? meta.mimetype : 'application/octet-stream';
}

/** A voice note's file name from its recording's MIME type. */
export function voiceFileName(mimetype) {
  const type = String(mimetype || '');
  if (type === 'audio/wav') return 'voice.wav';
  if (type.includes('mp4')) return 'voice.m4a';
  if (type.includes('aac')) return 'voice.aac';
  return 'voice.webm';
}

/** The name a pasted clipboard file is sent under. */
export function pastedFileName(name, mimetype, now = Date.now()) {
  if (name && name !== 'image.png') return name;
  const subtype = (String(mimetype || '').split('/')[1] || '').split('+')[0] || 'png';
  return `pasted-${now}.${subtype}`;
}

/** The preview text a reply quote carries. */
export function replyPreview(record) {
  switch (record?.kind) {
    case 'image': return '📷 Photo';
    case 'voice': return '🎤 Voice';
    case 'file': return '📎 ' + (record.meta?.filename || 'File');
    case 'sticker': return '🌟 Sticker';
    default: return Array.from(String(record?.text ?? '')).slice(0, 80).join('');
  }
}

/** Rank of an own message's status; a receipt never moves it down. */
export function statusRank(status) {
  return { sending: 0, sent: 1, delivered: 2, read: 3 }[status] ?? 0;
}

/**
 * What a direct receipt changes on an own record: null when nothing (it would move the status
 * back), else the patch with the status and the first delivery or read time.
 */
export function receiptPatch(record, status, at) {
  if (statusRank(status) < statusRank(record.status)) return null;
  const patch = { status };
  if (status === 'delivered' && !record.deliveredAt) patch.deliveredAt = at;
  if (status === 'read' && !record.readAt) patch.readAt = at;
  return patch;
}

/** The chat-list cache key of a record: its group, else its conversation. */
export const cacheKeyOf = (record) => record?.groupId || record?.peerId || null;

/**
 * One step of the chat-list cache (`add`, `update`, `delete`) on a map of
 * conversation id → { last, unread }.
 */
export function applyCacheOp(cache, record, op = 'add') {
  const key = cacheKeyOf(record);
  if (!key) return;
  let entry = cache.get(key);
  if (!entry) { entry = { last: null, unread: 0 }; cache.set(key, entry); }
  const becomesLast = () => !entry.last || entry.last.id === record.id
    || (Number(record.createdAt) || 0) >= (Number(entry.last.createdAt) || 0);
  if (op === 'add') {
    if (becomesLast()) entry.last = record;
    if (record.dir === 'in' && !record.seen && record.kind !== 'system') entry.unread += 1;
  } else if (op === 'update') {
    if (becomesLast()) entry.last = record;
    if (record.dir === 'in' && record.seen && entry.last?.id === record.id) entry.unread = Math.max(0, entry.unread - 1);
  } else if (op === 'delete') {
    if (entry.last?.id === record.id) entry.last = null;
  }
}

/** The text shown for a message in the chat list. */
export function previewText(record) {
  if (!record) return '';
  switch (record.kind) {
    case 'image': return '📷 Photo';
    case 'voice': return '🎤 Voice message';
    case 'file': return '📎 ' + (record.meta?.filename || 'File');
    case 'sticker': return '🌟 Sticker';
    case 'usdt_request': {
      const req = record.req || {};
      return ('💰 Payment request ' + [req.amount, req.token].filter(Boolean).join(' ')).trim();
    }
    default: return String(record.text ?? '');
  }
}
