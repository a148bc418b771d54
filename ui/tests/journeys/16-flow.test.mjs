import { openPage, assert, until, statusDto } from '../harness.mjs';
import { fakeHandlers, newDevice } from '../flow-fake.mjs';
import { expectedSteps, OLD_PASSWORD_REFUSED } from '../../../tests/e2e/flow-steps.mjs';

const SERVER = 'http://127.0.0.1:48123';
const LOGIN = 'flow@example.com';
const P1 = 'first-master-pass';
const P2 = 'second-master-pass';
const P3 = 'third-master-pass';
const SECRET = 'entry-secret-one';
const SECRET_B = 'entry-secret-two';

function plan(role, values = {}) {
  return {
    role,
    server_url: SERVER,
    login_name: LOGIN,
    password: '',
    uuid: '',
    secret: '',
    secret_b: '',
    recovery_code: '',
    new_password: '',
    password_old: '',
    ...values,
  };
}

// One start of the page in flow mode on one device; answers the final report and the states.
async function runRole(env, flowPlan, world, options = {}) {
  const { page, host } = await openPage(env, {
    clock: false,
    answers: { flow_test_plan: { value: flowPlan }, ...(options.answers || {}) },
    handlers: fakeHandlers(),
    vault: world,
  });
  await until(page, () => window.__tuqTest.callsOf('report_self_test').some((c) => c.args.report.stage === 'done'), null, 'flow done: ' + flowPlan.role, 30000);
  const reports = (await host.calls('report_self_test')).map((c) => c.args.report);
  const after = await page.evaluate(() => window.__tuqTest.vault);
  return { page, host, reports, done: reports[reports.length - 1], world: after };
}

function stepNames(done) {
  return done.steps.map((s) => s.name);
}

