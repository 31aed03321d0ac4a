// The client's OpenPGP layer and vault in Chromium, and interoperability with GnuPG in both
// directions: what the client encrypts, GnuPG decrypts and verifies, and the other way round, with
// the three-way verification result (true, false, null).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { bareSession, resetOrigin } from './client-harness.mjs';

let page;
let keys; // three identities made by the client: a (recipient), b (signer), c (someone else)

bareSession({
  ready: async (s) => {
    page = s.page;
    keys = await page.evaluate(async () => {
      const c = await import('/js/crypto.js');
      const [a, b, x] = await Promise.all([
        c.generateIdentity('Alice', 'alice'), c.generateIdentity('', 'bob'), c.generateIdentity('Carol', 'carol'),
      ]);
      return { a, b, c: x };
    });
  },
});

test('generated identities: Curve25519 keys, the fingerprint form, user IDs and bare armor', async () => {
  const r = await page.evaluate(async (k) => {
    const c = await import('/js/crypto.js');
    const pub = await c.readPublicKey(k.b.publicKey);
    const priv = await c.loadPrivateKey(k.a.privateKey);
    return {
      fp: await c.fingerprint(k.a.publicKey),
      algo: pub.getAlgorithmInfo(),
      subAlgo: pub.subkeys[0].getAlgorithmInfo(),
      userId: pub.users[0].userID.name,
      email: pub.users[0].userID.email,
      decrypted: priv.isDecrypted(),
      fpMatches: (await c.fingerprint(k.a.publicKey)).replace(/ /g, '').toLowerCase() === priv.getFingerprint(),
    };
  }, keys);
  assert.equal(r.fp.length, 49);
  assert.match(r.fp, /^([0-9A-F]{4} ){9}[0-9A-F]{4}$/);
  assert.equal(r.fpMatches, true);
  assert.deepEqual(r.algo, { algorithm: 'eddsa', curve: 'ed25519' });
  assert.deepEqual(r.subAlgo, { algorithm: 'ecdh', curve: 'curve25519' });
  assert.equal(r.userId, 'bob', 'an empty display name falls back to the user id');
  assert.match(r.email, /^bob@[a-z.]+\.local$/);
  assert.equal(r.decrypted, true);
  for (const armored of [keys.a.privateKey, keys.a.publicKey]) {
    assert.doesNotMatch(armored, /^(Version|Comment):/m);
  }
});

test('decryption reports true, false or null and fails for a message addressed elsewhere', async () => {
  const r = await page.evaluate(async (k) => {
    const c = await import('/js/crypto.js');
    const privA = await c.loadPrivateKey(k.a.privateKey);
    const privB = await c.loadPrivateKey(k.b.privateKey);
    const bytes = new Uint8Array([0, 1, 2, 250, 255]);
    const signedByB = await c.encryptBytes(bytes, k.a.publicKey, privB);
    const right = await c.decryptBytes(signedByB, privA, k.b.publicKey);
    const wrongSender = await c.decryptBytes(signedByB, privA, k.c.publicKey);
    const noSenderKey = await c.decryptBytes(signedByB, privA);
    const unsigned = await openpgp.encrypt({
      message: await openpgp.createMessage({ binary: bytes }), encryptionKeys: await c.readPublicKey(k.a.publicKey),
    });
    const none = await c.decryptBytes(unsigned, privA, k.b.publicKey);
    let elsewhere = null;
    try { await c.decryptBytes(signedByB, privB, k.b.publicKey); } catch (e) { elsewhere = e.message; }
    const text = await c.decryptText(await c.encryptText('Ahoj, světe ✓', k.a.publicKey, privB), privA, k.b.publicKey);
    const protectedKey = await openpgp.generateKey({ type: 'ecc', curve: 'curve25519', userIDs: [{ name: 'p' }], passphrase: 'pw', format: 'armored' });
    const opened = await c.loadPrivateKey(protectedKey.privateKey, 'pw');
    return {
      right: [right.verified, Array.from(right.data)], wrongSender: wrongSender.verified, noSenderKey: noSenderKey.verified,
      none: none.verified, elsewhere, text, protectedOpened: opened.isDecrypted(),
      bareArmor: !/^(Version|Comment):/m.test(signedByB),
    };
  }, keys);
  assert.deepEqual(r.right, [true, [0, 1, 2, 250, 255]]);
  assert.equal(r.wrongSender, false);
  assert.equal(r.noSenderKey, false, 'a signature without its key does not verify');
  assert.equal(r.none, null);
  assert.ok(r.elsewhere, 'a message for another key must fail');
  assert.deepEqual(r.text, { data: 'Ahoj, světe ✓', verified: true });
  assert.equal(r.protectedOpened, true);
  assert.equal(r.bareArmor, true);
});

