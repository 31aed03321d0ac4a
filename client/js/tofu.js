// Trust on first use: the first key learnt for a contact is pinned, and every opening of the chat
// asks the service again. A different key is never taken silently; the user sees both fingerprints
// and decides, because only a comparison outside the system can tell a new device from an attack.
import { $, el, toast } from './dom.js';
import { state, authedFetch } from './state.js';
import { fingerprint } from './crypto.js';
import { putContact, deleteContact } from './db.js';

export async function checkPeerKey(userId) {
  try {
    const contact = state.contacts.get(userId);
    if (!contact) return undefined;
    const response = await authedFetch('/api/users/' + encodeURIComponent(userId));
    if (!response.ok) return undefined;
    const user = await response.json();
    if (!user || typeof user.publicKey !== 'string') return undefined;
    if (user.publicKey === contact.publicKey) {
      const newAvatar = user.avatar ?? null;
      const oldAvatar = contact.avatar ?? null;
      const nameChanged = !!user.displayName && user.displayName !== contact.displayName;
      const profileChanged = nameChanged || newAvatar !== oldAvatar;
      if (profileChanged) {
        const updated = { ...contact, displayName: user.displayName || contact.displayName, avatar: newAvatar };
        await putContact(updated);
        state.contacts.set(userId, updated);
      }
      return { changed: false, profileChanged };
    }
    const oldFingerprint = contact.fingerprint || (contact.publicKey ? await fingerprint(contact.publicKey) : null);
    return {
      changed: true,
      oldFingerprint,
      newFingerprint: await fingerprint(user.publicKey),
      newPublicKey: user.publicKey,
      newDisplayName: user.displayName,
      newAvatar: user.avatar ?? null,
    };
  } catch {
    return undefined;
  }
}

export function dismissKeyWarning() {
  document.querySelector('#messages > .key-warning')?.remove();
}

export function showKeyChangeWarning(contact, result, { refreshChatList, closeChat } = {}) {
  dismissKeyWarning();
  const messages = $('messages');
  if (!messages || !result?.changed) return;
  const name = contact.displayName || contact.userId;

  const block = async () => {
    await deleteContact(contact.userId);
    state.contacts.delete(contact.userId);
    state.activePeerId = null;
    dismissKeyWarning();
    closeChat?.();
    await refreshChatList?.();
    toast('Kontakt zablokován.');
  };

  const accept = async () => {
    const ok = confirm('POZOR: přijímáš NOVÝ klíč pro ' + name + '.\n\nNový fingerprint:\n'
      + result.newFingerprint + '\n\nOvěřil/a jsi ho s kontaktem MIMO corvalin (telefonem, osobně)? Pokud ne, může jít o útok. Přijmout?');
    if (!ok) return;
    const updated = {
      ...contact,
      publicKey: result.newPublicKey,
      fingerprint: result.newFingerprint,
      displayName: result.newDisplayName || contact.displayName,
      avatar: result.newAvatar ?? null,
      verified: false,
    };
    await putContact(updated);
    state.contacts.set(contact.userId, updated);
    dismissKeyWarning();
    toast('Nový klíč uložen. Neověřený — pamatuj na out-of-band ověření.');
  };

  const banner = el('div', { class: 'key-warning', role: 'alert' },
    el('div', { class: 'key-warning-head' }, el('span', { class: 'key-warning-icon', text: '⚠️' }),
      el('strong', { text: 'Klíč kontaktu se ZMĚNIL' })),
    el('p', { text: name + ' má jiný PGP klíč než při prvním přidání. Buď si vyměnil/přeinstaloval zařízení, NEBO probíhá MitM útok (i ze strany serveru). Ověř fingerprint mimo corvalin (telefonem, osobně).' }),
    el('pre', { class: 'key-warning-fp', text: 'Pinned: ' + (result.oldFingerprint || '(neznámé)') + '\nNový:   ' + result.newFingerprint }),
    el('div', { class: 'key-warning-actions' },
      el('button', { type: 'button', class: 'btn primary', text: '🚫 Zablokovat kontakt', onclick: block }),
      el('button', { type: 'button', class: 'btn danger', text: 'Přijmout nový klíč…', onclick: accept })));
  messages.prepend(banner);
}