export const tests = [
  {
    name: 'flow: the nine roles in the driver order on three devices, each done report ok, code and uuid handed on',
    async run(env) {
      let server = { accounts: {}, records: {} };
      const devices = { A: newDevice('A'), B: newDevice('B'), C: newDevice('C') };
      const run = async (role, device, values) => {
        const result = await runRole(env, plan(role, values), { server, device: devices[device] });
        server = result.world.server;
        devices[device] = result.world.device;
        assert.equal(result.done.ok, true, role + ': ' + result.done.error);
        assert.deepEqual(result.reports[0], { stage: 'flow-start', role, steps: result.done.steps.length });
        assert.ok(result.done.steps.every((s) => s.ok === true));
        assert.deepEqual(Object.keys(result.done), ['stage', 'kind', 'role', 'ok', 'error', 'stopped', 'steps', 'artifacts']);
        assert.equal(result.done.stopped, '');
        // Every step of the role's list, in order, the prologue included.
        assert.deepEqual(stepNames(result.done), expectedSteps(role, { withOldPassword: Boolean(values.password_old) }), role);
        // Nothing secret in any report of this role (the code role alone hands on its code).
        const line = JSON.stringify(result.reports);
        for (const secret of [P1, P2, P3, SECRET, SECRET_B]) assert.ok(!line.includes(secret), role + ' quotes a secret');
        return result;
      };

      const code = await run('code', 'A', {});
      assert.equal(code.done.steps.length, 1, 'no prologue for the code role');
      const recovery = code.done.artifacts.recovery_code;
      assert.match(recovery, /^TQ-/);
      assert.equal(code.done.steps[0].detail, recovery);

      const seed = await run('seed', 'A', { password: P1, secret: SECRET, recovery_code: recovery });
      const uuid = seed.done.artifacts.uuid;
      assert.ok(uuid);
      assert.deepEqual(seed.done.artifacts, { login_name: LOGIN, uuid });
      assert.deepEqual(stepNames(seed.done).slice(2), [
        '生成恢复码', '注册云库', '保存一条登录口令', '再取一次（密文解得回来）', '列表里能看到它，而且标着待同步', '推到服务器上',
        '待同步清零', '设备列表里有自己', '没有冲突', '锁定', '用主密码重新登录', '重新登录之后还解得开同一条',
      ]);
      assert.equal(seed.done.steps[2].detail, '长度 ' + recovery.length + '，开头 TQ-');
      assert.equal(server.accounts[LOGIN].recovery, recovery, 'registered with the handed-on code');

      const common = { password: P1, secret: SECRET, secret_b: SECRET_B, uuid };
      const verify = await run('verify', 'B', { password: P1, secret: SECRET, uuid });
      assert.equal(verify.done.steps[verify.done.steps.length - 1].name, '点一条打开详情抽屉：抽屉与列表同时显示（计算样式）');
      assert.match(verify.done.steps[verify.done.steps.length - 1].detail, /^详情抽屉 display=block，底层列表 display=grid$/);
      await run('edit', 'B', common);
      const conflict = await run('conflict', 'A', common);
      assert.ok(stepNames(conflict.done).includes('选择「保留我的」'));
      await run('edit', 'B', common);
      await run('servercopy', 'A', common);
      assert.equal(server.records[uuid].payload.fields.password, SECRET_B);
      const bulk = await run('bulk', 'B', { password: P1, secret_b: SECRET_B });
      assert.equal(Object.keys(server.records).length, 4);
      assert.equal(bulk.done.steps.length, 8);
      const recover = await run('recover', 'C', { recovery_code: recovery, new_password: P2, password_old: P1, secret: SECRET_B, uuid });
      assert.equal(recover.done.steps[recover.done.steps.length - 1].name, '锁定之后用**旧**主密码登录 —— 必须失败');
      assert.match(recover.done.steps[recover.done.steps.length - 1].detail, /^按预期被拒绝了：.*bad_credentials/);
      const change = await run('change', 'C', { password: P2, new_password: P3, secret: SECRET_B, uuid });
      const dialogStep = change.done.steps.find((s) => s.name.startsWith('新恢复码**真的显示在对话框里**'));
      assert.match(dialogStep.detail, /^对话框里显示了新恢复码（长度 \d+）$/);
      // The dialog's code was read and then emptied.
      assert.equal(await change.page.evaluate(() => document.getElementById('new-recovery-code').textContent), '');
      assert.equal(server.accounts[LOGIN].password, P3);
      // No role ran the start-up update check; each prologue ran one version-policy check.
      assert.equal((await change.host.calls('check_update')).length, 1);
    },
  },
  {
    name: 'flow: an unknown role, a failing step that stops the run, a must-fail that succeeds, a prologue address that is not echoed',
    async run(env) {
      const fresh = () => ({ server: { accounts: {}, records: {} }, device: newDevice('A') });
      const unknown = await runRole(env, plan('restore'), fresh());
      assert.deepEqual(unknown.done, { stage: 'done', kind: 'flow', role: 'restore', ok: false, error: '认不出来的角色：restore', stopped: '', steps: [], artifacts: { login_name: LOGIN, uuid: '' } });
      assert.equal(unknown.reports.length, 1);

      // verify on an empty server: the pull finds nothing and the run stops there.
      const empty = fresh();
      empty.server.accounts[LOGIN] = { password: P1, recovery: 'TQ-X' };
      const stopped = await runRole(env, plan('verify', { password: P1, secret: SECRET, uuid: 'u-1' }), empty);
      assert.equal(stopped.done.ok, false);
      assert.equal(stopped.done.stopped, '从服务器拉下来');
      assert.equal(stopped.done.error, '从服务器拉下来：一条都没拉下来');
      assert.deepEqual(stopped.done.steps.map((s) => s.ok), [true, true, true, false]);
      assert.deepEqual(stopped.done.steps[3], { name: '从服务器拉下来', ok: false, detail: '一条都没拉下来' });

      // The old password still works: the must-fail step records it and stops.
      const world = fresh();
      world.server.accounts[LOGIN] = { password: P2, recovery: 'TQ-RC' };
      world.server.records['u-1'] = { version: 1, payload: { kind: 'login', title: 't', category: null, tags: [], notes: '', fields: { password: SECRET } } };
      const wrong = await runRole(env, plan('recover', { recovery_code: 'TQ-RC', new_password: P2, password_old: P2, secret: SECRET, uuid: 'u-1' }), world);
      const last = wrong.done.steps[wrong.done.steps.length - 1];
      assert.deepEqual(last, { name: '锁定之后用**旧**主密码登录 —— 必须失败', ok: false, detail: '本该失败却成功了' });
      assert.equal(wrong.done.error, '锁定之后用**旧**主密码登录 —— 必须失败：本该失败却成功了');
      assert.equal(wrong.done.ok, false);

      // The same in the change role, whose old password is the plan's current one.
      const kept = fresh();
      kept.server.keepsOldPasswords = true;
      kept.server.accounts[LOGIN] = { password: P2, recovery: 'TQ-RC' };
      kept.server.records['u-1'] = { version: 1, payload: { kind: 'login', title: 't', category: null, tags: [], notes: '', fields: { password: SECRET } } };
      const stale = await runRole(env, plan('change', { password: P2, new_password: P3, secret: SECRET, uuid: 'u-1' }), kept);
      assert.deepEqual(stepNames(stale.done), expectedSteps('change'));
      assert.deepEqual(stale.done.steps[stale.done.steps.length - 1], { name: OLD_PASSWORD_REFUSED, ok: false, detail: '本该失败却成功了' });
      assert.equal(stale.done.ok, false);

      // An address with a trailing slash is not echoed back as given.
      const slash = await runRole(env, plan('seed', { server_url: SERVER + '/', password: P1, secret: SECRET }), fresh());
      assert.equal(slash.done.stopped, '设置服务端地址');
      assert.match(slash.done.error, /^设置服务端地址：状态里的服务端地址是「http:\/\/127\.0\.0\.1:48123」/);
    },
  },
  {
    name: 'flow: the prologue runs the version-policy check; a refused or enforced policy stops the run before registration',
    async run(env) {
      const fresh = () => ({ server: { accounts: {}, records: {} }, device: newDevice('A') });
      const offline = await runRole(env, plan('seed', { password: P1, secret: SECRET }), fresh(), {
        answers: { check_update: { reject: { message: '连不上服务器：拒绝连接' } } },
      });
      assert.equal(offline.done.stopped, '设置服务端地址');
      assert.equal(offline.done.error, '设置服务端地址：版本策略检查没通过：连不上服务器：拒绝连接');
      assert.equal((await offline.host.calls('register')).length, 0);

      const required = await runRole(env, plan('seed', { password: P1, secret: SECRET }), fresh(), {
        answers: {
          check_update: { value: { available: true, required: true, installable: false, version: '2.0.0', current_version: '1.0.1', minimum_version: '2.0.0', notes: '', force_reason: '旧版本停止联网', download_page_url: 'https://tuq.example.com/download', check_after_seconds: 3600 } },
        },
      });
      assert.equal(required.done.error, '设置服务端地址：服务端要求先更新：旧版本停止联网');

      const fine = await runRole(env, plan('seed', { password: P1, secret: SECRET }), fresh());
      assert.equal(fine.done.ok, true, fine.done.error);
      assert.equal(fine.done.steps[0].detail, SERVER + '（版本策略：current）');
      assert.equal(fine.done.steps[1].detail, '每 0 秒（已关闭）');
      const order = (await fine.host.commands()).filter((c) => ['set_server_url', 'check_update', 'set_poll_interval', 'register'].includes(c));
      assert.deepEqual(order, ['set_server_url', 'check_update', 'set_poll_interval', 'register']);
      assert.ok(statusDto);
    },
  },
];
