// Displays, messages, help and tools in chromium, on a fake clock: ticks go in through the page-side
// backend object, the animation frames run only as the test advances the clock.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './lib/page.mjs';
import { DEFAULTS, openUi, pauseClocks, viz } from './ui_common.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function withUi(options, fn) {
  const ui = await openUi(browser, { clock: true, ...options });
  try {
    // From here on time moves only when the test says so.
    await pauseClocks(ui);
    await ui.clearEmitted();
    await fn(ui);
    assert.deepEqual(ui.errors, []);
  } finally {
    await ui.close();
  }
}

const texts = (ui) => ui.page.evaluate(() => ({
  note: document.getElementById('note').textContent,
  idle: document.getElementById('note').classList.contains('idle'),
  cents: document.getElementById('cents').textContent,
  hz: document.getElementById('hz').textContent,
}));

// Pixels of a canvas: [r, g, b, a] at (x, y), or the count of painted pixels.
const pixel = (ui, id, fx, fy) => ui.page.evaluate(([id, fx, fy]) => {
  const c = document.getElementById(id);
  return [...c.getContext('2d').getImageData(Math.round(fx * (c.width - 1)), Math.round(fy * (c.height - 1)), 1, 1).data];
}, [id, fx, fy]);
const painted = (ui, id) => ui.page.evaluate((id) => {
  const c = document.getElementById(id);
  if (!c.width || !c.height) return 0;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 3; i < d.length; i += 4) if (d[i]) n++;
  return n;
}, id);

// Where on the tuner's centre line the dot is: [first x, last x] of its colour, as fractions of the width.
const dotSpan = (ui, rgb) => ui.page.evaluate((rgb) => {
  const c = document.getElementById('tuner');
  const d = c.getContext('2d').getImageData(0, Math.floor(c.height / 2), c.width, 1).data;
  let first = -1, last = -1;
  for (let x = 0; x < c.width; x++) {
    const [r, g, b] = [d[4 * x], d[4 * x + 1], d[4 * x + 2]];
    if (Math.abs(r - rgb[0]) < 8 && Math.abs(g - rgb[1]) < 8 && Math.abs(b - rgb[2]) < 8) {
      if (first < 0) first = x;
      last = x;
    }
  }
  return first < 0 ? null : [first / c.width, last / c.width];
}, rgb);

const GREEN = [0x9f, 0xd2, 0x8a];
const ORANGE = [0xf0, 0xa0, 0x60];

describe('tuner and note', () => {
  test('before the first tick everything stays blank', () => withUi({}, async (ui) => {
    await ui.page.clock.runFor(1000);
    assert.deepEqual(await texts(ui), { note: '-', idle: true, cents: '\u00b7', hz: '\u00b7' });
    for (const id of ['tuner', 'spec', 'scope']) assert.equal(await painted(ui, id), 0, id);
  }));

  // Frequency against the target, the text after the smoothing settles, and the dot.
  for (const [f, text, colour, at] of [
    [445, '+20', ORANGE, 0.5 + 0.196 * 0.96],
    [441, '+4', GREEN, 0.5 + 0.039 * 0.96],
    [440, '0', GREEN, 0.5],
    [435, '-20', ORANGE, 0.5 - 0.198 * 0.96],
    [440 * 2 ** (200 / 1200), '+200', ORANGE, 0.5 + 0.5 * 0.96],
    [440 * 2 ** (-3 / 12), '-300', ORANGE, 0.5 - 0.5 * 0.96],
  ]) {
    test(`${f.toFixed(1)} Hz against 440 reads ${text}`, () => withUi({}, async (ui) => {
      await ui.tick(viz({ f, ft: 440, note: 69 }));
      await ui.page.clock.runFor(2000);
      assert.deepEqual(await texts(ui), { note: 'A4', idle: false, cents: text, hz: f.toFixed(1) });
      const span = await dotSpan(ui, colour);
      assert.ok(span, 'dot drawn in its colour');
      const mid = (span[0] + span[1]) / 2;
      assert.ok(Math.abs(mid - at) < 0.01, `dot at ${mid}, expected ${at}`);
    }));
  }

  test('a quiet note shows its name in the idle colour, dots for the numbers, and no tuner dot', () => withUi({}, async (ui) => {
    await ui.tick(viz({ f: 445, note: 60.4, amp: 0.005 }));
    await ui.page.clock.runFor(500);
    assert.deepEqual(await texts(ui), { note: 'C4', idle: true, cents: '\u00b7', hz: '\u00b7' });
    assert.equal(await dotSpan(ui, ORANGE), null);
    assert.ok(await painted(ui, 'tuner') > 0, 'bar and ticks are drawn');
  }));

  test('a frequency of 0 leaves the smoothed cents as they were', () => withUi({}, async (ui) => {
    await ui.tick(viz({ f: 445 }));
    await ui.page.clock.runFor(2000);
    await ui.tick(viz({ f: 0 }));
    await ui.page.clock.runFor(1000);
    assert.equal((await texts(ui)).cents, '+20');
  }));

  test('the smoothing moves a quarter of the way each frame', () => withUi({}, async (ui) => {
    await ui.tick(viz({ f: 440 * 2 ** (100 / 1200) }));
    const seen = [];
    for (let i = 0; i < 3; i++) {
      await ui.page.clock.runFor(16);
      seen.push((await texts(ui)).cents);
    }
    assert.deepEqual(seen, ['+25', '+44', '+58']);
  }));
});

