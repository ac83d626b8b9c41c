// The standalone program with sound on a machine without a sound card: a JACK server with a dummy
// driver, a scratch home whose settings send the program's sound to it, and the page's computer
// keyboard played through X. Used by the desktop tests and by bench/editor_cost.mjs.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { sleep } from './host.mjs';

export function stopped(child) {
  return new Promise((res) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return res();
    const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
    child.on('exit', () => { clearTimeout(timer); res(); });
    child.kill('SIGTERM');
  });
}

/**
 * Starts the server and waits for its playback ports; null when it does not come up. `server` is
 * one fixed name per caller: JACK reclaims a dead server's registry entry only for a server of the
 * same name, and has room for eight.
 */
export async function startDummyJack(server) {
  const home = mkdtempSync(join(tmpdir(), 'vorrelin-jack-'));
  mkdirSync(join(home, '.config'));
  writeFileSync(join(home, '.config', 'Vorrelin.settings'),
    '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n' +
    '    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""' +
    ' audioDeviceRate="48000" audioDeviceBufferSize="256"/>\n  </VALUE>\n</PROPERTIES>\n');
  const env = { ...process.env, HOME: home, JACK_DEFAULT_SERVER: server, JACK_NO_START_SERVER: '1' };
  const jack = spawn('jackd', ['--no-realtime', '-n', server, '-d', 'dummy', '-r', '48000', '-p', '256', '-C', '0', '-P', '2'],
    { stdio: 'ignore', env: { ...env, JACK_NO_AUDIO_RESERVATION: '1' } });
  const ports = () => spawnSync('jack_lsp', ['-c'], { env, encoding: 'utf8' }).stdout || '';
  // Whether the ports' listing (with connections) matches within about 20 s.
  const until = async (pattern) => {
    for (let i = 0; i < 100; i++) {
      if (pattern.test(ports())) return true;
      await sleep(200);
    }
    return false;
  };
  const stop = async () => {
    await stopped(jack);
    rmSync(home, { recursive: true, force: true });
  };
  if (!(await until(/system:playback_1/))) {
    await stop();
    return null;
  }
  return {
    env,
    home,
    // The program's outputs are there and connected to the server's playback.
    joined: () => until(/Vorrelin:out_1\n\s+system:playback_1/),
    stop,
  };
}

/**
 * Holds a computer key of the standalone's page; gives the function that lets it go. A click on
 * the spectrum gives the page the keyboard; X then gives keys to the focused window while the
 * pointer lies outside it.
 */
export async function holdPageKey(key) {
  const win = execFileSync('xdotool', ['search', '--name', '^Vorrelin$']).toString().trim().split('\n')[0];
  execFileSync('xdotool', ['windowfocus', '--sync', win]);
  execFileSync('xdotool', ['mousemove', '--window', win, '700', '160', 'click', '1']);
  await sleep(300);
  execFileSync('xdotool', ['mousemove', '1590', '990']);
  await sleep(100);
  execFileSync('xdotool', ['keydown', key]);
  return () => execFileSync('xdotool', ['keyup', key]);
}
