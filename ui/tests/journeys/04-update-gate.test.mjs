import { openPage, expectShown, expectText, settle, assert, until, runTo, T0 } from '../harness.mjs';
import { LOCKED, favouriteNeedsUpgrade } from '../fixtures.mjs';

function update(overrides = {}) {
  return {
    available: false,
    required: false,
    installable: false,
    version: '',
    current_version: '1.0.1',
    minimum_version: '1.0.0',
    notes: '',
    force_reason: '',
    download_page_url: 'https://dl.tuq.example.com/download',
    check_after_seconds: 3600,
    ...overrides,
  };
}

const REQUIRED = update({
  available: true,
  required: true,
  installable: true,
  version: '1.2.0',
  minimum_version: '1.1.0',
  force_reason: '旧版本的同步协议已经停用',
});

export const tests = [
  {
    name: 'an update required at start blocks the page and disables login; a later check lifts it',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: {
          status: { value: LOCKED },
          check_update: { value: REQUIRED },
          remembered_login: { value: { login_name: 'alice', saved_at: 1 } },
        },
      });
      await expectShown(page, '#required-update');
      await expectShown(page, '#optional-update-banner', false);
      await expectText(page, '#required-update-reason', '旧版本的同步协议已经停用');
      await expectText(page, '#required-update-current', '1.0.1');
      await expectText(page, '#required-update-minimum', '1.1.0');
      assert.equal(await page.getAttribute('#required-update-download', 'href'), 'https://dl.tuq.example.com/download');
      await expectShown(page, '#view-login');
      await expectShown(page, '#boot', false);
      await env.shot(page, 'blocked');
      await page.evaluate(() => {
        document.getElementById('login-name').value = 'alice';
        document.getElementById('login-password').value = 'pw';
        document.getElementById('login-name').dispatchEvent(new Event('input'));
      });
      assert.ok(await page.isDisabled('#login-go'), 'login is off while an update is required');
      await until(page, () => !document.getElementById('login-remembered').hidden, null, 'remembered box');
      assert.ok(await page.isDisabled('#login-use-remembered'));
      assert.ok(await page.isDisabled('#recover-go'));
      assert.equal((await host.calls('pause_online')).length, 0, 'the host already withdrew the permission');

      await host.answer('check_update', { value: update() });
      await page.click('#required-update-recheck');
      await expectShown(page, '#required-update', false);
      assert.ok(await page.isEnabled('#login-use-remembered'));
      assert.ok(await page.isEnabled('#login-go'));
    },
  },
  {
    name: 'the blocking page falls back to its defaults and opens only https download links',
    async run(env) {
      const { page } = await openPage(env, {
        answers: {
          check_update: {
            value: update({ available: true, required: true, version: '', current_version: '', minimum_version: '', download_page_url: 'javascript:alert(1)' }),
          },
        },
      });
      await expectShown(page, '#required-update');
      await expectText(page, '#required-update-reason', '为保证数据兼容与账号安全，请安装最新版本。');
      await expectText(page, '#required-update-current', '当前版本');
      await expectText(page, '#required-update-minimum', '最新版本');
      assert.equal(await page.getAttribute('#required-update-download', 'href'), 'https://tuq.example.com/download');
      assert.equal(await page.getAttribute('#required-update-download', 'target'), '_blank');
      await page.evaluate(() => (document.getElementById('required-update-download').href = 'http://plain.example.com/'));
      const prevented = await page.evaluate(() => {
        const event = new MouseEvent('click', { bubbles: true, cancelable: true });
        document.getElementById('required-update-download').dispatchEvent(event);
        return event.defaultPrevented;
      });
      assert.ok(prevented, 'a plain http link is not followed');
    },
  },
  {
    name: 'an optional update shows the banner; 稍后提醒 hides it for that version only',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: {
          check_update: { value: update({ available: true, installable: true, version: '1.2.0', notes: '修复了同步的小问题', check_after_seconds: 3600 }) },
        },
      });
      await expectShown(page, '#optional-update-banner');
      await expectText(page, '#optional-update-title', '发现新版本 1.2.0');
      await expectText(page, '#optional-update-notes', '修复了同步的小问题');
      await expectShown(page, '#optional-update-install');
      await expectShown(page, '#optional-update-download', false);
      await expectShown(page, '#optional-update-recheck', false);
      await expectShown(page, '#view-login');
      await env.shot(page, 'banner');
      await page.click('#optional-update-later');
      await expectShown(page, '#optional-update-banner', false);
      const stored = Number(await page.evaluate(() => localStorage.getItem('quenlet.update.defer.1.2.0')));
      assert.ok(stored >= T0 + 86400000 && stored < T0 + 86400000 + 60000, 'deferred for 24 hours');

      // The schedule's next check (an hour later) offers the same version: still hidden.
      const checks = (await host.calls('check_update')).length;
      await page.clock.runFor(3600 * 1000 + 100);
      await until(page, (n) => window.__tuqTest.callsOf('check_update').length > n, checks, 'scheduled re-check');
      await settle(page);
      await expectShown(page, '#optional-update-banner', false);
      // A newer version shows the banner again at once.
      await host.answer('check_update', { value: update({ available: true, installable: false, version: '1.2.1' }) });
      await page.clock.runFor(3600 * 1000 + 100);
      await expectShown(page, '#optional-update-banner');
      await expectText(page, '#optional-update-title', '发现新版本 1.2.1');
      await expectText(page, '#optional-update-notes', '包含稳定性和安全性改进。');
      await expectShown(page, '#optional-update-install', false);
      await expectShown(page, '#optional-update-download');
      assert.equal(await page.getAttribute('#optional-update-download', 'href'), 'https://dl.tuq.example.com/download');
    },
  },
  {
    name: 'a 426 rejection of any command pauses online use and shows the server reason',
    async run(env) {
      const { page, host } = await openPage(env, favouriteNeedsUpgrade());
      await expectShown(page, '#view-main');
      await expectShown(page, '#required-update', false);
      await page.locator('#entry-list .entry-row[data-uuid="u-bank"] .star-button').click();
      await expectShown(page, '#required-update');
      await expectText(page, '#required-update-reason', '请先升级到 1.1.0 再同步');
      await expectText(page, '#required-update-current', '1.0.1');
      await expectText(page, '#required-update-minimum', '1.0.0');
      assert.equal((await host.calls('pause_online')).length, 1);
      await expectText(page, '#sync-output', '服务器返回 426（upgrade_required）：请先升级到 1.1.0 再同步');
      assert.ok(await page.isDisabled('#sync-state'), 'network features are off');
      await env.shot(page, 'blocked');
    },
  },
  {
    name: 'a failed check goes offline and retries after five minutes; an enforced failure blocks with the whole text',
    async run(env) {
      const { page, host } = await openPage(env, {
        pausedClock: true,
        answers: { check_update: { reject: { message: '连不上服务器：timeout' } } },
      });
      await expectShown(page, '#optional-update-banner');
      assert.ok(await page.locator('#optional-update-banner').evaluate((n) => n.classList.contains('offline')));
      await expectShown(page, '#optional-update-recheck');
      await expectShown(page, '#optional-update-later', false);
      await env.shot(page, 'offline');
      const enforced = '当前版本必须更新到 1.2.0，但没有找到可安装的更新包。请前往 https://dl.tuq.example.com 手动下载。';
      await host.answer('check_update', { reject: { message: enforced } });
      const [first] = await host.calls('check_update');
      await runTo(page, first.at + 290 * 1000);
      assert.equal((await host.calls('check_update')).length, 1);
      await page.clock.runFor(11000);
      await expectShown(page, '#required-update');
      await expectText(page, '#required-update-reason', enforced);
      assert.equal((await host.calls('pause_online')).length, 1);
      await expectShown(page, '#optional-update-banner', false);
    },
  },
  {
    name: 'the re-check schedule clamps check_after_seconds to five minutes … one day',
    async run(env) {
      const cases = [
        [10, 300],
        [0, 21600],
        [100000, 86400],
        [1234, 1234],
      ];
      const { page, host } = await openPage(env, { answers: { check_update: { value: update({ check_after_seconds: cases[0][0] }) } } });
      await expectShown(page, '#view-login');
      for (let i = 0; i < cases.length; i += 1) {
        const [, wait] = cases[i];
        const next = cases[i + 1] ? cases[i + 1][0] : 3600;
        await host.answer('check_update', { value: update({ check_after_seconds: next }) });
        const before = (await host.calls('check_update')).length;
        await page.clock.runFor(wait * 1000 - 10000);
        const seen = await host.calls('check_update');
        assert.equal(seen.length, before, `no check before ${wait} s: ` + JSON.stringify(seen.map((c) => (c.at - seen[0].at) / 1000)));
        await page.clock.runFor(10000);
        await until(page, (n) => window.__tuqTest.callsOf('check_update').length === n + 1, before, `check after ${wait} s`);
        await settle(page);
      }
    },
  },
  {
    name: 'installing from the banner runs under busy and reports the start of the installer',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: {
          check_update: { value: update({ available: true, installable: true, version: '1.2.0' }) },
          install_update: { hold: true },
        },
      });
      await expectShown(page, '#optional-update-banner');
      await page.click('#optional-update-install');
      await expectText(page, '#optional-update-notes', '正在下载更新，装完应用会自动重新打开…');
      assert.ok(await page.isDisabled('#optional-update-install'));
      await page.click('#optional-update-install', { force: true }).catch(() => {});
      await host.release('install_update', { value: null });
      await expectText(page, '#optional-update-notes', '更新程序已启动。');
      assert.ok(await page.isEnabled('#optional-update-install'));
      assert.equal((await host.calls('install_update')).length, 1);
    },
  },
  {
    name: 'the settings update panel: 检查更新 writes what it found',
    async run(env) {
      const { page, host } = await openPage(env);
      await expectShown(page, '#view-login');
      await page.evaluate(() => document.getElementById('update-check').click());
      await expectText(page, '#update-output', '已经是最新版本（1.0.1）。');
      await host.answer('check_update', { value: update({ available: true, installable: true, version: '1.2.0', notes: '第一条\n第二条' }) });
      await page.evaluate(() => document.getElementById('update-check').click());
      await expectText(page, '#update-output', '有新版本 1.2.0（当前 1.0.1）。\n第一条\n第二条');
      assert.equal(await page.evaluate(() => document.getElementById('update-install').hidden), false);
      await host.answer('check_update', { value: REQUIRED });
      await page.evaluate(() => document.getElementById('update-check').click());
      await expectText(page, '#update-output', /^必须更新到 1\.2\.0（当前 1\.0\.1）。$/);
      await host.answer('check_update', { reject: { message: '服务器的回答看不懂：x' } });
      await page.evaluate(() => document.getElementById('update-check').click());
      await expectText(page, '#update-output', '服务器的回答看不懂：x');
      assert.ok(await page.locator('#update-output').evaluate((n) => n.classList.contains('error')));
    },
  },
];
