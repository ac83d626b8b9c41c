// The editor end to end under Xvfb: the test host runs the processor and shows the editor, whose
// helper program renders the program's own page with WebKit.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { outputDir, processExists, processesInGroup, sleep, startHost } from './lib/host.mjs';

let host;
let firstHelper = -1;
before(() => {
  host = startHost();
});
after(async () => {
  if (host && host.exitCode === null) await host.quit();
});

// The engine sounds (block RMS) and shows the note within a few blocks.
async function engineSounds(note) {
  await host.status(); // start a fresh peak window
  return host.until(async () => {
    const s = await host.status();
    return s.peak > 0.01 && Math.round(s.note) === note ? s : null;
  }, 5000);
}

describe('editor window', () => {
  test('the page loads from the program, says ready, and gets one full state, then ticks', async () => {
    await host.open();
    await host.waitFor('ready 1', 60000);
    const probe = await host.until(async () => {
      const p = await host.probe();
      return p && (p.counts.tick || 0) >= 10 ? p : null;
    });
    assert.equal(probe.first, 'state');
    assert.equal(probe.counts.state, 1);
    assert.equal(probe.stateKeys.length, 20);
    assert.equal(probe.stateKeys[0], 'type');
    assert.equal(probe.lastTick.rate, 48000);
    assert.equal(probe.lastTick.viz.length, 12);
    assert.equal(probe.lastTick.waveLength, 2048);

    const s = await host.status();
    assert.equal(s.helperRunning, true);
    firstHelper = s.helperPid;
    assert.deepEqual([s.width, s.height, s.webViewWidth, s.webViewHeight], [1280, 690, 1280, 690]);
    const page = JSON.parse(await host.eval('JSON.stringify([innerWidth, innerHeight, location.href, typeof VorrelinAudio])'));
    assert.deepEqual(page, [1280, 690, 'juce://juce.backend/', 'object']);
  });

  // Acceleration is off: Mesa's driver and its LLVM (some 50 MB) have no work in the helper. The
  // WebKit processes keep the caller's environment (the web process needs its EGL display).
  test('the helper maps no GL driver or LLVM, and its WebKit processes keep the environment', async () => {
    const maps = readFileSync(`/proc/${firstHelper}/maps`, 'utf8');
    assert.deepEqual(maps.match(/\S*(libLLVM|_dri\.so|libGLX_mesa|libEGL_mesa)\S*/g) ?? [], []);
    const children = processesInGroup(firstHelper).filter((p) => p !== firstHelper);
    assert.ok(children.length >= 2, 'network and web process');
    for (const p of children) {
      const env = readFileSync(`/proc/${p}/environ`, 'utf8').split('\0');
      assert.deepEqual(env.filter((e) => /^(GDK_GL|__EGL_VENDOR_LIBRARY_FILENAMES)=/.test(e)), []);
    }
  });

  test('a page message queues a note that the engine plays', async () => {
    await host.eval('window.__JUCE__.backend.emitEvent("toPlugin", {t: "on", n: 74, v: 1}), true');
    await engineSounds(74);
    const probe = await host.until(async () => {
      const p = await host.probe();
      return p && Math.round(p.lastTick.viz[6]) === 74 ? p : null; // the tick carries it back
    });
    assert.ok(probe.lastTick.level > 0);
    await host.eval('window.__JUCE__.backend.emitEvent("toPlugin", {t: "off", n: 74}), true');
  });

  test('a click on an on-screen key plays it', async () => {
    await sleep(600);
    const at = await host.elementCentre('#keys .key[data-n="72"]');
    assert.ok(at, 'the page shows key 72');
    host.xdotool('mousemove', at.x, at.y);
    host.xdotool('mousedown', 1);
    try {
      await engineSounds(72);
      host.screenshot(join(outputDir(), 'editor-playing.png'));
    } finally {
      host.xdotool('mouseup', 1);
    }
  });

  test('"copy" puts the page\'s text on the clipboard as it is', async () => {
    const text = 'Vorrelin settings <b>1.1</b> & "quotes"\nline 2';
    await host.eval(`window.VorrelinAudio.copyText(${JSON.stringify(text)}), true`);
    const got = await host.until(() => {
      try {
        const out = execFileSync('xclip', ['-o', '-selection', 'clipboard'], { timeout: 2000 }).toString();
        return out === text ? out : null;
      } catch { return null; }
    }, 5000);
    assert.equal(got, text);
  });

  test('the page cannot navigate away from the program or open windows', async () => {
    const opened = await host.eval('window.open("juce://juce.backend/") === null');
    assert.equal(opened, true);
    await host.eval('(location.href = "https://vorrelin.invalid/elsewhere.html"), true');
    await sleep(1000);
    assert.equal(await host.eval('location.href'), 'juce://juce.backend/');
    assert.equal(await host.eval('typeof window.__vorrelinProbe'), 'object'); // the same page, not reloaded
  });

  test('a host change reaches the page as one new state', async () => {
    const before = (await host.probe()).counts.state;
    await host.param(17, 0.25); // "vol"
    const p = await host.until(async () => {
      const q = await host.probe();
      return q.counts.state > before ? q : null;
    });
    await sleep(300);
    assert.equal((await host.probe()).counts.state, before + 1);
    assert.ok(Math.abs(p.lastState.vol - 0.25) < 1e-6);
  });

  test('the editor resizes within its limits and the page follows', async () => {
    for (const [w, h, ew, eh] of [[700, 400, 900, 640], [1500, 900, 1500, 900], [3500, 2500, 2800, 1900], [1280, 690, 1280, 690]]) {
      await host.size(w, h);
      const s = await host.status();
      assert.deepEqual([s.width, s.height, s.webViewWidth, s.webViewHeight], [ew, eh, ew, eh]);
      await host.until(async () => {
        const inner = JSON.parse(await host.eval('JSON.stringify([innerWidth, innerHeight])'));
        return inner[0] === ew && inner[1] === eh;
      }, 5000);
    }
  });

  test('closing leaves no helper; reopening gives a second ready and a full state', async () => {
    assert.ok(processExists(firstHelper));
    await host.close();
    await host.until(() => !processExists(firstHelper) && processesInGroup(firstHelper).length === 0, 5000);
    assert.equal((await host.status()).helpersWaiting, 0);

    await host.open();
    await host.waitFor('ready 2', 60000);
    const probe = await host.until(async () => {
      const p = await host.probe();
      return p && p.counts.tick >= 1 ? p : null;
    });
    assert.equal(probe.first, 'state');
    assert.equal(probe.stateKeys.length, 20);
    assert.ok(Math.abs(probe.lastState.vol - 0.25) < 1e-6, 'the new page shows the current values');
    const s = await host.status();
    assert.notEqual(s.helperPid, firstHelper);
  });

  test('a stalled helper never blocks the editor: ticks are dropped, the state is not', async () => {
    const s = await host.status();
    const before = (await host.probe()).counts.state;
    process.kill(s.helperPid, 'SIGSTOP');
    let largest = 0;
    try {
      await host.param(17, 0.5); // a state to deliver once the helper runs again
      for (let i = 0; i < 20; i++) {
        const t0 = Date.now();
        const q = await host.status();
        assert.ok(Date.now() - t0 < 1000, 'the host answers at once');
        largest = Math.max(largest, q.queued);
        await sleep(100);
      }
    } finally {
      process.kill(s.helperPid, 'SIGCONT');
    }
    assert.ok(largest > 0 && largest < 400 * 1024, `queue stayed bounded (${largest} bytes)`);
    const p = await host.until(async () => {
      const q = await host.probe();
      return q && q.counts.state === before + 1 ? q : null;
    }, 20000);
    assert.ok(Math.abs(p.lastState.vol - 0.5) < 1e-6);
    await host.until(async () => (await host.status()).queued === 0, 20000);
  });

  test('a killed helper leaves the editor alive and is replaced', async () => {
    const s = await host.status();
    process.kill(s.helperPid, 'SIGKILL');
    await host.until(async () => (await host.status()).helperPid !== s.helperPid, 5000);
    await host.until(() => !processExists(s.helperPid) && processesInGroup(s.helperPid).length === 0, 5000);

    const after = await host.status();
    assert.equal(after.open, true);
    await sleep(300);
    const shot = host.screenshot(join(outputDir(), 'editor-helper-gone.png'));
    assert.ok(shot);

    await host.close();
    assert.equal(await host.quit(), 0);
    assert.ok(host.lines.includes('bye'));
  });
});

