import { openPage, expectShown, expectText, assert } from '../harness.mjs';

export const tests = [
  {
    name: 'first start shows the login view with the page files under the real CSP',
    async run(env) {
      const { page, host } = await openPage(env);
      await expectShown(page, '#view-login');
      await expectShown(page, '#boot', false);
      assert.equal(await page.title(), '栖云');
      assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN');
      await expectText(page, '#login-title', '欢迎回来');
      const commands = await host.commands();
      assert.deepEqual(commands.slice(0, 4), ['app_version', 'status', 'flow_test_plan', 'check_update']);
      // Every view and overlay is a direct child of the body and hidden but one.
      const structure = await page.evaluate(() =>
        ['view-login', 'view-register', 'view-main', 'view-detail', 'view-account', 'view-settings', 'view-recover',
          'editor', 'import', 'password', 'new-recovery', 'new-vault-recovery', 'password-history-dialog',
          'optional-update-banner', 'required-update', 'boot'].map((id) => {
          const node = document.getElementById(id);
          return [id, node ? node.parentElement === document.body : false, node ? getComputedStyle(node).display : 'missing'];
        }),
      );
      for (const [id, direct, display] of structure) {
        assert.ok(direct, id + ' must be a direct child of body');
        if (id !== 'view-login') assert.equal(display, 'none', id + ' must be hidden at start');
      }
    },
  },
];
