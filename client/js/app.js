// The entry module: boot and the first-screen decision, the start sequence that turns an opened
// private key into a running messenger, presence reporting, the frames that belong to no feature,
// and the wiring of the page's controls. It exports nothing.
import { $, el, toast, closeModals, setAvatar, contactName, makeSwipeToClose, makePanelSwipeToClose, makeEdgeSwipeBack } from './dom.js';
import { state, authedFetch } from './state.js';
import { isNativeApp } from './runtime.js';
import { registerWsHandler, wsSend, connectWS, closeWS, setConn } from './ws.js';
import {
  openDB, getSettings, getIdentity, setIdentity, restoreSessionToken, unlockAccount,
  finalizeLegacyMigration, listContacts, listGroups, deleteContact, startPurgeLoop, wipeAll,
} from './db.js';
import { loadPrivateKey } from './crypto.js';
import {
  openKey, openKeyWithCryptoKey, deriveVaultKey, rememberVaultKey, getRememberedVaultKey,
  forgetVaultKey, getRememberedPassword, clearRememberedPassword,
} from './vault.js';
import { setStartAppCallback, showAuth, showUnlock, lockApplication } from './auth.js';

// --- small helpers -----------------------------------------------------------------------------

function applyThemeEarly() {
  try {
    const theme = JSON.parse(localStorage.getItem('bt-theme'));
    if (theme) document.body.dataset.theme = theme;
  } catch { /* a broken entry is ignored; the settings record decides once the database opens */ }
}

function waitForOpenPGP(timeout = 12000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      if (globalThis.openpgp) resolve(globalThis.openpgp);
      else if (Date.now() - started >= timeout) reject(new Error('OpenPGP not loaded'));
      else setTimeout(poll, 40);
    };
    poll();
  });
}

function hideSplash() {
  const splash = $('splash');
  if (!splash) return;
  splash.classList.add('hide');
  setTimeout(() => splash.remove(), 450);
}

// --- presence ----------------------------------------------------------------------------------

function sendPresenceStatus() {
  if (!state.wsReady) return;
  const away = document.visibilityState === 'hidden' || !document.hasFocus();
  wsSend({ type: 'presence_status', state: away ? 'away' : 'active' });
}

function installPresenceReporting() {
  document.addEventListener('visibilitychange', sendPresenceStatus);
  window.addEventListener('focus', sendPresenceStatus);
  window.addEventListener('blur', sendPresenceStatus);
  window.addEventListener('pagehide', () => {
    if (state.wsReady) wsSend({ type: 'presence_status', state: 'away' });
  });
}

function probePresence() {
  for (const userId of state.contacts.keys()) wsSend({ type: 'presence', of: userId });
}

// --- chat list (local data only) ---------------------------------------------------------------

function showSkeletonRows(count = 4) {
  const list = $('chat-list');
  list.replaceChildren(...Array.from({ length: count }, () =>
    el('div', { class: 'chat-row skeleton', 'aria-hidden': 'true' },
      el('div', { class: 'avatar' }), el('div', { class: 'chat-row-text' }, el('div', { class: 'line' }), el('div', { class: 'line short' })))));
}

function chatRow({ id, name, sub, picture, online }) {
  const avatar = el('div', { class: 'avatar' });
  setAvatar(avatar, name, id, picture);
  return el('div', { class: 'chat-row', 'data-peer': id },
    el('div', { class: 'avatar-wrap' }, avatar, el('span', { class: 'online-dot' + (online ? ' on' : '') })),
    el('div', { class: 'chat-row-text' },
      el('div', { class: 'chat-row-name', text: name }),
      el('div', { class: 'chat-row-sub', text: sub })));
}

