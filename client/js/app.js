// The entry module: boot and the first-screen decision, the start sequence that turns an opened
// private key into a running messenger, presence reporting, the frames that belong to no feature,
// and the wiring of the page's controls. It exports nothing.
import { $, el, toast, closeModals, setAvatar, makeSwipeToClose, makePanelSwipeToClose, makeEdgeSwipeBack, haptic, normUid } from './dom.js';
import { state, authedFetch } from './state.js';
import { isNativeApp } from './runtime.js';
import { registerWsHandler, wsSend, connectWS, closeWS, setConn } from './ws.js';
import {
  openDB, getSettings, getIdentity, setIdentity, restoreSessionToken, unlockAccount,
  finalizeLegacyMigration, listContacts, listGroups, deleteContact, startPurgeLoop, wipeAll, listMessages,
} from './db.js';
import { loadPrivateKey } from './crypto.js';
import {
  openKey, openKeyWithCryptoKey, deriveVaultKey, rememberVaultKey, getRememberedVaultKey,
  forgetVaultKey, getRememberedPassword, clearRememberedPassword,
} from './vault.js';
import { setStartAppCallback, showAuth, showUnlock, lockApplication } from './auth.js';
import {
  handleIncoming, handleReceipt, handleIncomingWipe, messagingHooks, ensureContact, resendPending, markSeen, sendText, sendMedia,
  autoGrow, toggleSendMic, sendTyping, scheduleTypingOff, saveDraft, clearReply,
} from './messages.js';
import {
  showSkeletonRows, refreshChatList, updateOnlineDots, closeConversationView, setPeerOnline,
  showTyping, probePresence as probeOnePresence, openContactInfo, saveContactAlias, deleteOpenConversation,
  setConversationTTL, onPurge, resetChatListCache, openChat, redrawChatListNow,
} from './render.js';
import { pastedFileName, previewText } from './payloads.js';
import { initNativeBridge, sendNativeNotification } from './native.js';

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
  for (const userId of state.contacts.keys()) probeOnePresence(userId);
}

