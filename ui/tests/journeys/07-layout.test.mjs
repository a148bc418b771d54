// The smallest window (860 × 560): nothing spills sideways, the sign-in view scrolls.
import { openPage, expectShown, assert } from '../harness.mjs';
import { UNLOCKED, ALL, MAIL_DETAIL, listHandler } from '../fixtures.mjs';

const SMALL = { width: 860, height: 560 };

async function noSidewaysSpill(page, selector) {
  const spill = await page.$$eval(selector, (nodes) =>
    nodes.filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.id || n.className),
  );
  assert.deepEqual(spill, [], 'content wider than its box');
}

export const tests = [
  {
    name: 'the main view and the drawer at the smallest window size',
    async run(env) {
      const { page } = await openPage(env, {
        viewport: SMALL,
        answers: { status: { value: UNLOCKED }, get_entry: { value: MAIL_DETAIL } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#view-main');
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.kind-rail')).width), '176px');
      await expectShown(page, '.topbar-sub', false);
      await noSidewaysSpill(page, '#entry-list, .topbar, .entry-row');
      const overlap = await page.evaluate(() => {
        const a = document.getElementById('account-toggle').getBoundingClientRect();
        const w = document.querySelector('.window-controls').getBoundingClientRect();
        return a.right > w.left;
      });
      assert.equal(overlap, false, 'the top bar keeps room for the window buttons');
      await env.shot(page, 'list');
      await page.click('#entry-list .entry-row[data-uuid="u-mail"] .entry-title');
      await expectShown(page, '#detail-body');
      const drawer = await page.evaluate(() => document.querySelector('.drawer').getBoundingClientRect().width);
      assert.ok(drawer <= 430 && drawer <= 860 - 62);
    },
  },
  {
    name: 'the sign-in views at the smallest window size scroll instead of cutting off',
    async run(env) {
      const { page } = await openPage(env, { viewport: SMALL });
      await expectShown(page, '#view-login');
      const scrolls = await page.evaluate(() => {
        const v = document.getElementById('view-login');
        return v.scrollHeight > v.clientHeight && getComputedStyle(v).overflowY === 'auto';
      });
      assert.ok(scrolls, 'the login view scrolls below 640 px of height');
      await page.click('#to-register');
      await expectShown(page, '#view-register');
      await page.locator('#register-go').scrollIntoViewIfNeeded();
      assert.ok(await page.locator('#register-go').isVisible());
    },
  },
  {
    name: 'a narrow window (720 px) shrinks the story panel to its brand line',
    async run(env) {
      const { page } = await openPage(env, { viewport: { width: 720, height: 640 } });
      await expectShown(page, '#view-login');
      await expectShown(page, '#view-login .story-heading', false);
      await expectShown(page, '#view-login .auth-story .brand');
      await noSidewaysSpill(page, '#view-login');
    },
  },
];
