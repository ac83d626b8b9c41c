// What the display loop redraws, in chromium on a fake clock: an unchanged picture is not drawn
// again, an unchanged text not written again, and with nothing changing the loop stops asking for
// animation frames until the next tick.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './lib/page.mjs';
import { openUi, pauseClocks, viz } from './ui_common.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Counts clears per canvas, animation frames run and text changes of the note line.
async function counting(page) {
  await page.addInitScript(() => {
    const seen = { clears: {}, frames: 0, texts: 0 };
    window.__seen = seen;
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...a) {
      seen.clears[this.canvas.id] = (seen.clears[this.canvas.id] || 0) + 1;
      return clear.apply(this, a);
    };
    const raf = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (fn) => raf((t) => { seen.frames++; fn(t); });
    document.addEventListener('DOMContentLoaded', () => {
      const watch = new MutationObserver((records) => { seen.texts += records.length; });
      for (const id of ['note', 'cents', 'hz']) watch.observe(document.getElementById(id), { childList: true, characterData: true, subtree: true });
    });
  });
}

async function withUi(fn) {
  const ui = await openUi(browser, { clock: true, route: counting });
  try {
    await pauseClocks(ui);
    await fn(ui);
    assert.deepEqual(ui.errors, []);
  } finally {
    await ui.close();
  }
}

const seen = (ui) => ui.page.evaluate(() => JSON.parse(JSON.stringify(window.__seen)));
const reset = (ui) => ui.page.evaluate(() => { window.__seen.clears = {}; window.__seen.frames = 0; window.__seen.texts = 0; });
const sine = (hz, phase) => Array.from({ length: 2048 }, (_, i) => 0.3 * Math.sin(2 * Math.PI * hz * i / 48000 + phase));

async function ticks(ui, n, make) {
  for (let i = 0; i < n; i++) {
    await ui.tick(...make(i));
    await ui.page.clock.runFor(33);
  }
}

test('silence is drawn once: later equal ticks draw nothing, write no text and leave the loop asleep', () => withUi(async (ui) => {
  const silent = () => [viz({ amp: 0 }), { wave: Array(2048).fill(0) }];
  // Long enough for the smoothed spectrum to settle on the silent level.
  await ticks(ui, 90, silent);
  const first = await seen(ui);
  assert.ok(first.clears.spec >= 1 && first.clears.scope >= 1 && first.clears.tuner >= 1, JSON.stringify(first.clears));
  await reset(ui);
  await ticks(ui, 30, silent);
  const later = await seen(ui);
  assert.deepEqual(later.clears, {});
  assert.equal(later.texts, 0);
  // At most one frame per tick (each tick wakes the loop once), not one every 16 ms.
  assert.ok(later.frames <= 30, `${later.frames} frames for 30 ticks`);
  await reset(ui);
  await ui.page.clock.runFor(1000);
  assert.equal((await seen(ui)).frames, 0, 'frames without ticks');
}));

test('a moving wave is drawn once per tick, the settling tuner every frame, and the loop then sleeps', () => withUi(async (ui) => {
  await ticks(ui, 5, (i) => [viz({ f: 445 }), { wave: sine(445, i) }]);
  await reset(ui);
  await ticks(ui, 10, (i) => [viz({ f: 445 }), { wave: sine(445, 5 + i) }]);
  const moving = await seen(ui);
  assert.equal(moving.clears.scope, 10);
  assert.equal(moving.clears.spec, 10);
  // The dot approaches +19.6 cents a quarter of the way each frame, so each frame moves it.
  assert.ok(moving.clears.tuner >= 15, `tuner drawn ${moving.clears.tuner} times in 330 ms`);
  await ui.page.clock.runFor(5000);
  await reset(ui);
  await ui.page.clock.runFor(1000);
  assert.deepEqual(await seen(ui), { clears: {}, frames: 0, texts: 0 });
}));

test('a held note wavering by far less than a pixel draws the tuner on its ticks only, not every frame', () => withUi(async (ui) => {
  await ticks(ui, 5, () => [viz({ f: 445 }), {}]);
  await ui.page.clock.runFor(5000);
  await reset(ui);
  // A thousandth of a cent each tick: the dot moves some 0.003 px.
  await ticks(ui, 20, (i) => [viz({ f: 445 * 2 ** ((i % 2) / 1.2e6) }), {}]);
  const wavering = await seen(ui);
  assert.ok(wavering.frames <= 20, `${wavering.frames} frames for 20 ticks`);
  assert.ok(wavering.clears.tuner <= 20, `tuner drawn ${wavering.clears.tuner} times for 20 ticks`);
}));
