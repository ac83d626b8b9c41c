// The interface's parameter copy, sliders, instrument chooser, start-up and storage, in chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, serve } from './lib/page.mjs';
import { DEFAULTS, openUi, viz } from './ui_common.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Opening the window must not change the project: the page asks for the plug-in's state and sends
// no value of its own.
const START = [{ t: 'ready' }];

const frames = (page, n) => page.evaluate((k) => new Promise((r) => {
  const step = () => (k-- > 0 ? requestAnimationFrame(step) : r());
  step();
}), n);

async function sliderState(page) {
  return page.evaluate(() => {
    const out = {};
    for (const row of document.querySelectorAll('label.row')) {
      out[row.querySelector('span').textContent] = {
        value: Number(row.querySelector('input').value),
        step: Number(row.querySelector('input').step),
        min: Number(row.querySelector('input').min),
        text: row.querySelector('b').textContent,
      };
    }
    return out;
  });
}

const marked = (page, sel) =>
  page.evaluate((s) => [...document.querySelectorAll(s)].filter((e) => e.classList.contains('on')).map((e) => e.textContent), sel);

describe('start-up', () => {
  for (const [what, options] of [
    ['inside a host', {}],
    ['in the standalone program', { standalone: true }],
    ['with a storage that throws', { storage: 'throw' }],
    ['with garbage in storage', { storage: { 'ocarina-settings-v1': '{"type":5,"vol":0.1', 'ocarina-kbvel': 'NaN' } }],
    ['with other settings stored', { storage: { 'ocarina-settings-v1': JSON.stringify({ ...DEFAULTS, type: 3, vol: 0.1 }) } }],
  ]) {
    test(`sends exactly "ready" ${what}, nothing more while ticks arrive, and shows the defaults`, async () => {
      const ui = await openUi(browser, options);
      try {
        assert.deepEqual(await ui.messages(), START);
        for (let i = 0; i < 3; i++) {
          await ui.tick(viz());
          await frames(ui.page, 2);
        }
        assert.deepEqual(await ui.messages(), START);
        assert.deepEqual(ui.errors, []);
        const s = await sliderState(ui.page);
        assert.equal(s['Tuning A'].text, '440.0 Hz');
        assert.equal(s.Volume.text, '70%');
        assert.equal(s['Room size'].text, '0.8 s');
        assert.deepEqual(await marked(ui.page, '#types button'), ['Ocarina']);
        assert.deepEqual(await marked(ui.page, '#srcs button'), ['Velocity']);
        assert.equal(await ui.page.textContent('#ver'), '1.1');
        assert.equal(await ui.page.textContent('#range'), 'A4 to F6');
      } finally {
        await ui.close();
      }
    });
  }

  test('every slider, instrument and segment is built, and the page-only controls are hidden', async () => {
    const ui = await openUi(browser);
    try {
      const labels = await ui.page.evaluate(() =>
        ['gTune', 'gArt', 'gVib', 'gSound', 'gOut'].map((g) =>
          [...document.querySelectorAll(`#${g} label.row span`)].map((e) => e.textContent)));
      assert.deepEqual(labels, [
        ['Breath drift', 'Keep in tune', 'Bend range', 'Tuning A'],
        ['Attack', 'Chiff', 'Release'],
        ['Depth', 'Rate', 'Delayed'],
        ['Air', 'Fingers'],
        ['Room', 'Room size', 'Volume'],
      ]);
      assert.equal(await ui.page.locator('#gArt label.row').first().getAttribute('title'),
        'How sharply notes start, from a soft "doo" to a hard "too" (with velocity).');
      assert.equal(await ui.page.locator('#gVib label.row').nth(1).getAttribute('title'), null);
      assert.deepEqual(await ui.page.locator('#types button span').allTextContents(), [
        'Ocarina', 'Bass Ocarina', 'Tin Whistle in C', 'Tin Whistle in D', 'Conical Whistle in D',
        'Conic Tin Whistle in C', 'Tenor Recorder']);
      assert.equal(await ui.page.locator('#types button svg').count(), 7);
      assert.deepEqual(await ui.page.locator('#srcs button').allTextContents(), ['Velocity', 'Mod']);
      for (const id of ['learnBtn', 'exportLearn', 'clearLearn', 'splash']) {
        assert.equal(await ui.page.locator('#' + id).isVisible(), false, id);
      }
      assert.equal(await ui.page.locator('button.learn').count(), 0);
      assert.equal(await ui.page.textContent('#midi'), 'from the host');
      assert.equal(await ui.page.evaluate(() => document.getElementById('midiDot').classList.contains('on')), true);
    } finally {
      await ui.close();
    }
  });
});

