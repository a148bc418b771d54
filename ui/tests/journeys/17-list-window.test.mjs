// The vault list with thousands of entries (only the rows near the view are drawn), the keyboard
// and the focus on it, the empty note of a search, and what a background round refreshes.
import { openPage, expectShown, expectText, settle, assert, until } from '../harness.mjs';
import { UNLOCKED, ALL, MAIL_DETAIL, listHandler } from '../fixtures.mjs';

// list_entries over a generated vault of 5,000 entries; a keyword matches title substrings.
function bigList(args) {
  if (!window.__bigVault) {
    const kinds = [['login', '登录口令'], ['bank', '银行信息'], ['server', '服务器连接'], ['note', '安全笔记'], ['cdkey', 'CDKEY']];
    const list = [];
    for (let i = 0; i < 5000; i += 1) {
      const [kind, label] = kinds[i % kinds.length];
      list.push({
        uuid: 'u-' + i,
        kind,
        kind_label: label,
        title: '条目 ' + String(i).padStart(4, '0'),
        subtitle: null,
        website: i % 3 === 0 ? 'https://site' + i + '.example.com/' : null,
        favorite: i % 7 === 0,
        status: kind === 'cdkey' ? { kind: 'available', label: '未兑换', until: null } : null,
        sync_state: i % 11 === 0 ? 'dirty' : 'synced',
        deleted: false,
        created_at: 1760000000000 + i * 60000,
        updated_at: 1760000000000 + i * 60000,
      });
    }
    window.__bigVault = list;
  }
  return window.__bigVault.filter((e) => (!args.keyword || e.title.includes(args.keyword)) && (!args.kind || e.kind === args.kind));
}

async function openBig(env, extra = {}) {
  const opened = await openPage(env, {
    ...extra,
    answers: { status: { value: { ...UNLOCKED, entries: 5000 } }, ...(extra.answers || {}) },
    handlers: { list_entries: bigList },
  });
  await expectShown(opened.page, '#view-main');
  await expectText(opened.page, '#list-title', '全部条目（5000）');
  return opened;
}

function openSmall(env, extra = {}) {
  return openPage(env, {
    ...extra,
    answers: { status: { value: UNLOCKED }, get_entry: { value: MAIL_DETAIL }, ...(extra.answers || {}) },
    handlers: { list_entries: listHandler },
    vault: extra.vault || ALL,
  });
}

// Rows in the document, and those of them inside the list's visible box.
async function drawnRows(page) {
  return page.evaluate(() => {
    const list = document.getElementById('entry-list');
    const box = list.getBoundingClientRect();
    const rows = [...list.querySelectorAll('.entry-row')];
    const seen = rows.filter((r) => {
      const b = r.getBoundingClientRect();
      return b.bottom > box.top && b.top < box.bottom;
    });
    return {
      drawn: rows.length,
      seen: seen.map((r) => r.dataset.uuid),
      setsize: rows.map((r) => r.parentElement.getAttribute('aria-rowcount')),
      posinset: seen.map((r) => Number(r.getAttribute('aria-rowindex'))),
    };
  });
}

async function scrollListTo(page, where) {
  await page.evaluate((w) => {
    const list = document.getElementById('entry-list');
    list.scrollTop = w === 'end' ? list.scrollHeight : w * (list.scrollHeight - list.clientHeight);
  }, where);
  // The scroll event draws the rows; wait until the drawn rows cover the view.
  await until(
    page,
    () => {
      const list = document.getElementById('entry-list');
      const box = list.getBoundingClientRect();
      const rows = [...list.querySelectorAll('.entry-row')].filter((r) => {
        const b = r.getBoundingClientRect();
        return b.bottom > box.top && b.top < box.bottom;
      });
      if (rows.length === 0) return false;
      return rows[0].getBoundingClientRect().top <= box.top + 8 || rows[rows.length - 1].getAttribute('aria-rowindex') === '5000';
    },
    null,
    'rows drawn where the list is scrolled',
  );
}

function focusedRow(page) {
  return page.evaluate(() => {
    const active = document.activeElement;
    const row = active && active.closest ? active.closest('#entry-list .entry-row') : null;
    return row ? { uuid: row.dataset.uuid, onRow: active === row, control: active === row ? 'row' : active.classList[0] } : null;
  });
}

