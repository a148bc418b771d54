// The search as a person feels it: in the real program under Xvfb (openbox managing the window),
// the median time from a key pressed in the search box to the frame after the list changed, on
// vaults of 20,000 and 50,000 entries, as ratios to the same on a vault of 50, all in one run; with
// the host's resident memory while typing against its resting figure after unlock, and the time
// from unlock to the first list drawn against that of opening every payload once.
//
// Usage (run by hand, not by scripts/test; needs the targets tuq-keystroke-host, tuq-desktop and
// tuq-fake-server built):
//   node bench/keystroke.mjs build [--keys 30] [--sizes 50,20000,50000,50] [--screenshots DIR]
// Without a display it starts itself again under xvfb-run and desktop/tests/with_window_manager.sh.
//
// Each vault is seeded through save_entry on tuq-fake-server and pushed (nine titles in ten contain
// a "z"), the program is started on it, the driver logs in through the form with xdotool and
// clicks into the search box, then presses "z" and BackSpace in turn: "z" hides the tenth of the
// entries without one, BackSpace brings them back, so every key changes the list. The next key is
// pressed only after the list of the previous one has been drawn and the page has had a moment of
// rest. Keys are pressed once the first background round after unlock has ended; the first two
// keys of each start warm up and are not counted. A size given twice (as in
// the default 50,20000,50000,50) starts the same vault again and pools the keys of both starts,
// which evens out a load that drifts during the run. The figures are the pooled medians of each
// larger vault over that of the first size named; the load average is printed before and after.
//
// Goals, each printed as met or missed: key → list drawn at 20,000 ≤ 4× the first size's figure,
// at 50,000 ≤ 8×; the host's resident memory while typing at 50,000 (the highest of samples taken
// every 20 ms) ≤ 1.5× its resting figure (taken after unlock, once the first list is drawn and the
// page has rested); unlock (the login command answered) → first list drawn at 50,000 ≤ 1.5× the
// median time the host takes to open every payload of that vault once (`--open-all`, after the
// window is closed, on the same vault).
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

const KEYS = Math.max(4, Number(option('--keys', '30')) || 30);
const SIZES = option('--sizes', '50,20000,50000,50').split(',').map(Number).filter((n) => n > 0);
const SHOTS = option('--screenshots', '');
const WARM_UP = 2;
const REST_MS = 400;
const STEP_LIMIT_MS = 60000;
const RSS_SAMPLE_MS = 20;
const OPEN_ROUNDS = 5;
// Key → list drawn over the first size's figure, at most.
const KEY_GOALS = new Map([
  [20000, 4],
  [50000, 8],
]);
const GOAL_SIZE = 50000;
const RSS_GOAL = 1.5;
const UNLOCK_GOAL = 1.5;

if (!process.env.DISPLAY) {
  const again = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1280x800x24', path.join(root, 'desktop/tests/with_window_manager.sh'), process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit' },
  );
  process.exit(again.status === null ? 1 : again.status);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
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

// Resident memory of a process in MB, or 0 once it is gone.
function rssMb(pid) {
  try {
    const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    const found = /^VmRSS:\s+(\d+) kB/m.exec(status);
    return found ? Number(found[1]) / 1024 : 0;
  } catch (_) {
    return 0;
  }
}

