// Playing surfaces in chromium: on-screen keys, wheels, pad and computer keys, with a recording back end.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './lib/page.mjs';
import { openUi, viz } from './ui_common.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// Tall enough that the whole footer is inside the viewport.
const SIZE = { width: 1280, height: 900 };

async function withUi(options, fn) {
  const ui = await openUi(browser, { ...SIZE, ...options });
  try {
    await ui.clearEmitted();
    await fn(ui);
    assert.deepEqual(ui.errors, []);
  } finally {
    await ui.close();
  }
}

// One page for a table of cases: every case starts from the defaults (a state resets the
// instrument, the dynamics and the computer-key octave) with nothing recorded.
function sharedUi(options) {
  let ui;
  before(async () => {
    ui = await openUi(browser, { ...SIZE, ...options });
  });
  after(async () => {
    assert.deepEqual(ui.errors, []);
    await ui.close();
  });
  return async (fn) => {
    await ui.state({});
    await ui.clearEmitted();
    await fn(ui);
  };
}

const centre = (b, fy = 0.5) => [b.x + b.width / 2, b.y + b.height * fy];

// A pointer event at page coordinates on the element found by `sel`; ids other than the mouse's.
const pointer = (ui, type, sel, x, y, pointerId) =>
  ui.page.evaluate(([type, sel, x, y, pointerId]) => {
    document.querySelector(sel).dispatchEvent(new PointerEvent(type, {
      pointerId, clientX: x, clientY: y, bubbles: true, pointerType: 'touch', isPrimary: false,
    }));
  }, [type, sel, x, y, pointerId]);

const lit = (ui) => ui.page.evaluate(() => [...document.querySelectorAll('#keys .key.down')].map((k) => Number(k.dataset.n)));

// Counts every text written into the message line.
const countFlashes = (ui) => ui.page.evaluate(() => {
  window.__flashes = [];
  new MutationObserver(() => window.__flashes.push(document.getElementById('flash').textContent))
    .observe(document.getElementById('flash'), { childList: true, characterData: true, subtree: true });
});
const flashes = (ui) => ui.page.evaluate(() => window.__flashes.slice());

