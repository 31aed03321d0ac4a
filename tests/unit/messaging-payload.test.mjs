// The end-to-end payload of a direct message and the small rules around it, checked without a
// browser: header fields and their order per kind, what a received header may be, receipts that
// never move a status back, the chat-list cache, and the names of voice notes and pasted files.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { packBinary, unpackBinary } from '../../client/js/dom.js';
import {
  payloadHeader, readHeader, attachmentType, voiceFileName, pastedFileName, replyPreview, receiptPatch,
  applyCacheOp, previewText, textBytes,
} from '../../client/js/payloads.js';

const reply = { id: 'q1', name: 'You', preview: 'ahoj' };

test('every kind writes its header fields in the fixed order', () => {
  const cases = [
    [{ kind: 'text', text: 'x', meta: { ttl: 30, replyTo: reply } }, ['v', 'kind', 'ttl', 'replyTo'], { ttl: 30, replyTo: reply }],
    [{ kind: 'text', text: 'x', meta: {} }, ['v', 'kind', 'ttl', 'replyTo'], { ttl: 0, replyTo: null }],
    [{ kind: 'sticker', meta: { ttl: 0, replyTo: null, stickerId: 'cat' } }, ['v', 'kind', 'ttl', 'replyTo', 'stickerId'], { stickerId: 'cat' }],
    [{ kind: 'payment', payment: { amount: '1' }, meta: { ttl: 60 } }, ['v', 'kind', 'ttl', 'payment'], { ttl: 0, payment: { amount: '1' } }],
    [{ kind: 'usdt_request', req: { requestId: 'r' }, meta: { ttl: 5 } }, ['v', 'kind', 'ttl', 'req'], { ttl: 0 }],
    [{ kind: 'usdt_paid', requestId: 'r', txid: 't', fromAddress: 'T1' }, ['v', 'kind', 'ttl', 'requestId', 'txid', 'fromAddress'], { ttl: 0, txid: 't' }],
    [{ kind: 'payment_status', paymentId: 'p', status: 'paid', txHash: '0xab' }, ['v', 'kind', 'ttl', 'paymentId', 'status', 'txHash'], { status: 'paid' }],
  ];
  for (const [record, keys, some] of cases) {
    const header = payloadHeader(record);
    assert.deepEqual(Object.keys(header), keys, record.kind);
    assert.equal(header.v, 1);
    assert.equal(header.kind, record.kind);
    for (const [k, v] of Object.entries(some)) assert.deepEqual(header[k], v, `${record.kind}.${k}`);
  }
});

test('attachments carry a file object; only a voice note has a duration, a fractional one', () => {
  const image = payloadHeader({ kind: 'image', meta: { ttl: 0, replyTo: null, filename: 'a.png', mimetype: 'image/png', size: 10 } });
  assert.deepEqual(Object.keys(image), ['v', 'kind', 'ttl', 'replyTo', 'file']);
  assert.deepEqual(image.file, { name: 'a.png', mimetype: 'image/png', size: 10 });
  assert.equal('duration' in image.file, false);
  const untyped = payloadHeader({ kind: 'file', meta: { filename: 'x', mimetype: '', size: 3 } });
  assert.equal(untyped.file.mimetype, '');
  const voice = payloadHeader({ kind: 'voice', meta: { filename: 'voice.webm', mimetype: 'audio/webm', size: 9, duration: 2.75 } });
  assert.equal(voice.file.duration, 2.75);
});

test('a packed text payload comes back as the same header and UTF-8 text', () => {
  const record = { kind: 'text', text: 'Příliš žluťoučký kůň 🐎 <b>', meta: { ttl: 5, replyTo: reply } };
  const { header, bytes } = unpackBinary(packBinary(payloadHeader(record), textBytes(record)));
  const read = readHeader(header);
  assert.equal(read.kind, 'text');
  assert.equal(read.ttl, 5);
  assert.deepEqual(read.meta.replyTo, reply);
  assert.equal(new TextDecoder().decode(bytes), record.text);
});

test('received headers this client cannot take are refused with a clear error', () => {
  const cases = [
    [{ v: 2, kind: 'text' }, /unknown version/],
    [{ kind: 'text' }, /unknown version/],
    [{ v: 1, kind: 'script' }, /unknown kind/],
    [{ v: 1, kind: 42 }, /unknown kind/],
    [{ v: 1, kind: 'text', replyTo: 'quote' }, /replyTo/],
    [{ v: 1, kind: 'text', replyTo: [1] }, /replyTo/],
  ];
  for (const [header, error] of cases) assert.throws(() => readHeader(header), error, JSON.stringify(header));
  assert.throws(() => unpackBinary(new Uint8Array([0, 0, 0, 9, 1])), /header length out of range/);
});

