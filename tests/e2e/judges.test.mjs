// The drivers' own tests: the judges of selftest.mjs and flows.mjs on transcripts recorded from
// a real run of the program (transcripts/, recorded with TUQ_E2E_TRANSCRIPT_DIR), first as
// recorded, which must pass, then mutated one way per row of the table, which must fail. The
// change role that logs in with the wrong old password cannot show in a transcript; the page's
// flow journey (16-flow) fails that role against a server that still lets the old password in.
// Usage: node tests/e2e/judges.test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { judgeFlowRole } from './flow-judge.mjs';
import { expectedSteps } from './flow-steps.mjs';
import { INTERFACE_CHECKS, judgeSelfTest } from './selftest-judge.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const load = (name) => JSON.parse(fs.readFileSync(path.join(here, 'transcripts', name), 'utf8'));
const copy = (value) => JSON.parse(JSON.stringify(value));

// ---- self-test ----

const SELFTEST = load('selftest.json');
const stage = (reports, name) => reports.find((r) => r.stage === name);
const doneOf = (reports) => stage(reports, 'done');

// Removes the case at `index` everywhere the page would have left it out.
function dropCase(reports, index) {
  const cmd = doneOf(reports).results[index].cmd;
  const out = reports.filter((r) => !(r.stage === 'case' && r.cmd === cmd));
  const done = doneOf(out);
  done.results.splice(index, 1);
  done.bound -= 1;
  stage(out, 'start').cases -= 1;
  return out;
}

function failCase(reports, index, error) {
  Object.assign(doneOf(reports).results[index], { ok: false, error, detail: undefined });
  return reports;
}

// One row a mutation: its name, the problem the judge must name, and the mutation.
const SELFTEST_MUTATIONS = [
  // The program as it ran with #view-detail hidden by a style rule: the page still said ok.
  ['the drawer check fails (view-detail hidden by CSS)', /interface check failed: 「界面：进详情时/, (r) => failCase(r, 0, '#view-detail 算出来的 display 是 none —— 用户看到的会是「整屏只剩背景色」')],
  ['the body-children check fails', /interface check failed: 「界面：每一屏/, (r) => failCase(r, 1, '这些没有直接挂在 body 上：editor 挂在 #view-main 里面')],
  ['the overlay check fails', /interface check failed: 「界面：启动时/, (r) => failCase(r, 2, '这些浮层在启动时是显示着的：import=flex')],
  ['an interface check is left out of the list', /interface check 2 missing/, (r) => dropCase(r, 1)],
  ['an interface check is renamed', /interface check 1 missing/, (r) => {
    const done = doneOf(r);
    const renamed = done.results[0].cmd + '（改过名）';
    r.find((x) => x.stage === 'case' && x.cmd === done.results[0].cmd).cmd = renamed;
    done.results[0].cmd = renamed;
    return r;
  }],
  ['a case report is missing', /37 case reports, the start announced 38/, (r) => {
    const i = r.findIndex((x) => x.stage === 'case' && x.cmd === 'sync_now');
    r.splice(i, 1);
    return r;
  }],
  ['a result is missing from the done report', /37 results, the start announced 38/, (r) => {
    const done = doneOf(r);
    done.results.pop();
    done.bound -= 1;
    return r;
  }],
  ['the start announces a case that never ran', /the start announced 39/, (r) => {
    stage(r, 'start').cases += 1;
    return r;
  }],
  ['a command is unbound', /1 command\(s\) unbound: list_entries/, (r) => {
    const index = doneOf(r).results.findIndex((x) => x.cmd === 'list_entries');
    failCase(r, index, 'invalid args `keyword` for command `list_entries`: command list_entries missing required key keyword');
    const done = doneOf(r);
    done.unbound = [done.results[index]];
    done.ok = false;
    return r;
  }],
  ['a command is unbound yet the page says ok', /1 command\(s\) unbound: status/, (r) => {
    const done = doneOf(r);
    done.unbound = [{ cmd: 'status', ok: false, error: 'missing required key x' }];
    return r;
  }],
  ['the wrong-arguments probe is not refused', /probe was not refused/, (r) => {
    doneOf(r).negative = { rejected: false, error: '本该失败却成功了' };
    return r;
  }],
  ['the page reports ok false', /the page reported ok: false/, (r) => {
    doneOf(r).ok = false;
    return r;
  }],
  ['the program ends before the done report', /no done report/, (r) => r.filter((x) => x.stage !== 'done')],
  ['the page fails to start', /start failed/, () => [{ stage: 'start-failed', error: '界面上没有这个元素：view-detail' }]],
];

