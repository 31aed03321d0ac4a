// The screens before the main screen: sign-in with its sign-up tab, and unlock. One key pair per
// account for all of its devices: made at sign-up, sealed with the password into the vault before
// registering, and restored from that vault by every later sign-in on any device.
import { $, sleep, toast } from './dom.js';
import { state } from './state.js';
import { apiUrl } from './runtime.js';
import { getIdentity, setIdentity, wipeAll } from './db.js';
import { generateIdentity } from './crypto.js';
import {
  sealKey, openKey, deriveVaultKey, rememberVaultKey, forgetVaultKey,
} from './vault.js';

let startApp = async () => {};
export function setStartAppCallback(callback) { startApp = callback; }

const LOGIN_RULE = /^[a-z0-9_-]{4,32}$/;
export const normaliseLogin = (text) => String(text ?? '').trim().toLowerCase();
export const loginAllowed = (login) => LOGIN_RULE.test(login);

export function passwordStrength(password) {
  const pw = String(password ?? '');
  let score = 0;
  if (pw.length >= 8) score++;
  if (pw.length >= 12) score++;
  if (/[a-z]/.test(pw) && /[A-Z]/.test(pw)) score++;
  if (/[0-9]/.test(pw) && /[^A-Za-z0-9_\s]/.test(pw)) score++;
  return score;
}

const STRENGTH_LABELS = [
  'Příliš slabé heslo.', 'Slabé — přidej délku.', 'Dobré, ale může být silnější.', 'Silné heslo.', 'Velmi silné heslo.',
];

export function setStatus(id, text, kind) {
  const node = $(id);
  if (!node) return;
  node.textContent = text || '';
  node.className = 'ob-status' + (kind ? ' ' + kind : '');
}

/** Network failures of the platform mention "fetch"; users get one plain sentence for them. */
export function failureText(err, fallback) {
  const message = err?.message || String(err || '') || fallback;
  return /fetch/i.test(message) ? 'Server nedostupný.' : message;
}

/** Reads an answer as JSON even on a refusal; text that is not JSON counts as an empty object. */
async function readJson(response) {
  try {
    const value = await response.json();
    return value && typeof value === 'object' ? value : {};
  } catch {
    return {};
  }
}

function postJson(path, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = 'Bearer ' + token;
  return fetch(apiUrl(path), { method: 'POST', headers, body: JSON.stringify(body) });
}

// --- sign-in screen ----------------------------------------------------------------------------

let authWired = false;

export function switchAuthTab(tab) {
  const signup = tab === 'signup';
  for (const [name, on] of [['login', !signup], ['signup', signup]]) {
    const tabEl = $('tab-' + name);
    tabEl?.classList.toggle('active', on);
    tabEl?.setAttribute('aria-selected', on ? 'true' : 'false');
    $('form-' + name)?.classList.toggle('hidden', !on);
  }
  setStatus('li-status', '');
  setStatus('su-status', '');
}

function updateStrength() {
  const pw = $('su-password').value;
  const score = passwordStrength(pw);
  const bar = $('password-strength-bar');
  bar.dataset.score = String(score);
  bar.style.width = pw ? Math.max(15, score * 25) + '%' : '0';
  $('password-strength-label').textContent = pw
    ? STRENGTH_LABELS[score]
    : 'Použij delší heslo nebo větu, ideálně 12+ znaků.';
}

function wirePasswordToggles(root) {
  for (const button of root.querySelectorAll('[data-password-toggle]')) {
    button.addEventListener('click', () => {
      const field = $(button.getAttribute('data-password-toggle'));
      if (!field) return;
      const show = field.type === 'password';
      field.type = show ? 'text' : 'password';
      button.textContent = show ? 'Skrýt' : 'Zobrazit';
      button.setAttribute('aria-label', show ? 'Skrýt heslo' : 'Zobrazit heslo');
    });
  }
}

function wireAuth() {
  if (authWired) return;
  authWired = true;
  $('tab-login').addEventListener('click', () => switchAuthTab('login'));
  $('tab-signup').addEventListener('click', () => switchAuthTab('signup'));
  $('form-login').addEventListener('submit', (e) => { e.preventDefault(); doLogin(); });
  $('form-signup').addEventListener('submit', (e) => { e.preventDefault(); doSignup(); });
  $('su-password').addEventListener('input', updateStrength);
  wirePasswordToggles($('auth'));
  updateStrength();
}