test('received headers are normalised: odd timers count as none, file fields keep only their own types', () => {
  const cases = [[-5, 0], [2.5, 0], ['30', 0], [null, 0], [30, 30]];
  for (const [ttl, want] of cases) assert.equal(readHeader({ v: 1, kind: 'text', ttl }).ttl, want, String(ttl));
  const { meta } = readHeader({ v: 1, kind: 'file', ttl: 0, file: { name: 7, mimetype: 'text/plain', size: '3', duration: 1.5 } });
  assert.equal(meta.filename, undefined);
  assert.equal(meta.mimetype, 'text/plain');
  assert.equal(meta.size, undefined);
  assert.equal(meta.duration, 1.5);
  assert.equal(attachmentType({ mimetype: '' }), 'application/octet-stream');
  assert.equal(attachmentType({ mimetype: 'image/png' }), 'image/png');
});

test('receipts never move a status back; read may come first, and times are set once', () => {
  assert.deepEqual(receiptPatch({ status: 'sending' }, 'read', 7), { status: 'read', readAt: 7 });
  assert.equal(receiptPatch({ status: 'read', readAt: 7 }, 'delivered', 9), null);
  assert.deepEqual(receiptPatch({ status: 'sent' }, 'delivered', 5), { status: 'delivered', deliveredAt: 5 });
  assert.deepEqual(receiptPatch({ status: 'delivered', deliveredAt: 5 }, 'delivered', 9), { status: 'delivered' });
  assert.deepEqual(receiptPatch({ status: 'delivered', deliveredAt: 5 }, 'sent', 9), null);
  assert.deepEqual(receiptPatch({ status: 'read', readAt: 7 }, 'read', 9), { status: 'read' });
});

test('the chat-list cache: newest record is last, unread counts only unseen incoming non-notes', () => {
  const cache = new Map();
  const m = (id, createdAt, extra = {}) => ({ id, peerId: 'bob', createdAt, dir: 'in', seen: false, kind: 'text', ...extra });
  applyCacheOp(cache, m('1', 10));
  applyCacheOp(cache, m('2', 5));
  applyCacheOp(cache, m('n', 12, { kind: 'system', seen: true }));
  applyCacheOp(cache, m('o', 11, { dir: 'out', seen: true }));
  assert.equal(cache.get('bob').last.id, 'n');
  assert.equal(cache.get('bob').unread, 2);
  applyCacheOp(cache, m('n', 12, { kind: 'system', seen: true }), 'delete');
  assert.equal(cache.get('bob').last, null);
  assert.equal(cache.get('bob').unread, 2);
  applyCacheOp(cache, m('3', 20, { seen: true }), 'update');
  assert.equal(cache.get('bob').unread, 1);
  applyCacheOp(cache, { id: 'g', peerId: 'g1', groupId: 'g1', createdAt: 1, dir: 'in', seen: false, kind: 'text' });
  assert.equal(cache.get('g1').unread, 1);
  applyCacheOp(cache, { id: 'x' });
  assert.equal(cache.size, 2);
});

test('names of voice notes and pasted files, reply previews and list previews', () => {
  const voice = [['audio/wav', 'voice.wav'], ['audio/mp4', 'voice.m4a'], ['audio/aac', 'voice.aac'], ['audio/webm;codecs=opus', 'voice.webm'], ['', 'voice.webm']];
  for (const [type, name] of voice) assert.equal(voiceFileName(type), name);
  const pasted = [
    ['image.png', 'image/png', 'pasted-1700.png'], ['', 'image/svg+xml', 'pasted-1700.svg'], ['', '', 'pasted-1700.png'],
    ['screenshot.jpg', 'image/jpeg', 'screenshot.jpg'], [undefined, 'video/mp4', 'pasted-1700.mp4'],
  ];
  for (const [name, type, want] of pasted) assert.equal(pastedFileName(name, type, 1700), want);
  const long = 'x'.repeat(100);
  assert.equal(replyPreview({ kind: 'text', text: long }).length, 80);
  assert.equal(replyPreview({ kind: 'file', meta: {} }), '📎 File');
  assert.equal(replyPreview({ kind: 'voice' }), '🎤 Voice');
  assert.equal(previewText({ kind: 'voice' }), '🎤 Voice message');
  assert.equal(previewText({ kind: 'image' }), '📷 Photo');
  assert.equal(previewText({ kind: 'file', meta: { filename: 'a.pdf' } }), '📎 a.pdf');
  assert.equal(previewText({ kind: 'sticker' }), '🌟 Sticker');
  assert.equal(previewText({ kind: 'usdt_request', req: { amount: '5', token: 'USDT' } }), '💰 Payment request 5 USDT');
});
