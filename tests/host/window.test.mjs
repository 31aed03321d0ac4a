// The shipped executable on a real X display and a real session bus: its window, hide on close,
// the hidden start and second launches. Observed only from outside, through the X server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { spawnSync } from 'node:child_process';
import { dirname } from 'node:path';
import {
  bins, openSession, waitUntil, sleep, visibleWindows, windowInfo, displaySize, requestClose,
  pixelOf, screenshot, required, iconSizes, pressKeys, allWindows,
} from './harness.mjs';

const shown = async (host) => {
  try {
    return await waitUntil(async () => (await visibleWindows(host.pid))[0],
      { what: 'the main window to be shown', timeout: 30000 });
  } catch (error) {
    const windows = await allWindows(host.pid);
    error.message += `; host ${host.running ? 'running' : 'exited'}, its windows: ${windows.join(' ') || 'none'}` +
      `, output:\n${host.output.join('\n')}`;
    throw error;
  }
};
const hiddenFor = async (host, ms = 1500) => {
  await waitUntil(async () => (await visibleWindows(host.pid)).length === 0,
    { what: 'the main window to be hidden' });
  await sleep(ms);  // and it stays hidden
  assert.deepEqual(await visibleWindows(host.pid), [], 'the window came back by itself');
};

// A second launch hands its arguments to the running process and ends at once, successfully.
async function secondLaunch(session, args) {
  const second = session.launch(bins.host, args);
  const { code } = await second.waitForExit(20000);
  assert.equal(code, 0, `second launch ${JSON.stringify(args)} failed:\n${second.output.join('\n')}`);
}

test('starts shown: titled corvalin, 1280 x 820, centred, painting the client', { timeout: 90000 }, async () => {
  const session = await openSession();
  try {
    const host = session.launch(bins.host);
    const id = await shown(host);
    const info = await windowInfo(id);
    assert.equal(info.name, 'corvalin');
    assert.equal(info.width, 1280);
    assert.equal(info.height, 820);
    assert.ok((await iconSizes(id)).includes('32x32'), 'the window has no icon');
    const screen = await displaySize();
    // Centred; a screen smaller than the window leaves it at the origin.
    assert.ok(Math.abs(info.x - Math.max(0, (screen.width - 1280) / 2)) <= 1, `x ${info.x}`);
    assert.ok(Math.abs(info.y - Math.max(0, (screen.height - 820) / 2)) <= 1, `y ${info.y}`);

    // GTK's bare window background until the web view paints the entry document over it.
    const bare = new Set(['246,245,244', '255,255,255', '0,0,0']);
    await waitUntil(async () => {
      const colour = await pixelOf(id, 640, 410);
      return colour && !bare.has(colour);
    }, { what: 'the client to paint the window', timeout: 30000 });
    const file = `${required('CORVALIN_TEST_ARTIFACTS')}/host-splash.png`;
    await mkdir(dirname(file), { recursive: true });
    await screenshot(id, file);
    assert.ok(host.running);
  } finally {
    await session.close();
  }
});

test('a close request hides the window and keeps the process; a second launch shows the same window and ends',
  { timeout: 90000 }, async () => {
    const session = await openSession();
    try {
      const host = session.launch(bins.host);
      const id = await shown(host);
      await requestClose(id);
      await hiddenFor(host);
      assert.ok(host.running, 'closing the window ended the process');

      await secondLaunch(session, ['--hidden']);
      await hiddenFor(host, 1000);

      await secondLaunch(session, []);
      assert.equal(await shown(host), id, 'a different window was shown');

      await requestClose(id);
      await hiddenFor(host, 300);
      for (const args of [['--hidden=1'], ['--HIDDEN'], ['corvalin://chat/x']]) {
        await secondLaunch(session, args);
        assert.equal(await shown(host), id, `${args} did not show the window`);
        await requestClose(id);
        await hiddenFor(host, 300);
      }
      assert.ok(host.running);
    } finally {
      await session.close();
    }
  });

test('"--hidden" starts with the window hidden until a second launch shows it', { timeout: 90000 }, async () => {
  const session = await openSession();
  try {
    const host = session.launch(bins.host, ['--hidden']);
    await session.primaryRegistered();
    // A handed-over launch is answered only once the first one has been built, so this also
    // waits for start-up to finish.
    await secondLaunch(session, ['--hidden']);
    await hiddenFor(host);
    assert.ok(host.running);
    await secondLaunch(session, []);
    const info = await windowInfo(await shown(host));
    assert.equal(info.name, 'corvalin');
  } finally {
    await session.close();
  }
});

test('near misses of "--hidden" start shown', { timeout: 90000 }, async () => {
  for (const args of [['--hidden=1'], ['--HIDDEN']]) {
    const session = await openSession();
    try {
      const host = session.launch(bins.host, args);
      await shown(host);
    } finally {
      await session.close();
    }
  }
});

test('Ctrl+Q quits: the close goes through and the process ends cleanly', { timeout: 60000 }, async () => {
  const session = await openSession();
  try {
    const host = session.launch(bins.host);
    await pressKeys(await shown(host), 'ctrl+q');
    const { code } = await host.waitForExit(20000);
    assert.equal(code, 0);
  } finally {
    await session.close();
  }
});

test('without a display it ends at once with "error while building corvalin"', { timeout: 30000 }, () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const result = spawnSync(bins.host, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.equal(result.status, 1);
  assert.match(result.stderr, /^error while building corvalin: /m);
});