describe('on-screen keyboard', () => {
  // "Ocarina" plays 69 to 89: keys outside are dimmed and ignore presses.
  describe('presses', () => {
    const onPage = sharedUi({});
    for (const [note, plays] of [[57, false], [68, false], [69, true], [72, true], [89, true], [90, false], [98, false]]) {
      test(`a press on key ${note} ${plays ? 'plays it' : 'is ignored'}`, () => onPage(async (ui) => {
        const [x, y] = centre(await ui.keyBox(note), 0.3);
        await ui.page.mouse.move(x, y);
        await ui.page.mouse.down();
        assert.deepEqual(await lit(ui), plays ? [note] : []);
        await ui.page.mouse.up();
        const sent = await ui.messages();
        if (!plays) assert.deepEqual(sent, []);
        else {
          assert.deepEqual(sent.map((m) => [m.t, m.n]), [['on', note], ['off', note]]);
          assert.deepEqual(await lit(ui), []);
        }
      }));
    }

  });

  // Velocity is the height over the whole keyboard, clamped to [0.15, 1].
  describe('velocity', () => {
    const onPage = sharedUi({ inDaw: [true] });
    for (const [what, note, fy, lo, hi] of [
      ['top of a white key', 72, 0, 0.15, 0.15],
      ['bottom of a white key', 72, 0.995, 0.99, 1],
      ['middle of a white key', 72, 0.5, 0.49, 0.51],
      ['bottom of a black key', 73, 0.98, 0.58, 0.6],
    ]) {
      test(`velocity at the ${what}`, () => onPage(async (ui) => {
        await ui.state({ type: 2 });
        const b = await ui.keyBox(note);
        await ui.page.mouse.move(b.x + b.width / 2, b.y + b.height * fy);
        await ui.page.mouse.down();
        await ui.page.mouse.up();
        const [on] = await ui.messages();
        assert.equal(on.n, note);
        assert.ok(on.v >= lo - 1e-9 && on.v <= hi + 1e-9, `velocity ${on.v}`);
      }));
    }

  });

  test('a drag slurs: on(new) before off(old); onto a dimmed key the note goes on', () => withUi({}, async (ui) => {
    // Along the upper part of the keys, where the black keys lie.
    const c5 = centre(await ui.keyBox(72), 0.3);
    const d5 = centre(await ui.keyBox(74), 0.3);
    const f6 = centre(await ui.keyBox(89), 0.3);
    const dimmed = centre(await ui.keyBox(91), 0.3);
    await ui.page.mouse.move(...c5);
    await ui.page.mouse.down();
    await ui.page.mouse.move(...d5, { steps: 4 });
    await ui.page.mouse.move(...f6);
    await ui.page.mouse.move(...dimmed);
    assert.deepEqual(await lit(ui), [89]);
    await ui.page.mouse.up();
    const notes = (await ui.messages()).map((m) => m.t + ' ' + m.n);
    assert.deepEqual(notes.slice(0, 3), ['on 72', 'on 73', 'off 72'], 'the black key between is crossed');
    assert.ok(notes.indexOf('on 74') < notes.indexOf('off 73'));
    assert.deepEqual(notes.slice(-3), ['on 89', 'off 74', 'off 89']);
  }));

  test('dragging from C5 to D5 directly sends on 74, then off 72', () => withUi({}, async (ui) => {
    const c5 = centre(await ui.keyBox(72), 0.9);
    const d5 = centre(await ui.keyBox(74), 0.9);
    await pointer(ui, 'pointerdown', '#keys', ...c5, 5);
    await pointer(ui, 'pointermove', '#keys', ...d5, 5);
    await pointer(ui, 'pointerup', '#keys', ...d5, 5);
    assert.deepEqual((await ui.messages()).map((m) => m.t + ' ' + m.n), ['on 72', 'on 74', 'off 72', 'off 74']);
  }));

  test('a second pointer takes the note over and releases the first', () => withUi({}, async (ui) => {
    const c5 = centre(await ui.keyBox(72), 0.9);
    const e5 = centre(await ui.keyBox(76), 0.9);
    const d5 = centre(await ui.keyBox(74), 0.9);
    await pointer(ui, 'pointerdown', '#keys', ...c5, 2);
    await pointer(ui, 'pointerdown', '#keys', ...e5, 3);
    assert.deepEqual(await lit(ui), [76]);
    // The first pointer no longer owns a note: its moves and release send nothing.
    await pointer(ui, 'pointermove', '#keys', ...d5, 2);
    await pointer(ui, 'pointerup', '#keys', ...d5, 2);
    await pointer(ui, 'pointerup', '#keys', ...e5, 3);
    assert.deepEqual((await ui.messages()).map((m) => m.t + ' ' + m.n), ['on 72', 'on 76', 'off 72', 'off 76']);
    assert.deepEqual(await lit(ui), []);
  }));

  test('a cancelled pointer releases its note', () => withUi({}, async (ui) => {
    const c5 = centre(await ui.keyBox(72), 0.9);
    await pointer(ui, 'pointerdown', '#keys', ...c5, 4);
    await pointer(ui, 'pointercancel', '#keys', ...c5, 4);
    await pointer(ui, 'pointermove', '#keys', ...centre(await ui.keyBox(74), 0.9), 4);
    assert.deepEqual((await ui.messages()).map((m) => m.t + ' ' + m.n), ['on 72', 'off 72']);
  }));

  test('panic unlights a held key; the release afterwards sends nothing', () => withUi({}, async (ui) => {
    const c5 = centre(await ui.keyBox(72), 0.9);
    await pointer(ui, 'pointerdown', '#keys', ...c5, 6);
    await ui.page.click('#helpBtn');
    await ui.page.click('#panic');
    assert.deepEqual(await lit(ui), []);
    await pointer(ui, 'pointerup', '#keys', ...c5, 6);
    assert.deepEqual((await ui.messages()).map((m) => m.t), ['on', 'panic']);
  }));
});

