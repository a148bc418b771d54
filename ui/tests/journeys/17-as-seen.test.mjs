// The page as a person sees it: status lines in view, no message left from before a lock, focus
// kept in dialogs, long and right-to-left text, nothing covered by the update banner, layout
// that holds still, readable window buttons, the texts of this platform. Each check measures
// (an element's box against the viewport, scroll widths, where the focus is, a contrast ratio).
// The page clock is installed paused before the page starts and only moved forward from there.
import { openPage, expectShown, expectText, settle, until, assert, statusDto, T0, KINDS } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, listHandler } from '../fixtures.mjs';
import { AWKWARD_ENTRIES, AWKWARD_DETAIL, IMPORT_PREVIEWS, CODE, LONG_URL, UNBROKEN, RLO_TITLE } from '../awkward.mjs';

const SIZES = [
  { width: 860, height: 560 },
  { width: 1080, height: 720 },
  { width: 1600, height: 1000 },
];
const SMALL = SIZES[0];
const CURRENT = { available: false, required: false, installable: true, version: '', current_version: '1.0.1', minimum_version: '', notes: '', force_reason: '', download_page_url: '', check_after_seconds: 3600 };
const OPTIONAL = { ...CURRENT, available: true, version: '1.2.0', notes: '修复了同步在弱网下偶尔超时的问题。' };

// Opens the page with its clock installed and paused at T0 before the application starts (the
// start is run here rather than by the page's own 0 ms timer), so no timer runs unless moved.
async function openPaused(env, options = {}) {
  const opened = await openPage(env, { ...options, clock: false, noAutoStart: true });
  const { page } = opened;
  await page.clock.install({ time: T0 - 24 * 60 * 60 * 1000 });
  await page.clock.pauseAt(T0);
  await page.evaluate(() => {
    window.__app = window.tuqApp.createApp(window.tuqBridge, window);
    return window.__app.start();
  });
  await settle(page);
  return opened;
}

function openVault(env, options = {}) {
  return openPaused(env, {
    ...options,
    answers: { status: { value: UNLOCKED }, get_entry: { value: MAIL_DETAIL }, lock: { value: LOCKED }, ...(options.answers || {}) },
    handlers: { list_entries: listHandler, ...(options.handlers || {}) },
    vault: options.vault || ALL,
  });
}

// The box of an element in viewport pixels.
function box(page, selector) {
  return page.evaluate((s) => {
    const node = document.querySelector(s);
    if (!node) return null;
    const r = node.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
  }, selector);
}

// Where an element stands in the content of the view that scrolls it: its place in the layout,
// whatever the view is scrolled to. (A click may scroll the view to bring its target in; that is
// not the page moving anything.)
function placeInView(page, selector) {
  return page.evaluate((s) => {
    const node = document.querySelector(s);
    let view = node.parentElement;
    while (view && !/(auto|scroll)/.test(getComputedStyle(view).overflowY)) view = view.parentElement;
    const r = node.getBoundingClientRect();
    if (!view) return { top: r.top, left: r.left, height: r.height };
    const v = view.getBoundingClientRect();
    return { top: r.top - v.top + view.scrollTop, left: r.left - v.left + view.scrollLeft, height: r.height };
  }, selector);
}

// The place once the start-up answers have drawn what they show: the same in three readings in
// a row, a few turns of the page's tasks apart, so that a late answer is not taken for a move
// caused by the test.
async function settledPlace(page, selector) {
  await page.evaluate(() => document.fonts.ready.then(() => 0));
  let last = null;
  let same = 0;
  for (let i = 0; i < 200 && same < 3; i++) {
    await settle(page);
    const now = await placeInView(page, selector);
    same = last && JSON.stringify(now) === JSON.stringify(last) ? same + 1 : 0;
    last = now;
  }
  return last;
}

// Elements whose content is wider than their box (something would need sideways scrolling).
function sidewaysSpill(page, selector) {
  return page.$$eval(selector, (nodes) =>
    nodes.filter((n) => n.scrollWidth > n.clientWidth + 1).map((n) => n.id || n.className || n.tagName),
  );
}

function activeId(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    return a ? a.id || a.className || a.tagName : null;
  });
}

function focusInside(page, overlayId) {
  return page.evaluate((id) => document.getElementById(id).contains(document.activeElement), overlayId);
}

