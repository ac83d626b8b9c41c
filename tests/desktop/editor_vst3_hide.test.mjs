// The plug-in's editor in the bare VST3 host (which keeps Xlib's fatal X error handler) under a
// window manager, while the host hides its window and shows it again many times: each hide takes
// the window manager's frame away, which the plug-in's own X connection may be walking through at
// that moment (it walks up from its windows on many of their events; the host sizes the view over
// and over before each hide, so that there are plenty of them). The host lives on, ends normally,
// and the page is still drawn.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { outputDir, sleep, startWindowManager } from './lib/host.mjs';

const viewHost = process.env.VORRELIN_VST3_VIEW;
const bundle = process.env.VORRELIN_VST3_BUNDLE;

let wm;
let child;
before(async () => {
  if (!viewHost || !bundle) return;
  wm = await startWindowManager();
});
after(() => {
  if (child && child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  if (wm) wm.kill();
});

// Mean brightness (0..1) of the on-screen keyboard's middle, where the white keys are; 0 while the
// window is not shown.
function keyboardBrightness(window, file) {
  try {
    execFileSync('import', ['-window', window, file], { stdio: 'ignore' });
  } catch {
    return 0;
  }
  return Number(execFileSync('convert', [file, '-crop', '300x60+500+600', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']).toString());
}

test('a host that hides and shows the editor\'s window many times lives on', { skip: !viewHost || !bundle }, async () => {
  child = spawn(viewHost, [bundle, '600'], { stdio: ['pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d.toString(); });
  child.stderr.on('data', (d) => { err += d.toString(); });
  let exitCode = null;
  const exited = new Promise((res) => child.on('exit', (code, signal) => { exitCode = code ?? signal; res(exitCode); }));
  const xErrors = () => err.split('\n').filter((l) => /X Error|BadWindow|request|serial/i.test(l)).join(' | ');

  async function until(condition, ms, what) {
    const end = Date.now() + ms;
    for (;;) {
      const v = await condition();
      if (v) return v;
      assert.equal(exitCode, null, `the host ended while waiting for ${what}: ${xErrors()}`);
      assert.ok(Date.now() < end, `timed out waiting for ${what}\n${out}`);
      await sleep(250);
    }
  }

  const window = (await until(() => /^window (\d+)$/m.exec(out), 30000, 'the window'))[1];
  await until(() => out.includes('attached'), 30000, 'attached');
  const shot = join(outputDir(), 'editor-vst3-hide.png');
  await until(() => keyboardBrightness(window, shot) >= 0.4, 60000, 'the page drawn');
  // The pointer rests on the editor, as a user's does: the editor then also hears of the focus.
  execFileSync('xdotool', ['mousemove', '--window', window, '640', '300']);

  child.stdin.write('cycle 100 120\n');
  const cycled = await until(() => /^cycled (\d+)$/m.exec(out), 300000, 'the hides');
  assert.equal(Number(cycled[1]), 100, out);
  await until(() => keyboardBrightness(window, shot) >= 0.4, 30000, 'the page drawn again');

  child.stdin.write('quit\n');
  assert.equal(await exited, 0, `${out}\n${xErrors()}`);
  assert.ok(out.includes('unloaded'), out);
});
