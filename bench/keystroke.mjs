// The search as a person feels it: in the real program under Xvfb (openbox managing the window),
// the median time from a key pressed in the search box to the list's new rows on screen, on vaults
// of 20,000 and 50,000 entries, as ratios to the same on a vault of 50, all in one run; a burst of
// five characters typed fast; the resident memory of the host and its web process while typing
// against their resting figure after unlock; and the time from the key that submits the login to
// the first list on screen against its floor (from the host's Return key that submits the login).
//
// Usage (run by hand, not by scripts/test; needs the targets tuq-keystroke-host, tuq-desktop and
// tuq-fake-server built):
//   taskset -c 4,5 node bench/keystroke.mjs build [--keys 30] [--bursts 5] [--sizes 50,20000,50000,50]
//       [--screenshots DIR] [--perf DIR]
// With --perf, the single keys of each start (not the bursts) are also recorded by `perf record`
// (cpu-clock, call graphs) of the host and its web processes, into DIR/keys-<size>-<start>.data,
// and so is each unlock, from the login's Return key to its list on screen, into
// DIR/unlock-<size>-<start>.data.
// Without a display it starts itself again under xvfb-run and desktop/tests/with_window_manager.sh.
//
// Each vault is seeded through save_entry on tuq-fake-server and pushed (nine titles in ten contain
// a "z"), the program is started on it, the driver logs in through the form with xdotool and
// clicks into the search box, then presses "z" and BackSpace in turn: "z" hides the tenth of the
// entries without one (two listings: the vault's and the keyword's), BackSpace brings them back
// (one listing), so every key changes the list. Each kind of key is reported apart; the goals are
// judged on the typed character. The next key is pressed only after the list of the previous one
// is on screen and the page has had a moment of rest. Then come the bursts: "user2" typed at 120 ms
// a key (each key pressed at its own time from the first; the spacing the host received is
// printed) (every key a new keyword, the last matching the entries whose user name starts with
// "user2"), timed from the last key to the final list on screen; between bursts the box is emptied
// and the full list waited for. Keys are pressed once the first background round after unlock has
// ended; the first two keys of each start warm up and are not counted. A size given twice (as in
// the default 50,20000,50000,50) starts the same vault again and pools the keys of both starts,
// which evens out a load that drifts during the run.
//
// The clocks: a key starts when the host hands the key press to the web view ("key" line). The
// list is on screen when the host has painted the web view's frame that shows it: the first paint
// of a large part of the view (a caret's blink paints a few hundred pixels) after the list changed
// (a single key: its list is the only large paint after the change, the list before it being on
// screen long since) or from the frame the page produced after the change on (the last key of a
// burst, whose earlier keys' lists may still reach the screen after it: "presented" line after the
// page's "listed" line, less a slack of a few milliseconds for the frame that overtook the page's
// report). Under Xvfb a paint is on screen when the host's main loop has flushed it, in the same
// turn. The page's own figure (the frame produced, a task after the next animation frame) is
// printed beside it.
//
// Goals, each printed as met or missed: typed character → list on screen at 20,000 ≤ 1.5× the first
// size's figure, at 50,000 ≤ 2×; in the burst at 50,000, last key → final list on screen ≤ 1.5× one
// typed character's time at 50,000; the resident memory of the host plus its web process while
// typing at 50,000 (the highest sum of samples taken every 20 ms) ≤ 1.5× their resting sum (taken
// after unlock, once the first list is drawn and the page has rested); the key that submits the
// login → first list on screen at 50,000 ≤ 1.5× its floor: one Argon2id of the login plus reading
// every row and opening every payload on as many threads as the first listing uses
// (`--open-all`, on the same vault right before and right after each start, the mean of the two, so
// that a load that drifts during the run moves both alike). That ratio is printed for every size and
// start, with the unlock's stages: where the first listing's time went on its way from the command
// thread through the host's main loop to the page's parse, its drawing and the screen. The Return
// key is pressed once the page holds the whole password.
import { spawn, spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPaths, deviceEnv, startFakeServer, webProcesses, xdotool } from '../tests/e2e/lib.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

