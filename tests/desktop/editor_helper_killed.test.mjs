// A helper killed while the editor is open, in a host whose X error handler ends the process (as
// Xlib's default and GTK's do): the plug window went with the helper, and the editor never lets an
// X call on it end the host. A new helper shows the page with the processor's values unchanged,
// also when the host resizes or closes the editor at the moment of the kill.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { outputDir, processExists, processesInGroup, startHost } from './lib/host.mjs';

let host;
let stderr = '';
before(() => {
  host = startHost();
  host.child.stderr.on('data', (d) => { stderr += d.toString(); });
});
after(async () => {
  if (host && host.exitCode === null) await host.quit();
});

function alive() {
  assert.equal(host.exitCode, null, `the host ended: ${stderr.split('\n').filter((l) => /X Error|BadWindow|request/.test(l)).join(' | ')}`);
}

// Mean brightness (0..1) of the middle of the on-screen keyboard, where the white keys are.
function keyboardBrightness(file) {
  return Number(execFileSync('convert', [file, '-crop', '300x60+500+600', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']).toString());
}

async function kill() {
  const s = await host.status();
  process.kill(s.helperPid, 'SIGKILL');
  return s;
}

async function gone(pid) {
  await host.until(() => !processExists(pid) && processesInGroup(pid).length === 0, 5000);
}

// The page is back in a new helper, drawn, and holds the processor's values.
async function pageBack(readyCount, oldPid, params, shot) {
  await host.waitFor(`ready ${readyCount}`, 30000);
  alive();
  const s = await host.status();
  assert.equal(s.helperRunning, true);
  assert.notEqual(s.helperPid, oldPid);
  assert.deepEqual(s.params, params);
  assert.deepEqual([s.webViewWidth, s.webViewHeight], [s.width, s.height]);
  const state = await host.until(async () => {
    const p = await host.probe();
    return p && p.lastState && (p.counts.tick || 0) >= 1 ? p.lastState : null;
  }, 5000);
  for (const [id, v] of Object.entries(params)) assert.ok(Math.abs(state[id] - v) < 1e-6, `${id}: ${state[id]} vs ${v}`);
  const file = host.screenshot(join(outputDir(), shot));
  const brightness = await host.until(() => {
    const b = keyboardBrightness(host.screenshot(file));
    return b >= 0.4 ? b : null;
  }, 5000, 250);
  assert.ok(brightness >= 0.4);
  return s;
}

test('a killed helper never ends a host whose X errors are fatal', async () => {
  await host.open();
  await host.waitFor('ready 1', 60000);
  await host.param(17, 0.25); // "vol"
  await host.param(0, 0.5); // "type"
  const { params } = await host.status();

  // While the editor stands still.
  let old = await kill();
  await gone(old.helperPid);
  alive();
  await pageBack(2, old.helperPid, params, 'editor-helper-killed.png');

  // The host resizes the editor at the moment of the kill.
  old = await kill();
  await host.size(1000, 700);
  await gone(old.helperPid);
  alive();
  const resized = await pageBack(3, old.helperPid, params, 'editor-helper-killed-resized.png');
  assert.deepEqual([resized.width, resized.height], [1000, 700]);

  // The host closes the editor at the moment of the kill, and opens it again.
  old = await kill();
  await host.close();
  await gone(old.helperPid);
  alive();
  await host.open();
  await pageBack(4, old.helperPid, params, 'editor-helper-killed-reopened.png');

  await host.close();
  assert.equal(await host.quit(), 0);
});
