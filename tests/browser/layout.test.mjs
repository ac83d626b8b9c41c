// The page's element tree, its texts and the layout of both window widths, in Debian's chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { launchBrowser, openPage, outputDir, serve } from './lib/page.mjs';

// Every fixed element the scripts and the style sheet find by id.
const IDS = [
  'logo', 'spacer', 'learnBtn', 'midiPill', 'midiDot', 'helpBtn',
  'splash', 'start',
  'leftcol', 'types', 'range', 'gOut',
  'content', 'top', 'tunerbare', 'notebig', 'note', 'cents', 'hz', 'tuner',
  'graphs', 'spec', 'scope', 'grid', 'gTune', 'srcs', 'gArt', 'gVib', 'gSound',
  'tail', 'ver', 'wheels', 'wPitch', 'wMod', 'keys', 'padbox', 'pad', 'padDot', 'padLbl',
  'flash', 'help', 'helpClose', 'cols', 'midi', 'load', 'tools',
  'copy', 'exportLearn', 'clearLearn', 'reset', 'panic',
];

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

// The mark-up alone, as the browser parses it, with no script run: what the scripts start from.
async function openMarkup(options = {}) {
  const html = serve('/').body.toString('latin1');
  const view = await openPage(browser, options);
  await view.page.setContent(html.replace(/<script\b[^>]*><\/script>\s*/g, ''), { waitUntil: 'load' });
  return view;
}

