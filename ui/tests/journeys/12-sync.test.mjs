import { openPage, expectShown, expectText, settle, assert, until, statusDto } from '../harness.mjs';
import { UNLOCKED, ALL, listHandler } from '../fixtures.mjs';

const UPGRADE_TEXT = '服务器返回 426（upgrade_required）：请升级到 1.2.0';

function report(overrides = {}) {
  return { pulled: 0, pushed: 0, conflicts: 0, noop: true, cursor: 10, error: '', at: 1, outcome: 'noop', ...overrides };
}

async function openVault(env, options = {}) {
  const opened = await openPage(env, {
    ...options,
    answers: { status: { value: UNLOCKED }, ...(options.answers || {}) },
    handlers: { list_entries: listHandler, ...(options.handlers || {}) },
    vault: ALL,
  });
  await expectShown(opened.page, '#view-main');
  await expectText(opened.page, '#sync-state', /\S/);
  return opened;
}

async function chip(page) {
  return page.evaluate(() => {
    const node = document.getElementById('sync-state');
    return { text: node.textContent.trim(), className: node.className, title: node.title, disabled: node.disabled };
  });
}

// A background round arrives; waits until the page has asked for the status again.
async function backgroundRound(page, host, payload) {
  const before = (await host.calls('status')).length;
  await host.emit('tuq://sync', payload);
  await until(page, (n) => window.__tuqTest.callsOf('status').length > n, before, 'status refreshed after the event');
  await settle(page);
}

async function openSyncPanel(page) {
  // The account menu's own behaviour is tested with the shell; here its item is pressed directly.
  await page.evaluate(() => document.getElementById('to-settings').click());
  await expectShown(page, '#view-settings');
  // Choosing the tab is the settings screen's job; here the panel is simply shown.
  await page.evaluate(() => {
    for (const panel of document.querySelectorAll('[data-settings-panel]')) panel.hidden = panel.dataset.settingsPanel !== 'sync';
  });
}

