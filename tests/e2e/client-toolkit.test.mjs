// The page toolbox's browser parts (element building, SVG sanitising, toast timing, avatars),
// authedFetch's headers, and the live connection's dispatcher and back-off against the real relay.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bareSession, recordConsole } from './client-harness.mjs';

let page;
let consoleLines;
bareSession({
  ready: (s) => {
    page = s.page;
    consoleLines = recordConsole(page);
  },
});

test('el builds elements and never parses text as markup', async () => {
  const r = await page.evaluate(async () => {
    const { el } = await import('/js/dom.js');
    let clicks = 0;
    const node = el('div', { class: 'a b', id: 'x', title: undefined, 'data-n': 3, onclick: () => { clicks++; } },
      '<img src=x onerror=alert(1)>', null, false, [el('span', { text: '<b>bold</b>' }), ['deep', 7]]);
    node.click();
    return {
      className: node.className, id: node.id, hasTitle: node.hasAttribute('title'), dataN: node.getAttribute('data-n'),
      clicks, imgs: node.querySelectorAll('img, b').length, text: node.textContent, children: node.childNodes.length,
    };
  });
  assert.deepEqual(r, {
    className: 'a b', id: 'x', hasTitle: false, dataN: '3', clicks: 1, imgs: 0,
    text: '<img src=x onerror=alert(1)><b>bold</b>deep7', children: 4,
  });
});

test('setSafeSVG keeps drawing elements and internal references and drops everything active', async () => {
  const r = await page.evaluate(async () => {
    const { setSafeSVG } = await import('/js/dom.js');
    const target = document.createElement('div');
    setSafeSVG(target, `<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" onload="alert(1)" viewBox="0 0 10 10">
      <!-- a comment --><script>alert(1)</script><style>*{}</style>
      <defs><linearGradient id="g"><stop offset="0" stop-color="red"/></linearGradient><circle id="dot" r="1"/></defs>
      <a href="https://evil.example"><rect width="1" height="1"/></a>
      <foreignObject><div>html</div></foreignObject>
      <path d="M0 0h10" style="fill:url(https://evil.example)" onclick="alert(2)" fill="url(#g)"/>
      <use xlink:href="#dot"/><use href="https://evil.example/x.svg#dot"/><image href="data:image/png;base64,AA"/>
      <text>Hi<tspan>!</tspan></text></svg>`);
    const svg = target.firstElementChild;
    const names = [...target.querySelectorAll('*')].map((e) => e.localName);
    const uses = [...target.querySelectorAll('use')].map((u) => u.getAttribute('href') ?? u.getAttributeNS('http://www.w3.org/1999/xlink', 'href'));
    const broken = document.createElement('div');
    broken.append('old');
    setSafeSVG(broken, '<svg><unclosed>');
    const notSvg = document.createElement('div');
    setSafeSVG(notSvg, '<html xmlns="http://www.w3.org/1999/xhtml"><body/></html>');
    return {
      names, uses, onload: svg.hasAttribute('onload'), path: target.querySelector('path').getAttributeNames().sort(),
      comments: target.innerHTML.includes('comment'), text: target.querySelector('text').textContent,
      broken: broken.childNodes.length, notSvg: notSvg.childNodes.length,
    };
  });
  assert.deepEqual(r.names, ['svg', 'defs', 'linearGradient', 'stop', 'circle', 'path', 'use', 'use', 'text', 'tspan']);
  assert.deepEqual(r.uses, ['#dot', null]);
  assert.equal(r.onload, false);
  assert.deepEqual(r.path, ['d', 'fill']);
  assert.equal(r.comments, false);
  assert.equal(r.text, 'Hi!');
  assert.equal(r.broken, 0, 'unparsable SVG leaves the element empty');
  assert.equal(r.notSvg, 0);
});

test('a toast shown 1 s after another stays 2,800 ms from its own start', async () => {
  await page.clock.install();
  await page.evaluate(async () => {
    const { toast } = await import('/js/dom.js');
    toast('první');
    window.__toast = toast;
  });
  await page.clock.runFor(1000);
  await page.evaluate(() => window.__toast('druhý'));
  const visible = () => page.evaluate(() => {
    const t = document.getElementById('toast');
    return t.classList.contains('hidden') ? null : t.textContent;
  });
  await page.clock.runFor(2700);
  assert.equal(await visible(), 'druhý');
  await page.clock.runFor(150);
  assert.equal(await visible(), null);
  await page.clock.resume();
});

