// Nothing changes, nothing is drawn: what each screen of the real program costs at rest, as the
// share of one core that the host's process, the web view's processes and the X server use while
// the screen stands open and nothing happens, in the program under Xvfb (openbox managing the
// window), on a vault of 50,000 entries. Screens, in turn: the vault list (pointer on its first
// row), the search box focused (its caret shown), an entry's drawer, the import dialog, the
// settings, the settings' sync and conflicts panel, the account centre, and the editor of a new
// entry (its title field focused). Goal: every screen at rest under 2 % of a core, host, web
// processes and X server together (the X server draws what the host paints into the window, so a
// paint costs there too).
//
// Usage (run by hand, not by scripts/test; needs the targets tuq-keystroke-host and
// tuq-fake-server built), pinned to two cores:
//   taskset -c 4,5 node bench/idle_paint.mjs build [--seconds 20] [--entries 50000] [--perf DIR]
//       [--screenshots DIR]
// With --screenshots, the screen is saved as DIR/<screen>.png at the end of each rest (as it
// stands then: a focused field shows its caret; needs the target tuq-test-screenshot).
// With --perf, each rest is also recorded by `perf record` (cpu-clock, call graphs) of the host,
// its web processes and the X server, into DIR/<screen>.data.
// Without a display it starts itself again under xvfb-run and desktop/tests/with_window_manager.sh.
// The web view's acceleration policy the program chose is printed (TUQ_ACCELERATED_COMPOSITING
// set in the environment forces it, as for the program).
//
// The CPU time is read from /proc/<pid>/stat (user + system) of the host, of every process under
// it (the web view's web and network processes) and of the Xvfb serving $DISPLAY, before and
// after each rest; each rest follows a settling pause after the screen opened. Beside it, what the
// time went on: the web view's paints into the window over the rest (the host's "presented" lines:
// how many a second, the median one's pixels and the pixels painted a second in all), how often
// the processes' threads woke a second (/proc/<pid>/task/*/status) and which threads woke most,
// the page's commands answered meanwhile (a background round runs every few seconds) and the bytes
// the host read. A caret's blink would paint a few dozen pixels, but each kept the web view's
// display link running for some twenty frames: the program draws its carets steadily.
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

const SECONDS = Math.max(5, Number(option('--seconds', '20')) || 20);
const ENTRIES = Math.max(20, Number(option('--entries', '50000')) || 50000);
const PERF_DIR = option('--perf', '');
const SHOTS = option('--screenshots', '');
const SETTLE_MS = 2000;
// Share of one core, host, web processes and X server together, at most.
const GOAL = 0.02;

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

// Times the threads of the processes were switched in so far (voluntary and not): a thread woken
// by a timer, a message or a frame clock counts once per wake-up, however little it does then.
function wakeups(pids) {
  const counts = new Map();
  for (const p of pids) {
    for (const task of fs.readdirSync(`/proc/${p}/task`)) {
      try {
        const status = fs.readFileSync(`/proc/${p}/task/${task}/status`, 'utf8');
        let count = 0;
        for (const m of status.matchAll(/^(?:non)?voluntary_ctxt_switches:\s+(\d+)$/gm)) count += Number(m[1]);
        counts.set(task, { count, name: /^Name:\s+(.*)$/m.exec(status)[1] });
      } catch (_) {
        // the thread ended meanwhile
      }
    }
  }
  return counts;
}

// Bytes the process read through system calls so far (files and sockets alike: the store's pages
// and the server's answers).
function bytesRead(pid) {
  return Number(/^rchar:\s+(\d+)$/m.exec(fs.readFileSync(`/proc/${pid}/io`, 'utf8'))[1]);
}

// The wake-ups between two counts of the same processes, in all and by thread name (the names
// that woke most first): those of threads that ended meanwhile are left out, a thread started
// meanwhile counts from nothing.
function wakeupsBetween(before, after, seconds) {
  let all = 0;
  const byName = new Map();
  for (const [task, { count, name }] of after) {
    const n = count - (before.get(task)?.count ?? 0);
    all += n;
    byName.set(name, (byName.get(name) ?? 0) + n);
  }
  const busiest = [...byName]
    .filter(([, n]) => n / seconds >= 1)
    .sort((a, b) => b[1] - a[1])
    .slice(0, 4)
    .map(([name, n]) => `${name} ${Math.round(n / seconds)}`);
  return { perSecond: all / seconds, busiest };
}

