// Tried as a person uses the window: right-to-left names, tooltips that follow what the control
// says now, the list under a fast wheel, and the import's buttons while they do nothing.
import { openPage, expectShown, expectText, settle, assert, until, runTo, submitRegistration, T0 } from '../harness.mjs';
import { UNLOCKED, ALL, VIEWPORTS, summary, field, listHandler } from '../fixtures.mjs';

const RTL = 'شبكة البيت 5G';
const WIFI = summary('u-wifi', 'wifi', 'Wi-Fi / 路由器', RTL);
const WIFI_DETAIL = {
  uuid: 'u-wifi', kind: 'wifi', title: RTL, category: null, tags: [], notes: '', favorite: false, password_history: [],
  fields: [field('ssid', '网络名称', 'text', RTL), field('password', '密码', 'secret', 'wifi-pass-1')],
  created_at: T0, updated_at: T0, version: 2,
};

// Whether the Arabic word is drawn right of the "G" of "5G" in the element holding the text.
function arabicRightOf5G(page, selector) {
  return page.evaluate((s) => {
    const holder = document.querySelector(s);
    const walker = document.createTreeWalker(holder, NodeFilter.SHOW_TEXT);
    const node = walker.nextNode();
    const at = (from, to) => {
      const range = document.createRange();
      range.setStart(node, from);
      range.setEnd(node, to);
      return range.getBoundingClientRect().left;
    };
    const text = node.textContent;
    // Drawn right to left, "5G" stands whole at the left end; drawn left to right, the "5" is
    // pulled into the Arabic run and the "G" is left alone at the right end.
    const g = text.indexOf('G');
    return at(0, 4) > at(g, g + 1);
  }, selector);
}

function direction(page, selector) {
  return page.evaluate((s) => getComputedStyle(document.querySelector(s)).direction, selector);
}

export const tests = [
  {
    name: 'a right-to-left title is drawn right to left in the list row, the editor and the conflict list, as in the drawer',
    async run(env) {
      for (const viewport of VIEWPORTS) {
        const { page } = await openPage(env, {
          viewport,
          answers: {
            status: { value: UNLOCKED },
            get_entry: { value: WIFI_DETAIL },
            conflicts: { value: [{ uuid: 'u-wifi', title: RTL, server_version: 3, server_deleted: false, detected_at: 1 }] },
          },
          handlers: { list_entries: listHandler },
          vault: [WIFI, ...ALL],
        });
        await expectShown(page, '#view-main');
        const row = '#entry-list .entry-row[data-uuid="u-wifi"] .entry-title strong';
        await expectText(page, row, RTL);
        assert.ok(await arabicRightOf5G(page, row), 'list row');
        await page.click('#entry-list .entry-row[data-uuid="u-wifi"]');
        await expectText(page, '#detail-body .detail-head h2', RTL);
        assert.ok(await arabicRightOf5G(page, '#detail-body .detail-head h2'), 'drawer');
        assert.ok(await arabicRightOf5G(page, '#detail-body .field-row:first-child .field-value'), 'drawer field');
        await env.shot(page, 'rtl-list-' + viewport.width);
        await page.click('#detail-body .detail-actions button.primary');
        await expectShown(page, '#editor');
        assert.equal(await page.inputValue('#editor-name'), RTL);
        assert.equal(await direction(page, '#editor-name'), 'rtl', 'editor title');
        assert.equal(await page.inputValue('#field-ssid'), RTL);
        assert.equal(await direction(page, '#field-ssid'), 'rtl', 'editor field');
        assert.equal(await direction(page, '#field-password'), 'ltr', 'an empty or Latin field stays left to right');
        await env.shot(page, 'rtl-editor-' + viewport.width);
        await page.click('#editor-cancel');
        await expectShown(page, '#editor', false);
        await page.evaluate(() => document.getElementById('to-settings').click());
        await page.evaluate(() => {
          for (const panel of document.querySelectorAll('[data-settings-panel]')) panel.hidden = panel.dataset.settingsPanel !== 'sync';
        });
        await until(page, () => document.querySelector('#conflict-list .conflict-title'), null, 'conflict drawn');
        assert.ok(await arabicRightOf5G(page, '#conflict-list .conflict-title'), 'conflict list');
        await env.shot(page, 'rtl-conflict-' + viewport.width);
        await page.context().close();
      }
    },
  },
];

