// The one layer over the OpenPGP library (loaded by the entry document as the global `openpgp`):
// Curve25519 identities, encryption with signing, decryption with a three-way verification result.
// Library defaults stay in force (AES-256, SHA-512 signatures with Ed25519, no compression, no
// AEAD, no version or comment lines) so that every client writes the same kind of message.

// The e-mail part of a key's user ID only labels the key; nothing reads it back.
const USER_ID_DOMAIN = 'users.corvalin.local';

function pgp() {
  const lib = globalThis.openpgp;
  if (!lib) throw new Error('OpenPGP not loaded');
  return lib;
}

export async function generateIdentity(displayName, userId, passphrase) {
  const name = String(displayName || '').trim() || String(userId);
  const { privateKey, publicKey } = await pgp().generateKey({
    type: 'ecc',
    curve: 'curve25519',
    userIDs: [{ name, email: `${userId}@${USER_ID_DOMAIN}` }],
    passphrase: passphrase || undefined,
    format: 'armored',
  });
  return { privateKey, publicKey };
}

export async function loadPrivateKey(armored, passphrase) {
  const key = await pgp().readPrivateKey({ armoredKey: armored });
  if (key.isDecrypted()) return key;
  return pgp().decryptKey({ privateKey: key, passphrase: passphrase ?? '' });
}

export function readPublicKey(armored) {
  return pgp().readKey({ armoredKey: armored });
}

export async function fingerprint(armoredPublicKey) {
  const key = await readPublicKey(armoredPublicKey);
  return key.getFingerprint().toUpperCase().match(/.{1,4}/g).join(' ');
}

async function encryptMessage(message, recipientPublicKeyArmored, signingPrivateKey) {
  const recipient = await readPublicKey(recipientPublicKeyArmored);
  return pgp().encrypt({ message, encryptionKeys: recipient, signingKeys: signingPrivateKey, format: 'armored' });
}

export async function encryptText(text, recipientPublicKeyArmored, signingPrivateKey) {
  const message = await pgp().createMessage({ text: String(text) });
  return encryptMessage(message, recipientPublicKeyArmored, signingPrivateKey);
}

export async function encryptBytes(uint8, recipientPublicKeyArmored, signingPrivateKey) {
  const message = await pgp().createMessage({ binary: uint8 });
  return encryptMessage(message, recipientPublicKeyArmored, signingPrivateKey);
}

/** One independent ciphertext per recipient, so a group frame has the form of a direct one. */
export async function encryptBytesForMany(uint8, publicKeysByUser, signingPrivateKey) {
  const out = {};
  const entries = publicKeysByUser instanceof Map ? [...publicKeysByUser] : Object.entries(publicKeysByUser || {});
  if (!entries.length) return out;
  const message = await pgp().createMessage({ binary: uint8 });
  // Every key is parsed before anything is encrypted: one bad key fails the whole operation.
  const recipients = await Promise.all(entries.map(([, armored]) => readPublicKey(armored)));
  for (let i = 0; i < entries.length; i++) {
    out[entries[i][0]] = await pgp().encrypt({
      message, encryptionKeys: recipients[i], signingKeys: signingPrivateKey, format: 'armored',
    });
  }
  return out;
}

async function decryptMessage(armoredCiphertext, decryptionPrivateKey, senderPublicKeyArmored, format) {
  const message = await pgp().readMessage({ armoredMessage: armoredCiphertext });
  const options = { message, decryptionKeys: decryptionPrivateKey, format };
  if (senderPublicKeyArmored) options.verificationKeys = await readPublicKey(senderPublicKeyArmored);
  const { data, signatures } = await pgp().decrypt(options);
  let verified = null;
  if (signatures && signatures.length) {
    try {
      verified = (await signatures[0].verified) === true;
    } catch {
      verified = false;
    }
  }
  return { data, verified };
}

export function decryptText(armoredCiphertext, decryptionPrivateKey, senderPublicKeyArmored) {
  return decryptMessage(armoredCiphertext, decryptionPrivateKey, senderPublicKeyArmored, 'utf8');
}

export function decryptBytes(armoredCiphertext, decryptionPrivateKey, senderPublicKeyArmored) {
  return decryptMessage(armoredCiphertext, decryptionPrivateKey, senderPublicKeyArmored, 'binary');
}