describe('wheels and pad', () => {
  for (const surface of ['#wMod', '#pad']) {
    test(`${surface} in Velocity mode switches to Mod once, with one flash, then sends cc`, () => withUi({}, async (ui) => {
      await countFlashes(ui);
      const b = await ui.page.locator(surface).boundingBox();
      await ui.page.mouse.move(...centre(b, 0.5));
      await ui.page.mouse.down();
      await ui.page.mouse.move(...centre(b, 0.3), { steps: 3 });
      await ui.page.mouse.up();
      const sent = await ui.messages();
      assert.deepEqual(sent[0], { t: 'set', k: 'breathSrc', v: 1 });
      assert.ok(sent.length >= 3);
      assert.ok(sent.slice(1).every((m) => m.t === 'cc'), JSON.stringify(sent));
      assert.deepEqual(await flashes(ui), ['Breath now follows the controller']);
      assert.equal(await ui.page.locator('#srcs button.on').textContent(), 'Mod');
    }));

    test(`${surface} in Mod mode sends only cc`, () => withUi({}, async (ui) => {
      await ui.state({ breathSrc: 1 });
      await countFlashes(ui);
      await ui.page.click(surface);
      const sent = await ui.messages();
      assert.equal(sent.length, 1);
      assert.equal(sent[0].t, 'cc');
      assert.deepEqual(await flashes(ui), []);
    }));

    for (const ending of ['pointercancel', 'lostpointercapture']) {
      test(`${surface}: ${ending} ends the drag; hovering afterwards sends nothing`, () => withUi({}, async (ui) => {
        await ui.state({ breathSrc: 1 });
        const b = await ui.page.locator(surface).boundingBox();
        await pointer(ui, 'pointerdown', surface, ...centre(b, 0.5), 9);
        await pointer(ui, ending, surface, ...centre(b, 0.5), 9);
        await ui.clearEmitted();
        await pointer(ui, 'pointermove', surface, ...centre(b, 0.2), 9);
        await ui.page.mouse.move(...centre(b, 0.8));
        assert.deepEqual(await ui.messages(), []);
      }));
    }
  }

  test('mod wheel value from the pointer height, leaving 6% at each end', () => withUi({ inDaw: [true] }, async (ui) => {
    await ui.state({ breathSrc: 1 });
    const b = await ui.page.locator('#wMod').boundingBox();
    for (const [fy, v] of [[0.06, 1], [0.5, 0.5], [0.94, 0], [0.01, 1], [0.99, 0]]) {
      await ui.clearEmitted();
      await ui.page.mouse.click(b.x + b.width / 2, b.y + b.height * fy);
      const [cc] = await ui.messages();
      assert.ok(Math.abs(cc.v - v) < 0.01, `at ${fy}: ${cc.v}`);
    }
  }));

  test('the pitch wheel bends while dragged and springs back to 0 on release', () => withUi({}, async (ui) => {
    const b = await ui.page.locator('#wPitch').boundingBox();
    await ui.page.mouse.move(...centre(b, 0.06));
    await ui.page.mouse.down();
    await ui.page.mouse.move(...centre(b, 0.94), { steps: 2 });
    await ui.page.mouse.up();
    const sent = await ui.messages();
    assert.ok(sent.every((m) => m.t === 'bend'));
    assert.ok(Math.abs(sent[0].v - 1) < 0.02);
    assert.ok(Math.abs(sent[sent.length - 2].v + 1) < 0.02);
    assert.deepEqual(sent[sent.length - 1], { t: 'bend', v: 0 });
    assert.equal(await ui.page.evaluate(() => document.querySelector('#wPitch').firstChild.style.top), '44%');
    // A click in the middle without a move still ends with bend 0.
    await ui.clearEmitted();
    await ui.page.mouse.click(...centre(b, 0.5));
    const click = await ui.messages();
    assert.deepEqual(click[click.length - 1], { t: 'bend', v: 0 });
    assert.equal(click.length, 2);
  }));

  // The browser's own cancel of a touch (a gesture taking it over) ends the drag as a release
  // would; afterwards the thumb follows the reported bend again.
  test('the pitch wheel springs back when the browser cancels the touch that bends it', () => withUi({}, async (ui) => {
    const b = await ui.page.locator('#wPitch').boundingBox();
    const [x, y] = centre(b, 0.06);
    const thumb = () => ui.page.evaluate(() => document.querySelector('#wPitch').firstChild.style.top);
    const cdp = await ui.context.newCDPSession(ui.page);
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x, y, id: 1 }] });
    assert.equal(await thumb(), '0%');
    await cdp.send('Input.dispatchTouchEvent', { type: 'touchCancel', touchPoints: [] });
    const sent = await ui.messages();
    assert.ok(Math.abs(sent[0].v - 1) < 0.02, JSON.stringify(sent));
    assert.deepEqual(sent.slice(1), [{ t: 'bend', v: 0 }]);
    assert.equal(await thumb(), '44%');
    await ui.tick(viz({ bend: 0.5 }));
    await ui.page.waitForFunction(() => document.querySelector('#wPitch').firstChild.style.top === '22%');
  }));

  test('the pad sets breath by height and computer-key velocity by width, shown in its tooltip', () => withUi({ standalone: true }, async (ui) => {
    const tip = (s) => `Expression: computer keys velocity ${s}%. Up and down is the breath (like the mod wheel), left and right the velocity of the computer keys.`;
    assert.equal(await ui.page.getAttribute('#pad', 'title'), tip('102, breath 50'));
    await ui.state({ breathSrc: 1 });
    const b = await ui.page.locator('#pad').boundingBox();
    await ui.page.mouse.click(b.x, b.y + b.height * 0.25);
    assert.equal(await ui.page.getAttribute('#pad', 'title'), tip('1, breath 75'));
    const [cc] = await ui.messages();
    assert.ok(Math.abs(cc.v - 0.75) < 0.01);
    assert.equal(await ui.storageGet('ocarina-kbvel'), String(1 / 127));
    await ui.clearEmitted();
    await ui.page.keyboard.press('a');
    assert.deepEqual((await ui.messages())[0], { t: 'on', n: 72, v: 1 / 127 });
  }));
});

