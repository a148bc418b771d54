// Tried as a person uses the window: right-to-left names, tooltips that follow what the control
// says now, the list under a fast wheel, and the import's buttons while they do nothing.
import { openPage, expectShown, expectText, settle, assert, until, runTo, T0 } from '../harness.mjs';
import { UNLOCKED, ALL, summary, field, listHandler } from '../fixtures.mjs';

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
      for (const viewport of [{ width: 860, height: 560 }, { width: 1080, height: 720 }]) {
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
    for (const viewport of [{ width: 860, height: 560 }, { width: 1080, height: 720 }]) {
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
