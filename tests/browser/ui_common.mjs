// Helpers of the interface tests: the page as the program serves it, with the fake framework object
// of lib/page.mjs, optional fake clock, storage set-ups and a raw "inDaw" value.
import { openPage } from './lib/page.mjs';

export const DEFAULTS = {
  type: 0, breathSrc: 0, floor: 0.2, sens: 1, skill: 0.75, vib: 0.15, vibRate: 5.2, autoVib: 0.5, legato: 1,
  tongue: 0.6, release: 0.5, slop: 0.5, noise: 1, chiff: 1, inc: 1, bendRange: 2, tuneA: 440, vol: 0.7, wet: 0.3, size: 0.4,
};

/**
 * options: width, height, deviceScaleFactor; inDaw: a raw value for initialisationData.inDaw (undefined: key missing);
 * standalone: shorthand for inDaw [false]; clock: install the fake clock before load;
 * storage: 'throw' (every storage access throws) or { key: text } put in place before load;
 * route(page): extra routes before load.
 */
export async function openUi(browser, options = {}) {
  const raw = 'inDaw' in options ? options.inDaw : options.standalone ? [false] : [true];
  const view = await openPage(browser, {
    width: options.width,
    height: options.height,
    deviceScaleFactor: options.deviceScaleFactor,
    juce: { inDaw: true },
    beforeLoad: async (page) => {
      await page.addInitScript(
        ([hasKey, value]) => {
          window.__JUCE__.initialisationData = hasKey ? { inDaw: value } : {};
        },
        ['inDaw' in options ? options.inDaw !== undefined : true, raw]
      );
      if (options.storage === 'throw') {
        await page.addInitScript(() => {
          const boom = () => { throw new Error('storage refused'); };
          Object.defineProperty(window, 'localStorage', { get: boom, configurable: true });
        });
      } else if (options.storage) {
        await page.addInitScript((s) => {
          localStorage.clear();
          for (const k in s) localStorage.setItem(k, s[k]);
        }, options.storage);
      } else {
        await page.addInitScript(() => localStorage.clear());
      }
      if (options.clock) await page.clock.install({ time: 0 });
      if (options.route) await options.route(page);
    },
  });
  const { page } = view;
  return Object.assign(view, {
    /** Box of a key of the on-screen keyboard, in page coordinates. */
    keyBox: (note) => page.locator(`#keys .key[data-n="${note}"]`).boundingBox(),
    /** Sends one "state" with the defaults overridden by `p`. */
    state: (p) => view.fromPlugin({ t: 'state', p: Object.assign({}, DEFAULTS, p) }),
    /** Sends one "tick". */
    tick: (viz, extra = {}) => view.fromPlugin(Object.assign({ t: 'tick', level: 0, rate: 48000, viz }, extra)),
    storageGet: (key) => page.evaluate((k) => { try { return localStorage.getItem(k); } catch (e) { return 'THROWS'; } }, key),
  });
}

/**
 * Stops the fake clocks of `uis` together, at one time ahead of all of them. A clock runs from its
 * install until it is paused, and pausing never goes back: a fixed time would be in the past when the
 * pages took long to load on a busy machine. The time is a whole 10 s (so the animation frames fall
 * where they did at 10 s), with a minute to spare for the calls in between.
 */
export async function pauseClocks(...uis) {
  const now = Math.max(...(await Promise.all(uis.map((ui) => ui.page.evaluate(() => Date.now())))));
  const at = Math.ceil((now + 60000) / 10000) * 10000;
  for (const ui of uis) await ui.page.clock.pauseAt(at);
  return at;
}

/** Twelve display values: frequency f, target ft, note, amplitude amp; the rest as given. */
export function viz({ f = 440, ft = 440, note = 69, amp = 0.5, load = 0, cc = 0, bend = 0 } = {}) {
  return [f, Math.log2(ft), 0.5, amp, 0.5, 1, note, load, cc, 1, ft, bend];
}
