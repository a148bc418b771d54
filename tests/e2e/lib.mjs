// Shared pieces of the end-to-end drivers: the fake server on a free port, one start of the real
// tuq-desktop under Xvfb in a scratch data directory, and the "[selftest] {json}" lines it prints;
// for the benchmarks, a device's environment, xdotool and the web processes under a program.
// The drivers build nothing; they take the build directory as their first argument.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';

export function buildPaths(argv) {
  const buildDir = path.resolve(argv[2] || 'build');
  const desktop = path.join(buildDir, 'desktop', 'tuq-desktop');
  const fakeServer = path.join(buildDir, 'tests', 'support', 'tuq-fake-server');
  for (const file of [desktop, fakeServer]) {
    if (!fs.existsSync(file)) throw new Error(`${file} is missing: build the targets tuq-desktop and tuq-fake-server first`);
  }
  return { buildDir, desktop, fakeServer };
}

export function scratchDir(label) {
  return fs.mkdtempSync(path.join(os.tmpdir(), `tuq-e2e-${label}-`));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Ends a child started with detached: true, with everything it started (xvfb-run, Xvfb).
function endGroup(child, signal = 'SIGTERM') {
  if (child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, signal);
  } catch (_) {
    // already gone
  }
}

function waitForExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    const timer = setTimeout(() => {
      endGroup(child, 'SIGKILL');
      resolve();
    }, ms);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

// Starts tuq-fake-server on a free loopback port; resolves once it accepts connections.
export async function startFakeServer(binary) {
  for (let attempt = 0; attempt < 5; attempt += 1) {
    const port = await freePort();
    const child = spawn(binary, ['--port', String(port)], { stdio: ['ignore', 'pipe', 'pipe'], detached: true });
    let output = '';
    const ready = await new Promise((resolve) => {
      const timer = setTimeout(() => resolve(false), 15000);
      const onData = (chunk) => {
        output += chunk.toString();
        if (output.includes('listening on')) {
          clearTimeout(timer);
          resolve(true);
        }
      };
      child.stdout.on('data', onData);
      child.stderr.on('data', onData);
      child.once('exit', () => {
        clearTimeout(timer);
        resolve(false);
      });
    });
    if (ready) {
      return {
        url: `http://127.0.0.1:${port}`,
        async stop() {
          endGroup(child);
          await waitForExit(child, 5000);
        },
      };
    }
    endGroup(child, 'SIGKILL');
    await waitForExit(child, 2000);
  }
  throw new Error('tuq-fake-server did not start');
}

// Runs tuq-desktop once under Xvfb with APPDATA (and the per-user directories) inside `dataDir`
// and the given variables. Resolves when a report with stage "done" or "start-failed" arrives,
// or when the program ends, or after `limitMs`: {reports, final, timedOut, exit, stderr (all of
// it), stderrTail (its last lines)}.
export async function runDesktop(binary, dataDir, vars, limitMs) {
  const home = path.join(dataDir, 'home');
  fs.mkdirSync(home, { recursive: true });
  const env = {
    ...process.env,
    APPDATA: dataDir,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local', 'share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: undefined,
    LIBGL_ALWAYS_SOFTWARE: '1',
    NO_AT_BRIDGE: '1',
    ...vars,
  };
  for (const key of Object.keys(env)) if (env[key] === undefined) delete env[key];
  const child = spawn('xvfb-run', ['-a', '-s', '-screen 0 1280x800x24', binary], {
    env,
    stdio: ['ignore', 'ignore', 'pipe'],
    detached: true,
  });
  const reports = [];
  const tail = [];
  let everything = '';
  let buffered = '';
  let final = null;
  let timedOut = false;
  const finished = new Promise((resolve) => {
    const timer = setTimeout(() => {
      timedOut = true;
      resolve();
    }, limitMs);
    child.stderr.on('data', (chunk) => {
      buffered += chunk.toString();
      everything += chunk.toString();
      let newline;
      while ((newline = buffered.indexOf('\n')) >= 0) {
        const line = buffered.slice(0, newline);
        buffered = buffered.slice(newline + 1);
        tail.push(line);
        if (tail.length > 40) tail.shift();
        if (!line.startsWith('[selftest] ')) continue;
        let report;
        try {
          report = JSON.parse(line.slice('[selftest] '.length));
        } catch (_) {
          continue;
        }
        reports.push(report);
        if (report && (report.stage === 'done' || report.stage === 'start-failed')) {
          final = report;
          clearTimeout(timer);
          resolve();
        }
      }
    });
    child.once('exit', () => {
      clearTimeout(timer);
      resolve();
    });
  });
  await finished;
  const exit = child.exitCode;
  endGroup(child);
  await waitForExit(child, 10000);
  return { reports, final, timedOut, exit, stderr: everything, stderrTail: tail };
}

// With TUQ_E2E_TRANSCRIPT_DIR set, keeps the reports of a driver's run as `<label>.json` there,
// to record the transcripts that the drivers' own tests judge.
export function saveTranscript(label, runs) {
  const dir = process.env.TUQ_E2E_TRANSCRIPT_DIR;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${label}.json`), JSON.stringify(runs, null, 1) + '\n');
}

// The environment of one device for a program started by hand (the benchmarks): everything of
// the program under `dir`, and none of the self-test or flow-test switches of this shell.
export function deviceEnv(dir, extra) {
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

// Runs xdotool and answers what it printed; a failure throws with its message.
export function xdotool(...args) {
  const run = spawnSync('xdotool', args, { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${run.stderr}`);
  return run.stdout.trim();
}

// Every WebKitWebProcess under `pid`, found through the parent links in /proc.
export function webProcesses(pid) {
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