describe('mark-up', () => {
  let view;
  before(async () => {
    view = await openMarkup();
  });
  after(async () => view?.close());

  test('every id is present exactly once', async () => {
    const counts = await view.page.evaluate(
      (ids) => ids.map((id) => [id, document.querySelectorAll('#' + id).length]),
      IDS,
    );
    assert.deepEqual(counts.filter(([, n]) => n !== 1), []);
  });

  test('document head: language, title, viewport, one style sheet, three classic scripts in order', async () => {
    const html = serve('/').body.toString('latin1');
    const head = await view.page.evaluate(() => ({
      lang: document.documentElement.lang,
      charset: document.characterSet,
      title: document.title,
      viewport: document.querySelector('meta[name=viewport]')?.content,
      sheets: [...document.querySelectorAll('link[rel=stylesheet]')].map((l) => l.getAttribute('href')),
    }));
    assert.deepEqual(head, {
      lang: 'en',
      charset: 'UTF-8',
      title: 'Vorrelin',
      viewport: 'width=device-width, initial-scale=1',
      sheets: ['style.css'],
    });
    const scripts = [...html.matchAll(/<script\b([^>]*)><\/script>/g)].map((m) => m[1].trim());
    assert.deepEqual(scripts, ['src="js/core.js"', 'src="bridge.js"', 'src="js/ui.js"']);
    // They come last in the body, after every element they use.
    assert.match(html, /<script src="js\/ui\.js"><\/script>\s*<\/body>/);
  });

  test('structure of header, main area, footer and overlays', async () => {
    const s = await view.page.evaluate(() => {
      const q = (sel) => document.querySelector(sel);
      const tags = (el) => [...el.children].map((c) => c.tagName.toLowerCase() + (c.id ? '#' + c.id : ''));
      return {
        body: tags(document.body).filter((t) => t !== 'script'),
        header: tags(q('header')),
        pill: [q('#midiPill').className, q('#midiDot').className, q('#midiPill').textContent],
        splash: [q('#splash h1').textContent, q('#start').className, q('#start').textContent],
        main: tags(q('main')),
        leftcol: tags(q('#leftcol')),
        side: [q('#leftcol > aside').className, tags(q('#leftcol > aside')), q('#range').className],
        content: tags(q('#content')),
        top: tags(q('#top')),
        notebig: q('#notebig').innerHTML,
        graphs: tags(q('#graphs')),
        graphLabels: [...q('#graphs').querySelectorAll('.lbl')].map((l) => l.innerHTML),
        cards: [...q('#grid').children].map((c) => [c.className, c.querySelector('h3').textContent,
          [...c.querySelectorAll('[id]')].map((e) => e.id)]),
        dynamics: [q('#srcs').parentElement.className, q('#srcs').className,
          q('#srcs').previousElementSibling.title, q('#srcs').previousElementSibling.textContent],
        footer: tags(q('footer')),
        wheels: tags(q('#wheels')),
        pad: [tags(q('#padbox')), q('#pad').children.length, q('#padDot').tagName, q('#padLbl').textContent],
        keysEmpty: q('#keys').childNodes.length,
        flashEmpty: q('#flash').childNodes.length,
        help: [q('#help > .card') !== null, q('#helpClose').className, q('#helpClose').title,
          q('#helpClose').textContent, q('#help h2').textContent, q('#cols').children.length],
        helpHeadings: [...q('#cols').children].map((c) => [...c.querySelectorAll('h4')].map((h) => h.textContent)),
        info: [q('#midi').textContent, q('#load').textContent],
        tools: [...q('#tools').children].map((b) => [b.tagName, b.id, b.textContent]),
      };
    });
    assert.deepEqual(s.body, ['header', 'div#splash', 'main', 'footer', 'div#flash', 'div#help']);
    assert.deepEqual(s.header, ['div#logo', 'div#spacer', 'button#learnBtn', 'div#midiPill', 'button#helpBtn']);
    assert.deepEqual(s.pill, ['pill', 'dot', 'MIDI']);
    assert.deepEqual(s.splash, ['Halvory: Vorrelin', 'big', 'Start']);
    assert.deepEqual(s.main, ['div#leftcol', 'div#content']);
    assert.deepEqual(s.leftcol, ['aside', 'div']);
    assert.deepEqual(s.side, ['card side', ['div', 'div#types', 'div#range'], 'range']);
    assert.deepEqual(s.content, ['section#top', 'section#grid']);
    assert.deepEqual(s.top, ['div#tunerbare', 'div#graphs']);
    assert.equal(s.notebig,
      '<span id="note" class="idle">-</span><small><b id="cents" class="num">\u00b7</b> cents</small>'
      + '<small><b id="hz" class="num">\u00b7</b> Hz</small>');
    assert.deepEqual(s.graphs, ['div', 'canvas#spec', 'div', 'canvas#scope']);
    assert.deepEqual(s.graphLabels, ['Spectrum <span>100 Hz to 12 kHz</span>', 'Waveform']);
    assert.deepEqual(s.cards, [
      ['card', 'Pitch', ['gTune']],
      ['card', 'Articulation', ['srcs', 'gArt']],
      ['card', 'Vibrato', ['gVib']],
      ['card', 'Noise', ['gSound']],
    ]);
    assert.deepEqual(s.dynamics, ['row seg-row', 'seg',
      "Where each note's loudness comes from. See How to play.", 'Dynamics']);
    assert.deepEqual(s.footer, ['div#tail', 'div#wheels', 'div#keys', 'div#padbox']);
    assert.deepEqual(s.wheels, ['div#wPitch', 'div#wMod']);
    assert.deepEqual(s.pad, [['div#pad', 'span#padLbl'], 1, 'I', 'Expression']);
    assert.equal(s.keysEmpty, 0);
    assert.equal(s.flashEmpty, 0);
    assert.deepEqual(s.help, [true, 'close', 'Close', 'x', 'How to play', 3]);
    assert.deepEqual(s.helpHeadings, [['On-screen keys', 'Computer keys', 'Settings'], ['Dynamics', 'MIDI'], ['Info', 'Tools']]);
    assert.deepEqual(s.info, ['...', '-']);
    assert.deepEqual(s.tools, [
      ['BUTTON', 'copy', 'Copy settings'],
      ['BUTTON', 'exportLearn', 'Export learned MIDI'],
      ['BUTTON', 'clearLearn', 'Clear learned MIDI'],
      ['BUTTON', 'reset', 'Revert to defaults'],
      ['BUTTON', 'panic', 'Panic (all notes off)'],
    ]);
  });

  test('a wheel\'s first child node is its empty thumb, then its name', async () => {
    const wheels = await view.page.evaluate(() =>
      ['wPitch', 'wMod'].map((id) => {
        const w = document.getElementById(id);
        const first = w.firstChild;
        return [id, w.className, first.nodeName, first.childNodes.length, w.children[1]?.outerHTML, w.childNodes.length];
      }),
    );
    assert.deepEqual(wheels, [
      ['wPitch', 'wheel', 'I', 0, '<span>Pitch</span>', 2],
      ['wMod', 'wheel', 'I', 0, '<span>Mod</span>', 2],
    ]);
  });

  test('texts and tooltips', async () => {
    const t = await view.page.evaluate(() => {
      const q = (s) => document.querySelector(s);
      return {
        logo: q('#logo').textContent,
        learn: [q('#learnBtn').title, q('#learnBtn').textContent],
        help: [q('#helpBtn').className, q('#helpBtn').title, q('#helpBtn').textContent],
        side: q('#leftcol .lbl').textContent,
        room: q('#leftcol > .card:not(aside) h3').textContent,
        wheels: [q('#wPitch').title, q('#wMod').title],
        pad: q('#pad').title,
        tail: q('#tail').innerText.split('\n'),
        ver: q('#ver').childNodes.length,
      };
    });
    assert.deepEqual(t.learn, ['MIDI Learn: show a Learn button beside every slider', 'MIDI Learn']);
    assert.equal(t.logo, 'Halvory: Vorrelin');
    assert.deepEqual(t.help, ['help', 'How to play', '?']);
    assert.equal(t.side, 'Instrument');
    assert.equal(t.room, 'Room and output');
    assert.deepEqual(t.wheels, [
      'Pitch bend (half-holing). Drag; it springs back.',
      'Mod wheel: the breath in Mod (CC1) mode. Drag to move it.',
    ]);
    assert.equal(t.pad,
      'Expression: up and down is the breath (like the mod wheel), left and right the velocity of the computer keys');
    // "Version" and the empty version field, then the two credit lines.
    assert.equal(t.tail.length, 3);
    assert.equal(t.tail[0].trim(), 'Version');
    assert.equal(t.ver, 0);
  });

  test('credits and help hold no link, and name no web site', async () => {
    const found = await view.page.evaluate(() => ({
      links: document.querySelectorAll('a, [href]:not(link)').length,
      text: document.body.innerText,
    }));
    assert.equal(found.links, 0);
    assert.doesNotMatch(found.text, /https?:|www\.|\.(com|org|net|io)\b|@/i);
  });
});