// The share of a core the host, its web processes and the X server each use over SECONDS of
// rest, their threads' wake-ups a second, and the paints of the web view into the window meanwhile
// (the host's "presented AT AREA" lines): how many a second, the median of their pixels and the
// pixels a second in all.
async function restShare(host, web, x, out) {
  await sleep(SETTLE_MS);
  const before = [cpuSeconds([host]), cpuSeconds(web), cpuSeconds([x])];
  const wokenBefore = [wakeups([host]), wakeups(web), wakeups([x])];
  const readBefore = bytesRead(host);
  const firstLine = out.lines.length;
  const started = Date.now();
  await sleep(SECONDS * 1000);
  const seconds = (Date.now() - started) / 1000;
  const areas = out.lines
    .slice(firstLine)
    .filter((l) => l.startsWith('[tuq-bench] presented '))
    .map((l) => Number(l.split(' ')[3]));
  const sorted = [...areas].sort((a, b) => a - b);
  // The page's commands answered meanwhile (a background round that finds nothing asks for the
  // status alone): name → how many, and their time on the command thread in all.
  const commands = new Map();
  for (const l of out.lines.slice(firstLine)) {
    if (!l.startsWith('[tuq-bench] command ')) continue;
    const [, , name, ms] = l.split(' ');
    const seen = commands.get(name) ?? { count: 0, ms: 0 };
    commands.set(name, { count: seen.count + 1, ms: seen.ms + Number(ms) });
  }
  return {
    commands,
    hostRead: (bytesRead(host) - readBefore) / seconds,
    host: (cpuSeconds([host]) - before[0]) / seconds,
    web: (cpuSeconds(web) - before[1]) / seconds,
    x: (cpuSeconds([x]) - before[2]) / seconds,
    hostWakeups: wakeupsBetween(wokenBefore[0], wakeups([host]), seconds),
    webWakeups: wakeupsBetween(wokenBefore[1], wakeups(web), seconds),
    xWakeups: wakeupsBetween(wokenBefore[2], wakeups([x]), seconds),
    paints: areas.length / seconds,
    area: sorted.length ? sorted[Math.floor(sorted.length / 2)] : 0,
    pixels: areas.reduce((sum, a) => sum + a, 0) / seconds,
  };
}

function descendants(pid) {
  const parents = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch (_) {
      // gone meanwhile
    }
  }
  const under = (p) => {
    for (let q = parents.get(p); q; q = parents.get(q)) if (q === pid) return true;
    return false;
  };
  return [...parents.keys()].filter(under);
}