describe('wheels and load follow the plug-in', () => {
  const thumbs = (ui) => ui.page.evaluate(() => ['wMod', 'wPitch'].map((id) => document.getElementById(id).firstChild.style.top));

  test('the thumbs show the reported breath controller and bend, except the pitch wheel while dragged', () => withUi({ height: 900 }, async (ui) => {
    assert.deepEqual(await thumbs(ui), ['44%', '44%']);
    await ui.tick(viz({ cc: 0.25, bend: 0.5 }));
    await ui.page.clock.runFor(100);
    assert.deepEqual(await thumbs(ui), ['66%', '22%']);
    const b = await ui.page.locator('#wPitch').boundingBox();
    await ui.page.mouse.move(b.x + b.width / 2, b.y + b.height * 0.94);
    await ui.page.mouse.down();
    await ui.tick(viz({ cc: 1, bend: 0.5 }));
    await ui.page.clock.runFor(100);
    assert.deepEqual(await thumbs(ui), ['0%', '88%']);
    await ui.page.mouse.up();
  }));

  test('the load text changes only while the help is open, with a decaying peak', () => withUi({}, async (ui) => {
    await ui.tick(viz({ load: 0.5 }));
    await ui.page.clock.runFor(100);
    assert.equal(await ui.page.textContent('#load'), '-');
    await ui.page.click('#helpBtn');
    await ui.tick(viz({ load: 0.123 }));
    await ui.page.clock.runFor(100);
    assert.equal(await ui.page.textContent('#load'), '12% (peak 50%)');
    for (let i = 0; i < 700; i++) await ui.tick(viz({ load: 0 }));
    await ui.page.clock.runFor(100);
    assert.equal(await ui.page.textContent('#load'), '0% (peak 25%)');
  }));
});

describe('spectrum and waveform', () => {
  const sine = (hz, phase = 0, amp = 0.3) => Array.from({ length: 2048 }, (_, i) => amp * Math.sin(2 * Math.PI * hz * i / 48000 + phase));

  test('a tick with a wave draws the spectrum with its grid and the waveform', () => withUi({}, async (ui) => {
    await ui.tick(viz(), { wave: sine(1000) });
    await ui.page.clock.runFor(100);
    assert.ok(await painted(ui, 'spec') > 100);
    assert.ok(await painted(ui, 'scope') > 100);
    // The 1 kHz grid line, at ln(10) / ln(120) of the width, near the bottom where the curve is not.
    const grid = await pixel(ui, 'spec', Math.log(10) / Math.log(120), 0.02);
    [0x3a, 0x2f, 0x22].forEach((c, i) => assert.ok(Math.abs(grid[i] - c) <= 3, `grid colour ${grid}`));
  }));

  // The trace starts at the first rising zero crossing in the first 1024 samples, else at sample 0.
  for (const [what, wave, y0] of [
    ['starts at a rising zero crossing', sine(100, -2), 0.5],
    ['with no rising crossing starts at the first sample', Array(2048).fill(0.1), 0.5 - 0.1 * 1.2],
  ]) {
    test(`the waveform ${what}`, () => withUi({}, async (ui) => {
      await ui.tick(viz(), { wave });
      await ui.page.clock.runFor(100);
      const column = await ui.page.evaluate(() => {
        const c = document.getElementById('scope');
        const d = c.getContext('2d').getImageData(1, 0, 1, c.height).data;
        const ys = [];
        for (let y = 0; y < c.height; y++) if (d[4 * y + 3] > 128) ys.push(y / c.height);
        return ys;
      });
      assert.ok(column.length > 0);
      const mid = (column[0] + column[column.length - 1]) / 2;
      assert.ok(Math.abs(mid - y0) < 0.05, `first point at ${mid}, expected ${y0}`);
    }));
  }
});

