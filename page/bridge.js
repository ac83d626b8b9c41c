// The page's audio side inside the plug-in: requests go to the editor as "toPlugin" events, and
// "state" and "tick" objects come back as "fromPlugin" events. Each tick's wave is also turned
// into a smoothed spectrum for the display. Nothing here touches the document.
// After a numbered tick the editor is told how many repeats of it would change nothing ("hold");
// it holds back those that differ at most in the load figures' shown percent, and names their
// count in its next tick ("held"), which is applied first. The load's peak comes with each tick.
(function () {
  "use strict";

  const juce = window.__JUCE__;
  const backend = juce && juce.backend ? juce.backend : null;

  const N = 2048;
  const re = new Float32Array(N);
  const im = new Float32Array(N);
  const hann = new Float32Array(N);
  for (let i = 0; i < N; i++) hann[i] = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (N - 1));

  let stateCallback = null;
  let vizCallback = null;
  let holdCallback = null;
  // Far more ticks than a window stays open for; "no change ever" is sent as this.
  const MAX_HOLD = 2 ** 30;
  let level = 0;
  let rate = 48000;
  let wave = null;
  let spectrum = null;
  let lastViz = null;

  function emit(message) {
    if (backend) backend.emitEvent("toPlugin", message);
  }

  // Forward radix-2 transform of re, im in place (decimation in time, no normalisation).
  function fft() {
    for (let i = 1, j = 0; i < N; i++) {
      let bit = N >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        let t = re[i]; re[i] = re[j]; re[j] = t;
        t = im[i]; im[i] = im[j]; im[j] = t;
      }
    }
    for (let len = 2; len <= N; len <<= 1) {
      const angle = (-2 * Math.PI) / len;
      const wr = Math.cos(angle);
      const wi = Math.sin(angle);
      const half = len >> 1;
      for (let start = 0; start < N; start += len) {
        let cr = 1;
        let ci = 0;
        for (let k = 0; k < half; k++) {
          const a = start + k;
          const b = a + half;
          const xr = re[b] * cr - im[b] * ci;
          const xi = re[b] * ci + im[b] * cr;
          re[b] = re[a] - xr;
          im[b] = im[a] - xi;
          re[a] += xr;
          im[a] += xi;
          const nr = cr * wr - ci * wi;
          ci = cr * wi + ci * wr;
          cr = nr;
        }
      }
    }
  }

  // The level of each bin of the last transformed wave: a wave equal to it (silence, mostly) is
  // not transformed again, its levels only smoothed in once more.
  const levels = new Float64Array(N / 2);
  let levelsOf = null;

  function sameWave(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
  }

  function computeSpec() {
    if (!wave) return;
    if (!sameWave(wave, levelsOf)) {
      for (let i = 0; i < N; i++) {
        re[i] = wave[i] * hann[i];
        im[i] = 0;
      }
      fft();
      const scale = 4 / (N * N);
      for (let i = 0; i < N / 2; i++) levels[i] = 10 * Math.log10((re[i] * re[i] + im[i] * im[i]) * scale + 1e-14);
      levelsOf = wave;
    }
    if (!spectrum) spectrum = new Float32Array(N / 2).fill(-120);
    for (let i = 0; i < N / 2; i++) spectrum[i] = 0.6 * spectrum[i] + 0.4 * levels[i];
  }

  // Whether smoothing in the same levels once more leaves every value as it is.
  function spectrumSettled() {
    if (!wave) return true;
    if (!spectrum || !sameWave(wave, levelsOf)) return false;
    for (let i = 0; i < N / 2; i++) if (spectrum[i] !== Math.fround(0.6 * spectrum[i] + 0.4 * levels[i])) return false;
    return true;
  }

  function sameButLoad(a, b) {
    if (!Array.isArray(a) || !b || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (i !== 7 && a[i] !== b[i]) return false;
    return true;
  }

  const heldCount = (n) => (Number.isInteger(n) && n > 0 ? Math.min(n, MAX_HOLD) : 0);

  // The editor sends the wave as base64 of little-endian floats; an empty text repeats the last one.
  const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  function decodeWave(text) {
    let bytes;
    try {
      bytes = atob(text);
    } catch (e) {
      return null;
    }
    const raw = new Uint8Array(bytes.length & ~3);
    for (let i = 0; i < raw.length; i++) raw[i] = bytes.charCodeAt(i);
    // The bytes are the floats themselves where the machine is little-endian, as it nearly always is.
    if (littleEndian) return new Float32Array(raw.buffer);
    const view = new DataView(raw.buffer);
    const out = new Float32Array(raw.length >> 2);
    for (let i = 0; i < out.length; i++) out[i] = view.getFloat32(4 * i, true);
    return out;
  }

  function receive(message) {
    if (!message || typeof message !== "object") return;
    if (message.t === "state") {
      if (stateCallback) stateCallback(message.p);
    } else if (message.t === "tick") {
      const held = heldCount(message.held);
      for (let i = 0; i < held && !spectrumSettled(); i++) computeSpec();
      // Only a tick like the one before it (but for the load) is answered: the editor holds back
      // none of a changing signal.
      const repeat = message.wave === "" && message.level === level && message.rate === rate && sameButLoad(message.viz, lastViz);
      lastViz = message.viz;
      level = message.level;
      rate = message.rate;
      if (typeof message.wave === "string") {
        const samples = message.wave ? decodeWave(message.wave) : wave;
        if (samples) {
          wave = samples;
          computeSpec();
        }
      } else if (message.wave) {
        wave = Float32Array.from(message.wave);
        computeSpec();
      }
      if (message.viz && vizCallback) vizCallback(Float32Array.from(message.viz), message.peak);
      if (repeat && Number.isInteger(message.seq) && holdCallback && spectrumSettled()) {
        const n = Math.min(MAX_HOLD, holdCallback());
        if (n > 0) emit({ t: "hold", seq: message.seq, n: n });
      }
    }
  }

  if (backend) backend.addEventListener("fromPlugin", receive);

  window.VorrelinAudio = {
    native: true,
    send(message) {
      if (message && message.t === "p") emit({ t: "set", k: message.k, v: message.v });
      else emit(message);
    },
    start() {
      emit({ t: "ready" });
      return Promise.resolve();
    },
    // fn(viz, peak): the display values and the load's peak (undefined when the tick has none).
    onViz(fn) { vizCallback = fn; },
    // fn() gives how many repeats of the last tick would change nothing the display shows or holds.
    onHold(fn) { holdCallback = fn; },
    onState(fn) { stateCallback = fn; },
    get rate() { return rate; },
    get level() { return level; },
    get wave() { return wave; },
    get spectrum() { return spectrum; },
    started: true,
    setRoom(wet, size) {
      emit({ t: "set", k: "wet", v: wet });
      emit({ t: "set", k: "size", v: size });
    },
    setVolume(value) { emit({ t: "set", k: "vol", v: value }); },
    copyText(text) {
      emit({ t: "copy", text: text });
      return Promise.resolve();
    },
  };
})();
