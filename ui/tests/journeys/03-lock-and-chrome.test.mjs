import { openPage, expectShown, expectText, settle, assert, until } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, listHandler } from '../fixtures.mjs';

const SECRET = 'S3cret-Value!';

function openVault(env, extra = {}) {
  return openPage(env, {
    ...extra,
    answers: { status: { value: UNLOCKED }, get_entry: { value: MAIL_DETAIL }, lock: { value: LOCKED }, ...(extra.answers || {}) },
    handlers: { list_entries: listHandler },
    vault: ALL,
  });
}

export const tests = [
  {
    name: 'lock empties every screen: drawer, history, sign-in fields, dialogs, the list',
    async run(env) {
      const { page, host } = await openVault(env);
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body');
      await page.locator('#detail-body .field-row').nth(1).locator('.reveal-button').click();
      assert.ok(await page.evaluate((s) => document.documentElement.outerHTML.includes(s), SECRET));
      // Secrets other screens may still hold from before.
      await page.evaluate(() => {
        for (const id of ['register-name', 'register-password', 'register-confirm', 'login-password', 'recover-code', 'recover-new', 'recover-new2']) {
          document.getElementById(id).value = 'left-over-' + id;
        }
        document.getElementById('recover-new-code').textContent = 'TQ-LEFT-OVER';
        document.getElementById('new-vault-recovery-code').textContent = 'TQ-LEFT-OVER-2';
        document.getElementById('new-vault-recovery').hidden = false;
        document.getElementById('editor').hidden = false;
        document.getElementById('import').hidden = false;
      });
      await page.evaluate(() => {
        document.getElementById('new-vault-recovery').hidden = true;
        document.getElementById('editor').hidden = true;
        document.getElementById('import').hidden = true;
      });
      await page.hover('#account-toggle');
      await expectShown(page, '#account-menu');
      assert.equal(await page.getAttribute('#account-toggle', 'aria-expanded'), 'true');
      await env.shot(page, 'menu');
      await page.click('#do-lock');
      await expectShown(page, '#view-login');
      assert.equal((await host.calls('lock')).length, 1);
      await expectShown(page, '#account-menu', false);
      for (const sel of ['#view-main', '#view-detail', '#password-history-dialog', '#new-vault-recovery', '#editor', '#import', '#password', '#new-recovery']) {
        await expectShown(page, sel, false);
      }
      const left = await page.evaluate(() => {
        const values = ['register-name', 'register-password', 'register-confirm', 'login-password', 'recover-code', 'recover-new', 'recover-new2'].map((id) => document.getElementById(id).value);
        return {
          values,
          texts: [document.getElementById('recover-new-code').textContent, document.getElementById('new-vault-recovery-code').textContent],
          detail: document.getElementById('detail-body').childNodes.length,
          rows: document.querySelectorAll('#entry-list .entry-row').length,
          html: document.documentElement.outerHTML,
        };
      });
      assert.deepEqual(left.values, ['', '', '', '', '', '', '']);
      assert.deepEqual(left.texts, ['', '']);
      assert.equal(left.detail, 0);
      assert.equal(left.rows, 0, 'the locked page keeps no entry rows');
      for (const secret of [SECRET, 'left-over', 'TQ-LEFT-OVER', '公司邮箱', 'alice@example.com']) {
        assert.ok(!left.html.includes(secret), 'still in the page: ' + secret);
      }
      await expectText(page, '#register-strength-label', '未设置');
      assert.ok(await page.isDisabled('#login-go'));
      // The ban countdown was cancelled: nothing is redrawn later.
      await page.clock.runFor(120000);
      assert.equal(await page.locator('#entry-list .entry-row').count(), 0);
      assert.equal(await page.inputValue('#login-name'), '');
    },
  },
  {
    name: 'a refused lock keeps the current view and says why on its status line',
    async run(env) {
      const { page } = await openVault(env, { answers: { lock: { reject: { message: '内部状态锁坏了' } } } });
      await expectShown(page, '#view-main');
      await page.evaluate(() => document.getElementById('do-lock').click());
      await expectText(page, '#sync-output', '锁定失败：内部状态锁坏了');
      await expectShown(page, '#sync-output');
      await expectShown(page, '#view-main');
    },
  },
  {
    name: 'window chrome: maximise toggles the label and the inset; minimise and close reach the host',
    async run(env) {
      const { page, host } = await openVault(env);
      await expectShown(page, '#view-main');
      assert.equal(await page.getAttribute('#window-maximize', 'aria-label'), '最大化');
      const inset = () => page.evaluate(() => getComputedStyle(document.body).top);
      assert.equal(await inset(), '8px');
      await page.click('#window-maximize');
      await until(page, () => document.body.classList.contains('window-maximized'), null, 'maximised');
      assert.equal(await page.getAttribute('#window-maximize', 'aria-label'), '还原');
      assert.equal(await page.getAttribute('#window-maximize', 'title'), '还原');
      assert.equal(await inset(), '0px');
      await env.shot(page, 'maximised');
      await page.click('#window-maximize');
      await until(page, () => !document.body.classList.contains('window-maximized'), null, 'restored');
      assert.equal(await page.getAttribute('#window-maximize', 'aria-label'), '最大化');
      assert.equal(await inset(), '8px');
      await page.click('#window-minimize');
      await page.click('#window-close');
      assert.deepEqual((await host.windowState()).ops, ['toggleMaximize', 'toggleMaximize', 'minimize', 'close']);
      // The window controls stay on top of the blocking update page.
      await page.evaluate(() => (document.getElementById('required-update').hidden = false));
      const onTop = await page.evaluate(() => {
        const r = document.getElementById('window-close').getBoundingClientRect();
        return document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2).closest('#window-close') !== null;
      });
      assert.ok(onTop);
    },
  },
  {
    name: 'account menu: opens on hover and from the keyboard, closes 120 ms after leaving, toggles on click, closes outside',
    async run(env) {
      // The page clock stands still, so only runFor moves the close timer.
      const { page } = await openVault(env, { pausedClock: true });
      await expectShown(page, '#view-main');
      await page.hover('#account-toggle');
      await expectShown(page, '#account-menu');
      await expectText(page, '#account-name', 'alice');
      await expectText(page, '#account-id', '密库已安全解锁');
      await page.hover('#account-menu .menu-item');
      await page.clock.runFor(200);
      await expectShown(page, '#account-menu');
      await page.mouse.move(400, 400);
      await page.clock.runFor(60);
      await expectShown(page, '#account-menu');
      await page.clock.runFor(100);
      await expectShown(page, '#account-menu', false);
      assert.equal(await page.getAttribute('#account-toggle', 'aria-expanded'), 'false');
      // The pointer entering the avatar opens the menu and the click that follows keeps it open;
      // a second click, with the pointer still there, shuts it and a third opens it again.
      await page.click('#account-toggle');
      await settle(page);
      await expectShown(page, '#account-menu');
      assert.equal(await page.getAttribute('#account-toggle', 'aria-expanded'), 'true');
      await page.click('#account-toggle');
      await expectShown(page, '#account-menu', false);
      assert.equal(await page.getAttribute('#account-toggle', 'aria-expanded'), 'false');
      await page.click('#account-toggle');
      await expectShown(page, '#account-menu');
      assert.equal(await page.getAttribute('#account-toggle', 'aria-expanded'), 'true');
      // Leaving arms the close timer, which stands still: only the click outside closes it.
      await page.mouse.click(500, 500);
      await expectShown(page, '#account-menu', false);
      // The focus alone does not open it; Enter does, and Escape closes it.
      await page.focus('#account-toggle');
      await expectShown(page, '#account-menu', false);
      await page.keyboard.press('Enter');
      await expectShown(page, '#account-menu');
      await page.keyboard.press('Escape');
      await expectShown(page, '#account-menu', false);
      // Opening the settings empties the drawer and closes the menu.
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body');
      await page.hover('#account-toggle');
      await page.click('#to-settings');
      await expectShown(page, '#view-settings');
      await expectShown(page, '#account-menu', false);
      assert.equal(await page.locator('#detail-body').evaluate((n) => n.childNodes.length), 0);
      await expectShown(page, '#view-main', false);
    },
  },
  {
    name: 'Escape closes the password history, then the drawer',
    async run(env) {
      const { page } = await openVault(env);
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await page.click('#detail-body .history-button');
      await expectShown(page, '#password-history-dialog');
      await page.mouse.click(20, 700);
      await expectShown(page, '#password-history-dialog', false);
      await page.click('#detail-body .history-button');
      await page.keyboard.press('Escape');
      await expectShown(page, '#password-history-dialog', false);
      await expectShown(page, '#view-detail');
      await page.keyboard.press('Escape');
      await expectShown(page, '#view-detail', false);
      await expectShown(page, '#view-main');
      await settle(page);
    },
  },
];