function bigList(args) {
  if (!window.__bigVault) {
    const list = [];
    for (let i = 0; i < 5000; i += 1) {
      list.push({
        uuid: 'u-' + i, kind: 'login', kind_label: '登录口令', title: '条目 ' + i, subtitle: null,
        website: i % 3 ? null : 'https://site' + i + '.example.com/', favorite: false, status: null,
        sync_state: 'synced', deleted: false, created_at: 1760000000000, updated_at: 1760000000000,
      });
    }
    window.__bigVault = list;
  }
  return window.__bigVault;
}

tests.push({
  name: 'a fast wheel fling never shows the list blank: each wheel event draws the rows where the view lands',
  async run(env) {
    for (const viewport of VIEWPORTS) {
      const { page } = await openPage(env, {
        viewport,
        answers: { status: { value: { ...UNLOCKED, entries: 5000 } } },
        handlers: { list_entries: bigList },
      });
      await expectText(page, '#list-title', '全部条目（5000）');
      // The window's compositor moves the view before the page hears of the scroll: here each
      // wheel event is followed, in the same task, by the scroll it causes, and the view is
      // looked at before any scroll event is handled.
      for (const [step, deltaY] of [[100, 120], [40, 400], [60, -300]]) {
        const blank = await page.evaluate(([n, d]) => {
          const list = document.getElementById('entry-list');
          const box = list.getBoundingClientRect();
          let empty = 0;
          for (let i = 0; i < n; i += 1) {
            list.dispatchEvent(new WheelEvent('wheel', { deltaY: d, bubbles: true, cancelable: true }));
            list.scrollTop += d;
            for (const y of [box.top + 4, box.top + box.height / 2, box.bottom - 4]) {
              const at = document.elementFromPoint(box.left + box.width / 2, y);
              if (!at || !at.closest('.entry-row')) empty += 1;
            }
          }
          return empty;
        }, [step, deltaY]);
        assert.equal(blank, 0, `${viewport.width}: ${deltaY} px a step, blank places seen: ${blank}`);
        await settle(page);
      }
      await env.shot(page, 'after-fling-' + viewport.width);
      await page.context().close();
    }
  },
});

