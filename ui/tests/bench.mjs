// Speed of the vault list in the page, with the same browser, server and stand-in host as the
// journeys. Prints each figure as a ratio to drawing 50 entries in the same run (absolute times
// drift on shared machines); it asserts nothing about time.
// Usage: node ui/tests/bench.mjs
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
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
      if (!row || row.getAttribute('aria-setsize') !== String(expected)) return;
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

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

async function measure(page, n, keyword, expected) {
  const times = [];
  for (let i = 0; i < WARMUP + ROUNDS; i += 1) {
    // Start each round from a different list so every round redraws.
    await page.evaluate(() => {
      window.__benchN = 0;
      const search = document.getElementById('search');
      search.value = '';
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.waitForFunction(() => document.getElementById('entry-list').children.length === 0);
    const ms = await page.evaluate(timeRepaint, [n, keyword, expected]);
    if (i >= WARMUP) times.push(ms);
  }
  return median(times);
}

async function main() {
  const server = await startServer(path.resolve(here, '..'));
  const browser = await chromium.launch({
    executablePath: process.env.TUQ_CHROMIUM || '/usr/bin/chromium',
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

    const base = await measure(page, 50, '', 50);
    const render = await measure(page, 5000, '', 5000);
    const keystrokeAll = await measure(page, 5000, 'example', 5000);
    const keystrokeTenth = await measure(page, 5000, '9 ex', 500);
    assert.equal(await page.locator('#entry-list .entry-row').first().getAttribute('aria-setsize'), '500');
    const rows = [
      ['list of 50 entries drawn (baseline)', base],
      ['list of 5,000 entries drawn', render],
      ['search keystroke, 5,000 entries, every one matching', keystrokeAll],
      ['search keystroke, 5,000 entries, 500 matching', keystrokeTenth],
    ];
    console.log(`page benchmark (median of ${ROUNDS} rounds, input event to rows laid out):`);
    for (const [label, ms] of rows) {
      console.log(`  ${label.padEnd(56)} ${ms.toFixed(1).padStart(8)} ms  ${(ms / base).toFixed(1).padStart(7)}× the baseline`);
    }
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