export const tests = [
  {
    name: 'the chip follows its priority table; a failure outlives refreshes until a round pulls records',
    async run(env) {
      const { page, host } = await openVault(env);
      const cases = [
        [{ ...UNLOCKED }, '已同步', 'chip ok', '已经是最新的'],
        [{ ...UNLOCKED, pending: 5 }, '待同步 5 条', 'chip pending', '点一下立即同步'],
        [{ ...UNLOCKED, pending: 5, conflicts: 3 }, '冲突 3 条', 'chip warn', '有改动撞在一起了，去「设置 → 冲突」里选一个版本'],
        [statusDto({ unlocked: true }), '未接账号', 'chip', '本地库的数据不会离开这台机器'],
        [statusDto({ unlocked: true, pending: 2 }), '待同步 2 条', 'chip pending', '点一下立即同步'],
        [{ ...UNLOCKED, server_authenticated: false, pending: 4, conflicts: 1 }, '离线使用中', 'chip pending', '本地记录可以继续查看和修改；联网后请锁定并重新登录，再进行同步'],
      ];
      for (const [status, text, className, title] of cases) {
        await host.answer('status', { value: status });
        await backgroundRound(page, host, report());
        assert.deepEqual(await chip(page), { text, className, title, disabled: false }, JSON.stringify(status));
      }

      // A failed round: the failure comes before the pending count and survives refreshes.
      await host.answer('status', { value: { ...UNLOCKED, pending: 5 } });
      await backgroundRound(page, host, report({ error: '服务器返回 500（internal）：坏了', outcome: 'fatal', noop: false }));
      assert.deepEqual(await chip(page), { text: '同步失败', className: 'chip warn', title: '服务器返回 500（internal）：坏了', disabled: false });
      await backgroundRound(page, host, report({ pulled: 0 }));
      assert.equal((await chip(page)).text, '同步失败', 'a round that found nothing keeps the failure');
      // Offline unlock still reads as offline, even with the failure.
      await host.answer('status', { value: { ...UNLOCKED, server_authenticated: false, pending: 5 } });
      await backgroundRound(page, host, report());
      assert.equal((await chip(page)).text, '离线使用中');
      await host.answer('status', { value: { ...UNLOCKED, pending: 5 } });
      await backgroundRound(page, host, report({ pulled: 2, noop: false, outcome: 'ok' }));
      assert.equal((await chip(page)).text, '待同步 5 条', 'a round that pulled records clears the failure');
      // Nothing is written into an output line by a background round.
      await expectShown(page, '#sync-output', false);
      await env.shot(page, 'pending');
    },
  },
  {
    name: 'a background round with pulled records refreshes list and status; during a flagged operation it only records',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { sync_now: { hold: true } } });
      const lists = async () => (await host.calls('list_entries')).length;
      const before = await lists();
      await host.answer('status', { value: { ...UNLOCKED, entries: 6 } });
      await backgroundRound(page, host, report({ pulled: 3, noop: false }));
      assert.ok((await lists()) > before, 'the entries are listed again');

      // While a manual sync runs, an event records its report but refreshes nothing.
      await page.click('#sync-state');
      await until(page, () => window.__tuqTest.heldCount('sync_now') === 1, null, 'sync_now sent');
      const during = { lists: await lists(), status: (await host.calls('status')).length };
      await host.emit('tuq://sync', report({ error: '网络断了', outcome: 'retryable', noop: false }));
      await host.emit('tuq://sync', null);
      await settle(page);
      assert.equal(await lists(), during.lists);
      assert.equal((await host.calls('status')).length, during.status);
      // A second click while the first runs does nothing: the chip is disabled meanwhile.
      assert.ok(await page.isDisabled('#sync-state'));
      await page.locator('#sync-state').evaluate((b) => b.click());
      await settle(page);
      assert.equal((await host.calls('sync_now')).length, 1);
      await host.release('sync_now', { value: report({ pushed: 1, noop: false, outcome: 'ok' }) });
      await until(page, (n) => window.__tuqTest.callsOf('status').length > n, during.status, 'status after the manual sync');
      await settle(page);
      assert.equal((await chip(page)).text, '已同步', 'a successful manual sync clears the failure the event left');
    },
  },
  {
    name: 'manual sync: a refused round shows 同步失败 with the text; the next success clears it',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { sync_now: { reject: { message: '连不上服务器：超时' } } } });
      const lists = (await host.calls('list_entries')).length;
      await page.click('#sync-state');
      await until(page, () => document.getElementById('sync-state').textContent.includes('同步失败'), null, 'failure shown');
      assert.deepEqual(await chip(page), { text: '同步失败', className: 'chip warn', title: '连不上服务器：超时', disabled: false });
      assert.equal((await host.calls('list_entries')).length, lists, 'a refused sync refreshes only the status');
      await env.shot(page, 'failed');
      // A report that carries an error is a failure too.
      await host.answer('sync_now', { value: report({ error: '服务器返回 503（busy）：稍后再试', outcome: 'retryable', noop: false }) });
      await page.click('#sync-state');
      await until(page, () => document.getElementById('sync-state').title === '服务器返回 503（busy）：稍后再试', null, 'report error shown');
      await host.answer('status', { value: { ...UNLOCKED, pending: 0 } });
      await host.answer('sync_now', { value: report({ pulled: 0, pushed: 2, noop: false, outcome: 'ok' }) });
      await page.click('#sync-state');
      await until(page, () => document.getElementById('sync-state').textContent.trim() === '已同步', null, 'cleared');
      assert.ok((await host.calls('list_entries')).length > lists, 'a successful sync refreshes the entries');
      assert.equal(await page.isVisible('#required-update'), false);
    },
  },
  {
    name: 'an upgrade demanded inside a manual or a background report withdraws online use and blocks the page',
    async run(env) {
      for (const way of ['manual', 'background']) {
        const { page, host } = await openVault(env, { answers: { sync_now: { value: report({ error: UPGRADE_TEXT, outcome: 'fatal', noop: false }) } } });
        const lists = (await host.calls('list_entries')).length;
        if (way === 'manual') {
          await page.click('#sync-state');
        } else {
          await host.emit('tuq://sync', report({ error: UPGRADE_TEXT, outcome: 'fatal', noop: false }));
        }
        await expectShown(page, '#required-update');
        await until(page, () => window.__tuqTest.callsOf('pause_online').length === 1, null, way + ': pause_online sent');
        await expectText(page, '#required-update-reason', '请升级到 1.2.0');
        await settle(page);
        if (way === 'background') {
          assert.equal((await host.calls('list_entries')).length, lists, 'no refresh after an upgrade report');
          await env.shot(page, 'blocked');
        }
        assert.equal((await chip(page)).disabled, true, way + ': online buttons disabled');
      }
    },
  },
  {
    name: 'offline unlock: the chip reads 离线使用中 and a click explains instead of syncing; offline policy disables it',
    async run(env) {
      const offline = { ...UNLOCKED, server_authenticated: false, pending: 2 };
      const { page, host } = await openVault(env, { answers: { status: { value: offline } } });
      assert.equal((await chip(page)).text, '离线使用中');
      await page.click('#sync-state');
      assert.deepEqual(await chip(page), {
        text: '请联网后重新登录',
        className: 'chip warn',
        title: '当前是离线解锁。请连接网络，锁定栖云后重新登录，再同步本机修改。',
        disabled: false,
      });
      await settle(page);
      assert.equal((await host.calls('sync_now')).length, 0, 'nothing is sent');
      await env.shot(page, 'offline');

      // When the version policy cannot be confirmed, the chip is disabled.
      const second = await openVault(env, { answers: { check_update: { reject: { message: '连不上服务器' } } } });
      await expectShown(second.page, '#optional-update-banner');
      assert.equal((await chip(second.page)).disabled, true);
    },
  },
  {
    name: 'poll interval: clamped value written back, 0 switches off, negatives and non-numbers refused',
    async run(env) {
      const { page, host } = await openVault(env, {
        handlers: {
          set_poll_interval: (args) => {
            const s = args.seconds === 0 ? 0 : Math.min(3600, Math.max(5, args.seconds));
            return { unlocked: true, server_authenticated: true, login_name: 'alice', bound: true, entries: 5, pending: 0, conflicts: 0, server_url: 'https://vault.tuq.example.com', last_sync_at: 0, poll_interval_secs: s, self_test: false };
          },
          conflicts: () => [],
        },
      });
      await openSyncPanel(page);
      assert.equal(await page.inputValue('#settings-poll'), '5', 'filled from the status');
      assert.equal(await page.inputValue('#settings-server'), 'https://vault.tuq.example.com');
      const cases = [
        ['3', 3, '5', '每 5 秒检查一次。'],
        ['0', 0, '0', '自动同步已关闭。'],
        ['7.9', 7, '7', '每 7 秒检查一次。'],
        ['99999', 99999, '3600', '每 3600 秒检查一次。'],
      ];
      for (const [typed, sent, shown, message] of cases) {
        await page.fill('#settings-poll', typed);
        await page.click('#settings-save-poll');
        await expectText(page, '#settings-output', message);
        const calls = await host.calls('set_poll_interval');
        assert.deepEqual(calls[calls.length - 1].args, { seconds: sent });
        assert.equal(await page.inputValue('#settings-poll'), shown);
      }
      const count = (await host.calls('set_poll_interval')).length;
      for (const typed of ['-1', '']) {
        await page.fill('#settings-poll', typed);
        await page.click('#settings-save-poll');
        await expectText(page, '#settings-output', '请填一个不小于 0 的秒数（0 = 关闭自动同步）。');
        assert.ok(await page.evaluate(() => document.getElementById('settings-output').classList.contains('error')));
      }
      assert.equal((await host.calls('set_poll_interval')).length, count, 'refused before sending');
      await host.answer('set_poll_interval', { reject: { message: '内部状态锁坏了' } });
      await page.fill('#settings-poll', '10');
      await page.click('#settings-save-poll');
      await expectText(page, '#settings-output', '内部状态锁坏了');
    },
  },
  {
    name: 'server address: trimmed, saved, the new server version-checked; a refusal shows the host text',
    async run(env) {
      const saved = { ...UNLOCKED, server_url: 'https://other.example.com' };
      const { page, host } = await openVault(env, {
        answers: { set_server_url: { value: saved }, conflicts: { value: [] } },
      });
      await openSyncPanel(page);
      // A background refresh does not wipe an address being typed.
      await page.fill('#settings-server', 'https://typing.example');
      await backgroundRound(page, host, report({ pulled: 1 }));
      assert.equal(await page.inputValue('#settings-server'), 'https://typing.example');

      const checks = (await host.calls('check_update')).length;
      await host.answer('check_update', { hold: true });
      await page.fill('#settings-server', '  https://other.example.com/  ');
      await page.click('#settings-save-server');
      await expectText(page, '#settings-output', '已保存，正在检查新服务端的版本策略…');
      assert.deepEqual((await host.calls('set_server_url'))[0].args, { url: 'https://other.example.com/' });
      assert.equal(await page.inputValue('#settings-server'), 'https://other.example.com', 'the status writes the stored address');
      assert.equal((await chip(page)).disabled, true, 'online buttons wait for the new policy');
      await until(page, (n) => window.__tuqTest.callsOf('check_update').length > n, checks, 'check_update for the new server');
      await host.release('check_update', { value: { available: false, required: false, installable: false, version: '', current_version: '1.0.1', minimum_version: '1.0.0', notes: '', force_reason: '', download_page_url: 'https://tuq.example.com/download', check_after_seconds: 3600 } });
      await expectText(page, '#settings-output', '已保存。');
      assert.equal((await chip(page)).disabled, false);
      await env.shot(page, 'saved');

      // A failed check after the save keeps the checking text and shows the offline notice.
      await page.click('#settings-save-server');
      await until(page, () => window.__tuqTest.heldCount('check_update') === 1, null, 'second check');
      await host.release('check_update', { reject: { message: '连不上新服务端' } });
      await expectShown(page, '#optional-update-banner');
      await settle(page);
      assert.equal(await page.textContent('#settings-output'), '已保存，正在检查新服务端的版本策略…');

      await host.answer('set_server_url', { reject: { message: '服务端地址不能为空' } });
      await page.fill('#settings-server', '   ');
      await page.click('#settings-save-server');
      await expectText(page, '#settings-output', '服务端地址不能为空');
      assert.ok(await page.evaluate(() => document.getElementById('settings-output').classList.contains('error')));
    },
  },
  {
    name: 'conflicts are listed oldest first, by uuid when untitled, and settled both ways',
    async run(env) {
      const first = { uuid: 'u-srv-b', title: '测试机', server_version: 4, server_deleted: false, detected_at: 1 };
      const second = { uuid: '7d9c1f1e-0000-4000-8000-000000000001', title: '', server_version: 2, server_deleted: true, detected_at: 2 };
      const { page, host } = await openVault(env, {
        answers: { conflicts: { value: [first, second] }, resolve_conflict: { value: null } },
      });
      await openSyncPanel(page);
      await until(page, () => document.querySelectorAll('#conflict-list li').length === 2, null, 'two conflicts');
      assert.deepEqual(await page.$$eval('#conflict-list .conflict-title', (n) => n.map((x) => x.textContent)), ['测试机', second.uuid]);
      await expectShown(page, '#conflict-hint', false);
      assert.deepEqual(await page.$$eval('#conflict-list li:first-child button', (n) => n.map((x) => x.textContent)), ['保留我的', '用服务器上的']);
      await env.shot(page, 'conflicts');

      await host.answer('conflicts', { value: [second] });
      const statusCalls = (await host.calls('status')).length;
      const placesBefore = await page.$$eval('#conflict-list li', (n) => n.map((x) => Math.round(x.getBoundingClientRect().top)));
      await page.click('#conflict-list li:first-child button:text("保留我的")');
      await until(page, () => document.querySelectorAll('#conflict-list li:not(.settled)').length === 1, null, 'reloaded');
      assert.deepEqual((await host.calls('resolve_conflict'))[0].args, { uuid: 'u-srv-b', use_local: true });
      // The settled row keeps its place, its choice marked and its buttons off, so the next
      // row's buttons do not move under the pointer.
      assert.deepEqual(await page.$$eval('#conflict-list li', (n) => n.map((x) => Math.round(x.getBoundingClientRect().top))), placesBefore);
      assert.deepEqual(await page.$$eval('#conflict-list li.settled button', (n) => n.map((x) => [x.disabled, x.getAttribute('aria-pressed')])), [[true, 'true'], [true, null]]);
      await page.click('#conflict-list li:first-child button:text("用服务器上的")', { force: true });
      await settle(page);
      assert.equal((await host.calls('resolve_conflict')).length, 1, 'a second click on the same place settles nothing more');
      await env.shot(page, 'settled');

      // A refused resolution leaves the list as it was.
      await host.answer('resolve_conflict', { reject: { message: '还没有解锁' } });
      const loads = (await host.calls('conflicts')).length;
      await page.click('#conflict-list li:nth-child(2) button:text("用服务器上的")');
      await settle(page);
      assert.equal((await host.calls('conflicts')).length, loads);
      assert.equal(await page.locator('#conflict-list li:not(.settled)').count(), 1);
      assert.ok(await page.isEnabled('#conflict-list li:nth-child(2) button:text("用服务器上的")'));

      await host.answer('resolve_conflict', { value: null });
      await host.answer('conflicts', { value: [] });
      await page.click('#conflict-list li:nth-child(2) button:text("用服务器上的")');
      await until(page, () => document.querySelectorAll('#conflict-list li:not(.settled)').length === 0, null, 'emptied');
      assert.deepEqual((await host.calls('resolve_conflict'))[2].args, { uuid: second.uuid, use_local: false });
      // Both rows stay, settled: the hint says they are done, not that there were none.
      await expectShown(page, '#conflict-hint');
      await expectText(page, '#conflict-hint', '冲突都处理好了。');
      assert.equal((await host.calls('status')).length, statusCalls, 'resolving reloads only the conflict list');

      // A listing that fails says so under the list (opening the settings again starts a new list).
      await host.answer('conflicts', { reject: { message: '本地库出错' } });
      await page.evaluate(() => document.getElementById('to-settings').click());
      await settle(page);
      assert.equal(await page.locator('#conflict-list li').count(), 0);
      await expectShown(page, '#settings-output', false);
      await expectText(page, '#conflict-hint', '没能读出冲突列表：本地库出错');
    },
  },
];
