// Shared helpers of the browser tests: Debian's chromium driven by playwright-core, the page served
// from the program's own table (through page_files_tool) on a fake origin, and a fake
// window.__JUCE__ that records what the page emits and lets a test send "fromPlugin" objects.
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');

// Where the page is loaded from; nothing else is answered, so no test reaches a network.
export const ORIGIN = 'http://vorrelin.localhost';

// The window size the editor opens at, and the two narrow-window breakpoints.
export const EDITOR_SIZE = { width: 1280, height: 690 };

function findTool() {
  if (process.env.VORRELIN_PAGE_TOOL) return process.env.VORRELIN_PAGE_TOOL;
  // Run by hand: take the most recently built tool of the build folders (it carries the page as
  // it was at that build, so rebuild after changing a page file).
  const builds = join(repoRoot, 'build');
  const tools = existsSync(builds)
    ? readdirSync(builds)
      .map((name) => join(builds, name, 'tests/browser/page_files_tool'))
      .filter((candidate) => existsSync(candidate))
      .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs)
    : [];
  if (tools.length) return tools[0];
  throw new Error('page_files_tool not found: build it, or set VORRELIN_PAGE_TOOL');
}

/** Folder under build/ for files a person looks at (screenshots). */
export function outputDir(sub = 'browser') {
  const base = process.env.VORRELIN_BUILD_DIR || join(repoRoot, 'build');
  const dir = join(base, sub);
  mkdirSync(dir, { recursive: true });
  return dir;
}

const served = new Map();

/**
 * What the program serves for a request path: { body: Buffer, mimeType } or null.
 * Asks page_files_tool, which calls the program's own serveResource; answers are kept per path.
 */
export function serve(path) {
  if (served.has(path)) return served.get(path);
  const run = spawnSync(findTool(), ['get', path], { maxBuffer: 64 << 20 });
  if (run.error) throw run.error;
  if (run.status !== 0 && run.status !== 1) throw new Error(`page_files_tool failed on ${path}: ${run.stderr}`);
  const answer = run.status === 0 ? { body: run.stdout, mimeType: run.stderr.toString() } : null;
  served.set(path, answer);
  return answer;
}

/** Launches Debian's chromium headless; never a downloaded browser. */
export async function launchBrowser() {
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).trim();
  return chromium.launch({
    executablePath,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking'],
  });
}

// Installed before any page script runs. `juce` is false (no framework object) or
// { inDaw: boolean }; everything the page emits lands in window.__vorrelinTest.emitted.
function fakeJuce(juce) {
  const test = { emitted: [], listeners: {} };
  window.__vorrelinTest = test;
  test.deliver = (id, obj) => {
    for (const fn of test.listeners[id] || []) fn(obj);
    return (test.listeners[id] || []).length;
  };
  if (!juce) return;
  window.__JUCE__ = {
    initialisationData: { inDaw: [juce.inDaw] },
    backend: {
      emitEvent(id, obj) {
        test.emitted.push({ id, obj: JSON.parse(JSON.stringify(obj)) });
      },
      addEventListener(id, fn) {
        (test.listeners[id] ||= []).push(fn);
        return [id, fn];
      },
      removeEventListener([id, fn]) {
        test.listeners[id] = (test.listeners[id] || []).filter((f) => f !== fn);
      },
    },
  };
}

/**
 * Opens the page in a new context of `browser`.
 * options: width, height (default 1280 x 690); deviceScaleFactor (default 1);
 * juce: { inDaw } (default { inDaw: true }) or false;
 * path (default "/"); beforeLoad(page): called after the fake is installed, before navigation.
 * Returns { page, context, errors, failed, emitted(), messages(), clearEmitted(), fromPlugin(obj), close() }:
 * errors are uncaught page errors and console errors, failed the request paths that got no file.
 */
export async function openPage(browser, options = {}) {
  const { width = EDITOR_SIZE.width, height = EDITOR_SIZE.height, deviceScaleFactor = 1, juce = { inDaw: true }, path = '/' } = options;
  const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor });
  const failed = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.abort('blockedbyclient');
    const answer = serve(url.pathname + url.search);
    if (!answer) {
      // The browser's own icon request is not the page's; the program answers it with nothing too.
      if (url.pathname !== '/favicon.ico') failed.push(url.pathname + url.search);
      return route.abort('failed');
    }
    return route.fulfill({ status: 200, contentType: answer.mimeType, body: answer.body });
  });
  await context.addInitScript(fakeJuce, juce);

  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  if (options.beforeLoad) await options.beforeLoad(page);
  await page.goto(ORIGIN + path, { waitUntil: 'load' });

  return {
    page,
    context,
    errors,
    failed,
    /** Every emitted event as { id, obj }, oldest first. */
    emitted: () => page.evaluate(() => window.__vorrelinTest.emitted.slice()),
    /** The objects of the "toPlugin" events only. */
    messages: () =>
      page.evaluate(() => window.__vorrelinTest.emitted.filter((e) => e.id === 'toPlugin').map((e) => e.obj)),
    clearEmitted: () => page.evaluate(() => void (window.__vorrelinTest.emitted.length = 0)),
    /** Delivers one object to the page's "fromPlugin" listeners; gives the number of listeners. */
    fromPlugin: (obj) => page.evaluate(([o]) => window.__vorrelinTest.deliver('fromPlugin', o), [obj]),
    close: () => context.close(),
  };
}
