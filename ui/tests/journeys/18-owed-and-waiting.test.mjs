// What the page owes and shows around slow, failing and refusing hosts: a refresh skipped while
// the person waits, a refused lock, a failed first listing, where focus goes when a control
// leaves the screen, and the signs of a long wait.
import { openPage, expectShown, expectText, settle, assert, until, submitRegistration, T0 } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, summary, listHandler } from '../fixtures.mjs';

const SECRET = 'S3cret-Value!';
const NEW_CODE = 'TQ-ABCD-EFGH-JKMN-PQRS-TVWX-YZ23-4567-89AB';

function report(overrides = {}) {
  return { pulled: 0, pushed: 0, conflicts: 0, noop: true, cursor: 10, error: '', at: 1, outcome: 'noop', ...overrides };
}

async function openVault(env, options = {}) {
  const opened = await openPage(env, {
    ...options,
    answers: { status: { value: UNLOCKED }, get_entry: { value: MAIL_DETAIL }, lock: { value: LOCKED }, ...(options.answers || {}) },
    handlers: { list_entries: listHandler, ...(options.handlers || {}) },
    vault: options.vault || ALL,
  });
  await expectShown(opened.page, '#view-main');
  await until(opened.page, () => document.querySelectorAll('#entry-list .entry-row').length > 0, null, 'rows drawn');
  return opened;
}

async function rowCount(page) {
  return page.evaluate(() => document.querySelectorAll('#entry-list .entry-row').length);
}

// A background round arrives; waits until the page has asked for the status again.
async function backgroundRound(page, host, payload) {
  const before = (await host.calls('status')).length;
  await host.emit('tuq://sync', payload);
  await until(page, (n) => window.__tuqTest.callsOf('status').length > n, before, 'status refreshed after the round');
  await settle(page);
}

// From the account's security tab: opens the password change, fills it in and sends it.
async function submitPasswordChange(page) {
  await page.click('#to-change-password');
  await page.fill('#password-old', 'old-password');
  await page.fill('#password-new', 'new-password-1');
  await page.fill('#password-new2', 'new-password-1');
  await page.click('#password-save');
}

async function focusedId(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    return a.id || (a.dataset && a.dataset.uuid ? 'row:' + a.dataset.uuid : a.tagName + '.' + a.className);
  });
}


// list_entries over a generated vault of 5,000 entries; a keyword matches title substrings.
function bigList(args) {
  if (!window.__bigVault) {
    const kinds = [['login', '登录口令'], ['bank', '银行信息'], ['server', '服务器连接'], ['note', '安全笔记'], ['cdkey', 'CDKEY']];
    window.__bigVault = Array.from({ length: 5000 }, (_, i) => ({
      uuid: 'u-' + i,
      kind: kinds[i % 5][0],
      kind_label: kinds[i % 5][1],
      title: '条目 ' + String(i).padStart(4, '0'),
      subtitle: null,
      website: null,
      favorite: false,
      status: null,
      sync_state: 'synced',
      deleted: false,
      created_at: 1760000000000 + i * 60000,
      updated_at: 1760000000000 + i * 60000,
    }));
  }
  return window.__bigVault.filter((e) => (!args.keyword || e.title.includes(args.keyword)) && (!args.kind || e.kind === args.kind));
}

// Where the list stands: its scroll position, and the first row whose box is in view.
async function listTop(page) {
  return page.evaluate(() => {
    const list = document.getElementById('entry-list');
    const box = list.getBoundingClientRect();
    const first = [...list.querySelectorAll('.entry-row')].find((r) => r.getBoundingClientRect().bottom > box.top + 1);
    return { scrollTop: list.scrollTop, first: first ? first.getAttribute('aria-rowindex') : null };
  });
}

async function scrollToEnd(page) {
  await page.evaluate(() => {
    const list = document.getElementById('entry-list');
    list.scrollTop = list.scrollHeight;
  });
  await until(page, () => {
    const list = document.getElementById('entry-list');
    return list.scrollTop > 1000 && list.scrollTop + list.clientHeight >= list.scrollHeight - 2;
  }, null, 'scrolled to the end');
  await settle(page);
}

