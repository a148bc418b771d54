// End to end, self-test mode: the real tuq-desktop under Xvfb in a scratch data directory calls
// every command once through the page's bridge; the run passes when the page reports ok: true
// and no command was left unbound.
// Usage: node tests/e2e/selftest.mjs BUILD_DIR
import fs from 'node:fs';
import { buildPaths, runDesktop, scratchDir } from './lib.mjs';

const LIMIT_MS = Number(process.env.TUQ_E2E_LIMIT_MS) || 240000;

async function main() {
  const { desktop } = buildPaths(process.argv);
  const dataDir = scratchDir('selftest');
  let passed = false;
  try {
    const started = Date.now();
    const run = await runDesktop(desktop, dataDir, { TUQ_SELFTEST: '1', TUQ_FLOWTEST: undefined }, LIMIT_MS);
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    const done = run.final;
    if (!done || done.stage !== 'done') {
      console.log(`✗ self-test: no done report (${run.timedOut ? 'time limit reached' : 'program ended with ' + run.exit}) after ${seconds} s`);
      if (done) console.log('    ' + JSON.stringify(done));
      console.log(run.stderrTail.map((l) => '    | ' + l).join('\n'));
    } else {
      const results = Array.isArray(done.results) ? done.results : [];
      const unbound = Array.isArray(done.unbound) ? done.unbound : [];
      const failed = results.filter((r) => !r.ok);
      passed = done.ok === true && unbound.length === 0 && results.length > 0;
      const start = run.reports.find((r) => r.stage === 'start');
      console.log(
        `${passed ? '✓' : '✗'} self-test: ${results.length}/${start ? start.cases : '?'} cases, ${results.length - failed.length} answered, ` +
          `${failed.length} refused as expected or not, ${unbound.length} unbound; probe ${done.negative && done.negative.rejected ? 'refused' : 'NOT refused'} (${seconds} s)`,
      );
      for (const r of failed) console.log(`    ${unbound.includes(r) || unbound.some((u) => u.cmd === r.cmd) ? 'UNBOUND ' : ''}${r.cmd}: ${r.error}`);
      if (done.negative) console.log(`    probe: ${done.negative.error}`);
    }
  } finally {
    fs.rmSync(dataDir, { recursive: true, force: true });
  }
  console.log(`e2e self-test: ${passed ? 1 : 0} passed, ${passed ? 0 : 1} failed`);
  process.exit(passed ? 0 : 1);
}

main().catch((err) => {
  console.error(err && err.stack ? err.stack : err);
  process.exit(1);
});
