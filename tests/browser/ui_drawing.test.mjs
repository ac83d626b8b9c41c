// The displays' pictures read back pixel by pixel, at device pixel ratios 1 and 2, on a fake clock:
// known ticks go in, and where the spectrum, waveform and tuner put their strokes is compared with
// what their axes, scales and windows predict. Positions are taken in canvas pixels.
import { after, before, describe, test } from 'node:test';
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

const N = 2048;

// One page per pixel ratio for a whole table: every case sends enough ticks (and runs the clock long
// enough) that the smoothing of spectrum and cents forgets the case before it.
function sharedUi(deviceScaleFactor) {
  let ui;
  before(async () => {
    ui = await openUi(browser, { clock: true, deviceScaleFactor });
    await pauseClocks(ui);
  });
  after(async () => {
    assert.deepEqual(ui.errors, []);
    await ui.close();
  });
  return async (fn) => fn(ui);
}

// The same tick `count` times in one go.
const ticks = (ui, tick, count) => ui.page.evaluate(([o, n]) => {
  for (let i = 0; i < n; i++) window.__vorrelinTest.deliver('fromPlugin', o);
}, [tick, count]);

/** A canvas read back whole: its size in pixels and on the page, and its RGBA bytes. */
async function picture(ui, id) {
  const got = await ui.page.evaluate((id) => {
    const c = document.getElementById(id);
    const r = c.getBoundingClientRect();
    const bytes = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return { w: c.width, h: c.height, cssW: r.width, cssH: r.height, b64: btoa(s) };
  }, id);
  return new Picture(got);
}

const rgb = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
const near = (p, colour, tol) => colour.every((c, i) => Math.abs(p[i] - c) <= tol);

class Picture {
  constructor({ w, h, cssW, cssH, b64 }) {
    Object.assign(this, { w, h, cssW, cssH, data: Buffer.from(b64, 'base64') });
  }
  at(x, y) {
    const i = 4 * (y * this.w + x);
    return [this.data[i], this.data[i + 1], this.data[i + 2], this.data[i + 3]];
  }
  /** How much of pixel (x, y) a stroke of `colour` covers, drawn over a clear canvas: its alpha. */
  cover(x, y, colour) {
    const p = this.at(x, y);
    if (!p[3]) return 0;
    // Faint edge pixels carry rounded colours.
    return near(p, colour, p[3] < 64 ? 48 : 16) ? p[3] / 255 : 0;
  }
  /** Coverage of `colour` down column x: its total (the stroke's thickness) and weighted centre. */
  column(x, colour) {
    let sum = 0, moment = 0, top = -1;
    for (let y = 0; y < this.h; y++) {
      const c = this.cover(x, y, colour);
      if (c > 0 && top < 0) top = y;
      sum += c;
      moment += c * (y + 0.5);
    }
    return { sum, centre: sum ? moment / sum : NaN, top };
  }
  /** Runs of painted pixels along row y: { from, to, sum, centre } with sum the alpha coverage. */
  runs(y) {
    const out = [];
    let run = null;
    for (let x = 0; x < this.w; x++) {
      const a = this.at(x, y)[3] / 255;
      if (a > 0) {
        run ||= { from: x, to: x, sum: 0, moment: 0 };
        run.to = x;
        run.sum += a;
        run.moment += a * (x + 0.5);
      } else if (run) {
        out.push(run);
        run = null;
      }
    }
    if (run) out.push(run);
    return out.map((r) => ({ ...r, centre: r.moment / r.sum }));
  }
}

// Drawn at the device's pixel density: the canvas holds its displayed size times the ratio.
function assertDensity(pic, d) {
  assert.equal(pic.w, Math.round(pic.cssW * d), 'canvas width in device pixels');
  assert.equal(pic.h, Math.round(pic.cssH * d), 'canvas height in device pixels');
}

const close = (got, want, tol, what) => assert.ok(Math.abs(got - want) <= tol, `${what}: ${got}, expected ${want} ± ${tol}`);

