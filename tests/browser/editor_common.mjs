// Shared by the editor's browser tests: the page-side object exactly as the web-view helper
// injects it (the text of editor/PageBackendScript.h, called with the initialisation data), with
// the native side replaced by a recorder of what the page posts.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ORIGIN, openPage, repoRoot, serve } from './lib/page.mjs';

export function backendScript(initialisationData) {
  const header = readFileSync(join(repoRoot, 'editor/PageBackendScript.h'), 'utf8');
  const match = header.match(/R"js\(([\s\S]*?)\)js"/);
  if (!match) throw new Error('no script found in editor/PageBackendScript.h');
  return `${match[1]}(${JSON.stringify(initialisationData)});\n`;
}

// What the helper's script message handler would receive: window.webkit.messageHandlers.__JUCE__.
function installRecorder() {
  window.__posted = [];
  window.webkit = { messageHandlers: { __JUCE__: { postMessage: (text) => window.__posted.push(text) } } };
}

/**
 * A page with the real backend object. options: inDaw (default true); native (default true: false
 * leaves out the backend object, as outside a deliverable); full (default false: an empty document
 * plus bridge.js; true: the program's whole page).
 */
export async function openWithBackend(browser, options = {}) {
  const { inDaw = true, native = true, full = false } = options;
  const view = await openPage(browser, {
    juce: false,
    path: full ? '/' : '/editor-test-blank',
    beforeLoad: async (page) => {
      await page.addInitScript(installRecorder);
      if (native) await page.addInitScript({ content: backendScript({ inDaw: [inDaw] }) });
      if (!full) {
        await page.route(`${ORIGIN}/editor-test-blank`, (route) =>
          route.fulfill({ status: 200, contentType: 'text/html', body: '<!doctype html><title>t</title><body></body>' }));
      }
    },
  });
  if (!full) await view.page.addScriptTag({ content: serve('/bridge.js').body.toString('latin1') });

  return {
    ...view,
    /** Every text the page posted, parsed. */
    posted: () => view.page.evaluate(() => window.__posted.map((t) => JSON.parse(t))),
    rawPosted: () => view.page.evaluate(() => window.__posted.slice()),
    clearPosted: () => view.page.evaluate(() => void (window.__posted.length = 0)),
    /** What the native side does to send an event: the helper evaluates this script. */
    emitByBackend: (id, obj) =>
      view.page.evaluate(([i, o]) => window.__JUCE__.backend.emitByBackend(i, o), [id, obj]),
  };
}