export function showAuth(tab = 'login') {
  wireAuth();
  $('unlock')?.classList.add('hidden');
  $('auth').classList.remove('hidden');
  switchAuthTab(tab);
}

async function afterSignedIn(statusId, button) {
  setStatus(statusId, 'Hotovo!', 'ok');
  await sleep(200);
  $('auth').classList.add('hidden');
  try {
    await startApp();
  } catch (err) {
    // The start failed after the form had been left: bring the form back with the reason.
    console.warn('start failed:', err?.message || err);
    $('app')?.classList.add('hidden');
    $('auth').classList.remove('hidden');
    // A platform crypto failure here means rows sealed under another key of this account.
    const text = err?.name === 'OperationError'
      ? 'Uložená data tohoto účtu nejdou tímto klíčem otevřít.'
      : failureText(err, 'Start se nezdařil.');
    setStatus(statusId, text, 'err');
  } finally {
    button.disabled = false;
  }
}

export async function doLogin() {
  const button = $('li-submit');
  const userId = normaliseLogin($('li-username').value);
  const password = $('li-password').value;
  if (!userId || !password) { setStatus('li-status', 'Vyplň username a heslo.', 'err'); return; }
  button.disabled = true;
  setStatus('li-status', 'Přihlašuju…');
  try {
    const response = await postJson('/api/login', { userId, password });
    const answer = await readJson(response);
    if (!response.ok) {
      throw new Error(answer.error === 'invalid credentials'
        ? 'Špatné username nebo heslo.' : (answer.error || 'Login failed'));
    }
    const token = answer.token;
    const displayName = answer.displayName || userId;
    let privateKey; let publicKey; let vault;
    const stored = await getIdentity();
    if (answer.vault) {
      setStatus('li-status', 'Obnovuji tvůj klíč…');
      try { privateKey = await openKey(answer.vault, password); } catch { throw new Error('Klíč nejde odemknout tímto heslem.'); }
      publicKey = answer.publicKey;
      vault = answer.vault;
    } else if (stored && stored.userId === userId && stored.vault) {
      try { privateKey = await openKey(stored.vault, password); } catch { throw new Error('Špatné heslo k uloženému klíči na tomto zařízení.'); }
      publicKey = stored.publicKey;
      vault = stored.vault;
      await publishKey(publicKey, vault, token);
    } else {
      setStatus('li-status', 'Generuji PGP klíče…');
      ({ privateKey, publicKey } = await generateIdentity(displayName, userId));
      vault = await sealKey(privateKey, password);
      await publishKey(publicKey, vault, token);
    }
    state.me = {
      userId, displayName, avatar: answer.avatar ?? null, publicKey, token, vault, cryptoAddress: null, privateKey,
    };
    await setIdentity({ userId, displayName, publicKey, token, vault });
    await rememberVaultKey(await deriveVaultKey(vault, password));
    await afterSignedIn('li-status', button);
  } catch (err) {
    setStatus('li-status', failureText(err, 'Login failed'), 'err');
    button.disabled = false;
  }
}

/** The key publication right after sign-in carries the fresh token itself; its answer is not read. */
async function publishKey(publicKey, vault, token) {
  try { await postJson('/api/profile', { publicKey, vault }, token); } catch { /* not read */ }
}

export async function doSignup() {
  const button = $('su-submit');
  const userId = normaliseLogin($('su-username').value);
  const password = $('su-password').value;
  const password2 = $('su-password2').value;
  if (!loginAllowed(userId)) { setStatus('su-status', 'Username: 4–32 znaků, jen písmena/čísla/_/-.', 'err'); return; }
  if (password.length < 6) { setStatus('su-status', 'Heslo musí mít alespoň 6 znaků.', 'err'); return; }
  if (password !== password2) { setStatus('su-status', 'Hesla se neshodují.', 'err'); return; }
  button.disabled = true;
  try {
    setStatus('su-status', 'Generuji PGP klíče…');
    const { privateKey, publicKey } = await generateIdentity(userId, userId);
    setStatus('su-status', 'Vytvářím účet…');
    const vault = await sealKey(privateKey, password);
    const response = await postJson('/api/register', { userId, displayName: userId, password, publicKey, vault });
    const answer = await readJson(response);
    if (!response.ok) {
      if (answer.error === 'username taken') throw new Error('Tohle username už někdo má.');
      if (answer.error === 'invalid userId') throw new Error('Username: 4–32 znaků, jen písmena/čísla/_/-.');
      throw new Error(answer.error || 'Registrace selhala');
    }
    const token = answer.token;
    state.me = {
      userId, displayName: userId, avatar: answer.avatar ?? null, publicKey, token, vault, cryptoAddress: null, privateKey,
    };
    await setIdentity({ userId, displayName: userId, publicKey, token, vault });
    await rememberVaultKey(await deriveVaultKey(vault, password));
    await afterSignedIn('su-status', button);
  } catch (err) {
    setStatus('su-status', failureText(err, 'Registrace selhala'), 'err');
    button.disabled = false;
  }
}

