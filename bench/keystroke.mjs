// The search as a person feels it: in the real program under Xvfb (openbox managing the window),
// the median time from a key pressed in the search box to the frame after the list changed, on a
// vault of 5,000 entries, as a ratio to the same on a vault of 50, both in one run.
//
// Usage (run by hand, not by scripts/test; needs the targets tuq-keystroke-host, tuq-desktop and
// tuq-fake-server built):
//   node bench/keystroke.mjs build [--keys 30] [--sizes 50,5000,50] [--screenshots DIR]
// Without a display it starts itself again under xvfb-run and desktop/tests/with_window_manager.sh.
//
// Each vault is seeded through save_entry on tuq-fake-server and pushed (nine titles in ten contain
// a "z"), the program is started on it, the driver logs in through the form with xdotool and
// clicks into the search box, then presses "z" and BackSpace in turn: "z" hides the tenth of the
// entries without one, BackSpace brings them back, so every key changes the list. The next key is
// pressed only after the list of the previous one has been drawn and the page has had a moment of
// rest. The first two keys of each start warm up and are not counted. A size given twice (as in
// the default 50,5000,50) starts the same vault again and pools the keys of both starts, which
// evens out a load that drifts during the run. The figure is the pooled median of the largest
// vault over that of the first size named; the load average is printed before and after.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPaths, startFakeServer } from '../tests/e2e/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const KEYS = Math.max(4, Number(option('--keys', '30')) || 30);
const SIZES = option('--sizes', '50,5000,50').split(',').map(Number).filter((n) => n > 0);
const SHOTS = option('--screenshots', '');
const WARM_UP = 2;
const REST_MS = 400;
const STEP_LIMIT_MS = 60000;

if (!process.env.DISPLAY) {
  const again = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1280x800x24', path.join(root, 'desktop/tests/with_window_manager.sh'), process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit' },
  );
  process.exit(again.status === null ? 1 : again.status);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function xdotool(...args) {
  const run = spawnSync('xdotool', args, { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout.trim();
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// The environment of one device: everything of the program under `dir`.
function deviceEnv(dir, extra) {
  const home = path.join(dir, 'home');
  fs.mkdirSync(home, { recursive: true });
  const env = {
    ...process.env,
    APPDATA: dir,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    LIBGL_ALWAYS_SOFTWARE: '1',
    NO_AT_BRIDGE: '1',
    ...extra,
  };
  for (const key of ['XDG_RUNTIME_DIR', 'TUQ_SELFTEST', 'TUQ_FLOWTEST']) delete env[key];
  return env;
}

// The host's standard error, line by line, with a wait for the next line that starts with a prefix.
function lineReader(child) {
  const lines = [];
  const waiters = [];
  let buffered = '';
  let ended = false;
  const settle = () => {
    for (let i = waiters.length - 1; i >= 0; i -= 1) {
      const waiter = waiters[i];
      const at = lines.findIndex((line, n) => n >= waiter.from && waiter.match(line));
      if (at >= 0 || ended) {
        waiters.splice(i, 1);
        clearTimeout(waiter.timer);
        if (at >= 0) waiter.resolve({ line: lines[at], next: at + 1 });
        else waiter.reject(new Error('the program ended'));
      }
    }
  };
  child.stderr.on('data', (chunk) => {
    buffered += chunk.toString();
    let newline;
    while ((newline = buffered.indexOf('\n')) >= 0) {
      lines.push(buffered.slice(0, newline));
      buffered = buffered.slice(newline + 1);
    }
    settle();
  });
  child.once('exit', () => {
    ended = true;
    settle();
  });
  let cursor = 0;
  return {
    lines,
    // The next line from the cursor on that `match` accepts; the cursor moves past it.
    next(match, ms, what) {
      return new Promise((resolve, reject) => {
        const waiter = {
          from: cursor,
          match,
          resolve: (found) => {
            cursor = found.next;
            resolve(found.line);
          },
          reject,
          timer: setTimeout(() => {
            waiters.splice(waiters.indexOf(waiter), 1);
            reject(new Error(`no ${what} within ${ms} ms`));
          }, ms),
        };
        waiters.push(waiter);
        settle();
      });
    },
    skipToEnd() {
      cursor = lines.length;
    },
    get cursor() {
      return cursor;
    },
  };
}

function seed(host, dir, count, account) {
  const run = spawnSync(host, ['--seed', String(count)], {
    env: deviceEnv(dir, account),
    encoding: 'utf8',
    timeout: 30 * 60 * 1000,
  });
  if (run.status !== 0) throw new Error(`seeding ${count} entries failed: ${run.stderr}`);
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

async function measure(host, dir, count, account) {
  const child = spawn(host, [], { env: deviceEnv(dir, account), stdio: ['ignore', 'ignore', 'pipe'] });
  const out = lineReader(child);
  try {
    const window = findWindow(child.pid);
    xdotool('windowactivate', '--sync', window);
    const field = await out.next((l) => l.startsWith('[tuq-bench] login '), 120000, 'login form');
    const [fx, fy] = field.split(' ').slice(2).map(Number);
    await sleep(500);
    xdotool('mousemove', '--window', window, String(fx), String(fy), 'click', '1');
    await sleep(200);
    // A second start may find the name filled in already.
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '15', account.TUQ_BENCH_LOGIN);
    xdotool('key', 'Tab');
    xdotool('type', '--delay', '15', account.TUQ_BENCH_PASSWORD);
    xdotool('key', 'Return');
    const size = `（${count}）`;
    await out.next((l) => l.startsWith('[tuq-bench] title ') && l.includes(size), 120000, `list of ${count}`);
    const where = await out.next((l) => l.startsWith('[tuq-bench] search '), 5000, 'search box');
    const [x, y] = where.split(' ').slice(2).map(Number);
    // Let the first background round and the rows' measuring pass before the first key.
    await sleep(3000);
    xdotool('mousemove', '--window', window, String(x), String(y), 'click', '1');
    await sleep(REST_MS);
    const times = { typed: [], erased: [] };
    const pageMs = [];
    const commandMs = [];
    const commands = new Map(); // name → each answer's time
    for (let i = 0; i < KEYS + WARM_UP; i += 1) {
      const typing = i % 2 === 0;
      out.skipToEnd();
      const from = out.cursor;
      xdotool('key', '--clearmodifiers', typing ? 'z' : 'BackSpace');
      const pressed = await out.next((l) => l.startsWith('[tuq-bench] key '), STEP_LIMIT_MS, `key ${i + 1} in the window`);
      const line = await out.next((l) => l.startsWith('[tuq-bench] drawn '), STEP_LIMIT_MS, `list after key ${i + 1}`);
      const [inPage, at] = line.split(' ').slice(2).map(Number);
      const ms = at - Number(pressed.split(' ')[2]);
      if (i >= WARM_UP) {
        (typing ? times.typed : times.erased).push(ms);
        pageMs.push(inPage);
        // The commands answered while this key waited for its list.
        let spent = 0;
        for (const l of out.lines.slice(from, out.cursor)) {
          if (!l.startsWith('[tuq-bench] command ')) continue;
          const [, , name, ms] = l.split(' ');
          spent += Number(ms);
          commands.set(name, [...(commands.get(name) || []), Number(ms)]);
        }
        commandMs.push(spent);
      }
      await sleep(REST_MS);
    }
    if (SHOTS) {
      fs.mkdirSync(SHOTS, { recursive: true });
      const shooter = path.join(path.dirname(host), '..', 'desktop', 'tests', 'tuq-test-screenshot');
      spawnSync(shooter, [path.join(SHOTS, `keystroke-${count}.png`)], { stdio: 'inherit' });
    }
    return { count, times, all: [...times.typed, ...times.erased], pageMs, commandMs, commands };
  } catch (err) {
    const tail = out.lines.slice(-30).map((l) => '    | ' + l).join('\n');
    throw new Error(`${err.message}\n${tail}`);
  } finally {
    child.kill('SIGTERM');
    await new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) resolve();
      else child.once('exit', resolve);
    });
  }
}

