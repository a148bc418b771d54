// Corners a person meets: the list opening at its first row, where the focus goes around a
// refused login and the blocking update page, what an empty vault says while its entries are
// still coming, the main view at 200 % zoom, what a screen reader hears of the list and the
// drawer, and the drawer's scroll, a refused delete and the offline banner beside the login.
import { openPage, expectShown, expectText, settle, assert, until } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, UPGRADE_REQUIRED, ZOOMED, listHandler } from '../fixtures.mjs';
import { CODE } from '../awkward.mjs';
import { axeViolations } from '../axe.mjs';

const SIZES = [
  ['860×560', { viewport: { width: 860, height: 560 } }],
  ['1080×720', { viewport: { width: 1080, height: 720 } }],
  ['1080×720 at 200 %', ZOOMED],
];

const CURRENT = { available: false, required: false, installable: true, version: '', current_version: '1.0.1', minimum_version: '1.0.0', notes: '', force_reason: '', download_page_url: '', check_after_seconds: 3600 };

function bigList(args) {
  if (!window.__bigVault) {
    const list = [];
    for (let i = 0; i < 5000; i += 1) {
      list.push({
        uuid: 'u-' + i, kind: 'login', kind_label: '登录口令', title: '条目 ' + String(i).padStart(4, '0'),
        subtitle: null, website: null, favorite: false, status: null, sync_state: 'synced', deleted: false,
        created_at: 1760000000000 + i, updated_at: 1760000000000 + i,
      });
    }
    window.__bigVault = list;
  }
  return window.__bigVault.filter((e) => !args.keyword || e.title.includes(args.keyword));
}

// Where the list stands and whether its first row is focused and wholly in view.
function listTop(page) {
  return page.evaluate(() => {
    const list = document.getElementById('entry-list');
    const row = list.querySelector('.entry-row');
    const a = document.activeElement;
    const box = list.getBoundingClientRect();
    const r = row ? row.getBoundingClientRect() : null;
    return {
      scrollTop: list.scrollTop,
      focused: a && a.dataset ? a.dataset.uuid || a.id || a.tagName : null,
      firstInView: Boolean(r) && r.top >= box.top - 1 && r.bottom <= box.bottom + 1 && r.bottom <= window.innerHeight,
    };
  });
}

function focusedOn(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    return !a || a === document.body ? 'body' : a.id || a.className;
  });
}

function boxes(page, selectors) {
  return page.evaluate((list) => list.map((s) => {
    const n = document.querySelector(s);
    if (!n) return null;
    const b = n.getBoundingClientRect();
    return { s, top: b.top, bottom: b.bottom, left: b.left, right: b.right };
  }), selectors);
}

function overlap(a, b) {
  return a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
}

// A control a person can reach: in the window, and the topmost thing at its middle.
function reachable(page, selector) {
  return page.evaluate((s) => {
    const n = document.querySelector(s);
    const b = n.getBoundingClientRect();
    const x = b.left + b.width / 2;
    const y = b.top + b.height / 2;
    if (b.width === 0 || b.right > window.innerWidth || b.bottom > window.innerHeight || b.left < 0 || b.top < 0) return false;
    const hit = document.elementFromPoint(x, y);
    return Boolean(hit) && (hit === n || n.contains(hit));
  }, selector);
}

function detailOf(args) {
  const title = { 'u-mail': '公司邮箱', 'u-bank': '招商银行' }[args.uuid] || '条目';
  const notes = Array.from({ length: 60 }, (_, i) => title + ' 的备注第 ' + (i + 1) + ' 行').join('\n');
  return {
    uuid: args.uuid, kind: 'login', title, category: null, tags: [], notes, favorite: false, password_history: [],
    fields: [
      { key: 'username', label: '用户名', ty: 'text', value: 'alice@example.com', secret: false },
      { key: 'password', label: '密码', ty: 'secret', value: 'S3cret-Value!', secret: true },
      { key: 'urls', label: '网址', ty: 'multiline', value: 'https://mail.example.com', secret: false },
    ],
    created_at: 1, updated_at: 1, version: 3,
  };
}

