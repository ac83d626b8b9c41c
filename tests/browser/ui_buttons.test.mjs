// Only the primary button plays the keys, wheels and pad, the page's context menu never opens, and a
// press whose release may never come (a context menu, the window losing focus, a cancelled pointer,
// a lost capture) ends at once. In chromium the release of a right click still arrives, so every
// case checks what is sent at the moment, not only after the release.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './lib/page.mjs';
import { openUi } from './ui_common.mjs';

let browser;
let ui;
before(async () => {
  browser = await launchBrowser();
  ui = await openUi(browser, { width: 1280, height: 900 });
  // Runs after the page's own listener, so it sees whether that refused the menu.
  await ui.page.evaluate(() => {
    window.__menus = [];
    window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
    window.__pointerIds = [];
    document.addEventListener('pointerdown', (e) => window.__pointerIds.push(e.pointerId), true);
  });
});
after(async () => {
  assert.deepEqual(ui?.errors, []);
  await ui?.close();
  await browser?.close();
});

// Each case starts from the defaults in Mod mode (so a breath control sends only "cc"), nothing held.
async function fresh() {
  await ui.state({ breathSrc: 1 });
  await ui.page.mouse.move(5, 5);
  await ui.page.evaluate(() => { window.__menus.length = 0; window.__pointerIds.length = 0; });
  await ui.clearEmitted();
}

const SURFACES = {
  key: async () => ui.keyBox(72),
  'black key': async () => ui.keyBox(73),
  'pitch wheel': () => ui.page.locator('#wPitch').boundingBox(),
  'mod wheel': () => ui.page.locator('#wMod').boundingBox(),
  pad: () => ui.page.locator('#pad').boundingBox(),
};
const at = (b, fy) => [b.x + b.width / 2, b.y + b.height * fy];
const kinds = async () => (await ui.messages()).map((m) => (m.n !== undefined ? `${m.t} ${m.n}` : m.t === 'bend' ? `bend ${m.v === 0 ? 0 : 'moved'}` : m.t));
const lit = () => ui.page.evaluate(() => [...document.querySelectorAll('#keys .key.down')].map((k) => Number(k.dataset.n)));

// What a press, a move and a release with each button send.
const PLAYED = {
  key: ['on 72', 'off 72'],
  'black key': ['on 73', 'off 73'],
  'pitch wheel': ['bend moved', 'bend moved', 'bend 0'],
  'mod wheel': ['cc', 'cc'],
  pad: ['cc', 'cc'],
};

describe('buttons', () => {
  for (const surface of Object.keys(SURFACES)) {
    for (const button of ['left', 'middle', 'right']) {
      const plays = button === 'left';
      test(`${surface}, ${button} button: ${plays ? 'plays' : 'nothing'}${button === 'right' ? ', and no menu' : ''}`, async () => {
        await fresh();
        const b = await SURFACES[surface]();
        await ui.page.mouse.move(...at(b, 0.4));
        await ui.page.mouse.down({ button });
        assert.deepEqual(await lit(), plays && surface.endsWith('key') ? [surface === 'key' ? 72 : 73] : []);
        await ui.page.mouse.move(...at(b, 0.45));
        await ui.page.mouse.up({ button });
        assert.deepEqual(await kinds(), plays ? PLAYED[surface] : []);
        assert.deepEqual(await lit(), []);
        const menus = await ui.page.evaluate(() => window.__menus.slice());
        assert.deepEqual(menus, button === 'right' ? [true] : []);
      });
    }
  }

  test('a right click anywhere on the page opens no menu', async () => {
    await fresh();
    for (const sel of ['#spec', '#gTune input', 'header', '#types button']) {
      const b = await ui.page.locator(sel).first().boundingBox();
      await ui.page.mouse.click(...at(b, 0.5), { button: 'right' });
    }
    assert.deepEqual(await ui.page.evaluate(() => window.__menus.slice()), [true, true, true, true]);
    assert.deepEqual(await ui.messages(), []);
  });
});

