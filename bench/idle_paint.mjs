// Nothing changes, nothing is drawn: the CPU time of the web view's process while the pointer
// rests still on the window, as a ratio to the same with the pointer off the window, in the real
// program under Xvfb (openbox managing the window). Two screens: the vault list (the pointer on
// its first row) and the editor of a new entry (the pointer on the editor). Goal: each ratio at
// most 1.5. A caret blinks in the editor's focused title field in both halves of its pair.
//
// Usage (run by hand, not by scripts/test; needs the targets tuq-keystroke-host and
// tuq-fake-server built):
//   node bench/idle_paint.mjs build [--seconds 60] [--entries 200]
// Without a display it starts itself again under xvfb-run and desktop/tests/with_window_manager.sh.
//
// The CPU time is read from /proc/<pid>/stat (user + system) of every WebKitWebProcess under the
// program, before and after each rest; each rest follows a settling pause after the pointer moved.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPaths, deviceEnv, startFakeServer, xdotool } from '../tests/e2e/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const SECONDS = Math.max(5, Number(option('--seconds', '60')) || 60);
const ENTRIES = Math.max(20, Number(option('--entries', '200')) || 200);
const SETTLE_MS = 2000;
const GOAL = 1.5;

if (!process.env.DISPLAY) {
  const again = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1280x800x24', path.join(root, 'desktop/tests/with_window_manager.sh'), process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit' },
  );
  process.exit(again.status === null ? 1 : again.status);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The "[tuq-bench] …" lines of the host's standard error, with a wait for the next one that matches.
function benchLines(child) {
  const lines = [];
  let buffered = '';
  child.stderr.on('data', (chunk) => {
    buffered += chunk.toString();
    let newline;
    while ((newline = buffered.indexOf('\n')) >= 0) {
      lines.push(buffered.slice(0, newline));
      buffered = buffered.slice(newline + 1);
    }
  });
  return {
    lines,
    async next(prefix, ms, from = 0) {
      const until = Date.now() + ms;
      for (;;) {
        const at = lines.findIndex((l, n) => n >= from && l.startsWith('[tuq-bench] ' + prefix + ' '));
        if (at >= 0) return { at, words: lines[at].split(' ').slice(2) };
        if (child.exitCode !== null || child.signalCode !== null) throw new Error('the program ended');
        if (Date.now() > until) throw new Error(`no "${prefix}" line within ${ms} ms`);
        await sleep(50);
      }
    },
  };
}

// Every WebKitWebProcess under `pid`, found through the parent links in /proc.
function webProcesses(pid) {
  const parents = new Map();
  const names = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      names.set(Number(entry), stat.slice(stat.indexOf('(') + 1, close));
      parents.set(Number(entry), Number(stat.slice(close + 2).split(' ')[1]));
    } catch (_) {
      // gone meanwhile
    }
  }
  const under = (p) => {
    for (let q = parents.get(p); q; q = parents.get(q)) if (q === pid) return true;
    return false;
  };
  return [...names].filter(([p, name]) => name.startsWith('WebKitWebProces') && under(p)).map(([p]) => p);
}

const TICK = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

// User plus system CPU seconds of the processes so far.
function cpuSeconds(pids) {
  let ticks = 0;
  for (const p of pids) {
    const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    ticks += Number(fields[11]) + Number(fields[12]);
  }
  return ticks / TICK;
}

// The share of a core the web processes use over SECONDS of rest.
async function restShare(pids) {
  await sleep(SETTLE_MS);
  const before = cpuSeconds(pids);
  const started = Date.now();
  await sleep(SECONDS * 1000);
  return (cpuSeconds(pids) - before) / ((Date.now() - started) / 1000);
}

function findWindow(pid) {
  for (let i = 0; i < 200; i += 1) {
    const found = spawnSync('xdotool', ['search', '--onlyvisible', '--pid', String(pid)], { encoding: 'utf8' });
    const id = found.stdout.trim().split('\n')[0];
    if (id) return id;
    spawnSync('sleep', ['0.1']);
  }
  throw new Error('the window did not appear');
}

// A point of the screen outside the window.
function offWindow(window) {
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', window)
      .split('\n')
      .map((l) => l.split('='))
      .map(([k, v]) => [k, Number(v)]),
  );
  const [screenW, screenH] = xdotool('getdisplaygeometry').split(' ').map(Number);
  const candidates = [
    [screenW - 2, screenH - 2],
    [1, screenH - 2],
    [screenW - 2, 1],
    [1, 1],
  ];
  const outside = candidates.find(
    ([x, y]) => x < geometry.X || x >= geometry.X + geometry.WIDTH || y < geometry.Y || y >= geometry.Y + geometry.HEIGHT,
  );
  if (!outside) throw new Error('the window covers the whole screen: no place for the pointer off it');
  return outside;
}