/** Draws the conversations this account knows from local data, filtered by the search field. */
function refreshChatList() {
  const list = $('chat-list');
  const query = ($('search')?.value || '').trim().toLowerCase();
  const rows = [];
  for (const contact of state.contacts.values()) {
    const name = contactName(contact, contact.userId);
    rows.push({ id: contact.userId, name, sub: '@' + contact.userId, picture: contact.avatar, online: state.presence.get(contact.userId) === true });
  }
  for (const group of state.groups.values()) {
    const members = Array.isArray(group.members) ? group.members.length : 0;
    rows.push({ id: group.id, name: group.name || group.id, sub: `skupina · ${members} členů`, picture: group.avatar });
  }
  const shown = rows
    .filter((r) => !query || r.name.toLowerCase().includes(query) || r.id.toLowerCase().includes(query))
    .sort((a, b) => a.name.localeCompare(b.name));
  if (!shown.length) {
    list.replaceChildren(el('div', { class: 'chat-list-empty' },
      el('div', { class: 'chat-list-empty-title', text: query ? 'Nic nenalezeno' : 'Zatím tu nic není' }),
      el('div', { class: 'chat-list-empty-hint', text: query ? 'Zkus jiné jméno nebo username.' : 'Konverzace se objeví tady, jakmile si s někým napíšeš.' })));
    return;
  }
  list.replaceChildren(...shown.map(chatRow));
}

function updateOnlineDots(userId) {
  for (const row of document.querySelectorAll('#chat-list .chat-row[data-peer]')) {
    if (row.dataset.peer === userId) row.querySelector('.online-dot')?.classList.toggle('on', state.presence.get(userId) === true);
  }
}

function closeOpenChat() {
  state.activePeerId = null;
  state.activeIsGroup = false;
  $('chat')?.classList.add('hidden');
  $('empty-state')?.classList.remove('hidden');
  $('app')?.classList.remove('show-chat');
}

// --- guests ------------------------------------------------------------------------------------

async function removeGuestConversation(guestId, reason = 'revoked') {
  await deleteContact(guestId);
  state.contacts.delete(guestId);
  state.lastMsgByPeer.delete(guestId);
  if (state.activePeerId === guestId) closeOpenChat();
  refreshChatList();
  toast(reason === 'expired' ? 'Dočasný chat vypršel a byl smazán.' : 'Dočasný chat byl zrušen a smazán.');
}

async function pruneStaleGuestContacts() {
  for (const contact of [...state.contacts.values()]) {
    if (contact.guest !== true) continue;
    try {
      const response = await authedFetch('/api/users/' + encodeURIComponent(contact.userId));
      if (response.status === 404 || response.status === 403) await removeGuestConversation(contact.userId, 'expired');
    } catch { /* the contact stays until the service can be asked */ }
  }
}

// --- own profile -------------------------------------------------------------------------------

async function checkOwnProfile() {
  const response = await authedFetch('/api/users/' + encodeURIComponent(state.me.userId));
  if (!response.ok) return;
  const user = await response.json();
  if ((user.cryptoAddress ?? null) !== (state.me.cryptoAddress ?? null)) {
    state.me.cryptoAddress = user.cryptoAddress ?? null;
    await setIdentity(state.me);
  }
  if (user.publicKey && user.publicKey !== state.me.publicKey) {
    // The service must never keep advertising a key this device cannot decrypt for.
    const body = { publicKey: state.me.publicKey };
    if (state.me.vault) body.vault = state.me.vault;
    authedFetch('/api/profile', { method: 'POST', body: JSON.stringify(body) }).catch(() => {});
  }
}

// --- frame handlers ----------------------------------------------------------------------------

async function refuseSession(message, last) {
  closeWS();
  if (!last) toast(message);
  if (state.me) {
    state.me.token = null;
    await setIdentity(state.me);
  }
  $('app').classList.add('hidden');
  showAuth('login');
  $('li-username').value = state.me?.userId || '';
  if (last) toast(message);
}

let handlersRegistered = false;

