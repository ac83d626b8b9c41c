#!/usr/bin/env node
// What an open editor costs: CPU time and resident memory of the program, the web-view helper and
// the helper's WebKit processes, over an idle window and over a held note with the displays moving.
//
//   node bench/editor_cost.mjs [--build build/release] [--seconds 20] [--settle 10] [--shot held.png]
//                              [--runs standalone,testhost,hidden] [--rounds 2]
//
// Runs itself under xvfb-run when no DISPLAY is set. A held note needs sound: where the machine has
// no audio device (no /dev/snd) the standalone program plays into a JACK server with a dummy driver
// of its own (jackd, from a settings file in a scratch home); without jackd either, the note is
// played only in the desktop tests' host (tests/desktop/vorrelin_testhost --standalone: the same
// editor, helper and page, with its own audio thread), which is measured in every case.
// Prints one table per run; "editor" is the helper and its children together, the figure the
// targets are for (idle <= 3 %, note <= 12 % of one core, RSS <= 250 MB). RSS counts a shared
// library's pages in every process that maps it; PSS (from smaps_rollup) shares them out, so the
// summed PSS is what the processes together hold. Both are the largest seen over the span.
// The "hidden" run sets the page shown by the test host against the page hidden by it as Ardour
// hides a closed editor (its top-level X window unmapped, the editor left attached), idle and with
// a note, in turns, `--rounds` times; it also counts the ticks that reached the page in each span.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const repoRoot = resolve(here, '..');
const { holdPageKey, startDummyJack, stopped } = await import(join(repoRoot, 'tests/desktop/lib/standalone.mjs'));

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

