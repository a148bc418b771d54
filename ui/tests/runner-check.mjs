// The page runner's own check: runs the journeys of runner-check/ one at a time and requires
// that the journey which lost its browser passed on its one retry in a fresh browser, that the
// plain failure was not retried, and that the journey after the loss found a working browser.
// Usage: node ui/tests/runner-check.mjs
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const run = spawnSync(process.execPath, [path.join(here, 'run.mjs')], {
  env: { ...process.env, TUQ_PAGE_JOURNEYS: path.join(here, 'runner-check'), TUQ_PAGE_JOBS: '1' },
  encoding: 'utf8',
});
const out = run.stdout;
const line = (name) => out.split('\n').find((l) => l.includes(`› ${name} (`)) || '';

const checks = [
  ['a lost browser is retried once, in a fresh one, and said so', () => {
    assert.match(line('loses its browser on the first attempt'), /^✓ .* — retried in a fresh browser after: .*closed/);
    assert.match(out, /\nretried in a fresh browser: 1\n {2}lost-browser › loses its browser on the first attempt\n/);
  }],
  ['a plain failure is not retried', () => {
    assert.match(line('fails plainly on the first attempt'), /^✗ /);
    assert.doesNotMatch(line('fails plainly on the first attempt'), /retried/);
  }],
  ['the journeys after the loss get a working browser', () => assert.match(line('runs after the browser was lost'), /^✓ /)],
  ['the run fails for the plain failure', () => {
    assert.equal(run.status, 1);
    assert.match(out, /page tests: 2 passed, 1 failed\n/);
  }],
];

let passed = 0;
let failed = 0;
for (const [name, check] of checks) {
  try {
    check();
    passed += 1;
    console.log(`✓ ${name}`);
  } catch (err) {
    failed += 1;
    console.log(`✗ ${name}\n    ${String(err.message).split('\n').join('\n    ')}`);
  }
}
if (failed) console.log(out + run.stderr);
console.log(`page runner: ${passed} passed, ${failed} failed`);
process.exit(failed === 0 ? 0 : 1);
