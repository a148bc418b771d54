import { openPage, expectShown, assert, until, statusDto } from '../harness.mjs';

const SELF_TEST = statusDto({ self_test: true });
const CODE = 'TQ-ABCD-EFGH-JKMN-PQRS-TVWX-YZ23-4567-89AB';
const PASSWORD = 'Gen3rated-Secret-12';

// Every command the page can send, with the case name the self-test gives it.
const COMMAND_CASES = [
  'status', 'list_entries', 'conflicts', 'devices', 'entry_kinds', 'generate_password', 'generate_recovery_code',
  'parse_paste', 'flow_test_plan', 'check_update', 'install_update', 'parse_import', 'set_poll_interval', 'rebuild_indexes',
  '事件订阅（后台同步那条通道）', 'get_entry', 'delete_entry', 'save_entry', 'sync_now', 'change_password',
  'open_vault_with_recovery', 'complete_recovery', 'regenerate_recovery', 'waiting_recovery_code',
  'acknowledge_recovery_code', 'revoke_device', 'resolve_conflict',
  'set_server_url', 'set_server_url_到没人监听的端口', 'register', 'login', 'remember_password', 'remembered_login',
  'login_with_remembered', 'forget_password', 'pause_online', 'lock',
];
const UI_CASES = [
  '界面：进详情时右侧抽屉与底层列表同时显示（计算样式）',
  '界面：每一屏与每个浮层都必须直接挂在 body 上（嵌在别的屏里会整屏空白）',
  '界面：启动时所有浮层都必须是藏着的（计算样式）',
];

// save_entry binds like the host: the probe's keys are refused, a real payload reaches the vault.
function saveEntryBinding(args) {
  if (!Object.prototype.hasOwnProperty.call(args, 'kind')) {
    throw 'invalid args `{"recordKind":"login","title":"x"}` for command `save_entry`: missing required key kind';
  }
  throw { message: '还没有解锁' };
}

async function reports(host) {
  return (await host.calls('report_self_test')).map((c) => c.args.report);
}

async function runSelfTest(env, options = {}) {
  const opened = await openPage(env, {
    clock: false,
    ...options,
    answers: {
      status: { value: SELF_TEST },
      generate_password: { value: PASSWORD },
      generate_recovery_code: { value: CODE },
      regenerate_recovery: { value: CODE },
      list_entries: { value: [] },
      install_update: { reject: { message: '自检模式下不安装更新' } },
      ...(options.answers || {}),
    },
    handlers: { save_entry: saveEntryBinding, ...(options.handlers || {}) },
  });
  await until(opened.page, () => window.__tuqTest.callsOf('report_self_test').some((c) => c.args.report.stage === 'done'), null, 'self-test done', 30000);
  return { ...opened, reports: await reports(opened.host) };
}