// ---- flows ----

const FLOWS = load('flows.json');
// The driver hands the recover role an old password; no other role has one.
const withOldPassword = (role) => role === 'recover';
const flowDone = (reports) => reports.find((r) => r.stage === 'done');
const flowStart = (reports) => reports.find((r) => r.stage === 'flow-start');

function judgeRecorded(run, reports, extra = {}) {
  return judgeFlowRole(run.role, { reports, stderr: extra.stderr || '', timedOut: false, exit: 0 }, {
    withOldPassword: withOldPassword(run.role),
    secrets: extra.secrets || [],
  });
}

// Drops the named step from a role the way the program would: the step never runs, and the
// announced count is one less.
function dropStep(reports, name) {
  const done = flowDone(reports);
  const before = done.steps.length;
  done.steps = done.steps.filter((s) => s.name !== name);
  assert.equal(done.steps.length, before - 1, 'no step ' + name);
  flowStart(reports).steps -= 1;
  return reports;
}

function addStep(reports, at, name) {
  flowDone(reports).steps.splice(at, 0, { name, ok: true, detail: '' });
  flowStart(reports).steps += 1;
  return reports;
}

const FLOW_MUTATIONS = [
  ['seed', 'seed without its step 没有冲突', /step missing: 「没有冲突」/, (r) => dropStep(r, '没有冲突')],
  ['seed', 'seed with a step renamed', /step not in the role's list: 「再取一次」/, (r) => {
    flowDone(r).steps[4].name = '再取一次';
    return r;
  }],
  ['verify', 'verify with an extra step', /step not in the role's list: 「顺便再同步一次」/, (r) => addStep(r, 3, '顺便再同步一次')],
  ['conflict', 'conflict with two steps swapped', /steps out of order or repeated/, (r) => {
    const steps = flowDone(r).steps;
    [steps[5], steps[6]] = [steps[6], steps[5]];
    return r;
  }],
  ['conflict', 'conflict with a step run twice', /steps out of order or repeated/, (r) => {
    const steps = flowDone(r).steps;
    steps.splice(4, 0, copy(steps[3]));
    flowStart(r).steps += 1;
    return r;
  }],
  ['change', 'change without the prologue', /step missing: 「设置服务端地址」/, (r) => {
    dropStep(r, '设置服务端地址');
    return dropStep(r, '关掉后台轮询（免得和这里的同步撞车）');
  }],
  ['change', 'change without its old-password check', /step missing: 「锁定之后用\*\*旧\*\*主密码登录/, (r) => dropStep(r, '锁定之后用**旧**主密码登录 —— 必须失败')],
  ['recover', 'recover without its old-password check although the plan carries one', /step missing: 「锁定之后用\*\*旧\*\*主密码登录/, (r) => dropStep(r, '锁定之后用**旧**主密码登录 —— 必须失败')],
  ['code', 'code with the prologue', /step not in the role's list: 「设置服务端地址」/, (r) => {
    addStep(r, 0, '关掉后台轮询（免得和这里的同步撞车）');
    return addStep(r, 0, '设置服务端地址');
  }],
  ['bulk', 'the start announces another number of steps', /flow-start announced 9 steps of bulk, the role has 8/, (r) => {
    flowStart(r).steps += 1;
    return r;
  }],
  ['bulk', 'no flow-start report', /flow-start announced nothing/, (r) => r.filter((x) => x.stage !== 'flow-start')],
  ['edit', 'a step failed inside a run reported ok', /1 step\(s\) reported failed in an ok run/, (r) => {
    Object.assign(flowDone(r).steps[3], { ok: false, detail: '解出来的口令不是第一台写的那个' });
    return r;
  }],
  ['edit', 'the run stopped at a step', /stopped at 「同步一次/, (r) => {
    const done = flowDone(r);
    done.steps = done.steps.slice(0, 4);
    Object.assign(done.steps[3], { ok: false, detail: '一条都没推上去' });
    Object.assign(done, { ok: false, stopped: done.steps[3].name, error: done.steps[3].name + '：一条都没推上去' });
    return r;
  }],
  ['servercopy', 'the done report is of another role', /role conflict/, (r) => {
    flowDone(r).role = 'conflict';
    return r;
  }],
  ['servercopy', 'ok with an error text', /ok, yet error/, (r) => {
    flowDone(r).error = '有一步没跑完';
    return r;
  }],
  ['verify', 'the program ends before the done report', /no done report/, (r) => r.filter((x) => x.stage !== 'done')],
  ['code', 'code hands on no recovery code', /handed on no recovery code/, (r) => {
    flowDone(r).artifacts.recovery_code = '';
    return r;
  }],
  ['seed', 'seed hands on no uuid', /handed on no uuid/, (r) => {
    flowDone(r).artifacts.uuid = '';
    return r;
  }],
];