const KEYS = Math.max(4, Number(option('--keys', '30')) || 30);
const BURSTS = Math.max(1, Number(option('--bursts', '5')) || 5);
const BURST = 'user2';
const BURST_DELAY_MS = 120;
// A paint of at least this many pixels of the view is a list drawn anew, not a caret's blink.
const LARGE_PAINT = 20000;
// How much earlier than the page's report of its frame the host may paint that frame.
const PAINT_SLACK_MS = 25;
const SIZES = option('--sizes', '50,20000,50000,50').split(',').map(Number).filter((n) => n > 0);
const SHOTS = option('--screenshots', '');
const PERF_DIR = option('--perf', '');
const WARM_UP = 2;
const REST_MS = 400;
const STEP_LIMIT_MS = 60000;
const RSS_SAMPLE_MS = 20;
const OPEN_ROUNDS = 5;
// Key → list drawn over the first size's figure, at most.
const KEY_GOALS = new Map([
  [20000, 1.5],
  [50000, 2],
]);
const GOAL_SIZE = 50000;
const RSS_GOAL = 1.5;
const UNLOCK_GOAL = 1.5;
const BURST_GOAL = 1.5;

if (!process.env.DISPLAY) {
  const again = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1280x800x24', path.join(root, 'desktop/tests/with_window_manager.sh'), process.execPath, ...process.argv.slice(1)],
    { stdio: 'inherit' },
  );
  process.exit(again.status === null ? 1 : again.status);
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Types `text` a key every `spacing` ms, each key at its own time from the first on: `xdotool type
// --delay` waits that long after each key's own work, and lands keys closer together than it names.
// The keys go to one xdotool that reads its commands as they come (`xdotool -`): starting a process
// for each key would add its start-up, tens of milliseconds on a loaded machine, to some keys.
async function typeSpaced(text, spacing) {
  const typist = spawn('xdotool', ['-'], { stdio: ['pipe', 'ignore', 'inherit'] });
  const ended = new Promise((resolve, reject) => {
    typist.once('error', reject);
    typist.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xdotool ended with ${code}`))));
  });
  // Awaited once the keys are out: a failure meanwhile is met there, not as an unhandled one.
  ended.catch(() => {});
  // Started and reading before the first key's time.
  typist.stdin.write('sleep 0\n');
  await sleep(50);
  const start = performance.now();
  for (let i = 0; i < text.length; i += 1) {
    const wait = start + i * spacing - performance.now();
    if (wait > 0) await sleep(wait);
    typist.stdin.write(`key --clearmodifiers ${text[i]}\n`);
  }
  typist.stdin.end();
  await ended;
}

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
    // The same from line `from` on; the cursor ends past the line found or where it was, whichever
    // is later.
    async nextFrom(from, match, ms, what) {
      const was = cursor;
      cursor = from;
      try {
        return await this.next(match, ms, what);
      } finally {
        cursor = Math.max(cursor, was);
      }
    },
    skipToEnd() {
      cursor = lines.length;
    },
    get cursor() {
      return cursor;
    },
  };
}

// `perf record` (cpu-clock, call graphs) of the processes `pids` into PERF_DIR/<name>-<n>.data,
// the first n not taken; started a moment before what it records.
async function recordPerf(name, pids) {
  fs.mkdirSync(PERF_DIR, { recursive: true });
  let file;
  for (let n = 1; fs.existsSync((file = path.join(PERF_DIR, `${name}-${n}.data`))); n += 1);
  const perf = spawn('perf', ['record', '-e', 'cpu-clock', '-F', '997', '-g', '-p', pids.join(','), '-o', file], {
    stdio: 'ignore',
  });
  await sleep(500);
  return perf;
}

async function stopPerf(perf) {
  perf.kill('SIGINT');
  await new Promise((resolve) => (perf.exitCode !== null || perf.signalCode !== null ? resolve() : perf.once('exit', resolve)));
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

// The floor of unlock → first list: the medians of one Argon2id of the login and of reading every
// row and opening every payload on the threads the first listing uses. It runs in a process of its
// own, so it moves with the machine's load: each start is judged against the floors measured right
// before and right after it (floor, start, floor, start, floor), never against one taken minutes
// away.
function unlockFloor(host, dir, account) {
  const run = spawnSync(host, ['--open-all', String(OPEN_ROUNDS)], {
    env: deviceEnv(dir, account),
    encoding: 'utf8',
    timeout: 10 * 60 * 1000,
  });
  if (run.status !== 0) throw new Error(`opening the payloads failed: ${run.stderr}`);
  const rounds = [...run.stderr.matchAll(/^floor ([\d.]+) ([\d.]+) ([\d.]+) (\d+) (\d+)$/gm)];
  if (rounds.length !== OPEN_ROUNDS) throw new Error(`unexpected output of --open-all: ${run.stderr}`);
  const kdf = median(rounds.map((r) => Number(r[1])));
  const opening = median(rounds.map((r) => Number(r[2]) + Number(r[3])));
  return { kdf, opening, ms: kdf + opening, threads: Number(rounds[0][4]), count: Number(rounds[0][5]) };
}

// The floor a start is judged against: the mean of the floors on either side of it.
function bracketFloor(before, after) {
  const mean = (pick) => (pick(before) + pick(after)) / 2;
  return {
    kdf: mean((f) => f.kdf),
    opening: mean((f) => f.opening),
    ms: mean((f) => f.ms),
    threads: after.threads,
    count: after.count,
    before: before.ms,
    after: after.ms,
  };
}

// Where an unlock's time went, stage by stage, in the order the first listing passes them: the
// host's lines (the Return key, the login and the listing answered on the command thread, then
// the listing's way through the main loop: "stage NAME AT") and the page's marks ("mark NAME AT",
// User Timing marks of the host script and the list), all in milliseconds since the epoch, then
// the frame produced and its paint on screen. Each stage is the time since the one before it.
function unlockStages(lines, submitAt, frameAt, shownAt) {
  const at = new Map();
  const first = (name, t) => {
    if (!at.has(name) && Number.isFinite(t) && t >= submitAt && t <= shownAt) at.set(name, t);
  };
  let loggedIn = false;
  for (const line of lines) {
    const f = line.split(' ');
    if (line.startsWith('[tuq-bench] command login ')) {
      first('login answered', Number(f[4]));
      loggedIn = true;
    } else if (loggedIn && line.startsWith('[tuq-bench] command list_entries ')) {
      first('listing answered', Number(f[4]));
    } else if (loggedIn && (line.startsWith('[tuq-bench] stage ') || line.startsWith('[tuq-bench] mark '))) {
      first(f[2], Number(f[3]));
    }
  }
  first('frame produced', frameAt);
  first('on screen', shownAt);
  const ordered = [...at].sort((a, b) => a[1] - b[1]);
  const stages = [];
  let previous = submitAt;
  for (const [name, t] of ordered) {
    stages.push({ name, ms: t - previous });
    previous = t;
  }
  return stages;
}

// Entries of a vault seeded with `count` whose user name contains the burst's keyword.
function burstMatches(count) {
  let n = 0;
  for (let i = 0; i < count; i += 1) if (`user${i}@example.com`.includes(BURST)) n += 1;
  return n;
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
  const words = (line) => line.split(' ').slice(2);
  // The time the list's frame reached the screen: the first large paint from `since` on, found in
  // the lines from `from` on.
  const onScreen = (since, from) =>
    out
      .nextFrom(from, (l) => {
        if (!l.startsWith('[tuq-bench] presented ')) return false;
        const [at, area] = words(l).map(Number);
        return at >= since && area >= LARGE_PAINT;
      }, STEP_LIMIT_MS, 'the list painted on screen')
      .then((l) => Number(words(l)[0]));
  try {
    const window = findWindow(child.pid);
    xdotool('windowactivate', '--sync', window);
    const field = await out.next((l) => l.startsWith('[tuq-bench] login '), 120000, 'login form');
    const [fx, fy] = words(field).map(Number);
    await sleep(500);
    xdotool('mousemove', '--window', window, String(fx), String(fy), 'click', '1');
    await sleep(200);
    // A second start may find the name filled in already.
    xdotool('key', 'ctrl+a');
    xdotool('type', '--delay', '15', account.TUQ_BENCH_LOGIN);
    xdotool('key', 'Tab');
    xdotool('type', '--delay', '15', account.TUQ_BENCH_PASSWORD);
    // A person presses Return once the field shows what they typed: the keys typed 15 ms apart
    // reach the page later than that, and a Return pressed at once would wait for the page to
    // take them in, which is not the unlock's time. So Return comes once the page holds the
    // whole password, and a moment of rest.
    const length = account.TUQ_BENCH_PASSWORD.length;
    await out.next((l) => l === `[tuq-bench] typed login-password ${length}`, 60000, 'the password typed');
    await sleep(REST_MS);
    // xdotool returns before the host has read the keys it typed: their lines come later, so the
    // clock starts at the host's line of the Return key itself, not at the first line after here.
    const typed = out.cursor;
    const unlockPerf = PERF_DIR ? await recordPerf(`unlock-${count}`, [child.pid, ...webProcesses(child.pid)]) : null;
    xdotool('key', 'Return');
    const size = `（${count}）`;
    await out.next((l) => l.startsWith('[tuq-bench] title ') && l.includes(size), 300000, `list of ${count}`);
    const titled = out.cursor;
    const where = await out.next((l) => l.startsWith('[tuq-bench] search '), 5000, 'search box');
    const [x, y] = words(where).map(Number);
    const listed = await out.next((l) => l.startsWith('[tuq-bench] listed '), 60000, 'the first list drawn');
    const listedAt = Number(words(listed)[0]);
    // Unlock starts at the key that submits the login: the Return the host handed on.
    const before = out.lines.slice(typed, titled);
    const submitted = before.filter((l) => l.startsWith('[tuq-bench] key ') && words(l)[1] === 'Return');
    if (submitted.length === 0) throw new Error('no Return key seen for the login');
    const submitAt = Number(words(submitted[submitted.length - 1])[0]);
    const logins = before.filter((l) => l.startsWith('[tuq-bench] command login '));
    if (logins.length === 0) throw new Error('no login command answered before the list');
    const unlockedAt = Number(words(logins[logins.length - 1])[2]);
    const unlockShownAt = await onScreen(listedAt - PAINT_SLACK_MS, titled);
    if (unlockPerf) await stopPerf(unlockPerf);
    const unlockToListMs = unlockShownAt - submitAt;
    // What ran on the command thread between the login's key and that frame, and when each answered.
    const unlockCommands = out.lines
      .filter((l) => l.startsWith('[tuq-bench] command '))
      .map((l) => l.split(' '))
      .filter((f) => Number(f[4]) > submitAt && Number(f[4]) <= unlockShownAt)
      .map((f) => `${f[2]} ${Number(f[3]).toFixed(0)} ms (answered at +${(Number(f[4]) - submitAt).toFixed(0)} ms)`);
    // Typing is measured in a vault at rest: the first background round after unlock (at 50,000
    // entries the device that pushed them pulls them back, for some seconds, and each page of the
    // pull changes what the listing reads) has ended once the page has asked for the status it
    // reports. Then the rows' measuring passes.
    await out
      .next((l) => l.startsWith('[tuq-bench] command status '), 180000, 'the first background round')
      .catch(() => console.log('        (no background round ended within 180 s)'));
    await sleep(3000);
    // The page's marks reach the host a moment after the frame they led to.
    const unlockStageTimes = unlockStages(out.lines.slice(typed), submitAt, listedAt, unlockShownAt);
    const web = webProcesses(child.pid);
    const memory = () => ({ host: rssMb(child.pid), web: web.reduce((sum, p) => sum + rssMb(p), 0) });
    const resting = memory();
    let typing = { ...resting };
    const sampler = setInterval(() => {
      const now = memory();
      if (now.host + now.web > typing.host + typing.web) typing = now;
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
    const perf = PERF_DIR ? await recordPerf(`keys-${count}`, [child.pid, ...web]) : null;
    const times = { typed: [], erased: [] };
    const frames = { typed: [], erased: [] };
    const commandMs = [];
    const commands = new Map(); // name → each answer's time
    for (let i = 0; i < KEYS + WARM_UP; i += 1) {
      const typingKey = i % 2 === 0;
      out.skipToEnd();
      const from = out.cursor;
      xdotool('key', '--clearmodifiers', typingKey ? 'z' : 'BackSpace');
      const pressed = await out.next((l) => l.startsWith('[tuq-bench] key '), STEP_LIMIT_MS, `key ${i + 1} in the window`);
      const line = await out.next((l) => l.startsWith('[tuq-bench] drawn '), STEP_LIMIT_MS, `list after key ${i + 1}`);
      const [, drawnAt, changedAt] = words(line).map(Number);
      const keyAt = Number(words(pressed)[0]);
      // From the change on: on a loaded machine the host may paint the frame well before the
      // page's report of it runs. (A host built before the report carried the change: from the
      // frame, less the slack.)
      const since = Number.isFinite(changedAt) ? changedAt : drawnAt - PAINT_SLACK_MS;
      const shownAt = await onScreen(Math.max(keyAt, since), from);
      if (i >= WARM_UP) {
        const kind = typingKey ? 'typed' : 'erased';
        times[kind].push(shownAt - keyAt);
        frames[kind].push(drawnAt - keyAt);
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
    if (perf) await stopPerf(perf);
    // Bursts: the keyword typed fast, timed from its last key to its list on screen.
    const bursts = [];
    const spacings = [];
    const matches = `（${burstMatches(count)}）`;
    for (let b = 0; b < BURSTS; b += 1) {
      out.skipToEnd();
      const from = out.cursor;
      await typeSpaced(BURST, BURST_DELAY_MS);
      const keys = [];
      while (keys.length < BURST.length) {
        keys.push(await out.next((l) => l.startsWith('[tuq-bench] key '), STEP_LIMIT_MS, `key ${keys.length + 1} of burst ${b + 1}`));
      }
      const keyTimes = keys.map((l) => Number(words(l)[0]));
      for (let k = 1; k < keyTimes.length; k += 1) spacings.push(keyTimes[k] - keyTimes[k - 1]);
      const lastKeyAt = keyTimes[keyTimes.length - 1];
      await out.nextFrom(from, (l) => l.startsWith('[tuq-bench] title ') && l.includes(matches), STEP_LIMIT_MS, `the list of "${BURST}"`);
      const drawn = await out.next((l) => l.startsWith('[tuq-bench] listed '), STEP_LIMIT_MS, `the list of "${BURST}" drawn`);
      const drawnAt = Number(words(drawn)[0]);
      const shownAt = await onScreen(Math.max(lastKeyAt, drawnAt - PAINT_SLACK_MS), from);
      bursts.push({ shown: shownAt - lastKeyAt, frame: drawnAt - lastKeyAt });
      // Empty the box and wait for the whole list again.
      await sleep(REST_MS);
      out.skipToEnd();
      xdotool('key', '--clearmodifiers', 'ctrl+a', 'BackSpace');
      await out.next((l) => l.startsWith('[tuq-bench] title ') && l.includes(size), STEP_LIMIT_MS, 'the whole list again');
      await out.next((l) => l.startsWith('[tuq-bench] listed '), STEP_LIMIT_MS, 'the whole list drawn again');
      await sleep(REST_MS * 2);
    }
    clearInterval(sampler);
    const last = memory();
    if (last.host + last.web > typing.host + typing.web) typing = last;
    if (SHOTS) {
      fs.mkdirSync(SHOTS, { recursive: true });
      const shooter = path.join(path.dirname(host), '..', 'desktop', 'tests', 'tuq-test-screenshot');
      spawnSync(shooter, [path.join(SHOTS, `keystroke-${count}.png`)], { stdio: 'inherit' });
    }
    return {
      count,
      times,
      frames,
      bursts,
      spacings,
      commandMs,
      commands,
      unlockToListMs,
      unlockToFrameMs: listedAt - submitAt,
      submitToLoginMs: unlockedAt - submitAt,
      unlockCommands,
      unlockStageTimes,
      resting,
      typing,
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
        vaults.set(count, { dir, account, runs: [], floors: [] });
      }
      const vault = vaults.get(count);
      // The floors on either side of each start, on the same vault: a load that drifts during the
      // run moves both alike.
      if (vault.floors.length === 0) vault.floors.push(unlockFloor(host, vault.dir, vault.account));
      const result = await measure(host, vault.dir, count, vault.account);
      vault.floors.push(unlockFloor(host, vault.dir, vault.account));
      result.floor = bracketFloor(vault.floors[vault.floors.length - 2], vault.floors[vault.floors.length - 1]);
      results.push(result);
      vault.runs.push(result);
      console.log(
        `        unlock: login key → first list on screen ${result.unlockToListMs.toFixed(0)} ms / floor` +
          ` ${result.floor.ms.toFixed(0)} ms (Argon2id ${result.floor.kdf.toFixed(0)} ms + opening` +
          ` ${result.floor.opening.toFixed(0)} ms; floor before ${result.floor.before.toFixed(0)} ms, after` +
          ` ${result.floor.after.toFixed(0)} ms) = ${(result.unlockToListMs / result.floor.ms).toFixed(2)}×`,
      );
      console.log(`        unlock stages: ${result.unlockStageTimes.map((x) => `${x.name} +${x.ms.toFixed(0)}`).join(', ')} ms`);
      const med = (xs) => (xs.length ? median(xs).toFixed(1) : '—');
      console.log(
        `${String(count).padStart(6)} entries: key → list on screen, typed "z" ${med(result.times.typed)} ms` +
          ` over ${result.times.typed.length} keys, BackSpace ${med(result.times.erased)} ms over ${result.times.erased.length}` +
          ` (frame produced in the page: "z" ${med(result.frames.typed)} ms, BackSpace ${med(result.frames.erased)} ms;` +
          ` commands on the command thread ${med(result.commandMs)} ms a key)`,
      );
      console.log(
        `        burst "${BURST}" at ${BURST_DELAY_MS} ms a key, last key → final list on screen:` +
          ` ${result.bursts.map((x) => x.shown.toFixed(0)).join(', ')} ms` +
          ` (frame produced ${result.bursts.map((x) => x.frame.toFixed(0)).join(', ')} ms);` +
          ` keys reached the host ${med(result.spacings)} ms apart (median; ${Math.min(...result.spacings).toFixed(0)}` +
          `–${Math.max(...result.spacings).toFixed(0)} ms)`,
      );
      console.log(
        `        login key → first list on screen ${result.unlockToListMs.toFixed(1)} ms` +
          ` (frame produced ${result.unlockToFrameMs.toFixed(1)} ms, login answered at +${result.submitToLoginMs.toFixed(0)} ms);` +
          ` resident MB host + web: ${result.resting.host.toFixed(0)} + ${result.resting.web.toFixed(0)} at rest,` +
          ` ${result.typing.host.toFixed(0)} + ${result.typing.web.toFixed(0)} at the highest sum while typing`,
      );
      console.log(`        commands between the login key and the first list on screen: ${result.unlockCommands.join(', ')}`);
      const each = [...result.commands].map(([name, ms]) => `${name} ×${ms.length} ${median(ms).toFixed(1)} ms`);
      console.log(`        commands answered while keys waited (count, median): ${each.join(', ')}`);
    }
    for (const result of results) {
      const floor = result.floor;
      console.log(
        `unlock floor around a start at ${result.count}: Argon2id ${floor.kdf.toFixed(1)} ms + reading and opening` +
          ` ${floor.count} payloads on ${floor.threads} threads ${floor.opening.toFixed(1)} ms (medians of ${OPEN_ROUNDS})`,
      );
    }
    // Each stage's median over the starts of a size, in the order of the first start.
    for (const [count, vault] of vaults) {
      const names = vault.runs[0].unlockStageTimes.map((x) => x.name);
      const each = names.map((name) => {
        const times = vault.runs.map((r) => r.unlockStageTimes.find((x) => x.name === name)).filter(Boolean).map((x) => x.ms);
        return `${name} ${median(times).toFixed(0)}`;
      });
      console.log(`unlock stages at ${count} entries (medians over ${vault.runs.length} starts, ms since the stage before): ${each.join(', ')}`);
    }
    const goalVault = vaults.get(GOAL_SIZE);
    console.log(`after: ${loadLine()}`);
    const verdict = (value, limit) => `${value.toFixed(2)}× (goal ≤ ${limit}×: ${value <= limit ? 'met' : 'MISSED'})`;
    const verdicts = [];
    const judged = (value, limit) => {
      verdicts.push(value <= limit);
      return verdict(value, limit);
    };
    // Every run of a size counts towards its median, so a bracket such as 50,5000,50 evens out a
    // machine whose load drifts during the run.
    const pool = (pick) => {
      const pooled = new Map();
      for (const result of results) pooled.set(result.count, [...(pooled.get(result.count) || []), ...pick(result)]);
      return pooled;
    };
    const typedPool = pool((r) => r.times.typed);
    const erasedPool = pool((r) => r.times.erased);
    const burstPool = pool((r) => r.bursts.map((x) => x.shown));
    const [baseline, ...others] = [...typedPool.keys()];
    for (const count of others) {
      const ours = median(typedPool.get(count));
      const base = median(typedPool.get(baseline));
      console.log(
        `typed character to list on screen: ${count} entries ${ours.toFixed(1)} ms / ${baseline} entries ${base.toFixed(1)} ms` +
          ` = ${KEY_GOALS.has(count) ? judged(ours / base, KEY_GOALS.get(count)) : `${(ours / base).toFixed(2)}×`}` +
          ` (medians over ${typedPool.get(count).length} and ${typedPool.get(baseline).length} keys)`,
      );
      const erased = median(erasedPool.get(count));
      const erasedBase = median(erasedPool.get(baseline));
      console.log(
        `BackSpace to list on screen (not judged): ${count} entries ${erased.toFixed(1)} ms / ${baseline} entries` +
          ` ${erasedBase.toFixed(1)} ms = ${(erased / erasedBase).toFixed(2)}×`,
      );
    }
    for (const [count, limit] of KEY_GOALS) {
      if (!typedPool.has(count)) console.log(`keystroke goal at ${count} entries: NOT MEASURED (add ${count} to --sizes)`);
      else if (count === baseline) console.log(`keystroke goal at ${count} entries: NOT MEASURED (name a smaller baseline first in --sizes)`);
    }
    for (const count of typedPool.keys()) {
      const burst = median(burstPool.get(count));
      const typed = median(typedPool.get(count));
      const ratio = burst / typed;
      console.log(
        `burst at ${count} entries: last key → final list on screen ${burst.toFixed(1)} ms / one typed character` +
          ` ${typed.toFixed(1)} ms = ${count === GOAL_SIZE ? judged(ratio, BURST_GOAL) : `${ratio.toFixed(2)}×`}` +
          ` (median over ${burstPool.get(count).length} bursts)`,
      );
    }
    if (goalVault) {
      // The worst start of the vault counts.
      const sum = (m) => m.host + m.web;
      const rest = Math.min(...goalVault.runs.map((r) => sum(r.resting)));
      const typing = Math.max(...goalVault.runs.map((r) => sum(r.typing)));
      console.log(
        `resident memory of host and web process while typing at ${GOAL_SIZE} entries: ${typing.toFixed(1)} MB /` +
          ` ${rest.toFixed(1)} MB at rest = ${judged(typing / rest, RSS_GOAL)}`,
      );
    }
    // Every start against the floors measured on either side of it; the worst start of the goal's vault
    // counts.
    for (const [count, vault] of vaults) {
      const ratio = (r) => r.unlockToListMs / r.floor.ms;
      const each = vault.runs.map((r) => `${r.unlockToListMs.toFixed(0)} / ${r.floor.ms.toFixed(0)} ms = ${ratio(r).toFixed(2)}×`);
      const worst = Math.max(...vault.runs.map(ratio));
      console.log(
        `login key to first list on screen at ${count} entries: ` +
          `${count === GOAL_SIZE ? judged(worst, UNLOCK_GOAL) : `${worst.toFixed(2)}×`} its floor, the worst start` +
          ` (each start: ${each.join('; ')})`,
      );
    }
    if (!goalVault) {
      console.log(`memory, burst and unlock goals at ${GOAL_SIZE} entries: NOT MEASURED (add ${GOAL_SIZE} to --sizes)`);
      verdicts.push(false);
    }
    console.log(verdicts.every(Boolean) ? 'goal met' : 'GOAL MISSED');
  } finally {
    await server.stop();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : err);
  process.exit(1);
});
