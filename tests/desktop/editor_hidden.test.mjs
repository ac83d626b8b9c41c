// A host that hides the editor rather than deleting it (its visible flag cleared, or its top-level
// window unmapped, as Ardour's close button does) while a key or the pitch wheel is held with the
// mouse: the button goes up over no page, yet the note ends and the wheel springs back as the
// page's own release would, and the page shown again holds nothing. A hidden page is sent nothing,
// and shown again it shows what changed meanwhile.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { sleep, startHost, untilSilent, untilSounding } from './lib/host.mjs';

let host;
before(async () => {
  host = startHost();
  await host.open();
  await host.waitFor('ready 1', 60000);
  await sleep(600); // the page lays out its keys
});
after(async () => {
  if (host && host.exitCode === null) await host.quit();
});

const ways = { 'its visible flag is cleared': ['hide', 'show'], 'its window is unmapped': ['unmap', 'map'] };

const sounds = (note) => untilSounding(host, note);
const silent = () => untilSilent(host);

async function pressAt(x, y) {
  const s = await host.status();
  host.xdotool('mousemove', Math.round(s.x + x), Math.round(s.y + y));
  host.xdotool('mousedown', 1);
}

async function pressKey(note) {
  const box = await host.eval(
    `JSON.stringify((() => { const r = document.querySelector('#keys .key[data-n="${note}"]').getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height * 0.75]; })())`);
  await pressAt(...JSON.parse(box));
}

const pageShows = () => host.eval('document.visibilityState');
const litKeys = () => host.eval('document.querySelectorAll("#keys .key.down").length');

// Hides the editor, lets the button go while it is hidden, and shows it again.
async function hideAndRelease([hide, show], whileHidden) {
  try {
    await host.command(hide, hide === 'hide' ? 'hidden' : 'unmapped');
    // Nothing of the page is left on the screen to take the release.
    await host.until(async () => (await pageShows()) === 'hidden', 5000)
      .catch(() => assert.fail(`the page is still shown after "${hide}"`));
  } finally {
    host.xdotool('mouseup', 1);
  }
  await whileHidden();
  await host.command(show, show === 'show' ? 'shown' : 'mapped');
  await host.until(async () => (await pageShows()) === 'visible', 5000);
}

test('a key held while the editor is hidden stops, shows unlit, and plays again', async (t) => {
  for (const [way, commands] of Object.entries(ways)) {
    await pressKey(72);
    await sounds(72);
    await hideAndRelease(commands, silent);
    assert.equal(await litKeys(), 0, `${way}: no key lit`);
    t.diagnostic(`${way}: silent, nothing lit`);

    // The same key once more: it sounds, and its release ends it.
    await pressKey(72);
    try {
      await sounds(72);
      assert.equal(await litKeys(), 1);
    } finally {
      host.xdotool('mouseup', 1);
    }
    await silent();
    assert.equal(await litKeys(), 0);
  }
});

test('a pitch wheel held while the editor is hidden springs back', async () => {
  const emit = (o) => host.eval(`window.__JUCE__.backend.emitEvent("toPlugin", ${JSON.stringify(o)}), true`);
  const frequency = async () => {
    await sleep(300); // past the attack's own pitch
    return (await host.status()).frequency;
  };
  const thumbTop = () => host.eval('document.getElementById("wPitch").firstChild.style.top');

  await emit({ t: 'on', n: 74, v: 1 });
  await sounds(74);
  const plain = await frequency();

  const wheel = JSON.parse(await host.eval(
    'JSON.stringify((() => { const r = document.getElementById("wPitch").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height * 0.1]; })())'));
  await pressAt(...wheel);
  await host.until(async () => (await frequency()) > plain * 1.05, 5000);

  await hideAndRelease(ways['its window is unmapped'], async () => {
    await host.until(async () => Math.abs((await frequency()) - plain) < plain * 0.01, 5000);
  });
  assert.equal(await thumbTop(), '44%', 'the thumb is back in the middle');

  await emit({ t: 'off', n: 74 });
  await silent();
});

test('a hidden page is sent nothing, and shown again it shows what changed meanwhile', async (t) => {
  const emit = (o) => host.eval(`window.__JUCE__.backend.emitEvent("toPlugin", ${JSON.stringify(o)}), true`);
  const text = (selector) => host.eval(`document.querySelector(${JSON.stringify(selector)}).textContent`);
  const volume = () => text('#gOut label.row:nth-child(3) b');
  const ticks = async () => (await host.probe()).counts.tick || 0;

  // Hidden, and counted from a probe asked after the page said so: every tick sent before the
  // helper told the editor has reached the page by then.
  async function hide(command) {
    await host.command(command, command === 'hide' ? 'hidden' : 'unmapped');
    await host.until(async () => (await pageShows()) === 'hidden', 5000);
    return ticks();
  }
  async function show(command) {
    await host.command(command, command === 'show' ? 'shown' : 'mapped');
    await host.until(async () => (await pageShows()) === 'visible', 5000);
  }
  // A second of play, some 30 ticks of a changing display.
  const whilePlaying = () => sleep(1000);

  for (const [way, [hideCommand, showCommand]] of Object.entries(ways)) {
    const vol = way === 'its window is unmapped' ? 0.3 : 0.6;
    let before = await hide(hideCommand);
    await emit({ t: 'on', n: 74, v: 1 });
    await sounds(74);
    await host.param(17, vol); // "vol"
    await whilePlaying();
    assert.equal(await ticks(), before, `${way}: no tick reaches the hidden page while a note plays`);

    await show(showCommand);
    await host.until(async () => (await volume()) === `${Math.round(vol * 100)}%`, 5000)
      .catch(() => assert.fail(`${way}: the host's change made while hidden is shown`));
    await host.until(async () => (await text('#note')) === 'D5' && (await text('#hz')) !== '\u00b7', 5000)
      .catch(() => assert.fail(`${way}: the note that began while hidden is shown`));

    // It ends while hidden: shown again, the display is idle.
    before = await hide(hideCommand);
    await emit({ t: 'off', n: 74 });
    await silent();
    assert.equal(await ticks(), before, `${way}: no tick reaches the hidden page as the note ends`);
    await show(showCommand);
    await host.until(async () => (await text('#hz')) === '\u00b7' && (await host.eval('document.getElementById("note").classList.contains("idle")')), 5000)
      .catch(() => assert.fail(`${way}: the note that ended while hidden is shown ended`));
    t.diagnostic(`${way}: no ticks while hidden, the page caught up when shown`);
  }
});
