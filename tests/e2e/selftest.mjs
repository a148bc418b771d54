// End to end, self-test mode: the real tuq-desktop under Xvfb in a scratch data directory calls
// every command once through the page's bridge; the run passes when the page's three interface
// checks pass, every announced case reports, the page reports ok: true and no command was left
// unbound (selftest-judge.mjs).
// Usage: node tests/e2e/selftest.mjs BUILD_DIR
import fs from 'node:fs';
import { buildPaths, runDesktop, saveTranscript, scratchDir } from './lib.mjs';
import { judgeSelfTest } from './selftest-judge.mjs';

const LIMIT_MS = Number(process.env.TUQ_E2E_LIMIT_MS) || 240000;

async function main() {
  const { desktop } = buildPaths(process.argv);
  const dataDir = scratchDir('selftest');
  let passed = false;
  try {
    const started = Date.now();
    const run = await runDesktop(desktop, dataDir, { TUQ_SELFTEST: '1', TUQ_FLOWTEST: undefined }, LIMIT_MS);
    saveTranscript('selftest', run.reports);
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    const verdict = judgeSelfTest(run);
    passed = verdict.ok;
    const { done, start, results, unbound } = verdict;
    if (!done || done.stage !== 'done') {
      console.log(`✗ self-test after ${seconds} s`);
      for (const problem of verdict.problems) console.log('    ' + problem);
      console.log(run.stderrTail.map((l) => '    | ' + l).join('\n'));
    } else {
      const failed = results.filter((r) => !r.ok);
      console.log(
        `${passed ? '✓' : '✗'} self-test: ${results.length}/${start ? start.cases : '?'} cases, ${results.length - failed.length} answered, ` +
          `${failed.length} refused as expected or not, ${unbound.length} unbound; probe ${done.negative && done.negative.rejected ? 'refused' : 'NOT refused'} (${seconds} s)`,
      );
      for (const problem of verdict.problems) console.log('    ✗ ' + problem);
      for (const r of failed) console.log(`    ${unbound.some((u) => u.cmd === r.cmd) ? 'UNBOUND ' : ''}${r.cmd}: ${r.error}`);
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
