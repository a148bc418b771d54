// Judges one self-test start of the program from its "[selftest]" reports. Kept apart from the
// running so the drivers' own tests can judge recorded transcripts, mutated one way at a time.

// The page's interface checks run first and must pass: a command that answers is no use when
// the screen the user sees is blank.
export const INTERFACE_CHECKS = [
  '界面：进详情时右侧抽屉与底层列表同时显示（计算样式）',
  '界面：每一屏与每个浮层都必须直接挂在 body 上（嵌在别的屏里会整屏空白）',
  '界面：启动时所有浮层都必须是藏着的（计算样式）',
];

// run: {reports, timedOut, exit}. Answers {ok, done, start, results, unbound, problems}.
export function judgeSelfTest(run) {
  const reports = Array.isArray(run.reports) ? run.reports : [];
  const done = reports.find((r) => r && (r.stage === 'done' || r.stage === 'start-failed')) || null;
  const starts = reports.filter((r) => r && r.stage === 'start');
  const start = starts[0] || null;
  const results = done && Array.isArray(done.results) ? done.results : [];
  const unbound = done && Array.isArray(done.unbound) ? done.unbound : [];
  const problems = [];

  if (!done) {
    problems.push(`no done report (${run.timedOut ? 'time limit reached' : 'program ended with ' + run.exit})`);
    return { ok: false, done, start, results, unbound, problems };
  }
  if (done.stage !== 'done') {
    problems.push('start failed: ' + JSON.stringify(done));
    return { ok: false, done, start, results, unbound, problems };
  }
  if (done.ok !== true) problems.push('the page reported ok: ' + JSON.stringify(done.ok));
  if (unbound.length) problems.push(`${unbound.length} command(s) unbound: ${unbound.map((u) => u && u.cmd).join(', ')}`);
  if (!done.negative || done.negative.rejected !== true) problems.push('the wrong-arguments probe was not refused');

  // Every announced case reported its start and its result, in the same order.
  const announced = start && Number.isInteger(start.cases) ? start.cases : null;
  if (starts.length !== 1 || announced === null || announced < INTERFACE_CHECKS.length) {
    problems.push(`start reports: ${JSON.stringify(starts)}`);
  } else {
    const caseNames = reports.filter((r) => r && r.stage === 'case').map((r) => r.cmd);
    if (caseNames.length !== announced) problems.push(`${caseNames.length} case reports, the start announced ${announced}`);
    if (results.length !== announced) problems.push(`${results.length} results, the start announced ${announced}`);
    if (done.bound !== results.length) problems.push(`bound ${done.bound}, yet ${results.length} results`);
    const resultNames = results.map((r) => r && r.cmd);
    if (caseNames.length === results.length && caseNames.some((name, i) => resultNames[i] !== name)) {
      problems.push('the case reports and the results name different cases');
    }
  }

  INTERFACE_CHECKS.forEach((name, i) => {
    const r = results[i];
    if (!r || r.cmd !== name) problems.push(`interface check ${i + 1} missing: 「${name}」`);
    else if (r.ok !== true) problems.push(`interface check failed: 「${name}」: ${r.error}`);
  });

  return { ok: problems.length === 0, done, start, results, unbound, problems };
}
