// Judges one flow role's start of the program from what it printed: its "[selftest]" reports
// and its whole standard error. Kept apart from the running so the drivers' own tests can judge
// recorded transcripts, mutated one way at a time.
import { expectedSteps } from './flow-steps.mjs';

const quote = (name) => `「${name}」`;

// The reported step names against the expected list. A run that stopped early is held to the
// part of the list it reached.
function stepProblems(expected, reported, finished) {
  const wanted = finished ? expected : expected.slice(0, reported.length);
  if (wanted.length === reported.length && wanted.every((name, i) => reported[i] === name)) return [];
  const problems = [];
  for (const name of wanted) if (!reported.includes(name)) problems.push(`step missing: ${quote(name)}`);
  for (const name of reported) if (!expected.includes(name)) problems.push(`step not in the role's list: ${quote(name)}`);
  if (problems.length === 0) problems.push(`steps out of order or repeated: ${reported.map(quote).join(' → ')}`);
  return problems;
}

function finalReport(reports) {
  for (let i = reports.length - 1; i >= 0; i -= 1) {
    const r = reports[i];
    if (r && (r.stage === 'done' || r.stage === 'start-failed')) return r;
  }
  return null;
}

// run: {reports, stderr, timedOut, exit}; options: withOldPassword (the recover plan carries
// one), secrets (values the standard error must never quote). Answers {ok, done, steps,
// expected, problems, handed}: handed holds what the role passes on (recovery_code, uuid).
export function judgeFlowRole(role, run, { withOldPassword = false, secrets = [] } = {}) {
  const expected = expectedSteps(role, { withOldPassword });
  const reports = Array.isArray(run.reports) ? run.reports : [];
  const done = finalReport(reports);
  const steps = done && Array.isArray(done.steps) ? done.steps : [];
  const problems = [];
  const handed = {};

  if (!done) {
    problems.push(`no done report (${run.timedOut ? 'time limit reached' : 'program ended with ' + run.exit})`);
  } else if (done.stage !== 'done') {
    problems.push('start failed: ' + JSON.stringify(done));
  } else {
    if (done.kind !== 'flow' || done.role !== role) problems.push(`done report of kind ${done.kind}, role ${done.role}`);
    if (done.ok !== true) problems.push(`stopped at ${quote(done.stopped)}: ${done.error}`);
    else if (done.error !== '' || done.stopped !== '') problems.push(`ok, yet error ${quote(done.error)} at ${quote(done.stopped)}`);
    const announced = reports.filter((r) => r && r.stage === 'flow-start');
    if (announced.length !== 1 || announced[0].role !== role || announced[0].steps !== expected.length) {
      problems.push(`flow-start announced ${announced.map((r) => `${r.steps} steps of ${r.role}`).join(', ') || 'nothing'}, the role has ${expected.length}`);
    }
    problems.push(...stepProblems(expected, steps.map((s) => s && s.name), done.ok === true));
    const failedSteps = steps.filter((s) => !s || s.ok !== true);
    if (done.ok === true && failedSteps.length) problems.push(`${failedSteps.length} step(s) reported failed in an ok run`);
    const artifacts = done.artifacts && typeof done.artifacts === 'object' ? done.artifacts : {};
    if (role === 'code') {
      handed.recovery_code = String(artifacts.recovery_code || '');
      if (!handed.recovery_code.startsWith('TQ-')) problems.push('the code role handed on no recovery code');
    }
    if (role === 'seed') {
      handed.uuid = String(artifacts.uuid || '');
      if (handed.uuid === '') problems.push('the seed role handed on no uuid');
    }
  }

  // Nothing the program writes may quote a password or an entry's secret; the recovery code
  // appears only where the code role hands it on.
  let stderr = String(run.stderr || '');
  if (role === 'code' && handed.recovery_code) stderr = stderr.split(handed.recovery_code).join('');
  const leaked = secrets.filter((v) => v !== '' && stderr.includes(v));
  if (leaked.length) problems.push(`the standard error stream quotes ${leaked.length} secret value(s) of this run`);

  return { ok: problems.length === 0, done, steps, expected, problems, handed };
}