tests.push({
  name: 'tooltips say what the control says now: copy buttons after a copy, the sync chip after a round that reached the server',
  async run(env) {
    const CODE = 'TQ-7K3M-Q9XD-2B8F-LW4C-HN6R';
    const { page, host } = await openPage(env, {
      pausedClock: true,
      answers: {
        generate_recovery_code: { value: CODE },
        register: { value: UNLOCKED },
        status: { value: { ...UNLOCKED, login_name: '', bound: false, unlocked: false } },
        get_entry: { value: WIFI_DETAIL },
      },
      handlers: { list_entries: listHandler },
      vault: [WIFI, ...ALL],
    });
    await expectShown(page, '#view-login');
    await submitRegistration(page);
    await expectShown(page, '#new-vault-recovery');
    // A label on screen: no tooltip that could show the text of a moment ago.
    await page.click('#new-vault-recovery-copy');
    await expectText(page, '#new-vault-recovery-copy', '已复制');
    assert.equal(await page.getAttribute('#new-vault-recovery-copy', 'title'), null);
    await page.clock.runFor(1300);
    await expectText(page, '#new-vault-recovery-copy', '复制密钥');
    assert.equal(await page.getAttribute('#new-vault-recovery-copy', 'title'), null);
    await page.check('#new-vault-recovery-ack');
    await page.click('#new-vault-recovery-done');
    await expectShown(page, '#view-main');

    await page.click('#entry-list .entry-row[data-uuid="u-wifi"]');
    await expectShown(page, '#detail-body');
    const copyAll = '#detail-body .detail-actions button.ghost';
    await page.click(copyAll);
    await expectText(page, copyAll, '已复制');
    assert.equal(await page.getAttribute(copyAll, 'title'), '复制条目（包含密码等敏感字段）', 'its own tooltip stays');
    await page.clock.runFor(1300);
    await expectText(page, copyAll, '复制条目');
    assert.equal(await page.getAttribute(copyAll, 'title'), '复制条目（包含密码等敏感字段）');
    // An icon-only button's tooltip is its name and follows it.
    const copyOne = '#detail-body .field-row:first-child .copy-button';
    await page.click(copyOne);
    assert.equal(await page.getAttribute(copyOne, 'title'), '已复制');
    await page.clock.runFor(1300);
    assert.equal(await page.getAttribute(copyOne, 'title'), '复制网络名称');

    // The chip: a failed round, then one that pushed the waiting change.
    await host.answer('status', { value: UNLOCKED });
    const round = (extra) => ({ pulled: 0, pushed: 0, conflicts: 0, noop: false, cursor: 9, error: '', at: 1, outcome: 'synced', ...extra });
    await host.emit('tuq://sync', round({ error: '连不上服务器：超时', outcome: 'retryable' }));
    await until(page, () => document.getElementById('sync-state').title === '连不上服务器：超时', null, 'the failure in the tooltip');
    await host.emit('tuq://sync', round({ pushed: 1 }));
    await until(page, () => document.getElementById('sync-state').title !== '连不上服务器：超时', null, 'the tooltip follows the round');
    await expectText(page, '#sync-state', '已同步');
    await env.shot(page, 'tooltips');
  },
});

tests.push({
  name: 'during and after a partly failed import, 全部导入 and 取消 look disabled at once while they do nothing',
  async run(env) {
    const pv = (title) => ({ kind: 'login', switched_from: null, title, category: null, tags: [], notes: '', fields: {}, placed: [], unplaced: [], needs_title: false, suggested_kind: null });
    for (const viewport of VIEWPORTS) {
      const { page, host } = await openPage(env, {
        viewport,
        answers: { status: { value: UNLOCKED }, parse_import: { value: [pv('好的'), pv('坏的')] }, save_entry: { hold: true } },
        handlers: { list_entries: listHandler },
        vault: ALL,
      });
      // As in the window: transitions run at their full length.
      await page.emulateMedia({ reducedMotion: 'no-preference' });
      await expectShown(page, '#view-main');
      await page.click('#to-import');
      await page.fill('#import-text', 'name,password\n…');
      await page.click('#import-parse');
      await expectText(page, '#import-summary', '识别到 2 条。核对一下标题，然后点「全部导入」。');
      const look = (id) => page.evaluate((i) => {
        const b = document.getElementById(i);
        const style = getComputedStyle(b);
        const durations = style.transitionDuration.split(',').map((d) => parseFloat(d));
        return { disabled: b.disabled, opacity: style.opacity, fades: durations.some((d) => d > 0) };
      }, id);
      await page.click('#import-run');
      await until(page, () => window.__tuqTest.heldCount('save_entry') === 1, null, 'first row saving');
      for (const id of ['import-run', 'import-cancel']) {
        const seen = await look(id);
        if (seen.disabled) assert.deepEqual(seen, { disabled: true, opacity: '0.45', fades: false }, id + ' during the run');
      }
      await env.shot(page, 'import-running-' + viewport.width);
      await host.release('save_entry', { value: { uuid: 'u-1', kind: 'login', title: '好的', fields: [] } });
      await until(page, () => window.__tuqTest.heldCount('save_entry') === 1, null, 'second row saving');
      await host.release('save_entry', { reject: { message: '这一条的字段不对' } });
      await expectText(page, '#import-summary', '导入完成：成功 1 条，失败 1 条。');
      assert.deepEqual(await look('import-run'), { disabled: true, opacity: '0.45', fades: false }, 'after the partly failed run');
      await env.shot(page, 'import-partial-' + viewport.width);
      await page.context().close();
    }
  },
});