test('encryption for many recipients gives one independent ciphertext each', async () => {
  const r = await page.evaluate(async (k) => {
    const c = await import('/js/crypto.js');
    const privA = await c.loadPrivateKey(k.a.privateKey);
    const privB = await c.loadPrivateKey(k.b.privateKey);
    const privC = await c.loadPrivateKey(k.c.privateKey);
    const empty = await c.encryptBytesForMany(new Uint8Array([1]), {}, privA);
    const many = await c.encryptBytesForMany(new TextEncoder().encode('group'), { bob: k.b.publicKey, carol: k.c.publicKey }, privA);
    const bob = await c.decryptText(many.bob, privB, k.a.publicKey);
    const carol = await c.decryptText(many.carol, privC, k.a.publicKey);
    let crossed = null;
    try { await c.decryptBytes(many.bob, privC); } catch (e) { crossed = e.message; }
    let badKey = null;
    try { await c.encryptBytesForMany(new Uint8Array([1]), { bob: k.b.publicKey, broken: 'not a key' }, privA); } catch (e) { badKey = e.message; }
    return { empty, ids: Object.keys(many), bob, carol, crossed, badKey };
  }, keys);
  assert.deepEqual(r.empty, {});
  assert.deepEqual(r.ids, ['bob', 'carol']);
  assert.deepEqual(r.bob, { data: 'group', verified: true });
  assert.deepEqual(r.carol, { data: 'group', verified: true });
  assert.ok(r.crossed, "one member's copy does not open for another");
  assert.ok(r.badKey, 'one unreadable key fails the whole operation');
});

test('the vault seals with fresh salt and nonce, opens only with its password, and remembers only key objects', async () => {
  await resetOrigin(page);
  const r = await page.evaluate(async (k) => {
    const v = await import('/js/vault.js');
    const db = await import('/js/db.js');
    const err = async (fn) => { try { await fn(); return null; } catch (e) { return e.message || e.name; } };
    const one = await v.sealKey(k.a.privateKey, 'correct horse');
    const two = await v.sealKey(k.a.privateKey, 'correct horse');
    const openedOne = await v.openKey(one, 'correct horse');
    const openedTwo = await v.openKey({ ...two, iters: 1000 }, 'correct horse');
    const wrong = await err(() => v.openKey(one, 'wrong horse'));
    const bad = await err(() => v.openKey({ iv: one.iv, ct: one.ct }, 'correct horse'));
    const badKeyVault = await err(() => v.openKeyWithCryptoKey({ salt: one.salt }, null));
    const key = await v.deriveVaultKey(one, 'correct horse');
    const foreign = await err(() => v.openKeyWithCryptoKey(two, key));
    await v.rememberVaultKey(key);
    const remembered = await v.getRememberedVaultKey();
    const viaRemembered = await v.openKeyWithCryptoKey(one, remembered);
    sessionStorage.setItem('bt-vault-pw', 'legacy');
    const legacy = v.getRememberedPassword();
    await v.forgetVaultKey();
    const afterForget = [await v.getRememberedVaultKey(), v.getRememberedPassword()];
    await db.kvSet('vaultKey', 'not a key object');
    const notAKey = await v.getRememberedVaultKey();
    return {
      one: { v: one.v, alg: one.alg, iters: one.iters, saltLen: atob(one.salt).length, ivLen: atob(one.iv).length },
      differ: one.salt !== two.salt && one.iv !== two.iv && one.ct !== two.ct,
      openedOne: openedOne === k.a.privateKey, openedTwo: openedTwo === k.a.privateKey,
      wrong, bad, badKeyVault, foreign, extractable: remembered.extractable,
      viaRemembered: viaRemembered === k.a.privateKey, legacy, afterForget, notAKey,
    };
  }, keys);
  assert.deepEqual(r.one, { v: 1, alg: 'PBKDF2-SHA256-AES-GCM', iters: 200000, saltLen: 16, ivLen: 12 });
  assert.equal(r.differ, true);
  assert.equal(r.openedOne, true);
  assert.equal(r.openedTwo, true, 'the iters field is not read: 200,000 iterations always');
  assert.equal(r.wrong, 'OperationError');
  assert.equal(r.bad, 'Bad vault');
  assert.equal(r.badKeyVault, 'Bad vault');
  assert.equal(r.foreign, 'OperationError', "a key derived for one vault's salt does not open another");
  assert.equal(r.extractable, false);
  assert.equal(r.viaRemembered, true);
  assert.equal(r.legacy, 'legacy');
  assert.deepEqual(r.afterForget, [undefined, undefined]);
  assert.equal(r.notAKey, undefined);
});

