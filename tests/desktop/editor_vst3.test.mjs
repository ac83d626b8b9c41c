// The VST3 plug-in's editor from its bundle, in a bare VST3 host (tests/desktop/Vst3ViewHost.cpp)
// whose run loop serves the plug-in only through IRunLoop: the helper is found beside the shared
// library inside the bundle, the page shows, and unloading the module leaves no helper behind.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { outputDir, sleep } from './lib/host.mjs';

const viewHost = process.env.VORRELIN_VST3_VIEW;
const bundle = process.env.VORRELIN_VST3_BUNDLE;

// Mean brightness (0..1) of the on-screen keyboard's middle, where the white keys are.
function keyboardBrightness(file) {
  return Number(execFileSync('convert', [file, '-crop', '300x60+500+600', '-colorspace', 'Gray', '-format', '%[fx:mean]', 'info:']).toString());
}

test('the plug-in shows its page in a VST3 host and leaves no helper after unloading', { skip: !viewHost || !bundle }, async () => {
  const child = spawn(viewHost, [bundle, '30'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d.toString(); });
  const exited = new Promise((res) => child.on('exit', (code) => res(code)));

  const shot = join(outputDir(), 'editor-vst3.png');
  let brightness = 0;
  for (let i = 0; i < 28 && brightness < 0.4; i++) {
    await sleep(1000);
    if (out.includes('attached')) {
      execFileSync('import', ['-window', 'root', shot]);
      brightness = keyboardBrightness(shot);
    }
  }
  const code = await exited;
  assert.equal(code, 0, out);
  assert.ok(brightness >= 0.4, `the page's keyboard is drawn (brightness ${brightness})`);

  const [during, afterUnload] = out.split('unloaded');
  const helpers = during.split('\n').filter((l) => l.startsWith('helper ') && l.includes('vorrelin-webview'));
  assert.equal(helpers.length, 1, out);
  assert.ok(helpers[0].endsWith('/Vorrelin.vst3/Contents/x86_64-linux/vorrelin-webview'), helpers[0]);
  assert.ok(!afterUnload.includes('vorrelin-webview'), `no helper after unloading: ${afterUnload}`);
});
