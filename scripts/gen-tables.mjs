#!/usr/bin/env node
// Writes the instrument and parameter tables from engine/data/tables.json, the one source of truth:
//   engine/InstrumentTables.cpp, engine/ParamSpecs.h and, when page/js/core.template.js exists,
//   page/js/core.js (the template with /*@TABLES@*/ replaced by the page's copy of the data).
// With --check nothing is written; the exit code is 1 when a committed output differs.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const check = process.argv.includes('--check');
const data = JSON.parse(fs.readFileSync(path.join(root, 'engine/data/tables.json'), 'utf8'));

const FIELDS = [
  ['name', 's'], ['lo', 'i'], ['hi', 'i'], ['noise', 'd'], ['hiss', 'd'], ['q', 'd'], ['sens', 'd'], ['body', 'd'],
  ['tabCount', 'i'], ['tabNotes', 'p'], ['tabLevels', 'p'], ['np', 'i'], ['levLo', 'i'], ['levCount', 'i'],
  ['levG', 'p'], ['levZ', 'p'], ['slope', 'p'], ['hissNz', 'i'], ['hissFc', 'd'], ['glp', 'd'], ['dyn', 'd'],
  ['chFc', 'd'], ['chTf', 'd'], ['chQ', 'd'], ['chB', 'd'], ['grow', 'd'], ['oct', 'i'], ['reg', 'i'],
  ['slideV', 'd'], ['slideW', 'd'], ['slurK', 'd'], ['slurDip', 'd'], ['relPitch', 'd'], ['sagDb', 'd'],
  ['leapLo', 'i'], ['sensCount', 'i'], ['sensNotes', 'p'], ['sensValues', 'p'], ['obDb', 'd'], ['thr', 'd'],
  ['thrW', 'd'], ['slopeFade', 'i'], ['bRef', 'd'], ['obE', 'd'], ['smooth', 'i'], ['smoothMod', 'd'],
  ['bowl', 'i'], ['comb', 'i'], ['combQ', 'd'], ['combG', 'd'], ['combA', 'd'], ['incG', 'd'], ['jit', 'd'],
  ['jitHz', 'd'], ['jet', 'i'], ['jetHp', 'd'], ['jetHpQ', 'd'], ['jetHp2', 'd'], ['jetLp', 'd'], ['jetLpQ', 'd'],
  ['jetG', 'd'], ['airAtk', 'd'], ['chAtk', 'd'], ['tgK', 'd'], ['tgD', 'd'], ['chK', 'd'], ['vibK', 'd'],
];

const errors = [];
const fail = msg => errors.push(msg);

// The recorder's table is stored as measured; the engine holds it after two fixed adjustments.
function adjustRecorder(notes, measured) {
  const rows = measured.map(r => r.slice());
  const at = n => notes.findIndex(x => Math.abs(x - n) < 1e-9);
  const src = at(73.7);
  for (const n of [71.7, 72.3]) rows[at(n)] = rows[src].slice();
  notes.forEach((n, j) => {
    if (n >= 86) return;
    const w = n <= 83 ? 1 : (86 - n) / 3;
    for (let k = 2; k <= rows[j].length; k++) {
      const fr = k * 440 * Math.pow(2, (n - 69) / 12);
      if (fr > 800) rows[j][k - 1] = Math.max(-90, rows[j][k - 1] - w * Math.min(18, 9 * Math.log2(fr / 800)));
    }
  });
  return rows;
}

function partialTable(name, np) {
  const t = data.tables[name];
  if (!t) { fail(`missing table ${name}`); return { notes: [], rows: [] }; }
  const rows = t.adjust === 'recorder' ? adjustRecorder(t.notes, t.measured) : t.rows;
  if (rows.length !== t.notes.length) fail(`${name}: ${rows.length} rows for ${t.notes.length} anchors`);
  t.notes.forEach((n, i) => { if (i > 0 && !(n > t.notes[i - 1])) fail(`${name}: anchors not ascending at ${n}`); });
  rows.forEach((r, i) => {
    if (r.length !== np) fail(`${name}: row ${i} has ${r.length} values, not ${np}`);
    if (r[0] !== 0) fail(`${name}: row ${i} does not start at 0`);
    r.forEach(v => { if (!(v <= 0 && v >= -90)) fail(`${name}: row ${i} value ${v} outside -90..0`); });
  });
  return { notes: t.notes, rows };
}

