// A key held with the mouse while the page is lost (its helper or its web process is killed, it
// reloads, the editor closes) stops sounding, and the new page's key plays and ends as before:
// the engine is left holding nothing of the page that went.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { processExists, sleep, startHost, untilSilent, untilSounding } from './lib/host.mjs';

let host;
let readyCount = 0;
before(() => {
  host = startHost();
});
after(async () => {
  if (host && host.exitCode === null) await host.quit();
});

async function ready() {
  await host.waitFor(`ready ${++readyCount}`, 60000);
  await sleep(600); // the page lays out its keys
}

const sounds = (note) => untilSounding(host, note);
const silent = () => untilSilent(host);

async function pressKey(note) {
  const at = await host.elementCentre(`#keys .key[data-n="${note}"]`);
  assert.ok(at, `the page shows key ${note}`);
  host.xdotool('mousemove', at.x, at.y);
  host.xdotool('mousedown', 1);
}

function webProcessOf(helper) {
  for (const task of readdirSync(`/proc/${helper}/task`)) {
    for (const p of readFileSync(`/proc/${helper}/task/${task}/children`, 'utf8').trim().split(/\s+/)) {
      try {
        if (readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces')) return Number(p);
      } catch { /* gone meanwhile */ }
    }
  }
  return -1;
}

const ways = {
  async 'the helper is killed'() {
    const { helperPid } = await host.status();
    process.kill(helperPid, 'SIGKILL');
    await host.until(() => !processExists(helperPid), 5000);
  },
  async 'the web process is killed'() {
    const web = webProcessOf((await host.status()).helperPid);
    assert.ok(web > 0, 'a web process');
    process.kill(web, 'SIGKILL');
  },
  async 'the page reloads'() {
    await host.eval('window.__beforeReload = true, setTimeout(() => location.reload(), 0), true');
  },
  async 'the editor closes'() {
    await host.close();
  },
};

test('a note held when the page is lost stops, and its key plays and ends again', async (t) => {
  await host.open();
  await ready();

  for (const [way, lose] of Object.entries(ways)) {
    await pressKey(72);
    try {
      await sounds(72);
      await lose();
      await silent();
    } finally {
      host.xdotool('mouseup', 1);
    }
    if (way === 'the editor closes') await host.open();
    if (way === 'the page reloads') {
      // The same helper and the same editor: a new page, which has had its state.
      await host.until(async () => {
        const p = await host.probe();
        return p && p.counts.state >= 1 && (await host.eval('window.__beforeReload === undefined'));
      }, 20000);
      await sleep(600);
    } else await ready();
    t.diagnostic(`${way}: silent, page back`);

    // The same key once more: it sounds, and its release ends it (the engine held it once).
    await pressKey(72);
    try {
      await sounds(72);
    } finally {
      host.xdotool('mouseup', 1);
    }
    await silent();
  }
});

test('a bent pitch wheel springs back when the helper is killed', async () => {
  const emit = (o) => host.eval(`window.__JUCE__.backend.emitEvent("toPlugin", ${JSON.stringify(o)}), true`);
  const frequencyOf74 = async () => {
    await emit({ t: 'on', n: 74, v: 1 });
    await host.status();
    const f = await host.until(async () => {
      const s = await host.status();
      return s.peak > 0.01 ? s.frequency : null;
    }, 5000);
    await sleep(300); // past the attack's own pitch
    return (await host.status()).frequency || f;
  };
  const plain = await frequencyOf74();
  await emit({ t: 'off', n: 74 });
  await silent();

  const wheel = JSON.parse(await host.eval(
    'JSON.stringify((() => { const r = document.getElementById("wPitch").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height * 0.1]; })())'));
  const s = await host.status();
  host.xdotool('mousemove', Math.round(s.x + wheel[0]), Math.round(s.y + wheel[1]));
  host.xdotool('mousedown', 1);
  try {
    const bent = await frequencyOf74();
    assert.ok(bent > plain * 1.05, `bent ${bent} Hz, plain ${plain} Hz`);
    await ways['the helper is killed']();
    await silent();
  } finally {
    host.xdotool('mouseup', 1);
  }
  await ready();
  const after = await frequencyOf74();
  assert.ok(Math.abs(after - plain) < plain * 0.01, `after ${after} Hz, plain ${plain} Hz`);
  await emit({ t: 'off', n: 74 });
  await silent();
  await host.close();
  assert.equal(await host.quit(), 0);
});