async function main() {
  const paths = buildPaths(process.argv);
  const host = path.join(paths.buildDir, 'bench', 'tuq-keystroke-host');
  if (!fs.existsSync(host)) throw new Error(`${host} is missing: build the target tuq-keystroke-host first`);
  const base = process.env.TUQ_BENCH_DIR || (fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir());
  const scratch = fs.mkdtempSync(path.join(base, 'tuq-idle-paint-'));
  const server = await startFakeServer(paths.fakeServer);
  let child = null;
  try {
    const account = {
      TUQ_BENCH_SERVER: server.url,
      TUQ_BENCH_LOGIN: `idle-${crypto.randomBytes(3).toString('hex')}@example.com`,
      TUQ_BENCH_PASSWORD: `idle-${crypto.randomBytes(9).toString('base64url')}`,
    };
    const seeded = spawnSync(host, ['--seed', String(ENTRIES)], { env: deviceEnv(scratch, account), encoding: 'utf8' });
    if (seeded.status !== 0) throw new Error(`seeding failed: ${seeded.stderr}`);

    child = spawn(host, [], { env: deviceEnv(scratch, account), stdio: ['ignore', 'ignore', 'pipe'] });
    const out = benchLines(child);
    const window = findWindow(child.pid);
    xdotool('windowactivate', '--sync', window);
    const login = await out.next('login', 120000);
    await sleep(500);
    xdotool('mousemove', '--window', window, ...login.words, 'click', '1');
    await sleep(200);
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '15', account.TUQ_BENCH_LOGIN);
    xdotool('key', 'Tab');
    xdotool('type', '--delay', '15', account.TUQ_BENCH_PASSWORD);
    xdotool('key', 'Return');
    const title = await (async () => {
      for (let from = 0; ; ) {
        const found = await out.next('title', 120000, from);
        if (found.words.join(' ').includes(`（${ENTRIES}）`)) return found;
        from = found.at + 1;
      }
    })();
    const row = await out.next('row', 5000, title.at);
    const create = await out.next('new', 5000, title.at);
    // Let the first background round and the rows' measuring pass.
    await sleep(3000);
    const pids = webProcesses(child.pid);
    if (pids.length === 0) throw new Error('no WebKitWebProcess under the program');
    const [offX, offY] = offWindow(window);
    const off = () => xdotool('mousemove', String(offX), String(offY));

    const results = [];
    off();
    const listOff = await restShare(pids);
    xdotool('mousemove', '--window', window, ...row.words);
    const listOn = await restShare(pids);
    results.push(['vault list, pointer on its first row', listOn, listOff]);

    xdotool('mousemove', '--window', window, ...create.words, 'click', '1');
    await sleep(1000);
    // The editor stands in the middle of the window.
    const size = xdotool('getwindowgeometry', '--shell', window);
    const dimension = (key) => Number(size.match(new RegExp(`^${key}=(\\d+)`, 'm'))[1]);
    const editorX = String(Math.round(dimension('WIDTH') / 2));
    const editorY = String(Math.round(dimension('HEIGHT') / 2));
    off();
    const editorOff = await restShare(pids);
    xdotool('mousemove', '--window', window, editorX, editorY);
    const editorOn = await restShare(pids);
    results.push(['editor of a new entry, pointer on the editor', editorOn, editorOff]);

    const pct = (x) => `${(100 * x).toFixed(1).padStart(6)} %`;
    console.log(`web process CPU over ${SECONDS} s of rest (share of one core; ${ENTRIES} entries; load average ${os.loadavg()[0].toFixed(2)}):`);
    let allMet = true;
    for (const [label, on, offShare] of results) {
      // A tick or two of rest off the window would make any ratio large: floor the divisor at 1 %.
      const ratio = on / Math.max(offShare, 0.01);
      const met = ratio <= GOAL;
      allMet &&= met;
      console.log(`  ${label.padEnd(48)} on ${pct(on)}  off ${pct(offShare)}  ratio ${ratio.toFixed(2)}  (goal ≤ ${GOAL}: ${met ? 'met' : 'MISSED'})`);
    }
    console.log(allMet ? 'goal met' : 'GOAL MISSED');
  } finally {
    if (child) {
      child.kill('SIGTERM');
      await new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) resolve();
        else child.once('exit', resolve);
      });
    }
    await server.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : err);
  process.exit(1);
});
