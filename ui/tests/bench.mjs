// Speed of the vault list in the page, with the same browser, server and stand-in host as the
// journeys. Prints each figure as a ratio to drawing 50 entries in the same run (absolute times
// drift on shared machines), the cases interleaved round by round after warm-up rounds; it asserts
// nothing about time but says whether each goal is met.
// Also the page's main-thread busy time through background rounds with 5,000 entries.
// Usage: node ui/tests/bench.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM } from './browser.mjs';
import { startServer } from './server.mjs';
import { openPage, expectShown, assert } from './harness.mjs';
import { UNLOCKED } from './fixtures.mjs';
import { REAL_KINDS } from './kinds.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const ROUNDS = 9;
const WARMUP = 2;

// Answers list_entries from a generated vault of window.__benchN entries (built once per size).
function benchList(args) {
  const n = window.__benchN || 0;
  const cache = (window.__benchVaults = window.__benchVaults || {});
  if (!cache[n]) {
    const kinds = ['login', 'bank', 'payment', 'email', 'website', 'social', 'game', 'identity', 'wifi', 'wallet', 'note', 'server', 'api', 'cdkey', 'other'];
    const list = [];
    for (let i = 0; i < n; i += 1) {
      const kind = kinds[i % kinds.length];
      list.push({
        uuid: 'u-' + i,
        kind,
        kind_label: kind,
        title: '条目 ' + i + ' example',
        subtitle: kind === 'game' ? 'player' + i : null,
        website: i % 3 === 0 ? 'https://site' + i + '.example.com/login' : null,
        favorite: i % 7 === 0,
        status: kind === 'cdkey' ? { kind: 'available', label: '未兑换', until: null } : null,
        sync_state: i % 11 === 0 ? 'dirty' : 'synced',
        deleted: false,
        created_at: 1760000000000 + i * 60000,
        updated_at: 1760000000000 + i * 60000,
      });
    }
    cache[n] = list;
  }
  const all = cache[n];
  return args.keyword ? all.filter((e) => e.title.includes(args.keyword)) : all;
}