describe('tools, help and messages', () => {
  const EIGHT = [
    'Vorrelin 1.1 | Ocarina | breath from velocity',
    'breath drift 100% | keep in tune 75% | bend range 2 st | tuning a 440.0 Hz',
    'attack 60% | chiff 100% | release 50%',
    'depth 15% | rate 5.2 Hz | delayed 50%',
    'air 100% | fingers 100%',
    'room 30% | room size 0.8 s | volume 70%',
    'MIDI from the host | 48000 Hz | load peak 0%',
    'Notes: ',
  ].join('\n');

  test('copy settings sends exactly the eight lines with all defaults, and flashes', () => withUi({}, async (ui) => {
    await ui.page.click('#helpBtn');
    await ui.page.click('#copy');
    assert.deepEqual(await ui.messages(), [{ t: 'copy', text: EIGHT }]);
    assert.equal(await ui.page.textContent('#flash'), 'Settings copied');
  }));

  test('copy settings follows the instrument, the dynamics, the rate and the load peak', () => withUi({}, async (ui) => {
    await ui.state({ type: 6, breathSrc: 1, tuneA: 442.25, size: 1, bendRange: 2.6 });
    await ui.tick(viz({ load: 0.337 }), { rate: 44100 });
    await ui.page.click('#helpBtn');
    await ui.page.click('#copy');
    const [msg] = await ui.messages();
    const lines = msg.text.split('\n');
    assert.equal(lines.length, 8);
    assert.equal(lines[0], 'Vorrelin 1.1 | Tenor Recorder | breath from controller');
    assert.equal(lines[1], 'breath drift 100% | keep in tune 75% | bend range 3 st | tuning a 442.3 Hz');
    assert.equal(lines[5], 'room 30% | room size 3.0 s | volume 70%');
    assert.equal(lines[6], 'MIDI from the host | 44100 Hz | load peak 34%');
  }));

  test('two flashes 1 s apart keep the second for the full 1800 ms', () => withUi({}, async (ui) => {
    await ui.page.click('#helpBtn');
    await ui.page.click('#copy');
    const shown = () => ui.page.evaluate(() => document.getElementById('flash').classList.contains('show'));
    assert.equal(await shown(), true);
    await ui.page.clock.runFor(1000);
    await ui.page.click('#reset');
    assert.equal(await ui.page.textContent('#flash'), 'Defaults restored');
    await ui.page.clock.runFor(1790);
    assert.equal(await shown(), true);
    await ui.page.clock.runFor(20);
    assert.equal(await shown(), false);
  }));

  test('revert sends 22 sets, type 0 first and size 0.4 last, and saves once', () => withUi({}, async (ui) => {
    await ui.page.click('#types button >> nth=3');
    await ui.page.evaluate(() => {
      const input = document.querySelectorAll('#gOut input')[1];
      input.value = '0.9';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await ui.page.evaluate(() => localStorage.clear());
    await ui.clearEmitted();
    await ui.page.click('#helpBtn');
    await ui.page.click('#reset');
    const want = [];
    for (const [k, v] of Object.entries(DEFAULTS)) {
      if (k === 'wet') want.push({ t: 'set', k: 'wet', v }, { t: 'set', k: 'size', v: 0.9 });
      else if (k === 'size') want.push({ t: 'set', k: 'wet', v: DEFAULTS.wet }, { t: 'set', k: 'size', v });
      else want.push({ t: 'set', k, v });
    }
    assert.equal(want.length, 22);
    assert.deepEqual(await ui.messages(), want);
    assert.deepEqual(JSON.parse(await ui.storageGet('ocarina-settings-v1')), DEFAULTS);
    assert.equal(await ui.page.locator('#types button.on').textContent(), 'Ocarina');
    assert.equal(await ui.page.textContent('#flash'), 'Defaults restored');
  }));

  test('the help opens with its button and closes with its close button or the backdrop, not the card', () => withUi({}, async (ui) => {
    const open = () => ui.page.locator('#help').isVisible();
    await ui.page.click('#helpBtn');
    assert.equal(await open(), true);
    await ui.page.click('#help h2');
    assert.equal(await open(), true);
    await ui.page.click('#helpClose');
    assert.equal(await open(), false);
    await ui.page.click('#helpBtn');
    await ui.page.mouse.click(5, 5);
    assert.equal(await open(), false);
  }));
});