// ---- overlays: how each opens, how it closes, and the control that opened it ----
const OVERLAYS = [
  {
    id: 'editor',
    opener: 'new-entry',
    open: async (page) => page.click('#new-entry'),
    close: async (page) => page.click('#editor-cancel'),
  },
  {
    id: 'import',
    opener: 'to-import',
    open: async (page) => page.click('#to-import'),
    close: async (page) => page.click('#import-cancel'),
  },
  {
    id: 'password-history-dialog',
    opener: null, // the drawer's history button (no id)
    open: async (page) => {
      await page.click('#entry-list .entry-row[data-uuid="u-mail"] .entry-title');
      await expectShown(page, '#detail-body');
      await page.click('#detail-body .history-button');
    },
    close: async (page) => page.click('#password-history-close'),
    openerSelector: '#detail-body .history-button',
  },
  {
    id: 'password',
    opener: 'to-change-password',
    open: async (page) => {
      await page.evaluate(() => document.getElementById('to-account').click());
      await page.click('[data-account-tab="security"]');
      await page.click('#to-change-password');
    },
    close: async (page) => page.click('#password-cancel'),
  },
  {
    id: 'new-recovery',
    opener: 'to-regenerate-recovery',
    open: async (page) => {
      await page.evaluate(() => document.getElementById('to-account').click());
      await page.click('[data-account-tab="security"]');
      await page.click('#to-regenerate-recovery');
    },
    close: async (page) => {
      await page.check('#new-recovery-ack');
      await page.click('#new-recovery-done');
    },
  },
];

// Contrast of two sRGB colours (WCAG 2).
function contrast(a, b) {
  const lum = ([r, g, bl]) => {
    const c = [r, g, bl].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// The colour of an element's text and the colour behind its centre, with every translucent
// layer above the first opaque one composited.
function colorsAt(page, selector) {
  return page.evaluate((s) => {
    const parse = (text) => {
      const m = text.match(/rgba?\(([^)]+)\)/);
      if (!m) return [0, 0, 0, 0];
      const parts = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
      return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
    };
    const node = document.querySelector(s);
    const r = node.getBoundingClientRect();
    const stack = document.elementsFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    const layers = [];
    for (const el of stack) {
      const c = parse(getComputedStyle(el).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] >= 1) break;
    }
    let bg = [255, 255, 255];
    for (const [cr, cg, cb, ca] of layers.reverse()) bg = [cr * ca + bg[0] * (1 - ca), cg * ca + bg[1] * (1 - ca), cb * ca + bg[2] * (1 - ca)];
    return { fg: parse(getComputedStyle(node).color).slice(0, 3), bg };
  }, selector);
}

