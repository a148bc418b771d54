// Corners and what a new user meets: conflicts that say a deletion is kept, a scrollbar thumb
// that can be grabbed, a search placeholder that fits, the density hint, waiting texts, refused
// revocations and resolutions, a drawer that follows a round's copy, the editor opened at its
// top, the offline banner over the login form, how secrets are drawn, an import's progress,
// the password generator and the version a save is based on.
import { openPage, expectShown, expectText, settle, assert, until, statusDto } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, GAME_DETAIL, VIEWPORTS, listHandler } from '../fixtures.mjs';
import { CODE } from '../awkward.mjs';
import { chromium } from 'playwright-core';
import { CHROMIUM } from '../browser.mjs';

// The key of save_entry that names the version the editor opened: a save based on an older
// version than the host holds is refused, so it never undoes another device's change.
const BASE_VERSION = 'opened_version';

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

function openVault(env, options = {}) {
  return openPage(env, {
    ...options,
    answers: { status: { value: UNLOCKED }, get_entry: { value: MAIL_DETAIL }, ...(options.answers || {}) },
    handlers: { list_entries: listHandler, ...(options.handlers || {}) },
    vault: options.vault || ALL,
  });
}

async function openSettingsPanel(page, tab) {
  await page.evaluate(() => document.getElementById('to-settings').click());
  await expectShown(page, '#view-settings');
  await page.click(`[data-settings-tab="${tab}"]`);
}

// The rows of a screenshot strip whose middle pixel differs from its last row's (the track).
async function thumbRows(context, png) {
  const blank = await context.newPage();
  try {
    return await blank.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(image.width, image.height);
      const g = canvas.getContext('2d');
      g.drawImage(image, 0, 0);
      const x = Math.floor(image.width / 2);
      const { data } = g.getImageData(x, 0, 1, image.height);
      const at = (y) => [data[4 * y], data[4 * y + 1], data[4 * y + 2]];
      const track = at(image.height - 1);
      let rows = 0;
      for (let y = 0; y < image.height; y += 1) {
        const p = at(y);
        if (Math.abs(p[0] - track[0]) + Math.abs(p[1] - track[1]) + Math.abs(p[2] - track[2]) > 24) rows += 1;
      }
      return rows;
    }, png.toString('base64'));
  } finally {
    await blank.close();
  }
}

// The rightmost column of a screenshot that holds ink: a pixel far from the first column's.
async function inkRight(context, png) {
  const blank = await context.newPage();
  try {
    return await blank.evaluate(async (b64) => {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      const image = await createImageBitmap(new Blob([bytes], { type: 'image/png' }));
      const canvas = new OffscreenCanvas(image.width, image.height);
      const g = canvas.getContext('2d');
      g.drawImage(image, 0, 0);
      const { data } = g.getImageData(0, 0, image.width, image.height);
      const bg = [data[0], data[1], data[2]];
      for (let x = image.width - 1; x >= 0; x -= 1) {
        for (let y = 0; y < image.height; y += 1) {
          const i = 4 * (y * image.width + x);
          if (Math.abs(data[i] - bg[0]) + Math.abs(data[i + 1] - bg[1]) + Math.abs(data[i + 2] - bg[2]) > 60) return x + 1;
        }
      }
      return 0;
    }, png.toString('base64'));
  } finally {
    await blank.close();
  }
}