// ---- the table ----

const rows = [];
const row = (name, fn) => rows.push({ name, fn });

row('self-test: the recorded run passes', () => {
  const verdict = judgeSelfTest({ reports: copy(SELFTEST) });
  assert.deepEqual(verdict.problems, []);
  assert.deepEqual(verdict.results.slice(0, 3).map((r) => r.cmd), INTERFACE_CHECKS);
});
for (const [name, problem, mutate] of SELFTEST_MUTATIONS) {
  row('self-test fails: ' + name, () => {
    const verdict = judgeSelfTest({ reports: mutate(copy(SELFTEST)), timedOut: false, exit: 0 });
    assert.equal(verdict.ok, false, 'the judge let it through');
    assert.match(verdict.problems.join('\n'), problem);
  });
}

row('flows: every recorded role passes with its own list of steps', () => {
  assert.deepEqual(FLOWS.map((r) => r.role), ['code', 'seed', 'verify', 'edit', 'conflict', 'edit', 'servercopy', 'bulk', 'recover', 'change']);
  for (const run of FLOWS) {
    const verdict = judgeRecorded(run, copy(run.reports));
    assert.deepEqual(verdict.problems, [], run.role);
    assert.deepEqual(verdict.steps.map((s) => s.name), expectedSteps(run.role, { withOldPassword: withOldPassword(run.role) }));
  }
});
for (const [role, name, problem, mutate] of FLOW_MUTATIONS) {
  row('flows fail: ' + name, () => {
    const run = FLOWS.find((r) => r.role === role);
    const verdict = judgeRecorded(run, mutate(copy(run.reports)));
    assert.equal(verdict.ok, false, 'the judge let it through');
    assert.match(verdict.problems.join('\n'), problem);
  });
}
row('flows fail: the standard error quotes a secret of the run', () => {
  const run = FLOWS.find((r) => r.role === 'seed');
  const secret = 'master-one-Zx81';
  const verdict = judgeRecorded(run, copy(run.reports), { secrets: [secret], stderr: `[tuq-sync] {"password":"${secret}"}\n` });
  assert.equal(verdict.ok, false);
  assert.match(verdict.problems.join('\n'), /quotes 1 secret/);
});
row('flows: the code role may print the recovery code it hands on, no other role may', () => {
  const code = FLOWS.find((r) => r.role === 'code');
  const recovery = flowDone(code.reports).artifacts.recovery_code;
  const stderr = `[selftest] ${JSON.stringify(flowDone(code.reports))}\n`;
  assert.equal(judgeRecorded(code, copy(code.reports), { secrets: [recovery], stderr }).ok, true);
  const seed = FLOWS.find((r) => r.role === 'seed');
  assert.equal(judgeRecorded(seed, copy(seed.reports), { secrets: [recovery], stderr }).ok, false);
});

let passed = 0;
let failed = 0;
for (const { name, fn } of rows) {
  try {
    fn();
    passed += 1;
    console.log(`✓ ${name}`);
  } catch (err) {
    failed += 1;
    console.log(`✗ ${name}\n    ${String(err && err.message ? err.message : err).split('\n').join('\n    ')}`);
  }
}
console.log(`e2e judges: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 && passed > 0 ? 0 : 1);
