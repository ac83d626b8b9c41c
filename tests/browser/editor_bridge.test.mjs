// bridge.js, the page's audio side, over the real page-side object, in Debian's chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './lib/page.mjs';
import { openWithBackend } from './editor_common.mjs';

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const toPlugin = async (v) => (await v.posted()).map((m) => { assert.equal(m.eventId, 'toPlugin'); return m.payload; });

describe('bridge', () => {
  test('before any tick it reports 48000, 0 and no wave or spectrum', async () => {
    const v = await openWithBackend(browser);
    const r = await v.page.evaluate(() => {
      const a = window.VorrelinAudio;
      return { native: a.native, started: a.started, rate: a.rate, level: a.level, wave: a.wave, spectrum: a.spectrum };
    });
    assert.deepEqual(r, { native: true, started: true, rate: 48000, level: 0, wave: null, spectrum: null });
    await v.close();
  });

  test('sends the interface requests as toPlugin messages with exactly their fields', async () => {
    const v = await openWithBackend(browser);
    const results = await v.page.evaluate(async () => {
      const a = window.VorrelinAudio;
      a.send({ t: 'p', k: 'tuneA', v: 442, extra: 1 });
      a.send({ t: 'on', n: 72, v: 0.8 });
      a.setRoom(0.3, 0.4);
      a.setVolume(0.6);
      const copied = a.copyText('<b>settings</b>');
      const started = a.start();
      return [copied instanceof Promise, started instanceof Promise, await copied, await started];
    });
    assert.deepEqual(results, [true, true, undefined, undefined]);
    assert.deepEqual(await toPlugin(v), [
      { t: 'set', k: 'tuneA', v: 442 },
      { t: 'on', n: 72, v: 0.8 },
      { t: 'set', k: 'wet', v: 0.3 },
      { t: 'set', k: 'size', v: 0.4 },
      { t: 'set', k: 'vol', v: 0.6 },
      { t: 'copy', text: '<b>settings</b>' },
      { t: 'ready' },
    ]);
    await v.close();
  });

  test('state goes to the state callback; a tick stores level, rate, wave, then calls the display', async () => {
    const v = await openWithBackend(browser);
    await v.page.evaluate(() => {
      window.__seen = [];
      window.VorrelinAudio.onState((p) => window.__seen.push(['state', p]));
      window.VorrelinAudio.onViz((viz) =>
        window.__seen.push(['viz', viz instanceof Float32Array, Array.from(viz), window.VorrelinAudio.spectrum !== null]));
    });
    await v.emitByBackend('fromPlugin', { t: 'state', p: { vol: 0.5, type: 2 } });
    const viz = Array.from({ length: 12 }, (_, i) => i + 0.5);
    await v.emitByBackend('fromPlugin', { t: 'tick', level: 0.25, rate: 44100, viz, wave: new Array(2048).fill(0.1) });
    await v.emitByBackend('fromPlugin', { t: 'tick', level: 0.5, rate: 44100 }); // no wave, no viz
    await v.emitByBackend('fromPlugin', { t: 'other' });

    const r = await v.page.evaluate(() => ({
      seen: window.__seen,
      level: VorrelinAudio.level,
      rate: VorrelinAudio.rate,
      waveIsF32: VorrelinAudio.wave instanceof Float32Array,
      wave0: VorrelinAudio.wave[0],
      specLen: VorrelinAudio.spectrum.length,
    }));
    assert.deepEqual(r.seen, [['state', { vol: 0.5, type: 2 }], ['viz', true, viz, true]]);
    assert.equal(r.level, 0.5);
    assert.equal(r.rate, 44100);
    assert.equal(r.waveIsF32, true);
    assert.equal(r.wave0, Math.fround(0.1));
    assert.equal(r.specLen, 1024);
    await v.close();
  });

  test('spectrum: first tick is 0.6 x -120 + 0.4 x dB, a bin-centred sine shows about -6 dB, silence falls to -140', async () => {
    const v = await openWithBackend(browser);
    const r = await v.page.evaluate(() => {
      const send = (wave) => window.__JUCE__.backend.emitByBackend('fromPlugin', { t: 'tick', level: 0, rate: 48000, wave });
      const sine = Array.from({ length: 2048 }, (_, i) => Math.sin((2 * Math.PI * 64 * i) / 2048));
      send(sine);
      const first = Array.from(VorrelinAudio.spectrum);
      for (let i = 0; i < 40; i++) send(sine);
      const steady = Array.from(VorrelinAudio.spectrum);
      for (let i = 0; i < 80; i++) send(new Array(2048).fill(0));
      const silent = Array.from(VorrelinAudio.spectrum);
      return { first, steady, silent };
    });
    // Steady value dB approached geometrically: first = 0.6 x -120 + 0.4 x dB.
    const dB64 = r.steady[64];
    assert.ok(Math.abs(dB64 - -6.02) < 0.1, `bin 64 at ${dB64} dB`);
    assert.ok(Math.abs(r.first[64] - (0.6 * -120 + 0.4 * dB64)) < 0.01);
    assert.ok(r.steady[300] < -100, `far bins stay low (${r.steady[300]})`);
    for (const bin of [0, 64, 500, 1023]) assert.ok(Math.abs(r.silent[bin] - -140) < 0.01, `bin ${bin}: ${r.silent[bin]}`);
    await v.close();
  });

  test('a wave in text form gives the same samples and spectrum as the list; an empty text repeats the last wave', async () => {
    const run = async (form) => {
      const v = await openWithBackend(browser);
      const r = await v.page.evaluate((form) => {
        const send = (wave) => window.__JUCE__.backend.emitByBackend('fromPlugin', { t: 'tick', level: 0, rate: 48000, wave });
        const samples = Float32Array.from({ length: 2048 }, (_, i) => 0.4 * Math.sin(i / 7));
        samples[3] = -0;
        samples[9] = 1e-42; // subnormal
        const text = btoa(String.fromCharCode(...new Uint8Array(samples.buffer)));
        const spectra = [];
        send(form === 'list' ? Array.from(samples) : text);
        spectra.push(Array.from(VorrelinAudio.spectrum));
        const same = Array.from(VorrelinAudio.wave).every((x, i) => Object.is(x, samples[i]));
        send(form === 'list' ? Array.from(samples) : '');
        spectra.push(Array.from(VorrelinAudio.spectrum));
        send('not base64 at all!');
        return { spectra, same, kept: VorrelinAudio.wave.length };
      }, form);
      assert.deepEqual(v.errors, []);
      await v.close();
      return r;
    };
    const list = await run('list');
    const text = await run('text');
    assert.equal(text.same, true);
    assert.deepEqual(text.spectra, list.spectra);
    assert.notDeepEqual(text.spectra[1], text.spectra[0], 'the repeated wave is smoothed in once more');
    assert.equal(text.kept, 2048, 'a broken text leaves the last wave');
  });

  test('without the backend object sending does nothing and it is still native', async () => {
    const v = await openWithBackend(browser, { native: false });
    const r = await v.page.evaluate(() => {
      VorrelinAudio.send({ t: 'p', k: 'vol', v: 1 });
      VorrelinAudio.start();
      return VorrelinAudio.native;
    });
    assert.equal(r, true);
    assert.deepEqual(await v.posted(), []);
    assert.deepEqual(v.errors, []);
    await v.close();
  });

  test('text from the plug-in is never put into the document as mark-up', async () => {
    const v = await openWithBackend(browser, { full: true });
    await v.page.waitForFunction(() => window.__posted.length >= 1, null, { timeout: 10000 });
    const evil = '<img src=x onerror="window.__pwned=1">';
    await v.emitByBackend('fromPlugin', { t: 'state', p: { type: evil, vol: evil } });
    await v.emitByBackend('fromPlugin', { t: 'tick', level: evil, rate: evil, viz: [evil], wave: [evil] });
    await v.emitByBackend('fromPlugin', { t: evil });
    await new Promise((res) => setTimeout(res, 200));
    const r = await v.page.evaluate(() => ({ pwned: window.__pwned, imgs: document.querySelectorAll('img[src="x"]').length }));
    assert.deepEqual(r, { pwned: undefined, imgs: 0 });
    await v.close();
  });
});