describe('loaded page', () => {
  test('help overlay is hidden at load and takes no space', async () => {
    for (const juce of [{ inDaw: true }, { inDaw: false }, false]) {
      const view = await openPage(browser, { juce });
      const help = await view.page.evaluate(() => {
        const h = document.getElementById('help');
        return [h.hidden, getComputedStyle(h).display, h.getBoundingClientRect().height];
      });
      assert.deepEqual(help, [true, 'none', 0], `with ${JSON.stringify(juce)}`);
      assert.deepEqual(view.failed, []);
      await view.close();
    }
  });

  test('every file the page loads comes from the program', async () => {
    const view = await openPage(browser);
    const loaded = await view.page.evaluate(() => ({
      sheet: document.styleSheets.length === 1 && document.styleSheets[0].cssRules.length > 0,
      resources: performance.getEntriesByType('resource').map((r) => new URL(r.name).pathname)
        .filter((p) => p !== '/favicon.ico').sort(),
    }));
    assert.equal(loaded.sheet, true);
    assert.deepEqual(loaded.resources, ['/bridge.js', '/js/core.js', '/js/ui.js', '/style.css']);
    assert.deepEqual(view.failed, []);
    await view.close();
  });

  test('overlays are shown over the page when unhidden', async () => {
    const view = await openMarkup();
    const shown = await view.page.evaluate(() => {
      const h = document.getElementById('help');
      h.hidden = false;
      const s = getComputedStyle(h);
      const card = h.querySelector('.card').getBoundingClientRect();
      const splash = getComputedStyle(document.getElementById('splash'));
      return [s.display, s.position, s.zIndex, Math.round(card.width), splash.position, splash.zIndex];
    });
    // The help card is the smaller of 1180 px and 94% of the window.
    assert.deepEqual(shown, ['flex', 'fixed', '15', 1180, 'fixed', '20']);
    await view.close();
  });
});