export const tests = [
  {
    name: 'the list opens at its first row, focused and in view, at 860, 1080 and at 200 %, also when the window gets its size after the first draw',
    async run(env) {
      const seen = [];
      for (const [label, size] of SIZES) {
        // The login's way in is the same at every size: one size is enough for it.
        for (const how of label === '1080×720' ? ['start', 'login', 'sized late'] : ['start', 'sized late']) {
          const late = how === 'sized late';
          const { page, host } = await openPage(env, {
            ...size,
            // The window is laid out only after the page drew its first view.
            viewport: late ? { width: size.viewport.width, height: 1 } : size.viewport,
            answers: { status: { value: how === 'login' ? LOCKED : { ...UNLOCKED, entries: 5000 } }, login: { value: { ...UNLOCKED, entries: 5000 } } },
            handlers: { list_entries: bigList },
          });
          if (how === 'login') {
            await expectShown(page, '#view-login');
            await host.answer('status', { value: { ...UNLOCKED, entries: 5000 } });
            await page.fill('#login-name', 'alice');
            await page.fill('#login-password', 'pw-123456');
            await page.click('#login-go');
          }
          await until(page, () => document.querySelector('#entry-list .entry-row[data-uuid="u-0"]') !== null, null, 'rows drawn');
          await settle(page);
          if (late) {
            await page.setViewportSize(size.viewport);
            await settle(page);
          }
          const at = await listTop(page);
          if (at.scrollTop !== 0 || at.focused !== 'u-0' || !at.firstInView) seen.push(`${label} · ${how}: ${JSON.stringify(at)}`);
          if (how === 'start') await env.shot(page, 'first row ' + label);
          await page.context().close();
        }
      }
      assert.deepEqual(seen, []);
    },
  },
  {
    name: 'a refused login sent with 登录 (a click or Tab and Enter) keeps the focus in the form while it waits and after',
    async run(env) {
      for (const how of ['click', 'Tab+Enter']) {
        const { page, host } = await openPage(env, { answers: { status: { value: LOCKED }, login: { hold: true } } });
        await expectShown(page, '#view-login');
        await page.fill('#login-name', 'alice');
        await page.fill('#login-password', 'wrong-password');
        if (how === 'click') {
          await page.click('#login-go');
        } else {
          await page.focus('#login-password');
          // 记住密码, 忘记密码？, the hint, then 登录.
          for (let i = 0; i < 8 && (await focusedOn(page)) !== 'login-go'; i += 1) await page.keyboard.press('Tab');
          assert.equal(await focusedOn(page), 'login-go');
          await page.keyboard.press('Enter');
        }
        await until(page, () => window.__tuqTest.heldCount('login') === 1, null, 'login sent');
        await settle(page);
        assert.equal(await focusedOn(page), 'login-password', how + ': while the login waits');
        await host.release('login', { reject: { message: '账号名或密码不正确' } });
        await expectText(page, '#login-output', '账号名或密码不正确');
        assert.equal(await focusedOn(page), 'login-password', how + ': after the refusal');
        await page.context().close();
      }
    },
  },
  {
    name: 'when the blocking update page leaves over an unsaved editor, the focus goes back to the editor field that had it',
    async run(env) {
      const { page, host } = await openPage(env, { answers: { status: { value: UNLOCKED } }, handlers: { list_entries: listHandler }, vault: ALL });
      await expectShown(page, '#view-main');
      await page.click('#new-entry');
      await expectShown(page, '#editor');
      await page.fill('#editor-name', '新的邮箱');
      await page.click('#field-username');
      await page.keyboard.type('bob');
      await host.emit('tuq://sync', { pulled: 0, pushed: 0, conflicts: 0, noop: false, cursor: 1, error: UPGRADE_REQUIRED, at: 1, outcome: 'retryable' });
      await expectShown(page, '#required-update');
      await host.answer('check_update', { value: CURRENT });
      await page.click('#required-update-recheck');
      await expectShown(page, '#required-update', false);
      await settle(page);
      assert.equal(await focusedOn(page), 'field-username');
      assert.equal(await page.inputValue('#field-username'), 'bob', 'nothing typed is lost');
    },
  },
  {
    name: 'a slow first listing says the entries are being read, not that there are none',
    async run(env) {
      const { page, host } = await openPage(env, { answers: { status: { value: { ...UNLOCKED, entries: 5000 } }, list_entries: { hold: true } } });
      await expectShown(page, '#view-main');
      await expectText(page, '#list-empty', '正在读取条目…');
      assert.equal(await page.textContent('#list-title'), '全部条目', 'no count before the listing');
      const counts = await page.$$eval('#kind-tree-list .kind-count', (n) => Array.from(new Set(n.map((x) => x.textContent))));
      assert.deepEqual(counts, ['—'], 'no rail count reads as 0');
      await env.shot(page, 'waiting for the first listing');
      await page.evaluate(() => {
        const list = [];
        for (let i = 0; i < 3; i += 1) list.push({ uuid: 'u-' + i, kind: 'login', kind_label: '登录口令', title: '条目 ' + i, subtitle: null, website: null, favorite: false, status: null, sync_state: 'synced', deleted: false, created_at: 1, updated_at: 1 });
        window.__tuqTest.release('list_entries', { value: list });
      });
      await expectText(page, '#list-title', '全部条目（3）');
      await expectShown(page, '#list-empty', false);
    },
  },
  {
    name: 'right after a recovery the vault says its entries are being fetched, and synced only once a round went through',
    async run(env) {
      const fresh = { ...UNLOCKED, entries: 0, last_sync_at: 0 };
      const { page, host } = await openPage(env, {
        answers: {
          status: { value: LOCKED },
          open_vault_with_recovery: { value: fresh },
          complete_recovery: { value: { recovery_code: CODE, status: fresh } },
          list_entries: { value: [] },
        },
      });
      await expectShown(page, '#view-login');
      await page.fill('#login-name', 'alice');
      await page.click('#to-recover');
      await page.fill('#recover-code', CODE);
      await host.answer('status', { value: fresh });
      await page.click('#recover-go');
      await page.fill('#recover-new', 'correct horse 12');
      await page.fill('#recover-new2', 'correct horse 12');
      await page.click('#recover-finish');
      await page.check('#recover-new-ack');
      await page.click('#recover-done');
      await expectShown(page, '#view-main');
      await expectText(page, '#list-empty', '正在从服务器取回条目…');
      const chip = (await page.textContent('#sync-state')).trim();
      assert.notEqual(chip, '已同步', 'nothing has been synced yet');
      await env.shot(page, 'fetching after a recovery');
      // The first round brings the entries.
      await host.answer('list_entries', { value: ALL });
      await host.answer('status', { value: { ...UNLOCKED } });
      await host.emit('tuq://sync', { pulled: 5, pushed: 0, conflicts: 0, noop: false, cursor: 5, error: '', at: 1, outcome: 'synced' });
      await expectText(page, '#list-title', '全部条目（5）');
      await expectText(page, '#sync-state', '已同步');
    },
  },
  {
    name: 'at 200 % zoom the window buttons leave the top bar free, every control of it can be reached and the columns fit',
    async run(env) {
      const { page } = await openPage(env, { ...ZOOMED, answers: { status: { value: UNLOCKED } }, handlers: { list_entries: listHandler }, vault: ALL });
      await expectShown(page, '#view-main');
      await settle(page);
      const [controls, ...bar] = await boxes(page, ['.window-controls', '#to-import', '#new-entry', '#sync-state', '#account-toggle', '#search']);
      const covered = bar.filter((b) => overlap(controls, b)).map((b) => b.s);
      assert.deepEqual(covered, [], 'under the window buttons');
      const unreachable = [];
      for (const s of ['#search', '#to-import', '#new-entry', '#sync-state', '#account-toggle', '#kind-tree-list .kind-row[data-kind=""]']) {
        if (!(await reachable(page, s))) unreachable.push(s);
      }
      // The columns: every cell of the first row and every header ends inside the list.
      const cut = await page.evaluate(() => {
        const list = document.getElementById('entry-list');
        const right = list.getBoundingClientRect().left + list.clientWidth;
        const cells = [...document.querySelectorAll('#entry-list .entry-row:first-child > *, .list-columns > span')];
        return cells.filter((c) => c.getBoundingClientRect().right > right + 0.5).map((c) => c.className || c.textContent);
      });
      assert.deepEqual(cut, [], 'cut columns');
      await env.shot(page, 'main view at 200 %');
      await page.click('#account-toggle');
      await expectShown(page, '#account-menu');
      for (const s of ['#to-account', '#to-settings', '#do-lock']) {
        if (!(await reachable(page, s))) unreachable.push(s);
      }
      await env.shot(page, 'account menu at 200 %');
      assert.deepEqual(unreachable, [], 'out of reach');
      // The settings reflow the same way: a setting's text is not squeezed to a column of single
      // characters, and its control stays inside the window.
      await page.click('#to-settings');
      await expectShown(page, '#view-settings');
      await settle(page);
      const row = await page.evaluate(() => {
        const panel = document.querySelector('[data-settings-panel="general"]');
        const text = panel.querySelector('.setting-text').getBoundingClientRect();
        const control = panel.querySelector('select').getBoundingClientRect();
        return { text: text.width, controlRight: control.right, width: window.innerWidth };
      });
      assert.ok(row.text >= 150 && row.controlRight <= row.width, JSON.stringify(row));
      await env.shot(page, 'settings at 200 %');
    },
  },
  {
    name: 'a screen reader hears which entry each button acts on, which field each 复制 copies, rows named by what they show, landmarks, and why a sync failed',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: { status: { value: UNLOCKED }, get_entry: { value: MAIL_DETAIL }, sync_now: { reject: { message: '连不上服务器：超时' } } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectShown(page, '#view-main');
      await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 5, null, 'rows');
      const detailNames = await page.$$eval('#entry-list .entry-actions .ghost', (n) => n.map((b) => b.getAttribute('aria-label') || b.textContent));
      assert.equal(new Set(detailNames).size, 5, '详情 names: ' + detailNames.join(' / '));
      assert.ok(detailNames.includes('详情：公司邮箱'), detailNames.join(' / '));
      const starNames = await page.$$eval('#entry-list .star-button', (n) => n.map((b) => b.getAttribute('aria-label')));
      assert.equal(new Set(starNames).size, 5, 'star names: ' + starNames.join(' / '));
      assert.equal(await page.getByRole('row', { name: /详情|收藏/ }).count(), 0, 'a row is not named by its buttons');
      assert.equal(await page.getByRole('row', { name: /^公司邮箱/ }).count(), 1);
      const tags = await page.evaluate(() => [document.getElementById('entry-list').tagName, ...new Set([...document.querySelectorAll('#entry-list [role]')].map((n) => n.tagName + ':' + n.getAttribute('role')))]);
      assert.ok(!tags.some((t) => /^(UL|LI)\b/.test(t)), 'grid roles on list elements: ' + tags.join(', '));
      const wanted = async (where) => {
        const lines = (await axeViolations(page)).filter((l) => /^(region|aria-allowed-role) /.test(l));
        assert.deepEqual(lines, [], where);
      };
      await wanted('the vault list');
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body');
      const copyNames = await page.$$eval('#detail-body .field-row .copy-button', (n) => n.map((b) => b.getAttribute('aria-label')));
      assert.deepEqual(copyNames, ['复制用户名', '复制密码', '复制网址']);
      await wanted('the drawer');
      await page.click('#detail-back');
      await page.click('#sync-state');
      await expectText(page, '#sync-output', /连不上服务器：超时/);
      assert.ok(await page.isVisible('#sync-output'), 'the reason is on the list line, not only in the tooltip');
    },
  },
  {
    name: 'each entry opens its notes box at the top; a refused delete keeps the drawer and says why on its line',
    async run(env) {
      const { page, host } = await openPage(env, {
        viewport: { width: 860, height: 560 },
        answers: { status: { value: UNLOCKED }, delete_entry: { reject: { message: '本地库正忙，请稍后再试' } } },
        handlers: { list_entries: listHandler, get_entry: detailOf },
        vault: ALL,
      });
      await expectShown(page, '#view-main');
      // The editor's notes box: scrolled to the end of one entry's notes, then another entry.
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body .notes');
      await page.click('#detail-body .detail-actions .primary');
      await expectShown(page, '#editor');
      await page.evaluate(() => {
        const notes = document.getElementById('editor-notes');
        notes.scrollTop = notes.scrollHeight;
      });
      assert.ok(await page.evaluate(() => document.getElementById('editor-notes').scrollTop > 0), 'the notes box scrolls');
      await page.click('#editor-cancel');
      await expectShown(page, '#editor', false);
      // Beside the drawer: the row's title cell.
      await page.click('#entry-list .entry-row[data-uuid="u-bank"]', { position: { x: 80, y: 20 } });
      await expectText(page, '#detail-body h2', '招商银行');
      await page.click('#detail-body .detail-actions .primary');
      await expectShown(page, '#editor');
      await settle(page);
      assert.equal(await page.evaluate(() => document.getElementById('editor-notes').scrollTop), 0, 'the next entry\'s notes open at their top');
      await page.click('#editor-cancel');
      await expectShown(page, '#editor', false);
      await page.click('#detail-body .detail-actions .danger');
      await expectText(page, '#detail-output', /本地库正忙，请稍后再试/);
      await expectText(page, '#detail-body h2', '招商银行');
      assert.ok(await page.isEnabled('#detail-body .detail-actions .danger'), 'it can be tried again');
      assert.ok(await page.evaluate(() => document.activeElement.matches('#detail-body .detail-actions .danger')), 'the focus is back on 删除');
      assert.ok(await page.isVisible('#detail-body .field-list'), 'the entry stays in the drawer');
      await env.shot(page, 'refused delete');
    },
  },
  {
    name: 'at 860 the offline banner leaves every line of the sign-in story in view',
    async run(env) {
      const { page } = await openPage(env, {
        viewport: { width: 860, height: 560 },
        answers: { status: { value: LOCKED }, check_update: { reject: { message: '连不上更新服务器' } } },
      });
      await expectShown(page, '#view-login');
      await expectShown(page, '#optional-update-banner');
      await settle(page);
      const lines = await page.evaluate(() =>
        [...document.querySelectorAll('#view-login .auth-story .story-body > *, #view-login .story-points li')].map((n) => {
          const b = n.getBoundingClientRect();
          return { s: n.textContent.trim().slice(0, 12), top: b.top, bottom: b.bottom, left: b.left, right: b.right };
        }));
      const [banner] = await boxes(page, ['#optional-update-banner']);
      assert.deepEqual(lines.filter((l) => overlap(l, banner)).map((l) => l.s), [], 'under the banner');
      await env.shot(page, 'offline banner at 860');
    },
  },
];