function overlap(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

function boxOf(page, selector) {
  return page.evaluate((s) => {
    const b = document.querySelector(s).getBoundingClientRect();
    return { top: b.top, bottom: b.bottom, left: b.left, right: b.right };
  }, selector);
}

// The thumb of the list at both sizes, measured on a screenshot of the scrollbar strip.
async function thumbAtEachSize(env) {
  for (const viewport of VIEWPORTS) {
    const { page } = await openPage(env, {
      viewport,
      answers: { status: { value: { ...UNLOCKED, entries: 5000 } } },
      handlers: { list_entries: bigList },
    });
    await expectText(page, '#list-title', '全部条目（5000）');
    await settle(page);
    const list = await boxOf(page, '#entry-list');
    const strip = await page.screenshot({ clip: { x: list.right - 10, y: list.top, width: 10, height: list.bottom - list.top } });
    const rows = await thumbRows(page.context(), strip);
    assert.ok(rows >= 32, `the thumb is ${rows} px long at ${viewport.width}`);
    await page.context().close();
  }
}

export const tests = [
  {
    name: 'a conflict says when keeping one side deletes the entry, for this device\u2019s deletion as for the server\u2019s',
    async run(env) {
      const { page } = await openVault(env, {
        answers: {
          conflicts: {
            value: [
              { uuid: 'u-a', title: '甲', server_version: 3, server_deleted: false, local_deleted: true, detected_at: 1 },
              { uuid: 'u-b', title: '乙', server_version: 4, server_deleted: true, local_deleted: false, detected_at: 2 },
              { uuid: 'u-c', title: '丙', server_version: 5, server_deleted: false, local_deleted: false, detected_at: 3 },
            ],
          },
        },
      });
      await expectShown(page, '#view-main');
      await openSettingsPanel(page, 'sync');
      await until(page, () => document.querySelectorAll('#conflict-list .conflict-row').length === 3, null, 'three conflicts drawn');
      const rows = await page.$$eval('#conflict-list .conflict-row', (n) => n.map((r) => r.textContent));
      assert.ok(rows[0].includes('这台设备上删除了这一条：选「保留我的」会把它删掉'), rows[0]);
      assert.ok(rows[1].includes('服务器上删除了这一条：选「用服务器上的」会把它删掉'), rows[1]);
      assert.ok(!/删除了这一条/.test(rows[2]), rows[2]);
      await env.shot(page, 'conflict-deletions');
    },
  },
  {
    name: 'at 5,000 entries the list\u2019s scrollbar thumb is long enough to grab',
    async run(env) {
      // A headless browser of its own that paints scrollbars (the shared one hides them).
      const browser = await chromium.launch({
        executablePath: CHROMIUM,
        headless: true,
        args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
        ignoreDefaultArgs: ['--hide-scrollbars'],
      });
      try {
        await thumbAtEachSize({ ...env, browser });
      } finally {
        await browser.close();
      }
    },
  },
  {
    name: 'the search placeholder fits its field at 860 and 1080 px',
    async run(env) {
      for (const viewport of VIEWPORTS) {
        const { page } = await openVault(env, { viewport });
        await expectShown(page, '#view-main');
        // Where the placeholder's ink ends on screen, against where its text ends when whole.
        const box = await page.evaluate(() => {
          const input = document.getElementById('search');
          const b = input.getBoundingClientRect();
          const cs = getComputedStyle(input);
          const g = document.createElement('canvas').getContext('2d');
          g.font = cs.font;
          return { left: b.left + parseFloat(cs.paddingLeft), right: b.right - 2, top: b.top + 6, bottom: b.bottom - 6, text: g.measureText(input.placeholder).width };
        });
        const png = await page.screenshot({ clip: { x: box.left, y: box.top, width: box.right - box.left, height: box.bottom - box.top } });
        const ink = await inkRight(page.context(), png);
        assert.ok(ink >= box.text - 3, `at ${viewport.width} the placeholder's ink ends at ${ink} px of ${box.text}`);
        await page.context().close();
      }
    },
  },
  {
    name: 'the density hint says what 紧凑 changes',
    async run(env) {
      const { page } = await openVault(env);
      await expectShown(page, '#view-main');
      await openSettingsPanel(page, 'appearance');
      await expectText(page, '#settings-density-title + span', '紧凑模式缩小账号中心和应用设置的行距');
    },
  },
  {
    name: 'saving in the editor and recovery steps 1 and 2 say that they are under way',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { save_entry: { hold: true } } });
      await expectShown(page, '#view-main');
      await page.click('#new-entry');
      await expectShown(page, '#editor');
      await page.fill('#editor-name', '新条目');
      await page.click('#editor-save');
      await until(page, () => window.__tuqTest.heldCount('save_entry') === 1, null, 'save sent');
      await expectText(page, '#editor-output', '正在保存…');
      assert.equal(await page.locator('#editor-output.error').count(), 0);
      await host.release('save_entry', { reject: { message: '本地库正忙' } });
      await expectText(page, '#editor-output', '本地库正忙');
      await page.context().close();

      const signIn = await openPage(env, {
        answers: {
          status: { value: LOCKED },
          open_vault_with_recovery: { hold: true },
          complete_recovery: { hold: true },
          check_update: { value: { available: false, required: false, installable: true, version: '', current_version: '1.0.1', minimum_version: '1.0.0', notes: '', force_reason: '', download_page_url: '', check_after_seconds: 3600 } },
        },
      });
      const p = signIn.page;
      await expectShown(p, '#view-login');
      await p.click('#to-recover');
      await p.fill('#recover-name', 'alice');
      await p.fill('#recover-code', CODE);
      await p.click('#recover-go');
      await until(p, () => window.__tuqTest.heldCount('open_vault_with_recovery') === 1, null, 'step 1 sent');
      await expectText(p, '#recover-output', '正在核对恢复码…');
      await signIn.host.release('open_vault_with_recovery', { value: statusDto({ unlocked: true, bound: true, login_name: 'alice', server_authenticated: true }) });
      await expectShown(p, '#recover-new');
      await p.fill('#recover-new', 'new-password-1');
      await p.fill('#recover-new2', 'new-password-1');
      await p.click('#recover-finish');
      await until(p, () => window.__tuqTest.heldCount('complete_recovery') === 1, null, 'step 2 sent');
      await expectText(p, '#recover-output', '正在设置新密码…');
      await signIn.host.release('complete_recovery', { value: { recovery_code: CODE } });
      await expectShown(p, '#recover-new-code');
      await expectShown(p, '#recover-output', false);
    },
  },
  {
    name: 'a refused 踢下线 or conflict resolution says why on its screen',
    async run(env) {
      const { page } = await openVault(env, {
        answers: {
          devices: { value: [{ device_id: 2, device_name: '旧笔记本', platform: 'windows', last_seen_at: 1, revoked: false, current: false }] },
          revoke_device: { reject: { message: '服务器返回 503（unavailable）：稍后再试' } },
          conflicts: { value: [{ uuid: 'u-srv-b', title: '测试机', server_version: 4, server_deleted: false, local_deleted: false, detected_at: 1 }] },
          resolve_conflict: { reject: { message: '没有这条冲突' } },
        },
      });
      await expectShown(page, '#view-main');
      await page.evaluate(() => document.getElementById('to-account').click());
      await page.click('[data-account-tab="devices"]');
      await page.click('#device-list .danger');
      await expectText(page, '[data-account-panel="devices"] .output', '服务器返回 503（unavailable）：稍后再试');
      await expectShown(page, '[data-account-panel="devices"] .output');
      assert.equal(await page.locator('#device-list .danger').isEnabled(), true, 'the button can be tried again');
      await page.click('#account-back');
      await openSettingsPanel(page, 'sync');
      await page.click('#conflict-list .conflict-row button');
      await expectText(page, '#settings-output', '没有这条冲突');
      await expectShown(page, '#settings-output');
    },
  },
  {
    name: 'the drawer of an entry that a round changed shows the new copy: the revealed value hidden again, the focus kept in the drawer',
    async run(env) {
      const { page, host } = await openVault(env);
      await expectShown(page, '#view-main');
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      const pw = '#detail-body .field-row:nth-of-type(2)';
      await expectText(page, pw + ' dt', '密码');
      await page.click(pw + ' .reveal-button');
      await expectText(page, pw + ' .field-value', 'S3cret-Value!');
      const fresh = {
        ...MAIL_DETAIL,
        version: 8,
        fields: MAIL_DETAIL.fields.map((f) => (f.key === 'username' ? { ...f, value: 'alice@new.example.com' } : f.key === 'password' ? { ...f, value: 'N3w-Value!' } : f)),
      };
      await host.answer('get_entry', { value: fresh });
      await host.emit('tuq://sync', { pushed: 0, pulled: 1, conflicts: 0, error: null });
      await expectText(page, '#detail-body .detail-foot .version', '版本 8');
      await expectText(page, '#detail-body .field-row:nth-of-type(1) .field-value', 'alice@new.example.com');
      await expectText(page, pw + ' .field-value', '••••••••••••');
      assert.equal(await page.getAttribute(pw + ' .reveal-button', 'aria-pressed'), 'false');
      const doc = await page.evaluate(() => document.body.textContent);
      assert.ok(!doc.includes('S3cret-Value!') && !doc.includes('N3w-Value!'), 'no value stays revealed');
      assert.ok(await page.evaluate(() => document.getElementById('view-detail').contains(document.activeElement)), 'focus stays in the drawer');
      // Editing from the refreshed drawer is based on the new copy.
      await page.click('#detail-body .detail-actions .primary');
      await expectShown(page, '#editor');
      assert.equal(await page.inputValue('#field-username'), 'alice@new.example.com');
    },
  },
  {
    name: 'the editor opens scrolled to its top with the title in view',
    async run(env) {
      const { page, host } = await openVault(env, { viewport: VIEWPORTS[0], answers: { get_entry: { value: GAME_DETAIL } } });
      await expectShown(page, '#view-main');
      await page.click('#entry-list .entry-row[data-uuid="u-game"]');
      await expectShown(page, '#detail-body .detail-actions');
      await page.click('#detail-body .detail-actions .primary');
      await expectShown(page, '#editor');
      const scrolled = () =>
        page.evaluate(() => [...document.querySelectorAll('#editor *')].filter((n) => n.scrollTop > 0).map((n) => n.className || n.id));
      await page.evaluate(() => {
        for (const n of document.querySelectorAll('#editor *')) if (n.scrollHeight > n.clientHeight + 1) n.scrollTop = n.scrollHeight;
      });
      assert.ok((await scrolled()).length > 0, 'the editor scrolls at this size');
      await page.click('#editor-cancel');
      await page.click('#detail-back');
      await host.answer('get_entry', { value: MAIL_DETAIL });
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body .detail-actions');
      await page.click('#detail-body .detail-actions .primary');
      await expectShown(page, '#editor');
      await settle(page);
      assert.deepEqual(await scrolled(), [], 'nothing in the editor is scrolled');
      const title = await boxOf(page, '#editor-name-label');
      const form = await boxOf(page, '.editor-form');
      assert.ok(title.top >= form.top, 'the title caption is in view');
    },
  },
  {
    name: 'the 联网功能已暂停 banner moves nothing of the login form and covers none of it',
    async run(env) {
      for (const viewport of VIEWPORTS) {
        const { page, host } = await openPage(env, {
          viewport,
          answers: { status: { value: LOCKED }, check_update: { reject: { message: '连不上更新服务器' } } },
        });
        await expectShown(page, '#view-login');
        await expectShown(page, '#optional-update-banner');
        await settle(page);
        const controls = ['#login-title', '#login-name', '#login-password', '#login-go'];
        const withBanner = [];
        for (const c of controls) withBanner.push(await boxOf(page, c));
        const banner = await boxOf(page, '#optional-update-banner');
        controls.forEach((c, i) => assert.ok(!overlap(banner, withBanner[i]), `${viewport.width}: the banner covers ${c}`));
        await host.answer('check_update', {
          value: { available: false, required: false, installable: true, version: '', current_version: '1.0.1', minimum_version: '1.0.0', notes: '', force_reason: '', download_page_url: '', check_after_seconds: 3600 },
        });
        await env.shot(page, 'offline-banner-' + viewport.width);
        await page.click('#optional-update-recheck');
        await expectShown(page, '#optional-update-banner', false);
        await settle(page);
        for (let i = 0; i < controls.length; i += 1) {
          const now = await boxOf(page, controls[i]);
          assert.ok(Math.abs(now.top - withBanner[i].top) < 1, `${viewport.width}: ${controls[i]} moved from ${withBanner[i].top} to ${now.top}`);
        }
        await page.context().close();
      }
    },
  },
  {
    name: 'revealed secrets and recovery codes are drawn without ligatures in a font that tells 0/O and l/1/I apart',
    async run(env) {
      const { page } = await openVault(env);
      await expectShown(page, '#view-main');
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      const pw = '#detail-body .field-row:nth-of-type(2)';
      await page.click(pw + ' .reveal-button');
      await page.click('#detail-body .history-button');
      await page.click('#password-history-list .reveal-button');
      const look = (selector) =>
        page.evaluate((s) => {
          const cs = getComputedStyle(document.querySelector(s));
          return { ligatures: cs.fontVariantLigatures, numeric: cs.fontVariantNumeric, family: cs.fontFamily };
        }, selector);
      const drawn = async (place) => {
        const seen = await look(place);
        assert.equal(seen.ligatures, 'none', place);
        assert.match(seen.numeric, /slashed-zero/, place);
        assert.match(seen.family, /Consolas/, place);
        assert.match(seen.family, /monospace/, place);
      };
      for (const place of [pw + ' .field-value', '#password-history-list .field-value', '#new-recovery-code', '#new-vault-recovery-code', '#recover-new-code']) {
        await drawn(place);
      }
      await page.click('#password-history-close');
      await page.click('#detail-body .detail-actions .primary');
      await page.click('[data-key="password"] .secret-toggle');
      await drawn('#field-password');
    },
  },
  {
    name: 'an import of 5,000 rows counts the rows in as they go, and 取消 stops it',
    async run(env) {
      const { page, host } = await openVault(env, {
        answers: { save_entry: { hold: true } },
        handlers: {
          parse_import: () =>
            Array.from({ length: 5000 }, (_, i) => ({ kind: 'login', switched_from: null, title: '导入 ' + i, category: null, tags: [], notes: '', fields: {}, placed: [], unplaced: [], needs_title: false, suggested_kind: null })),
        },
      });
      await expectShown(page, '#view-main');
      await page.click('#to-import');
      await page.fill('#import-text', 'name\n…');
      await page.click('#import-parse');
      await expectText(page, '#import-summary', '识别到 5000 条。核对一下标题，然后点「全部导入」。');
      await page.click('#import-run');
      for (let i = 0; i < 3; i += 1) {
        await until(page, () => window.__tuqTest.heldCount('save_entry') === 1, null, 'a save waits');
        await host.release('save_entry', { value: { uuid: 'u-new-' + i, kind: 'login', title: 'x', fields: [] } });
      }
      await until(page, () => window.__tuqTest.heldCount('save_entry') === 1, null, 'the fourth save waits');
      await expectText(page, '#import-output', '正在导入…');
      await expectText(page, '#import-summary', '进度 3 / 5000 条');
      assert.equal(await page.locator('#import-cancel').isEnabled(), true);
      await env.shot(page, 'import-progress');
      await page.click('#import-cancel');
      await expectShown(page, '#import', false);
      await host.release('save_entry', { value: { uuid: 'u-new-3', kind: 'login', title: 'x', fields: [] } });
      await settle(page);
      assert.equal((await host.calls('save_entry')).length, 4, 'no row is sent after 取消');
    },
  },
  {
    name: 'each password-like field of the editor has 生成, which fills a new 20-character password that is saved like a typed one',
    async run(env) {
      const made = ['Kq3-vX8_pL2mN9rT4wZ1', 'Hh7_tY2-bN5cV8xQ3sD6'];
      const { page, host } = await openVault(env, {
        handlers: {
          generate_password: () => {
            window.__made = (window.__made || 0) + 1;
            return window.__made === 1 ? 'Kq3-vX8_pL2mN9rT4wZ1' : 'Hh7_tY2-bN5cV8xQ3sD6';
          },
          save_entry: (args) => ({ uuid: 'u-new', kind: args.kind, title: args.title, fields: [] }),
        },
      });
      await expectShown(page, '#view-main');
      await page.click('#new-entry');
      await expectShown(page, '#editor');
      const generators = () => page.$$eval('#editor-fields button', (n) => n.filter((b) => b.textContent.trim() === '生成').map((b) => b.closest('[data-key]').dataset.key));
      assert.deepEqual(await generators(), ['password'], 'login: the password, not the two-step key');
      await page.click('#editor-kind-list [data-kind="bank"]');
      assert.deepEqual(await generators(), ['pin']);
      await page.click('#editor-kind-list [data-kind="login"]');
      await page.fill('#editor-name', '新站点');
      await page.click('[data-key="password"] button:has-text("生成")');
      await until(page, (v) => document.getElementById('field-password').value === v, made[0], 'the generated password filled in');
      assert.deepEqual((await host.calls('generate_password')).map((c) => c.args), [{ length: 20 }]);
      assert.equal(await page.getAttribute('#field-password', 'type'), 'password', 'it stays masked until shown');
      await page.click('[data-key="password"] button:has-text("生成")');
      await until(page, (v) => document.getElementById('field-password').value === v, made[1], 'a second press makes another');
      await page.click('#editor-save');
      await until(page, () => window.__tuqTest.callsOf('save_entry').length === 1, null, 'saved');
      assert.equal((await host.calls('save_entry'))[0].args.fields.password, made[1]);
    },
  },
  {
    name: 'a save from the editor carries the version its entry was opened with; a new entry carries none',
    async run(env) {
      const { page, host } = await openVault(env, {
        handlers: { save_entry: (args) => ({ uuid: args.uuid || 'u-new', kind: args.kind, title: args.title, fields: [] }) },
      });
      await expectShown(page, '#view-main');
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await page.click('#detail-body .detail-actions .primary');
      await expectShown(page, '#editor');
      await page.click('#editor-save');
      await until(page, () => window.__tuqTest.callsOf('save_entry').length === 1, null, 'saved');
      await expectShown(page, '#editor', false);
      await page.click('#new-entry');
      await page.fill('#editor-name', '新条目');
      await page.click('#editor-save');
      await until(page, () => window.__tuqTest.callsOf('save_entry').length === 2, null, 'saved again');
      const [edit, fresh] = (await host.calls('save_entry')).map((c) => c.args);
      assert.equal(edit[BASE_VERSION], 7);
      assert.equal(fresh[BASE_VERSION] ?? null, null);
    },
  },
];