describe('state styles', () => {
  // Elements as the interface script builds them, styled only by the sheet.
  test('keys: pressed, dimmed, and dimmed keys stay dimmed when pressed', async () => {
    const view = await openMarkup();
    const looks = await view.page.evaluate(() => {
      const keys = document.getElementById('keys');
      const cases = ['key', 'key down', 'key out', 'key out down', 'key black', 'key black down', 'key black out',
        'key black out down'];
      return cases.map((cls) => {
        const k = document.createElement('div');
        k.className = cls;
        k.innerHTML = '<i>C5</i><b class="kc">A</b>';
        keys.appendChild(k);
        const cs = getComputedStyle(k);
        return [cls, cs.backgroundColor, cs.cursor, getComputedStyle(k.querySelector('.kc')).color,
          getComputedStyle(k.querySelector('.kc')).pointerEvents];
      });
    });
    assert.deepEqual(looks, [
      ['key', 'rgb(234, 220, 194)', 'pointer', 'rgb(138, 106, 58)', 'none'],
      ['key down', 'rgb(232, 194, 122)', 'pointer', 'rgb(138, 106, 58)', 'none'],
      ['key out', 'rgb(74, 62, 48)', 'default', 'rgb(107, 90, 68)', 'none'],
      ['key out down', 'rgb(74, 62, 48)', 'default', 'rgb(107, 90, 68)', 'none'],
      ['key black', 'rgb(42, 33, 24)', 'pointer', 'rgb(201, 163, 106)', 'none'],
      ['key black down', 'rgb(138, 106, 58)', 'pointer', 'rgb(201, 163, 106)', 'none'],
      ['key black out', 'rgb(26, 20, 15)', 'default', 'rgb(90, 74, 56)', 'none'],
      ['key black out down', 'rgb(26, 20, 15)', 'default', 'rgb(90, 74, 56)', 'none'],
    ]);
    await view.close();
  });

  test('learn buttons keep their place while invisible', async () => {
    const view = await openMarkup();
    const looks = await view.page.evaluate(() => {
      const row = document.createElement('label');
      row.className = 'row';
      row.innerHTML = '<span>Air</span><input type="range"><b>100%</b><button class="learn">Learn</button>';
      document.getElementById('gSound').appendChild(row);
      const b = row.querySelector('button');
      const look = () => [getComputedStyle(b).visibility, Math.round(b.getBoundingClientRect().width)];
      const out = { plain: look() };
      b.classList.add('on');
      out.learned = look();
      b.className = 'learn';
      document.body.classList.add('learnmode');
      out.learnmode = look();
      b.classList.add('learning');
      out.learning = [...look(), getComputedStyle(b).animationName, getComputedStyle(b).animationDuration];
      out.columns = getComputedStyle(row).gridTemplateColumns.split(' ').length;
      return out;
    });
    assert.deepEqual(looks, {
      plain: ['hidden', 36],
      learned: ['visible', 36],
      learnmode: ['visible', 36],
      learning: ['visible', 36, 'learnPulse', '0.9s'],
      columns: 4,
    });
    await view.close();
  });

  test('flash fades in with class show; the splash hides with its hidden attribute', async () => {
    const view = await openMarkup();
    const looks = await view.page.evaluate(() => {
      const flash = document.getElementById('flash');
      const splash = document.getElementById('splash');
      const before = [getComputedStyle(flash).opacity, getComputedStyle(flash).transitionDuration,
        getComputedStyle(flash).pointerEvents, getComputedStyle(splash).display];
      flash.style.transition = 'none';
      flash.classList.add('show');
      splash.hidden = true;
      return [before, [getComputedStyle(flash).opacity, getComputedStyle(splash).display]];
    });
    assert.deepEqual(looks, [['0', '0.3s', 'none', 'flex'], ['1', 'none']]);
    await view.close();
  });
});

