// Runs the page's journeys in Debian's chromium-headless-shell (browser.mjs), TUQ_PAGE_JOBS of
// them at a time (3 by default). Usage: node ui/tests/run.mjs [name filter].
//
// Each job has one browser for all its journeys and one browser context that it hands from page
// to page: a page a journey opens (harness.mjs, openPage) comes in that context, reset the way
// playwright resets a context for reuse (the page back to about:blank, storage, cookies and cache
// emptied, the page clock removed, viewport and media as asked), so it costs no new renderer.
// The journey's first page gets it, and so does a later one once the journey closed the context
// of the page before (`await page.context().close()` hands it back); a page opened while the
// journey still holds it gets a fresh context of its own. A journey that failed leaves the
// context to be closed, so the next one starts fresh.
//
// Saves a screenshot of the screen each journey ends on into ui/tests/screenshots/ and exits
// non-zero when a test fails. A journey marked `fixme: true` describes a fault not mended yet: it
// is listed and not run, unless TUQ_PAGE_FIXME=1 asks for it. A journey that loses its browser (the browser process died or
// went away under it) runs once more in a fresh browser and is listed as retried; a journey
// that fails any other way is not run again.
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM } from './browser.mjs';
import { startServer } from './server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiRoot = path.resolve(here, '..');
const shotDir = path.join(here, 'screenshots');
const filter = process.argv[2] || '';

const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// What playwright says when the page, its context or the whole browser went away under a call.
const LOST_BROWSER = /Target page, context or browser has been closed|Browser has been closed|browser has disconnected|Target crashed|Page crashed/i;

function launchBrowser() {
  // playwright starts chromium with a new, empty --user-data-dir of its own for every launch.
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
}

function firstLine(error) {
  return String(error && error.message ? error.message : error).split('\n')[0];
}

function slug(name) {
  return name.replace(/[^\p{L}\p{N}]+/gu, '-').replace(/^-|-$/g, '').slice(0, 72);
}