// While the left button holds a surface, each of these ends the press at once.
const ENDINGS = {
  // A right click while the left button is down (the web view's menu would take both releases).
  contextmenu: async () => {
    await ui.page.mouse.down({ button: 'right' });
    await ui.page.mouse.up({ button: 'right' });
  },
  'window blur': () => ui.page.evaluate(() => window.dispatchEvent(new Event('blur'))),
  // The host hides the window rather than closing it: the release goes to some other window.
  'page hidden': () => ui.page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    delete document.visibilityState;
  }),
  pointercancel: (sel, [x, y]) => ui.page.evaluate(([s, x, y]) => document.querySelector(s).dispatchEvent(
    new PointerEvent('pointercancel', { pointerId: window.__pointerIds[0], clientX: x, clientY: y, bubbles: true })), [sel, x, y]),
  // WebKit may start dragging a selection from the press; it then delivers no release.
  'drag start': (sel, [x, y]) => ui.page.evaluate(([x, y]) => document.elementFromPoint(x, y).dispatchEvent(
    new DragEvent('dragstart', { clientX: x, clientY: y, bubbles: true, cancelable: true })), [x, y]),
  // The loss is delivered before the next pointer event, here a move that stays where it is.
  'lost capture': async (sel, p) => {
    await ui.page.evaluate((s) => document.querySelector(s).releasePointerCapture(window.__pointerIds[0]), sel);
    await ui.page.mouse.move(...p);
  },
};
// The element that holds the capture, and what the ending itself sends.
const HOLDER = { key: '#keys', 'black key': '#keys', 'pitch wheel': '#wPitch', 'mod wheel': '#wMod', pad: '#pad' };
const ENDED = { key: ['off 72'], 'black key': ['off 73'], 'pitch wheel': ['bend 0'], 'mod wheel': [], pad: [] };

describe('a press whose release may not come', () => {
  for (const surface of Object.keys(SURFACES)) {
    for (const [ending, act] of Object.entries(ENDINGS)) {
      test(`${surface}: ${ending} releases it; moving and letting go afterwards send nothing`, async () => {
        await fresh();
        const b = await SURFACES[surface]();
        await ui.page.mouse.move(...at(b, 0.4));
        await ui.page.mouse.down();
        try {
          await ui.page.mouse.move(...at(b, 0.42)); // the capture takes hold at the first move
          await ui.clearEmitted();
          await act(HOLDER[surface], at(b, 0.42));
          // A change of buttons is a move too: the wheels and pad may send their value once more first.
          const sent = (await kinds()).filter((k) => k !== 'cc' && k !== 'bend moved');
          assert.deepEqual(sent, ENDED[surface]);
          assert.deepEqual(await lit(), []);
          if (surface === 'pitch wheel') {
            assert.equal(await ui.page.evaluate(() => document.querySelector('#wPitch').firstChild.style.top), '44%');
          }
          await ui.clearEmitted();
          // Across other keys and along the surface: nothing follows the pointer any more.
          const d5 = await ui.keyBox(74);
          await ui.page.mouse.move(...at(b, 0.8), { steps: 2 });
          await ui.page.mouse.move(...at(d5, 0.5), { steps: 2 });
        } finally {
          await ui.page.mouse.up();
        }
        assert.deepEqual(await kinds(), []);
      });
    }
  }
});

describe('selection', () => {
  test('a press on a surface dragged over the cards selects nothing', async () => {
    for (const surface of Object.keys(SURFACES)) {
      await fresh();
      await ui.page.evaluate(() => getSelection().removeAllRanges());
      const b = await SURFACES[surface]();
      await ui.page.mouse.move(...at(b, 0.9));
      await ui.page.mouse.down();
      await ui.page.mouse.move(...at(await ui.page.locator('#grid').boundingBox(), 0.3), { steps: 8 });
      await ui.page.mouse.up();
      assert.equal(await ui.page.evaluate(() => String(getSelection())), '', surface);
    }
  });

  test('nothing on the surfaces starts a selection or a drag; text elsewhere still does', async () => {
    await fresh();
    const seen = await ui.page.evaluate(() => ['#wPitch span', '#wMod', '#keys .key i', '#keys .kc', '#pad', '#padLbl', '#tail', '#help p'].map((s) => {
      const e = document.querySelector(s), c = getComputedStyle(e);
      const select = new Event('selectstart', { bubbles: true, cancelable: true });
      (e.firstChild || e).dispatchEvent(select);
      const drag = new DragEvent('dragstart', { bubbles: true, cancelable: true });
      e.dispatchEvent(drag);
      return [s, c.userSelect, c.webkitUserDrag, select.defaultPrevented, drag.defaultPrevented];
    }));
    for (const [s, ...got] of seen) {
      const surface = s !== '#tail' && s !== '#help p';
      assert.deepEqual(got, surface ? ['none', 'none', true, true] : ['auto', 'auto', false, false], s);
    }
  });
});
