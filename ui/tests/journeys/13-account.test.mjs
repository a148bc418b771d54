import { openPage, expectShown, expectText, settle, assert, until, T0 } from '../harness.mjs';
import { UNLOCKED, ALL, listHandler } from '../fixtures.mjs';

const NEW_CODE = 'TQ-ABCD-EFGH-JKMN-PQRS-TVWX-YZ23-4567-89AB';

function device(id, name, extra = {}) {
  return { device_id: id, device_name: name, platform: 'linux', last_seen_at: T0 - 60 * 60 * 1000, revoked: false, current: false, ...extra };
}

const DEVICES = [
  device(1, '书房台式机', { current: true, last_seen_at: T0 }),
  device(2, '旧笔记本', { revoked: true }),
  device(3, '公司电脑'),
];

async function openVault(env, options = {}) {
  const opened = await openPage(env, {
    ...options,
    answers: { status: { value: UNLOCKED }, devices: { value: DEVICES }, ...(options.answers || {}) },
    handlers: { list_entries: listHandler, ...(options.handlers || {}) },
    vault: ALL,
  });
  await expectShown(opened.page, '#view-main');
  return opened;
}

async function openAccount(page) {
  // The account menu's own behaviour is tested with the shell; here its item is pressed directly.
  await page.evaluate(() => document.getElementById('to-account').click());
  await expectShown(page, '#view-account');
}

async function deviceRows(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('#device-list li')].map((li) => ({
      text: li.querySelector('strong') ? li.querySelector('strong').textContent : li.textContent,
      seen: li.querySelector('.device-text .muted') ? li.querySelector('.device-text .muted').textContent : '',
      button: li.querySelector('button') ? li.querySelector('button').textContent : null,
    })),
  );
}

async function fillPassword(page, oldPw, newPw, again) {
  await page.fill('#password-old', oldPw);
  await page.fill('#password-new', newPw);
  await page.fill('#password-new2', again);
}

async function passwordFields(page) {
  return page.evaluate(() => ['password-old', 'password-new', 'password-new2'].map((id) => document.getElementById(id).value));
}

