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
  function adjustRecorder(tab) {
    const src = tab.notes.indexOf(73.7);
    for (const n of [71.7, 72.3]) {
      const i = tab.notes.indexOf(n);
      if (i >= 0 && src >= 0) tab.lv[i] = tab.lv[src].slice();
    }
    tab.notes.forEach((n, j) => {
      if (!(n < 86)) return;
      const w = n <= 83 ? 1 : (86 - n) / 3;
      const row = tab.lv[j];
      for (let k = 2; k <= row.length; k++) {
        const f = k * 440 * Math.pow(2, (n - 69) / 12);
        if (f > 800) row[k - 1] = Math.max(-90, row[k - 1] - w * Math.min(18, 9 * Math.log2(f / 800)));
      }
    });
  }

  const tabs = TYPES_DATA.tabs;
  if (tabs.RECORDER_TAB) adjustRecorder(tabs.RECORDER_TAB);

  // Each type is a set of overrides on the Ocarina's values.
  function withOca(o) {
    const t = {};
    for (const k in TYPES_DATA.defaults) t[k] = TYPES_DATA.defaults[k];
    for (const k in o) t[k] = o[k];
    t.tab = tabs[o.tab];
    t.slope = TYPES_DATA.slopes[o.slope];
    if (o.lev) {
      const lev = o.lev;
      t.levG = lev.db.map((d) => 1.12 * Math.pow(10, d / 20));
      t.levZ = t.levG.map((g, i) => Math.pow(g / 1.12, lev.zp) * (lev.zdb ? Math.pow(10, lev.zdb[i] / 20) : 1));
    } else {
      delete t.lev;
    }
    t.sensTab = o.sensTab || null;
    return t;
  }

  const TYPES = TYPES_DATA.types.map(withOca);

  const PARAMS = {};
  for (const row of PARAMS_DATA) PARAMS[row[0]] = [row[1], row[2], row[3]];

  return { TYPES, PARAMS, NH, VIZ_SIZE, clamp };
}

if (typeof module === "object" && module && module.exports) module.exports = vorrelinCore;
