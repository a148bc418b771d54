// What assistive technology and the keyboard meet beyond axe's rules: the blocking update page
// as a modal dialog over an inert vault, the account menu as a menu button, the login view's
// first focus, the WeChat button's name, the list's type-ahead and the narrow sync chip.
import { openPage, expectShown, expectText, settle, assert, until } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, VIEWPORTS, listHandler, summary, favouriteNeedsUpgrade } from '../fixtures.mjs';

function activeId(page) {
  return page.evaluate(() => (document.activeElement ? document.activeElement.id || document.activeElement.className : ''));
}

function focusedUuid(page) {
  return page.evaluate(() => {
    const row = document.activeElement && document.activeElement.closest('.entry-row');
    return row ? row.dataset.uuid : null;
  });
}

const LATIN = [
  summary('u-gh', 'login', '登录口令', 'GitHub'),
  summary('u-gm', 'email', '邮箱账号', 'Gmail'),
  summary('u-cmb', 'bank', '银行信息', '招商银行'),
  summary('u-st', 'game', '游戏账号', 'steam'),
  summary('u-sp', 'website', '网站账号', 'Spotify'),
];

export const tests = [
  {
    name: 'the blocking update page is a modal dialog and the vault under it is inert until it goes',
    async run(env) {
      const { page, host } = await openPage(env, favouriteNeedsUpgrade());
      await expectShown(page, '#view-main');
      await page.click('#entry-list .entry-row[data-uuid="u-bank"] .star-button');
      await expectShown(page, '#required-update');
      assert.equal(await page.getAttribute('#required-update', 'role'), 'dialog');
      assert.equal(await page.getAttribute('#required-update', 'aria-modal'), 'true');
      const under = () =>
        page.evaluate(() =>
          [...document.body.children]
            .filter((n) => !n.hidden && n.tagName !== 'SCRIPT' && n.id !== 'required-update' && !n.matches('.window-controls, .window-drag-region'))
            .map((n) => [n.id || n.className, n.inert === true]),
        );
      const shown = await under();
      assert.ok(shown.some(([id]) => id === 'view-main'), 'the vault is still drawn under the page');
      assert.deepEqual(shown.filter(([, inert]) => !inert), [], 'everything under the page is inert');
      assert.equal(await page.getByRole('button', { name: '新建' }).count(), 0, 'the vault is out of the accessibility tree');
      assert.equal(await page.getByRole('button', { name: '最小化' }).count(), 1, 'the window buttons stay');
      // A check that finds the version accepted again lifts the page and the inertness.
      await host.answer('check_update', {
        value: { available: false, required: false, installable: true, version: '', current_version: '1.0.1', minimum_version: '1.0.0', notes: '', force_reason: '', download_page_url: '', check_after_seconds: 3600 },
      });
      await page.click('#required-update-recheck');
      await expectShown(page, '#required-update', false);
      assert.deepEqual((await under()).filter(([, inert]) => inert), []);
      assert.equal(await page.getByRole('button', { name: '新建' }).count(), 1);
    },
  },
  {
    name: 'the account menu opens only when asked, keeps its items out of the Tab order and walks them with the arrow keys',
    async run(env) {
      const { page } = await openPage(env, {
        pausedClock: true,
        answers: { status: { value: UNLOCKED } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#view-main');
      await page.focus('#account-toggle');
      await settle(page);
      await expectShown(page, '#account-menu', false);
      assert.equal(await page.getAttribute('#account-toggle', 'aria-expanded'), 'false');
      await page.keyboard.press('Tab');
      assert.doesNotMatch(await activeId(page), /^(to-account|to-settings|do-lock)$/, 'Tab passes the menu by');
      await expectShown(page, '#account-menu', false);
      await page.keyboard.press('Shift+Tab');
      assert.equal(await activeId(page), 'account-toggle');

      await page.keyboard.press('Enter');
      await expectShown(page, '#account-menu');
      assert.equal(await activeId(page), 'to-account', 'Enter opens the menu on its first item');
      const walk = [['ArrowDown', 'to-settings'], ['ArrowDown', 'do-lock'], ['ArrowDown', 'to-account'], ['ArrowUp', 'do-lock'], ['Home', 'to-account'], ['End', 'do-lock']];
      for (const [key, id] of walk) {
        await page.keyboard.press(key);
        assert.equal(await activeId(page), id, key);
      }
      for (const id of ['to-account', 'to-settings', 'do-lock']) {
        assert.equal(await page.getAttribute('#' + id, 'tabindex'), '-1', id + ' is reached by the arrows, not by Tab');
      }
      await page.keyboard.press('Escape');
      await expectShown(page, '#account-menu', false);
      assert.equal(await activeId(page), 'account-toggle', 'Escape gives the focus back to the button');
      await page.keyboard.press('ArrowUp');
      await expectShown(page, '#account-menu');
      assert.equal(await activeId(page), 'do-lock', 'Arrow Up opens it on its last item');
      await page.keyboard.press('Escape');
      await page.keyboard.press('ArrowDown');
      assert.equal(await activeId(page), 'to-account');
      await page.keyboard.press('Enter');
      await expectShown(page, '#view-account');
    },
  },
  {
    name: 'the login view starts on its first field, the remembered box on its button; the WeChat button reads 微信扫码登录',
    async run(env) {
      for (const viewport of VIEWPORTS) {
        const { page } = await openPage(env, { viewport, answers: { status: { value: LOCKED } } });
        await expectShown(page, '#view-login');
        await until(page, () => document.activeElement && document.activeElement.id === 'login-name', null, 'the login name takes the focus');
        assert.equal(await page.getByRole('button', { name: '微信扫码登录', exact: true }).count(), 1);
        // Chromium leaves the hidden mark out of the name by itself; the desktop's web view read
        // it as 微微信扫码登录: the mark holds no text that any web view could take into the name.
        assert.equal(await page.textContent('#wechat-login'), '微信扫码登录');
        await page.context().close();
      }
      const { page } = await openPage(env, {
        answers: { status: { value: LOCKED }, remembered_login: { value: { login_name: 'alice' } } },
      });
      await expectShown(page, '#login-remembered');
      await until(page, () => document.activeElement && document.activeElement.id === 'login-use-remembered', null, '继续登录 takes the focus');
    },
  },
  {
    name: 'typing a title\u2019s first letters in the list moves to the next entry that starts with them',
    async run(env) {
      const { page, host } = await openPage(env, {
        pausedClock: true,
        answers: { status: { value: { ...UNLOCKED, entries: LATIN.length } } },
        handlers: { list_entries: listHandler },
        vault: LATIN,
      });
      await expectText(page, '#list-title', '全部条目（5）');
      await page.focus('#entry-list .entry-row[data-uuid="u-gh"]');
      const steps = [
        ['s', 'u-st', 'a letter goes to the first title that starts with it, in any case'],
        ['s', 'u-sp', 'the same letter again goes to the next one'],
        ['s', 'u-st', 'and round from the end'],
      ];
      for (const [key, uuid, why] of steps) {
        await page.keyboard.press(key);
        assert.equal(await focusedUuid(page), uuid, why);
        await page.clock.runFor(1000);
      }
      await page.keyboard.press('g');
      assert.equal(await focusedUuid(page), 'u-gh');
      await page.keyboard.press('m');
      assert.equal(await focusedUuid(page), 'u-gm', 'letters typed in a row make one prefix');
      await page.clock.runFor(1000);
      await page.keyboard.press('x');
      assert.equal(await focusedUuid(page), 'u-gm', 'no title starts with it: the focus stays');
      assert.equal((await host.calls('get_entry')).length, 0, 'typing opens nothing');
    },
  },
  {
    name: 'below 900 px the sync chip draws each state in its own shape and names it',
    async run(env) {
      const { page, host } = await openPage(env, {
        viewport: VIEWPORTS[0],
        answers: { status: { value: { ...UNLOCKED, conflicts: 2 } }, sync_now: { reject: { message: '连不上服务器' } } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#view-main');
      // Colour taken away: every tone drawn in one grey, so what is left to tell them apart is shape.
      await page.evaluate(() => {
        const sheet = document.styleSheets[0];
        const grey = ['--accent', '--accent-strong', '--warning', '--danger', '--text-faint', '--text-dim', '--border', '--success']
          .map((name) => name + ': #888888 !important;').join(' ');
        sheet.insertRule('#sync-state { ' + grey + ' }', sheet.cssRules.length);
      });
      const shapes = {};
      const look = async (state, name) => {
        await until(page, (n) => (document.getElementById('sync-state').getAttribute('aria-label') || '').includes(n), name, 'chip reads ' + name);
        assert.ok(await page.getByRole('button', { name }).count(), `the chip is named ${name}`);
        // Neither the pointer nor the focus on it: the pictures differ only by the state.
        await page.mouse.move(400, 400);
        await page.evaluate(() => document.activeElement && document.activeElement.blur());
        await settle(page);
        shapes[state] = (await page.locator('#sync-state').screenshot({ path: process.env.TUQ_CHIP_SHOTS ? process.env.TUQ_CHIP_SHOTS + '/' + state + '.png' : undefined })).toString('base64');
      };
      await look('conflict', '冲突 2 条');
      await page.click('#sync-state');
      await look('failed', '同步失败');
      await host.answer('sync_now', { value: { pushed: 0, pulled: 0, conflicts: 0, error: null } });
      await host.answer('status', { value: { ...UNLOCKED, pending: 4 } });
      await page.click('#sync-state');
      await look('pending', '待同步 4 条');
      await host.answer('status', { value: UNLOCKED });
      await page.click('#sync-state');
      await look('synced', '已同步');
      const states = Object.keys(shapes);
      for (let i = 0; i < states.length; i += 1) {
        for (let j = i + 1; j < states.length; j += 1) {
          assert.notEqual(shapes[states[i]], shapes[states[j]], `${states[i]} and ${states[j]} differ in more than colour`);
        }
      }
      await env.shot(page, 'chip-shapes');
    },
  },
];