describe('IN_DAW', () => {
  // Only a list whose first element is true means "inside a host": no letters, no computer keys.
  for (const [what, value, inDaw] of [
    ['key missing', undefined, false],
    ['empty list', [], false],
    ['bare true', true, false],
    ['[false]', [false], false],
    ['[true]', [true], true],
  ]) {
    test(what, async () => {
      const ui = await openUi(browser, { inDaw: value });
      try {
        const letters = await ui.page.locator('#keys b.kc').allTextContents();
        assert.equal(letters.join(''), inDaw ? '' : 'AWSEDFTGYHUJKOLP;');
        await ui.clearEmitted();
        await ui.page.keyboard.press('a');
        const sent = await ui.messages();
        assert.deepEqual(sent, inDaw ? [] : [{ t: 'on', n: 72, v: 0.8 }, { t: 'off', n: 72 }]);
      } finally {
        await ui.close();
      }
    });
  }
});

describe('state from the plug-in', () => {
  test('moves every slider, instrument button and segment, and sends and saves nothing', async () => {
    const ui = await openUi(browser);
    try {
      await ui.clearEmitted();
      const p = {
        type: 4, breathSrc: 1, floor: 0.5, sens: 1.5, skill: 0.25, vib: 0.5, vibRate: 7, autoVib: 0.1, legato: 0,
        tongue: 0.2, release: 0.9, slop: 0.1, noise: 0.5, chiff: 2, inc: 0, bendRange: 7, tuneA: 442, vol: 0.4,
        wet: 0.6, size: 1,
      };
      await ui.fromPlugin({ t: 'state', p });
      const s = await sliderState(ui.page);
      const expect = {
        'Breath drift': [1.5, '150%'], 'Keep in tune': [0.25, '25%'], 'Bend range': [7, '7 st'], 'Tuning A': [442, '442.0 Hz'],
        Attack: [0.2, '20%'], Chiff: [2, '200%'], Release: [0.9, '90%'], Depth: [0.5, '50%'], Rate: [7, '7.0 Hz'],
        Delayed: [0.1, '10%'], Air: [0.5, '50%'], Fingers: [0, '0%'], Room: [0.6, '60%'], 'Room size': [1, '3.0 s'],
        Volume: [0.4, '40%'],
      };
      for (const [label, [v, text]] of Object.entries(expect)) {
        assert.ok(Math.abs(s[label].value - v) <= s[label].step / 2 + 1e-9, `${label} at ${s[label].value}`);
        assert.equal(s[label].text, text, label);
      }
      assert.deepEqual(await marked(ui.page, '#types button'), ['Conical Whistle in D']);
      assert.deepEqual(await marked(ui.page, '#srcs button'), ['Mod']);
      await frames(ui.page, 3);
      assert.deepEqual(await ui.messages(), []);
      assert.equal(await ui.storageGet('ocarina-settings-v1'), null);
      // The user's first act sends that act alone: legato 0 and floor 0.5 are left to the plug-in.
      await ui.page.click('#types button:nth-child(2)');
      assert.deepEqual(await ui.messages(), [{ t: 'set', k: 'type', v: 1 }]);
    } finally {
      await ui.close();
    }
  });

  test('fields that name no parameter change nothing, and bad values are clamped or ignored', async () => {
    const ui = await openUi(browser);
    try {
      await ui.clearEmitted();
      await ui.page.evaluate(() => {
        const p = JSON.parse('{"__proto__": 5, "constructor": 3, "toString": 1, "hasOwnProperty": 2, "Type": 3}');
        window.__vorrelinTest.deliver('fromPlugin', { t: 'state', p });
        window.__vorrelinTest.deliver('fromPlugin', { t: 'state', p: null });
        window.__vorrelinTest.deliver('fromPlugin', { t: 'state', p: { vol: 'loud', tuneA: 9999, type: -3, wet: null } });
      });
      assert.deepEqual(ui.errors, []);
      const s = await sliderState(ui.page);
      assert.equal(s.Volume.text, '70%', 'a value that is no number is ignored');
      assert.equal(s['Tuning A'].text, '466.0 Hz', 'clamped to the maximum');
      assert.equal(s.Room.text, '0%', 'null reads as 0');
      assert.deepEqual(await marked(ui.page, '#types button'), ['Ocarina']);
      assert.deepEqual(await ui.messages(), []);
      // The page still works afterwards.
      await ui.page.click('#types button >> nth=2');
      assert.deepEqual(await ui.messages(), [{ t: 'set', k: 'type', v: 2 }]);
    } finally {
      await ui.close();
    }
  });

  // Each instrument's keyboard: range text, dimmed keys and the computer-key octave.
  const RANGES = [
    [0, 'A4 to F6', 69, 89, 72],
    [1, 'A#3 to F5', 58, 77, 60],
    [2, 'C5 to C7', 72, 96, 72],
    [3, 'D5 to D7', 74, 98, 72],
    [4, 'C5 to D7', 72, 98, 72],
    [5, 'C5 to D7', 72, 98, 72],
    [6, 'C4 to D6', 60, 86, 60],
  ];
  test('each instrument sets its range, dimmed keys and computer-key octave', async () => {
    const ui = await openUi(browser, { standalone: true });
    try {
      for (const [type, text, lo, hi, octave] of RANGES) {
        await ui.state({ type });
        assert.equal(await ui.page.textContent('#range'), text, `type ${type}`);
        const keys = await ui.page.evaluate(() =>
          [...document.querySelectorAll('#keys .key')].map((k) => [Number(k.dataset.n), k.classList.contains('out'), k.querySelector('b.kc').textContent]));
        assert.equal(keys.length, 42);
        assert.equal(keys[0][0], 57);
        assert.equal(keys[41][0], 98);
        for (const [n, out, letter] of keys) {
          assert.equal(out, n < lo || n > hi, `type ${type} key ${n}`);
          if (n === octave) assert.equal(letter, 'A');
        }
      }
    } finally {
      await ui.close();
    }
  });

  test('every state puts a moved computer-key octave back to the instrument', async () => {
    const ui = await openUi(browser, { standalone: true });
    try {
      await ui.page.keyboard.press('x');
      await ui.state({ vol: 0.5 });
      await ui.clearEmitted();
      await ui.page.keyboard.press('a');
      assert.deepEqual((await ui.messages())[0], { t: 'on', n: 72, v: 0.8 });
    } finally {
      await ui.close();
    }
  });
});

