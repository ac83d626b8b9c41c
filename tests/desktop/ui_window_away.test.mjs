// The standalone's window sent away under a window manager and brought back, as a person does:
// switched to another desktop, minimised, or covered by another window. When it comes back its
// page is drawn, takes the computer keys without a click, and a key let go while the window was
// away plays on its next press.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { outputDir, sleep, startHost, startWindowManager, untilSilent, untilSounding } from './lib/host.mjs';

let host;
let wm;
let top;

// X gives a key to the window under the pointer when that lies inside the focused window: keys
// are typed with the pointer outside the editor.
async function key(action) {
  host.xdotool('mousemove', 1500, 950);
  await sleep(80);
  host.xdotool(action, 'a'); // the page's C5
}

const pageVisible = async () => (await host.eval('document.visibilityState')) === 'visible';
const pageHasKeys = () => host.eval('document.hasFocus()');

// The number of colours in a screenshot of the editor's area (1 while it is blank).
async function colours(name) {
  const s = await host.status();
  const file = host.screenshot(join(outputDir(), name));
  execFileSync('convert', [file, '-crop', `${s.width}x${s.height}+${s.x}+${s.y}`, '+repage', file]);
  return Number(execFileSync('identify', ['-format', '%k', file]).toString());
}

// Ways to send the window away and bring it back: away() gives back(), and gone() tells when the
// window is away (its page hidden, or only without the keys when covered).
const hidden = async () => !(await pageVisible());
const ways = {
  'another desktop': {
    away: async () => {
      host.xdotool('set_desktop', 1);
      return async () => host.xdotool('set_desktop', 0);
    },
    gone: hidden,
  },
  minimised: {
    away: async () => {
      host.xdotool('windowminimize', '--sync', top);
      return async () => host.xdotool('windowactivate', '--sync', top);
    },
    gone: hidden,
  },
  'covered by another window': {
    away: async () => {
      const cover = spawn('xev', ['-geometry', '1600x1000+0+0'], { stdio: 'ignore' });
      const coverWindow = host.xdotool('search', '--sync', '--name', '^Event Tester$').toString().trim().split('\n')[0];
      host.xdotool('windowactivate', '--sync', coverWindow);
      return async () => {
        cover.kill();
        await new Promise((res) => cover.once('exit', res));
        host.xdotool('windowactivate', '--sync', top);
      };
    },
    gone: async () => !(await pageHasKeys()),
  },
};

// Sends the window away, runs whileAway once it is gone, and brings it back until its page is
// shown and has the keys.
async function awayAndBack(way, whileAway = async () => {}) {
  const back = await ways[way].away();
  await host.until(ways[way].gone, 5000).catch(() => assert.fail(`${way}: the window is not away`));
  await whileAway();
  await back();
  await host.until(pageVisible, 5000).catch(() => assert.fail(`${way}: the page is not shown again`));
  await host.until(pageHasKeys, 5000).catch(() => assert.fail(`${way}: the page does not take the keys again`));
}

// A click on the spectrum gives the page the keyboard.
async function givePageKeys() {
  host.xdotool('windowactivate', '--sync', top);
  const s = await host.status();
  host.xdotool('mousemove', s.x + 700, s.y + 160);
  host.xdotool('click', 1);
  await host.until(pageHasKeys, 5000);
}

before(async () => {
  wm = await startWindowManager();
  host = startHost({ standalone: true });
  await host.open();
  await host.waitFor('ready 1', 60000);
  await sleep(600); // the page lays out
  top = host.xdotool('search', '--name', 'Vorrelin test host').toString().trim().split('\n')[0];
});
after(async () => {
  if (host && host.exitCode === null) await host.quit();
  if (wm) wm.kill();
});

describe('the standalone\'s window sent away and brought back', () => {
  test('the page is drawn again and a computer key plays', async (t) => {
    await givePageKeys();
    for (const way of ['another desktop', 'minimised']) {
      for (let round = 1; round <= 2; round++) {
        await awayAndBack(way);
        const name = `ui-away-${way.replace(/ /g, '-')}-${round}.png`;
        const drawn = await host.until(async () => {
          const n = await colours(name);
          return n > 50 ? n : null;
        }, 5000).catch(() => assert.fail(`${way}, round ${round}: the page is blank (${name})`));
        await key('keydown');
        try {
          await untilSounding(host, 72).catch(() => assert.fail(`${way}, round ${round}: "a" is silent`));
        } finally {
          await key('keyup');
        }
        await untilSilent(host);
        t.diagnostic(`${way}, round ${round}: ${drawn} colours, "a" plays`);
      }
    }
  });

  test('a key let go while the window is away plays on its next press', async (t) => {
    await givePageKeys();
    for (const way of ['minimised', 'covered by another window', 'another desktop']) {
      await key('keydown');
      await untilSounding(host, 72);
      await awayAndBack(way, async () => {
        await key('keyup');
        await untilSilent(host);
      });
      await key('keydown');
      try {
        await untilSounding(host, 72).catch(() => assert.fail(`${way}: the next press of "a" is silent`));
      } finally {
        await key('keyup');
      }
      await untilSilent(host);
      t.diagnostic(`${way}: the next press plays`);
    }
  });
});
