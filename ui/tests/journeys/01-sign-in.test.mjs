import { openPage, expectShown, expectText, settle, assert, statusDto, until } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, listHandler } from '../fixtures.mjs';

const CODE = 'TQ-7K3M-Q9XD-2B8F-LW4C-HN6R';
const STRONG = 'Tuq-vault-2026!';

async function fill(page, selector, value) {
  await page.fill(selector, value);
}

export const tests = [
  {
    name: 'first start and register: strength, button gating, the code dialog and its acknowledgement',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: {
          generate_recovery_code: { value: CODE },
          register: { value: UNLOCKED },
          status: { value: statusDto() },
        },
        handlers: { list_entries: listHandler },
        vault: [],
      });
      await expectShown(page, '#view-login');
      await fill(page, '#login-name', '  alice  ');
      await page.click('#to-register');
      await expectShown(page, '#view-register');
      assert.equal(await page.inputValue('#register-name'), 'alice', 'the trimmed name is carried over');
      await expectText(page, '#register-strength-label', '未设置');
      assert.ok(await page.isDisabled('#register-go'));

      const strengths = [
        ['abc1', '较弱', '25%'],
        ['abcdefg', '未设置', '0%'],
        ['abcdefgh', '较弱', '25%'],
        ['abcdefgh1', '一般', '50%'],
        ['abcdefgh1234', '良好', '75%'],
        [STRONG, '强', '100%'],
      ];
      for (const [pw, label, width] of strengths) {
        await fill(page, '#register-password', pw);
        await expectText(page, '#register-strength-label', label);
        assert.equal(await page.evaluate(() => document.getElementById('register-strength-bar').style.width), width);
      }
      await fill(page, '#register-password', 'abcdefg');
      await fill(page, '#register-confirm', 'abcdefg');
      assert.ok(await page.isDisabled('#register-go'), 'seven characters keep the button disabled');
      await fill(page, '#register-password', STRONG);
      await fill(page, '#register-confirm', STRONG + 'x');
      assert.ok(await page.isDisabled('#register-go'), 'a different confirmation keeps it disabled');
      await fill(page, '#register-confirm', STRONG);
      assert.ok(await page.isEnabled('#register-go'));
      await env.shot(page, 'form');

      await page.click('#register-go');
      await expectShown(page, '#new-vault-recovery');
      assert.deepEqual(await host.commands().then((c) => c.filter((n) => n === 'generate_recovery_code' || n === 'register')), ['generate_recovery_code', 'register']);
      const [reg] = await host.calls('register');
      assert.deepEqual(reg.args, { loginName: 'alice', password: STRONG, recoveryCode: CODE });
      await expectText(page, '#new-vault-recovery-code', CODE);
      assert.equal(await page.inputValue('#register-password'), '');
      assert.equal(await page.inputValue('#register-confirm'), '');
      await expectText(page, '#register-strength-label', '未设置');
      assert.ok(await page.isDisabled('#new-vault-recovery-done'));

      await page.click('#new-vault-recovery-copy');
      await expectText(page, '#new-vault-recovery-copy', '已复制');
      assert.deepEqual((await host.clipboard()).writes, [CODE]);
      await page.check('#new-vault-recovery-ack');
      assert.ok(await page.isEnabled('#new-vault-recovery-done'));
      await page.uncheck('#new-vault-recovery-ack');
      assert.ok(await page.isDisabled('#new-vault-recovery-done'), 'unticking disables again');
      await page.check('#new-vault-recovery-ack');
      await env.shot(page, 'code dialog');

      await page.click('#new-vault-recovery-done');
      await expectShown(page, '#view-main');
      await expectShown(page, '#new-vault-recovery', false);
      await expectText(page, '#new-vault-recovery-code', '');
      await expectText(page, '#list-empty', '还没有条目。点「新建」开始。');
    },
  },
  {
    name: 'a recovery code without the TQ- prefix stops before any account is created',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: { generate_recovery_code: { value: '' }, register: { value: UNLOCKED } },
      });
      await page.click('#to-register');
      await fill(page, '#register-name', 'bob');
      await fill(page, '#register-password', STRONG);
      await fill(page, '#register-confirm', STRONG);
      await page.click('#register-go');
      await expectText(page, '#register-output', /^没有拿到可用的备用密钥（收到的是：""）/);
      assert.ok(await page.locator('#register-output').evaluate((n) => n.classList.contains('error')));
      assert.equal((await host.calls('register')).length, 0, 'register is never sent');
      await expectShown(page, '#new-vault-recovery', false);
      assert.equal(await page.inputValue('#register-password'), STRONG, 'the typed password stays');
    },
  },
  {
    name: 'a refused registration keeps the typed passwords and shows the host text',
    async run(env) {
      const { page } = await openPage(env, {
        answers: {
          generate_recovery_code: { value: CODE },
          register: { reject: { message: '服务器返回 409（name_taken）：这个账号名已经有人用了' } },
        },
      });
      await page.click('#to-register');
      await fill(page, '#register-name', 'bob');
      await fill(page, '#register-password', STRONG);
      await fill(page, '#register-confirm', STRONG);
      await page.click('#register-go');
      await expectText(page, '#register-output', '服务器返回 409（name_taken）：这个账号名已经有人用了');
      assert.equal(await page.inputValue('#register-password'), STRONG);
      assert.equal(await page.inputValue('#register-confirm'), STRONG);
      assert.ok(await page.isEnabled('#register-go'), 'busy is cleared');
    },
  },
  {
    name: 'login with remember: the password goes to login and, after success, to the remembered store',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: {
          status: { value: LOCKED },
          login: { value: UNLOCKED },
          remember_password: { value: { login_name: 'alice', saved_at: 1 } },
        },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#view-login');
      assert.ok(await page.isDisabled('#login-go'));
      await fill(page, '#login-name', ' alice ');
      assert.ok(await page.isDisabled('#login-go'), 'no password yet');
      await fill(page, '#login-password', ' pw with spaces ');
      assert.ok(await page.isEnabled('#login-go'));
      await page.check('#login-remember');
      // Where the focus is when the login view goes (before the browser's own clean-up of a
      // hidden focused control): no longer in the hidden form.
      await page.evaluate(() => {
        const view = document.getElementById('view-login');
        new MutationObserver((_, observer) => {
          if (!view.hidden) return;
          observer.disconnect();
          window.__focusLeftInLogin = view.contains(document.activeElement);
        }).observe(view, { attributes: true, attributeFilter: ['hidden'] });
      });
      await page.click('#login-go');
      await expectShown(page, '#view-main');
      assert.equal(await page.evaluate(() => window.__focusLeftInLogin), false);
      const [login] = await host.calls('login');
      assert.deepEqual(login.args, { loginName: 'alice', password: ' pw with spaces ' });
      const [remember] = await host.calls('remember_password');
      assert.deepEqual(remember.args, { loginName: 'alice', password: ' pw with spaces ' });
      assert.equal(await page.inputValue('#login-password'), '');
      const order = (await host.commands()).filter((c) => ['login', 'remember_password', 'list_entries'].includes(c));
      assert.deepEqual(order.slice(0, 3), ['login', 'remember_password', 'list_entries']);
      await expectText(page, '#account-name', 'alice');
    },
  },
  {
    name: 'the next start shows the remembered box and logs in without a password passing the page',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: {
          status: { value: LOCKED },
          remembered_login: { value: { login_name: ' alice ', saved_at: 1 } },
          login_with_remembered: { value: UNLOCKED },
        },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#login-remembered');
      await expectShown(page, '#login-manual-form', false);
      await expectText(page, '#login-remembered-who', 'alice');
      await expectText(page, '#login-subtitle', '使用这台设备保存的账号快速进入。');
      assert.equal(await page.inputValue('#login-name'), 'alice');
      assert.ok(await page.isChecked('#login-remember'));
      await env.shot(page, 'remembered box');

      await page.click('#login-use-other');
      await expectShown(page, '#login-manual-form');
      await expectText(page, '#login-title', '登录密库');
      await expectText(page, '#login-subtitle', '输入其他账号与密码。登录成功后可替换当前保存的账号。');
      assert.ok(await page.isChecked('#login-remember'), 'the tick stays');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'login-name');

      await page.click('#to-register');
      await page.click('#to-login');
      await expectShown(page, '#login-remembered');
      await page.click('#login-use-remembered');
      await expectShown(page, '#view-main');
      const [call] = await host.calls('login_with_remembered');
      assert.deepEqual(call.args, {});
      assert.equal((await host.calls('login')).length, 0);
    },
  },
  {
    name: 'unticking remember before a manual login forgets the remembered password afterwards',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: {
          status: { value: LOCKED },
          remembered_login: { value: { login_name: 'alice', saved_at: 1 } },
          login: { value: UNLOCKED },
          forget_password: { value: true },
        },
        handlers: { list_entries: listHandler },
      });
      await expectShown(page, '#login-remembered');
      await page.click('#login-use-other');
      await page.uncheck('#login-remember');
      await fill(page, '#login-password', 'pw');
      await page.click('#login-go');
      await expectShown(page, '#view-main');
      const order = (await host.commands()).filter((c) => ['login', 'forget_password', 'remember_password'].includes(c));
      assert.deepEqual(order, ['login', 'forget_password']);
    },
  },
  {
    name: 'a wrong password keeps the field and the error; nothing is remembered',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: {
          status: { value: LOCKED },
          login: { reject: { message: '服务器返回 401（bad_credentials）：账号名或密码不正确' } },
          remember_password: { value: { login_name: 'alice', saved_at: 1 } },
        },
      });
      await fill(page, '#login-name', 'alice');
      await fill(page, '#login-password', 'wrong-password');
      await page.check('#login-remember');
      await page.click('#login-go');
      await expectText(page, '#login-output', '服务器返回 401（bad_credentials）：账号名或密码不正确');
      assert.ok(await page.locator('#login-output').evaluate((n) => n.classList.contains('error')));
      assert.equal(await page.inputValue('#login-password'), 'wrong-password');
      assert.equal((await host.calls('remember_password')).length, 0);
      await expectShown(page, '#view-login');
      assert.ok(await page.isEnabled('#login-go'), 'busy is cleared');
      await page.locator('#login-password').focus();
    },
  },
  {
    name: 'remembered answers without a usable name show the manual form and never "undefined"',
    async run(env) {
      for (const answer of [{ login_name: '   ' }, { login_name: 5 }, {}, null, { reject: 'boom' }]) {
        const spec = answer && answer.reject ? answer : { value: answer };
        const { page } = await openPage(env, { answers: { remembered_login: spec } });
        await expectShown(page, '#view-login');
        await settle(page);
        await expectShown(page, '#login-manual-form');
        await expectShown(page, '#login-remembered', false);
        assert.ok(!(await page.textContent('body')).includes('undefined'));
        assert.ok(!(await page.isChecked('#login-remember')) || answer === null);
        await expectShown(page, '#login-output', false);
      }
    },
  },
  {
    name: 'offline with an unbound vault: login stays disabled and a forced click explains why',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: { check_update: { reject: { message: '连不上服务器：Could not resolve host' } } },
      });
      await expectShown(page, '#view-login');
      await expectShown(page, '#optional-update-banner');
      await expectText(page, '#optional-update-title', '联网功能已暂停');
      await expectText(page, '#optional-update-notes', '连不上服务器：Could not resolve host');
      await fill(page, '#login-name', 'alice');
      await fill(page, '#login-password', 'pw');
      assert.ok(await page.isDisabled('#login-go'));
      await page.evaluate(() => {
        const b = document.getElementById('login-go');
        b.disabled = false;
        b.click();
      });
      await expectText(page, '#login-output', '当前无法联网确认版本；这台设备还没有可离线打开的本地库。');
      assert.equal((await host.calls('login')).length, 0);
      await page.click('#to-register');
      await fill(page, '#register-name', 'alice');
      await fill(page, '#register-password', STRONG);
      await fill(page, '#register-confirm', STRONG);
      assert.ok(await page.isDisabled('#register-go'), 'registration needs the network');
    },
  },
  {
    name: 'offline with a bound vault: login stays possible (offline unlock)',
    async run(env) {
      const { page } = await openPage(env, {
        answers: {
          status: { value: LOCKED },
          check_update: { reject: { message: '连不上服务器：timeout' } },
        },
      });
      await fill(page, '#login-name', 'alice');
      await fill(page, '#login-password', 'pw');
      assert.ok(await page.isEnabled('#login-go'));
    },
  },
  {
    name: 'opened outside the desktop host, the page says so and sends nothing',
    async run(env) {
      const { page } = await openPage(env, { outsideDesktop: true });
      await expectShown(page, '#view-login');
      await expectShown(page, '#boot', false);
      await expectText(page, '#login-output', '这个界面要在栖云桌面端里打开。');
      assert.ok(await page.locator('#login-output').evaluate((n) => n.classList.contains('error')));
      assert.equal(await page.evaluate(() => window.__tuqTest.calls.length), 0);
    },
  },
  {
    name: 'a failing status at start sends one start-failed report and shows the text',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: { status: { reject: { message: '本地库出错：database disk image is malformed' } } },
      });
      await expectText(page, '#login-output', '本地库出错：database disk image is malformed');
      const reports = await host.calls('report_self_test');
      assert.equal(reports.length, 1);
      assert.deepEqual(reports[0].args, { report: { stage: 'start-failed', error: '本地库出错：database disk image is malformed' } });
    },
  },
  {
    name: 'the version shows in the settings and about lines; an empty one leaves the loading texts',
    async run(env) {
      const a = await openPage(env, { answers: { app_version: { value: ' 1.0.1 ' } } });
      await expectShown(a.page, '#view-login');
      await expectText(a.page, '#settings-sidebar-version', '栖云 v1.0.1 · Linux x64');
      await expectText(a.page, '#about-version', '版本 1.0.1 · Linux x64');
      const b = await openPage(env, { answers: { app_version: { value: '  ' } } });
      await expectShown(b.page, '#view-login');
      await expectText(b.page, '#settings-sidebar-version', '栖云 · Linux x64');
      await expectText(b.page, '#about-version', '版本信息读取中 · Linux x64');
    },
  },
  {
    name: 'recovery in three steps: code, new password, the new code once',
    async run(env) {
      const NEW = 'TQ-NEW1-NEW2-NEW3-NEW4-NEW5';
      const { page, host } = await openPage(env, {
        answers: {
          status: { value: LOCKED },
          open_vault_with_recovery: { value: statusDto({ unlocked: true, login_name: 'alice', bound: false }) },
          complete_recovery: { value: { recovery_code: NEW, rekeyed: 3 } },
        },
        handlers: { list_entries: listHandler },
      });
      await fill(page, '#login-name', ' alice ');
      await page.click('#to-recover');
      await expectShown(page, '#view-recover');
      assert.equal(await page.inputValue('#recover-name'), 'alice');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'recover-name');
      await page.click('#recover-go');
      await expectText(page, '#recover-output', '账号名和恢复码都要填。');
      await fill(page, '#recover-code', ' TQ-OLD1-OLD2 ');
      await page.click('#recover-go');
      await expectShown(page, '#recover-step-password');
      await expectShown(page, '#recover-step-code', false);
      const [open] = await host.calls('open_vault_with_recovery');
      assert.deepEqual(open.args, { login_name: 'alice', recovery_code: 'TQ-OLD1-OLD2' });

      await fill(page, '#recover-new', 'short');
      await page.click('#recover-finish');
      await expectText(page, '#recover-output', '新密码太短了，至少 8 个字符。');
      await fill(page, '#recover-new', 'long-enough-1');
      await fill(page, '#recover-new2', 'long-enough-2');
      await page.click('#recover-finish');
      await expectText(page, '#recover-output', '两遍新密码不一样。');
      assert.equal((await host.calls('complete_recovery')).length, 0, 'compared in the page only');
      await fill(page, '#recover-new2', 'long-enough-1');
      await page.click('#recover-finish');
      await expectShown(page, '#recover-step-code-new');
      await expectText(page, '#recover-new-code', NEW);
      assert.equal(await page.inputValue('#recover-new'), '');
      assert.equal(await page.inputValue('#recover-code'), '');
      assert.ok(await page.isDisabled('#recover-done'));
      await page.check('#recover-new-ack');
      await env.shot(page, 'new code');
      await page.click('#recover-done');
      await expectShown(page, '#view-main');
      await expectText(page, '#recover-new-code', '');
    },
  },
  {
    name: 'a recovery answer without a new code stays on step 2 with the explanation',
    async run(env) {
      const { page } = await openPage(env, {
        answers: {
          open_vault_with_recovery: { value: statusDto({ unlocked: true }) },
          complete_recovery: { value: { recovery_code: 'XX-1' } },
        },
      });
      await page.click('#to-recover');
      await fill(page, '#recover-name', 'alice');
      await fill(page, '#recover-code', 'TQ-1');
      await page.click('#recover-go');
      await expectShown(page, '#recover-step-password');
      await fill(page, '#recover-new', 'long-enough-1');
      await fill(page, '#recover-new2', 'long-enough-1');
      await page.click('#recover-finish');
      await expectText(page, '#recover-output', '恢复完成了，但没有拿到新的恢复码（收到的是："XX-1"）。旧恢复码已经作废，请到「设置 → 重新生成恢复码」再取一份并抄下来。');
      await expectShown(page, '#recover-step-password');
      await page.click('#recover-cancel');
      await expectShown(page, '#view-login');
      assert.equal(await page.inputValue('#recover-new'), '');
    },
  },
  {
    name: 'leaving the login or registration view empties the passwords it took',
    async run(env) {
      const { page } = await openPage(env);
      await fill(page, '#login-name', 'alice');
      await fill(page, '#login-password', 'typed-secret');
      await page.click('#to-register');
      assert.equal(await page.inputValue('#login-password'), '');
      await fill(page, '#register-password', STRONG);
      await fill(page, '#register-confirm', STRONG);
      await page.click('#to-login');
      await expectShown(page, '#view-login');
      assert.equal(await page.inputValue('#register-password'), '');
      assert.equal(await page.inputValue('#register-confirm'), '');
      await fill(page, '#login-password', 'typed-secret');
      await page.click('#to-recover');
      assert.equal(await page.inputValue('#login-password'), '');
      assert.equal(await page.evaluate(() => document.documentElement.outerHTML.includes('typed-secret')), false);
    },
  },
  {
    name: 'wechat login is not wired yet and says so, not as an error',
    async run(env) {
      const { page } = await openPage(env);
      await page.click('#wechat-login');
      await expectText(page, '#login-output', '微信登录服务尚未接入，请先使用账号名和密码登录。');
      assert.ok(!(await page.locator('#login-output').evaluate((n) => n.classList.contains('error'))));
      await until(page, () => true, null, 'nothing');
    },
  },
];
