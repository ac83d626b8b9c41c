// The page's tables (core.js) against the ones the C++ engine was built with, read from the dump
// program: a change on one side alone fails here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import path from 'node:path';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const vorrelinCore = createRequire(import.meta.url)(path.join(root, 'page/js/core.js'));
const dumpProgram = process.env.VORRELIN_TABLE_DUMP;
const cpp = JSON.parse(execFileSync(dumpProgram, { encoding: 'utf8' }));

const TOL = 1e-12;
function near(a, b, what) {
  assert.equal(typeof a, 'number', `${what}: not a number in core.js`);
  assert.ok(Math.abs(a - b) <= TOL, `${what}: core.js ${a}, engine ${b}`);
}
function nearList(a, b, what) {
  assert.ok(Array.isArray(a), `${what}: not a list in core.js`);
  assert.equal(a.length, b.length, `${what}: length`);
  a.forEach((v, i) => near(v, b[i], `${what}[${i}]`));
}

const TABLE_FIELDS = new Set(['name', 'tabCount', 'tabNotes', 'tabLevels', 'levLo', 'levCount', 'levG', 'levZ',
  'slope', 'sensCount', 'sensNotes', 'sensValues']);

test('every type equals the engine record: names, ranges, model values and tables', () => {
  const { TYPES } = vorrelinCore();
  assert.equal(TYPES.length, cpp.types.length);
  cpp.types.forEach((c, i) => {
    const t = TYPES[i];
    const w = `type ${i} (${c.name})`;
    assert.equal(t.name, c.name, `${w} name`);
    for (const f of Object.keys(c)) if (!TABLE_FIELDS.has(f)) near(t[f], c[f], `${w} ${f}`);

    nearList(t.tab.notes, c.tabNotes, `${w} tab.notes`);
    assert.equal(t.tab.lv.length, c.tabCount, `${w} rows`);
    t.tab.lv.forEach((row, r) => nearList(row, c.tabLevels[r], `${w} tab.lv[${r}]`));
    nearList(t.slope, c.slope, `${w} slope`);

    if (c.levCount === 0) {
      for (const f of ['lev', 'levG', 'levZ']) assert.equal(f in t, false, `${w} has no ${f}`);
    } else {
      assert.equal(t.lev.lo, c.levLo, `${w} lev.lo`);
      nearList(t.levG, c.levG, `${w} levG`);
      nearList(t.levZ, c.levZ, `${w} levZ`);
    }
    if (c.sensCount === 0) assert.equal(t.sensTab, null, `${w} sensTab`);
    else {
      nearList(t.sensTab.notes, c.sensNotes, `${w} sensTab.notes`);
      nearList(t.sensTab.v, c.sensValues, `${w} sensTab.v`);
    }
  });
});

test('the recorder table is the adjusted one and the level tables follow their formulas', () => {
  const { TYPES } = vorrelinCore();
  const measured = JSON.parse(readFileSync(path.join(root, 'engine/data/tables.json'), 'utf8')).tables.RECORDER_TAB;
  const rec = TYPES[6].tab;
  const row = (tab, n) => tab[rec.notes.indexOf(n)];
  assert.deepEqual(row(rec.lv, 86), row(measured.measured, 86));
  for (const n of [60, 71.7, 72.3]) assert.notDeepEqual(row(rec.lv, n), row(measured.measured, n), `row ${n} adjusted`);
  const bass = TYPES[1];
  near(bass.levG[0], 1.12 * 10 ** (-23 / 20), 'Bass Ocarina levG at 58');
  near(bass.levZ[0], (10 ** (-23 / 20)) ** 0.6, 'Bass Ocarina levZ at 58');
  const tw = TYPES[2];
  near(tw.levG[24], 1.12 * 10 ** (0.5 / 20), 'Tin Whistle in C levG at 96');
  near(tw.levZ[24], 10 ** (0.8 * 0.5 / 20) * 10 ** (5 / 20), 'Tin Whistle in C levZ at 96');
});

test('PARAMS holds the twenty rows in table order with the engine numbers', () => {
  const { PARAMS } = vorrelinCore();
  assert.deepEqual(Object.keys(PARAMS), cpp.params.map((p) => p[0]));
  for (const [id, min, max, def] of cpp.params) nearList(PARAMS[id], [min, max, def], `PARAMS.${id}`);
  assert.deepEqual(PARAMS.floor, [0, 0.6, 0.2]);
});

test('two calls build independent tables', () => {
  const a = vorrelinCore();
  const b = vorrelinCore();
  a.TYPES[6].tab.lv[0][1] = 12;
  a.TYPES[1].levG[0] = 12;
  a.TYPES[2].slope[3] = 12;
  a.TYPES[2].sensTab.v[0] = 12;
  a.PARAMS.floor[2] = 12;
  a.TYPES[0].lo = 12;
  const c = vorrelinCore();
  for (const x of [b, c]) {
    assert.notEqual(x.TYPES[6].tab.lv[0][1], 12);
    assert.notEqual(x.TYPES[1].levG[0], 12);
    assert.notEqual(x.TYPES[2].slope[3], 12);
    assert.notEqual(x.TYPES[2].sensTab.v[0], 12);
    assert.equal(x.PARAMS.floor[2], 0.2);
    assert.equal(x.TYPES[0].lo, 69);
  }
});

test('constants and clamp', () => {
  const { NH, VIZ_SIZE, clamp, Engine } = vorrelinCore();
  assert.equal(NH, 16);
  assert.equal(VIZ_SIZE, 12);
  assert.equal(Engine, undefined);
  for (const [x, want] of [[1.5, 1], [-1, 0], [0.25, 0.25], [0, 0], [1, 1]]) assert.equal(clamp(x, 0, 1), want);
  assert.ok(Number.isNaN(clamp(NaN, 0, 1)));
});
