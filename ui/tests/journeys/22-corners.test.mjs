// Corners seen at the small window sizes and over time: the import's failed rows, the sign-in
// status line, long names, a refused favourite's message and the ban countdown's redraw.
import { openPage, expectShown, expectText, settle, assert, until, runTo, T0 } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, GAME, GAME_DETAIL, VIEWPORTS, listHandler } from '../fixtures.mjs';

const SMALL = VIEWPORTS[0];

function boxOf(page, selector) {
  return page.evaluate((s) => {
    const b = document.querySelector(s).getBoundingClientRect();
    return { top: b.top, bottom: b.bottom, left: b.left, right: b.right, width: b.width, height: b.height };
  }, selector);
}

function overlap(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

function preview(title, kind = 'login') {
  return { kind, switched_from: null, title, category: null, tags: [], notes: '', fields: {}, placed: [], unplaced: [], needs_title: false, suggested_kind: null };
}

const LONG_NAME = 'alice.with.a.very.long.login.name.from.the.company.directory@example-corporation.com';

export const tests = [
  {
    name: 'at 860×560 a partly failed import shows its failed rows line in view',
    async run(env) {
      const rows = ['一', '二', '三', '四', '五', '六', '七', '八'].map((t) => preview('条目' + t));
      const { page } = await openPage(env, {
        viewport: SMALL,
        answers: { status: { value: UNLOCKED }, parse_import: { value: rows } },
        handlers: {
          list_entries: listHandler,
          save_entry: (args) => {
            if (args.title === '条目三' || args.title === '条目七') throw { message: '这一条的字段不对' };
            return { uuid: 'u-' + args.title, kind: args.kind, title: args.title, fields: [] };
          },
        },
        vault: ALL,
      });
      await expectShown(page, '#view-main');
      await page.click('#to-import');
      await page.fill('#import-text', 'name,password\n…');
      await page.click('#import-parse');
      await expectText(page, '#import-summary', '识别到 8 条。核对一下标题，然后点「全部导入」。');
      await page.click('#import-run');
      await expectText(page, '#import-summary', '导入完成：成功 6 条，失败 2 条。');
      await expectText(page, '#import-output', '条目三：这一条的字段不对；条目七：这一条的字段不对');
      await settle(page);
      const view = await boxOf(page, '.import-body');
      for (const id of ['#import-output', '#import-summary']) {
        const b = await boxOf(page, id);
        assert.ok(b.top >= view.top - 1 && b.bottom <= view.bottom + 1, `${id} in view: ${JSON.stringify(b)} of ${JSON.stringify(view)}`);
      }
      await env.shot(page, 'import-partial-860');
    },
  },
  {
    name: 'the sign-in status line never covers 创建账号 or 返回登录, and a two-line error does not move the card',
    async run(env) {
      const LONG_ERROR = '连不上服务器：https://vault.tuq.example.com 在 30 秒内没有回应，请检查网络连接或者稍后再试一次，也可以到设置里换一个服务器地址';
      for (const viewport of VIEWPORTS) {
        const { page } = await openPage(env, {
          viewport,
          answers: {
            status: { value: LOCKED },
            login: { reject: { message: LONG_ERROR } },
            generate_recovery_code: { reject: { message: LONG_ERROR } },
          },
        });
        await expectShown(page, '#view-login');
        await page.fill('#login-name', 'alice');
        await page.fill('#login-password', 'secret-pw');
        await page.click('#login-go');
        await expectText(page, '#login-output', LONG_ERROR);
        const checkNoCover = async (link, output, where) => {
          // Whichever box scrolls the card in this window size.
          const side = await page.locator(output).evaluateHandle((n) => {
            for (let p = n.parentElement; p; p = p.parentElement) if (p.scrollHeight > p.clientHeight + 1 && getComputedStyle(p).overflowY !== 'visible') return p;
            return n.closest('.auth-side');
          });
          const max = await side.evaluate((n) => n.scrollHeight - n.clientHeight);
          for (const at of [0, 0.25, 0.5, 0.75, 1]) {
            await side.evaluate((n, y) => { n.scrollTop = y; }, Math.round(at * max));
            await settle(page);
            assert.ok(!overlap(await boxOf(page, link), await boxOf(page, output)), `${where} ${viewport.width}: ${output} covers ${link} at ${at}`);
          }
          await side.evaluate((n) => { n.scrollTop = 0; });
        };
        await checkNoCover('#to-register', '#login-output', 'login');
        await env.shot(page, 'login-error-' + viewport.width);

        await page.click('#to-register');
        await expectShown(page, '#view-register');
        await settle(page);
        // The card's place in the view's content: a scroll to the message is no move.
        const cardAt = () => page.evaluate(() => {
          const card = document.querySelector('#view-register .auth-card');
          let scrolled = 0;
          for (let n = card.parentElement; n; n = n.parentElement) scrolled += n.scrollTop;
          return card.getBoundingClientRect().top + scrolled;
        });
        const before = await cardAt();
        await page.fill('#register-name', 'alice');
        await page.fill('#register-password', 'Str0ng-Passw0rd!');
        await page.fill('#register-confirm', 'Str0ng-Passw0rd!');
        await page.click('#register-go');
        await expectText(page, '#register-output', LONG_ERROR);
        const lines = await page.evaluate(() => Math.round(document.getElementById('register-output').getBoundingClientRect().height / 20));
        assert.ok(lines >= 2, 'the error takes two lines or more');
        await settle(page);
        assert.equal(await cardAt(), before, `the registration card stays where it was at ${viewport.width}`);
        await checkNoCover('#to-login', '#register-output', 'register');
        await env.shot(page, 'register-error-' + viewport.width);
        await page.context().close();
      }
    },
  },
  {
    name: 'a long login name: 栖云 / 应用设置 stays on its lines and every cut name carries its whole text in a tooltip',
    async run(env) {
      for (const viewport of VIEWPORTS) {
        const { page } = await openPage(env, {
          viewport,
          answers: {
            status: { value: { ...UNLOCKED, login_name: LONG_NAME } },
            devices: { value: [{ device_id: 1, device_name: '书房里那台装了双系统的台式机（Linux 与 Windows 双启动，第二块硬盘）', platform: 'linux', last_seen_at: T0, revoked: false, current: true }] },
          },
          handlers: { list_entries: listHandler },
          vault: ALL,
        });
        await expectShown(page, '#view-main');
        assert.equal(await page.getAttribute('#account-name', 'title'), LONG_NAME);
        await page.evaluate(() => document.getElementById('to-settings').click());
        await expectShown(page, '#view-settings');
        await expectText(page, '#settings-account', '已接账号：' + LONG_NAME);
        assert.equal(await page.getAttribute('#settings-account', 'title'), '已接账号：' + LONG_NAME);
        for (const view of ['#view-settings', '#view-account']) {
          if (view === '#view-account') {
            await page.evaluate(() => document.getElementById('to-account').click());
            await expectShown(page, '#view-account');
          }
          const brand = await page.evaluate((v) => {
            const box = document.querySelector(v + ' .management-topbar .brand-text');
            return [...box.children].map((n) => Math.round(n.getBoundingClientRect().height));
          }, view);
          assert.ok(brand.every((h) => h <= 22), `${view} ${viewport.width}: brand lines ${brand}`);
        }
        assert.equal(await page.getAttribute('#account-center-name', 'title'), LONG_NAME);
        await page.click('[data-account-tab="devices"]');
        await until(page, () => document.querySelector('#device-list .device-name'), null, 'devices drawn');
        assert.equal(
          await page.getAttribute('#device-list .device-name', 'title'),
          '书房里那台装了双系统的台式机（Linux 与 Windows 双启动，第二块硬盘）（当前设备）',
        );
        await env.shot(page, 'long-name-' + viewport.width);
        await page.context().close();
      }
    },
  },
  {
    name: 'a refused favourite says so until a later favourite goes through',
    async run(env) {
      const { page } = await openPage(env, {
        answers: { status: { value: UNLOCKED } },
        handlers: {
          list_entries: listHandler,
          set_entry_favorite: () => {
            window.__favourites = (window.__favourites || 0) + 1;
            if (window.__favourites === 1) throw { message: '本地库正忙，收藏没有保存' };
            return null;
          },
        },
        vault: ALL,
      });
      await expectShown(page, '#view-main');
      await page.click('#entry-list .entry-row[data-uuid="u-bank"] .star-button');
      await expectText(page, '#sync-output', '本地库正忙，收藏没有保存');
      await page.click('#entry-list .entry-row[data-uuid="u-game"] .star-button');
      await expectText(page, '#entry-list .entry-row[data-uuid="u-game"] .star-button', '★');
      await until(page, () => window.__favourites === 2, null, 'second favourite sent');
      await settle(page);
      await expectShown(page, '#sync-output', false);
    },
  },
  {
    name: 'the minute redraw of a ban countdown keeps a revealed value and the focused control in the drawer',
    async run(env) {
      const { page } = await openPage(env, {
        pausedClock: true,
        answers: { status: { value: UNLOCKED }, get_entry: { value: GAME_DETAIL } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#view-main');
      await page.click('#entry-list .entry-row[data-uuid="u-game"]');
      await expectText(page, '#detail-body .game-status .badge', '临时封禁 · 剩余2分钟');
      const row = '#detail-body .field-row:nth-of-type(2)';
      await expectText(page, row + ' dt', '密码');
      await page.click(row + ' .reveal-button');
      await expectText(page, row + ' .field-value', 'paimon-123');
      await page.focus(row + ' .copy-button');
      await runTo(page, T0 + 60 * 1000 + 100);
      await expectText(page, '#detail-body .game-status .badge', '临时封禁 · 剩余1分钟');
      await expectText(page, row + ' .field-value', 'paimon-123');
      assert.equal(await page.getAttribute(row + ' .reveal-button', 'aria-pressed'), 'true');
      assert.ok(await page.evaluate((s) => document.activeElement === document.querySelector(s), row + ' .copy-button'), 'focus stays on the copy button');
      await env.shot(page, 'ban-redraw');
    },
  },
];
