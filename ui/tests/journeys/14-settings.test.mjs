import { openPage, expectShown, expectText, settle, assert, until, runTo, T0 } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, listHandler } from '../fixtures.mjs';

const KEY = 'quenlet.desktop.preferences';
const OFF = '当前已关闭，可在“通用”中设置';

async function openVault(env, options = {}) {
  const opened = await openPage(env, {
    ...options,
    answers: { status: { value: UNLOCKED }, devices: { value: [] }, conflicts: { value: [] }, ...(options.answers || {}) },
    handlers: { list_entries: listHandler, ...(options.handlers || {}) },
    vault: ALL,
  });
  await expectShown(opened.page, '#view-main');
  return opened;
}

async function openSettings(page) {
  // The account menu's own behaviour is tested with the shell; here its item is pressed directly.
  await page.evaluate(() => document.getElementById('to-settings').click());
  await expectShown(page, '#view-settings');
}

async function controls(page) {
  return page.evaluate(() => {
    const shown = (id) => {
      const select = document.getElementById(id);
      return select.options[select.selectedIndex] ? select.options[select.selectedIndex].textContent : '';
    };
    return {
      theme: shown('settings-theme'),
      density: shown('settings-density'),
      autoLock: shown('settings-auto-lock'),
      clipboard: shown('settings-clipboard-clear'),
      lockSummary: document.getElementById('privacy-lock-summary').textContent,
      clipboardSummary: document.getElementById('privacy-clipboard-summary').textContent,
      bodyTheme: document.body.dataset.appTheme,
      compact: document.body.classList.contains('management-compact'),
    };
  });
}

async function stored(page) {
  return page.evaluate((key) => window.localStorage.getItem(key), KEY);
}