function loadLine() {
  const [one, five] = os.loadavg();
  return `load average ${one.toFixed(2)} (1 min) ${five.toFixed(2)} (5 min) on ${os.cpus().length} cores`;
}

async function main() {
  const paths = buildPaths(process.argv);
  const host = path.join(paths.buildDir, 'bench', 'tuq-keystroke-host');
  if (!fs.existsSync(host)) throw new Error(`${host} is missing: build the target tuq-keystroke-host first`);
  // Seeding writes every entry in a transaction of its own: on a memory file system it takes
  // seconds instead of minutes.
  const base = process.env.TUQ_BENCH_DIR || (fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir());
  const scratch = fs.mkdtempSync(path.join(base, 'tuq-keystroke-'));
  const server = await startFakeServer(paths.fakeServer);
  const results = [];
  try {
    console.log(`before: ${loadLine()}`);
    // A size named twice (50,5000,50) measures the same vault again: the drift of the run.
    const vaults = new Map();
    for (const count of SIZES) {
      if (!vaults.has(count)) {
        const dir = path.join(scratch, `vault-${count}`);
        fs.mkdirSync(dir, { recursive: true });
        const account = {
          TUQ_BENCH_SERVER: server.url,
          TUQ_BENCH_LOGIN: `bench-${count}-${crypto.randomBytes(3).toString('hex')}@example.com`,
          TUQ_BENCH_PASSWORD: `bench-${crypto.randomBytes(9).toString('base64url')}`,
        };
        const seeded = Date.now();
        seed(host, dir, count, account);
        console.log(`seeded ${count} entries in ${((Date.now() - seeded) / 1000).toFixed(1)} s`);
        vaults.set(count, { dir, account });
      }
      const { dir, account } = vaults.get(count);
      const result = await measure(host, dir, count, account);
      results.push(result);
      console.log(
        `${String(count).padStart(6)} entries: median ${median(result.all).toFixed(1)} ms over ${result.all.length} keys` +
          ` (typing "z" ${median(result.times.typed).toFixed(1)} ms, BackSpace ${median(result.times.erased).toFixed(1)} ms;` +
          ` from the page's key event ${median(result.pageMs).toFixed(1)} ms;` +
          ` commands on the command thread ${median(result.commandMs).toFixed(1)} ms)`,
      );
      const each = [...result.commands].map(([name, ms]) => `${name} ×${ms.length} ${median(ms).toFixed(1)} ms`);
      console.log(`        commands answered while keys waited (count, median): ${each.join(', ')}`);
    }
    console.log(`after: ${loadLine()}`);
    // Every run of a size counts towards its median, so a bracket such as 50,5000,50 evens out a
    // machine whose load drifts during the run.
    const pooled = new Map();
    for (const result of results) pooled.set(result.count, [...(pooled.get(result.count) || []), ...result.all]);
    const [baseline, ...others] = [...pooled.keys()];
    for (const count of others) {
      const ours = median(pooled.get(count));
      const base = median(pooled.get(baseline));
      console.log(
        `keystroke to list drawn: ${count} entries ${ours.toFixed(1)} ms / ${baseline} entries ${base.toFixed(1)} ms` +
          ` = ${(ours / base).toFixed(2)}× (medians over ${pooled.get(count).length} and ${pooled.get(baseline).length} keys)`,
      );
    }
  } finally {
    await server.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : err);
  process.exit(1);
});