async function main() {
  await fs.mkdir(shotDir, { recursive: true });
  const server = await startServer(uiRoot);
  // TUQ_PAGE_JOURNEYS points the runner at another folder of journeys (its own check uses one).
  const journeyDir = process.env.TUQ_PAGE_JOURNEYS ? path.resolve(process.env.TUQ_PAGE_JOURNEYS) : path.join(here, 'journeys');
  const files = (await fs.readdir(journeyDir)).filter((f) => f.endsWith('.test.mjs')).sort();
  const queue = [];
  const fixme = [];
  const runFixme = process.env.TUQ_PAGE_FIXME === '1';
  for (const file of files) {
    const mod = await import(pathToFileURL(path.join(journeyDir, file)).href);
    for (const test of mod.tests) {
      const name = `${file.replace('.test.mjs', '')} › ${test.name}`;
      if (filter && !name.includes(filter)) continue;
      if (test.fixme && !runFixme) fixme.push(name);
      else queue.push({ name, test });
    }
  }
  let passed = 0;
  let failed = 0;
  const failures = [];
  const retried = [];

  // A job: one browser, launched again when it has died, and the context it hands on.
  function makeJob() {
    const job = { browser: null };
    job.live = async () => {
      if (!job.browser || !job.browser.isConnected()) job.browser = await launchBrowser();
      return job.browser;
    };
    return job;
  }

  // One attempt of a journey in the given browser: its error (null when it passed) and whether
  // the browser was lost under it. `reuse` lets the journey's pages come in the browser's
  // reusable context.
  async function attempt({ name, test }, browser, reuse) {
    const contexts = [];
    const watched = [];
    // What each context's pages were given by the journey, to be taken off before the context is
    // handed on.
    const undo = new Map();
    const undoFor = async (context) => {
      for (const fn of undo.get(context) || []) await Promise.resolve().then(fn).catch(() => {});
      undo.delete(context);
    };
    let reused = null;
    let reusedFree = false;
    const env = {
      browser,
      baseUrl: server.url,
      // The context for a page of the journey: the reusable one when the journey has not taken
      // it yet or has closed it since (its close only hands it back); a fresh one otherwise, and
      // always in a browser the journey started itself.
      newContext: async (options, wanted = browser) => {
        if (wanted !== browser || !reuse || (reused && !reusedFree)) return wanted.newContext(options);
        if (reused) await undoFor(reused);
        reused = await browser._newContextForReuse(options);
        reusedFree = false;
        reused.close = async () => {
          reusedFree = true;
        };
        return reused;
      },
      track: (c) => contexts.push(c),
      // Undoes, once the journey is done with the context, what it put on the context's page.
      afterwards: (fn, context) => {
        if (!undo.has(context)) undo.set(context, []);
        undo.get(context).push(fn);
      },
      watch: (page, problems) => watched.push({ page, problems }),
      // An extra screenshot in the middle of a journey.
      shot: (page, label) =>
        page.screenshot({ path: path.join(shotDir, slug(name) + '--' + slug(label) + '.png'), omitBackground: true }),
    };
    let error = null;
    try {
      await test.run(env);
      for (const w of watched) {
        if (w.problems.length) throw new Error(w.problems.join('\n'));
      }
    } catch (err) {
      error = err;
    }
    const last = watched[watched.length - 1];
    if (last) {
      await last.page
        .screenshot({ path: path.join(shotDir, slug(name) + '.png'), omitBackground: true, timeout: 5000 })
        .catch(() => {});
    }
    if (reused) {
      await undoFor(reused);
      delete reused.close;
      // A failed journey may have left its page in any state: the next one gets a fresh context.
      if (error) await reused.close().catch(() => {});
    }
    for (const c of new Set(contexts)) {
      if (c !== reused) await c.close().catch(() => {});
    }
    const lost = Boolean(error) && (!browser.isConnected() || LOST_BROWSER.test(String(error && error.message ? error.message : error)));
    return { error, lost };
  }

  async function runOne(entry, job) {
    const { name } = entry;
    const startedAt = Date.now();
    let error = null;
    let lost = false;
    try {
      ({ error, lost } = await attempt(entry, await job.live(), true));
    } catch (err) {
      error = err;
      lost = true;
    }
    let note = '';
    if (lost) {
      note = ` — retried in a fresh browser after: ${firstLine(error)}`;
      retried.push(name);
      if (job.browser) await job.browser.close().catch(() => {});
      job.browser = null;
      try {
        ({ error } = await attempt(entry, await job.live(), true));
      } catch (err) {
        error = err;
      }
    }
    const ms = Date.now() - startedAt;
    if (error) {
      failed += 1;
      failures.push(name);
      const stack = String(error && error.stack ? error.stack : error).split('\n').slice(0, 6).join('\n    ');
      console.log(`✗ ${name} (${ms} ms)${note}\n    ${stack}`);
    } else {
      passed += 1;
      console.log(`✓ ${name} (${ms} ms)${note}`);
    }
  }

  // A few journeys at a time, each job in its own browser.
  const jobs = Math.max(1, Number(process.env.TUQ_PAGE_JOBS) || 3);
  let next = 0;
  const started = Array.from({ length: Math.min(jobs, queue.length) }, makeJob);
  await Promise.all(
    started.map(async (job) => {
      while (next < queue.length) await runOne(queue[next++], job);
    }),
  );
  for (const job of started) if (job.browser) await job.browser.close().catch(() => {});
  await server.close();
  if (retried.length) console.log(`\nretried in a fresh browser: ${retried.length}\n  ` + retried.join('\n  '));
  if (fixme.length) console.log(`\nnot run, marked fixme: ${fixme.length}\n  ` + fixme.join('\n  '));
  if (failures.length) console.log('\nfailed:\n  ' + failures.join('\n  '));
  console.log(`page tests: ${passed} passed, ${failed} failed`);
  process.exit(failed === 0 && passed > 0 ? 0 : 1);
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