export const tests = [
  {
    name: 'a vault of 5,000: only rows near the view are drawn, every entry is reached by scrolling, counts as before',
    async run(env) {
      const { page } = await openBig(env);
      await expectText(page, '#kind-tree-list .kind-row[data-kind=""] .kind-count', '5000');
      await expectText(page, '#kind-tree-list .kind-row[data-kind="bank"] .kind-count', '1000');
      const top = await drawnRows(page);
      assert.ok(top.drawn > 5 && top.drawn < 80, `rows in the document: ${top.drawn}`);
      assert.ok(top.setsize.every((s) => s === '5000'));
      assert.deepEqual(top.seen.slice(0, 3), ['u-0', 'u-1', 'u-2']);
      assert.ok(await page.evaluate(() => document.getElementById('entry-list').scrollHeight > 5000 * 50), 'the scroll height stands for every row');
      await env.shot(page, 'top');

      await scrollListTo(page, 0.5);
      const middle = await drawnRows(page);
      assert.ok(middle.drawn < 80, `rows in the document: ${middle.drawn}`);
      assert.ok(middle.posinset[0] > 2000 && middle.posinset[0] < 3000, `first row in view: ${middle.posinset[0]}`);
      // The rows in view follow each other without a gap.
      middle.posinset.forEach((p, i) => assert.equal(p, middle.posinset[0] + i));
      await env.shot(page, 'scrolled');

      await scrollListTo(page, 'end');
      const end = await drawnRows(page);
      assert.equal(end.seen[end.seen.length - 1], 'u-4999');
      const lastBox = await page.evaluate(() => {
        const list = document.getElementById('entry-list').getBoundingClientRect();
        const last = document.querySelector('#entry-list .entry-row[data-uuid="u-4999"]').getBoundingClientRect();
        return { inside: last.bottom <= list.bottom + 1 && last.top >= list.top };
      });
      assert.ok(lastBox.inside, 'the last row is fully inside the list');
      await page.click('#entry-list .entry-row[data-uuid="u-4999"] .entry-title');
      await expectShown(page, '#view-detail');
      assert.ok(await page.locator('#entry-list .entry-row[data-uuid="u-4999"]').evaluate((n) => n.classList.contains('active')));
      await page.click('#detail-back');
      await expectShown(page, '#view-detail', false);

      // A search draws the shorter list; at the top it starts with the first match.
      await scrollListTo(page, 0);
      await page.fill('#search', '9');
      await expectText(page, '#list-title', '全部条目（' + (await page.evaluate(() => window.__bigVault.filter((e) => e.title.includes('9')).length)) + '）');
      await until(page, () => document.getElementById('entry-list').getAttribute('aria-rowcount') !== '5000', null, 'the search drawn');
      const searched = await drawnRows(page);
      assert.equal(searched.setsize[0], String(await page.evaluate(() => window.__bigVault.filter((e) => e.title.includes('9')).length)));
      assert.equal(searched.seen[0], 'u-9');
      await env.shot(page, 'search');
    },
  },
  {
    name: 'the arrow keys walk rows beyond the ones first drawn; Tab walks the row, 详情 and star, then leaves the list',
    async run(env) {
      const { page } = await openBig(env);
      await page.focus('#entry-list .entry-row[data-uuid="u-0"]');
      for (let i = 1; i <= 120; i += 1) {
        await page.keyboard.press('ArrowDown');
        if (i % 20 === 0) assert.deepEqual(await focusedRow(page), { uuid: 'u-' + i, onRow: true, control: 'row' }, `ArrowDown ${i}`);
      }
      // The focused row is in view and the rows far above it are gone from the document.
      const state = await page.evaluate(() => ({
        first: document.querySelector('#entry-list .entry-row').dataset.uuid,
        focusedInView: (() => {
          const list = document.getElementById('entry-list').getBoundingClientRect();
          const b = document.activeElement.getBoundingClientRect();
          return b.top >= list.top - 1 && b.bottom <= list.bottom + 1;
        })(),
      }));
      assert.ok(state.focusedInView);
      assert.notEqual(state.first, 'u-0', 'rows scrolled far out of view are not kept');
      for (let i = 0; i < 2; i += 1) await page.keyboard.press('ArrowUp');
      assert.deepEqual(await focusedRow(page), { uuid: 'u-118', onRow: true, control: 'row' });
      const walked = [];
      for (let i = 0; i < 3; i += 1) {
        await page.keyboard.press('Tab');
        walked.push(await focusedRow(page));
      }
      assert.deepEqual(walked, [
        { uuid: 'u-118', onRow: false, control: 'ghost' },
        { uuid: 'u-118', onRow: false, control: 'star-button' },
        null,
      ]);
      for (let i = 0; i < 3; i += 1) await page.keyboard.press('Shift+Tab');
      assert.deepEqual(await focusedRow(page), { uuid: 'u-118', onRow: true, control: 'row' });
      await env.shot(page, 'keyboard');
    },
  },
  {
    name: 'Enter on a row opens the entry and the focus stays on that row; a star keeps its focus too',
    async run(env) {
      const { page, host } = await openSmall(env, { answers: { set_entry_favorite: { value: null } } });
      await expectText(page, '#list-title', '全部条目（5）');
      await page.focus('#entry-list .entry-row[data-uuid="u-mail"]');
      await page.keyboard.press('Enter');
      await expectShown(page, '#detail-body');
      await expectText(page, '#detail-body .detail-head h2', '公司邮箱');
      assert.deepEqual(await focusedRow(page), { uuid: 'u-mail', onRow: true, control: 'row' });
      assert.ok(await page.locator('#entry-list .entry-row[data-uuid="u-mail"]').evaluate((n) => n.classList.contains('active')));
      // A later refresh of the list (here: a round that pulled records) keeps it as well.
      const lists = (await host.calls('list_entries')).length;
      await host.emit('tuq://sync', { pulled: 1, pushed: 0, conflicts: 0, noop: false, cursor: 2, error: '', at: 1, outcome: 'synced' });
      await until(page, (n) => window.__tuqTest.callsOf('list_entries').length > n, lists, 'listed again');
      await settle(page);
      assert.deepEqual(await focusedRow(page), { uuid: 'u-mail', onRow: true, control: 'row' });

      await page.keyboard.press('Tab');
      await page.keyboard.press('Tab');
      assert.deepEqual(await focusedRow(page), { uuid: 'u-mail', onRow: false, control: 'star-button' });
      await page.keyboard.press('Enter');
      await expectText(page, '#entry-list .entry-row[data-uuid="u-mail"] .star-button', '☆');
      assert.deepEqual(await focusedRow(page), { uuid: 'u-mail', onRow: false, control: 'star-button' });
    },
  },
  {
    name: 'a search without a match says so; an empty vault and an empty kind keep their texts',
    async run(env) {
      const cases = [
        // [vault, kind chosen, keyword, note]
        [ALL, '', 'zzz', '没有找到匹配的条目。'],
        [ALL, 'server', 'zzz', '没有找到匹配的条目。'],
        [ALL, 'wifi', 'zzz', '这个类型下还没有条目。'],
        [ALL, 'wifi', '', '这个类型下还没有条目。'],
        [[], '', '', '还没有条目。点「新建」开始。'],
        [[], '', 'zzz', '还没有条目。点「新建」开始。'],
      ];
      for (const [vault, kind, keyword, note] of cases) {
        const { page } = await openSmall(env, { vault });
        await expectShown(page, '#view-main');
        await page.click(`#kind-tree-list .kind-row[data-kind="${kind}"]`);
        await page.fill('#search', keyword);
        await expectText(page, '#list-empty', note);
        await expectShown(page, '#list-empty');
        assert.equal(await page.locator('#entry-list .entry-row').count(), 0);
        if (keyword && vault.length) await env.shot(page, 'no-match');
        await page.context().close();
      }
    },
  },
  {
    name: 'a background round that changed nothing refreshes only the status; a changing round refreshes the list and the drawer mark',
    async run(env) {
      const { page, host } = await openSmall(env, { answers: { get_entry: { value: { ...MAIL_DETAIL, version: 0 } } } });
      await expectText(page, '#list-title', '全部条目（5）');
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectText(page, '#detail-body .detail-foot .version', '等待同步');
      await host.answer('get_entry', { value: { ...MAIL_DETAIL, version: 3 } });
      const round = (extra) => ({ pulled: 0, pushed: 0, conflicts: 0, noop: true, cursor: 9, error: '', at: 1, outcome: 'noop', ...extra });
      const cases = [
        // [report, whether the entries are listed again]
        [round(), false],
        [round({ noop: false, outcome: 'synced' }), false],
        [round({ conflicts: 1, outcome: 'conflict', noop: false }), true],
        [round({ pulled: 2, noop: false, outcome: 'synced' }), true],
        [round({ pushed: 1, noop: false, outcome: 'synced' }), true],
        [round({ error: '连不上服务器：超时', outcome: 'retryable', noop: false }), true],
        [null, true],
      ];
      for (const [report, lists] of cases) {
        const before = { lists: (await host.calls('list_entries')).length, status: (await host.calls('status')).length };
        await host.emit('tuq://sync', report);
        await until(page, (n) => window.__tuqTest.callsOf('status').length > n, before.status, 'status after the round');
        await settle(page);
        const listed = (await host.calls('list_entries')).length - before.lists;
        assert.equal(listed > 0, lists, JSON.stringify(report));
      }
      // The drawer followed the first changing round: the entry is synced now.
      await expectText(page, '#detail-body .detail-foot .version', '版本 3');
      assert.equal(await page.locator('#detail-body .detail-foot .dot-ok').count(), 1);
      await env.shot(page, 'drawer-mark');
    },
  },
];
