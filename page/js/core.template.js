// Vorrelin page tables: the seven instrument types and the twenty parameters.
// core.js is written from this template by scripts/gen-tables.mjs, from the same table source as
// the C++ engine; edit the template or the source, never core.js.
// vorrelinCore refers to nothing outside its own body, so its source can be evaluated anywhere,
// and every call builds fresh tables.
function vorrelinCore() {
  "use strict";

  /*@TABLES@*/

  const NH = 16;
  const VIZ_SIZE = 12;

  function clamp(x, a, b) {
    return x < a ? a : x > b ? b : x;
  }

  // The tenor recorder's measured table is stored before two adjustments made here: the two rows
  // around the register break take the row of 73.7, then partials above 800 Hz are lowered by up
  // to 18 dB, fading out between anchors 83 and 86.
  function adjustRecorder(notes, measured) {
    const lv = measured.map((r) => r.slice());
    const src = notes.indexOf(73.7);
    for (const n of [71.7, 72.3]) {
      const i = notes.indexOf(n);
      if (i >= 0 && src >= 0) lv[i] = lv[src].slice();
    }
    notes.forEach((n, j) => {
      if (!(n < 86)) return;
      const w = n <= 83 ? 1 : (86 - n) / 3;
      const row = lv[j];
      for (let k = 2; k <= row.length; k++) {
        const f = k * 440 * Math.pow(2, (n - 69) / 12);
        if (f > 800) row[k - 1] = Math.max(-90, row[k - 1] - w * Math.min(18, 9 * Math.log2(f / 800)));
      }
    });
    return lv;
  }

  const tables = TYPES_DATA.tables;
  const tabs = {};
  for (const name in tables) {
    const t = tables[name];
    if (!t || Array.isArray(t)) continue;
    tabs[name] = {
      notes: t.notes.slice(),
      lv: t.adjust === "recorder" ? adjustRecorder(t.notes, t.measured) : t.rows.map((r) => r.slice()),
    };
  }

  // Each type is a set of overrides on the Ocarina's values (and on the tube family's, for tubes).
  function withOca(o) {
    const t = {};
    const layers = [TYPES_DATA.defaults, o.family === "tube" ? TYPES_DATA.tube : {}, o];
    for (const layer of layers) for (const k in layer) t[k] = layer[k];
    delete t.family;
    t.tab = tabs[o.tab];
    t.slope = tables[o.slope].slice();
    if (o.lev) {
      const db = tables[o.lev.db].slice();
      t.lev = { lo: o.lo, zp: o.lev.zp, db: db };
      if (o.lev.zdb) t.lev.zdb = db.map((d, i) => (o.lo + i >= t.reg ? o.lev.zdb : 0));
      t.levG = db.map((d) => 1.12 * Math.pow(10, d / 20));
      t.levZ = t.levG.map((g, i) => Math.pow(g / 1.12, t.lev.zp) * (t.lev.zdb ? Math.pow(10, t.lev.zdb[i] / 20) : 1));
    } else {
      delete t.lev;
    }
    t.sensTab = o.sensTab ? { notes: o.sensTab.notes.slice(), v: tables[o.sensTab.v].slice() } : null;
    return t;
  }

  const TYPES = TYPES_DATA.types.map(withOca);

  const PARAMS = {};
  for (const row of PARAMS_DATA) PARAMS[row[0]] = [row[1], row[2], row[3]];

  return { TYPES, PARAMS, NH, VIZ_SIZE, clamp };
}

if (typeof module === "object" && module && module.exports) module.exports = vorrelinCore;