// --- GnuPG --------------------------------------------------------------------------------

function gpgHome() {
  const home = mkdtempSync(join(tmpdir(), 'corvalin-gpg-'));
  const env = { ...process.env, GNUPGHOME: home };
  const gpg = (args, input) => execFileSync('gpg', ['--batch', '--no-tty', '--pinentry-mode', 'loopback', '--passphrase', '', ...args],
    { env, input, timeout: 30000, stdio: ['pipe', 'pipe', 'pipe'] });
  return {
    home, gpg,
    file(name, content) { const p = join(home, name); writeFileSync(p, content); return p; },
    close() {
      try { execFileSync('gpgconf', ['--kill', 'all'], { env, timeout: 10000 }); } catch { /* no agent started */ }
      rmSync(home, { recursive: true, force: true });
    },
  };
}

const status = (out) => out.toString().split('\n').filter((l) => l.startsWith('[GNUPG:] ')).map((l) => l.slice(9));

test('a payload made by encryptBytes decrypts and verifies with GnuPG', async () => {
  const payload = await page.evaluate(async (k) => {
    const c = await import('/js/crypto.js');
    const dom = await import('/js/dom.js');
    const packed = dom.packBinary({ v: 1, kind: 'text' }, new TextEncoder().encode('ahoj z prohlížeče'));
    return {
      armored: await c.encryptBytes(packed, k.a.publicKey, await c.loadPrivateKey(k.b.privateKey)),
      packed: Array.from(packed),
    };
  }, keys);
  const g = gpgHome();
  try {
    g.gpg(['--import', g.file('a.asc', keys.a.privateKey)]);
    g.gpg(['--import', g.file('b.asc', keys.b.publicKey)]);
    const out = join(g.home, 'out.bin');
    const lines = status(g.gpg(['--trust-model', 'always', '--status-fd', '1', '--output', out, '--decrypt', g.file('msg.asc', payload.armored)]));
    assert.ok(lines.some((l) => l.startsWith('GOODSIG ')), lines.join('\n'));
    assert.ok(lines.includes('DECRYPTION_OKAY'));
    const validsig = lines.find((l) => l.startsWith('VALIDSIG ')).split(' ');
    assert.equal(validsig[8], '10', 'signed with SHA-512');
    const info = lines.find((l) => l.startsWith('DECRYPTION_INFO ')).split(' ');
    assert.equal(info[2], '9', 'encrypted with AES-256');
    assert.deepEqual(Array.from(readFileSync(out)), payload.packed);
  } finally {
    g.close();
  }
});

test('a payload made by GnuPG decrypts and verifies with decryptBytes, three ways', async () => {
  const g = gpgHome();
  try {
    g.gpg(['--import', g.file('a.asc', keys.a.publicKey)]);
    g.gpg(['--import', g.file('b.asc', keys.b.privateKey)]);
    const ids = await page.evaluate(async (k) => {
      const c = await import('/js/crypto.js');
      return { a: (await c.fingerprint(k.a.publicKey)).replace(/ /g, ''), b: (await c.fingerprint(k.b.publicKey)).replace(/ /g, '') };
    }, keys);
    const input = g.file('in.bin', Buffer.from([0xde, 0xad, 0xbe, 0xef, 0, 1, 2]));
    const signed = g.gpg(['--trust-model', 'always', '--armor', '--local-user', ids.b, '--recipient', ids.a, '--sign', '--encrypt', '--output', '-', input]).toString();
    const unsigned = g.gpg(['--trust-model', 'always', '--armor', '--recipient', ids.a, '--encrypt', '--output', '-', input]).toString();
    const r = await page.evaluate(async ({ k, signed, unsigned }) => {
      const c = await import('/js/crypto.js');
      const privA = await c.loadPrivateKey(k.a.privateKey);
      const good = await c.decryptBytes(signed, privA, k.b.publicKey);
      const other = await c.decryptBytes(signed, privA, k.c.publicKey);
      const none = await c.decryptBytes(unsigned, privA, k.b.publicKey);
      return { good: [good.verified, Array.from(good.data)], other: other.verified, none: [none.verified, Array.from(none.data)] };
    }, { k: keys, signed, unsigned });
    assert.deepEqual(r.good, [true, [0xde, 0xad, 0xbe, 0xef, 0, 1, 2]]);
    assert.equal(r.other, false);
    assert.deepEqual(r.none, [null, [0xde, 0xad, 0xbe, 0xef, 0, 1, 2]]);
  } finally {
    g.close();
  }
});