describe('sliders', () => {
  test('steps, formats and double-click to the default', async () => {
    const ui = await openUi(browser);
    try {
      const s = await sliderState(ui.page);
      assert.ok(Math.abs(s['Tuning A'].step - 51 / 400) < 1e-12);
      assert.ok(Math.abs(s['Bend range'].step - 11 / 400) < 1e-12);
      assert.ok(Math.abs(s['Breath drift'].step - 2 / 400) < 1e-12);
      assert.equal(s['Tuning A'].min, 415);

      // Drag positions near 440 Hz: the slider cannot land on 440 exactly.
      const set = (label, v) => ui.page.evaluate(([l, x]) => {
        const row = [...document.querySelectorAll('label.row')].find((r) => r.querySelector('span').textContent === l);
        const input = row.querySelector('input');
        input.value = String(x);
        input.dispatchEvent(new Event('input', { bubbles: true }));
        return row.querySelector('b').textContent;
      }, [label, v]);
      for (const [label, v, text] of [
        ['Tuning A', 415 + 196 * 51 / 400, '440.0 Hz'],
        ['Tuning A', 415 + 197 * 51 / 400, '440.1 Hz'],
        ['Bend range', 1 + 36 * 11 / 400, '2 st'],
        ['Bend range', 12, '12 st'],
        ['Room size', 0, '0.4 s'],
        ['Room size', 1, '3.0 s'],
        ['Room size', 0.4, '0.8 s'],
        ['Rate', 3, '3.0 Hz'],
        ['Attack', 0.5, '50%'],
      ]) {
        assert.equal(await set(label, v), text, `${label} at ${v}`);
      }
      await ui.clearEmitted();
      await set('Tuning A', 415 + 196 * 51 / 400);
      const [drag] = await ui.messages();
      assert.equal(drag.k, 'tuneA');
      assert.notEqual(drag.v, 440);
      await ui.clearEmitted();
      await ui.page.locator('#gTune label.row').nth(3).locator('input').dblclick();
      const after = await ui.messages();
      assert.deepEqual(after[after.length - 1], { t: 'set', k: 'tuneA', v: 440 });
      assert.equal((await sliderState(ui.page))['Tuning A'].text, '440.0 Hz');
    } finally {
      await ui.close();
    }
  });

  test('room and volume go through the room and volume calls; a change is saved', async () => {
    const ui = await openUi(browser);
    try {
      await ui.clearEmitted();
      const move = (nth, v) => ui.page.evaluate(([i, x]) => {
        const input = document.querySelectorAll('#gOut input')[i];
        input.value = String(x);
        input.dispatchEvent(new Event('input', { bubbles: true }));
      }, [nth, v]);
      await move(0, 0.5);
      await move(1, 0.75);
      await move(2, 0.25);
      assert.deepEqual(await ui.messages(), [
        { t: 'set', k: 'wet', v: 0.5 }, { t: 'set', k: 'size', v: 0.4 },
        { t: 'set', k: 'wet', v: 0.5 }, { t: 'set', k: 'size', v: 0.75 },
        { t: 'set', k: 'vol', v: 0.25 },
      ]);
      const saved = JSON.parse(await ui.storageGet('ocarina-settings-v1'));
      assert.equal(saved.vol, 0.25);
      assert.equal(saved.size, 0.75);
    } finally {
      await ui.close();
    }
  });

  test('instrument buttons and dynamics segments send, also when already marked', async () => {
    const ui = await openUi(browser);
    try {
      await ui.clearEmitted();
      await ui.page.click('#types button >> nth=0');
      await ui.page.click('#types button >> nth=6');
      await ui.page.click('#srcs button >> nth=1');
      await ui.page.click('#srcs button >> nth=0');
      assert.deepEqual(await ui.messages(), [
        { t: 'set', k: 'type', v: 0 }, { t: 'set', k: 'type', v: 6 },
        { t: 'set', k: 'breathSrc', v: 1 }, { t: 'set', k: 'breathSrc', v: 0 },
      ]);
      assert.deepEqual(await marked(ui.page, '#types button'), ['Tenor Recorder']);
      assert.equal(await ui.page.textContent('#range'), 'C4 to D6');
    } finally {
      await ui.close();
    }
  });
});