export const tests = [
  {
    name: 'account centre: overview from the status, devices listed with the current one marked, a revoked one without the button',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { status: { value: { ...UNLOCKED, entries: 12, conflicts: 2, last_sync_at: T0 - 5 * 60 * 1000 } } } });
      const before = { status: (await host.calls('status')).length, devices: (await host.calls('devices')).length };
      await openAccount(page);
      await until(page, (n) => window.__tuqTest.callsOf('devices').length > n, before.devices, 'devices asked');
      assert.ok((await host.calls('status')).length > before.status, 'the status is refreshed on opening');
      await expectText(page, '#account-device-count', '3 台');
      // Opening always starts on the overview.
      await expectShown(page, '[data-account-panel="overview"]');
      await expectShown(page, '[data-account-panel="devices"]', false);
      await expectText(page, '#account-entry-count', '12');
      await expectText(page, '#account-conflict-count', '2 项');
      await expectText(page, '#account-last-sync', '2026-03-05 09:02');
      await expectText(page, '#account-center-name', 'alice');
      await expectText(page, '#account-device-badge', '3');
      assert.equal(await page.getAttribute('[data-account-tab="overview"]', 'class'), 'nav-tab active');
      await env.shot(page, 'overview');

      await page.click('[data-account-tab="profile"]');
      await expectShown(page, '[data-account-panel="profile"]');
      await expectShown(page, '[data-account-panel="overview"]', false);
      await expectText(page, '#account-profile-login', 'alice');
      await env.shot(page, 'profile');

      await page.click('[data-account-tab="devices"]');
      assert.equal(await page.getAttribute('[data-account-tab="devices"]', 'class'), 'nav-tab active');
      assert.equal(await page.getAttribute('[data-account-tab="overview"]', 'class'), 'nav-tab');
      assert.deepEqual(await deviceRows(page), [
        { text: '书房台式机（当前设备）', seen: '上次活跃 2026-03-05 09:07', button: null },
        { text: '旧笔记本', seen: '上次活跃 2026-03-05 08:07', button: null },
        { text: '公司电脑', seen: '上次活跃 2026-03-05 08:07', button: '踢下线' },
      ]);
      await env.shot(page, 'devices');

      // Back to the vault reloads nothing.
      const lists = (await host.calls('list_entries')).length;
      await page.click('#account-back');
      await expectShown(page, '#view-main');
      await settle(page);
      assert.equal((await host.calls('list_entries')).length, lists);
    },
  },
  {
    name: 'devices: 踢下线 revokes without asking and reloads; a refusal leaves the list; empty, failed and only-current lists',
    async run(env) {
      const { page, host } = await openVault(env);
      await openAccount(page);
      await page.click('[data-account-tab="devices"]');
      await expectText(page, '#account-device-count', '3 台');

      await host.answer('devices', { value: [DEVICES[0], DEVICES[1], { ...DEVICES[2], revoked: true }] });
      await host.answer('revoke_device', { value: null });
      const asked = (await host.calls('devices')).length;
      await page.click('#device-list button:has-text("踢下线")');
      await until(page, (n) => window.__tuqTest.callsOf('devices').length > n, asked, 'devices reloaded');
      assert.deepEqual((await host.calls('revoke_device')).map((c) => c.args), [{ device_id: 3 }]);
      await until(page, () => !document.querySelector('#device-list button'), null, 'the button is gone');

      // A refused revocation: no text, the list stays as drawn.
      await host.answer('devices', { value: DEVICES });
      await page.click('#account-refresh-devices');
      await until(page, () => document.querySelector('#device-list button') !== null, null, 'list redrawn');
      await host.answer('revoke_device', { reject: { message: '服务器返回 404（not_found）：没有这台设备' } });
      const reloads = (await host.calls('devices')).length;
      await page.click('#device-list button:has-text("踢下线")');
      await until(page, () => window.__tuqTest.callsOf('revoke_device').length === 2, null, 'second revocation sent');
      await settle(page);
      assert.equal((await host.calls('devices')).length, reloads, 'nothing reloaded after a refusal');
      assert.equal((await deviceRows(page)).length, 3);
      assert.equal(await page.isDisabled('#device-list button'), false);
      await expectShown(page, '#recovery-output', false);

      // Only this device; then none; then a failure without a server token.
      const cases = [
        [[DEVICES[0]], [{ text: '书房台式机（当前设备）', seen: '上次活跃 2026-03-05 09:07', button: null }], '1'],
        [[], [{ text: '还没有别的设备登录过。', seen: '', button: null }], '0'],
      ];
      for (const [list, rows, badge] of cases) {
        await host.answer('devices', { value: list });
        await page.click('#account-refresh-devices');
        await expectText(page, '#account-device-badge', badge);
        assert.deepEqual(await deviceRows(page), rows);
      }
      await host.answer('devices', { value: DEVICES });
      await page.click('#account-refresh-devices');
      await expectText(page, '#account-device-badge', '3');
      await host.answer('devices', { reject: { message: '还没有登录' } });
      await page.click('#account-refresh-devices');
      await expectText(page, '#device-list', '拿不到设备列表：还没有登录');
      // A list that could not be read has no count.
      await expectText(page, '#account-device-badge', '—');
      await expectText(page, '#account-device-count', '—');
    },
  },
  {
    name: 'password change: local checks send nothing; success closes the form empty and shows the new code until acknowledged',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { change_password: { hold: true } } });
      await openAccount(page);
      await page.click('[data-account-tab="security"]');
      await page.click('#to-change-password');
      await expectShown(page, '#password');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'password-old');

      const local = [
        ['', 'long-enough-1', 'long-enough-1', '请填当前密码。'],
        ['old-one', 'seven77', 'seven77', '新密码太短了，至少 8 个字符。'],
        ['old-one', 'long-enough-1', 'long-enough-2', '两遍新密码不一样。'],
      ];
      for (const [o, n, again, message] of local) {
        await fillPassword(page, o, n, again);
        await page.click('#password-save');
        await expectText(page, '#password-output', message);
        assert.equal(await page.getAttribute('#password-output', 'class'), 'output error');
      }
      await env.shot(page, 'refused-locally');
      assert.equal((await host.calls('change_password')).length, 0, 'no command for a local refusal');

      await fillPassword(page, 'old-one', 'long-enough-1', 'long-enough-1');
      await page.click('#password-save');
      await until(page, () => window.__tuqTest.heldCount('change_password') === 1, null, 'change sent');
      assert.deepEqual((await host.calls('change_password'))[0].args, { old_password: 'old-one', new_password: 'long-enough-1' });
      assert.equal(await page.isDisabled('#password-save'), true);
      // The earlier refusal is gone; the line says that the change is under way.
      await expectText(page, '#password-output', '正在修改密码…');
      assert.equal(await page.getAttribute('#password-output', 'class'), 'output');
      // Busy: a second press does nothing, and so does a regeneration.
      await page.evaluate(() => document.getElementById('password-save').click());
      await page.evaluate(() => document.getElementById('to-regenerate-recovery').click());
      await settle(page);
      assert.equal((await host.calls('change_password')).length, 1);
      assert.equal((await host.calls('regenerate_recovery')).length, 0);

      const statusCalls = (await host.calls('status')).length;
      await host.release('change_password', { value: { recovery_code: NEW_CODE, rekeyed_records: 0 } });
      await expectShown(page, '#new-recovery');
      await expectShown(page, '#password', false);
      assert.deepEqual(await passwordFields(page), ['', '', ''], 'the closed form holds no password');
      await expectText(page, '#new-recovery-code', NEW_CODE);
      assert.equal(await page.isDisabled('#new-recovery-done'), true);
      assert.equal(await page.isDisabled('#password-save'), false);
      await until(page, (n) => window.__tuqTest.callsOf('status').length > n, statusCalls, 'status refreshed');
      await env.shot(page, 'new-code');

      await page.click('#new-recovery-copy');
      assert.equal((await host.clipboard()).text, NEW_CODE);
      await page.check('#new-recovery-ack');
      assert.equal(await page.isDisabled('#new-recovery-done'), false);
      await page.uncheck('#new-recovery-ack');
      assert.equal(await page.isDisabled('#new-recovery-done'), true);
      await page.check('#new-recovery-ack');
      const beforeDone = (await host.calls('status')).length;
      await page.click('#new-recovery-done');
      await expectShown(page, '#new-recovery', false);
      assert.equal(await page.evaluate(() => document.getElementById('new-recovery-code').textContent), '');
      await until(page, (n) => window.__tuqTest.callsOf('status').length > n, beforeDone, 'status refreshed after done');
    },
  },
  {
    name: 'password change: a refusal keeps the fields; an answer without a code empties them and says the change took effect',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { change_password: { reject: { message: '账号名或密码不正确' } } } });
      await openAccount(page);
      await page.click('[data-account-tab="security"]');
      await page.click('#to-change-password');
      await fillPassword(page, 'wrong-one', 'long-enough-1', 'long-enough-1');
      await page.click('#password-save');
      await expectText(page, '#password-output', '账号名或密码不正确');
      assert.deepEqual(await passwordFields(page), ['wrong-one', 'long-enough-1', 'long-enough-1']);
      await expectShown(page, '#new-recovery', false);

      const refusals = [
        [{ recovery_code: null, rekeyed_records: 0 }, 'null'],
        [{ recovery_code: 'ABCD-EFGH', rekeyed_records: 0 }, '"ABCD-EFGH"'],
        [null, 'null'],
      ];
      for (const [answer, shown] of refusals) {
        await host.answer('change_password', { value: answer });
        await fillPassword(page, 'old-one', 'long-enough-1', 'long-enough-1');
        await page.click('#password-save');
        await expectText(
          page,
          '#password-output',
          '没有拿到新的恢复码（收到的是：' + shown + '）。如果刚才那一步是「换密码」，它已经生效了，而旧恢复码已经作废 —— 请立刻到「设置 → 重新生成恢复码」再取一份并抄下来。',
        );
        await expectShown(page, '#password');
        await expectShown(page, '#new-recovery', false);
        assert.deepEqual(await passwordFields(page), ['', '', '']);
      }
      await env.shot(page, 'no-code');

      // Cancel empties the fields.
      await fillPassword(page, 'a', 'b', 'c');
      await page.click('#password-cancel');
      await expectShown(page, '#password', false);
      assert.deepEqual(await passwordFields(page), ['', '', '']);
    },
  },
  {
    name: 'regenerating the recovery code: null is refused in the security panel; a code opens the dialog; a failure shows the host text',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { regenerate_recovery: { hold: true } } });
      await openAccount(page);
      await page.click('[data-account-tab="security"]');
      await page.click('#to-regenerate-recovery');
      await expectText(page, '#recovery-output', '正在生成…');
      assert.equal(await page.isDisabled('#to-regenerate-recovery'), true);
      await host.release('regenerate_recovery', { value: null });
      await expectText(page, '#recovery-output', /^没有拿到新的恢复码（收到的是：null）。/);
      assert.equal(await page.getAttribute('#recovery-output', 'class'), 'output error');
      await expectShown(page, '#new-recovery', false);
      assert.equal(await page.isDisabled('#to-regenerate-recovery'), false);
      await env.shot(page, 'refused');

      await page.click('#to-regenerate-recovery');
      await host.release('regenerate_recovery', { value: NEW_CODE });
      await expectShown(page, '#new-recovery');
      await expectText(page, '#new-recovery-code', NEW_CODE);
      await expectShown(page, '#recovery-output', false);
      assert.equal(await page.evaluate(() => window.document.getElementById('new-recovery-ack').checked), false);
      await page.check('#new-recovery-ack');
      await page.click('#new-recovery-done');
      await expectShown(page, '#new-recovery', false);

      await host.answer('regenerate_recovery', { reject: { message: '当前版本策略尚未确认，联网功能暂时不可用' } });
      await page.click('#to-regenerate-recovery');
      await expectText(page, '#recovery-output', '当前版本策略尚未确认，联网功能暂时不可用');
      assert.deepEqual((await host.calls('regenerate_recovery')).map((c) => c.args), [{}, {}, {}]);
    },
  },
  {
    name: 'a lock from the security panel empties the open dialogs and the pending code',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { regenerate_recovery: { value: NEW_CODE } } });
      await openAccount(page);
      await page.click('[data-account-tab="security"]');
      await page.click('#to-regenerate-recovery');
      await expectShown(page, '#new-recovery');
      await page.evaluate(() => {
        document.getElementById('password').hidden = false;
        document.getElementById('password-old').value = 'typed-old';
        document.getElementById('password-new').value = 'typed-new-1';
      });
      await page.evaluate(() => document.getElementById('account-lock').click());
      await expectShown(page, '#view-login');
      await expectShown(page, '#new-recovery', false);
      await expectShown(page, '#password', false);
      const left = await page.evaluate(() => ({
        code: document.getElementById('new-recovery-code').textContent,
        fields: ['password-old', 'password-new', 'password-new2'].map((id) => document.getElementById(id).value),
        html: document.body.innerHTML.includes('TQ-ABCD'),
      }));
      assert.deepEqual(left, { code: '', fields: ['', '', ''], html: false });
      assert.equal((await host.calls('lock')).length, 1);
    },
  },
];
