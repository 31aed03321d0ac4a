// A window hidden between asking for a display frame and getting it never delivers that frame.
// The chat list's redraw must still finish, or everything waiting on it (incoming messages among
// them) stalls while the app sits in the tray.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { bareSession } from './client-harness.mjs';

let page;
bareSession({ ready: (s) => { page = s.page; } });

test('a chat-list redraw whose display frame never comes still finishes', async () => {
  const outcome = await page.evaluate(async () => {
    const { refreshChatList } = await import('/js/render.js');
    const frames = [];
    // The page looks visible, but the frame it asks for is swallowed, as when the window is hidden
    // right after the request.
    window.requestAnimationFrame = (cb) => { frames.push(cb); return frames.length; };
    const first = refreshChatList();
    const second = refreshChatList();
    const settled = await Promise.race([
      Promise.all([first, second]).then(() => 'finished'),
      new Promise((resolve) => setTimeout(() => resolve('stalled'), 3000)),
    ]);
    // A late frame after the fallback ran must not draw a second time or disturb the next redraw.
    frames.forEach((cb) => cb(performance.now()));
    const third = await Promise.race([
      refreshChatList().then(() => 'finished'),
      new Promise((resolve) => setTimeout(() => resolve('stalled'), 3000)),
    ]);
    return { settled, shared: first === second, third };
  });
  assert.deepEqual(outcome, { settled: 'finished', shared: true, third: 'finished' });
});