// The median time of opening every payload of the vault once, as the first listing must.
function openAllMs(host, dir, account) {
  const run = spawnSync(host, ['--open-all', String(OPEN_ROUNDS)], {
    env: deviceEnv(dir, account),
    encoding: 'utf8',
    timeout: 10 * 60 * 1000,
  });
  if (run.status !== 0) throw new Error(`opening the payloads failed: ${run.stderr}`);
  const rounds = [...run.stderr.matchAll(/^opened (\d+) payloads in ([\d.]+) ms$/gm)];
  if (rounds.length !== OPEN_ROUNDS) throw new Error(`unexpected output of --open-all: ${run.stderr}`);
  return { count: Number(rounds[0][1]), ms: median(rounds.map((r) => Number(r[2]))) };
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
    const typed = out.cursor;
    await out.next((l) => l.startsWith('[tuq-bench] title ') && l.includes(size), 300000, `list of ${count}`);
    const titled = out.cursor;
    const where = await out.next((l) => l.startsWith('[tuq-bench] search '), 5000, 'search box');
    const [x, y] = where.split(' ').slice(2).map(Number);
    const listed = await out.next((l) => l.startsWith('[tuq-bench] listed '), 60000, 'the first list drawn');
    // Unlocked when the login command answered, the last before the list of the vault's size.
    const logins = out.lines.slice(typed, titled).filter((l) => l.startsWith('[tuq-bench] command login '));
    if (logins.length === 0) throw new Error('no login command answered before the list');
    const unlockedAt = Number(logins[logins.length - 1].split(' ')[4]);
    const unlockToListMs = Number(listed.split(' ')[2]) - unlockedAt;
    // What ran on the command thread between unlock and that frame, and when each answered.
    const listedAt = Number(listed.split(' ')[2]);
    const unlockCommands = out.lines
      .filter((l) => l.startsWith('[tuq-bench] command '))
      .map((l) => l.split(' '))
      .filter((f) => Number(f[4]) > unlockedAt && Number(f[4]) <= listedAt)
      .map((f) => `${f[2]} ${Number(f[3]).toFixed(0)} ms (answered at +${(Number(f[4]) - unlockedAt).toFixed(0)} ms)`);
    // Typing is measured in a vault at rest: the first background round after unlock (at 50,000
    // entries the device that pushed them pulls them back, for some seconds, and each page of the
    // pull changes what the listing reads) has ended once the page has asked for the status it
    // reports. Then the rows' measuring passes.
    await out
      .next((l) => l.startsWith('[tuq-bench] command status '), 180000, 'the first background round')
      .catch(() => console.log('        (no background round ended within 180 s)'));
    await sleep(3000);
    const restingRss = rssMb(child.pid);
    let typingRss = restingRss;
    const sampler = setInterval(() => {
      typingRss = Math.max(typingRss, rssMb(child.pid));
    }, RSS_SAMPLE_MS);
    // A click that lands while the page is still busy may miss the box: click until it has the focus.
    for (let attempt = 1; ; attempt += 1) {
      out.skipToEnd();
      xdotool('mousemove', '--window', window, String(x), String(y), 'click', '1');
      try {
        await out.next((l) => l === '[tuq-bench] focus search', 5000, 'the focus in the search box');
        break;
      } catch (err) {
        if (attempt === 5) throw err;
      }
    }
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
    clearInterval(sampler);
    typingRss = Math.max(typingRss, rssMb(child.pid));
    if (SHOTS) {
      fs.mkdirSync(SHOTS, { recursive: true });
      const shooter = path.join(path.dirname(host), '..', 'desktop', 'tests', 'tuq-test-screenshot');
      spawnSync(shooter, [path.join(SHOTS, `keystroke-${count}.png`)], { stdio: 'inherit' });
    }
    return {
      count,
      times,
      all: [...times.typed, ...times.erased],
      pageMs,
      commandMs,
      commands,
      unlockToListMs,
      unlockCommands,
      restingRss,
      typingRss,
    };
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
        vaults.set(count, { dir, account, runs: [] });
      }
      const vault = vaults.get(count);
      const result = await measure(host, vault.dir, count, vault.account);
      results.push(result);
      vault.runs.push(result);
      console.log(
        `${String(count).padStart(6)} entries: median ${median(result.all).toFixed(1)} ms over ${result.all.length} keys` +
          ` (typing "z" ${median(result.times.typed).toFixed(1)} ms, BackSpace ${median(result.times.erased).toFixed(1)} ms;` +
          ` from the page's key event ${median(result.pageMs).toFixed(1)} ms;` +
          ` commands on the command thread ${median(result.commandMs).toFixed(1)} ms)`,
      );
      console.log(
        `        unlock → first list drawn ${result.unlockToListMs.toFixed(1)} ms;` +
          ` host resident ${result.restingRss.toFixed(1)} MB at rest, ${result.typingRss.toFixed(1)} MB at most while typing`,
      );
      console.log(`        commands between unlock and the first list drawn: ${result.unlockCommands.join(', ')}`);
      const each = [...result.commands].map(([name, ms]) => `${name} ×${ms.length} ${median(ms).toFixed(1)} ms`);
      console.log(`        commands answered while keys waited (count, median): ${each.join(', ')}`);
    }
    // Opening every payload once, on the vault of the goal, when no window runs.
    const goalVault = vaults.get(GOAL_SIZE);
    const opening = goalVault ? openAllMs(host, goalVault.dir, goalVault.account) : null;
    if (opening) {
      console.log(`opening every payload once: ${opening.count} payloads in ${opening.ms.toFixed(1)} ms (median of ${OPEN_ROUNDS})`);
    }
    console.log(`after: ${loadLine()}`);
    const verdict = (value, limit) => `${value.toFixed(2)}× (goal ≤ ${limit}×: ${value <= limit ? 'met' : 'MISSED'})`;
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
          ` = ${KEY_GOALS.has(count) ? verdict(ours / base, KEY_GOALS.get(count)) : `${(ours / base).toFixed(2)}×`}` +
          ` (medians over ${pooled.get(count).length} and ${pooled.get(baseline).length} keys)`,
      );
    }
    for (const [count, limit] of KEY_GOALS) {
      if (!pooled.has(count)) console.log(`keystroke goal at ${count} entries: NOT MEASURED (add ${count} to --sizes)`);
      else if (count === baseline) console.log(`keystroke goal at ${count} entries: NOT MEASURED (name a smaller baseline first in --sizes)`);
    }
    if (goalVault) {
      // The worst start of the vault counts.
      const rest = Math.min(...goalVault.runs.map((r) => r.restingRss));
      const typing = Math.max(...goalVault.runs.map((r) => r.typingRss));
      console.log(
        `host resident memory while typing at ${GOAL_SIZE} entries: ${typing.toFixed(1)} MB / ${rest.toFixed(1)} MB at rest` +
          ` = ${verdict(typing / rest, RSS_GOAL)}`,
      );
      const unlock = Math.max(...goalVault.runs.map((r) => r.unlockToListMs));
      console.log(
        `unlock to list drawn at ${GOAL_SIZE} entries: ${unlock.toFixed(1)} ms / opening every payload ${opening.ms.toFixed(1)} ms` +
          ` = ${verdict(unlock / opening.ms, UNLOCK_GOAL)}`,
      );
    } else {
      console.log(`memory and unlock goals at ${GOAL_SIZE} entries: NOT MEASURED (add ${GOAL_SIZE} to --sizes)`);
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