const types = data.types.map((t, index) => {
  const rec = { ...data.defaults, ...(t.family === 'tube' ? data.tube : {}), ...t };
  const tab = partialTable(t.tab, t.np);
  rec.tabCount = tab.notes.length;
  rec.tabNotes = tab.notes;
  rec.tabLevels = tab.rows;
  rec.tabName = t.tab;
  if (t.lev) {
    const db = data.tables[t.lev.db];
    if (db.length !== t.hi - t.lo + 1) fail(`${t.lev.db}: ${db.length} entries for range ${t.lo}..${t.hi}`);
    rec.levLo = t.lo;
    rec.levCount = db.length;
    rec.levG = db.map(d => 1.12 * Math.pow(10, d / 20));
    rec.levZ = rec.levG.map((g, i) => Math.pow(g / 1.12, t.lev.zp) * Math.pow(10, (t.lo + i >= rec.reg ? t.lev.zdb : 0) / 20));
    rec.levName = t.lev.db;
  } else {
    rec.levLo = 0; rec.levCount = 0; rec.levG = null; rec.levZ = null;
  }
  rec.slopeName = t.slope;
  rec.slope = data.tables[t.slope];
  if (!rec.slope || rec.slope.length !== 16) fail(`${t.name}: slope table must have 16 values`);
  if (t.sensTab) {
    rec.sensNotes = t.sensTab.notes;
    rec.sensValues = data.tables[t.sensTab.v];
    rec.sensCount = rec.sensNotes.length;
    if (rec.sensValues.length !== rec.sensCount) fail(`${t.name}: sensitivity table sizes differ`);
    rec.sensName = t.sensTab.v;
  } else {
    rec.sensCount = 0; rec.sensNotes = null; rec.sensValues = null;
  }
  for (const [f, kind] of FIELDS) {
    const v = rec[f];
    if (kind === 'i' && !Number.isInteger(v)) fail(`${t.name}: ${f} must be an integer (${v})`);
    if (kind === 'd' && typeof v !== 'number') fail(`${t.name}: ${f} must be a number (${v})`);
  }
  rec.index = index;
  return rec;
});
if (types.length !== 7) fail(`${types.length} types, not 7`);
const params = data.params;
if (params.length !== 20) fail(`${params.length} parameters, not 20`);
params.forEach(([id, , min, max, def]) => { if (!(min < max && min <= def && def <= max)) fail(`parameter ${id}: bad range`); });
if (params[0][3] !== types.length - 1) fail('type parameter maximum must be the last type index');

if (errors.length) {
  for (const e of errors) console.error(`gen-tables: ${e}`);
  process.exit(1);
}

// ---- C++
const num = v => {
  if (!Number.isFinite(v)) throw new Error(`non-finite value ${v}`);
  const s = String(v);
  return /[.e]/.test(s) ? s : `${s}.0`;
};
const arr = (vals, perLine) => {
  const lines = [];
  for (let i = 0; i < vals.length; i += perLine) lines.push('    ' + vals.slice(i, i + perLine).map(num).join(', ') + ',');
  return lines.join('\n');
};
const cName = s => s.replace(/[^A-Za-z0-9]/g, '_');

let cpp = `// Generated by scripts/gen-tables.mjs from engine/data/tables.json. Do not edit.
#include "InstrumentTypes.h"

namespace
{
`;
const emitted = new Set();
const emit = (name, body) => { if (emitted.has(name)) return; emitted.add(name); cpp += body; };
for (const t of types) {
  const tn = cName(t.tabName);
  emit(`${tn}_NOTES`, `const double ${tn}_NOTES[${t.tabCount}] = {\n${arr(t.tabNotes, 10)}\n};\n\n`);
  emit(tn, `const double ${tn}[${t.tabCount * t.np}] = {\n${t.tabLevels.map(r => arr(r, 16)).join('\n')}\n};\n\n`);
  if (t.levG) {
    const ln = cName(t.levName);
    emit(`${ln}_G`, `const double ${ln}_G[${t.levCount}] = {\n${arr(t.levG, 4)}\n};\n\n`);
    emit(`${ln}_Z`, `const double ${ln}_Z[${t.levCount}] = {\n${arr(t.levZ, 4)}\n};\n\n`);
  }
  emit(t.slopeName, `const double ${t.slopeName}[16] = {\n${arr(t.slope, 16)}\n};\n\n`);
  if (t.sensNotes) {
    const sn = `SENS_NOTES_${t.sensNotes.join('_')}`;
    t.sensNotesName = sn;
    emit(sn, `const double ${sn}[${t.sensCount}] = {\n${arr(t.sensNotes, 8)}\n};\n\n`);
    emit(t.sensName, `const double ${t.sensName}[${t.sensCount}] = {\n${arr(t.sensValues, 8)}\n};\n\n`);
  }
}
cpp += `} // namespace

extern const InstrumentType TYPES[numTypes] = {
`;
for (const t of types) {
  const ptr = {
    tabNotes: `${cName(t.tabName)}_NOTES`, tabLevels: cName(t.tabName),
    levG: t.levG ? `${cName(t.levName)}_G` : 'nullptr', levZ: t.levG ? `${cName(t.levName)}_Z` : 'nullptr',
    slope: t.slopeName, sensNotes: t.sensNotes ? t.sensNotesName : 'nullptr',
    sensValues: t.sensNotes ? t.sensName : 'nullptr',
  };
  const vals = FIELDS.map(([f, kind]) => {
    if (kind === 's') return JSON.stringify(t[f]);
    if (kind === 'p') return ptr[f];
    if (kind === 'i') return String(t[f]);
    return num(t[f]);
  });
  cpp += `    { // ${t.index}\n`;
  for (let i = 0; i < vals.length; i += 8) cpp += '        ' + vals.slice(i, i + 8).join(', ') + ',\n';
  cpp += '    },\n';
}
cpp += '};\n';

