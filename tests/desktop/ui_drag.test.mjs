// Drags on the playing surfaces in the real editor under a window manager (WebKit starts a drag of
// selected text only when one runs): a press that wanders off a surface and back never selects
// anything there, and every release ends what the press started.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { outputDir, sleep, startHost, startWindowManager } from './lib/host.mjs';

let host;
let wm;
const page = async (js) => JSON.parse(await host.eval(`JSON.stringify(${js})`));

// Screen point of a part of an element: fx, fy are fractions of its box.
async function at(selector, fx = 0.5, fy = 0.5) {
  const box = await page(`(() => { const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null;
    const r = e.getBoundingClientRect(); return [r.left + r.width * ${fx}, r.top + r.height * ${fy}]; })()`);
  assert.ok(box, `the page shows ${selector}`);
  const s = await host.status();
  return { x: Math.round(s.x + box[0]), y: Math.round(s.y + box[1]) };
}

// Presses at `from`, moves to each point in small steps as a hand would, and lets go.
async function drag(from, ...points) {
  host.xdotool('mousemove', from.x, from.y);
  await sleep(100);
  host.xdotool('mousedown', 1);
  await sleep(150);
  let p = from;
  for (const q of points) {
    for (let i = 1; i <= 12; i++) {
      host.xdotool('mousemove', Math.round(p.x + ((q.x - p.x) * i) / 12), Math.round(p.y + ((q.y - p.y) * i) / 12));
      await sleep(25);
    }
    p = q;
  }
  await sleep(200);
  host.xdotool('mouseup', 1);
  await sleep(300);
}

async function shot(name) {
  const s = await host.status();
  const file = host.screenshot(join(outputDir(), name));
  execFileSync('convert', [file, '-crop', `${s.width}x${s.height}+${s.x}+${s.y}`, '+repage', file]);
}

const litKeys = () => page('[...document.querySelectorAll("#keys .key.down")].map((k) => Number(k.dataset.n))');
const selected = () => page('String(getSelection())');

// Nothing sounds: the processor holds no note, and the output has died away.
async function silent() {
  await sleep(1200);
  await host.status();
  await sleep(300);
  return (await host.status()).peak < 0.003;
}

before(async () => {
  wm = await startWindowManager();
  host = startHost({ standalone: true });
  await host.open();
  await host.waitFor('ready 1', 20000);
  await sleep(800);
  const top = host.xdotool('search', '--name', 'Vorrelin test host').toString().trim().split('\n')[0];
  host.xdotool('windowactivate', '--sync', top);
});
after(async () => {
  if (host && host.exitCode === null) await host.quit();
  if (wm) wm.kill();
});

describe('drags on the playing surfaces under a window manager', () => {
  test('a press dragged off the keyboard selects nothing, and a glissando from a key label then ends its note', async () => {
    // From the C6 key's label up over the cards, where a selection would reach back to.
    const label = (n) => at(`#keys .key[data-n="${n}"] i`, 0.3, 0.5);
    await drag(await label(84), await at('#grid', 0.3, 0.5));
    await shot('ui-drag-off.png');
    assert.deepEqual(await litKeys(), []);
    assert.ok(await silent(), 'the note ends when the press is let go off the keyboard');
    const offSelection = await selected();

    // Then, pressed on the C5 label, a glissando inside the keyboard and back.
    await drag(await label(72), await at('#keys .key[data-n="76"]', 0.5, 0.8), await at('#keys .key[data-n="74"]', 0.5, 0.8));
    await shot('ui-drag-glissando.png');
    assert.deepEqual(await litKeys(), [], 'no key stays lit');
    assert.ok(await silent(), 'the note ends on release');
    assert.equal(offSelection, '', 'the drag off the keyboard selected nothing');
    assert.equal(await selected(), '');
  });

  // WebKit still starts a drag from a surface inside a selection it does not draw there.
  test('with the whole page selected, a glissando and a pitch bend end on release', async (t) => {
    await host.eval('window.__drags = 0, document.addEventListener("dragstart", () => window.__drags++, true), 1');
    // Select all from the computer keyboard (the page leaves Control keys to the web view).
    const spec = await at('#spec');
    host.xdotool('mousemove', spec.x, spec.y);
    host.xdotool('click', 1);
    host.xdotool('mousemove', 1500, 950);
    await sleep(100);
    host.xdotool('key', 'ctrl+a');
    await sleep(300);
    assert.match(await selected(), /^Halvory: Vorrelin/);
    await drag(await at('#keys .key[data-n="72"] i', 0.3, 0.5), await at('#keys .key[data-n="76"]', 0.5, 0.8), await at('#keys .key[data-n="74"]', 0.5, 0.8));
    await shot('ui-drag-all.png');
    assert.deepEqual(await litKeys(), [], 'no key stays lit');
    assert.ok(await silent(), 'the note ends on release');
    await drag(await at('#wPitch', 0.5, 0.5), await at('#wPitch', 0.5, 0.1), await at('#wPitch', 0.5, 0.2));
    assert.equal(await page('document.getElementById("wPitch").firstChild.style.top'), '44%', 'the pitch wheel springs back');
    t.diagnostic(`drags started: ${await page('window.__drags')}`);
  });
});