function registerWebSocketHandlers() {
  if (handlersRegistered) return;
  handlersRegistered = true;
  registerWsHandler('auth_ok', async () => {
    state.wsReady = true;
    state.reconnectDelay = 1000;
    setConn(true);
    sendPresenceStatus();
    probePresence();
  });
  registerWsHandler('auth_error', () => refuseSession('Session vypršela, přihlas se znovu.', false));
  registerWsHandler('session_revoked', () =>
    refuseSession('Přihlásil ses na jiném zařízení — tady tě odhlašuji.', true));
  registerWsHandler('presence', (frame) => {
    if (typeof frame.of !== 'string') return;
    state.presence.set(frame.of, frame.online === true);
    updateOnlineDots(frame.of);
  });
  registerWsHandler('guest_revoked', async (frame) => {
    if (state.me?.guest) {
      await forgetVaultKey();
      await wipeAll();
      toast(frame.reason === 'expired' ? 'Bezpečný chat vypršel a byl smazán.' : 'Bezpečný chat byl zrušen a smazán.');
      setTimeout(() => location.replace('/'), 500);
      return;
    }
    if (typeof frame.guestId === 'string') await removeGuestConversation(frame.guestId, frame.reason);
  });
  registerWsHandler('rate_limited', () => toast('Moc rychle — zpomal chvíli.'));
}

// --- wiring ------------------------------------------------------------------------------------

// Kept for the guest banner's install button; the browser's own prompt is suppressed.
let deferredInstallPrompt = null;

function wireGlobalUI() {
  for (const node of document.querySelectorAll('[data-close-modal]')) node.addEventListener('click', closeModals);
  for (const modal of document.querySelectorAll('.modal')) {
    modal.addEventListener('click', (e) => { if (e.target === modal) closeModals(); });
    makeSwipeToClose(modal);
  }
  for (const panel of document.querySelectorAll('.panel')) makePanelSwipeToClose(panel);
  $('lightbox')?.addEventListener('click', () => $('lightbox').classList.add('hidden'));
  $('update-dismiss')?.addEventListener('click', () => $('update-banner').classList.add('hidden'));
  $('notif-banner-dismiss')?.addEventListener('click', () => {
    try { sessionStorage.setItem('bt-notif-dismissed', '1'); } catch { /* private mode */ }
    $('notif-banner').classList.add('hidden');
  });
  window.addEventListener('beforeinstallprompt', (e) => { e.preventDefault(); deferredInstallPrompt = e; });
  // After a refused session the key is still open but the sign-in screen is up: nothing to lock.
  window.addEventListener('bt-native-lock', () => {
    if (state.privKey && !$('app').classList.contains('hidden')) lockApplication();
  });
}

let appUIWired = false;

function wireAppUI() {
  if (appUIWired) return;
  appUIWired = true;
  const back = () => closeOpenChat();
  $('btn-back').addEventListener('click', back);
  makeEdgeSwipeBack($('conversation'), back);
  $('search').addEventListener('input', refreshChatList);
  $('btn-lock').addEventListener('click', () => lockApplication());
  for (const [button, panel] of [['contact-close', 'contact-panel'], ['group-close', 'group-panel'], ['settings-close', 'settings-panel']]) {
    $(button)?.addEventListener('click', () => $(panel).classList.add('hidden'));
  }
}

// --- start sequence ----------------------------------------------------------------------------

function fillSidebarHeader() {
  const me = state.me;
  $('me-name').textContent = me.displayName || me.userId;
  if (me.guest) {
    const lang = document.documentElement.lang === 'cs' ? 'cs-CZ' : 'en-US';
    const until = me.guestExpiresAt ? new Date(me.guestExpiresAt).toLocaleString(lang) : '';
    $('me-id').textContent = 'dočasný host · do ' + until;
  } else {
    $('me-id').textContent = '@' + me.userId;
  }
  setAvatar($('me-avatar'), me.displayName || me.userId, me.userId, me.avatar);
}