if (!process.env.DISPLAY) {
  const r = spawnSync('xvfb-run', ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit' });
  process.exit(r.status ?? 1);
}

const buildDir = resolve(repoRoot, option('build', 'build/release'));
const seconds = Number(option('seconds', 20));
const settle = Number(option('settle', 10));
const shot = option('shot', ''); // a screenshot of the standalone's held note, to see that it sounds
const runs = option('runs', 'standalone,testhost,hidden').split(',');
const rounds = Number(option('rounds', 2));
const standalone = join(buildDir, 'Vorrelin_artefacts/Release/Standalone/Vorrelin');
const testHost = join(buildDir, 'tests/desktop/vorrelin_testhost');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ticksPerSecond = 100; // USER_HZ on Linux
const pageSize = 4096;

function stat(pid) {
  try {
    const s = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const name = s.slice(s.indexOf('(') + 1, s.lastIndexOf(')'));
    const f = s.slice(s.lastIndexOf(')') + 2).split(' ');
    return { pid, name, ppid: Number(f[1]), cpu: Number(f[11]) + Number(f[12]), rss: Number(f[21]) * pageSize };
  } catch {
    return null;
  }
}

function pss(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

// The program and every process below it, program first.
function tree(root) {
  const all = [];
  for (const n of readdirSync('/proc')) {
    if (!/^\d+$/.test(n)) continue;
    const s = stat(Number(n));
    if (s) all.push(s);
  }
  const out = [];
  const walk = (pid, depth) => {
    const s = all.find((p) => p.pid === pid);
    if (!s) return;
    out.push({ ...s, depth });
    for (const c of all.filter((p) => p.ppid === pid)) walk(c.pid, depth + 1);
  };
  walk(root, 0);
  for (const p of out) p.pss = pss(p.pid);
  return out;
}

async function waitForWebProcess(root, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  while (Date.now() < end) {
    if (tree(root).some((p) => p.name.startsWith('WebKitWebProces'))) return;
    await sleep(200);
  }
  throw new Error('no WebKit web process appeared');
}

// CPU over the whole span, and the median and worst one-second steps of the editor's processes; RSS at
// its largest.
async function measure(root, spanSeconds) {
  const first = tree(root);
  const t0 = process.hrtime.bigint();
  const peakRss = new Map(first.map((p) => [p.pid, p.rss]));
  const peakPss = new Map(first.map((p) => [p.pid, p.pss]));
  let previous = first;
  let worstEditorStep = 0;
  const editorSteps = [];
  let worstEditorRss = 0;
  let worstEditorPss = 0;
  for (let i = 0; i < spanSeconds; i++) {
    const stepStart = process.hrtime.bigint();
    await sleep(1000);
    const now = tree(root);
    const dt = Number(process.hrtime.bigint() - stepStart) / 1e9;
    let step = 0;
    let rss = 0;
    let pssSum = 0;
    for (const p of now) {
      peakRss.set(p.pid, Math.max(peakRss.get(p.pid) || 0, p.rss));
      peakPss.set(p.pid, Math.max(peakPss.get(p.pid) || 0, p.pss));
      if (p.depth === 0) continue;
      const before = previous.find((q) => q.pid === p.pid);
      step += (p.cpu - (before ? before.cpu : p.cpu)) / ticksPerSecond / dt;
      rss += p.rss;
      pssSum += p.pss;
    }
    worstEditorStep = Math.max(worstEditorStep, step);
    editorSteps.push(step);
    worstEditorRss = Math.max(worstEditorRss, rss);
    worstEditorPss = Math.max(worstEditorPss, pssSum);
    previous = now;
  }
  const last = previous;
  const elapsed = Number(process.hrtime.bigint() - t0) / 1e9;
  const rows = last.map((p) => {
    const start = first.find((q) => q.pid === p.pid);
    return {
      name: p.name,
      pid: p.pid,
      depth: p.depth,
      cpu: (100 * (p.cpu - (start ? start.cpu : p.cpu))) / ticksPerSecond / elapsed,
      rss: peakRss.get(p.pid) || p.rss,
      pss: peakPss.get(p.pid) || p.pss,
    };
  });
  const editor = rows.filter((r) => r.depth > 0);
  return {
    rows,
    editorCpu: editor.reduce((a, r) => a + r.cpu, 0),
    editorWorst: 100 * worstEditorStep,
    editorMedian: 100 * (editorSteps.sort((a, b) => a - b)[editorSteps.length >> 1] || 0),
    editorRss: worstEditorRss,
    editorPss: worstEditorPss,
  };
}

function print(title, m) {
  const mb = (b) => (b / 1048576).toFixed(0).padStart(6) + ' MB';
  console.log(`\n${title}`);
  console.log('  process                    CPU % of a core      RSS          PSS');
  for (const r of m.rows) {
    console.log(`  ${('  '.repeat(r.depth) + r.name).padEnd(26)} ${r.cpu.toFixed(1).padStart(8)}        ${mb(r.rss)}    ${mb(r.pss)}`);
  }
  console.log(`  ${'editor (helper + WebKit)'.padEnd(26)} ${m.editorCpu.toFixed(1).padStart(8)}        ${mb(m.editorRss)}    ${mb(m.editorPss)}` +
    `   (median second ${m.editorMedian.toFixed(1)} %, worst second ${m.editorWorst.toFixed(1)} %)`);
}

function onPath(program) {
  return (process.env.PATH || '').split(':').some((d) => d && existsSync(join(d, program)));
}

async function runStandalone() {
  if (!existsSync(standalone)) throw new Error(`${standalone} not found: build the Standalone target`);
  const wantJack = !existsSync('/dev/snd') && onPath('jackd');
  const jack = wantJack ? await startDummyJack('vorrelin-bench') : null;
  if (wantJack && !jack) {
    console.log('\n(the dummy JACK server did not start: the standalone is measured idle only)');
  }
  const child = spawn(standalone, [], { stdio: 'ignore', env: jack ? jack.env : process.env });
  try {
    await waitForWebProcess(child.pid);
    await sleep(settle * 1000);
    print(`standalone program, idle window, ${seconds} s`, await measure(child.pid, seconds));
    if (jack && !(await jack.joined())) console.log('\n(the standalone did not join the JACK server: no held note in it)');
    else if (existsSync('/dev/snd') || jack) {
      // "a" plays the lowest lettered key.
      const release = await holdPageKey('a');
      await sleep(2000);
      if (shot) execFileSync('import', ['-window', 'root', shot]);
      print(`standalone program, held note, ${seconds} s`, await measure(child.pid, seconds));
      release();
    }
  } finally {
    await stopped(child);
    if (jack) await jack.stop();
  }
}

async function runTestHost() {
  if (!existsSync(testHost)) throw new Error(`${testHost} not found: build vorrelin_testhost`);
  process.env.VORRELIN_TESTHOST = testHost;
  const { startHost } = await import(join(repoRoot, 'tests/desktop/lib/host.mjs'));
  const host = startHost({ standalone: true, probe: false });
  try {
    await host.open();
    await host.waitFor('ready 1', 30000);
    await sleep(settle * 1000);
    print(`test host (standalone page), idle window, ${seconds} s`, await measure(host.child.pid, seconds));
    await host.eval('VorrelinAudio.send({ t: "on", n: 74, v: 0.9 }), "1"');
    await sleep(2000);
    const shown = await host.eval('JSON.stringify(document.getElementById("hz").textContent)');
    const m = await measure(host.child.pid, seconds);
    print(`test host (standalone page), held note (the page shows ${shown} Hz), ${seconds} s`, m);
    await host.eval('VorrelinAudio.send({ t: "off", n: 74 }), "1"');
  } finally {
    await host.quit();
  }
}

// Shown and hidden by the host side by side: the editor's processes' CPU and the ticks that reached
// the page in each span. A hidden span follows either a settled page or a note that ends at its
// start, as a window closed while playing does.
async function runHidden() {
  if (!existsSync(testHost)) throw new Error(`${testHost} not found: build vorrelin_testhost`);
  process.env.VORRELIN_TESTHOST = testHost;
  const { startHost } = await import(join(repoRoot, 'tests/desktop/lib/host.mjs'));
  const host = startHost({ standalone: false, probe: true });
  const ticks = async () => JSON.parse(await host.eval('JSON.stringify(window.__vorrelinProbe.counts.tick || 0)'));
  const note = (on) => host.eval(`VorrelinAudio.send(${JSON.stringify(on ? { t: 'on', n: 74, v: 0.9 } : { t: 'off', n: 74 })}), "1"`);
  const shows = (state) => host.until(async () => (await host.eval('document.visibilityState')) === state, 10000);
  const unmap = async () => { await host.command('unmap', 'unmapped'); await shows('hidden'); };
  const map = async () => { await host.command('map', 'mapped'); await shows('visible'); };
  const spans = [
    ['shown, idle', async () => {}],
    ['hidden, idle (hidden from a settled page)', unmap],
    ['shown, note', async () => { await map(); await note(true); await sleep(2000); }],
    ['hidden, note', unmap],
    ['hidden, idle (the note ended as it was hidden)', async () => { await note(false); await sleep(2000); }],
  ];
  const table = new Map(spans.map(([name]) => [name, []]));
  try {
    await host.open();
    await host.waitFor('ready 1', 30000);
    await sleep(settle * 1000);
    for (let round = 1; round <= rounds; round++) {
      for (const [name, enter] of spans) {
        await enter();
        const t0 = await ticks();
        const m = await measure(host.child.pid, seconds);
        const helper = m.rows.find((r) => r.depth === 1);
        const web = m.rows.filter((r) => r.name.startsWith('WebKitWebProces')).reduce((a, r) => a + r.cpu, 0);
        table.get(name).push({ editor: m.editorCpu, helper: helper ? helper.cpu : 0, web, ticks: (await ticks()) - t0 });
      }
      await map();
      await sleep(2000);
    }
  } finally {
    await host.quit();
  }
  const range = (values) => {
    const lo = Math.min(...values).toFixed(1);
    const hi = Math.max(...values).toFixed(1);
    return (lo === hi ? lo : `${lo}-${hi}`).padStart(10);
  };
  console.log(`\ntest host, shown and hidden by unmapping its window, ${seconds} s spans, ${rounds} rounds (% of a core)`);
  console.log('  span                                              editor    helper  web proc.  ticks/s');
  for (const [name, rows] of table) {
    console.log(`  ${name.padEnd(48)}${range(rows.map((r) => r.editor))}${range(rows.map((r) => r.helper))}` +
      `${range(rows.map((r) => r.web))}${range(rows.map((r) => r.ticks / seconds))}`);
  }
}

if (runs.includes('standalone')) await runStandalone();
if (runs.includes('testhost')) {
  if (!existsSync('/dev/snd') && !onPath('jackd')) console.log('\n(no audio device and no jackd here: the held note is played in the test host)');
  await runTestHost();
}
if (runs.includes('hidden')) await runHidden();
