// End to end, flow-test mode: the nine roles against tuq-fake-server, each in its own start of
// the real tuq-desktop under Xvfb, on the data directory of its device. The recovery code of the
// role code and the uuid that seed saved are handed on; every role must report its own list of
// steps, in order, each passed (flow-judge.mjs).
// Usage: node tests/e2e/flows.mjs BUILD_DIR
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { judgeFlowRole } from './flow-judge.mjs';
import { buildPaths, runDesktop, saveTranscript, scratchDir, startFakeServer } from './lib.mjs';

const LIMIT_MS = Number(process.env.TUQ_E2E_LIMIT_MS) || 240000;

function secret(label) {
  return `${label}-${crypto.randomBytes(9).toString('base64url')}`;
}

async function main() {
  const { desktop, fakeServer } = buildPaths(process.argv);
  const root = scratchDir('flows');
  const server = await startFakeServer(fakeServer);
  const login = `flow-${crypto.randomBytes(4).toString('hex')}@example.com`;
  const p1 = secret('master-one');
  const p2 = secret('master-two');
  const p3 = secret('master-three');
  const s1 = secret('entry-a');
  const s2 = secret('entry-b');
  const handed = { recovery: '', uuid: '' };
  const device = (name) => {
    const dir = path.join(root, name);
    fs.mkdirSync(dir, { recursive: true });
    return dir;
  };
  const base = { TUQ_FLOW_SERVER: server.url, TUQ_FLOW_LOGIN: login };
  // The driver's order; later roles read what earlier ones handed on.
  const roles = [
    ['code', 'code', () => ({})],
    ['seed', 'A', () => ({ ...base, TUQ_FLOW_PASSWORD: p1, TUQ_FLOW_SECRET: s1, TUQ_FLOW_RECOVERY: handed.recovery })],
    ['verify', 'B', () => ({ ...base, TUQ_FLOW_PASSWORD: p1, TUQ_FLOW_SECRET: s1, TUQ_FLOW_UUID: handed.uuid })],
    ['edit', 'B', () => ({ ...base, TUQ_FLOW_PASSWORD: p1, TUQ_FLOW_SECRET: s1, TUQ_FLOW_SECRET_B: s2, TUQ_FLOW_UUID: handed.uuid })],
    ['conflict', 'A', () => ({ ...base, TUQ_FLOW_PASSWORD: p1, TUQ_FLOW_SECRET: s1, TUQ_FLOW_SECRET_B: s2, TUQ_FLOW_UUID: handed.uuid })],
    ['edit', 'B', () => ({ ...base, TUQ_FLOW_PASSWORD: p1, TUQ_FLOW_SECRET: s1, TUQ_FLOW_SECRET_B: s2, TUQ_FLOW_UUID: handed.uuid })],
    ['servercopy', 'A', () => ({ ...base, TUQ_FLOW_PASSWORD: p1, TUQ_FLOW_SECRET: s1, TUQ_FLOW_SECRET_B: s2, TUQ_FLOW_UUID: handed.uuid })],
    ['bulk', 'D', () => ({ ...base, TUQ_FLOW_PASSWORD: p1, TUQ_FLOW_SECRET_B: s2 })],
    // After servercopy the entry holds the second device's password.
    ['recover', 'C', () => ({ ...base, TUQ_FLOW_RECOVERY: handed.recovery, TUQ_FLOW_PASSWORD_NEW: p2, TUQ_FLOW_PASSWORD_OLD: p1, TUQ_FLOW_SECRET: s2, TUQ_FLOW_UUID: handed.uuid })],
    ['change', 'C', () => ({ ...base, TUQ_FLOW_PASSWORD: p2, TUQ_FLOW_PASSWORD_NEW: p3, TUQ_FLOW_SECRET: s2, TUQ_FLOW_UUID: handed.uuid })],
  ];
  let passed = 0;
  let failed = 0;
  const transcript = [];
  try {
    for (const [role, name, vars] of roles) {
      const started = Date.now();
      const plan = vars();
      const run = await runDesktop(
        desktop,
        device(name),
        { TUQ_SELFTEST: undefined, TUQ_FLOWTEST: '1', TUQ_FLOW_ROLE: role, ...plan },
        LIMIT_MS,
      );
      transcript.push({ role, device: name, reports: run.reports });
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      const verdict = judgeFlowRole(role, run, {
        withOldPassword: Boolean(plan.TUQ_FLOW_PASSWORD_OLD),
        secrets: [p1, p2, p3, s1, s2, handed.recovery],
      });
      const okSteps = verdict.steps.filter((s) => s && s.ok === true).length;
      console.log(`${verdict.ok ? '✓' : '✗'} ${role} on device ${name}: ${okSteps}/${verdict.expected.length} steps (${seconds} s)`);
      if (!verdict.ok) {
        failed += 1;
        for (const problem of verdict.problems) console.log('    ' + problem);
        for (const s of verdict.steps) console.log(`    ${s.ok ? '·' : '✗'} ${s.name}${s.detail ? ' — ' + s.detail : ''}`);
        console.log(run.stderrTail.filter((l) => !l.startsWith('[selftest] ')).map((l) => '    | ' + l).join('\n'));
        break;
      }
      passed += 1;
      if (role === 'code') handed.recovery = verdict.handed.recovery_code;
      if (role === 'seed') handed.uuid = verdict.handed.uuid;
    }
  } finally {
    await server.stop();
    fs.rmSync(root, { recursive: true, force: true });
    saveTranscript('flows', transcript);
  }
  failed += roles.length - passed - failed;
  console.log(`e2e flows: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : err);
  process.exit(1);
});
