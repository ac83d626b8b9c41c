// The interface in the real editor under Xvfb, used as a person would: the mouse and keyboard act
// through xdotool on the window, the test host renders the audio, and the page is only read.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { fitFaults, measureFit } from '../browser/lib/fit.mjs';
import { outputDir, sleep, startHost } from './lib/host.mjs';

// The pitch of the last rendered samples the page received (the dry output, oldest first), by the
// YIN difference function; null when there are none.
const PITCH_OF_WAVE = `(() => {
  const w = VorrelinAudio.wave, rate = VorrelinAudio.rate;
  if (!w) return null;
  const maxLag = Math.floor(rate / 80), n = w.length - maxLag;
  const d = new Float64Array(maxLag + 1);
  for (let lag = 1; lag <= maxLag; lag++) {
    let s = 0;
    for (let i = 0; i < n; i++) { const x = w[i] - w[i + lag]; s += x * x; }
    d[lag] = s;
  }
  let sum = 0, lag = -1;
  const c = new Float64Array(maxLag + 1);
  for (let t = 1; t <= maxLag; t++) { sum += d[t]; c[t] = d[t] * t / (sum || 1); }
  for (let t = Math.floor(rate / 2000); t < maxLag; t++) {
    if (c[t] < 0.15) { while (t + 1 < maxLag && c[t + 1] < c[t]) t++; lag = t; break; }
  }
  if (lag < 0) return null;
  const a = c[lag - 1], b = c[lag], e = c[lag + 1];
  const shift = (a - e) / (2 * (a - 2 * b + e) || 1);
  return JSON.stringify(rate / (lag + shift));
})()`;

const cents = (f, ref) => 1200 * Math.log2(f / ref);
const midiHz = (n) => 440 * 2 ** ((n - 69) / 12);

let host;
let top;
const page = (js) => host.eval(js);
const text = async (sel) => JSON.parse(await page(`JSON.stringify(document.querySelector(${JSON.stringify(sel)}).textContent)`));

// Screen point of a part of an element: fx, fy are fractions of its box.
async function at(selector, fx = 0.5, fy = 0.5) {
  const box = await page(`(() => { const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null;
    const r = e.getBoundingClientRect(); return JSON.stringify([r.left + r.width * ${fx}, r.top + r.height * ${fy}]); })()`);
  assert.ok(box, `the page shows ${selector}`);
  const [x, y] = JSON.parse(box);
  const s = await host.status();
  return { x: Math.round(s.x + x), y: Math.round(s.y + y) };
}

async function click(selector, fx, fy) {
  const p = await at(selector, fx, fy);
  host.xdotool('mousemove', p.x, p.y);
  host.xdotool('click', 1);
  await sleep(150);
}

// X gives a key to the window under the pointer when that lies inside the focused window, so keys
// are typed with the pointer outside the editor (as the editor's own keyboard test does).
const OUTSIDE = [1500, 950];
async function keys(...args) {
  host.xdotool('mousemove', ...OUTSIDE);
  await sleep(80);
  host.xdotool(...args);
  await sleep(150);
}

// The output sounds (block RMS) with the engine on `note`; gives the measured pitch of the output.
async function sounding(note) {
  await host.status();
  await host.until(async () => {
    const s = await host.status();
    return s.peak > 0.01 && Math.round(s.note) === note;
  }, 5000);
  await sleep(400); // past the attack, and a few ticks for the page
  return JSON.parse(await page(PITCH_OF_WAVE));
}

async function silent() {
  await sleep(1200);
  await host.status();
  await sleep(300);
  return (await host.status()).peak < 0.003;
}

// A screenshot of the editor's window alone, under build/desktop/.
async function shot(name) {
  const s = await host.status();
  const file = host.screenshot(join(outputDir(), name));
  execFileSync('convert', [file, '-crop', `${s.width}x${s.height}+${s.x}+${s.y}`, '+repage', file]);
}

// Visible windows of the web-view helper: its embedded page, and any menu it pops up.
const helperWindows = () => {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', 'vorrelin-webview'], { encoding: 'utf8' }).trim().split('\n').length;
  } catch {
    return 0; // none found
  }
};

const clipboard = () => execFileSync("xclip", ["-o", "-selection", "clipboard"], { encoding: "utf8", timeout: 3000 });

before(async () => {
  host = startHost({ standalone: true });
  await host.open();
  await host.waitFor('ready 1', 20000);
  await sleep(800);
  top = host.xdotool('search', '--name', 'Vorrelin test host').toString().trim().split('\n')[0];
  host.xdotool('windowfocus', '--sync', top);
});
after(async () => {
  if (host && host.exitCode === null) await host.quit();
});