// --- unlock screen -----------------------------------------------------------------------------

let unlockWired = false;

function wireUnlock() {
  if (unlockWired) return;
  unlockWired = true;
  $('form-unlock').addEventListener('submit', (e) => { e.preventDefault(); doUnlock(); });
  $('unlock-logout').addEventListener('click', () => {
    const ok = confirm('Smazat lokální data a odhlásit? Účet zůstane (klíč se obnoví heslem). POZOR: smaže se i peněženka na tomto zařízení — bez seed fráze nebo zálohy ji neobnovíš.');
    if (ok) logout();
  });
  wirePasswordToggles($('unlock'));
}

export function showUnlock() {
  wireUnlock();
  const userId = state.me?.userId || '';
  $('unlock-username').textContent = '@' + userId;
  $('unlock-username-field').value = userId;
  setStatus('unlock-status', '');
  $('auth')?.classList.add('hidden');
  $('unlock').classList.remove('hidden');
  setTimeout(() => $('unlock-password')?.focus(), 0);
}

let unlocking = false;

async function doUnlock() {
  if (unlocking) return;
  unlocking = true;
  const button = $('unlock-submit');
  button.disabled = true;
  const field = $('unlock-password');
  setStatus('unlock-status', 'Odemykám…');
  try {
    try {
      state.me.privateKey = await openKey(state.me.vault, field.value);
      await rememberVaultKey(await deriveVaultKey(state.me.vault, field.value));
    } catch {
      setStatus('unlock-status', 'Špatné heslo.', 'err');
      return;
    }
    $('unlock').classList.add('hidden');
    field.value = '';
    try {
      await startApp();
    } catch (err) {
      console.warn('start failed:', err?.message || err);
      $('app')?.classList.add('hidden');
      $('unlock').classList.remove('hidden');
      setStatus('unlock-status', 'Špatné heslo.', 'err');
      return;
    }
    // A vault kept only on this device reaches the service now that the token is restored; the
    // service keeps an existing vault, so this never replaces the one all devices share.
    if (state.me?.token && state.me.vault) {
      fetch(apiUrl('/api/profile'), {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + state.me.token },
        body: JSON.stringify({ publicKey: state.me.publicKey, vault: state.me.vault }),
      }).catch(() => {});
    }
  } finally {
    unlocking = false;
    button.disabled = false;
  }
}

// --- ways out ----------------------------------------------------------------------------------

function serviceLogout() {
  const headers = { 'Content-Type': 'application/json' };
  if (state.me?.token) headers.Authorization = 'Bearer ' + state.me.token;
  return fetch(apiUrl('/api/logout'), { method: 'POST', headers }).catch(() => {});
}

const reload = () => location.reload();

/** Sign-out with deletion of this device's data (the unlock screen's way out). */
export async function logout() {
  await serviceLogout();
  await forgetVaultKey();
  await wipeAll();
  reload();
}

/** Sign-out that keeps the account's sealed data for the next sign-in. */
export async function signOut() {
  await serviceLogout();
  await forgetVaultKey();
  if (state.me) {
    state.me.token = null;
    await setIdentity(state.me);
  }
  reload();
}

/** Reset: the device forgets everything of the account; the service is not told. */
export async function resetApp() {
  await forgetVaultKey();
  await wipeAll();
  reload();
}

export async function lockApplication() {
  if (!state.me?.vault) {
    toast('Tvůj klíč ještě není zašifrovaný. Odhlas se a přihlas znovu — od příště bude vault aktivní.');
    return;
  }
  await forgetVaultKey();
  state.me.privateKey = null;
  state.privKey = null;
  toast('Zamknuto. Při dalším otevření aplikace zadáš heslo.');
  setTimeout(reload, 800);
}