// The Xvfb whose display is $DISPLAY: the one named with it on its command line.
function xServer() {
  const display = process.env.DISPLAY;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (path.basename(args[0]) === 'Xvfb' && args.includes(display)) return Number(entry);
    } catch (_) {
      // gone meanwhile, or not ours to read
    }
  }
  throw new Error(`no Xvfb serving ${display}`);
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
    const seeding = Date.now();
    const seeded = spawnSync(host, ['--seed', String(ENTRIES)], {
      env: deviceEnv(scratch, account),
      encoding: 'utf8',
      timeout: 30 * 60 * 1000,
    });
    if (seeded.status !== 0) throw new Error(`seeding failed: ${seeded.stderr}`);
    console.log(`seeded ${ENTRIES} entries in ${((Date.now() - seeding) / 1000).toFixed(1)} s`);

    child = spawn(host, [], { env: deviceEnv(scratch, account), stdio: ['ignore', 'ignore', 'pipe'] });
    const out = benchLines(child);
    const window = findWindow(child.pid);
    xdotool('windowactivate', '--sync', window);
    const policy = await out.next('acceleration', 60000);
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
        const found = await out.next('title', 300000, from);
        if (found.words.join(' ').includes(`（${ENTRIES}）`)) return found;
        from = found.at + 1;
      }
    })();
    // The first background round after unlock (at 50,000 entries it pulls the seeded entries back
    // for some seconds) has ended once the page has asked for the status it reports.
    for (let from = title.at; ; ) {
      const found = await out.next('command', 180000, from).catch(() => null);
      if (!found || found.words[0] === 'status') break;
      from = found.at + 1;
    }
    await sleep(3000);
    const web = descendants(child.pid);
    if (web.length === 0) throw new Error('no web view process under the program');
    const x = xServer();

    // Where NAME shows: its place in the first spots reported after line `from` that name it.
    const spot = async (name, from) => {
      for (let at = from; ; ) {
        const found = await out.next('spots', 10000, at);
        for (let n = found.at - 1; n >= at; n -= 1) {
          const words = out.lines[n].split(' ');
          if (words[1] === 'at' && words[2] === name) return words.slice(3);
          if (words[1] === 'spots') break;
        }
        at = found.at + 1;
      }
    };
    const click = (at) => xdotool('mousemove', '--window', window, ...at, 'click', '1');
    const results = [];
    const rest = async (label) => {
      let perf = null;
      if (PERF_DIR) {
        fs.mkdirSync(PERF_DIR, { recursive: true });
        const file = path.join(PERF_DIR, `${label.replace(/[^a-z]+/g, '-')}.data`);
        perf = spawn('perf', ['record', '-e', 'cpu-clock', '-F', '997', '-g', '-p', [child.pid, ...web, x].join(','), '-o', file,
          '--', 'sleep', String(SECONDS + SETTLE_MS / 1000)], { stdio: 'ignore' });
      }
      const share = await restShare(child.pid, web, x, out);
      // The last element that took the focus before the rest (a text field blinks its caret
      // while it holds it; a blur reports nothing, so a field since left reads here too).
      const focused = out.lines.filter((l) => l.startsWith('[tuq-bench] focus ')).pop();
      results.push([label, share, focused ? focused.split(' ')[2] : '-']);
      if (SHOTS) {
        fs.mkdirSync(SHOTS, { recursive: true });
        const shooter = path.join(paths.buildDir, 'desktop', 'tests', 'tuq-test-screenshot');
        const shot = spawnSync(shooter, [path.join(SHOTS, `${label.replace(/[^a-z]+/g, '-')}.png`)], { encoding: 'utf8' });
        if (shot.status !== 0) throw new Error(`the screenshot failed: ${shot.error || shot.stderr}`);
      }
      if (perf) await new Promise((resolve) => (perf.exitCode !== null ? resolve() : perf.once('exit', resolve)));
    };

    // Spots reported so far (the list is up), then each screen in turn.
    let from = title.at;
    xdotool('mousemove', '--window', window, ...(await spot('row', from)));
    await rest('vault list');

    from = out.lines.length;
    click(await spot('search', title.at));
    await out.next('focus', 5000, from);
    await rest('search box focused');

    from = out.lines.length;
    click(await spot('row', title.at));
    await spot('detail-back', from);
    await rest('entry drawer');
    from = out.lines.length;
    xdotool('key', 'Escape');
    await out.next('spots', 10000, from);

    from = out.lines.length;
    click(await spot('import', title.at));
    await out.next('spots', 10000, from);
    await rest('import dialog');
    from = out.lines.length;
    xdotool('key', 'Escape');
    await out.next('spots', 10000, from);

    from = out.lines.length;
    click(await spot('account', title.at));
    const settingsAt = await spot('settings', from);
    from = out.lines.length;
    click(settingsAt);
    const syncTab = await spot('sync-tab', from);
    await rest('settings');
    from = out.lines.length;
    click(syncTab);
    await sleep(500);
    await rest('sync and conflicts');
    from = out.lines.length;
    click(await spot('settings-back', title.at));
    await out.next('spots', 10000, from);

    from = out.lines.length;
    click(await spot('account', title.at));
    const centreAt = await spot('account-centre', from);
    from = out.lines.length;
    click(centreAt);
    const centreBack = await spot('account-back', from);
    await rest('account centre');
    from = out.lines.length;
    click(centreBack);
    await out.next('spots', 10000, from);

    from = out.lines.length;
    const create = await spot('new', title.at);
    click(create);
    await out.next('focus', 5000, from);
    // The pointer rests on the editor, in the middle of the window.
    const size = xdotool('getwindowgeometry', '--shell', window);
    const dimension = (key) => Number(size.match(new RegExp(`^${key}=(\\d+)`, 'm'))[1]);
    xdotool('mousemove', '--window', window, String(Math.round(dimension('WIDTH') / 2)), String(Math.round(dimension('HEIGHT') / 2)));
    await rest('editor of a new entry');

    const pct = (x) => `${(100 * x).toFixed(2).padStart(6)} %`;
    console.log(
      `CPU at rest over ${SECONDS} s per screen (share of one core; ${ENTRIES} entries; ${os.availableParallelism()} cores; acceleration policy ${policy.words[0]}, WebKit's own default ${policy.words[2]};` +
        ` load average ${os.loadavg()[0].toFixed(2)}):`,
    );
    let allMet = true;
    for (const [label, share, focused] of results) {
      const all = share.host + share.web + share.x;
      const met = all < GOAL;
      allMet &&= met;
      console.log(
        `  ${label.padEnd(24)} host ${pct(share.host)}  web ${pct(share.web)}  X ${pct(share.x)}  together ${pct(all)}` +
          `  (goal < ${100 * GOAL} %: ${met ? 'met' : 'MISSED'})  paints ${share.paints.toFixed(2)}/s, median ${Math.round(share.area)} px,` +
          ` ${Math.round(share.pixels)} px/s  wake-ups/s host ${Math.round(share.hostWakeups.perSecond)}` +
          ` web ${Math.round(share.webWakeups.perSecond)} X ${Math.round(share.xWakeups.perSecond)}  last focusin ${focused}`,
      );
      console.log(
        `  ${''.padEnd(24)} threads that woke most (a second): host ${share.hostWakeups.busiest.join(', ') || '-'};` +
          ` web ${share.webWakeups.busiest.join(', ') || '-'}; commands answered:` +
          ` ${[...share.commands].map(([name, c]) => `${name} ×${c.count} ${c.ms.toFixed(1)} ms`).join(', ') || '-'};` +
          ` the host read ${(share.hostRead / 1024).toFixed(1)} KiB/s`,
      );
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