// ---- parameter header
const pad = (s, n) => s + ' '.repeat(Math.max(0, n - s.length));
let ph = `#pragma once
// Generated by scripts/gen-tables.mjs from engine/data/tables.json. Do not edit.

// The instrument's twenty parameters, in host order. Every party exchanges plain values in a row's
// unit and range; the row's index is the parameter's index everywhere.
struct ParamSpec
{
    const char* id;
    const char* name;
    double min;
    double max;
    double def;
};

inline constexpr int numParams = ${params.length};

inline constexpr ParamSpec paramSpecs[numParams] = {
`;
for (const [id, name, min, max, def] of params)
  ph += `    { ${pad(JSON.stringify(id) + ',', 12)} ${pad(JSON.stringify(name) + ',', 26)} ${pad(num(min) + ',', 7)} ${pad(num(max) + ',', 7)} ${num(def)} },\n`;
ph += '};\n';

// ---- page copy: the override form core.js builds its records from (it makes levG, levZ and the
// recorder's adjustments itself, with the same formulas as above)
const TABLE_FIELDS = new Set(['name', 'lo', 'hi', 'noise', 'hiss', 'q', 'sens', 'body', 'tabCount', 'tabNotes',
  'tabLevels', 'levLo', 'levCount', 'levG', 'levZ', 'slope', 'sensCount', 'sensNotes', 'sensValues']);
const pageDefaults = {};
for (const [f] of FIELDS) if (!TABLE_FIELDS.has(f)) pageDefaults[f] = types[0][f];
const pageTabs = {};
for (const t of data.types) {
  const src = data.tables[t.tab];
  pageTabs[t.tab] = { notes: src.notes, lv: src.adjust === 'recorder' ? src.measured : src.rows };
}
const pageSlopes = {};
for (const t of types) pageSlopes[t.slopeName] = t.slope;
const pageTypes = types.map((t, i) => {
  const src = data.types[i];
  const o = { name: t.name, lo: t.lo, hi: t.hi, noise: t.noise, hiss: t.hiss, q: t.q, sens: t.sens, body: t.body };
  for (const f in pageDefaults) if (t[f] !== pageDefaults[f]) o[f] = t[f];
  o.tab = t.tabName;
  o.slope = t.slopeName;
  if (src.lev) {
    const db = data.tables[src.lev.db];
    o.lev = { lo: t.lo, zp: src.lev.zp, db };
    if (src.lev.zdb) o.lev.zdb = db.map((_, k) => (t.lo + k >= t.reg ? src.lev.zdb : 0));
  } else {
    o.lev = null;
  }
  o.sensTab = t.sensNotes ? { notes: t.sensNotes, v: t.sensValues } : null;
  return o;
});
const pageData = { defaults: pageDefaults, tabs: pageTabs, slopes: pageSlopes, types: pageTypes };
const pageTables = `const TYPES_DATA = ${JSON.stringify(pageData)}; const PARAMS_DATA = ${JSON.stringify(params.map(([id, , min, max, def]) => [id, min, max, def]))};`;

const outputs = [
  ['engine/InstrumentTables.cpp', cpp],
  ['engine/ParamSpecs.h', ph],
];
const template = path.join(root, 'page/js/core.template.js');
if (fs.existsSync(template)) {
  const src = fs.readFileSync(template, 'utf8');
  if (!src.includes('/*@TABLES@*/')) {
    console.error('gen-tables: page/js/core.template.js has no /*@TABLES@*/ marker');
    process.exit(1);
  }
  outputs.push(['page/js/core.js', src.split('/*@TABLES@*/').join(pageTables)]);
}

let stale = 0;
for (const [rel, text] of outputs) {
  const file = path.join(root, rel);
  const old = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
  if (old === text) continue;
  if (check) {
    console.error(`gen-tables: ${rel} differs from engine/data/tables.json; run node scripts/gen-tables.mjs`);
    stale++;
  } else {
    fs.writeFileSync(file, text);
    console.log(`gen-tables: wrote ${rel}`);
  }
}
process.exit(stale ? 1 : 0);
