// The window fits without scrolling at the editor's opening size, its minimum and the sizes between,
// with the real interface script running and the displays drawing; a sweep over every size the
// editor can be given checks that nothing scrolls and no control leaves its card.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { fitFaults, measureFit } from './lib/fit.mjs';
import { launchBrowser, openPage, outputDir } from './lib/page.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// A sounding C5 as the plug-in reports it.
function tick() {
  const f = 523.9;
  const wave = Array.from({ length: 2048 }, (_, i) => {
    const ph = (2 * Math.PI * f * i) / 48000;
    return 0.22 * Math.sin(ph) + 0.09 * Math.sin(2 * ph + 0.4) + 0.05 * Math.sin(3 * ph + 1.1);
  });
  return { t: 'tick', level: 0.35, rate: 48000, viz: [f, Math.log2(523.25), 0.62, 0.31, 0.6, 1, 72, 0.07, 0.6, 1, 523.25, 0], wave };
}

// The chooser's rows and the displays, beside the fit itself.
function extras() {
  const box = (e) => e.getBoundingClientRect();
  return {
    instruments: new Set([...document.querySelectorAll('#types button')].map((b) => Math.round(box(b).top))).size,
    canvases: ['tuner', 'spec', 'scope'].map((id) => box(document.getElementById(id)).height > 20),
  };
}

const SIZES = [
  [1280, 690], // the size the editor opens at
  [900, 640], // its minimum
  [1000, 640], [1001, 690], [1001, 900], [1269, 880], [1280, 640], [1100, 660], [1600, 1000], [2800, 1900],
];

for (const [width, height] of SIZES) {
  test(`${width} x ${height}: nothing scrolls or falls outside, names on one line, sliders usable`, async () => {
    const view = await openPage(browser, { width, height, juce: { inDaw: false } });
    const { page } = view;
    await page.evaluate(() => document.fonts.ready);
    for (let i = 0; i < 4; i++) {
      await view.fromPlugin(tick());
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    }
    assert.deepEqual(fitFaults(await page.evaluate(measureFit)), []);
    const m = await page.evaluate(extras);
    // The chooser is one column in the wide layout, at most two rows otherwise.
    assert.ok(m.instruments === 7 || m.instruments <= 2, `${m.instruments} rows of instrument buttons`);
    assert.deepEqual(m.canvases, [true, true, true]);
    if ((width === 1280 && height === 690) || (width === 900 && height === 640)) {
      await page.screenshot({ path: join(outputDir('browser'), `fit-${width}x${height}.png`) });
    }
    assert.deepEqual([view.errors, view.failed], [[], []]);
    await view.close();
  });
}

// The editor's whole range of sizes on one page: every 20 px of width at the heights where the
// layout changes, and the widths on each side of every breakpoint.
test('from 900 x 640 to 2800 x 1900 nothing scrolls and every control stays in its card', async () => {
  const view = await openPage(browser, { width: 900, height: 640, juce: { inDaw: false } });
  const { page } = view;
  await page.evaluate(() => document.fonts.ready);
  await view.fromPlugin(tick());
  const widths = [];
  for (let w = 900; w <= 2800; w += 20) widths.push(w);
  widths.push(1000, 1001, 1269, 1270, 1271);
  const faults = [];
  let least = Infinity;
  for (const height of [640, 686, 880, 881, 1900]) {
    for (const width of widths) {
      await page.setViewportSize({ width, height });
      const m = await page.evaluate(measureFit);
      least = Math.min(least, m.spare);
      for (const f of fitFaults(m)) faults.push(`${width} x ${height}: ${f}`);
    }
  }
  assert.deepEqual(faults.slice(0, 12), []);
  assert.ok(least >= 4, `only ${least.toFixed(1)} px spare below the footer at some size`);
  assert.deepEqual([view.errors, view.failed], [[], []]);
  await view.close();
});