function takeShareTarget() {
  try {
    const url = new URL(location.href);
    const shared = ['share_title', 'share_text', 'share_url']
      .map((k) => url.searchParams.get(k)).filter((v) => v).join('\n').trim();
    if (shared) {
      state.pendingShare = shared;
      toast('Vyber konverzaci pro sdílený obsah.');
    }
    if (shared || url.searchParams.get('action')) history.replaceState(null, '', url.pathname);
  } catch { /* ignored */ }
}

async function startApp() {
  const { migratedLegacy } = await unlockAccount(state.me.userId, state.me.privateKey);
  void migratedLegacy; // consumed by the wallet's storage selection once it lands
  const privateKey = state.me.privateKey;
  state.me = { ...(await restoreSessionToken(state.me)), privateKey };
  await setIdentity(state.me);
  await finalizeLegacyMigration(state.me.userId);
  state.privKey = await loadPrivateKey(state.me.privateKey);
  if (state.me.userId === 'admin' && state.me.displayName === 'BrimTallow') {
    state.me.displayName = 'corvalin';
    await setIdentity(state.me);
  }
  document.body.classList.toggle('guest-session', !!state.me.guest);
  $('guest-growth')?.classList.toggle('hidden', !state.me.guest);
  $('app').classList.remove('hidden');
  showSkeletonRows();
  fillSidebarHeader();
  const [contacts, groups] = await Promise.all([listContacts(), listGroups()]);
  state.contacts = new Map(contacts.map((c) => [c.userId, c]));
  state.groups = new Map(groups.map((g) => [g.id, g]));
  pruneStaleGuestContacts().catch(() => {});
  checkOwnProfile().catch(() => {});
  wireAppUI();
  refreshChatList();
  registerWebSocketHandlers();
  connectWS();
  takeShareTarget();
}

// --- boot --------------------------------------------------------------------------------------

/** Opens the vault without asking and starts; any failure forgets the remembered key and asks. */
async function startWithoutPassword(openVault) {
  try {
    state.me.privateKey = await openVault();
    await startApp();
  } catch (err) {
    console.warn('start without password failed:', err?.message || err);
    await forgetVaultKey();
    $('app').classList.add('hidden');
    showUnlock();
  }
}

async function decideFirstScreen() {
  const me = state.me;
  if (!me || (!me.token && !me.sessionSealed)) { showAuth('login'); return; }
  if (me.vault) {
    const remembered = await getRememberedVaultKey();
    if (remembered) {
      await startWithoutPassword(() => openKeyWithCryptoKey(me.vault, remembered));
      return;
    }
    const password = getRememberedPassword();
    if (password) {
      await startWithoutPassword(async () => {
        const privateKey = await openKey(me.vault, password);
        await rememberVaultKey(await deriveVaultKey(me.vault, password));
        clearRememberedPassword();
        return privateKey;
      });
      return;
    }
    showUnlock();
    return;
  }
  if (me.privateKey) { await startApp(); return; }
  me.token = null;
  await setIdentity(me);
  showAuth('login');
}

async function boot() {
  try {
    if (isNativeApp) document.body.classList.add('native-app');
    applyThemeEarly();
    installPresenceReporting();
    await waitForOpenPGP().catch(() => {});
    await openDB();
    state.settings = await getSettings();
    document.body.dataset.theme = state.settings.theme || 'dark';
    state.me = await getIdentity();
    if (state.me?.guest && state.me.guestExpiresAt != null && state.me.guestExpiresAt <= Date.now()) {
      await forgetVaultKey();
      await wipeAll();
      state.me = null;
    }
    wireGlobalUI();
    setStartAppCallback(startApp);
    if (state.me?.privateKey && state.me.vault) await setIdentity(state.me);
    await decideFirstScreen();
    startPurgeLoop((purged) => {
      for (const { id } of purged) {
        state.msgEls.get(id)?.remove();
        state.msgEls.delete(id);
      }
    });
  } catch (err) {
    console.error('boot failed', err);
  }
  hideSplash();
}

boot();