test('avatars, modals and the lightbox', async () => {
  const r = await page.evaluate(async () => {
    const dom = await import('/js/dom.js');
    const a = document.createElement('div');
    dom.setAvatar(a, '  žofie', 'zofie');
    const initialsView = { text: a.textContent, bg: a.style.backgroundColor };
    dom.setAvatar(a, 'Žofie', 'zofie', 'data:image/png;base64,iVBORw0KGgo=');
    const pictureView = { text: a.textContent, image: a.style.backgroundImage, bg: a.style.backgroundColor, size: a.style.backgroundSize };
    dom.setAvatar(a, 'Žofie', 'zofie', 'data:image/svg+xml;base64,PHN2Zz4=');
    const svgRefused = { text: a.textContent, image: a.style.backgroundImage };
    for (const id of dom.MODAL_IDS) document.getElementById(id).classList.remove('hidden');
    dom.closeModals();
    const openModals = dom.MODAL_IDS.filter((id) => !document.getElementById(id).classList.contains('hidden'));
    dom.openLightbox('data:image/png;base64,iVBORw0KGgo=');
    const lightbox = !document.getElementById('lightbox').classList.contains('hidden');
    const icon = dom.svg('M0 0h24');
    return {
      initialsView, pictureView, svgRefused, openModals, lightbox,
      icon: [icon.namespaceURI, icon.getAttribute('viewBox'), icon.firstChild.getAttribute('d')], uuid: dom.uuid(),
    };
  });
  assert.equal(r.initialsView.text, 'Ž');
  assert.match(r.initialsView.bg, /^rgb/);
  assert.notEqual(r.initialsView.bg, 'rgb(23, 37, 45)');
  assert.equal(r.pictureView.text, '');
  assert.match(r.pictureView.image, /^url\("data:image\/png;base64,iVBORw0KGgo="\)$/);
  assert.equal(r.pictureView.bg, 'rgb(23, 37, 45)');
  assert.equal(r.pictureView.size, 'cover');
  assert.deepEqual(r.svgRefused, { text: 'Ž', image: '' });
  assert.deepEqual(r.openModals, []);
  assert.equal(r.lightbox, true);
  assert.deepEqual(r.icon, ['http://www.w3.org/2000/svg', '0 0 24 24', 'M0 0h24']);
  assert.match(r.uuid, /^[0-9a-f-]{36}$/);
});

test('prepareAvatar re-encodes to a 256-pixel square and refuses what it cannot use', async () => {
  const r = await page.evaluate(async () => {
    const { prepareAvatar } = await import('/js/dom.js');
    const canvas = document.createElement('canvas');
    canvas.width = 300; canvas.height = 200;
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#c33'; ctx.fillRect(0, 0, 300, 200);
    const png = await new Promise((res) => canvas.toBlob(res, 'image/png'));
    const url = await prepareAvatar(new File([png], 'me.png', { type: 'image/png' }));
    const img = new Image();
    img.src = url;
    await img.decode();
    const fail = async (file) => prepareAvatar(file).then(() => null, (e) => e.message);
    return {
      prefix: url.slice(0, 23), size: [img.naturalWidth, img.naturalHeight],
      gif: await fail(new File([png], 'a.gif', { type: 'image/gif' })),
      huge: await fail(new File([new Uint8Array(10 * 1024 * 1024 + 1)], 'big.png', { type: 'image/png' })),
      broken: await fail(new File([new Uint8Array([1, 2, 3])], 'bad.png', { type: 'image/png' })),
    };
  });
  assert.equal(r.prefix, 'data:image/webp;base64,');
  assert.deepEqual(r.size, [256, 256]);
  assert.equal(r.gif, 'Vyber obrázek JPG, PNG nebo WebP do 10 MB.');
  assert.equal(r.huge, 'Vyber obrázek JPG, PNG nebo WebP do 10 MB.');
  assert.equal(r.broken, 'Obrázek nelze načíst.');
});

test('authedFetch adds the token and the JSON type, and keeps the caller headers', async () => {
  const seen = [];
  const listener = (req) => { if (req.url().includes('/api/users/')) seen.push(req.headers()); };
  page.on('request', listener);
  const statuses = await page.evaluate(async () => {
    const { state, authedFetch } = await import('/js/state.js');
    state.me = { userId: 'x', token: 'tok-123' };
    const a = await authedFetch('/api/users/nobody', { headers: { 'X-Probe': '1' } });
    const b = await authedFetch('api/users/nobody2', { method: 'POST', body: '{}', headers: { 'content-type': 'text/plain' } });
    state.me = null;
    const c = await authedFetch('/api/users/nobody3', { method: 'POST', body: '{}' });
    return [a.status, b.status, c.status];
  });
  page.off('request', listener);
  assert.equal(seen.length, 3);
  assert.equal(seen[0].authorization, 'Bearer tok-123');
  assert.equal(seen[0]['x-probe'], '1');
  assert.equal(seen[0]['content-type'], undefined, 'no body, no JSON type');
  assert.equal(seen[1]['content-type'], 'text/plain', "the caller's type stays");
  assert.equal(seen[2].authorization, undefined);
  assert.equal(seen[2]['content-type'], 'application/json');
  assert.ok(statuses.every((s) => s >= 400), 'the status comes back whatever it is');
});