export const tests = [
  {
    name: 'self-test: every command once, in order, with its report shape; the probe is refused; ok; the page ends on the login view',
    async run(env) {
      const { page, host, reports: sent } = await runSelfTest(env);
      const cases = UI_CASES.concat(COMMAND_CASES);
      assert.deepEqual(sent[0], { stage: 'start', cases: cases.length });
      assert.deepEqual(
        sent.slice(1, -1),
        cases.map((cmd) => ({ stage: 'case', cmd })),
      );
      const done = sent[sent.length - 1];
      assert.equal(done.stage, 'done');
      assert.equal(done.ok, true, JSON.stringify(done.unbound));
      assert.equal(done.bound, cases.length);
      assert.deepEqual(done.unbound, []);
      assert.equal(done.negative.rejected, true);
      assert.match(done.negative.error, /invalid args/);
      assert.deepEqual(done.results.map((r) => r.cmd), cases);
      for (const r of done.results) {
        assert.deepEqual(Object.keys(r), r.ok ? ['cmd', 'ok', 'error', 'detail'] : ['cmd', 'ok', 'error'], r.cmd);
      }
      const byCmd = Object.fromEntries(done.results.map((r) => [r.cmd, r]));
      assert.deepEqual(byCmd[UI_CASES[0]], { cmd: UI_CASES[0], ok: true, error: '', detail: '详情抽屉 display=block，底层列表 display=grid' });
      assert.equal(byCmd[UI_CASES[1]].detail, '12 个节点都直接挂在 body 上');
      assert.equal(byCmd[UI_CASES[2]].detail, '6 个浮层都藏好了');
      assert.equal(byCmd.check_update.detail, '已经是最新（当前 1.0.1）');
      assert.equal(byCmd['事件订阅（后台同步那条通道）'].detail, 'ok');
      // Generated secrets are described, never quoted.
      assert.equal(byCmd.generate_password.detail, '长度 ' + PASSWORD.length);
      assert.equal(byCmd.generate_recovery_code.detail, '长度 ' + CODE.length + '，开头 TQ-');
      assert.equal(byCmd.regenerate_recovery.detail, '长度 ' + CODE.length + '，开头 TQ-');
      const line = JSON.stringify(sent);
      for (const secret of [PASSWORD, CODE, 'drill-keyphrase-7']) assert.ok(!line.includes(secret), 'a report quotes ' + secret);
      // Failures that come from the missing vault or host are expected and do not count.
      assert.deepEqual(byCmd.install_update, { cmd: 'install_update', ok: false, error: '自检模式下不安装更新' });
      assert.deepEqual(byCmd.save_entry, { cmd: 'save_entry', ok: false, error: '还没有解锁' });

      // Each command was sent with the arguments of its case.
      const args = (command) => host.calls(command).then((calls) => calls.map((c) => c.args));
      assert.deepEqual(await args('generate_password'), [{ length: 12 }]);
      assert.deepEqual(await args('list_entries'), [{ keyword: null, kind: null, include_deleted: null }]);
      assert.deepEqual(await args('set_poll_interval'), [{ seconds: 20 }]);
      assert.deepEqual(await args('set_server_url'), [{ url: 'http://selftest.example.com' }, { url: 'http://127.0.0.1:1' }]);
      assert.deepEqual(await args('get_entry'), [{ uuid: '11111111-1111-4111-8111-111111111111' }]);
      assert.deepEqual(await args('revoke_device'), [{ device_id: 1 }]);
      assert.deepEqual(await args('resolve_conflict'), [{ uuid: 'u', use_local: true }]);
      assert.deepEqual(await args('remember_password'), [{ loginName: 'selftest@example.com', password: 'drill-keyphrase-7' }]);
      assert.deepEqual(await args('save_entry'), [
        { uuid: null, kind: 'login', title: '自检', category: null, tags: [], notes: '', fields: { username: 'selftest' } },
        { recordKind: 'login', title: 'x' },
      ]);
      const sentCommands = await host.commands();
      for (const command of COMMAND_CASES.filter((c) => !c.startsWith('事件') && !c.startsWith('set_server_url_'))) {
        const n = sentCommands.filter((c) => c === command).length;
        // The login view that the first check returns to asks for the remembered login itself.
        const expected = command === 'set_server_url' ? 2 : command === 'save_entry' ? 2 : command === 'status' ? 2 : command === 'flow_test_plan' ? 1 : command === 'remembered_login' ? 2 : 1;
        assert.equal(n, expected, command);
      }
      assert.equal(sentCommands.filter((c) => c === 'app_version').length, 1);
      // Not the start-up update check: only the self-test's own call.
      assert.equal(sentCommands.filter((c) => c === 'check_update').length, 1);
      await expectShown(page, '#view-login');
      await expectShown(page, '#view-main', false);
    },
  },
  {
    name: 'self-test: a case refused for its arguments is unbound and fails the run; a probe that passes fails it too',
    async run(env) {
      const { reports: sent } = await runSelfTest(env, {
        answers: { devices: { reject: 'invalid args `{}` for command `devices`: unexpected key' } },
        handlers: { save_entry: () => ({ uuid: 'x' }) },
      });
      const done = sent[sent.length - 1];
      assert.equal(done.ok, false);
      assert.deepEqual(done.unbound, [{ cmd: 'devices', ok: false, error: 'invalid args `{}` for command `devices`: unexpected key' }]);
      assert.deepEqual(done.negative, { rejected: false, error: '本该失败却成功了' });
      assert.equal(done.bound, UI_CASES.length + COMMAND_CASES.length);
    },
  },
  {
    name: 'self-test: a failing report ends the run with the done report of what was recorded',
    async run(env) {
      const { reports: sent } = await runSelfTest(env, {
        handlers: {
          report_self_test: (args, test) => {
            if (args.report.stage === 'case' && args.report.cmd === 'entry_kinds' && !test.failedOnce) {
              test.failedOnce = true;
              throw { message: '写不进标准错误流' };
            }
            return null;
          },
        },
      });
      const done = sent[sent.length - 1];
      assert.equal(done.stage, 'done');
      assert.equal(done.ok, false);
      assert.deepEqual(done.negative, { rejected: false, error: '写不进标准错误流' });
      assert.deepEqual(done.unbound, []);
      assert.deepEqual(done.results.map((r) => r.cmd), UI_CASES.concat(['status', 'list_entries', 'conflicts', 'devices']));
      assert.equal(done.bound, done.results.length);
    },
  },
];
