// Repeated ticks the editor holds back at the page's word: two pages get the same ticks, one every
// tick, the other only those the editor would send after the page's "hold" answers (with the count
// held back before each). Both must show the same at every step and end in the same state.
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

const sine = (hz) => Array.from({ length: 2048 }, (_, i) => 0.3 * Math.sin(2 * Math.PI * hz * i / 48000));

// What the page shows and holds: the texts, every canvas's pixels, and the copied settings.
async function shown(ui, pictures = true) {
  return ui.page.evaluate((withPictures) => {
    const texts = ['load', 'note', 'cents', 'hz'].map((id) => document.getElementById(id).textContent);
    const canvases = withPictures ? ['tuner', 'spec', 'scope'].map((id) => document.getElementById(id).toDataURL()) : [];
    return { texts, canvases };
  }, pictures);
}

async function copied(ui) {
  await ui.clearEmitted();
  await ui.page.click('#copy');
  const copy = (await ui.messages()).find((m) => m.t === 'copy');
  return copy && copy.text;
}

// The editor's side: it keeps the load's peak over every tick, and holds a tick back while the
// page's allowance for the last one sent lasts and the tick shows the same (the load figures to
// the whole percent).
function editor(ui) {
  let seq = 0;
  let held = 0;
  let allowed = 0;
  let sent = 0;
  let peak = 0;
  let last = null;
  const percent = (v) => Math.round(v * 100);
  const looksLike = (a, b) => b && a.wave === '' && a.viz.every((x, i) => (i === 7 ? percent(x) === percent(b.viz[i]) : x === b.viz[i]))
    && percent(a.peak) === percent(b.peak);
  return {
    get sent() { return sent; },
    async tick(values, extra) {
      peak = Math.max(0.999 * peak, Math.fround(values[7]));
      const tick = Object.assign({ viz: values, peak }, extra);
      if (held < allowed && looksLike(tick, last)) {
        held++;
        return tick;
      }
      seq++;
      await ui.tick(values, Object.assign({}, extra, { peak, seq, held }));
      sent++;
      held = 0;
      allowed = 0;
      last = tick;
      for (const m of await ui.messages()) if (m.t === 'hold' && m.seq === seq) allowed = m.n;
      await ui.clearEmitted();
      return tick;
    },
  };
}

test('held-back repeats change nothing shown, and the next tick sent brings the page where every tick would', async () => {
  const every = await openUi(browser, { clock: true });
  const some = await openUi(browser, { clock: true });
  try {
    const pages = [every, some];
    // One time for both, so that their animation frames fall alike.
    await pauseClocks(every, some);
    for (const ui of pages) await ui.page.click('#helpBtn');
    const held = editor(some);
    const step = async (values, extra, i) => {
      const { peak } = await held.tick(values, extra);
      await every.tick(values, Object.assign({ peak }, extra));
      for (const ui of pages) await ui.page.clock.runFor(33);
      const pictures = i % 10 === 0 || extra.wave !== '';
      assert.deepEqual(await shown(some, pictures), await shown(every, pictures), `tick ${i}`);
    };

    // A note whose sound stops where it is, with the load wandering under 2 %: the peak of the load
    // falls over hundreds of ticks, the spectrum and the tuner's dot settle over the first ones.
    await step(viz({ f: 445, load: 0.6 }), { wave: sine(445) }, 0);
    await step(viz({ f: 445, load: 0.02 }), { wave: sine(445) }, 1);
    const n = 600;
    for (let i = 2; i < n; i++) await step(viz({ f: 445, load: i % 3 ? 0.0201 : 0.0199 }), { wave: '' }, i);
    assert.ok(held.sent < n / 3, `${held.sent} of ${n} ticks sent`);
    assert.notEqual((await shown(every, false)).texts[0], '2% (peak 60%)', 'the peak fell');
    assert.equal(await copied(some), await copied(every));

    // A tick that differs goes at once and carries the repeats held back before it.
    await step(viz({ f: 440, load: 0.03 }), { wave: sine(440) }, n);
    for (const ui of pages) await ui.page.clock.runFor(3000);
    assert.deepEqual(await shown(some), await shown(every));
    assert.equal(await copied(some), await copied(every));
    const state = (ui) => ui.page.evaluate(() => VorrelinAudio.spectrum.join());
    assert.equal(await state(some), await state(every));
    assert.deepEqual(every.errors, []);
    assert.deepEqual(some.errors, []);
  } finally {
    await every.close();
    await some.close();
  }
});

test('the page answers only numbered ticks, and asks for every tick while anything still moves', async () => {
  const ui = await openUi(browser, { clock: true });
  try {
    await pauseClocks(ui);
    await ui.tick(viz({ amp: 0 }), { wave: Array(2048).fill(0) });
    await ui.page.clock.runFor(33);
    assert.deepEqual((await ui.messages()).filter((m) => m.t === 'hold'), []);
    // The smoothed spectrum still falls from its start towards the silent level.
    await ui.tick(viz({ amp: 0 }), { wave: '', seq: 1, held: 0 });
    assert.deepEqual((await ui.messages()).filter((m) => m.t === 'hold'), []);
    for (let i = 0; i < 200; i++) {
      await ui.tick(viz({ amp: 0, load: i % 2 ? 0.001 : 0.002 }), { wave: '', seq: 2 + i, held: 0 });
      await ui.page.clock.runFor(33);
    }
    const answers = (await ui.messages()).filter((m) => m.t === 'hold');
    assert.ok(answers.length > 0);
    // Settled, with no load to decay: no repeat changes anything any more.
    assert.deepEqual(answers.at(-1), { t: 'hold', seq: 201, n: 2 ** 30 });
    assert.deepEqual(ui.errors, []);
  } finally {
    await ui.close();
  }
});
