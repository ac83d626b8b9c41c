// The standalone program as a Linux musician starts it: its settings choose JACK, it joins a
// running server and plays a note of the page's computer keyboard out of its own ports.
// The server has a dummy driver, so no sound card is needed; jack_rec records what the program plays.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { sleep } from './lib/host.mjs';
import { holdPageKey, startDummyJack, stopped } from './lib/standalone.mjs';

const standalone = join(process.env.VORRELIN_BUILD_DIR || '', 'Vorrelin_artefacts/Release/Standalone/Vorrelin');
let jack;
let program;

async function until(fn, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = fn();
    if (v) return v;
    assert.ok(Date.now() < end, what);
    await sleep(200);
  }
}

// The samples of the first channel of a WAV file, whatever jack_rec's sample format.
function wavChannel(file) {
  const b = readFileSync(file);
  let fmt = null;
  for (let at = 12; at + 8 <= b.length;) {
    const id = b.toString('ascii', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') fmt = { format: b.readUInt16LE(at + 8), channels: b.readUInt16LE(at + 10), rate: b.readUInt32LE(at + 12), bits: b.readUInt16LE(at + 22) };
    if (id === 'data' && fmt) {
      const step = (fmt.bits / 8) * fmt.channels;
      const n = Math.floor(Math.min(size, b.length - at - 8) / step);
      const out = new Float64Array(n);
      for (let i = 0; i < n; i++) {
        const p = at + 8 + i * step;
        out[i] = fmt.bits === 32 ? (fmt.format === 3 ? b.readFloatLE(p) : b.readInt32LE(p) / 2 ** 31) : b.readInt16LE(p) / 32768;
      }
      return { rate: fmt.rate, samples: out };
    }
    at += 8 + size + (size & 1);
  }
  throw new Error(`no audio in ${file}`);
}

// The pitch of a steady tone: the first clear dip of the cumulative-mean-normalised difference
// (lags of 80 Hz to 2 kHz), at its minimum, refined between neighbouring lags.
function pitchOf(x, rate) {
  const maxLag = Math.floor(rate / 80);
  const n = x.length - maxLag;
  const d = new Float64Array(maxLag + 2);
  for (let lag = 1; lag <= maxLag + 1; lag++) {
    let s = 0;
    for (let i = 0; i < n; i++) { const e = x[i] - x[i + lag]; s += e * e; }
    d[lag] = s;
  }
  let sum = 0;
  const c = new Float64Array(maxLag + 2);
  for (let lag = 1; lag <= maxLag + 1; lag++) { sum += d[lag]; c[lag] = (d[lag] * lag) / (sum || 1); }
  let lag = Math.floor(rate / 2000);
  while (lag < maxLag && c[lag] >= 0.15) lag++;
  while (lag < maxLag && c[lag + 1] < c[lag]) lag++;
  const a = c[lag - 1], b = c[lag], e = c[lag + 1];
  const shift = a - 2 * b + e > 0 ? (0.5 * (a - e)) / (a - 2 * b + e) : 0;
  return rate / (lag + shift);
}

const rms = (x) => Math.sqrt(x.reduce((a, v) => a + v * v, 0) / Math.max(1, x.length));

before(async () => {
  jack = await startDummyJack('vorrelin-test');
  assert.ok(jack, 'the dummy JACK server starts');
});

after(async () => {
  await stopped(program);
  if (jack) await jack.stop();
});

test('the standalone program plays a page note through JACK', { skip: !existsSync(standalone) && 'no standalone program' }, async () => {
  program = spawn(standalone, [], { stdio: 'ignore', env: jack.env });
  assert.ok(await jack.joined(), 'the program joins the JACK server and connects its outputs');
  await until(() => {
    try {
      return execFileSync('xdotool', ['search', '--name', '^Vorrelin$']).toString().trim();
    } catch {
      return '';
    }
  }, 10000, 'the program shows its window');
  await sleep(4000); // the page loads

  const rec = join(jack.home, 'out.wav');
  const release = await holdPageKey('a');
  try {
    await sleep(1000); // past the attack
    execFileSync('jack_rec', ['-f', rec, '-d', '2', 'Vorrelin:out_1'], { env: jack.env, stdio: 'ignore', timeout: 15000 });
  } finally {
    release();
  }
  const { rate, samples } = wavChannel(rec);
  assert.ok(samples.length > rate, `recorded ${samples.length} samples`);
  // The steady end of the recording, well past the attack's pitch and level.
  const steady = samples.subarray(samples.length - 8192);
  const level = rms(steady);
  assert.ok(level > 0.01, `the note sounds (RMS ${level})`);
  // "a" is the page's C5 in the standalone's first octave: 523.25 Hz at A = 440.
  const f = pitchOf(steady, rate);
  const cents = 1200 * Math.log2(f / 523.25);
  assert.ok(Math.abs(cents) < 50, `plays at ${f.toFixed(1)} Hz, ${cents.toFixed(0)} cents from C5`);

  await sleep(1500); // the release and the room's tail
  execFileSync('jack_rec', ['-f', rec, '-d', '1', 'Vorrelin:out_1'], { env: jack.env, stdio: 'ignore', timeout: 15000 });
  const after = rms(wavChannel(rec).samples);
  assert.ok(after < level / 30, `the released note ends (RMS ${after} after ${level})`);
});
