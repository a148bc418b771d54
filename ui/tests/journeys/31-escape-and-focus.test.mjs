// Escape closes the overlay on top and nothing under it; after every change of view or drawer
// the focus lands on a control of what is now shown, never on the document's body.
import { openPage, expectShown, expectText, settle, assert, until } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, listHandler } from '../fixtures.mjs';

const NEW_CODE = 'TQ-ABCD-EFGH-JKMN-PQRS-TVWX-YZ23-4567-89AB';

async function openVault(env, options = {}) {
  const opened = await openPage(env, {
    ...options,
    answers: {
      status: { value: UNLOCKED },
      get_entry: { value: MAIL_DETAIL },
      lock: { value: LOCKED },
      login: { value: UNLOCKED },
      devices: { value: [] },
      conflicts: { value: [] },
      regenerate_recovery: { value: NEW_CODE },
      ...(options.answers || {}),
    },
    handlers: { list_entries: listHandler, ...(options.handlers || {}) },
    vault: ALL,
  });
  await expectShown(opened.page, '#view-main');
  await until(opened.page, () => document.querySelectorAll('#entry-list .entry-row').length === 5, null, 'rows drawn');
  return opened;
}

// What holds the focus: an id, a row's uuid, or "body".
function focused(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body || a === document.documentElement) return 'body';
    if (a.dataset && a.dataset.uuid && a.classList.contains('entry-row')) return 'row:' + a.dataset.uuid;
    return a.id || a.tagName.toLowerCase() + '.' + a.className;
  });
}

// The first control of the panel shown in a management view.
function firstOfPanel(page, view) {
  return page.evaluate((v) => {
    const panel = document.querySelector(`#view-${v} [data-${v}-panel]:not([hidden])`);
    const first = Array.from(panel.querySelectorAll('button, [href], input, select, textarea, [tabindex]')).find(
      (n) => n.tabIndex >= 0 && !n.disabled && n.getClientRects().length > 0,
    );
    return first ? first.id || first.tagName.toLowerCase() + '.' + first.className : 'none';
  }, view);
}

function openRow(page, uuid) {
  return page.click(`#entry-list .entry-row[data-uuid="${uuid}"]`, { position: { x: 80, y: 20 } });
}

