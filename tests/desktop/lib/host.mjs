// Drives the test host (tests/desktop/TestHost.cpp) from node: one command per line on its stdin,
// one answer per line on its stdout. Run inside xvfb-run (the CTest entries do); DISPLAY is taken
// from the environment, and xdotool and ImageMagick's import act on the same display.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');

export function hostProgram() {
  if (process.env.VORRELIN_TESTHOST) return process.env.VORRELIN_TESTHOST;
  const candidate = join(repoRoot, 'build/editor/tests/desktop/vorrelin_testhost');
  if (existsSync(candidate)) return candidate;
  throw new Error('vorrelin_testhost not found: build it, or set VORRELIN_TESTHOST');
}

/** Folder under the build folder for screenshots a person looks at. */
export function outputDir(sub = 'desktop') {
  const dir = join(process.env.VORRELIN_BUILD_DIR || join(repoRoot, 'build'), sub);
  mkdirSync(dir, { recursive: true });
  return dir;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Starts the host. options: standalone (page gets inDaw false), probe (default true: every page
 * records its "fromPlugin" events in window.__vorrelinProbe), env (added to the environment).
 */
export function startHost(options = {}) {
  const { standalone = false, probe = true, env = {} } = options;
  const args = [];
  if (standalone) args.push('--standalone');
  if (probe) args.push('--probe');
  const child = spawn(hostProgram(), args, { stdio: ['pipe', 'pipe', 'pipe'], env: { ...process.env, ...env } });

  const lines = [];
  const waiters = [];
  let buffered = '';
  let exitCode = null;
  const exited = new Promise((res) => child.on('exit', (code, signal) => { exitCode = code ?? signal; res(exitCode); }));
  child.stderr.on('data', () => {}); // X noise; not read
  child.stdout.on('data', (d) => {
    buffered += d.toString();
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const line = buffered.slice(0, nl);
      buffered = buffered.slice(nl + 1);
      lines.push(line);
      for (const w of waiters.slice()) if (w.test(line)) { waiters.splice(waiters.indexOf(w), 1); w.resolve(line); }
    }
  });

  let nextEval = 1;

  const host = {
    child,
    lines,
    exited,
    get exitCode() { return exitCode; },

    /** Resolves with the first line (seen from `from` on) that matches. */
    waitFor(pattern, timeoutMs = 10000, from = 0) {
      const test = (l) => (typeof pattern === 'string' ? l === pattern : pattern.test(l));
      const old = lines.slice(from).find(test);
      if (old !== undefined) return Promise.resolve(old);
      return new Promise((resolvePromise, reject) => {
        const w = { test, resolve: (l) => { clearTimeout(timer); resolvePromise(l); } };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error(`no line matching ${pattern} within ${timeoutMs} ms; last lines: ${lines.slice(-5).join(' | ')}`));
        }, timeoutMs);
        waiters.push(w);
      });
    },

    /** Sends a command and waits for the answer line that starts with `answer`. */
    async command(text, answer, timeoutMs = 10000) {
      const from = lines.length;
      child.stdin.write(text + '\n');
      return answer ? this.waitFor(new RegExp('^' + answer), timeoutMs, from) : undefined;
    },

    open: () => host.command('open', 'opened'),
    close: () => host.command('close', 'closed'),
    async status() { return JSON.parse((await host.command('status', 'status ')).slice(7)); },
    size: (w, h) => host.command(`size ${w} ${h}`, 'size '),
    param: (index, normalised) => host.command(`param ${index} ${normalised}`, 'param'),

    /** Runs a script in the page; gives its JSON-parsed value, or null when it failed. */
    async eval(script, timeoutMs = 30000) {
      const id = nextEval++;
      const line = await host.command(`eval ${id} ${script.replace(/\n/g, ' ')}`, `result ${id} `, timeoutMs);
      return JSON.parse(line.slice(`result ${id} `.length));
    },

    /** Polls fn until it gives a truthy value. */
    async until(fn, timeoutMs = 20000, stepMs = 100) {
      const end = Date.now() + timeoutMs;
      let last;
      while (Date.now() < end) {
        last = await fn();
        if (last) return last;
        await sleep(stepMs);
      }
      throw new Error(`condition not met within ${timeoutMs} ms (last: ${JSON.stringify(last)})`);
    },

    /** The probe's record of the current page. */
    probe: () => host.eval('JSON.stringify(window.__vorrelinProbe || null)').then((s) => (s ? JSON.parse(s) : null)),

    /** Screen point of a page element's centre (the editor's screen position plus the element's box). */
    async elementCentre(selector) {
      const box = await host.eval(
        `(() => { const e = document.querySelector(${JSON.stringify(selector)}); if (!e) return null; const r = e.getBoundingClientRect(); return JSON.stringify([r.left + r.width / 2, r.top + r.height * 0.75]); })()`);
      if (!box) return null;
      const [x, y] = JSON.parse(box);
      const s = await host.status();
      return { x: Math.round(s.x + x), y: Math.round(s.y + y) };
    },

    xdotool: (...args) => execFileSync('xdotool', args.map(String)),
    screenshot(file) {
      execFileSync('import', ['-window', 'root', file]);
      return file;
    },

    async quit() {
      child.stdin.write('quit\n');
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
  return host;
}

/** True while a process of that id exists (zombies included). */
export function processExists(pid) {
  return pid > 0 && existsSync(`/proc/${pid}`);
}

/** Ids of the processes whose process group is `pgid` (a helper's own group holds its web processes). */
export function processesInGroup(pgid) {
  const out = [];
  for (const name of execFileSync('ls', ['/proc']).toString().split('\n')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(fields[2]) === pgid) out.push(Number(name));
    } catch { /* gone meanwhile */ }
  }
  return out;
}

// Starts openbox on the test's display and waits until it manages the screen; returns its process.
export async function startWindowManager() {
  let failed = null;
  const wm = spawn('openbox', [], { stdio: 'ignore' }).on('error', (e) => { failed = e; });
  // openbox announces itself on the root window once it manages the screen.
  const end = Date.now() + 10000;
  while (!/window id/.test(execFileSync('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { encoding: 'utf8' }))) {
    assert.ok(!failed && Date.now() < end, `openbox manages the screen (scripts/setup installs it) ${failed || ''}`);
    await sleep(100);
  }
  return wm;
}

// Until the host plays this note (a block RMS over 0.01), within 5 s: its status.
export async function untilSounding(host, note) {
  await host.status(); // a fresh peak window
  return host.until(async () => {
    const s = await host.status();
    return s.peak > 0.01 && Math.round(s.note) === note ? s : null;
  }, 5000);
}

// Until the host is silent, the release and the room's tail over, within 8 s.
export async function untilSilent(host) {
  await host.until(async () => {
    await sleep(500);
    return (await host.status()).peak < 1e-4;
  }, 8000, 0);
}
