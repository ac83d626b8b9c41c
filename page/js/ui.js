// Vorrelin interface: sliders, instrument chooser, playing surfaces, displays and tools.
// The sound comes from the plug-in; this script only sends requests through VorrelinAudio and
// draws what the plug-in reports. Every text is written with textContent, never as mark-up.
(function () {
  "use strict";

  const VERSION = "1.1";
  const A = window.VorrelinAudio;
  const core = vorrelinCore();
  const PARAMS = core.PARAMS;
  const TYPES = core.TYPES;
  const clamp = core.clamp;
  const has = (o, k) => Object.prototype.hasOwnProperty.call(o, k);
  const $ = (id) => document.getElementById(id);

  // Only a list whose first element is true counts: the host passes [true].
  const IN_DAW = (function () {
    try {
      const d = window.__JUCE__ && window.__JUCE__.initialisationData;
      const v = d && d.inDaw;
      return Array.isArray(v) && v[0] === true;
    } catch (e) {
      return false;
    }
  })();

  const STORE = "ocarina-settings-v1";
  const KBVEL_STORE = "ocarina-kbvel";
  const NAMES = ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"];

  // Storage may be refused, throw, or hold anything; none of that may reach the instrument.
  function storeSet(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (e) {
      /* ignored */
    }
  }
  function storeGetJson(key) {
    try {
      const s = window.localStorage.getItem(key);
      return s == null ? undefined : JSON.parse(s);
    } catch (e) {
      return undefined;
    }
  }

  function noteName(m) {
    const n = Math.round(m);
    return NAMES[((n % 12) + 12) % 12] + (Math.floor(n / 12) - 1);
  }

  const pct = (v) => Math.round(v * 100) + "%";
  const hz1 = (v) => v.toFixed(1) + " Hz";

  const GROUPS = [
    ["gTune", [
      ["sens", "Breath drift", pct, "Blowing harder makes a duct flute go sharp, softer goes flat. 100% is as much as the real instrument; 0% keeps the pitch steady whatever the breath."],
      ["skill", "Keep in tune", pct, "How much the player fixes that by ear, shading holes as they blow harder or softer. 0%: none, the pitch drifts with the breath; 100%: almost all of it."],
      ["bendRange", "Bend range", (v) => Math.round(v) + " st", "Pitch bend wheel range, in semitones. Bending is half-holing."],
      ["tuneA", "Tuning A", hz1, "Concert pitch: the frequency of A4."],
    ]],
    ["gArt", [
      ["tongue", "Attack", pct, "How sharply notes start, from a soft \"doo\" to a hard \"too\" (with velocity)."],
      ["chiff", "Chiff", pct, "The burst of air as the tongue lets the note go."],
      ["release", "Release", pct, "How notes end: 0% the tongue stops the air, 100% the breath fades away."],
    ]],
    ["gVib", [
      ["vib", "Depth", pct, "Vibrato from the start of every note. Aftertouch adds to it."],
      ["vibRate", "Rate", hz1, ""],
      ["autoVib", "Delayed", pct, "Vibrato that fades in as a note is held, the way players add it to long notes."],
    ]],
    ["gSound", [
      ["noise", "Air", pct, "The breath noise."],
      ["inc", "Fingers", pct, "Fingers tapping the holes, and the tongue clicking."],
    ]],
    ["gOut", [
      ["wet", "Room", pct, ""],
      ["size", "Room size", (v) => (0.4 + 2.6 * v * v).toFixed(1) + " s", ""],
      ["vol", "Volume", pct, ""],
    ]],
  ];

  const P = {};
  const sliders = {};

  const typesEl = $("types");
  const srcsEl = $("srcs");
  const rangeEl = $("range");
  const keysEl = $("keys");
  const helpEl = $("help");
  const flashEl = $("flash");

  // ---- playing-surface state (used by setP for "type") ----
  const KEYMAP = "awsedftgyhujkolp;";
  const isBlack = (n) => [1, 3, 6, 8, 10].indexOf(((n % 12) + 12) % 12) >= 0;
  const natDown = (n) => (isBlack(n) ? n - 1 : n);
  const natUp = (n) => (isBlack(n) ? n + 1 : n);
  const KLO = natDown(Math.min.apply(null, TYPES.map((t) => t.lo)));
  const KHI = natUp(Math.max.apply(null, TYPES.map((t) => t.hi)));
  const down = {};
  const keyEls = {};
  let octave = 72;

  function currentType() {
    return TYPES[Math.round(P.type)] || TYPES[0];
  }

  function markButtons(container, value) {
    if (!container) return;
    for (const el of container.children) el.classList.toggle("on", Number(el.dataset.i) === value);
  }

  // The single entry for a parameter change. An unknown id or a value that is no number changes nothing.
  function setP(id, value, quiet, fromHost) {
    if (!has(PARAMS, id)) return;
    const r = PARAMS[id];
    const v = clamp(Number(value), r[0], r[1]);
    if (Number.isNaN(v)) return;
    P[id] = v;
    if (!fromHost) {
      if (id === "wet" || id === "size") A.setRoom(P.wet, P.size);
      else if (id === "vol") A.setVolume(v);
      else A.send({ t: "p", k: id, v: v });
    }
    const s = sliders[id];
    if (s) {
      s.input.value = String(v);
      s.val.textContent = s.fmt(v);
    }
    if (id === "type") {
      buildKeys();
      markButtons(typesEl, Math.round(v));
      octave = currentType().lo < 66 ? 60 : 72;
      labelKeys();
    }
    if (id === "breathSrc") markButtons(srcsEl, Math.round(v));
    if (!quiet) storeSet(STORE, JSON.stringify(P));
  }

  function buildSliders() {
    for (const [groupId, rows] of GROUPS) {
      const box = $(groupId);
      if (!box) continue;
      for (const [id, label, fmt, tip] of rows) {
        const r = PARAMS[id];
        const row = document.createElement("label");
        row.className = "row";
        if (tip) row.title = tip;
        const name = document.createElement("span");
        name.textContent = label;
        const input = document.createElement("input");
        input.type = "range";
        input.min = String(r[0]);
        input.max = String(r[1]);
        input.step = String((r[1] - r[0]) / 400);
        input.value = String(r[2]);
        const val = document.createElement("b");
        input.addEventListener("input", () => setP(id, input.value));
        input.addEventListener("dblclick", () => setP(id, r[2]));
        row.append(name, input, val);
        box.appendChild(row);
        sliders[id] = { input, val, fmt, label };
      }
    }
  }

  // ---- instrument icons, 40 x 24, in the button's text colour ----
  const SVG = "http://www.w3.org/2000/svg";
  function svgEl(tag, attrs) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs) e.setAttribute(k, String(attrs[k]));
    return e;
  }
  const OUTLINE = { fill: "none", stroke: "currentColor", "stroke-width": 1.4 };
  const FILLED = { fill: "currentColor", stroke: "none" };
  const HALF = { fill: "currentColor", "fill-opacity": 0.5, stroke: "none" };
  const hole = (cx, cy, r) => svgEl("circle", Object.assign({ cx, cy, r }, FILLED));
  const withA = (a, b) => Object.assign({}, a, b);

  function ocarinaIcon(mx0, mx1, my0, my1, cx, cy, rx, ry, r, holes) {
    return [
      svgEl("path", withA(OUTLINE, { d: `M${mx1} ${my0}H${mx0}V${my1}H${mx1}` })),
      svgEl("ellipse", withA(OUTLINE, { cx, cy, rx, ry })),
    ].concat(holes.map(([x, y]) => hole(x, y, r)));
  }
  function tubeIcon() {
    return [
      svgEl("rect", withA(HALF, { x: 3, y: 8.8, width: 8, height: 6.4, rx: 1 })),
      svgEl("rect", withA(OUTLINE, { x: 3, y: 8.8, width: 34, height: 6.4, rx: 1 })),
      svgEl("rect", withA(FILLED, { x: 11.5, y: 10.4, width: 2.2, height: 1.8 })),
    ].concat([17, 21.5, 26, 30.5].map((x) => hole(x, 12, 1.3)));
  }
  function conicalIcon() {
    return [
      svgEl("path", withA(HALF, { d: "M3 8.2L11 8.576V15.424L3 15.8Z" })),
      svgEl("path", withA(OUTLINE, { d: "M3 8.2L37 9.8V14.2L3 15.8Z" })),
      svgEl("path", withA(OUTLINE, { d: "M11 12H37", "stroke-dasharray": "1.5 1.5", opacity: 0.6 })),
      svgEl("rect", withA(FILLED, { x: 11.5, y: 10.2, width: 2.2, height: 1.8 })),
    ].concat([17, 21.5, 26, 30.5].map((x) => hole(x, 12, 1.3)));
  }
  function recorderIcon() {
    return [
      svgEl("path", withA(HALF, { d: "M8 9H5Q2 9 2 12Q2 15 5 15H8Z" })),
      svgEl("path", withA(OUTLINE, { d: "M5 9H31L38 7.6V16.4L31 15H5Q2 15 2 12Q2 9 5 9Z" })),
      svgEl("rect", withA(FILLED, { x: 9, y: 10.3, width: 2.4, height: 1.8 })),
    ].concat([15, 18.5, 22, 25.5].map((x) => hole(x, 12, 1.1)), [hole(28.5, 12, 0.9)]);
  }
  function icon(i) {
    const svg = svgEl("svg", { viewBox: "0 0 40 24", width: 40, height: 24, "aria-hidden": "true" });
    let parts;
    if (i === 0) parts = ocarinaIcon(4, 10, 10.5, 14, 22, 12.3, 12, 7.5, 1.3, [[18, 9.5], [22.5, 8.6], [27, 9.5], [21, 15]]);
    else if (i === 1) parts = ocarinaIcon(2, 8, 10, 14, 22, 12, 14.5, 10, 1.5, [[17, 8.5], [22, 7.4], [27, 8.5], [20, 16], [25.5, 16]]);
    else if (i === 4 || i === 5) parts = conicalIcon();
    else if (i === 6) parts = recorderIcon();
    else parts = tubeIcon();
    for (const p of parts) svg.appendChild(p);
    return svg;
  }

  function typeButtons() {
    if (!typesEl) return;
    TYPES.forEach((t, i) => {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "inst";
      b.dataset.i = String(i);
      const name = document.createElement("span");
      name.textContent = t.name;
      b.append(icon(i), name);
      b.addEventListener("click", () => setP("type", i));
      typesEl.appendChild(b);
    });
  }

  function srcButtons() {
    if (!srcsEl) return;
    ["Velocity", "Mod"].forEach((label, i) => {
      const b = document.createElement("button");
      b.type = "button";
      b.dataset.i = String(i);
      b.textContent = label;
      b.addEventListener("click", () => setP("breathSrc", i));
      srcsEl.appendChild(b);
    });
  }

  let started = false;
  let starting = false;
  function ensureStart() {
    if (started || starting) return;
    starting = true;
    Promise.resolve(A.start()).then(
      () => { started = true; starting = false; },
      () => { starting = false; }
    );
  }

  // ---- playing surfaces ----
  function keyLight(note, lit) {
    const k = keyEls[note];
    if (k) k.classList.toggle("down", lit);
  }
  function on(note, vel) {
    if (down[note]) A.send({ t: "off", n: note });
    down[note] = true;
    A.send({ t: "on", n: note, v: vel });
    keyLight(note, true);
  }
  function off(note) {
    if (!down[note]) return;
    delete down[note];
    A.send({ t: "off", n: note });
    keyLight(note, false);
  }
  function cc(value) {
    if (P.breathSrc < 0.5) {
      setP("breathSrc", 1);
      flash("Breath now follows the controller");
    }
    A.send({ t: "cc", v: value });
  }
  function panic() {
    A.send({ t: "panic" });
    for (const n of Object.keys(down)) {
      delete down[n];
      keyLight(Number(n), false);
    }
  }

  function buildKeys() {
    if (!keysEl) return;
    if (!keysEl.firstElementChild) {
      let whites = 0;
      for (let n = KLO; n <= KHI; n++) if (!isBlack(n)) whites++;
      const w = 100 / whites;
      let k = 0;
      for (let n = KLO; n <= KHI; n++) {
        const el = document.createElement("div");
        el.className = "key";
        if (isBlack(n)) {
          el.classList.add("black");
          el.style.left = (k * w - 0.3 * w) + "%";
          el.style.width = (0.6 * w) + "%";
        } else {
          el.style.left = (k * w) + "%";
          el.style.width = w + "%";
          if (n % 12 === 0) {
            const lab = document.createElement("i");
            lab.textContent = noteName(n);
            el.appendChild(lab);
          }
          k++;
        }
        el.dataset.n = String(n);
        keyEls[n] = el;
        keysEl.appendChild(el);
      }
    }
    const t = currentType();
    for (let n = KLO; n <= KHI; n++) keyEls[n].classList.toggle("out", n < t.lo || n > t.hi);
    if (rangeEl) rangeEl.textContent = noteName(t.lo) + " to " + noteName(t.hi);
  }

  function labelKeys() {
    for (let n = KLO; n <= KHI; n++) {
      const el = keyEls[n];
      if (!el) continue;
      let b = el.querySelector("b.kc");
      if (!b) {
        b = document.createElement("b");
        b.className = "kc";
        el.appendChild(b);
      }
      const i = n - octave;
      b.textContent = !IN_DAW && i >= 0 && i < KEYMAP.length ? KEYMAP[i].toUpperCase() : "";
    }
  }

  // Only the primary button plays: another button's release may never arrive (the web view's menu
  // takes it), which would leave a note or a bend behind.
  const primary = (e) => e.button === 0;

  function capture(el, e) {
    try {
      el.setPointerCapture(e.pointerId);
    } catch (err) {
      /* a pointer that is already gone cannot be captured */
    }
  }

  // Keyboard: one pointer owns the pointer note; a second press takes it over and releases the first.
  let kbPressed = false;
  let kbPointer = null;
  let pointerNote = -1;

  function keyAt(e) {
    let el = document.elementFromPoint(e.clientX, e.clientY);
    const noteOf = (x) => (x && x.dataset && x.dataset.n !== undefined && keyEls[x.dataset.n] === x ? x : null);
    el = noteOf(el) || noteOf(el && el.parentElement);
    if (!el || el.classList.contains("out")) return null;
    return Number(el.dataset.n);
  }
  function kbVelAt(e) {
    const r = keysEl.getBoundingClientRect();
    return clamp((e.clientY - r.top) / r.height, 0.15, 1);
  }
  function kbTo(n, e) {
    const old = pointerNote;
    pointerNote = n;
    on(n, kbVelAt(e));
    if (old >= 0 && old !== n) off(old);
  }
  function kbRelease() {
    if (!kbPressed) return;
    kbPressed = false;
    kbPointer = null;
    const n = pointerNote;
    pointerNote = -1;
    if (n >= 0) off(n);
  }
  if (keysEl) {
    keysEl.addEventListener("pointerdown", (e) => {
      if (!primary(e)) return;
      const n = keyAt(e);
      if (n === null) return;
      ensureStart();
      capture(keysEl, e);
      if (!kbPressed) pointerNote = -1;
      kbPressed = true;
      kbPointer = e.pointerId;
      kbTo(n, e);
    });
    keysEl.addEventListener("pointermove", (e) => {
      if (!kbPressed || e.pointerId !== kbPointer) return;
      const n = keyAt(e);
      if (n !== null && n !== pointerNote) kbTo(n, e);
    });
    const kbEnd = (e) => {
      if (e.pointerId === kbPointer) kbRelease();
    };
    for (const ev of ["pointerup", "pointercancel", "lostpointercapture"]) keysEl.addEventListener(ev, kbEnd);
  }

  // Wheels: the thumb is the wheel's first child; the travel leaves 6% at each end.
  const wPitch = $("wPitch");
  const wMod = $("wMod");
  // The position each thumb shows, so that an unchanged one is not written again.
  const thumbTops = new WeakMap();
  function showWheel(wheel, value) {
    const thumb = wheel && wheel.firstChild;
    if (!thumb || !thumb.style) return;
    const top = clamp(1 - value, 0, 1) * 88 + "%";
    if (thumbTops.get(thumb) === top) return;
    thumbTops.set(thumb, top);
    thumb.style.top = top;
  }
  function wheelValue(wheel, e) {
    const r = wheel.getBoundingClientRect();
    return clamp(1 - (e.clientY - r.top - 0.06 * r.height) / (0.88 * r.height), 0, 1);
  }

  let modPressed = false;
  if (wMod) {
    const modTo = (e) => {
      const v = wheelValue(wMod, e);
      cc(v);
      showWheel(wMod, v);
    };
    wMod.addEventListener("pointerdown", (e) => {
      if (!primary(e)) return;
      ensureStart();
      capture(wMod, e);
      modPressed = true;
      modTo(e);
    });
    wMod.addEventListener("pointermove", (e) => {
      if (modPressed) modTo(e);
    });
    // A cancelled pointer or a lost capture ends the drag like a release.
    for (const ev of ["pointerup", "pointercancel", "lostpointercapture"]) wMod.addEventListener(ev, () => { modPressed = false; });
  }

  let bendDrag = false;
  const spring = () => {
    if (!bendDrag) return;
    bendDrag = false;
    A.send({ t: "bend", v: 0 });
    showWheel(wPitch, 0.5);
  };
  if (wPitch) {
    const bendTo = (e) => {
      const v = wheelValue(wPitch, e);
      A.send({ t: "bend", v: 2 * v - 1 });
      showWheel(wPitch, v);
    };
    wPitch.addEventListener("pointerdown", (e) => {
      if (!primary(e)) return;
      ensureStart();
      capture(wPitch, e);
      bendDrag = true;
      bendTo(e);
    });
    wPitch.addEventListener("pointermove", (e) => {
      if (bendDrag) bendTo(e);
    });
    for (const ev of ["pointerup", "pointercancel", "lostpointercapture"]) wPitch.addEventListener(ev, spring);
  }
  showWheel(wPitch, 0.5);
  showWheel(wMod, 0.5);

  // Expression pad: height is the breath, width the velocity of the computer keys.
  const pad = $("pad");
  const padDot = $("padDot");
  let padPressed = false;
  let padBreath = 0.5;
  let kbVel = (function () {
    const v = storeGetJson(KBVEL_STORE);
    return typeof v === "number" && v > 0 && v <= 1 ? v : 0.8;
  })();
  function padShow() {
    if (padDot) {
      padDot.style.left = kbVel * 100 + "%";
      padDot.style.top = (1 - padBreath) * 100 + "%";
    }
    if (pad) {
      pad.title = "Expression: computer keys velocity " + Math.round(kbVel * 127) + ", breath " +
        Math.round(padBreath * 100) + "%. Up and down is the breath (like the mod wheel), left and right the velocity of the computer keys.";
    }
  }
  function padSet(e) {
    const r = pad.getBoundingClientRect();
    padBreath = clamp(1 - (e.clientY - r.top) / r.height, 0, 1);
    kbVel = clamp((e.clientX - r.left) / r.width, 1 / 127, 1);
    storeSet(KBVEL_STORE, JSON.stringify(kbVel));
    cc(padBreath);
    padShow();
  }
  if (pad) {
    pad.addEventListener("pointerdown", (e) => {
      if (!primary(e)) return;
      ensureStart();
      capture(pad, e);
      padPressed = true;
      padSet(e);
    });
    pad.addEventListener("pointermove", (e) => {
      if (padPressed) padSet(e);
    });
    for (const ev of ["pointerup", "pointercancel", "lostpointercapture"]) pad.addEventListener(ev, () => { padPressed = false; });
  }
  padShow();

  // A press whose release may never come ends at once: the key's note stops, the pitch wheel
  // springs back, the mod wheel and pad stop following the pointer.
  function releasePressed() {
    kbRelease();
    spring();
    modPressed = false;
    padPressed = false;
  }
  // A press on a playing surface, even one that wanders off it, starts no selection, and nothing on
  // the surfaces starts a drag: the style sheet alone does not stop WebKit. A drag that starts
  // anyway takes the rest of the press, whose release never comes, so it ends the press.
  const surfaces = ["wheels", "keys", "padbox"].map($).filter(Boolean);
  const onSurface = (node) => surfaces.some((s) => s.contains(node));
  document.addEventListener("selectstart", (e) => {
    if (kbPressed || bendDrag || modPressed || padPressed || onSurface(e.target)) e.preventDefault();
  });
  document.addEventListener("dragstart", (e) => {
    if (onSurface(e.target)) e.preventDefault();
    releasePressed();
  });
  // The web view's own menu never opens (its Reload would throw the page away).
  window.addEventListener("contextmenu", (e) => {
    e.preventDefault();
    releasePressed();
  });

  // Computer keys. A note is remembered by the physical key that started it, so Shift or a
  // layout change between press and release cannot leave it sounding.
  const kdown = {};
  const physical = (e) => e.code || "key:" + String(e.key || "").toLowerCase();
  function releaseComputerKeys() {
    for (const code of Object.keys(kdown)) {
      const n = kdown[code];
      if (n !== false) off(n);
      delete kdown[code];
    }
  }
  window.addEventListener("keydown", (e) => {
    const t = e.target;
    if (t && t.tagName === "INPUT" && t.type !== "range") return;
    if (e.metaKey || e.ctrlKey || e.altKey) return;
    if (e.key === "Escape") {
      hideHelp();
      return;
    }
    if (IN_DAW) return;
    const k = String(e.key || "").toLowerCase();
    if (k === "z") {
      octave = Math.max(48, octave - 12);
      labelKeys();
      return;
    }
    if (k === "x") {
      octave = Math.min(96, octave + 12);
      labelKeys();
      return;
    }
    const i = k.length === 1 ? KEYMAP.indexOf(k) : -1;
    if (i < 0) return;
    const code = physical(e);
    if ((has(kdown, code) && kdown[code] !== false) || e.repeat) return;
    ensureStart();
    const n = octave + i;
    kdown[code] = n;
    on(n, e.shiftKey ? kbVel / 2 : kbVel);
    e.preventDefault();
  });
  window.addEventListener("keyup", (e) => {
    const code = physical(e);
    if (!has(kdown, code)) return;
    const n = kdown[code];
    delete kdown[code];
    if (n !== false) off(n);
  });
  window.addEventListener("blur", () => {
    releaseComputerKeys();
    releasePressed();
  });
  // A hidden page (a host that hides its window rather than closing it) gets no release either:
  // the button goes up over some other window.
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "hidden") return;
    releaseComputerKeys();
    releasePressed();
  });

  // ---- displays ----
  // Each display is drawn only when what it would show differs from what it shows, and the loop
  // sleeps while nothing can change: a tick, a change of a canvas's size or the help opening wakes it.
  let viz = null;
  let loadPeak = 0;
  let centsS = 0;
  const noteEl = $("note");
  const centsEl = $("cents");
  const hzEl = $("hz");
  const loadEl = $("load");
  const tuner = $("tuner");
  const spec = $("spec");
  const scope = $("scope");
  const ctx = (c) => (c && c.getContext ? c.getContext("2d") : null);
  const tunerCtx = ctx(tuner);
  const specCtx = ctx(spec);
  const scopeCtx = ctx(scope);
  const DOT = "\u00b7";

  let awake = false;
  function wake() {
    if (awake) return;
    awake = true;
    window.requestAnimationFrame(frame);
  }

  const decayPeak = (p, load) => Math.max(0.999 * p, load);
  // The tuner's dot goes a quarter of the way to the cents played on each frame.
  const settleCents = (s, c) => s + 0.25 * (c - s);
  const centsOf = (v) => 1200 * Math.log2(v[0] / v[10]);
  // The editor keeps the peak over every tick, also those it holds back; a tick without one decays it here.
  A.onViz((v, peak) => {
    viz = v;
    loadPeak = typeof peak === "number" ? peak : decayPeak(loadPeak, v[7]);
    wake();
  });

  // How many more ticks like the last one leave everything as it is: none while the tuner's dot
  // still settles, else any number (the load texts show whole percents; the editor keeps to them).
  A.onHold(() => {
    if (!viz) return 0;
    const c = centsOf(viz);
    return Number.isFinite(c) && settleCents(centsS, c) !== centsS ? 0 : Infinity;
  });

  if (typeof ResizeObserver === "function") {
    const watch = new ResizeObserver(wake);
    for (const c of [tuner, spec, scope]) if (c) watch.observe(c);
  }
  window.addEventListener("resize", wake);

  function fit(canvas) {
    const r = canvas.getBoundingClientRect();
    const d = window.devicePixelRatio || 1;
    const w = Math.round(r.width * d);
    if (canvas.width !== w) {
      canvas.width = w;
      canvas.height = Math.round(r.height * d);
    }
    return d;
  }

  function helpShown() {
    return !!helpEl && !helpEl.hidden;
  }

  function setText(el, text) {
    if (el && el.textContent !== text) el.textContent = text;
  }

  // What each canvas shows now, to tell whether a frame would draw anything new.
  let tunerShown = "";
  let specShown = "";
  let specValues = null;
  let scopeShown = "";
  let scopeWave = null;
  let scopeValues = null;

  function sameValues(a, b) {
    if (!a || !b || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i] && !(a[i] !== a[i] && b[i] !== b[i])) return false;
    return true;
  }

  function drawTuner(d, sounding) {
    const w = tuner.width;
    const h = tuner.height;
    const shows = w + " " + h + " " + d + (sounding ? " " + clamp(centsS, -50, 50) + (Math.abs(centsS) < 5) : "");
    if (shows === tunerShown) return;
    tunerShown = shows;
    const g = tunerCtx;
    g.clearRect(0, 0, w, h);
    g.fillStyle = "#3a2f22";
    g.fillRect(0, 0.45 * h, w, 0.1 * h);
    for (let t = -50; t <= 50; t += 10) {
      const x = w / 2 + (t / 100) * 0.96 * w;
      if (t === 0) {
        g.fillStyle = "#e8c27a";
        g.fillRect(x - d, 0.15 * h, 2 * d, 0.7 * h);
      } else {
        g.fillStyle = "#6b5a44";
        g.fillRect(x - d, 0.3 * h, 2 * d, 0.4 * h);
      }
    }
    if (sounding) {
      g.fillStyle = Math.abs(centsS) < 5 ? "#9fd28a" : "#f0a060";
      g.beginPath();
      g.arc(w / 2 + (clamp(centsS, -50, 50) / 100) * 0.96 * w, h / 2, 0.28 * h, 0, 2 * Math.PI);
      g.fill();
    }
  }

  function drawSpectrum(dd, s) {
    const W = spec.width;
    const H = spec.height;
    const shows = W + " " + H + " " + dd + " " + A.rate;
    if (shows === specShown && sameValues(s, specValues)) return;
    specShown = shows;
    specValues = Float32Array.from(s);
    const g = specCtx;
    g.clearRect(0, 0, W, H);
    const bin = A.rate / 2 / 1024;
    const xOf = (f) => (W * Math.log(f / 100)) / Math.log(120);
    g.strokeStyle = "#3a2f22";
    g.lineWidth = dd;
    g.beginPath();
    for (const f of [200, 500, 1000, 2000, 5000, 10000]) {
      g.moveTo(xOf(f), 0);
      g.lineTo(xOf(f), H);
    }
    g.stroke();
    g.strokeStyle = "#e8c27a";
    g.lineWidth = 1.5 * dd;
    g.beginPath();
    let first = true;
    for (let i = 1; i < s.length; i++) {
      const f = i * bin;
      if (f < 100) continue;
      if (f > 12000) break;
      const x = xOf(f);
      const y = H * (1 - (s[i] + 110) / 110);
      if (first) g.moveTo(x, y);
      else g.lineTo(x, y);
      first = false;
    }
    g.stroke();
  }

  function drawScope(d2, wave) {
    const W2 = scope.width;
    const H2 = scope.height;
    const shows = W2 + " " + H2 + " " + d2;
    if (shows === scopeShown && (wave === scopeWave || sameValues(wave, scopeValues))) {
      scopeWave = wave;
      return;
    }
    scopeShown = shows;
    scopeWave = wave;
    scopeValues = Float32Array.from(wave);
    const g = scopeCtx;
    let start = 0;
    for (let j = 1; j < 1024 && j < wave.length; j++) {
      if (wave[j - 1] < 0 && wave[j] >= 0) {
        start = j;
        break;
      }
    }
    g.clearRect(0, 0, W2, H2);
    g.strokeStyle = "#c9a36a";
    g.lineWidth = 1.5 * d2;
    g.beginPath();
    for (let k = 0; k < 700 && start + k < wave.length; k++) {
      const x = (k / 700) * W2;
      const y = H2 / 2 - wave[start + k] * 1.2 * H2;
      if (k === 0) g.moveTo(x, y);
      else g.lineTo(x, y);
    }
    g.stroke();
  }

  function frame() {
    awake = false;
    const s = A.spectrum;
    const wave = A.wave;
    // Sizes first, while the layout is still clean: the texts below would make reading it costly.
    const dTuner = viz && tunerCtx ? fit(tuner) : 0;
    const dSpec = s && specCtx ? fit(spec) : 0;
    const dScope = wave && scopeCtx ? fit(scope) : 0;
    if (viz) {
      showWheel(wMod, viz[8]);
      if (!bendDrag) showWheel(wPitch, (viz[11] + 1) / 2);
      if (helpShown()) {
        setText(loadEl, Math.round(viz[7] * 100) + "% (peak " + Math.round(loadPeak * 100) + "%)");
      }
      const c = centsOf(viz);
      if (Number.isFinite(c)) {
        const next = settleCents(centsS, c);
        // Still settling: the next frame moves the dot again, so keep the loop running while that
        // move is a 64th of a device pixel or more (the finest step of the canvas's edges) or
        // the cents shown are not yet those it settles on; a finer wavering waits for the next tick.
        const step = Math.abs(clamp(next, -50, 50) - clamp(centsS, -50, 50)) * 0.0096 * (tuner ? tuner.width : 0);
        if (step >= 1 / 64 || Math.round(next) !== Math.round(c)) wake();
        centsS = next;
      }
      const sounding = viz[3] > 0.01;
      if (noteEl) {
        setText(noteEl, noteName(viz[6]));
        noteEl.classList.toggle("idle", !sounding);
      }
      setText(hzEl, sounding ? viz[0].toFixed(1) : DOT);
      const r = Math.round(centsS);
      setText(centsEl, sounding ? (r > 0 ? "+" : "") + (r === 0 ? 0 : r) : DOT);
      if (tunerCtx) drawTuner(dTuner, sounding);
    }
    if (s && specCtx) drawSpectrum(dSpec, s);
    if (wave && scopeCtx) drawScope(dScope, wave);
  }

  // ---- tools, help and messages ----
  let flashTimer = null;
  function flash(text) {
    if (!flashEl) return;
    flashEl.textContent = text;
    flashEl.classList.add("show");
    clearTimeout(flashTimer);
    flashTimer = setTimeout(() => flashEl.classList.remove("show"), 1800);
  }

  function showHelp() {
    if (helpEl) helpEl.hidden = false;
    wake();
  }
  function hideHelp() {
    if (helpEl) helpEl.hidden = true;
  }

  let midiNames = [];

  function copySettings() {
    const lines = [
      "Vorrelin " + VERSION + " | " + currentType().name + " | breath from " + (P.breathSrc < 0.5 ? "velocity" : "controller"),
    ];
    for (const [, rows] of GROUPS) {
      lines.push(rows.map(([id, label, fmt]) => label.toLowerCase() + " " + fmt(P[id])).join(" | "));
    }
    lines.push("MIDI " + (midiNames.length ? midiNames.join(", ") : "none") + " | " + A.rate + " Hz | load peak " + Math.round(loadPeak * 100) + "%");
    lines.push("Notes: ");
    Promise.resolve(A.copyText(lines.join("\n"))).then(() => flash("Settings copied"), () => {});
  }

  function revert() {
    for (const id of Object.keys(PARAMS)) setP(id, PARAMS[id][2], true);
    storeSet(STORE, JSON.stringify(P));
    flash("Defaults restored");
  }

  const click = (id, fn) => {
    const el = $(id);
    if (el) el.addEventListener("click", fn);
  };
  click("helpBtn", showHelp);
  click("helpClose", hideHelp);
  if (helpEl) helpEl.addEventListener("click", (e) => { if (e.target === helpEl) hideHelp(); });
  click("copy", copySettings);
  click("reset", revert);
  click("panic", panic);

  // Controls that only a page without the plug-in would use.
  for (const id of ["learnBtn", "exportLearn", "clearLearn", "splash"]) {
    const el = $(id);
    if (el) el.hidden = true;
  }

  // ---- start-up ----
  buildSliders();
  typeButtons();
  const ver = $("ver");
  if (ver) ver.textContent = VERSION;
  srcButtons();
  // Shown, never sent: opening the window must not change the project. Every value the plug-in
  // holds arrives in its "state" after "ready", legato and floor too.
  for (const id of Object.keys(PARAMS)) setP(id, PARAMS[id][2], true, true);
  midiNames = ["from the host"];
  const midiEl = $("midi");
  if (midiEl) midiEl.textContent = midiNames[0];
  const midiDot = $("midiDot");
  if (midiDot) midiDot.classList.add("on");
  A.onState((p) => {
    if (!p || typeof p !== "object") return;
    for (const k of Object.keys(p)) if (has(PARAMS, k)) setP(k, p[k], true, true);
  });
  ensureStart();
  wake();
})();