describe('computer keys', () => {
  // Each sequence of keys from the defaults ("Ocarina": octave 72) and the notes it plays.
  describe('sequences', () => {
    const onPage = sharedUi({ standalone: true });
    for (const [keys, notes] of [
      [['a'], [72]],
      [['k'], [84]],
      [['z', 'a'], [60]],
      [['z', 'z', 'z', 'a'], [48]],
      [['x', 'x', 'a'], [96]],
      [['x', 'x', 'x', 'a'], [96]],
      [['x', 'x', ';'], [112]],
      [['q', 'b', '1', 'Enter'], []],
      [['Control+a', 'Alt+a', 'Meta+a'], []],
    ]) {
      test(`${keys.join(' ')} plays ${notes.join(' ') || 'nothing'}`, () => onPage(async (ui) => {
        for (const k of keys) await ui.page.keyboard.press(k);
        const sent = await ui.messages();
        assert.deepEqual(sent.filter((m) => m.t === 'on').map((m) => m.n), notes);
        assert.deepEqual(sent.filter((m) => m.t === 'off').map((m) => m.n), notes);
      }));
    }

  });

  test('the letters follow the octave', () => withUi({ standalone: true }, async (ui) => {
    const letterOn = (n) => ui.page.locator(`#keys .key[data-n="${n}"] b.kc`).textContent();
    assert.equal(await letterOn(72), 'A');
    assert.equal(await letterOn(88), ';');
    await ui.page.keyboard.press('z');
    assert.equal(await letterOn(60), 'A');
    assert.equal(await letterOn(72), 'K');
    assert.equal(await letterOn(77), '');
  }));

  test('Shift halves the velocity and automatic repeats are ignored', () => withUi({ standalone: true }, async (ui) => {
    await ui.page.keyboard.down('Shift');
    await ui.page.keyboard.press('a');
    await ui.page.keyboard.up('Shift');
    await ui.page.keyboard.down('s');
    await ui.page.keyboard.down('s');
    await ui.page.keyboard.down('s');
    await ui.page.keyboard.up('s');
    assert.deepEqual(await ui.messages(), [
      { t: 'on', n: 72, v: 0.4 }, { t: 'off', n: 72 },
      { t: 'on', n: 74, v: 0.8 }, { t: 'off', n: 74 },
    ]);
  }));

  // Key events as a US layout gives them: the text changes with Shift, the physical key does not.
  const KEY = {
    a: { key: 'a', code: 'KeyA' }, A: { key: 'A', code: 'KeyA', shiftKey: true },
    ';': { key: ';', code: 'Semicolon' }, ':': { key: ':', code: 'Semicolon', shiftKey: true },
    shift: { key: 'Shift', code: 'ShiftLeft', shiftKey: true }, unshift: { key: 'Shift', code: 'ShiftLeft' },
  };
  const keyEvents = (ui, steps) => ui.page.evaluate(([steps, KEY]) => {
    for (const [type, k] of steps) window.dispatchEvent(new KeyboardEvent(type, { ...KEY[k], bubbles: true }));
  }, [steps, KEY]);

  // A key is released by the physical key that started it, whatever Shift did in between.
  describe('Shift between press and release', () => {
    const onPage = sharedUi({ standalone: true });
    for (const [what, steps, sent] of [
      ['";" then Shift pressed, released as ":"',
        [['keydown', ';'], ['keydown', 'shift'], ['keyup', ':'], ['keyup', 'unshift']],
        [{ t: 'on', n: 88, v: 0.8 }, { t: 'off', n: 88 }]],
      ['Shift+A then Shift released, released as "a"',
        [['keydown', 'shift'], ['keydown', 'A'], ['keyup', 'unshift'], ['keyup', 'a']],
        [{ t: 'on', n: 72, v: 0.4 }, { t: 'off', n: 72 }]],
      ['":" (Shift+;) plays nothing',
        [['keydown', 'shift'], ['keydown', ':'], ['keyup', ':'], ['keyup', 'unshift']],
        []],
    ]) {
      test(what, () => onPage(async (ui) => {
        await keyEvents(ui, steps);
        assert.deepEqual(await ui.messages(), sent);
        assert.deepEqual(await lit(ui), []);
      }));
    }

  });

  test('losing focus or being hidden releases every computer-key note', () => withUi({ standalone: true }, async (ui) => {
    const endings = {
      blur: () => window.dispatchEvent(new Event('blur')),
      hidden: () => {
        Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
        document.dispatchEvent(new Event('visibilitychange'));
        delete document.visibilityState;
      },
    };
    for (const [ending, fn] of Object.entries(endings)) {
      await ui.clearEmitted();
      await ui.page.keyboard.down('a');
      await ui.page.keyboard.down('d');
      await ui.page.evaluate(fn);
      assert.deepEqual(await lit(ui), [], ending);
      await ui.page.keyboard.up('a');
      await ui.page.keyboard.up('d');
      assert.deepEqual((await ui.messages()).map((m) => m.t + ' ' + m.n), ['on 72', 'on 76', 'off 72', 'off 76'], ending);
      // The keys play again afterwards.
      await ui.clearEmitted();
      await ui.page.keyboard.press('a');
      assert.equal((await ui.messages()).length, 2, ending);
    }
  }));

  test('a computer-key note on a dimmed key is sent and the key stays dimmed', () => withUi({ standalone: true }, async (ui) => {
    await ui.page.keyboard.press('z');
    await ui.page.keyboard.down('a');
    assert.deepEqual(await ui.messages(), [{ t: 'on', n: 60, v: 0.8 }]);
    assert.equal(await ui.page.evaluate(() => document.querySelector('#keys .key[data-n="60"]').className), 'key out down');
    await ui.page.keyboard.up('a');
  }));

  test('inside a host the keys play nothing and draw no letters', () => withUi({ inDaw: [true] }, async (ui) => {
    for (const k of ['a', 'x', 'a', 'z', ';']) await ui.page.keyboard.press(k);
    assert.deepEqual(await ui.messages(), []);
    assert.equal((await ui.page.locator('#keys b.kc').allTextContents()).join(''), '');
  }));

  for (const inDaw of [[true], [false]]) {
    test(`Escape closes the help (inDaw ${inDaw[0]})`, () => withUi({ inDaw }, async (ui) => {
      await ui.page.click('#helpBtn');
      assert.equal(await ui.page.locator('#help').isVisible(), true);
      await ui.page.keyboard.press('Escape');
      assert.equal(await ui.page.locator('#help').isVisible(), false);
    }));
  }
});