function closeOpenChat() {
  closeConversationView();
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
    await resendPending();
    probePresence();
  });
  registerWsHandler('message', handleIncoming);
  registerWsHandler('receipt', handleReceipt);
  registerWsHandler('wipe', handleIncomingWipe);
  registerWsHandler('typing', (frame) => {
    if (!state.activeIsGroup && !state.activeIsChannel && state.activePeerId && normUid(frame.from) === state.activePeerId) {
      showTyping(frame.isTyping === true);
    }
  });
  registerWsHandler('auth_error', () => refuseSession('Session vypršela, přihlas se znovu.', false));
  registerWsHandler('session_revoked', () =>
    refuseSession('Přihlásil ses na jiném zařízení — tady tě odhlašuji.', true));
  registerWsHandler('presence', (frame) => {
    if (typeof frame.of !== 'string') return;
    const of = normUid(frame.of);
    state.presence.set(of, frame.online === true);
    if (state.activePeerId === of && !state.activeIsGroup) setPeerOnline(frame.online === true);
    updateOnlineDots(of);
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
  // A chat asked for from a link or a notification; while locked it waits, in memory only, for
  // the next start.
  window.addEventListener('bt-open-chat', (e) => {
    const peerId = typeof e.detail?.peerId === 'string' ? e.detail.peerId : '';
    if (!peerId) return;
    if (state.privKey && !$('app').classList.contains('hidden')) openChat(peerId).catch(() => {});
    else pendingChatPeer = peerId;
  });
  window.addEventListener('bt-native-new-chat', () => {
    if (!state.privKey || $('app').classList.contains('hidden')) return;
    window.dispatchEvent(new CustomEvent('bt-open-new-chat'));
  });
  installNativeMessageNotifications();
}

let pendingChatPeer = '';

// Inside the host, an incoming direct message the user is not looking at raises a notification
// that names neither sender nor text unless previews are on. A notifications module that installs
// its own hook takes precedence.
function installNativeMessageNotifications() {
  if (!isNativeApp || messagingHooks.maybeNotify) return;
  messagingHooks.maybeNotify = async (contact, record) => {
    if (!state.settings?.notifications || !record?.peerId) return;
    const looking = document.visibilityState === 'visible' && document.hasFocus();
    if (looking && state.activePeerId === record.peerId) return;
    await sendNativeNotification({
      peerId: record.peerId,
      title: contact?.displayName || contact?.userId || record.peerId,
      body: previewText(record),
      preview: !!state.settings.notificationPreviews,
    }).catch(() => {});
  };
}

// A start with ?chat=<peer> in the address (a cold-start link), then a chat asked for while locked.
async function openRequestedChats() {
  try {
    const url = new URL(location.href);
    const peer = url.searchParams.get('chat');
    if (peer !== null) {
      history.replaceState(null, '', url.pathname);
      const contact = peer ? await ensureContact(peer) : null;
      if (contact) await openChat(contact.userId);
    }
  } catch { /* an unreadable address opens nothing */ }
  if (pendingChatPeer) {
    const peerId = pendingChatPeer;
    pendingChatPeer = '';
    setTimeout(() => openChat(peerId).catch(() => {}), 100);
  }
}

let appUIWired = false;

function openPlusMenu(button) {
  document.getElementById('plus-menu')?.remove();
  const entry = (icon, label, action) => el('button', { type: 'button', class: 'plus-item', onclick: action },
    el('span', { class: 'plus-icon', text: icon }), el('span', { text: label }));
  const menu = el('div', { id: 'plus-menu', class: 'plus-menu', role: 'menu' },
    entry('📎', 'Příloha (foto / soubor)', () => $('file-input').click()),
    entry('💰', 'Žádost o platbu (USDT)', () => window.dispatchEvent(new CustomEvent('bt-request-usdt'))));
  document.body.appendChild(menu);
  const rect = button.getBoundingClientRect();
  menu.style.left = Math.max(8, rect.left) + 'px';
  menu.style.bottom = (window.innerHeight - rect.top + 8) + 'px';
  const opened = Date.now();
  const close = () => {
    if (Date.now() - opened < 50) return;
    menu.remove();
    document.removeEventListener('click', close, true);
  };
  document.addEventListener('click', close, true);
}

async function sendFromComposer() {
  try {
    await sendText();
  } catch (err) {
    toast(err?.message || 'Odeslání se nezdařilo.');
  }
}

function wireComposer() {
  const input = $('composer-input');
  input.addEventListener('input', () => {
    autoGrow(input);
    toggleSendMic();
    sendTyping(!!input.value.trim());
    scheduleTypingOff();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key !== 'Enter' || e.shiftKey || e.isComposing || state.settings?.enterToSend === false) return;
    e.preventDefault();
    sendFromComposer();
  });
  $('composer').addEventListener('submit', (e) => {
    e.preventDefault();
    haptic(10);
    sendFromComposer();
  });
  $('btn-plus').addEventListener('click', (e) => { haptic(8); openPlusMenu(e.currentTarget); });
  $('btn-attach').addEventListener('click', () => $('file-input').click());
  $('btn-pay').addEventListener('click', () => window.dispatchEvent(new CustomEvent('bt-request-usdt')));
  $('file-input').addEventListener('change', async (e) => {
    const file = e.target.files?.[0];
    e.target.value = '';
    if (file) await sendMedia(file);
  });
  $('reply-cancel').addEventListener('click', clearReply);

  document.addEventListener('paste', (e) => {
    if (!state.activePeerId) return;
    for (const item of e.clipboardData?.items || []) {
      if (item.kind !== 'file' || !/^(image|video)\//.test(item.type)) continue;
      const file = item.getAsFile();
      if (!file) continue;
      e.preventDefault();
      const named = new File([file], pastedFileName(file.name, file.type), { type: file.type });
      sendMedia(named).then(() => toast('Obrázek vložen ze schránky ✓'));
      return;
    }
  });
  const hasFiles = (e) => [...(e.dataTransfer?.types || [])].includes('Files');
  document.addEventListener('dragover', (e) => {
    if (!state.activePeerId || !hasFiles(e)) return;
    e.preventDefault();
    document.body.classList.add('drop-active');
  });
  document.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget) document.body.classList.remove('drop-active');
  });
  document.addEventListener('drop', async (e) => {
    document.body.classList.remove('drop-active');
    if (!state.activePeerId || !e.dataTransfer?.files?.length) return;
    e.preventDefault();
    for (const file of [...e.dataTransfer.files]) await sendMedia(file);
  });
}