describe('the window as a person uses it', () => {
  test('choosing an instrument sets the plug-in\'s "Instrument"; a host change moves its slider', async () => {
    await click('#types button:nth-child(3)');
    assert.equal(await text('#types button.on span'), 'Tin Whistle in C');
    assert.equal(await text('#range'), 'C5 to C7');
    // A host change brings the plug-in's whole state back: it holds the instrument chosen on the page.
    await host.param(17, 0.25);
    const probe = await host.until(async () => {
      const p = await host.probe();
      return p && Math.abs(p.lastState.vol - 0.25) < 1e-6 ? p : null;
    });
    assert.equal(probe.lastState.type, 2);
    await host.until(async () => (await text('#gOut label.row:nth-child(3) b')) === '25%', 3000);
    assert.equal(JSON.parse(await page('JSON.stringify(Number(document.querySelectorAll("#gOut input")[2].value))')), 0.25);
    await shot('ui-host-change.png');

    await click('#types button:nth-child(1)');
    await host.param(17, 0.7);
    await host.until(async () => (await host.probe()).lastState.type === 0, 3000);
  });

  test('a click on a key sounds at its pitch; the note name and tuner follow', async () => {
    const p = await at('#keys .key[data-n="72"]', 0.5, 0.5);
    host.xdotool('mousemove', p.x, p.y);
    host.xdotool('mousedown', 1);
    try {
      const f = await sounding(72);
      assert.ok(f && Math.abs(cents(f, midiHz(72))) < 35, `output at ${f} Hz, key 72 is ${midiHz(72).toFixed(1)} Hz`);
      await host.until(async () => (await text('#note')) === 'C5', 3000);
      assert.equal(JSON.parse(await page('JSON.stringify(document.getElementById("note").classList.contains("idle"))')), false);
      assert.match(await text('#hz'), /^5\d\d\.\d$/);
      assert.match(await text('#cents'), /^[+-]?\d+$/);
      // The tuner's dot: a green or orange disc on the centre line.
      const dot = JSON.parse(await page(`(() => { const c = document.getElementById('tuner');
        const d = c.getContext('2d').getImageData(0, Math.floor(c.height / 2), c.width, 1).data; let n = 0;
        for (let x = 0; x < c.width; x++) if ((d[4*x] === 0x9f && d[4*x+1] === 0xd2) || (d[4*x] === 0xf0 && d[4*x+1] === 0xa0)) n++;
        return JSON.stringify(n); })()`));
      assert.ok(dot > 4, 'the tuner shows its dot');
      assert.equal(JSON.parse(await page('JSON.stringify(document.querySelector(\'#keys .key[data-n="72"]\').classList.contains("down"))')), true);
      await shot('ui-playing.png');
    } finally {
      host.xdotool('mouseup', 1);
    }
    assert.ok(await silent(), 'the note ends on release');
  });

  test('a right click on a key sounds nothing, holds nothing and opens no menu; it ends a held note', async () => {
    const litKeys = async () => JSON.parse(await page('JSON.stringify([...document.querySelectorAll("#keys .key.down")].length)'));
    const menus = () => helperWindows();
    const before = menus();
    const p = await at('#keys .key[data-n="72"]', 0.5, 0.7);
    host.xdotool('mousemove', p.x, p.y);
    host.xdotool('mousedown', 3);
    try {
      assert.ok(await silent(), 'a right press plays nothing');
      assert.equal(await litKeys(), 0);
      assert.equal(menus(), before, 'no menu opens');
    } finally {
      host.xdotool('mouseup', 3);
    }
    assert.ok(await silent());
    await shot('ui-right-click.png');

    // Even where the page lets the event through, the web view opens no menu of its own.
    await page('window.__letMenu = (e) => e.stopImmediatePropagation(), window.addEventListener("contextmenu", window.__letMenu, true), true');
    try {
      await click('#spec', 0.5, 0.5);
      host.xdotool('click', 3);
      await sleep(500);
      assert.equal(menus(), before, 'the web view opens no menu');
    } finally {
      await page('window.removeEventListener("contextmenu", window.__letMenu, true), true');
    }
    // WebKit then never delivers that right release and takes the next left press for a chord:
    // one plain click puts it right (the page's own refusal of the menu never gets here).
    await click('#spec', 0.5, 0.5);

    // A right click while the left button holds a key ends the note: its release may never come.
    host.xdotool('mousemove', p.x, p.y);
    host.xdotool('mousedown', 1);
    try {
      await sounding(72);
      host.xdotool('click', 3);
      assert.ok(await silent(), 'the right click ends the held note');
      assert.equal(await litKeys(), 0);
    } finally {
      host.xdotool('mouseup', 1);
    }
    // The next left click plays as before: nothing took the pointer.
    host.xdotool('mousedown', 1);
    try {
      await sounding(72);
    } finally {
      host.xdotool('mouseup', 1);
    }
    assert.ok(await silent());
  });

  test('computer keys play, and the pitch wheel bends a held note', async () => {
    await click('#spec'); // the page takes the keyboard
    await keys('keydown', 'a');
    try {
      const f = await sounding(72);
      assert.ok(f && Math.abs(cents(f, midiHz(72))) < 35, `"a" plays ${f} Hz`);
      const w = await at('#wPitch', 0.5, 0.06);
      host.xdotool('mousemove', w.x, w.y);
      host.xdotool('mousedown', 1);
      try {
        await sleep(900);
        const bent = JSON.parse(await page(PITCH_OF_WAVE));
        // Two semitones up at full bend (the default range).
        assert.ok(bent && Math.abs(cents(bent, midiHz(74))) < 40, `bent to ${bent} Hz`);
        const thumb = JSON.parse(await page('JSON.stringify(document.querySelector("#wPitch").firstChild.style.top)'));
        assert.equal(thumb, '0%');
      } finally {
        host.xdotool('mouseup', 1);
      }
      await sleep(900);
      const back = JSON.parse(await page(PITCH_OF_WAVE));
      assert.ok(back && Math.abs(cents(back, midiHz(72))) < 35, `back to ${back} Hz after the wheel springs back`);
    } finally {
      await keys('keyup', 'a');
    }
    assert.ok(await silent(), 'the key release ends the note');
    await keys('key', 'x');
    await keys('keydown', 'a');
    try {
      const f = await sounding(84);
      assert.ok(f && Math.abs(cents(f, midiHz(84))) < 35, `"x" then "a" plays ${f} Hz`);
    } finally {
      await keys('keyup', 'a');
    }
    await keys('key', 'z');
  });

  test('the help opens and copy settings reaches the clipboard', async () => {
    await click('#helpBtn');
    assert.equal(JSON.parse(await page('JSON.stringify(document.getElementById("help").hidden)')), false);
    await shot('ui-help.png');
    execFileSync('sh', ['-c', 'printf before | xclip -selection clipboard >/dev/null 2>&1']);
    await click('#copy');
    const copied = await host.until(async () => {
      const c = clipboard();
      return c !== 'before' ? c : null;
    }, 5000);
    const lines = copied.split('\n');
    assert.equal(lines.length, 8);
    assert.equal(lines[0], 'Vorrelin 1.1 | Ocarina | breath from velocity');
    assert.equal(lines[6], 'MIDI from the host | 48000 Hz | load peak ' + lines[6].split('load peak ')[1]);
    assert.equal(lines[7], 'Notes: ');
    assert.equal(await text('#flash'), 'Settings copied');
    await keys('key', 'Escape');
    assert.equal(JSON.parse(await page('JSON.stringify(document.getElementById("help").hidden)')), true);
  });

  test('the window at its opening and at its smallest size: nothing scrolls, every control in its card', async () => {
    for (const [w, h] of [[1280, 690], [900, 640], [1180, 1000]]) {
      await host.size(w, h);
      await host.until(async () => JSON.parse(await page('JSON.stringify([innerWidth, innerHeight])')).join('x') === `${w}x${h}`, 5000);
      await sleep(600);
      await shot(`ui-window-${w}x${h}.png`);
      const m = JSON.parse(await page(`JSON.stringify((${measureFit})())`));
      assert.deepEqual(fitFaults(m), [], `at ${w} x ${h}`);
      assert.ok(m.spare >= 6, `only ${m.spare} px below the footer at ${w} x ${h}`);
      // The note readout's box has a fixed height; it must be the note's own, or the tuner moves.
      const [fixed, own] = JSON.parse(await page(`(() => {
        const b = document.getElementById("notebig"), fixed = b.getBoundingClientRect().height;
        b.style.contain = "none"; b.style.height = "auto";
        const own = b.getBoundingClientRect().height;
        b.style.contain = b.style.height = "";
        return JSON.stringify([fixed, own]);
      })()`));
      assert.equal(fixed, own, `the note readout at ${w} x ${h}`);
    }
    await host.size(1280, 690);
  });
});