// A project saved with "Slur when overlapping" off and "Wheel at zero" at 0.5 keeps them when its
// editor opens: the page sends nothing at load but "ready", so nothing changes and the host sees no
// parameter move.
describe('opening', () => {
  test('the editor leaves the project as it was: legato off and floor 0.5 stay, no parameter moves', async () => {
    const h = startHost();
    try {
      await h.param(8, 0); // legato off
      await h.param(2, 0.5 / 0.6); // floor 0.5
      const before = await h.status();
      assert.deepEqual([before.params.legato, before.params.floor.toFixed(3)], [0, '0.500']);
      await h.open();
      await h.waitFor('ready 1', 60000);
      await h.until(async () => ((await h.probe())?.counts.tick || 0) >= 20);
      await sleep(2000);
      const s = await h.status();
      assert.deepEqual([s.params.legato, s.params.floor.toFixed(3)], [0, '0.500']);
      assert.equal(s.stateVersion, before.stateVersion, 'no parameter changed while the editor opened');
      const probe = await h.probe();
      assert.deepEqual([probe.counts.state, probe.lastState.legato, probe.lastState.floor.toFixed(3)], [1, 0, '0.500']);
      await h.close();
    } finally {
      assert.equal(await h.quit(), 0);
    }
  });
});

// Inside a host the editor does not take the keyboard focus when the page is clicked, so the
// focus stays with the host's window and its shortcuts keep working; in the standalone program
// the page takes it (its computer keys play notes). X gives a key to the window under the pointer
// when that lies inside the focused window, so the key is typed with the pointer outside the
// editor. With no window manager the test gives the host window the focus, as a manager would.
describe('keyboard', () => {
  for (const standalone of [false, true]) {
    test(standalone ? 'standalone: a clicked page keeps the keys' : 'in a host: a clicked page does not take the keys', async () => {
      const h = startHost({ standalone });
      try {
        await h.open();
        await h.waitFor('ready 1', 60000);
        await sleep(500);
        const at = await h.elementCentre('#spec');
        assert.ok(at, 'the page shows its spectrum');
        const top = h.xdotool('search', '--name', 'Vorrelin test host').toString().trim().split('\n')[0];
        h.xdotool('mousemove', at.x, at.y);
        h.xdotool('windowfocus', '--sync', top);
        h.xdotool('click', 1);
        await sleep(300);
        h.xdotool('mousemove', 1500, 950); // outside the editor
        await sleep(100);
        h.xdotool('key', 'q');
        await sleep(500);
        const keys = (await h.probe()).keys;
        assert.deepEqual(keys, standalone ? ['q'] : []);
        await h.close();
      } finally {
        assert.equal(await h.quit(), 0);
      }
    });
  }
});