test('the live connection: auth, dispatch without waiting, dropped frames, replaced handlers, back-off', async () => {
  const r = await page.evaluate(async () => {
    const ws = await import('/js/ws.js');
    const { state } = await import('/js/state.js');
    const c = await import('/js/crypto.js');
    const v = await import('/js/vault.js');
    const keys = await c.generateIdentity('wsuser', 'wsuser');
    const reg = await fetch('/api/register', {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ userId: 'wsuser', displayName: 'wsuser', password: 'ws-password', publicKey: keys.publicKey, vault: await v.sealKey(keys.privateKey, 'ws-password') }),
    }).then((res) => res.json());
    const sentBefore = ws.wsSend({ type: 'presence', of: 'x' });
    const indicatorBefore = document.getElementById('conn-state').textContent;
    state.me = { userId: 'wsuser', token: reg.token };
    const log = [];
    const authed = new Promise((resolve) => ws.registerWsHandler('auth_ok', () => { ws.setConn(true); resolve(); }));
    ws.registerWsHandler('probe', () => log.push('first handler'));
    ws.registerWsHandler('probe', () => log.push('probe'));
    ws.registerWsHandler('slow', async () => { await new Promise((res) => setTimeout(res, 150)); log.push('slow'); });
    ws.registerWsHandler('fast', () => log.push('fast'));
    ws.registerWsHandler('boom', () => { throw new Error('handler broke'); });
    const socket = ws.connectWS();
    await authed;
    const indicatorOnline = [document.getElementById('conn-state').textContent, document.getElementById('conn-state').classList.contains('online')];
    const deliver = (data) => socket.onmessage({ data });
    deliver('not json');
    deliver(JSON.stringify({ no: 'type' }));
    deliver(JSON.stringify({ type: 'nobody-listens' }));
    deliver(JSON.stringify({ type: 'boom' }));
    deliver(JSON.stringify({ type: 'slow' }));
    deliver(JSON.stringify({ type: 'fast' }));
    deliver(JSON.stringify({ type: 'probe' }));
    await new Promise((res) => setTimeout(res, 300));
    const sentOpen = ws.wsSend({ type: 'presence_status', state: 'active' });

    // One close: the next attempt is scheduled and the delay grows by 1.6.
    state.reconnectDelay = 1000;
    const reconnected = new Promise((resolve) => ws.registerWsHandler('auth_ok', () => { ws.setConn(true); resolve(); }));
    socket.close();
    await new Promise((res) => setTimeout(res, 100));
    const afterClose = { delay: state.reconnectDelay, text: document.getElementById('conn-state').textContent, ready: state.wsReady };
    await reconnected;
    const newSocket = state.ws !== socket;

    // Near the ceiling the delay stops at 15 s.
    state.reconnectDelay = 12000;
    state.ws.close();
    await new Promise((res) => setTimeout(res, 100));
    const capped = state.reconnectDelay;

    // Without a token nothing reconnects: the indicator says so.
    state.me.token = null;
    state.reconnectDelay = 50;
    ws.connectWS();
    await new Promise((res) => setTimeout(res, 100));
    state.ws.close();
    await new Promise((res) => setTimeout(res, 400));
    const idle = { text: document.getElementById('conn-state').textContent, readyState: state.ws.readyState };
    return { sentBefore, indicatorBefore, indicatorOnline, log, sentOpen, afterClose, newSocket, capped, idle };
  });
  assert.equal(r.sentBefore, false, 'wsSend before any connection sends nothing and does not fail');
  assert.equal(r.indicatorBefore, 'odpojeno');
  assert.deepEqual(r.indicatorOnline, ['připojeno · šifrováno', true]);
  assert.deepEqual(r.log, ['fast', 'probe', 'slow'], 'a waiting handler does not hold up later frames');
  assert.ok(consoleLines.some((l) => l.startsWith('ws handler error:') && l.includes('boom') && l.includes('handler broke')));
  assert.equal(r.sentOpen, true);
  assert.deepEqual(r.afterClose, { delay: 1600, text: 'připojuji…', ready: false });
  assert.equal(r.newSocket, true);
  assert.equal(r.capped, 15000);
  assert.deepEqual(r.idle, { text: 'odpojeno', readyState: 3 });
});
