// A page whose helper or web process dies comes back: the editor starts a new helper (at most
// three a minute), the helper reloads a page whose web process ended (at most three a minute),
// and each new page gets the full state as at its first load. Past either limit the window says
// that the page stopped, and its button starts it again. Nothing is left running after the program ends. The host runs
// with a home and a temporary folder of its own, to see where the web view keeps its data.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { outputDir, processExists, processesInGroup, sleep, startHost } from './lib/host.mjs';

let host;
const helpers = new Set();
const home = mkdtempSync(join(tmpdir(), 'vorrelin-home-'));
const temp = mkdtempSync(join(tmpdir(), 'vorrelin-tmp-'));
const env = { HOME: home, TMPDIR: temp };
const dataFolder = join(home, '.config', 'Vorrelin.webview');

before(() => {
  host = startHost({ env });
});
after(async () => {
  if (host && host.exitCode === null) await host.quit();
  rmSync(home, { recursive: true, force: true });
  rmSync(temp, { recursive: true, force: true });
});

function filesUnder(dir) {
  return readdirSync(dir, { recursive: true });
}

function childrenOf(pid) {
  const out = [];
  for (const task of readdirSync(`/proc/${pid}/task`)) {
    const text = readFileSync(`/proc/${pid}/task/${task}/children`, 'utf8').trim();
    if (text) out.push(...text.split(/\s+/).map(Number));
  }
  return out;
}

// The new page shows: it says ready, its first event is a full state, and it draws its keys.
async function pageBack(readyCount) {
  await host.waitFor(`ready ${readyCount}`, 30000);
  const probe = await host.until(async () => {
    const p = await host.probe();
    return p && (p.counts.tick || 0) >= 1 ? p : null;
  }, 5000);
  assert.equal(probe.first, 'state');
  assert.equal(probe.counts.state, 1);
  assert.equal(probe.stateKeys.length, 20);
  const keys = await host.eval('document.querySelectorAll("#keys .key").length');
  assert.ok(keys > 0, 'the page draws its keyboard');
  const s = await host.status();
  assert.equal(s.helperRunning, true);
  helpers.add(s.helperPid);
  return s;
}

function webProcessOf(helper) {
  const web = childrenOf(helper).filter((p) => {
    try { return readFileSync(`/proc/${p}/comm`, 'utf8').startsWith('WebKitWebProces'); } catch { return false; }
  });
  assert.equal(web.length, 1, 'one web process');
  return web[0];
}

// The window says the page stopped, and its button brings a new helper and page.
async function stoppedThenStartedAgain(readyCount, shot) {
  const s = await host.until(async () => {
    const st = await host.status();
    return st.stopped ? st : null;
  }, 5000);
  assert.equal(s.open, true);
  assert.equal(s.helperRunning, false);
  assert.equal(s.ready, false);
  assert.equal(s.readyCount, readyCount - 1);
  host.screenshot(join(outputDir(), shot));
  host.xdotool('mousemove', s.startAgainX, s.startAgainY);
  host.xdotool('click', 1);
  const back = await pageBack(readyCount);
  assert.equal((await host.status()).stopped, false);
  return back;
}

async function killHelper() {
  const s = await host.status();
  process.kill(s.helperPid, 'SIGKILL');
  await host.until(() => !processExists(s.helperPid) && processesInGroup(s.helperPid).length === 0, 5000);
  return s.helperPid;
}

test('a killed helper, a killed web process, and a helper that keeps dying', async (t) => {
  const t0 = Date.now();
  await host.open();
  await host.waitFor('ready 1', 60000);
  t.diagnostic(`first page ready after ${Date.now() - t0} ms`);
  helpers.add((await host.status()).helperPid);

  // The profile is in the user's own folder, closed to others; the page's storage lands there.
  const st = statSync(dataFolder);
  assert.ok(st.isDirectory());
  assert.equal(st.mode & 0o777, 0o700);
  assert.equal(st.uid, process.getuid());
  await host.eval('localStorage.setItem("ocarina-kbvel", "0.33"), true');
  await host.until(() => filesUnder(dataFolder).some((f) => /localstorage/i.test(f)), 10000);
  await sleep(1500); // written out before the helper is killed below

  // The helper: a new one, whose page gets the current values.
  await host.param(17, 0.25); // "vol"
  let k = Date.now();
  const old = await killHelper();
  const s = await pageBack(2);
  t.diagnostic(`helper killed: page back after ${Date.now() - k} ms`);
  assert.notEqual(s.helperPid, old);
  assert.ok(Math.abs((await host.probe()).lastState.vol - 0.25) < 1e-6);
  host.screenshot(join(outputDir(), 'editor-helper-restarted.png'));

  // Its web process: the same helper loads the page again.
  k = Date.now();
  process.kill(webProcessOf(s.helperPid), 'SIGKILL');
  const r = await pageBack(3);
  t.diagnostic(`web process killed: page back after ${Date.now() - k} ms`);
  assert.equal(r.helperPid, s.helperPid);

  // Two more helper deaths within the minute are restarted; the fourth stops the page.
  await killHelper();
  await pageBack(4);
  await killHelper();
  await pageBack(5);
  await killHelper();
  await sleep(1000);
  let back = await stoppedThenStartedAgain(6, 'editor-page-stopped.png');

  // The same for the web process: three reloads within the minute, then the page stops.
  for (let n = 7; n <= 9; n++) {
    process.kill(webProcessOf(back.helperPid), 'SIGKILL');
    const again = await pageBack(n);
    assert.equal(again.helperPid, back.helperPid);
  }
  process.kill(webProcessOf(back.helperPid), 'SIGKILL');
  back = await stoppedThenStartedAgain(10, 'editor-page-stopped-web.png');
  assert.ok(Math.abs((await host.probe()).lastState.vol - 0.25) < 1e-6);
});

test('nothing is left running after the program ends', async () => {
  await host.close();
  assert.equal(await host.quit(), 0);
  assert.ok(host.lines.includes('bye'));
  assert.ok(helpers.size >= 4);
  for (const pid of helpers) {
    assert.equal(processExists(pid), false, `helper ${pid}`);
    assert.deepEqual(processesInGroup(pid), [], `processes of helper ${pid}`);
  }
  assert.equal(existsSync(`/proc/${host.child.pid}`), false);
  assert.deepEqual(readdirSync(temp).filter((f) => f.startsWith('Vorrelin')), [], 'nothing under the temporary folder');
});

test('the next run of the program reads back what the page stored', async () => {
  const next = startHost({ env });
  try {
    await next.open();
    await next.waitFor('ready 1', 60000);
    assert.equal(await next.eval('localStorage.getItem("ocarina-kbvel")'), '0.33');
    await next.close();
  } finally {
    assert.equal(await next.quit(), 0);
  }
});