export const tests = [
  {
    name: 'Escape closes the editor over the drawer, and only it; the history over the editor first',
    async run(env) {
      const { page } = await openVault(env);
      await openRow(page, 'u-mail');
      await expectShown(page, '#detail-body');
      await page.click('#detail-body .detail-actions .primary');
      await expectShown(page, '#editor');
      await page.fill('#field-password', 'typed-in-the-editor');
      // The history opened from the editor lies on top: Escape closes it alone.
      await page.click('#editor-password-history');
      await expectShown(page, '#password-history-dialog');
      await page.keyboard.press('Escape');
      await expectShown(page, '#password-history-dialog', false);
      await expectShown(page, '#editor');
      await expectShown(page, '#view-detail');
      // Then the editor, as 取消 closes it: emptied, the drawer under it untouched.
      await page.keyboard.press('Escape');
      await expectShown(page, '#editor', false);
      await expectShown(page, '#view-detail');
      await expectText(page, '#detail-body h2', '公司邮箱');
      assert.equal(await page.evaluate(() => document.getElementById('editor-fields').childElementCount), 0);
      assert.ok(!(await page.evaluate(() => document.documentElement.outerHTML.includes('typed-in-the-editor'))));
      assert.notEqual(await focused(page), 'body');
      // The drawer is next.
      await page.keyboard.press('Escape');
      await expectShown(page, '#view-detail', false);
      // A new entry's editor over the list.
      await page.click('#new-entry');
      await expectShown(page, '#editor');
      await page.keyboard.press('Escape');
      await expectShown(page, '#editor', false);
      await expectShown(page, '#view-main');
      assert.equal(await focused(page), 'new-entry');
    },
  },
  {
    name: 'Escape closes the password change; a new-code dialog closes only once its code is acknowledged',
    async run(env) {
      const { page } = await openVault(env);
      await page.evaluate(() => document.getElementById('to-account').click());
      await expectShown(page, '#view-account');
      await page.click('[data-account-tab="security"]');
      await page.click('#to-change-password');
      await expectShown(page, '#password');
      await page.fill('#password-old', 'typed-old-password');
      await page.keyboard.press('Escape');
      await expectShown(page, '#password', false);
      assert.equal(await page.inputValue('#password-old'), '');
      await expectShown(page, '#view-account');
      assert.equal(await focused(page), 'to-change-password');

      await page.click('#to-regenerate-recovery');
      await expectShown(page, '#new-recovery');
      // Unacknowledged, the code must not go: Escape leaves the dialog and the view under it.
      await page.keyboard.press('Escape');
      await settle(page);
      await expectShown(page, '#new-recovery');
      await expectText(page, '#new-recovery-code', NEW_CODE);
      await expectShown(page, '#view-account');
      await page.check('#new-recovery-ack');
      await page.keyboard.press('Escape');
      await expectShown(page, '#new-recovery', false);
      await expectText(page, '#new-recovery-code', '');
      await expectShown(page, '#view-account');
      assert.equal(await focused(page), 'to-regenerate-recovery');
    },
  },
  {
    name: 'Escape on the registration’s code dialog closes it only once acknowledged, then the vault opens',
    async run(env) {
      const { page } = await openPage(env, {
        answers: { generate_recovery_code: { value: NEW_CODE }, register: { value: UNLOCKED }, status: { value: LOCKED } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#view-login');
      await page.click('#to-register');
      await page.fill('#register-name', 'alice');
      await page.fill('#register-password', 'Tuq-vault-2026!');
      await page.fill('#register-confirm', 'Tuq-vault-2026!');
      await page.click('#register-go');
      await expectShown(page, '#new-vault-recovery');
      await page.keyboard.press('Escape');
      await settle(page);
      await expectShown(page, '#new-vault-recovery');
      await expectText(page, '#new-vault-recovery-code', NEW_CODE);
      await page.check('#new-vault-recovery-ack');
      await page.keyboard.press('Escape');
      await expectShown(page, '#new-vault-recovery', false);
      await expectShown(page, '#view-main');
    },
  },
  {
    name: 'focus after every change of view or drawer goes to the row, the panel’s first control or the login’s first field',
    async run(env) {
      const { page } = await openVault(env);
      const seen = [];
      const expected = [];
      const step = async (what, wanted) => {
        await settle(page);
        const now = await focused(page);
        // 'row' takes any row of the list.
        seen.push(what + ' → ' + (wanted === 'row' && now.startsWith('row:') ? 'row' : now));
        expected.push(what + ' → ' + wanted);
      };

      // Enter on 关闭详情.
      await openRow(page, 'u-mail');
      await expectShown(page, '#detail-body');
      await page.focus('#detail-back');
      await page.keyboard.press('Enter');
      await expectShown(page, '#view-detail', false);
      await step('Enter on 关闭详情', 'row:u-mail');

      // Escape inside the drawer.
      await openRow(page, 'u-bank');
      await expectShown(page, '#detail-body');
      await page.focus('#detail-body .detail-actions .primary');
      await page.keyboard.press('Escape');
      await expectShown(page, '#view-detail', false);
      await step('Escape in the drawer', 'row:u-bank');

      // A click on the close button, then Tab: the focus stays in the page.
      await openRow(page, 'u-srv-a');
      await expectShown(page, '#detail-body');
      await page.click('#detail-back');
      await expectShown(page, '#view-detail', false);
      await step('click on 关闭详情', 'row:u-srv-a');
      await page.keyboard.press('Tab');
      await step('Tab after it', await page.evaluate(() => {
        // Whatever comes after the row in the page's order: not the body.
        const a = document.activeElement;
        return a && a !== document.body ? (a.id || (a.dataset.uuid ? 'row:' + a.dataset.uuid : a.tagName.toLowerCase() + '.' + a.className)) : 'something in the page';
      }));

      // 账号中心 and back.
      await page.hover('#account-toggle');
      await expectShown(page, '#account-menu');
      await page.click('#to-account');
      await expectShown(page, '#view-account');
      await step('账号中心', await firstOfPanel(page, 'account'));
      await page.click('#account-back');
      await expectShown(page, '#view-main');
      await step('返回密库 from 账号中心', 'row');

      // 应用设置 and back.
      await page.hover('#account-toggle');
      await expectShown(page, '#account-menu');
      await page.click('#to-settings');
      await expectShown(page, '#view-settings');
      await step('应用设置', await firstOfPanel(page, 'settings'));
      await page.click('#settings-back');
      await expectShown(page, '#view-main');
      await step('返回密库 from 应用设置', 'row');

      // Lock, then log in again.
      await page.hover('#account-toggle');
      await expectShown(page, '#account-menu');
      await page.click('#do-lock');
      await expectShown(page, '#view-login');
      await step('锁定密库', 'login-name');
      await page.fill('#login-name', 'alice');
      await page.fill('#login-password', 'pw-123456');
      await page.click('#login-go');
      await expectShown(page, '#view-main');
      await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 5, null, 'rows after login');
      await step('登录', 'row');

      const wrong = seen.filter((s, i) => s !== expected[i]);
      assert.deepEqual(seen, expected, 'focus went elsewhere: ' + wrong.join(' | ') + ' — wanted: ' + expected.filter((e, i) => e !== seen[i]).join(' | '));
    },
  },
];