for (const d of [1, 2]) {
  describe(`at a device pixel ratio of ${d}`, () => {
    const onPage = sharedUi(d);

    describe('spectrum', () => {
      const CURVE = rgb('#e8c27a');
      const GRID_HZ = [200, 500, 1000, 2000, 5000, 10000];
      const xOf = (pic, f) => (pic.w * Math.log(f / 100)) / Math.log(120);
      const yOf = (pic, db) => pic.h * (1 - (db + 110) / 110);
      // Columns clear of the grid lines, so a curve pixel is not mixed with a grid pixel.
      const offGrid = (pic, x) => GRID_HZ.every((f) => Math.abs(x - xOf(pic, f)) > 3 * d);
      const sine = (bins, amp) => Array.from({ length: N }, (_, i) => amp * Math.sin((2 * Math.PI * bins * i) / N + 0.3));

      async function specOf(ui, wave, rate) {
        await ticks(ui, { t: 'tick', level: 0, rate, viz: viz(), wave }, 25);
        await ui.page.clock.runFor(100);
        const pic = await picture(ui, 'spec');
        assertDensity(pic, d);
        return pic;
      }

      // An impulse in the middle of the wave, where the window is 1, has a flat spectrum at
      // 20 log10(2a / N) dB: a level line from the first bin at or above 100 Hz to the last at or
      // below 12 kHz, 1.5 device pixels per pixel thick.
      for (const [rate, amp, firstHz] of [
        [48000, 1, 5 * 48000 / N],
        [44100, 0.1, 5 * 44100 / N],
        [96000, 1, 3 * 96000 / N],
      ]) {
        const db = 20 * Math.log10((2 * amp) / N);
        test(`an impulse of ${amp} at ${rate} Hz draws a level line at ${db.toFixed(1)} dB from ${firstHz.toFixed(1)} Hz to 12 kHz`, () => onPage(async (ui) => {
          const wave = Array(N).fill(0);
          wave[N / 2] = amp;
          const pic = await specOf(ui, wave, rate);
          const left = xOf(pic, firstHz);
          for (let x = 0; x < pic.w; x++) {
            const col = pic.column(x, CURVE);
            if (x < Math.floor(left) - 1) {
              assert.equal(col.sum, 0, `no curve left of ${firstHz} Hz (column ${x})`);
            } else if (x > left + 2 * d && x < pic.w - 1 && offGrid(pic, x)) {
              close(col.centre, yOf(pic, db), 0.35, `line height in column ${x}`);
              close(col.sum, 1.5 * d, 0.3, `line thickness in column ${x}`);
            }
          }
          assert.ok(pic.column(Math.floor(left) + 1, CURVE).sum > 0.5, 'the line starts at the first bin drawn');
          assert.ok(pic.column(pic.w - 1, CURVE).sum > 0.5, 'the line reaches the right edge');
        }));
      }

      // A sine on a bin centre peaks at its frequency on the log axis, 20 log10(amp / 2) dB high
      // (the window's gain of one half); the bin width follows the tick's rate.
      for (const [rate, bin, amp] of [
        [48000, 10, 0.5],
        [48000, 43, 0.5],
        [48000, 213, 0.2],
        [44100, 470, 0.9],
        [96000, 120, 0.05],
      ]) {
        const hz = (bin * rate) / N;
        const db = 20 * Math.log10(amp / 2);
        test(`a sine of ${amp} at ${hz.toFixed(1)} Hz (rate ${rate}) peaks there at ${db.toFixed(1)} dB`, () => onPage(async (ui) => {
          const pic = await specOf(ui, sine(bin, amp), rate);
          let top = { y: Infinity, x: -1 };
          for (let x = 0; x < pic.w; x++) {
            const col = pic.column(x, CURVE);
            if (col.top >= 0 && col.top < top.y) top = { y: col.top, x };
          }
          close(top.x + 0.5, xOf(pic, hz), 1.5 * d, 'peak column');
          // The stroke's top edge: about the point's height, higher where a sharp join mitres.
          assert.ok(top.y <= yOf(pic, db) + d && top.y >= yOf(pic, db) - 6 * d, `peak top at row ${top.y}, point at ${yOf(pic, db)}`);
        }));
      }

      // A sine halfway between two bins leaks into every bin. Through the Hann window it peaks at
      // about -13.5 dB (1.4 dB of scalloping below 20 log10(amp / 2)) and its leakage falls below
      // -100 dB some 20 bins away and below the canvas 40 bins away; with no window the leak would
      // stand near -40 dB at 470 Hz and -50 dB to -80 dB above 2 kHz.
      test('a sine between two bins: the Hann window keeps its leakage off the picture away from the peak', () => onPage(async (ui) => {
        const pic = await specOf(ui, sine(43.5, 0.5), 48000);
        const between = Math.round((xOf(pic, 43 * 48000 / N) + xOf(pic, 44 * 48000 / N)) / 2);
        close(pic.column(between, CURVE).centre, yOf(pic, -13.5), 0.75 * d, 'flat top between the two bins');
        for (const [hz, floorDb] of [[470, -100], [2500, -110], [4000, -110], [7000, -110], [11000, -110]]) {
          const x = Math.floor(xOf(pic, hz));
          const col = pic.column(x, CURVE);
          if (floorDb <= -110) assert.equal(col.sum, 0, `no curve at ${hz} Hz`);
          else assert.ok(col.top >= yOf(pic, floorDb) - 1, `curve at ${hz} Hz below ${floorDb} dB: top row ${col.top}`);
        }
      }));

      test('the grid lines stand at 200 Hz to 10 kHz on the log axis, one device pixel per pixel wide', () => onPage(async (ui) => {
        const pic = await specOf(ui, Array(N).fill(0), 48000);
        const runs = pic.runs(Math.floor(pic.h / 2));
        assert.equal(runs.length, GRID_HZ.length, JSON.stringify(runs));
        runs.forEach((r, i) => {
          close(r.centre, xOf(pic, GRID_HZ[i]), 0.3, `${GRID_HZ[i]} Hz line`);
          close(r.sum, d, 0.2, `${GRID_HZ[i]} Hz line width`);
          assert.ok(near(pic.at(Math.floor(r.centre), Math.floor(pic.h / 2)), rgb('#3a2f22'), 20), 'grid colour');
        });
      }));
    });

    describe('waveform', () => {
      const TRACE = rgb('#c9a36a');
      // A rising step, and a sine of period 100 samples whose first rising zero crossing falls
      // between samples 37 and 38.
      const step = (at) => Array.from({ length: N }, (_, i) => (i < at ? -0.1 : 0.1));
      const sine = Array.from({ length: N }, (_, i) => 0.3 * Math.sin((2 * Math.PI * (i - 37.3)) / 100));
      // [what, wave, points [k, value]]: sample k of the trace (counted from its start) should
      // stand at x = k / 700 of the width, y = 1/2 - 1.2 value of the height.
      for (const [what, wave, points] of [
        ['a rising step at sample 100 is drawn from the step on: all at +0.1', step(100), [[4, 0.1], [350, 0.1], [690, 0.1]]],
        ['a step beyond sample 1024 is no trigger: drawn from sample 0, all at -0.1', step(1100), [[4, -0.1], [350, -0.1], [690, -0.1]]],
        ['a sine starts at its rising crossing (sample 38): crests and troughs of 0.3 in place', sine,
          [[24.3, 0.3], [74.3, -0.3], [324.3, 0.3], [574.3, -0.3], [624.3, 0.3]]],
      ]) {
        test(what, () => onPage(async (ui) => {
          await ticks(ui, { t: 'tick', level: 0, rate: 48000, viz: viz(), wave }, 1);
          await ui.page.clock.runFor(100);
          const pic = await picture(ui, 'scope');
          assertDensity(pic, d);
          for (const [k, v] of points) {
            const col = pic.column(Math.floor((k / 700) * pic.w), TRACE);
            close(col.centre, pic.h / 2 - v * 1.2 * pic.h, 0.4 * d, `trace at sample ${k}`);
            close(col.sum, 1.5 * d, 0.3, `trace thickness at sample ${k}`);
          }
        }));
      }
    });

    describe('tuner', () => {
      const BAR = rgb('#3a2f22');
      const CENTRE = rgb('#e8c27a');
      const TICK = rgb('#6b5a44');
      const GREEN = rgb('#9fd28a');
      const ORANGE = rgb('#f0a060');
      const xOf = (pic, cents) => pic.w / 2 + (cents / 100) * 0.96 * pic.w;

      async function tunerOf(ui, v) {
        await ui.tick(v);
        await ui.page.clock.runFor(600);
        const pic = await picture(ui, 'tuner');
        assertDensity(pic, d);
        return pic;
      }

      test('eleven ticks from -50 to +50 cents over the bar, each 2 device pixels per pixel wide', () => onPage(async (ui) => {
        // A quiet note: bar and ticks only, no dot.
        const pic = await tunerOf(ui, viz({ amp: 0.005 }));
        const row = (f) => Math.floor(f * pic.h);
        const cents = [-50, -40, -30, -20, -10, 0, 10, 20, 30, 40, 50];
        // Between the side ticks' tops and the bar: every tick, in its colour.
        const runs = pic.runs(row(0.35));
        assert.equal(runs.length, 11, JSON.stringify(runs));
        runs.forEach((r, i) => {
          close(r.centre, xOf(pic, cents[i]), 0.3, `tick ${cents[i]}`);
          close(r.sum, 2 * d, 0.2, `tick ${cents[i]} width`);
          assert.ok(near(pic.at(Math.floor(r.centre), row(0.35)), cents[i] ? TICK : CENTRE, 4), `tick ${cents[i]} colour`);
        });
        // Above the side ticks only the centre one; above and below all of them nothing.
        const high = pic.runs(row(0.2));
        assert.equal(high.length, 1);
        close(high[0].centre, pic.w / 2, 0.3, 'centre tick');
        assert.deepEqual(pic.runs(row(0.1)), []);
        assert.deepEqual(pic.runs(row(0.9)), []);
        // Heights: the centre tick 0.7, the others 0.4 of the canvas, both centred; the bar 0.1.
        for (const [x, what, tall, colour] of [
          [Math.floor(pic.w / 2), 'centre tick', 0.7, CENTRE],
          [Math.floor(xOf(pic, -30)), 'tick -30', 0.4, TICK],
          [Math.floor(xOf(pic, 50)), 'tick 50', 0.4, TICK],
          [Math.floor(xOf(pic, 25)), 'bar', 0.1, BAR],
        ]) {
          const col = pic.column(x, colour);
          close(col.sum, tall * pic.h, 0.3, `${what} height`);
          close(col.centre, pic.h / 2, 0.3, `${what} centre`);
        }
        // The bar across the whole width.
        const mid = row(0.5);
        for (const x of [0, Math.floor(xOf(pic, 15)), pic.w - 1]) assert.ok(near(pic.at(x, mid), [...BAR, 255], 2), `bar at ${x}`);
      }));

      // The dot: radius 0.28 of the height, at the smoothed cents (pinned to ±50), green within
      // 5 cents and orange beyond.
      for (const [cents, colour] of [
        [-4.9, GREEN], [4.9, GREEN], [0, GREEN], [-5.1, ORANGE], [5.1, ORANGE], [-33, ORANGE], [80, ORANGE],
      ]) {
        test(`${cents} cents: the dot is ${colour === GREEN ? 'green' : 'orange'} and stands at ${Math.max(-50, Math.min(50, cents))}`, () => onPage(async (ui) => {
          const pic = await tunerOf(ui, viz({ f: 440 * 2 ** (cents / 1200), ft: 440 }));
          const y = Math.floor(pic.h / 2);
          const radius = 0.28 * pic.h;
          const at = xOf(pic, Math.max(-50, Math.min(50, cents)));
          assert.ok(near(pic.at(Math.floor(at), y), colour, 4), `dot colour ${pic.at(Math.floor(at), y)}`);
          // Across the centre row the dot lies over the bar: a pixel's share of the dot is read
          // from how far its red has moved from the bar's towards the dot's.
          let sum = 0, moment = 0, other = 0;
          for (let x = 0; x < pic.w; x++) {
            const p = pic.at(x, y);
            if (Math.abs(x + 0.5 - at) < radius + 3) {
              const share = Math.min(1, Math.max(0, (p[0] - BAR[0]) / (colour[0] - BAR[0])));
              sum += share;
              moment += share * (x + 0.5);
            }
            if (near(p, colour === GREEN ? ORANGE : GREEN, 12)) other++;
          }
          // The chord through the centre row, cut where the dot runs over the canvas's edge.
          const dy = y + 0.5 - pic.h / 2;
          const half = Math.sqrt(radius * radius - dy * dy);
          const [from, to] = [Math.max(0, at - half), Math.min(pic.w, at + half)];
          close(sum, to - from, 0.6, 'dot width on the centre row');
          close(moment / sum, (from + to) / 2, 0.5, 'dot centre');
          assert.equal(other, 0, 'no pixel of the other colour');
        }));
      }
    });
  });
}
