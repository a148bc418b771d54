import { openPage, expectShown, expectText, settle, assert } from '../harness.mjs';
import { UNLOCKED, ALL, MAIL_DETAIL, summary, listHandler } from '../fixtures.mjs';

const MARKUP = '<img src=x onerror="window.__pwned=1"><b>粗体</b>';

export const tests = [
  {
    name: 'text from entries, errors and the server is shown as text, never as markup',
    async run(env) {
      const hostile = summary('u-x', 'login', '登录口令', MARKUP, { website: 'https://<b>x</b>.example.com', subtitle: MARKUP });
      const { page } = await openPage(env, {
        answers: {
          status: { value: UNLOCKED },
          get_entry: { value: { ...MAIL_DETAIL, uuid: 'u-x', title: MARKUP, notes: MARKUP, tags: [MARKUP], category: MARKUP } },
          set_entry_favorite: { reject: { message: MARKUP } },
        },
        handlers: { list_entries: listHandler },
        vault: [hostile, ...ALL],
      });
      await expectShown(page, '#view-main');
      await expectText(page, '#entry-list .entry-row[data-uuid="u-x"] .entry-title strong', MARKUP);
      await page.locator('#entry-list .entry-row[data-uuid="u-x"] .star-button').click();
      await expectText(page, '#sync-output', MARKUP);
      await page.click('#entry-list .entry-row[data-uuid="u-x"] .entry-title');
      await expectText(page, '#detail-body .detail-titles h2', MARKUP);
      await expectText(page, '#detail-body .notes', MARKUP);
      await settle(page);
      const found = await page.evaluate(() => ({
        images: document.querySelectorAll('img:not([src="logo.svg"])').length,
        bold: document.querySelectorAll('#entry-list b, #detail-body b, #sync-output b').length,
        pwned: window.__pwned === 1,
      }));
      assert.deepEqual(found, { images: 0, bold: 0, pwned: false });
    },
  },
  {
    name: 'the start screen stays until the first view is shown',
    async run(env) {
      const { page, host } = await openPage(env, { answers: { check_update: { hold: true } } });
      await page.waitForFunction(() => window.__tuqTest.heldCount('check_update') === 1, null, { polling: 25 });
      await expectShown(page, '#boot');
      await expectText(page, '#boot-text', '正在打开本地库…');
      await expectShown(page, '#view-login', false);
      await env.shot(page, 'boot');
      await host.release('check_update', { value: { available: false, required: false, installable: false, version: '', current_version: '1.0.1', minimum_version: '', notes: '', force_reason: '', download_page_url: '', check_after_seconds: 0 } });
      await expectShown(page, '#view-login');
      await expectShown(page, '#boot', false);
    },
  },
  {
    name: 'the banner download link opens only https addresses',
    async run(env) {
      const { page } = await openPage(env, {
        answers: {
          check_update: {
            value: { available: true, required: false, installable: false, version: '1.3.0', current_version: '1.0.1', minimum_version: '', notes: '', force_reason: '', download_page_url: 'http://plain.example.com/get', check_after_seconds: 0 },
          },
        },
      });
      await expectShown(page, '#optional-update-download');
      assert.equal(await page.getAttribute('#optional-update-download', 'href'), 'https://tuq.example.com/download');
      assert.equal(await page.getAttribute('#optional-update-download', 'rel'), 'noopener noreferrer');
    },
  },
  {
    name: 'the light theme: tokens of the light set on the main view and the drawer',
    async run(env) {
      const { page } = await openPage(env, {
        storage: { 'quenlet.desktop.preferences': JSON.stringify({ theme: 'light' }) },
        answers: { status: { value: UNLOCKED }, get_entry: { value: MAIL_DETAIL } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#view-main');
      assert.equal(await page.getAttribute('body', 'data-app-theme'), 'light');
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(237, 241, 238)');
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body');
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('.drawer')).backgroundColor), 'rgb(255, 255, 255)');
      await page.locator('#search').focus();
    },
  },
];
