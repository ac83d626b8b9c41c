// The window fits without scrolling at the editor's opening size, its minimum and the sizes between,
// with the real interface script running and the displays drawing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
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

// What a person would see cut off or cramped.
function measure() {
  const box = (e) => e.getBoundingClientRect();
  const doc = document.documentElement;
  const outside = [...document.querySelectorAll('header, main, footer, main *, footer *')]
    .filter((e) => e.getClientRects().length && !e.closest('#keys .key'))
    .filter((e) => box(e).bottom > innerHeight + 0.5 || box(e).right > innerWidth + 0.5)
    .map((e) => e.id || e.className || e.tagName);
  const rows = [...document.querySelectorAll('.row')];
  return {
    scroll: [doc.scrollWidth <= innerWidth, doc.scrollHeight <= innerHeight],
    outside,
    // Each slider name on one line, shown whole.
    cutNames: rows.map((r) => r.firstElementChild)
      .filter((s) => box(s).height > 20 || s.scrollWidth > s.clientWidth + 0.5).map((s) => s.textContent),
    narrowest: Math.min(...rows.map((r) => r.querySelector('input')).filter(Boolean).map((i) => box(i).width)),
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
    const m = await page.evaluate(measure);
    assert.deepEqual(m.scroll, [true, true], 'the page scrolls');
    assert.deepEqual(m.outside, []);
    assert.deepEqual(m.cutNames, []);
    assert.ok(m.narrowest >= 48, `a slider track is only ${m.narrowest} px`);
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