export const tests = [
  {
    name: 'each sign-in screen keeps its status line in view at every window size, and a message never moves the card',
    async run(env) {
      for (const viewport of SIZES) {
        const { page } = await openPaused(env, {
          viewport,
          answers: {
            status: { value: LOCKED },
            login: { reject: { message: '账号名或密码不正确（bad_credentials）' } },
            generate_recovery_code: { value: CODE },
            register: { reject: { message: '这个账号名已经有人用了。' } },
          },
        });
        await expectShown(page, '#view-login');
        await page.fill('#login-name', 'alice');
        await page.fill('#login-password', 'wrong-password');
        const cardBefore = await settledPlace(page, '#login-card');
        await page.click('#login-go');
        await expectShown(page, '#login-output');
        const cardAfter = await placeInView(page, '#login-card');
        assert.equal(cardAfter.top, cardBefore.top, `${viewport.width}×${viewport.height}: the login card stays where it was`);
        const screens = [
          { output: '#login-output', go: async () => {} },
          {
            output: '#recover-output',
            go: async () => {
              await page.click('#to-recover');
              await page.click('#recover-go');
            },
          },
          {
            output: '#register-output',
            go: async () => {
              await page.click('#recover-cancel');
              await page.click('#to-register');
              await page.fill('#register-name', 'alice');
              await page.fill('#register-password', 'correct horse 12');
              await page.fill('#register-confirm', 'correct horse 12');
              await page.click('#register-go');
            },
          },
        ];
        for (const screen of screens) {
          await screen.go();
          await expectShown(page, screen.output);
          const b = await box(page, screen.output);
          const where = `${viewport.width}×${viewport.height} ${screen.output}`;
          assert.ok(b.top >= 0 && b.bottom <= viewport.height - 8, `${where} in view: ${JSON.stringify(b)}`);
          // Nothing lies over it.
          const onTop = await page.evaluate((s) => {
            const n = document.querySelector(s);
            const r = n.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return n.contains(hit);
          }, screen.output);
          assert.ok(onTop, `${where} is not covered`);
        }
      }
    },
  },
  {
    name: 'a lock empties every status line; the next login shows none of the last session’s messages',
    async run(env) {
      const { page, host } = await openVault(env, {
        answers: { set_entry_favorite: { reject: { message: '还没有解锁' } }, login: { value: UNLOCKED } },
      });
      await page.locator('#entry-list .entry-row[data-uuid="u-bank"] .star-button').click();
      await expectText(page, '#sync-output', '还没有解锁');
      // Messages the other screens may still show from before.
      const lines = ['login-output', 'register-output', 'recover-output', 'editor-output', 'paste-output', 'import-output', 'password-output', 'recovery-output', 'settings-output', 'update-output', 'required-update-output'];
      await page.evaluate((ids) => {
        for (const id of ids) {
          const n = document.getElementById(id);
          n.textContent = '上一次的消息 ' + id;
          n.hidden = false;
        }
      }, lines);
      await page.evaluate(() => document.getElementById('do-lock').click());
      await expectShown(page, '#view-login');
      const left = await page.evaluate((ids) => ids.map((id) => [id, document.getElementById(id).textContent, document.getElementById(id).hidden]), [...lines, 'sync-output']);
      for (const [id, textLeft, hidden] of left) assert.deepEqual([id, textLeft, hidden], [id, '', true]);
      // The WeChat note, then a login and a lock: the login view comes back without it.
      await page.click('#wechat-login');
      await expectText(page, '#login-output', '微信登录服务尚未接入，请先使用账号名和密码登录。');
      await page.fill('#login-name', 'alice');
      await page.fill('#login-password', 'correct horse 12');
      await page.click('#login-go');
      await expectShown(page, '#view-main');
      assert.equal(await page.isHidden('#sync-output'), true, 'no failure of before the lock');
      await page.evaluate(() => document.getElementById('do-lock').click());
      await expectShown(page, '#view-login');
      assert.equal(await page.isHidden('#login-output'), true);
      assert.equal((await host.calls('lock')).length, 2);
    },
  },
  {
    name: 'every overlay keeps Tab and Shift+Tab inside and gives the focus back to its opener',
    async run(env) {
      for (const overlay of OVERLAYS) {
        const { page } = await openVault(env, {
          answers: { regenerate_recovery: { value: CODE }, devices: { value: [] } },
        });
        await overlay.open(page);
        await expectShown(page, '#' + overlay.id);
        const count = await page.evaluate((id) => {
          const root = document.getElementById(id);
          return [...root.querySelectorAll('button, [href], input, select, textarea, summary, [tabindex]')].filter(
            (n) => n.tabIndex >= 0 && !n.disabled && n.getClientRects().length > 0,
          ).length;
        }, overlay.id);
        assert.ok(count >= 2, overlay.id + ' has controls');
        for (const key of ['Tab', 'Shift+Tab']) {
          const seen = new Set();
          for (let i = 0; i < count + 3; i += 1) {
            await page.keyboard.press(key);
            assert.ok(await focusInside(page, overlay.id), `${overlay.id}: ${key} #${i + 1} left the overlay for ${await activeId(page)}`);
            seen.add(await page.evaluate(() => document.activeElement.outerHTML.slice(0, 80)));
          }
          assert.ok(seen.size >= 2, `${overlay.id}: ${key} moves between controls`);
        }
        // From outside (a click on a window button took the focus): Tab comes back in.
        await page.evaluate(() => document.getElementById('window-minimize').focus());
        await page.keyboard.press('Tab');
        assert.ok(await focusInside(page, overlay.id), overlay.id + ': Tab from the window buttons comes back in');
        const opener = overlay.openerSelector || '#' + overlay.opener;
        await overlay.close(page);
        await expectShown(page, '#' + overlay.id, false);
        await settle(page);
        assert.ok(
          await page.evaluate((s) => document.activeElement === document.querySelector(s), opener),
          `${overlay.id}: focus back on ${opener}, found ${await activeId(page)}`,
        );
      }
    },
  },
  {
    name: 'the registration code dialog keeps the focus from the form behind it',
    async run(env) {
      const { page } = await openPaused(env, {
        viewport: SMALL,
        answers: { status: { value: LOCKED }, generate_recovery_code: { value: CODE }, register: { value: statusDto({ unlocked: true, server_authenticated: true, login_name: 'alice', bound: true }) } },
      });
      await page.click('#to-register');
      await page.fill('#register-name', 'alice');
      await page.fill('#register-password', 'correct horse 12');
      await page.fill('#register-confirm', 'correct horse 12');
      await page.click('#register-go');
      await expectShown(page, '#new-vault-recovery');
      for (const key of ['Tab', 'Shift+Tab']) {
        for (let i = 0; i < 6; i += 1) {
          await page.keyboard.press(key);
          const id = await activeId(page);
          assert.ok(await focusInside(page, 'new-vault-recovery'), `${key} #${i + 1} reached ${id}`);
          assert.ok(!['register-name', 'register-password', 'register-confirm'].includes(id));
        }
      }
    },
  },
  {
    name: 'long unbroken text wraps or is cut with the whole text in a tooltip: nothing scrolls sideways',
    async run(env) {
      const { page } = await openVault(env, {
        viewport: SMALL,
        answers: { get_entry: { value: AWKWARD_DETAIL } },
        vault: [...AWKWARD_ENTRIES, ...ALL],
      });
      // The long kind label stays in its column, clear of the date.
      const rows = await page.$$eval('#entry-list .entry-row', (list) =>
        list.map((row) => {
          const kind = row.querySelector('.entry-kind').getBoundingClientRect();
          const date = row.querySelector('.entry-date').getBoundingClientRect();
          const meta = row.querySelector('.entry-meta').getBoundingClientRect();
          return { uuid: row.dataset.uuid, clear: kind.right <= date.left + 0.5 && kind.right <= meta.right + 0.5 };
        }),
      );
      for (const row of rows) assert.ok(row.clear, row.uuid + ': the kind label overlaps the date column');
      assert.deepEqual(await sidewaysSpill(page, '#entry-list, .entry-row, .entry-meta, .entry-kind, .badge, .kind-name'), []);
      // The drawer: title, category, tags and fields wrap; the actions stay above the fold.
      await page.click('#entry-list .entry-row[data-uuid="u-long"] .entry-title');
      await expectShown(page, '#detail-body');
      assert.deepEqual(await sidewaysSpill(page, '.drawer, #detail-body, .detail-titles, .detail-titles h2, .detail-titles p, .tags, .tag, .field-list'), []);
      const actions = await box(page, '#detail-body .detail-actions');
      assert.ok(actions.bottom <= SMALL.height - 8, 'the drawer actions are in view: ' + JSON.stringify(actions));
      assert.equal(await page.getAttribute('#detail-body .detail-titles h2', 'title'), LONG_URL + UNBROKEN);
      assert.ok((await page.getAttribute('#detail-body .detail-titles p', 'title')).endsWith(UNBROKEN));
      // The password history: the head wraps, the dialog never scrolls sideways, and the focus on
      // its close button keeps the head's left part in view.
      await page.click('#detail-body .history-button');
      await expectShown(page, '#password-history-dialog');
      assert.deepEqual(await sidewaysSpill(page, '.history-dialog, .history-dialog .dialog-head, #password-history-title'), []);
      const dialog = await box(page, '.history-dialog');
      const title = await box(page, '#password-history-title');
      assert.ok(title.left >= dialog.left && title.right <= dialog.right + 0.5, 'the title inside the dialog');
      assert.equal(await page.evaluate(() => document.querySelector('.history-dialog').scrollLeft), 0);
      assert.equal(await page.getAttribute('#password-history-title', 'title'), '密码历史 · ' + LONG_URL + UNBROKEN);
      await expectText(page, '#password-history-title', '密码历史 · ' + LONG_URL + UNBROKEN);
    },
  },
  {
    name: 'text from an entry or the host is isolated: its direction marks reorder nothing around it',
    async run(env) {
      const RLO_KIND = '\u202EWi-Fi';
      const kinds = KINDS.map((k) => (k.value === 'wifi' ? { ...k, label: RLO_KIND } : k));
      const { page } = await openVault(env, {
        answers: { entry_kinds: { value: kinds }, get_entry: { value: { ...AWKWARD_DETAIL, title: RLO_TITLE, category: '工作', tags: [RLO_TITLE] } } },
        vault: [...AWKWARD_ENTRIES, ...ALL],
      });
      await page.click('#entry-list .entry-row[data-uuid="u-long"] .entry-title');
      await expectShown(page, '#detail-body');
      // The override itself is drawn as a visible mark, not obeyed.
      await expectText(page, '#detail-body .detail-titles p', '[U+202E]Wi-Fi · 工作');
      // The category comes after the kind label, left to right, though the label opens an
      // override it never closes.
      const order = await page.evaluate(() => {
        const [kind, category] = document.querySelectorAll('#detail-body .detail-titles p .bidi-part');
        const range = document.createRange();
        range.selectNodeContents(category);
        const c = range.getBoundingClientRect();
        range.selectNodeContents(kind);
        const k = range.getBoundingClientRect();
        return { kindRight: k.right, categoryLeft: c.left };
      });
      assert.ok(order.categoryLeft >= order.kindRight - 0.5, 'the category stays after the kind: ' + JSON.stringify(order));
      const isolated = await page.evaluate(() => {
        const out = {};
        for (const s of ['#entry-list .entry-title strong', '#entry-list .entry-title small', '#entry-list .entry-kind', '#entry-list .badge', '.kind-name', '#detail-body .detail-titles h2', '#detail-body .bidi-part', '#detail-body .field-value', '#detail-body .tag', '#detail-body .notes']) {
          const n = document.querySelector(s);
          out[s] = n ? getComputedStyle(n).unicodeBidi : 'missing';
        }
        return out;
      });
      for (const [s, value] of Object.entries(isolated)) assert.equal(value, 'isolate', s);
      assert.equal(await page.getAttribute('#detail-body .detail-titles p .bidi-part', 'dir'), 'auto');
      // A row's second line keeps the account and the host name apart, each isolated; the cut
      // row title carries its whole text in a tooltip.
      const ban = '#entry-list .entry-row[data-uuid="u-ban"]';
      assert.deepEqual(
        await page.$$eval(ban + ' .entry-title small .bidi-part', (parts) => parts.map((p) => [p.textContent, p.dir])),
        [['player-one', 'auto']],
      );
      assert.equal(await page.getAttribute(ban + ' .entry-title strong', 'title'), '王者荣耀');
      assert.equal(await page.getAttribute('#entry-list .entry-row[data-uuid="u-long"] .entry-title strong', 'title'), LONG_URL);
    },
  },
  {
    name: 'while the update banner shows, nothing it would cover lies under it',
    async run(env) {
      const covered = (page, selectors) =>
        page.evaluate((list) => {
          const banner = document.getElementById('optional-update-banner').getBoundingClientRect();
          const out = [];
          for (const s of list) {
            const n = document.querySelector(s);
            if (!n || n.getClientRects().length === 0) {
              out.push(s + ' missing');
              continue;
            }
            const r = n.getBoundingClientRect();
            const overlaps = r.left < banner.right && r.right > banner.left && r.top < banner.bottom && r.bottom > banner.top;
            if (overlaps) out.push(s);
          }
          return out;
        }, selectors);
      for (const viewport of SIZES) {
        const { page } = await openVault(env, { viewport, answers: { check_update: { value: OPTIONAL }, devices: { value: [] }, conflicts: { value: [] } } });
        await expectShown(page, '#optional-update-banner');
        const where = `${viewport.width}×${viewport.height}`;
        assert.deepEqual(await covered(page, ['#list-title', '.list-caption', '.list-columns', '#entry-list .entry-row:first-child', '#kind-tree-list li:first-child .kind-count', '.rail-heading']), [], where + ' main');
        await page.click('#entry-list .entry-row[data-uuid="u-mail"] .entry-title');
        await expectShown(page, '#detail-body');
        assert.deepEqual(await covered(page, ['#detail-body .detail-head', '#detail-back']), [], where + ' drawer');
        await page.click('#detail-back');
        await page.click('#new-entry');
        assert.deepEqual(await covered(page, ['.editor-head']), [], where + ' editor');
        await page.click('#editor-cancel');
        await page.evaluate(() => document.getElementById('to-settings').click());
        await expectShown(page, '#view-settings');
        assert.deepEqual(await covered(page, ['[data-settings-panel="general"] .panel-title', '.sidebar-intro', '[data-settings-tab="general"]']), [], where + ' settings');
        await page.click('#settings-back');
        await page.evaluate(() => document.getElementById('to-account').click());
        await expectShown(page, '#view-account');
        assert.deepEqual(await covered(page, ['[data-account-panel="overview"] .panel-title', '.sidebar-user']), [], where + ' account');
      }
      const { page } = await openPaused(env, { viewport: SIZES[1], answers: { status: { value: LOCKED }, check_update: { value: OPTIONAL } } });
      await expectShown(page, '#optional-update-banner');
      assert.deepEqual(await covered(page, ['#login-title', '#view-login .auth-story .brand']), [], 'login');
    },
  },
  {
    name: 'layout holds still: dialogs never make their backdrop scroll, the search keeps its width, the import keeps room for its scrollbar',
    async run(env) {
      const { page, host } = await openVault(env, {
        viewport: SMALL,
        answers: {
          get_entry: { value: { ...MAIL_DETAIL, password_history: Array.from({ length: 12 }, () => MAIL_DETAIL.password_history[0]) } },
          parse_import: { value: [...IMPORT_PREVIEWS, ...IMPORT_PREVIEWS] },
        },
      });
      // The backdrop has no room to scroll, so scrolling inside a dialog cannot shift it.
      await page.click('#entry-list .entry-row[data-uuid="u-mail"] .entry-title');
      await page.click('#detail-body .history-button');
      await expectShown(page, '#password-history-dialog');
      for (const id of ['password-history-dialog']) {
        const room = await page.evaluate((i) => {
          const o = document.getElementById(i);
          return o.scrollHeight - o.clientHeight;
        }, id);
        assert.equal(room, 0, id + ' backdrop scrolls');
      }
      await page.click('#password-history-close');
      await page.click('#detail-back');
      await page.click('#to-import');
      await page.fill('#import-text', 'name,url\nx,y');
      await page.click('#import-parse');
      await expectShown(page, '#import-list li:first-child');
      for (const id of ['import']) {
        const room = await page.evaluate((i) => document.getElementById(i).scrollHeight - document.getElementById(i).clientHeight, id);
        assert.equal(room, 0, id + ' backdrop scrolls');
      }
      // The scroll containers keep 8 px or more clear at their right edge for the scrollbar.
      const clear = await page.evaluate(() => {
        const inner = (n) => n.getBoundingClientRect().left + n.clientLeft + n.clientWidth;
        const body = document.querySelector('.import-body');
        const list = document.getElementById('import-list');
        return {
          kind: inner(body) - document.getElementById('import-kind').getBoundingClientRect().right,
          rows: Math.min(...[...list.children].map((li) => inner(list) - li.getBoundingClientRect().right)),
        };
      });
      assert.ok(clear.kind >= 8 && clear.rows >= 8, 'room for the scrollbar: ' + JSON.stringify(clear));
      await page.click('#import-cancel');
      await page.click('#new-entry');
      await expectShown(page, '#editor');
      assert.equal(await page.evaluate(() => document.getElementById('editor').scrollHeight - document.getElementById('editor').clientHeight), 0, 'editor backdrop scrolls');
      await page.click('#editor-cancel');
      // The search field keeps its width whatever the sync chip says.
      for (const viewport of [SIZES[1], SIZES[2], { width: 940, height: 640 }]) {
        await page.setViewportSize(viewport);
        const widths = [];
        for (const status of [{ ...UNLOCKED }, { ...UNLOCKED, pending: 12 }, { ...UNLOCKED, conflicts: 3 }, { ...UNLOCKED, bound: false }]) {
          await host.answer('status', { value: status });
          await host.emit('tuq://sync', { pulled: 0, pushed: 0, error: '' });
          await settle(page);
          widths.push((await box(page, '#search')).width);
        }
        await host.emit('tuq://sync', { pulled: 0, pushed: 0, error: '服务器返回 503（busy）：' + 'x'.repeat(200) });
        await settle(page);
        widths.push((await box(page, '#search')).width);
        assert.equal(new Set(widths).size, 1, `${viewport.width}: the search field changed width ${widths}`);
        assert.deepEqual(await sidewaysSpill(page, '.topbar'), [], viewport.width + ': the top bar fits');
      }
    },
  },
  {
    name: 'a crowded top bar keeps its buttons whole and clear of the window buttons; a short rail scrolls to its last kind',
    async run(env) {
      // The widths where the rail or the chip changes size, and the sizes either side of them.
      const TOP_BAR = [860, 900, 901, 940, 980, 981, 1080, 1600];
      const { page } = await openVault(env, { viewport: SIZES[1] });
      for (const width of TOP_BAR) {
        await page.setViewportSize({ width, height: 720 });
        await settle(page);
        const look = await page.evaluate(() => {
          const r = (id) => document.getElementById(id).getBoundingClientRect();
          return {
            importSize: [r('to-import').width, r('to-import').height],
            avatarSize: [r('account-toggle').width, r('account-toggle').height],
            newWidth: r('new-entry').width,
            clearOfWindowButtons: r('account-toggle').right <= r('window-minimize').left,
          };
        });
        assert.deepEqual(look, { importSize: [36, 36], avatarSize: [36, 36], newWidth: 80, clearOfWindowButtons: true }, width + ' px');
        assert.ok((await box(page, '#search')).width >= 120, `${width} px: the search field keeps a usable width`);
        assert.deepEqual(await sidewaysSpill(page, '.topbar'), [], width + ' px: the top bar fits');
      }
      // The rail of a short window: its list scrolls, and scrolled to the end the last kind lies
      // whole above the foot, under nothing. A long label wraps at its space, never inside a word.
      const RAIL = [
        { width: 860, height: 560 },
        { width: 940, height: 640 },
        { width: 1080, height: 640 },
        { width: 1080, height: 720 },
      ];
      for (const viewport of RAIL) {
        await page.setViewportSize(viewport);
        await settle(page);
        const where = `${viewport.width}×${viewport.height}`;
        const last = await page.evaluate(() => {
          const list = document.getElementById('kind-tree-list');
          list.scrollTop = list.scrollHeight;
          const row = list.querySelector('li:last-child .kind-row').getBoundingClientRect();
          const view = list.getBoundingClientRect();
          const foot = document.querySelector('.rail-foot').getBoundingClientRect();
          const hit = document.elementFromPoint(row.left + row.width / 2, row.top + row.height / 2);
          return {
            name: list.querySelector('li:last-child .kind-name').textContent,
            inView: row.top >= view.top && row.bottom <= view.bottom + 0.5,
            aboveFoot: row.bottom <= foot.top,
            onTop: Boolean(hit && hit.closest('li:last-child .kind-row')),
          };
        });
        assert.deepEqual(last, { name: '其他', inView: true, aboveFoot: true, onTop: true }, where);
        const lines = await page.$eval('.kind-row[data-kind="wifi"] .kind-name', (name) => {
          const text = name.firstChild;
          const lineOf = (from, to) => {
            const range = document.createRange();
            range.setStart(text, from);
            range.setEnd(text, to);
            return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
          };
          const word = text.data.indexOf('路由器');
          return { word: lineOf(word, word + 3), label: lineOf(0, text.length) };
        });
        assert.equal(lines.word, 1, `${where}: 路由器 breaks inside`);
        assert.ok(lines.label <= 2, `${where}: the Wi-Fi label takes ${lines.label} lines`);
      }
    },
  },
  {
    name: 'the first frame after a resize or a maximise is the final layout: nothing is left in transition',
    async run(env) {
      const { page } = await openVault(env, { viewport: { width: 1080, height: 720 } });
      await expectShown(page, '#view-main');
      // What the page looks like at the instant a media condition of its own sheets flips, or the
      // body's class changes: before any frame is drawn, which is what a person sees first.
      await page.evaluate(() => {
        const seen = [];
        window.__firstFrames = seen;
        const note = (what) =>
          seen.push({
            what,
            moving: document
              .getAnimations()
              .filter((a) => a instanceof CSSTransition || a instanceof CSSAnimation)
              .map((a) => `${a.effect.target.id || a.effect.target.className} ${a.transitionProperty || a.animationName}`),
            search: document.getElementById('search').getBoundingClientRect().width,
            rail: document.querySelector('.kind-rail').getBoundingClientRect().width,
            top: getComputedStyle(document.body).top,
          });
        const conditions = new Set();
        for (const sheet of document.styleSheets) {
          for (const rule of sheet.cssRules) if (rule instanceof CSSMediaRule) conditions.add(rule.conditionText);
        }
        for (const condition of conditions) matchMedia(condition).addEventListener('change', () => note(condition));
        new MutationObserver(() => note('class ' + document.body.className)).observe(document.body, { attributes: true, attributeFilter: ['class'] });
      });
      const seenSoFar = () => page.evaluate(() => window.__firstFrames.length);
      const settledLook = () =>
        page.evaluate(() => ({
          search: document.getElementById('search').getBoundingClientRect().width,
          rail: document.querySelector('.kind-rail').getBoundingClientRect().width,
          top: getComputedStyle(document.body).top,
        }));
      const steps = [
        ...[940, 860, 600, 1080].map((width) => ({ name: width + ' px', go: () => page.setViewportSize({ width, height: 720 }) })),
        { name: 'maximised', go: () => page.click('#window-maximize') },
        { name: 'restored', go: () => page.click('#window-maximize') },
      ];
      for (const step of steps) {
        const before = await seenSoFar();
        await step.go();
        await until(page, (n) => window.__firstFrames.length > n, before, step.name + ': a condition or the class changed');
        await settle(page);
        const settled = await settledLook();
        const first = (await page.evaluate(() => window.__firstFrames)).slice(before);
        for (const { what, moving, ...look } of first) {
          assert.deepEqual(moving, [], `${step.name} (${what}): still in transition`);
          assert.deepEqual(look, settled, `${step.name} (${what}): the first frame is the final layout`);
        }
      }
      assert.deepEqual((await settledLook()).top, '8px', 'restored, the window keeps its inset');
    },
  },
  {
    name: 'small things: the code wraps between groups evenly, the ban badge and rail labels are whole, window buttons readable over a backdrop',
    async run(env) {
      // The registration code: each group on one line, the lines even.
      const { page } = await openPaused(env, {
        viewport: SMALL,
        answers: { status: { value: LOCKED }, generate_recovery_code: { value: CODE }, register: { value: statusDto({ unlocked: true, server_authenticated: true, login_name: 'alice', bound: true }) } },
        storage: { 'quenlet.desktop.preferences': JSON.stringify({ theme: 'light' }) },
      });
      await page.click('#to-register');
      await page.fill('#register-name', 'alice');
      await page.fill('#register-password', 'correct horse 12');
      await page.fill('#register-confirm', 'correct horse 12');
      await page.click('#register-go');
      await expectShown(page, '#new-vault-recovery');
      await expectText(page, '#new-vault-recovery-code', CODE);
      for (const width of [SMALL.width, 600, 480]) {
        await page.setViewportSize({ width, height: SMALL.height });
        // The line of every character of the code, from the text itself: each group of four
        // (with its dash) must sit on one line.
        const lines = await page.evaluate(() => {
          const code = document.getElementById('new-vault-recovery-code');
          const walker = document.createTreeWalker(code, NodeFilter.SHOW_TEXT);
          const tops = [];
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (let i = 0; i < node.length; i += 1) {
              const range = document.createRange();
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              const rects = [...range.getClientRects()].filter((r) => r.width > 0);
              tops.push({ ch: node.data[i], top: rects.length ? Math.round(rects[0].top) : null });
            }
          }
          const groups = [];
          let current = [];
          for (const t of tops) {
            current.push(t.top);
            if (t.ch === '-') {
              groups.push(current);
              current = [];
            }
          }
          groups.push(current);
          if (groups.some((g) => new Set(g).size !== 1)) return null;
          const counts = {};
          for (const g of groups) counts[g[0]] = (counts[g[0]] || 0) + 1;
          return Object.keys(counts).sort((a, b) => a - b).map((k) => counts[k]);
        });
        assert.ok(lines, width + ': a group broke inside');
        assert.equal(lines.reduce((a, b) => a + b, 0), 10, 'the prefix and nine groups');
        assert.ok(Math.max(...lines) - Math.min(...lines) <= 1, `${width}: uneven lines ${lines}`);
      }
      // Light theme, an overlay open: the window buttons stand out from the backdrop.
      await page.setViewportSize(SMALL);
      for (const id of ['#window-minimize', '#window-maximize', '#window-close']) {
        const { fg, bg } = await colorsAt(page, id);
        const ratio = contrast(fg, bg);
        assert.ok(ratio >= 4.5, `${id}: contrast ${ratio.toFixed(2)}`);
      }
      // Below 980 px: the ban badge keeps its remaining time, the rail its whole labels.
      const vault = await openVault(env, { viewport: SMALL, vault: [...AWKWARD_ENTRIES, ...ALL] });
      await expectText(vault.page, '#entry-list .entry-row[data-uuid="u-ban"] .badge', '临时封禁 · 剩余1天1小时');
      const cut = await vault.page.$$eval('#entry-list .badge, .kind-name', (nodes) =>
        nodes.filter((n) => n.scrollWidth > n.clientWidth + 1 || n.scrollHeight > n.clientHeight + 1).map((n) => n.textContent),
      );
      assert.deepEqual(cut, []);
      const wifi = await vault.page.$eval('.kind-row[data-kind="wifi"] .kind-name', (n) => n.textContent);
      assert.equal(wifi, 'Wi-Fi / 路由器');
    },
  },
  {
    name: 'the texts describe this platform: the remembered login, the device, the version line and the theme hint',
    async run(env) {
      const { page } = await openVault(env, {});
      const texts = await page.evaluate(() => ({
        hint: document.getElementById('login-remember-hint').textContent,
        device: document.querySelector('[data-account-panel="profile"] .profile-items .account-item:nth-child(2) strong').textContent,
        sidebar: document.getElementById('settings-sidebar-version').textContent,
        about: document.getElementById('about-version').textContent,
        theme: document.querySelector('#settings-theme-title + span').textContent,
        anyWindows: document.body.textContent.includes('Windows'),
      }));
      assert.deepEqual(texts, {
        hint: '密码用本机一个只有你的系统账号能读的密钥文件加密保存；以你的身份运行的程序也能解开它。请勿在公共设备上开启。',
        device: 'Linux 桌面端',
        sidebar: '栖云 v1.0.1 · Linux x64',
        about: '版本 1.0.1 · Linux x64',
        theme: '跟随系统会根据桌面的浅色或深色设置自动切换',
        anyWindows: false,
      });
    },
  },
];