// Column counts of the grids that the narrow-window rules change.
async function columns(page) {
  return page.evaluate(() => {
    const count = (sel) => getComputedStyle(document.querySelector(sel)).gridTemplateColumns.split(' ').length;
    document.getElementById('help').hidden = false;
    const r = {
      main: count('main'),
      top: count('#top'),
      footer: count('footer'),
      cols: count('#cols'),
      tail: getComputedStyle(document.getElementById('tail')).display,
      types: getComputedStyle(document.getElementById('types')).flexDirection,
      tunerAboveGraphs:
        document.getElementById('tunerbare').getBoundingClientRect().bottom
        <= document.getElementById('graphs').getBoundingClientRect().top,
    };
    document.getElementById('help').hidden = true;
    return r;
  });
}

describe('window widths', () => {
  const cases = [
    { width: 1280, expect: { main: 2, top: 2, footer: 4, cols: 3, tail: 'block', types: 'column', tunerAboveGraphs: false } },
    { width: 1001, height: 900, expect: { main: 2, top: 2, footer: 4, cols: 3, tail: 'block', types: 'column', tunerAboveGraphs: false } },
    // From 1000 px down the note display stands above the graphs, beside the slider cards.
    { width: 1000, expect: { main: 1, top: 1, footer: 3, cols: 3, tail: 'none', types: 'row', tunerAboveGraphs: true } },
    { width: 901, expect: { main: 1, top: 1, footer: 3, cols: 3, tail: 'none', types: 'row', tunerAboveGraphs: true } },
    { width: 900, expect: { main: 1, top: 1, footer: 3, cols: 1, tail: 'none', types: 'row', tunerAboveGraphs: true } },
  ];
  for (const { width, height = 690, expect } of cases) {
    test(`${width} px wide`, async () => {
      const view = await openMarkup({ width, height });
      assert.deepEqual(await columns(view.page), expect);
      // Nothing is wider than the window.
      assert.equal(await view.page.evaluate(() => document.documentElement.scrollWidth), width);
      await view.close();
    });
  }
});

// A played C5 as the plug-in reports it: a few ticks carrying display values and a waveform.
function playedTick() {
  const f = 523.9;
  let seed = 7;
  const noise = () => ((seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32 - 0.5) * 0.0012;
  const wave = Array.from({ length: 2048 }, (_, i) => {
    const ph = (2 * Math.PI * f * i) / 48000;
    return 0.22 * Math.sin(ph) + 0.09 * Math.sin(2 * ph + 0.4) + 0.05 * Math.sin(3 * ph + 1.1)
      + 0.02 * Math.sin(4 * ph + 2) + noise();
  });
  const viz = [f, Math.log2(523.25), 0.62, 0.31, 0.6, 1, 72, 0.07, 0.6, 1, 523.25, 0];
  return { t: 'tick', level: 0.35, rate: 48000, viz, wave };
}

test('screenshot at the editor size', async () => {
  const view = await openPage(browser, { width: 1280, height: 690 });
  const { page } = view;
  await page.evaluate(() => document.fonts.ready);
  // Hold C5 on the on-screen keys while the plug-in reports it sounding, where the page can show it.
  const c5 = page.locator('#keys .key', { hasText: 'C5' }).first();
  if (await c5.count()) {
    const box = await c5.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height * 0.8);
    await page.mouse.down();
  }
  for (let i = 0; i < 12; i++) {
    await view.fromPlugin(playedTick());
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  const dir = outputDir('browser');
  await page.screenshot({ path: join(dir, 'page-1280x690.png') });
  await page.screenshot({ path: join(dir, 'page-1280x690-full.png'), fullPage: true });
  await page.mouse.up();

  const narrow = await openPage(browser, { width: 900, height: 640 });
  await narrow.page.screenshot({ path: join(dir, 'page-900x640.png'), fullPage: true });
  assert.deepEqual([...view.failed, ...narrow.failed], []);
  await view.close();
  await narrow.close();
});
