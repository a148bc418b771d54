// The bridge: one command per operation with the host's own argument keys, the event
// subscription and its cancellation, and the behaviour outside the desktop host.
import { openPage, assert, settle } from '../harness.mjs';

const ANY = { value: null };

export const tests = [
  {
    name: 'every operation sends its command with the host argument keys',
    async run(env) {
      const commands = ['app_version', 'status', 'lock', 'set_server_url', 'pause_online', 'register', 'login', 'remember_password',
        'forget_password', 'remembered_login', 'login_with_remembered', 'list_entries', 'get_entry', 'save_entry', 'set_entry_favorite',
        'delete_entry', 'entry_kinds', 'parse_paste', 'parse_import', 'sync_now', 'rebuild_indexes', 'set_poll_interval', 'change_password',
        'open_vault_with_recovery', 'complete_recovery', 'regenerate_recovery', 'devices', 'revoke_device', 'conflicts', 'resolve_conflict',
        'generate_recovery_code', 'generate_password', 'check_update', 'install_update', 'report_self_test', 'flow_test_plan',
        'pending_recovery_code', 'acknowledge_recovery_code'];
      const answers = Object.fromEntries(commands.map((c) => [c, ANY]));
      const { page, host } = await openPage(env, { noAutoStart: true, answers });
      const sent = await page.evaluate(async () => {
        const b = window.tuqBridge;
        const calls = [
          () => b.appVersion(), () => b.status(), () => b.lock(), () => b.setServerUrl('https://x.example.com'), () => b.pauseOnline(),
          () => b.register('n', 'p', 'TQ-1'), () => b.login('n', 'p'), () => b.rememberPassword('n', 'p'), () => b.forgetPassword(),
          () => b.rememberedLogin(), () => b.loginWithRemembered(), () => b.listEntries(), () => b.listEntries('', '', 0),
          () => b.listEntries('k', 'server', true), () => b.getEntry('u'), () => b.saveEntry({ uuid: null, kind: 'login', title: 't' }),
          () => b.setEntryFavorite('u', 1), () => b.deleteEntry('u'), () => b.entryKinds(), () => b.parsePaste('login', 'x'),
          () => b.parseImport('login', 'y'), () => b.syncNow(), () => b.rebuildIndexes(), () => b.setPollInterval(20),
          () => b.changePassword('o', 'n'), () => b.openVaultWithRecovery('n', 'TQ-1'), () => b.completeRecovery('n'),
          () => b.regenerateRecovery(), () => b.devices(), () => b.revokeDevice(3), () => b.conflicts(), () => b.resolveConflict('u', 0),
          () => b.generateRecoveryCode(), () => b.generatePassword(), () => b.generatePassword(0), () => b.generatePassword(12),
          () => b.checkUpdate(), () => b.installUpdate(), () => b.reportSelfTest({ stage: 'x' }), () => b.flowTestPlan(),
          () => b.pendingRecoveryCode(), () => b.acknowledgeRecoveryCode('TQ-1'),
        ];
        for (const call of calls) await call();
        return window.__tuqTest.calls.map((c) => [c.command, c.args]);
      });
      const expected = [
        ['app_version', {}], ['status', {}], ['lock', {}], ['set_server_url', { url: 'https://x.example.com' }], ['pause_online', {}],
        ['register', { loginName: 'n', password: 'p', recoveryCode: 'TQ-1' }], ['login', { loginName: 'n', password: 'p' }],
        ['remember_password', { loginName: 'n', password: 'p' }], ['forget_password', {}], ['remembered_login', {}], ['login_with_remembered', {}],
        ['list_entries', { keyword: null, kind: null, include_deleted: null }],
        ['list_entries', { keyword: null, kind: null, include_deleted: false }],
        ['list_entries', { keyword: 'k', kind: 'server', include_deleted: true }],
        ['get_entry', { uuid: 'u' }], ['save_entry', { uuid: null, kind: 'login', title: 't' }],
        ['set_entry_favorite', { uuid: 'u', favorite: true }], ['delete_entry', { uuid: 'u' }], ['entry_kinds', {}],
        ['parse_paste', { kind: 'login', text: 'x' }], ['parse_import', { kind: 'login', text: 'y' }], ['sync_now', {}], ['rebuild_indexes', {}],
        ['set_poll_interval', { seconds: 20 }], ['change_password', { old_password: 'o', new_password: 'n' }],
        ['open_vault_with_recovery', { login_name: 'n', recovery_code: 'TQ-1' }], ['complete_recovery', { new_password: 'n' }],
        ['regenerate_recovery', {}], ['devices', {}], ['revoke_device', { device_id: 3 }], ['conflicts', {}],
        ['resolve_conflict', { uuid: 'u', use_local: false }], ['generate_recovery_code', {}],
        ['generate_password', { length: 20 }], ['generate_password', { length: 20 }], ['generate_password', { length: 12 }],
        ['check_update', {}], ['install_update', {}], ['report_self_test', { report: { stage: 'x' } }], ['flow_test_plan', {}],
        ['pending_recovery_code', {}], ['acknowledge_recovery_code', { recovery_code: 'TQ-1' }],
      ];
      assert.deepEqual(sent, expected);
      assert.equal(new Set(sent.map((s) => s[0])).size, commands.length, 'one operation per command');
      const probe = await page.evaluate(() => window.tuqBridge.__selfTestWrongArgs().catch(() => null).then(() => window.__tuqTest.calls.at(-1)));
      assert.deepEqual([probe.command, probe.args], ['save_entry', { recordKind: 'login', title: 'x' }]);
      assert.equal(await page.evaluate(() => window.tuqBridge.__selfTestEventChannel()), 'ok');
      assert.equal(await page.evaluate(() => window.__tuqTest.listenerCount('tuq://selftest')), 0);
      void host;
    },
  },
  {
    name: 'a listing names its slot to the host only when given one',
    async run(env) {
      const { page } = await openPage(env, { noAutoStart: true, answers: { list_entries: ANY } });
      const sent = await page.evaluate(async () => {
        const b = window.tuqBridge;
        await b.listEntries('k', null, null, 'entries:found');
        await b.listEntries(null, null, null, '');
        await b.listEntries(null, null);
        return window.__tuqTest.calls.map((c) => [c.args.keyword, c.latest]);
      });
      assert.deepEqual(sent, [['k', 'entries:found'], [null, null], [null, null]]);
    },
  },
  {
    name: 'onSync: payloads reach the callback; a cancel before listening is established still ends it',
    async run(env) {
      const { page, host } = await openPage(env, { noAutoStart: true });
      await page.evaluate(() => {
        window.__got = [];
        window.__un = window.tuqBridge.onSync((p) => window.__got.push(p));
      });
      await settle(page);
      await host.emit('tuq://sync', { pulled: 2, error: '' });
      await host.emit('tuq://sync', undefined);
      assert.deepEqual(await page.evaluate(() => window.__got), [{ pulled: 2, error: '' }, null]);
      await page.evaluate(() => window.__un());
      assert.equal(await page.evaluate(() => window.__tuqTest.listenerCount('tuq://sync')), 0);

      await page.evaluate(() => {
        window.__got = [];
        const un = window.tuqBridge.onSync((p) => window.__got.push(p));
        un(); // before the listen promise has settled
      });
      await settle(page);
      assert.equal(await page.evaluate(() => window.__tuqTest.listenerCount('tuq://sync')), 0);
      await host.emit('tuq://sync', { pulled: 1 });
      assert.deepEqual(await page.evaluate(() => window.__got), []);
    },
  },
  {
    name: 'outside the desktop host every operation rejects with the same text',
    async run(env) {
      const { page } = await openPage(env, { noAutoStart: true, outsideDesktop: true });
      const result = await page.evaluate(async () => {
        const b = window.tuqBridge;
        const texts = [];
        for (const op of [() => b.status(), () => b.login('a', 'b'), () => b.checkUpdate()]) {
          texts.push(await op().then(() => 'resolved', (e) => window.tuqApp.describeError(e)));
        }
        const events = await b.__selfTestEventChannel().then(() => 'resolved', (e) => window.tuqApp.describeError(e));
        const un = b.onSync(() => {});
        return { isDesktop: b.isDesktop, texts, events, un: typeof un, appWindow: b.appWindow };
      });
      assert.equal(result.isDesktop, false);
      assert.deepEqual(result.texts, Array(3).fill('这个界面必须在栖云桌面端里运行'));
      assert.notEqual(result.events, 'resolved');
      assert.equal(result.un, 'function');
      assert.equal(result.appWindow, null);
    },
  },
];
