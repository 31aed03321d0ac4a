// The page toolbox's pure parts (formats, names, colours, payload packing) and the runtime's
// address resolution, checked without a browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  fmtSize, fmtDur, fmtTTL, fmtTTLLong, fmtTime, fmtDay, shortWhen, initials, colorHash, avatarColor,
  senderColor, contactName, normUid, packBinary, unpackBinary, isPictureDataUrl,
} from '../../client/js/dom.js';
import { resolveRuntime } from '../../client/js/runtime.js';
import { passwordStrength, normaliseLogin, loginAllowed, failureText } from '../../client/js/auth.js';

test('sizes, durations and timer labels', () => {
  const cases = [
    [fmtSize(0), '0 B'], [fmtSize(1023), '1023 B'], [fmtSize(1024), '1.0 KB'], [fmtSize(1536), '1.5 KB'],
    [fmtSize(1048576), '1.0 MB'], [fmtSize(undefined), ''], [fmtSize(null), ''],
    [fmtDur(65.4), '1:05'], [fmtDur(undefined), '0:00'], [fmtDur(3600), '60:00'],
    [fmtTTL(0), 'Vyp.'], [fmtTTL(86400), '1 den'], [fmtTTL(604800), '1 týden'], [fmtTTL(120), '120s'],
    [fmtTTLLong(60), '1 minuta'], [fmtTTLLong(0), 'Vypnuto'], [fmtTTLLong(300), '5 minut'], [fmtTTLLong(7), '7s'],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('times: today, yesterday and older days', () => {
  const now = new Date(2026, 4, 14, 15, 30).getTime();
  assert.equal(fmtTime(new Date(2026, 4, 14, 7, 5).getTime()), '07:05');
  assert.equal(fmtDay(new Date(2026, 4, 14, 0, 1).getTime(), now), 'Dnes');
  assert.equal(fmtDay(new Date(2026, 4, 13, 23, 59).getTime(), now), 'Včera');
  assert.match(fmtDay(new Date(2026, 4, 1).getTime(), now), /2026/);
  assert.equal(shortWhen(new Date(2026, 4, 14, 9, 3).getTime(), now), '09:03');
  assert.equal(shortWhen(new Date(2026, 0, 2, 9, 3).getTime(), now), '02.01.');
});

test('initials, names and user ids', () => {
  assert.equal(initials('  čeněk'), 'Č');
  assert.equal(initials(''), '?');
  assert.equal(initials('   '), '?');
  assert.equal(initials('😀 smile'), '😀');
  assert.equal(contactName({ localAlias: ' Máma ', displayName: 'Jana', userId: 'jana' }, 'x'), 'Máma');
  assert.equal(contactName({ localAlias: '   ', displayName: '   ', userId: 'jana' }, 'x'), 'jana');
  assert.equal(contactName({ displayName: ' Jana ' }, 'x'), 'Jana');
  assert.equal(contactName(null, 'fallback'), 'fallback');
  assert.equal(normUid('AlIcE'), 'alice');
  assert.equal(normUid(42), 42);
});

test('avatar colours follow the documented hash on every device', () => {
  assert.equal(colorHash(''), 0);
  // h = ((0*31 + 97) * 31 + 98) % 360 for "ab"
  assert.equal(colorHash('ab'), ((97 * 31) + 98) % 360);
  assert.equal(colorHash('a'), 97);
  assert.equal(avatarColor('a'), 'hsl(97 45% 45%)');
  assert.equal(senderColor('a'), 'hsl(97 70% 65%)');
  // one step per code point, using its first UTF-16 unit
  assert.equal(colorHash('😀'), 0xd83d % 360);
  assert.equal(isPictureDataUrl('data:image/png;base64,AAAA'), true);
  assert.equal(isPictureDataUrl('data:image/svg+xml;base64,AAAA'), false);
  assert.equal(isPictureDataUrl('javascript:alert(1)'), false);
});

test('packed payloads: layout, round trip and clear errors for bad input', () => {
  const packed = packBinary({ v: 1, kind: 'text' }, new Uint8Array([7, 8, 9]));
  const headerText = '{"v":1,"kind":"text"}';
  assert.deepEqual(Array.from(packed.subarray(0, 4)), [0, 0, 0, headerText.length]);
  assert.equal(Buffer.from(packed.subarray(4, 4 + headerText.length)).toString(), headerText);
  assert.deepEqual(Array.from(packed.subarray(4 + headerText.length)), [7, 8, 9]);
  const back = unpackBinary(packed);
  assert.deepEqual(back.header, { v: 1, kind: 'text' });
  assert.deepEqual(Array.from(back.bytes), [7, 8, 9]);
  assert.deepEqual(Array.from(unpackBinary(packBinary({ v: 1, name: 'žluťoučký' })).bytes), []);
  assert.equal(unpackBinary(packBinary({ v: 1, name: 'žluťoučký' })).header.name, 'žluťoučký');

  const bad = [
    [new Uint8Array([0, 0]), /too short/],
    [new Uint8Array([0, 0, 1, 0, 123]), /header length out of range/],
    [new Uint8Array([0, 0, 0, 3, 110, 111, 33]), /not JSON/],
    [new Uint8Array([0, 0, 0, 2, 91, 93]), /not an object/],
    [new Uint8Array([0, 0, 0, 2, 0xc3, 0x28]), /not JSON/],
  ];
  for (const [input, message] of bad) assert.throws(() => unpackBinary(input), message);
  assert.throws(() => packBinary({ v: 1 }, 'text'), /must be bytes/);
});

test('runtime: web mode uses the page origin, native mode the build settings', () => {
  const web = resolveRuntime({ location: { protocol: 'https:', host: 'chat.example:8443' } });
  assert.equal(web.isNativeApp, false);
  assert.equal(web.API_ORIGIN, '');
  assert.equal(web.apiUrl('api/login'), '/api/login');
  assert.equal(web.websocketUrl(), 'wss://chat.example:8443/ws');
  assert.equal(resolveRuntime({ location: { protocol: 'http:', host: '' } }).websocketUrl(), 'ws://localhost/ws');

  const native = resolveRuntime({
    location: { protocol: 'corvalin-app:', host: 'localhost' },
    build: { apiOrigin: 'https://api.corvalin.app/', wsUrl: 'wss://api.corvalin.app/ws' },
  });
  assert.equal(native.isNativeApp, true);
  assert.equal(native.apiUrl('/api/users/a'), 'https://api.corvalin.app/api/users/a');
  assert.equal(native.websocketUrl(), 'wss://api.corvalin.app/ws');

  const bridgeOnly = resolveRuntime({ hostBridge: {}, location: { protocol: 'http:', host: 'x' } });
  assert.equal(bridgeOnly.isNativeApp, true);
  assert.equal(bridgeOnly.apiUrl('/api/x'), 'http://127.0.0.1:8080/api/x');
  assert.equal(bridgeOnly.websocketUrl(), 'ws://127.0.0.1:8080/ws');
});

test('sign-in rules: login normalisation, the login rule and the password score', () => {
  assert.equal(normaliseLogin('  Alice_01 '), 'alice_01');
  for (const [login, ok] of [['abcd', true], ['abc', false], ['a'.repeat(32), true], ['a'.repeat(33), false],
    ['ab-c_9', true], ['ab c', false], ['žluť', false], ['Abcd', false]]) {
    assert.equal(loginAllowed(login), ok, login);
  }
  for (const [pw, score] of [['', 0], ['abcdefg', 0], ['abcdefgh', 1], ['abcdefghijkl', 2], ['abcdefghijkL', 3],
    ['abcdefghijK1!', 4], ['abcdefgH1_', 2], ['abcdefgH1 ', 2], ['abcdefgH1ž', 3]]) {
    assert.equal(passwordStrength(pw), score, pw);
  }
  assert.equal(failureText(new TypeError('Failed to fetch')), 'Server nedostupný.');
  assert.equal(failureText(new Error('Špatné heslo.')), 'Špatné heslo.');
  assert.equal(failureText(null, 'Login failed'), 'Login failed');
});