// One timed repaint: from the input event to the list drawn and laid out. The list draws only
// the rows near the view; each row tells the size of the whole list.
function timeRepaint([n, keyword, expected]) {
  window.__benchN = n;
  const list = document.getElementById('entry-list');
  const search = document.getElementById('search');
  return new Promise((resolve) => {
    const observer = new MutationObserver(() => {
      const row = list.querySelector('.entry-row');
      if (!row || row.parentElement.getAttribute('aria-rowcount') !== String(expected)) return;
      observer.disconnect();
      // Style and layout of the new rows are part of the repaint.
      void list.getBoundingClientRect().height;
      void document.body.offsetHeight;
      resolve(performance.now() - started);
    });
    observer.observe(list, { childList: true });
    search.value = keyword;
    const started = performance.now();
    search.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

// Main-thread busy time of the page over `seconds` of background rounds at the default poll
// interval (5 s), on a paused page clock moved forward round by round. `report` is what each
// round reports. Busy time is the renderer's TaskDuration (CDP), taken before and after.
const POLL_SECONDS = 5;

async function idleBusy(page, seconds, report) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable', { timeDomain: 'threadTicks' });
  const taskSeconds = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  const lists = await page.evaluate(() => window.__tuqTest.callsOf('list_entries').length);
  const before = await taskSeconds();
  for (let t = 0; t < seconds; t += POLL_SECONDS) {
    await page.clock.runFor(POLL_SECONDS * 1000);
    await page.evaluate(async (r) => {
      const asked = window.__tuqTest.callsOf('status').length;
      window.__tuqTest.emit('tuq://sync', r);
      // The stand-in answers at once: a few turns of the microtask queue finish the round.
      for (let i = 0; i < 20 && window.__tuqTest.callsOf('status').length === asked; i += 1) await Promise.resolve();
      for (let i = 0; i < 20; i += 1) await Promise.resolve();
    }, report);
  }
  const busy = (await taskSeconds()) - before;
  const listed = (await page.evaluate(() => window.__tuqTest.callsOf('list_entries').length)) - lists;
  await cdp.detach();
  return { share: busy / seconds, listed };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

// One timed draw of n entries filtered by keyword, from an empty list so that it redraws.
async function drawOnce(page, [n, keyword, expected]) {
  await page.evaluate(() => {
    window.__benchN = 0;
    const search = document.getElementById('search');
    search.value = '';
    search.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await page.waitForFunction(() => document.getElementById('entry-list').children.length === 0);
  return page.evaluate(timeRepaint, [n, keyword, expected]);
}

// The cases interleaved round by round, each round in another order, so that the baseline is
// timed as warm as the rest and a load that drifts during the run weighs on every case alike.
// The first WARMUP rounds are not counted. Returns the median of each case.
async function measureInterleaved(page, cases) {
  const times = cases.map(() => []);
  for (let round = 0; round < WARMUP + ROUNDS; round += 1) {
    for (let k = 0; k < cases.length; k += 1) {
      const at = (k + round) % cases.length;
      const ms = await drawOnce(page, cases[at]);
      if (round >= WARMUP) times[at].push(ms);
    }
  }
  return times.map(median);
}
async function main() {
  const server = await startServer(path.resolve(here, '..'));
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const contexts = [];
  const env = { browser, baseUrl: server.url, track: (c) => contexts.push(c), watch: () => {} };
  try {
    const { page } = await openPage(env, {
      clock: false,
      answers: { status: { value: UNLOCKED }, entry_kinds: { value: REAL_KINDS } },
      handlers: { list_entries: benchList },
    });
    await expectShown(page, '#view-main');

    const [base, render, keystrokeAll, keystrokeTenth] = await measureInterleaved(page, [
      [50, '', 50],
      [5000, '', 5000],
      [5000, 'example', 5000],
      [5000, '9 ex', 500],
    ]);
    await drawOnce(page, [5000, '9 ex', 500]);
    assert.equal(await page.locator('#entry-list').getAttribute('aria-rowcount'), '500');
    await page.evaluate(() => {
      window.__benchN = 5000;
      const search = document.getElementById('search');
      search.value = '';
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.waitForFunction(() => document.querySelector('#entry-list .entry-row') && document.getElementById('entry-list').getAttribute('aria-rowcount') === '5000');
    // The idle rounds run on a page clock installed now, paused, and moved round by round.
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
    const idleSeconds = 60;
    const idle = await idleBusy(page, idleSeconds, { pulled: 0, pushed: 0, conflicts: 0, noop: true, cursor: 7, error: '', at: 1, outcome: 'noop' });
    assert.equal(idle.listed, 0, 'a round that found nothing lists nothing');
    const changing = await idleBusy(page, idleSeconds, { pulled: 1, pushed: 0, conflicts: 0, noop: false, cursor: 8, error: '', at: 1, outcome: 'synced' });
    const rows = [
      ['list of 50 entries drawn (baseline)', base],
      ['list of 5,000 entries drawn', render],
      ['search keystroke, 5,000 entries, every one matching', keystrokeAll],
      ['search keystroke, 5,000 entries, 500 matching', keystrokeTenth],
    ];
    console.log(`page benchmark (median of ${ROUNDS} interleaved rounds after ${WARMUP} warm-up rounds, input event to rows laid out):`);
    const goals = [0, 3, 3, 0];
    rows.forEach(([label, ms], i) => {
      const ratio = ms / base;
      const goal = goals[i] ? `  (goal ≤ ${goals[i]}×: ${ratio <= goals[i] ? 'met' : 'MISSED'})` : '';
      console.log(`  ${label.padEnd(56)} ${ms.toFixed(1).padStart(8)} ms  ${ratio.toFixed(1).padStart(7)}× the baseline${goal}`);
    });
    console.log(`idle, 5,000 entries, a round every ${POLL_SECONDS} s for ${idleSeconds} s (page clock), main thread busy:`);
    const pct = (x) => (100 * x).toFixed(2).padStart(6) + ' %';
    console.log(`  ${'rounds that find nothing'.padEnd(56)} ${pct(idle.share)}  (goal < 2 %: ${idle.share < 0.02 ? 'met' : 'MISSED'})`);
    console.log(`  ${'rounds that pull a record, for comparison'.padEnd(56)} ${pct(changing.share)}  (listed ${changing.listed} times)`);
  } finally {
    for (const c of contexts) await c.close().catch(() => {});
    await browser.close();
    await server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