describe('storage', () => {
  test('a storage that throws breaks nothing: changes still send and the pad still works', async () => {
    const ui = await openUi(browser, { storage: 'throw' });
    try {
      await ui.clearEmitted();
      await ui.page.click('#types button >> nth=1');
      const pad = await ui.page.locator('#pad').boundingBox();
      await ui.page.mouse.click(pad.x + pad.width / 2, pad.y + pad.height / 2);
      const sent = await ui.messages();
      assert.deepEqual(sent.slice(0, 2), [{ t: 'set', k: 'type', v: 1 }, { t: 'set', k: 'breathSrc', v: 1 }]);
      assert.equal(sent[2].t, 'cc');
      assert.deepEqual(ui.errors, []);
    } finally {
      await ui.close();
    }
  });

  // Only a number above 0 and at most 1 is taken as the computer-key velocity.
  for (const [stored, vel] of [
    ['0.5', 0.5], ['1', 1], ['0', 0.8], ['1.5', 0.8], ['"0.5"', 0.8], ['abc', 0.8], ['1e999', 0.8],
  ]) {
    test(`stored computer-key velocity ${JSON.stringify(stored)} gives ${vel}`, async () => {
      const ui = await openUi(browser, { standalone: true, storage: { 'ocarina-kbvel': stored } });
      try {
        await ui.clearEmitted();
        await ui.page.keyboard.press('a');
        assert.deepEqual((await ui.messages())[0], { t: 'on', n: 72, v: vel });
        assert.deepEqual(ui.errors, []);
      } finally {
        await ui.close();
      }
    });
  }
});

test('texts from outside the script are written as text, never as mark-up', async () => {
  const core = serve('/js/core.js').body.toString();
  const evil = '<img src=x onerror=window.__pwned=1>Ocarina';
  const patched = core.replace('"name":"Ocarina"', JSON.stringify('name') + ':' + JSON.stringify(evil));
  assert.notEqual(patched, core);
  const ui = await openUi(browser, {
    route: (page) => page.route('**/js/core.js', (r) => r.fulfill({ status: 200, contentType: 'text/javascript', body: patched })),
  });
  try {
    assert.equal(await ui.page.locator('#types button span').first().textContent(), evil);
    assert.equal(await ui.page.locator('#types img').count(), 0);
    assert.equal(await ui.page.evaluate(() => window.__pwned), undefined);
  } finally {
    await ui.close();
  }
});