export const tests = [
  {
    name: 'a round that pulled entries while an operation ran refreshes the list once the operation ends',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { regenerate_recovery: { hold: true } } });
      assert.equal(await rowCount(page), 5);
      await page.evaluate(() => document.getElementById('to-account').click());
      await expectShown(page, '#view-account');
      await page.evaluate(() => document.getElementById('to-regenerate-recovery').click());
      await until(page, () => window.__tuqTest.heldCount('regenerate_recovery') === 1, null, 'regeneration sent');
      // Another device's entry arrives during the wait; the round's refresh is skipped.
      await page.evaluate(() => window.__tuqTest.vault.unshift({ ...window.__tuqTest.vault[0], uuid: 'u-new', title: '别的设备加的' }));
      const listingsBefore = (await host.calls('list_entries')).length;
      await host.emit('tuq://sync', report({ pulled: 1, noop: false, outcome: 'ok' }));
      await settle(page);
      assert.equal((await host.calls('list_entries')).length, listingsBefore, 'no refresh while the flag is set');
      await host.release('regenerate_recovery', { value: NEW_CODE });
      await expectShown(page, '#new-recovery');
      await page.check('#new-recovery-ack');
      await page.click('#new-recovery-done');
      await page.click('#account-back');
      await until(page, () => document.querySelector('#entry-list .entry-row[data-uuid="u-new"]') !== null, null, 'the owed refresh drew the pulled entry');
      await expectText(page, '#list-title', '全部条目（6）');
      // Rounds that change nothing afterwards refresh only the status again.
      const listings = (await host.calls('list_entries')).length;
      await backgroundRound(page, host, report());
      assert.equal((await host.calls('list_entries')).length, listings);
    },
  },
  {
    name: 'a refused auto-lock still empties the drawer, says so in view and tries again',
    async run(env) {
      const { page, host } = await openVault(env, {
        pausedClock: true,
        storage: { 'quenlet.desktop.preferences': JSON.stringify({ autoLockMinutes: 5 }) },
        answers: { lock: { reject: { message: '内部状态锁坏了' } } },
      });
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body');
      await page.locator('#detail-body .field-row').nth(1).locator('.reveal-button').click();
      assert.ok(await page.evaluate((s) => document.documentElement.outerHTML.includes(s), SECRET));
      await page.clock.runFor(5 * 60 * 1000 + 1000);
      await until(page, () => window.__tuqTest.callsOf('lock').length === 1, null, 'the auto-lock tried');
      await settle(page);
      assert.ok(!(await page.evaluate((s) => document.documentElement.outerHTML.includes(s), SECRET)), 'the revealed secret is gone');
      await expectShown(page, '#view-detail', false);
      await expectShown(page, '#sync-output');
      await expectText(page, '#sync-output', '锁定失败：内部状态锁坏了');
      await env.shot(page, 'refused auto-lock');
      // Still unlocked on the host: the timer is armed again and the next period tries again.
      await page.clock.runFor(5 * 60 * 1000 + 1000);
      await until(page, () => window.__tuqTest.callsOf('lock').length === 2, null, 'the auto-lock tried again');
    },
  },
  {
    name: 'a refused lock from the account centre shows beside its button, with the dialogs emptied',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { lock: { reject: { message: '内部状态锁坏了' } } } });
      await page.evaluate(() => document.getElementById('to-account').click());
      await expectShown(page, '#view-account');
      await page.evaluate(() => {
        document.getElementById('password-old').value = 'old-secret-typed';
        document.getElementById('password').hidden = false;
        document.getElementById('account-lock').click();
      });
      await until(page, () => window.__tuqTest.callsOf('lock').length === 1, null, 'lock sent');
      await expectShown(page, '#password', false);
      assert.equal(await page.inputValue('#password-old'), '');
      await expectShown(page, '#recovery-output');
      await expectText(page, '#recovery-output', '锁定失败：内部状态锁坏了');
      await expectShown(page, '#view-account');
      await env.shot(page, 'refused lock in the account centre');
    },
  },
  {
    name: 'a failed first listing after sign-in shows as a failure in the main view, not as an empty vault',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: { status: { value: LOCKED }, login: { value: UNLOCKED }, list_entries: { reject: { message: '本地库读不出来了' } } },
      });
      await expectShown(page, '#view-login');
      await page.fill('#login-name', 'alice');
      await page.fill('#login-password', 'pw-123456');
      await page.click('#login-go');
      await expectShown(page, '#view-main');
      await expectShown(page, '#sync-output');
      await expectText(page, '#sync-output', '没能读出条目列表：本地库读不出来了');
      await expectText(page, '#list-title', '全部条目');
      await expectShown(page, '#list-empty', false);
      const counts = await page.$$eval('#kind-tree-list .kind-count', (n) => [...new Set(n.map((x) => x.textContent))]);
      assert.deepEqual(counts, ['—'], 'no kind reads 0');
      await env.shot(page, 'failed listing');
      // The next listing that works replaces the failure with the list.
      await host.answer('list_entries', (args, test) => test.vault);
      await page.fill('#search', ' ');
      await expectText(page, '#list-title', '全部条目（0）');
      await expectShown(page, '#sync-output', false);
      await expectText(page, '#list-empty', '还没有条目。点「新建」开始。');
    },
  },
  {
    name: 'the note that the password was not remembered is shown in the vault the login opens',
    async run(env) {
      const { page } = await openPage(env, {
        answers: { status: { value: LOCKED }, login: { value: UNLOCKED }, remember_password: { reject: { message: '系统钥匙串拒绝了' } } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#view-login');
      await page.fill('#login-name', 'alice');
      await page.fill('#login-password', 'pw-123456');
      await page.check('#login-remember');
      await page.click('#login-go');
      await expectShown(page, '#view-main');
      await expectShown(page, '#sync-output');
      await expectText(page, '#sync-output', '这次登录没能记住密码（系统钥匙串拒绝了）—— 不影响使用。');
      await expectText(page, '#list-title', '全部条目（5）');
      await env.shot(page, 'not remembered');
    },
  },
  {
    name: 'a new keyword or kind starts the list at its top, and the title counts what it lists',
    async run(env) {
      const { page } = await openPage(env, { viewport: { width: 860, height: 560 }, answers: { status: { value: { ...UNLOCKED, entries: 5000 } } }, handlers: { list_entries: bigList } });
      await expectShown(page, '#view-main');
      await expectText(page, '#list-title', '全部条目（5000）');
      await scrollToEnd(page);
      await page.fill('#search', '条目 00');
      await expectText(page, '#list-title', '全部条目（100）');
      await until(page, () => document.querySelector('#entry-list .entry-row[aria-rowindex="1"]') !== null, null, 'the first match drawn');
      assert.deepEqual(await listTop(page), { scrollTop: 0, first: '1' });
      await env.shot(page, 'search from the end');
      await scrollToEnd(page);
      await page.click('#kind-tree-list .kind-row[data-kind="bank"]');
      await expectText(page, '#list-title', '银行信息（20）');
      await expectText(page, '#kind-tree-list .kind-row[data-kind="bank"] .kind-count', '1000');
      assert.deepEqual(await listTop(page), { scrollTop: 0, first: '1' });
      // Without the keyword the kind's own count comes back, and the list starts again at its top.
      await page.fill('#search', '');
      await expectText(page, '#list-title', '银行信息（1000）');
      await scrollToEnd(page);
      await page.click('#kind-tree-list .kind-row[data-kind=""]');
      await expectText(page, '#list-title', '全部条目（5000）');
      assert.deepEqual(await listTop(page), { scrollTop: 0, first: '1' });
    },
  },
  {
    name: 'after a save the row the drawer shows is scrolled into view and holds the focus',
    async run(env) {
      const { page, host } = await openPage(env, {
        viewport: { width: 860, height: 560 },
        answers: { status: { value: { ...UNLOCKED, entries: 5000 } } },
        handlers: {
          list_entries: bigList,
          get_entry: (args) => {
            const e = window.__bigVault.find((x) => x.uuid === args.uuid);
            return { uuid: e.uuid, kind: e.kind, title: e.title, category: null, tags: [], notes: '', favorite: false, password_history: [], fields: [], created_at: e.created_at, updated_at: e.updated_at, version: 1 };
          },
          // The host lists newest first: a saved entry moves to the top.
          save_entry: (args) => {
            const at = window.__bigVault.findIndex((x) => x.uuid === args.uuid);
            const [e] = window.__bigVault.splice(at, 1);
            window.__bigVault.unshift({ ...e, title: args.title });
            return { uuid: e.uuid };
          },
        },
      });
      await expectShown(page, '#view-main');
      await expectText(page, '#list-title', '全部条目（5000）');
      await scrollToEnd(page);
      await page.click('#entry-list .entry-row[data-uuid="u-4999"] .entry-title');
      await expectText(page, '#detail-body .detail-titles h2', '条目 4999');
      await page.click('#detail-body .detail-actions .primary');
      await expectShown(page, '#editor');
      await page.fill('#editor-name', '改过的条目');
      await page.click('#editor-save');
      await expectText(page, '#detail-body .detail-titles h2', '改过的条目');
      await until(page, () => {
        const row = document.querySelector('#entry-list .entry-row[data-uuid="u-4999"]');
        if (!row) return false;
        const box = document.getElementById('entry-list').getBoundingClientRect();
        const r = row.getBoundingClientRect();
        return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
      }, null, 'the saved row in view');
      assert.equal(await page.getAttribute('#entry-list .entry-row[data-uuid="u-4999"]', 'aria-rowindex'), '1');
      assert.equal(await focusedId(page), 'row:u-4999');
      assert.ok(await page.locator('#entry-list .entry-row[data-uuid="u-4999"]').evaluate((n) => n.classList.contains('active')));
      await env.shot(page, 'saved row in view');
      assert.equal((await host.calls('save_entry')).length, 1);
    },
  },
  {
    name: 'focus goes to the row after Escape in an editor opened from the drawer, and after 删除 to the row in its place',
    async run(env) {
      const { page, host } = await openVault(env, {
        answers: { delete_entry: { hold: true } },
        handlers: { get_entry: (args) => ({ uuid: args.uuid, kind: 'login', title: args.uuid, category: null, tags: [], notes: '', favorite: false, password_history: [], fields: [], created_at: 1, updated_at: 1, version: 1 }) },
      });
      await page.click('#entry-list .entry-row[data-uuid="u-mail"] .entry-title');
      await expectShown(page, '#detail-body');
      await page.click('#detail-body .detail-actions .primary');
      await expectShown(page, '#editor');
      // Escape closes the editor alone and gives the focus back to 编辑; the next one the drawer.
      await page.keyboard.press('Escape');
      await expectShown(page, '#editor', false);
      await expectShown(page, '#view-detail');
      await until(page, () => document.activeElement && document.activeElement.matches('#detail-body .detail-actions .primary'), null, 'focus back on 编辑');
      await page.keyboard.press('Escape');
      await expectShown(page, '#view-detail', false);
      await until(page, () => document.activeElement && document.activeElement.dataset.uuid === 'u-mail', null, 'focus on the edited row');

      // 删除 waits visibly; a second press sends nothing; then the next row holds the focus.
      await page.click('#entry-list .entry-row[data-uuid="u-bank"] .entry-title');
      await expectShown(page, '#detail-body');
      const remove = page.locator('#detail-body .detail-actions .danger');
      await remove.click();
      await until(page, () => window.__tuqTest.heldCount('delete_entry') === 1, null, 'delete sent');
      assert.ok(await remove.isDisabled());
      await expectText(page, '#detail-body .detail-actions .danger', '正在删除…');
      await env.shot(page, 'deleting');
      await remove.evaluate((b) => b.click());
      await settle(page);
      assert.equal((await host.calls('delete_entry')).length, 1, 'one delete_entry');
      await page.evaluate(() => window.__tuqTest.vault.splice(window.__tuqTest.vault.findIndex((e) => e.uuid === 'u-bank'), 1));
      await host.release('delete_entry', { value: null });
      await expectShown(page, '#view-detail', false);
      await until(page, () => document.activeElement && document.activeElement.dataset.uuid === 'u-srv-a', null, 'focus on the row that took its place');
    },
  },
  {
    name: 'after the new code of a password change focus returns to 修改密码',
    async run(env) {
      const { page } = await openVault(env, { answers: { change_password: { value: { recovery_code: NEW_CODE } } } });
      await page.evaluate(() => document.getElementById('to-account').click());
      await expectShown(page, '#view-account');
      await page.click('[data-account-tab="security"]');
      await submitPasswordChange(page);
      await expectShown(page, '#new-recovery');
      await page.check('#new-recovery-ack');
      await page.click('#new-recovery-done');
      await expectShown(page, '#new-recovery', false);
      await until(page, () => document.activeElement && document.activeElement.id === 'to-change-password', null, 'focus on 修改密码');
    },
  },
  {
    name: 'after 进入密码库 in the registration dialog focus is in the vault, not on the body',
    async run(env) {
      const { page } = await openPage(env, {
        answers: { generate_recovery_code: { value: 'TQ-7K3M-Q9XD-2B8F-LW4C-HN6R' }, register: { value: UNLOCKED } },
        handlers: { list_entries: listHandler },
        vault: [],
      });
      await expectShown(page, '#view-login');
      await submitRegistration(page);
      await expectShown(page, '#new-vault-recovery');
      await page.check('#new-vault-recovery-ack');
      await page.click('#new-vault-recovery-done');
      await expectShown(page, '#view-main');
      await until(page, () => document.activeElement && document.activeElement.id === 'new-entry', null, 'focus on 新建 of the empty vault');
    },
  },
  {
    name: 'sign-in waits show themselves: login and registration say so and take no second press',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: { status: { value: LOCKED }, login: { hold: true }, register: { hold: true }, generate_recovery_code: { value: NEW_CODE } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#view-login');
      await page.fill('#login-name', 'alice');
      await page.fill('#login-password', 'pw-123456');
      await page.click('#login-go');
      await until(page, () => window.__tuqTest.heldCount('login') === 1, null, 'login sent');
      await expectShown(page, '#login-output');
      await expectText(page, '#login-output', '正在登录…');
      assert.ok(await page.isDisabled('#login-go'));
      await env.shot(page, 'logging in');
      await host.release('login', { reject: { message: '账号名或密码不正确' } });
      await expectText(page, '#login-output', '账号名或密码不正确');

      await submitRegistration(page, 'bob');
      await until(page, () => window.__tuqTest.heldCount('register') === 1, null, 'register sent');
      await expectShown(page, '#register-output');
      await expectText(page, '#register-output', '正在创建加密云库…');
      assert.ok(await page.isDisabled('#register-go'));
      await env.shot(page, 'registering');
      await host.release('register', { value: UNLOCKED });
      await expectShown(page, '#new-vault-recovery');
      await expectShown(page, '#register-output', false);
      assert.equal((await host.calls('register')).length, 1);
    },
  },
  {
    name: 'account waits show themselves: the password change, the device list loading',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { change_password: { hold: true }, devices: { hold: true } } });
      await page.evaluate(() => document.getElementById('to-account').click());
      await expectShown(page, '#view-account');
      await until(page, () => window.__tuqTest.heldCount('devices') === 1, null, 'devices asked');
      await expectText(page, '#account-device-count', '—');
      await page.click('[data-account-tab="devices"]');
      await expectText(page, '#device-list', '正在读取设备列表…');
      assert.ok(await page.isDisabled('#account-refresh-devices'));
      await env.shot(page, 'devices loading');
      await host.release('devices', { value: [{ device_id: 1, device_name: '书房台式机', platform: 'linux', last_seen_at: T0, revoked: false, current: true }] });
      await expectText(page, '#account-device-count', '1 台');
      assert.ok(await page.isEnabled('#account-refresh-devices'));

      await page.click('[data-account-tab="security"]');
      await submitPasswordChange(page);
      await until(page, () => window.__tuqTest.heldCount('change_password') === 1, null, 'change sent');
      await expectShown(page, '#password-output');
      await expectText(page, '#password-output', '正在修改密码…');
      assert.ok(await page.isDisabled('#password-save'));
      await env.shot(page, 'changing password');
      await host.release('change_password', { value: { recovery_code: NEW_CODE } });
      await expectShown(page, '#new-recovery');
    },
  },
  {
    name: 'vault waits show themselves: the sync chip, the server address, and 取消 stops an import run',
    async run(env) {
      const { page, host } = await openVault(env, {
        answers: {
          sync_now: { hold: true },
          set_server_url: { hold: true },
          conflicts: { value: [] },
          save_entry: { hold: true },
          parse_import: { value: [1, 2, 3].map((n) => ({ kind: 'login', title: '导入 ' + n, fields: {}, placed: [], unplaced: [], needs_title: false, notes: '', tags: [], category: null, switched_from: null })) },
        },
      });
      await page.click('#sync-state');
      await until(page, () => window.__tuqTest.heldCount('sync_now') === 1, null, 'sync sent');
      await expectText(page, '#sync-state', '正在同步…');
      assert.ok(await page.isDisabled('#sync-state'));
      await env.shot(page, 'syncing');
      await host.release('sync_now', { value: report({ pulled: 0 }) });
      await until(page, () => !document.getElementById('sync-state').disabled, null, 'chip usable again');
      await expectText(page, '#sync-state', '已同步');
      assert.equal((await host.calls('sync_now')).length, 1);

      // Batch import: 取消 closes the overlay during the run and no later row is saved.
      await page.click('#to-import');
      await page.fill('#import-text', 'a\nb\nc');
      await page.click('#import-parse');
      await expectText(page, '#import-summary', /识别到 3 条/);
      await page.click('#import-run');
      await until(page, () => window.__tuqTest.heldCount('save_entry') === 1, null, 'first row on its way');
      await expectText(page, '#import-output', '正在导入…');
      assert.ok(await page.isEnabled('#import-cancel'));
      assert.ok(await page.isDisabled('#import-run'));
      await page.keyboard.press('Escape');
      await expectShown(page, '#import', false);
      await host.release('save_entry', { value: { uuid: 'u-imported' } });
      await settle(page);
      assert.equal((await host.calls('save_entry')).length, 1, 'the run stopped after the row on its way');

      await page.evaluate(() => document.getElementById('to-settings').click());
      await expectShown(page, '#view-settings');
      await page.evaluate(() => {
        for (const panel of document.querySelectorAll('[data-settings-panel]')) panel.hidden = panel.dataset.settingsPanel !== 'sync';
      });
      await page.fill('#settings-server', 'https://other.example.com');
      await page.click('#settings-save-server');
      await until(page, () => window.__tuqTest.heldCount('set_server_url') === 1, null, 'address sent');
      await expectText(page, '#settings-output', '正在保存…');
      assert.ok(await page.isDisabled('#settings-save-server'));
      await page.locator('#settings-save-server').evaluate((b) => b.click());
      await settle(page);
      assert.equal((await host.calls('set_server_url')).length, 1, 'no second save while one runs');
      await env.shot(page, 'saving address');
      await host.release('set_server_url', { value: UNLOCKED });
      await expectText(page, '#settings-output', '已保存。');
      assert.ok(await page.isEnabled('#settings-save-server'));
    },
  },
];
