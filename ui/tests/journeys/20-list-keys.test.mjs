// The vault list from the keyboard: one Tab stop, the arrow keys, Page Up/Down, Home and End,
// Enter, the list's name and the no-match note read out.
import { openPage, expectShown, expectText, assert, until } from '../harness.mjs';
import { UNLOCKED, ALL, MAIL_DETAIL, VIEWPORTS, listHandler } from '../fixtures.mjs';

function bigList(args) {
  if (!window.__bigVault) {
    const list = [];
    for (let i = 0; i < 5000; i += 1) {
      list.push({
        uuid: 'u-' + i, kind: i % 2 ? 'note' : 'login', kind_label: i % 2 ? '安全笔记' : '登录口令',
        title: '条目 ' + String(i).padStart(4, '0'), subtitle: null, website: null, favorite: false,
        status: null, sync_state: 'synced', deleted: false,
        created_at: 1760000000000 + i * 60000, updated_at: 1760000000000 + i * 60000,
      });
    }
    window.__bigVault = list;
  }
  return window.__bigVault.filter((e) => !args.keyword || e.title.includes(args.keyword));
}

// The focused row: its uuid, whether it is inside the list's box, and how many rows are tab stops.
function focusState(page) {
  return page.evaluate(() => {
    const list = document.getElementById('entry-list');
    const active = document.activeElement;
    const row = active && active.classList.contains('entry-row') ? active : null;
    const box = list.getBoundingClientRect();
    const b = row ? row.getBoundingClientRect() : null;
    return {
      uuid: row ? row.dataset.uuid : null,
      inView: Boolean(b && b.top >= box.top - 1 && b.bottom <= box.bottom + 1),
      stops: [...list.querySelectorAll('.entry-row')].filter((r) => r.tabIndex === 0).map((r) => r.dataset.uuid),
    };
  });
}

export const tests = [
  {
    name: 'the list is one Tab stop; arrows, Page Up/Down, Home and End move the focused row, drawn and in view, and Enter opens it',
    async run(env) {
      for (const viewport of VIEWPORTS) {
        const { page, host } = await openPage(env, {
          viewport,
          answers: { status: { value: { ...UNLOCKED, entries: 5000 } }, get_entry: { value: MAIL_DETAIL } },
          handlers: { list_entries: bigList },
        });
        await expectText(page, '#list-title', '全部条目（5000）');
        // From the search field, Tab reaches the list once, on its first row.
        await page.focus('#search');
        for (let i = 0; i < 12 && (await focusState(page)).uuid === null; i += 1) await page.keyboard.press('Tab');
        assert.deepEqual(await focusState(page), { uuid: 'u-0', inView: true, stops: ['u-0'] });

        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('ArrowDown');
        assert.deepEqual(await focusState(page), { uuid: 'u-2', inView: true, stops: ['u-2'] });
        await page.keyboard.press('PageDown');
        const paged = await focusState(page);
        const step = Number(paged.uuid.slice(2)) - 2;
        assert.ok(step >= 4 && paged.inView, `Page Down moved ${step} rows`);
        await page.keyboard.press('PageUp');
        assert.equal((await focusState(page)).uuid, 'u-2');
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('ArrowUp');
        assert.equal((await focusState(page)).uuid, 'u-0', 'ArrowUp stops at the first row');

        await page.keyboard.press('End');
        assert.deepEqual(await focusState(page), { uuid: 'u-4999', inView: true, stops: ['u-4999'] });
        await page.keyboard.press('ArrowDown');
        assert.equal((await focusState(page)).uuid, 'u-4999', 'ArrowDown stops at the last row');
        await env.shot(page, 'end-' + viewport.width);
        await page.keyboard.press('Home');
        assert.deepEqual(await focusState(page), { uuid: 'u-0', inView: true, stops: ['u-0'] });

        // The tab stop far down stays drawn while the view is at the top, so Tab finds it.
        await page.keyboard.press('End');
        await page.focus('#search');
        await page.evaluate(() => { document.getElementById('entry-list').scrollTop = 0; });
        await until(page, () => document.querySelector('#entry-list .entry-row[data-uuid="u-1"]'), null, 'top rows drawn');
        assert.ok(await page.locator('#entry-list .entry-row[data-uuid="u-4999"]').count(), 'the tab stop is kept in the document');
        for (let i = 0; i < 12 && (await focusState(page)).uuid === null; i += 1) await page.keyboard.press('Tab');
        assert.deepEqual(await focusState(page), { uuid: 'u-4999', inView: true, stops: ['u-4999'] });

        await page.keyboard.press('ArrowUp');
        await page.keyboard.press('Enter');
        await expectShown(page, '#detail-body');
        assert.equal((await host.calls('get_entry')).at(-1).args.uuid, 'u-4998');
        assert.equal(await page.getAttribute('#entry-list .entry-row[data-uuid="u-4998"]', 'aria-selected'), 'true');
        assert.equal((await focusState(page)).uuid, 'u-4998');
        await page.context().close();
      }
    },
  },
  {
    name: 'the list is named by its title and the no-match note is a live region',
    async run(env) {
      const { page } = await openPage(env, {
        answers: { status: { value: UNLOCKED } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      await expectText(page, '#list-title', '全部条目（5）');
      assert.equal(await page.getByRole('grid', { name: '全部条目（5）' }).count(), 1);
      assert.equal(await page.getByRole('row').count(), 5);
      await page.click('#kind-tree-list .kind-row[data-kind="server"]');
      await expectText(page, '#list-title', '服务器连接（2）');
      assert.equal(await page.getByRole('grid', { name: '服务器连接（2）' }).count(), 1);
      await page.fill('#search', 'zzz');
      await expectText(page, '#list-empty', '没有找到匹配的条目。');
      await page.getByRole('status').filter({ hasText: '没有找到匹配的条目。' }).waitFor({ state: 'visible', timeout: 5000 });
      await env.shot(page, 'no-match');
    },
  },
];