export const tests = [
  {
    name: 'settings: defaults without a stored object; the tabs switch panels; opening refreshes status, devices and conflicts',
    async run(env) {
      const { page, host } = await openVault(env);
      const before = { status: (await host.calls('status')).length, devices: (await host.calls('devices')).length, conflicts: (await host.calls('conflicts')).length };
      await openSettings(page);
      await expectShown(page, '[data-settings-panel="general"]');
      for (const other of ['sync', 'privacy', 'appearance', 'update']) await expectShown(page, `[data-settings-panel="${other}"]`, false);
      await until(
        page,
        (n) => window.__tuqTest.callsOf('devices').length > n.devices && window.__tuqTest.callsOf('conflicts').length > n.conflicts && window.__tuqTest.callsOf('status').length > n.status,
        before,
        'status, devices and conflicts asked',
      );
      await expectText(page, '#settings-account', '已接账号：alice');
      assert.deepEqual(await controls(page), {
        theme: '跟随系统',
        density: '舒适',
        autoLock: '关闭',
        clipboard: '关闭',
        lockSummary: OFF,
        clipboardSummary: OFF,
        bodyTheme: 'dark',
        compact: false,
      });
      assert.equal(await stored(page), null, 'opening writes nothing');
      await env.shot(page, 'general');

      for (const [tab, heading] of [['sync', '同步与数据'], ['privacy', '隐私与保护'], ['appearance', '外观与显示'], ['update', '更新与关于'], ['general', '通用']]) {
        await page.click(`[data-settings-tab="${tab}"]`);
        await expectShown(page, `[data-settings-panel="${tab}"]`);
        await expectText(page, `[data-settings-panel="${tab}"] .panel-title`, heading);
        const active = await page.evaluate(() => [...document.querySelectorAll('[data-settings-tab].active')].map((b) => b.dataset.settingsTab));
        assert.deepEqual(active, [tab]);
      }
      await page.click('[data-settings-tab="privacy"]');
      await env.shot(page, 'privacy');

      // Opening again starts on the general panel; back to the vault reloads nothing.
      await page.click('#settings-back');
      await expectShown(page, '#view-main');
      await openSettings(page);
      await expectShown(page, '[data-settings-panel="general"]');
    },
  },
  {
    name: 'stored preferences are taken member by member; a change is stored at once and shown in the privacy panel',
    async run(env) {
      const { page } = await openVault(env, {
        storage: { [KEY]: JSON.stringify({ theme: 'Dark', density: 'compact', autoLockMinutes: 15, clipboardClearSeconds: '60' }) },
      });
      await openSettings(page);
      const loaded = await controls(page);
      assert.equal(loaded.theme, '跟随系统');
      assert.equal(loaded.density, '紧凑');
      assert.equal(loaded.autoLock, '关闭');
      assert.equal(loaded.clipboard, '1 分钟');
      assert.equal(loaded.clipboardSummary, '复制敏感信息后 60 秒自动清除');
      assert.equal(loaded.compact, true);

      await page.selectOption('#settings-auto-lock', '5');
      assert.equal(await stored(page), '{"theme":"system","density":"compact","autoLockMinutes":5,"clipboardClearSeconds":60}');
      await expectText(page, '#privacy-lock-summary', '无操作 5 分钟后自动锁定');
      await page.selectOption('#settings-clipboard-clear', '0');
      await page.click('[data-settings-tab="appearance"]');
      await page.selectOption('#settings-density', 'comfortable');
      assert.equal(await stored(page), '{"theme":"system","density":"comfortable","autoLockMinutes":5,"clipboardClearSeconds":0}');
      await expectText(page, '#privacy-clipboard-summary', OFF);
      await page.click('[data-settings-tab="privacy"]');
      await env.shot(page, 'privacy-after');

      // The next start of the page reads them back.
      await page.reload();
      await expectShown(page, '#view-main');
      await openSettings(page);
      const again = await controls(page);
      assert.equal(again.autoLock, '5 分钟');
      assert.equal(again.density, '舒适');
    },
  },
  {
    name: 'unreadable or unavailable storage gives the defaults; changes then live in memory',
    async run(env) {
      for (const text of ['{not json', '"light"', 'null', '[1,2]']) {
        const { page } = await openVault(env, { storage: { [KEY]: text } });
        await openSettings(page);
        const c = await controls(page);
        assert.deepEqual([c.theme, c.density, c.autoLock, c.clipboard], ['跟随系统', '舒适', '关闭', '关闭'], text);
      }
      const { page } = await openPage(env, { noAutoStart: true, answers: { status: { value: UNLOCKED } } });
      await page.evaluate(() => {
        Object.defineProperty(window, 'localStorage', { configurable: true, get: () => { throw new Error('disabled by policy'); } });
        window.tuqApp.createApp(window.tuqBridge, window).start();
      });
      await expectShown(page, '#view-main');
      await openSettings(page);
      await page.click('[data-settings-tab="appearance"]');
      await page.selectOption('#settings-theme', 'light');
      const c = await controls(page);
      assert.equal(c.theme, '浅色');
      assert.equal(c.bodyTheme, 'light');
    },
  },
  {
    name: 'theme: dark and light tokens, system follows the operating system without a restart; compact touches only the management views',
    async run(env) {
      const { page } = await openVault(env);
      const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.equal(await bg(), 'rgb(16, 19, 16)');
      await page.emulateMedia({ colorScheme: 'light' });
      await until(page, () => document.body.dataset.appTheme === 'light', null, 'system theme turned light');
      assert.equal(await bg(), 'rgb(237, 241, 238)', 'light tokens in force with the theme');
      await openSettings(page);
      await page.click('[data-settings-tab="appearance"]');
      await page.selectOption('#settings-theme', 'dark');
      assert.equal(await page.evaluate(() => document.body.dataset.appTheme), 'dark');
      // A chosen theme ignores the system.
      await page.emulateMedia({ colorScheme: 'dark' });
      await page.emulateMedia({ colorScheme: 'light' });
      await settle(page);
      assert.equal(await page.evaluate(() => document.body.dataset.appTheme), 'dark');
      await page.selectOption('#settings-theme', 'light');
      await env.shot(page, 'light');
      await page.selectOption('#settings-theme', 'system');
      assert.equal(await page.evaluate(() => document.body.dataset.appTheme), 'light');

      const sizes = () =>
        page.evaluate(() => [
          document.querySelector('[data-settings-tab="general"]').getBoundingClientRect().height,
          document.querySelector('[data-settings-panel="appearance"] .setting-row').getBoundingClientRect().height,
        ]);
      assert.deepEqual(await sizes(), [40, 68]);
      await page.selectOption('#settings-density', 'compact');
      await until(
        page,
        () => document.querySelector('[data-settings-panel="appearance"] .setting-row').getBoundingClientRect().height === 56,
        null,
        'compact rows',
      );
      assert.deepEqual(await sizes(), [34, 56]);
      await env.shot(page, 'compact');
      await page.click('#settings-back');
      await expectShown(page, '#view-main');
      const mainRow = await page.evaluate(() => document.querySelector('.entry-row').getBoundingClientRect().height);
      await page.evaluate(() => document.body.classList.remove('management-compact'));
      assert.equal(await page.evaluate(() => document.querySelector('.entry-row').getBoundingClientRect().height), mainRow, 'the main view is unchanged');
    },
  },
  {
    name: 'auto-lock: five minutes after the last press, background rounds never postpone it; moves do not count; locked vaults arm nothing',
    async run(env) {
      const { page, host } = await openVault(env, { pausedClock: true, storage: { [KEY]: JSON.stringify({ autoLockMinutes: 5 }) } });
      await runTo(page, T0 + 10 * 1000);
      const locks = async () => (await host.calls('lock')).length;
      // Background rounds every five seconds refresh the status: the timer runs on.
      for (let i = 0; i < 6; i += 1) {
        await host.emit('tuq://sync', { pulled: 1, pushed: 0, conflicts: 0, noop: false, cursor: i, error: '', at: 1, outcome: 'ok' });
        await settle(page);
        await page.clock.runFor(5000);
      }
      await page.mouse.move(200, 200);
      await page.mouse.wheel(0, 100);
      await page.clock.runFor(4 * 60 * 1000);
      await settle(page);
      assert.equal(await locks(), 0, 'not yet');
      await page.clock.runFor(30 * 1000);
      await settle(page);
      await until(page, () => window.__tuqTest.callsOf('lock').length === 1, null, 'locked after five minutes');
      await expectShown(page, '#view-login');

      // A key press restarts the count.
      await host.answer('login', { value: UNLOCKED });
      await host.answer('status', { value: UNLOCKED });
      await page.evaluate(() => window.__tuqTest.answer('lock', { value: { unlocked: false, server_authenticated: false, login_name: 'alice', bound: true, entries: 5, pending: 0, conflicts: 0, server_url: 'https://vault.tuq.example.com', last_sync_at: 0, poll_interval_secs: 5, self_test: false } }));
      await page.fill('#login-name', 'alice');
      await page.fill('#login-password', 'pw-123456');
      await page.click('#login-go');
      await expectShown(page, '#view-main');
      await page.clock.runFor(4 * 60 * 1000);
      await page.keyboard.press('Shift');
      await page.clock.runFor(4 * 60 * 1000);
      await settle(page);
      assert.equal(await locks(), 1, 'the key press moved the deadline');
      await page.mouse.click(600, 400);
      await page.clock.runFor(4 * 60 * 1000 + 59 * 1000);
      await settle(page);
      assert.equal(await locks(), 1);
      await page.clock.runFor(2000);
      await until(page, () => window.__tuqTest.callsOf('lock').length === 2, null, 'second lock');
      await expectShown(page, '#view-login');

      // While locked, choosing another delay arms nothing.
      await page.evaluate(() => {
        const select = document.getElementById('settings-auto-lock');
        select.value = '10';
        select.dispatchEvent(new Event('change'));
      });
      await page.clock.runFor(60 * 60 * 1000);
      await settle(page);
      assert.equal(await locks(), 2);
    },
  },
  {
    name: 'auto-lock off arms nothing; turning it off cancels the pending timer',
    async run(env) {
      const { page, host } = await openVault(env, { pausedClock: true });
      await runTo(page, T0 + 10 * 1000);
      await page.clock.runFor(60 * 60 * 1000);
      await settle(page);
      assert.equal((await host.calls('lock')).length, 0);
      await openSettings(page);
      await page.selectOption('#settings-auto-lock', '10');
      await page.clock.runFor(9 * 60 * 1000);
      await page.selectOption('#settings-auto-lock', '0');
      await page.clock.runFor(60 * 60 * 1000);
      await settle(page);
      assert.equal((await host.calls('lock')).length, 0);
    },
  },
  {
    name: 'clipboard clearing: only when the clipboard still holds what the page copied; each copy arms its own',
    async run(env) {
      const { page, host } = await openVault(env, {
        storage: { [KEY]: JSON.stringify({ clipboardClearSeconds: 30 }) },
        answers: { get_entry: { value: MAIL_DETAIL } },
        pausedClock: true,
      });
      await runTo(page, T0 + 10 * 1000);
      await page.click('#entry-list .entry-row');
      await expectShown(page, '#view-detail');
      await until(page, () => document.querySelectorAll('#detail-body button[data-copy-default], #detail-body .copy-button, #detail-body button').length > 0, null, 'detail drawn');
      const copyButtons = await page.$$('#detail-body button:has-text("复制")');
      assert.ok(copyButtons.length >= 2, 'two copy buttons in the drawer');
      await copyButtons[0].click();
      await settle(page);
      const first = (await host.clipboard()).text;
      await page.clock.runFor(10 * 1000);
      await copyButtons[1].click();
      await settle(page);
      const second = (await host.clipboard()).text;
      assert.notEqual(first, second);
      await page.clock.runFor(21 * 1000);
      await settle(page);
      assert.equal((await host.clipboard()).text, second, 'the first clearing found another value and left it');
      await page.clock.runFor(10 * 1000);
      await settle(page);
      assert.equal((await host.clipboard()).text, '', 'the second clearing emptied its own value');
      // Cleared only once per copy, and nothing when the user copied something else meanwhile.
      await copyButtons[0].click();
      await settle(page);
      await host.setClipboard({ text: '用户自己复制的' });
      await page.clock.runFor(31 * 1000);
      await settle(page);
      assert.equal((await host.clipboard()).text, '用户自己复制的');
      assert.ok(LOCKED);
    },
  },
];
