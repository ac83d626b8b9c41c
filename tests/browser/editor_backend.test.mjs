// The page-side object window.__JUCE__ that the web-view helper injects, in Debian's chromium.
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

describe('page-side backend object', () => {
  test('initialisation values are lists, and the object cannot be replaced', async () => {
    for (const inDaw of [true, false]) {
      const v = await openWithBackend(browser, { inDaw });
      const r = await v.page.evaluate(() => {
        const before = window.__JUCE__;
        try { window.__JUCE__ = { backend: null }; } catch (e) { /* strict callers get an error */ }
        return { data: window.__JUCE__.initialisationData, same: before === window.__JUCE__ };
      });
      assert.deepEqual(r.data, { inDaw: [inDaw] });
      assert.equal(r.same, true);
      await v.close();
    }
  });

  test('emitEvent posts {eventId, payload} as JSON text', async () => {
    const v = await openWithBackend(browser);
    await v.page.evaluate(() => {
      const b = window.__JUCE__.backend;
      b.emitEvent('toPlugin', { t: 'on', n: 60, v: 0.5 });
      b.emitEvent('toPlugin');
      b.emitEvent(7, { text: '<b>"x"</b>\u2028' });
      const cyclic = {}; cyclic.self = cyclic;
      b.emitEvent('toPlugin', cyclic); // cannot be written: dropped, reported asynchronously
    });
    assert.deepEqual(await v.rawPosted(), [
      '{"eventId":"toPlugin","payload":{"t":"on","n":60,"v":0.5}}',
      '{"eventId":"toPlugin","payload":null}',
      '{"eventId":"7","payload":{"text":"<b>\\"x\\"</b>\u2028"}}',
    ]);
    await v.close();
  });

  test('events from the native side reach every listener of their id, as objects or JSON text', async () => {
    const v = await openWithBackend(browser);
    const r = await v.page.evaluate(() => {
      const b = window.__JUCE__.backend;
      const got = [];
      b.addEventListener('fromPlugin', () => { throw new Error('listener fault'); });
      const token = b.addEventListener('fromPlugin', (o) => got.push(['a', o]));
      b.addEventListener('fromPlugin', (o) => got.push(['b', o]));
      b.addEventListener('other', (o) => got.push(['other', o]));
      b.emitByBackend('fromPlugin', { t: 'tick', level: 0.5 });
      b.emitByBackend('fromPlugin', '{"t":"state","p":{"vol":0.7}}');
      b.removeEventListener(token);
      b.emitByBackend('fromPlugin', { t: 'x' });
      b.emitByBackend('nobody', { t: 'y' });
      return got;
    });
    assert.deepEqual(r, [
      ['a', { t: 'tick', level: 0.5 }],
      ['b', { t: 'tick', level: 0.5 }],
      ['a', { t: 'state', p: { vol: 0.7 } }],
      ['b', { t: 'state', p: { vol: 0.7 } }],
      ['b', { t: 'x' }],
    ]);
    // The page's error reaches the test asynchronously; under load it takes longer than a moment.
    for (let i = 0; i < 100 && !v.errors.some((e) => e.includes('listener fault')); i++) await new Promise((res) => setTimeout(res, 50));
    assert.ok(v.errors.some((e) => e.includes('listener fault')), 'a failing listener is reported, not swallowed');
    await v.close();
  });

  test('the whole page loads with it and says only ready', async () => {
    const v = await openWithBackend(browser, { full: true });
    await v.page.waitForFunction(() => window.__posted.length >= 1, null, { timeout: 10000 });
    await v.page.waitForTimeout(200);
    const posted = await v.posted();
    assert.deepEqual(posted, [{ eventId: 'toPlugin', payload: { t: 'ready' } }]);
    assert.deepEqual(v.failed, []);
    await v.close();
  });
});