function wireConversation() {
  const openInfo = () => { if (state.activePeerId && !state.activeIsGroup && !state.activeIsChannel) openContactInfo(); };
  $('btn-peer-info').addEventListener('click', openInfo);
  $('peer-info').addEventListener('click', openInfo);
  $('ttl-fab').addEventListener('click', () => $('ttl-menu').classList.toggle('hidden'));
  for (const item of document.querySelectorAll('#ttl-menu [data-ttl]')) {
    item.addEventListener('click', () => setConversationTTL(Number(item.dataset.ttl)));
  }
  document.addEventListener('click', (e) => {
    if (!e.target.closest?.('.ttl-fab-wrap')) $('ttl-menu').classList.add('hidden');
  });
  $('ci-ttl').addEventListener('change', (e) => setConversationTTL(Number(e.target.value)));
  $('ci-alias-save').addEventListener('click', saveContactAlias);
  $('ci-alias-reset').addEventListener('click', () => { $('ci-alias').value = ''; saveContactAlias(); });
  $('ci-delete-both').addEventListener('click', () => deleteOpenConversation(true));
  $('ci-delete').addEventListener('click', () => deleteOpenConversation(false));
  const keepDraft = () => { if (state.activePeerId) saveDraft(state.activePeerId); };
  document.addEventListener('visibilitychange', async () => {
    if (document.visibilityState === 'hidden') { keepDraft(); return; }
    if (!state.activePeerId || !state.privKey) return;
    const open = state.activePeerId;
    const unseen = (await listMessages(open)).filter((m) => m.dir === 'in' && !m.seen);
    if (unseen.length && state.activePeerId === open) await markSeen(unseen);
  });
  window.addEventListener('pagehide', keepDraft);
}

function wireAppUI() {
  if (appUIWired) return;
  appUIWired = true;
  const back = () => {
    if (state.activePeerId) saveDraft(state.activePeerId);
    closeOpenChat();
  };
  $('btn-back').addEventListener('click', back);
  makeEdgeSwipeBack($('conversation'), back);
  $('search').addEventListener('input', () => redrawChatListNow());
  $('btn-lock').addEventListener('click', () => lockApplication());
  for (const [button, panel] of [['contact-close', 'contact-panel'], ['group-close', 'group-panel'], ['settings-close', 'settings-panel']]) {
    $(button)?.addEventListener('click', () => $(panel).classList.add('hidden'));
  }
  wireComposer();
  wireConversation();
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
  // A second start in the same page life (after a refused session) must not show stale rows.
  resetChatListCache();
  showSkeletonRows();
  fillSidebarHeader();
  const [contacts, groups] = await Promise.all([listContacts(), listGroups()]);
  state.contacts = new Map(contacts.map((c) => [c.userId, c]));
  state.groups = new Map(groups.map((g) => [g.id, g]));
  pruneStaleGuestContacts().catch(() => {});
  checkOwnProfile().catch(() => {});
  wireAppUI();
  await refreshChatList();
  registerWebSocketHandlers();
  connectWS();
  takeShareTarget();
  await openRequestedChats();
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
    await initNativeBridge().catch(() => {});
    await decideFirstScreen();
    startPurgeLoop(onPurge);
  } catch (err) {
    console.error('boot failed', err);
  }
  hideSplash();
}

boot();
