import { openPage, expectShown, expectText, settle, assert, until, T0 } from '../harness.mjs';
import { UNLOCKED, ALL, MAIL, BANK, GAME, MAIL_DETAIL, GAME_DETAIL, listHandler } from '../fixtures.mjs';

const SECRET = 'S3cret-Value!';

function openVault(env, extra = {}) {
  return openPage(env, {
    ...extra,
    answers: {
      status: { value: UNLOCKED },
      get_entry: { value: MAIL_DETAIL },
      set_entry_favorite: { value: null },
      delete_entry: { value: null },
      ...(extra.answers || {}),
    },
    handlers: { list_entries: listHandler, ...(extra.handlers || {}) },
    vault: extra.vault || ALL,
  });
}

async function railRows(page) {
  return page.$$eval('#kind-tree-list .kind-row', (rows) =>
    rows.map((r) => [r.dataset.kind, r.querySelector('.kind-name').textContent, r.querySelector('.kind-count').textContent, r.classList.contains('active')]),
  );
}

async function listTitles(page) {
  return page.$$eval('#entry-list .entry-row .entry-title strong', (n) => n.map((x) => x.textContent));
}

function htmlHas(page, text) {
  return page.evaluate((t) => document.documentElement.outerHTML.includes(t), text);
}

export const tests = [
  {
    name: 'until the first listing answers, the rail and the title give no count: no frame shows an empty vault',
    async run(env) {
      const { page, host } = await openPage(env, {
        answers: { status: { value: UNLOCKED }, list_entries: { hold: true } },
        vault: ALL,
      });
      await expectShown(page, '#view-main');
      await until(page, () => window.__tuqTest.heldCount('list_entries') === 1, null, 'the listing asked for');
      await until(page, () => document.querySelectorAll('#kind-tree-list .kind-row').length > 1, null, 'the rail drawn');
      assert.equal(await page.textContent('#list-title'), '全部条目');
      assert.deepEqual([...new Set((await railRows(page)).map((row) => row[2]))], ['—'], 'no rail count reads as 0');
      await host.release('list_entries', { value: ALL });
      await expectText(page, '#list-title', '全部条目（' + ALL.length + '）');
      assert.equal((await railRows(page))[0][2], String(ALL.length));
    },
  },
  {
    name: 'the list with the kind rail and search: counts, titles, secondary lines and empty texts',
    async run(env) {
      const { page, host } = await openVault(env);
      await expectShown(page, '#view-main');
      await expectText(page, '#list-title', '全部条目（5）');
      const rows = await railRows(page);
      assert.equal(rows.length, 16, 'all plus fifteen kinds');
      assert.deepEqual(rows[0], ['', '全部', '5', true]);
      const count = (kind) => rows.find((r) => r[0] === kind)[2];
      assert.deepEqual([count('login'), count('bank'), count('server'), count('game'), count('wifi')], ['1', '1', '2', '1', '0']);
      assert.deepEqual(await listTitles(page), ['公司邮箱', '招商银行', '生产数据库', '测试机', '原神']);
      const second = await page.$$eval('#entry-list .entry-title small', (n) => n.map((x) => x.textContent));
      assert.deepEqual(second, ['mail.example.com', 'ssh-box', '账号：traveller']);
      const marks = await page.$$eval('#entry-list .entry-marks', (n) => n.map((x) => x.textContent));
      assert.deepEqual(marks, ['待同步', '冲突']);
      const dates = await page.$$eval('#entry-list .entry-date', (n) => n.map((x) => x.textContent));
      assert.deepEqual(dates, ['2026-03-02', '2026-03-02', '2026-03-02', '2026-03-02', '2026-03-03']);
      const stars = await page.$$eval('#entry-list .star-button', (n) => n.map((x) => [x.textContent, x.getAttribute('aria-label')]));
      assert.deepEqual(stars[0], ['★', '取消收藏：公司邮箱']);
      assert.deepEqual(stars[1], ['☆', '收藏条目：招商银行']);
      await env.shot(page, 'all');

      await page.click('#kind-tree-list .kind-row[data-kind="server"]');
      await expectText(page, '#list-title', '服务器连接（2）');
      assert.deepEqual(await listTitles(page), ['生产数据库', '测试机']);
      await page.fill('#search', ' 生产 ');
      await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 1, null, 'one match');
      assert.deepEqual(await listTitles(page), ['生产数据库']);
      const after = await railRows(page);
      assert.equal(after.find((r) => r[0] === 'server')[2], '2', 'counts never depend on the keyword');
      assert.equal(after[0][2], '5');
      const listings = (await host.calls('list_entries')).map((c) => c.args);
      assert.deepEqual(listings[listings.length - 1], { keyword: '生产', kind: null, include_deleted: null });
      assert.ok(listings.some((a) => a.keyword === null && a.kind === null), 'the unfiltered listing');
      // Each refresh names its listings' slots, so the host skips those a newer refresh overtook.
      const slots = (await host.calls('list_entries')).map((c) => [c.args.keyword, c.latest]);
      assert.ok(slots.length > 0 && slots.every(([k, latest]) => latest === (k === null ? 'entries:all' : 'entries:found')), JSON.stringify(slots));

      await page.click('#kind-tree-list .kind-row[data-kind="wifi"]');
      await expectText(page, '#list-title', 'Wi-Fi / 路由器（0）');
      await expectText(page, '#list-empty', '这个类型下还没有条目。');
      await page.click('#kind-tree-list .kind-row[data-kind=""]');
      await page.fill('#search', '');
      await expectText(page, '#list-title', '全部条目（5）');
      await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 5, null, 'all rows');
      await expectShown(page, '#list-empty', false);
    },
  },
  {
    name: 'a slow search answer never overwrites a newer one',
    async run(env) {
      const gated = (args, test) =>
        new Promise((resolve) => {
          const rows = (test.vault || []).filter((e) => !args.keyword || e.title.includes(args.keyword));
          (test.gates = test.gates || []).push({ keyword: args.keyword, go: () => resolve(rows) });
        });
      const { page } = await openVault(env);
      await expectShown(page, '#view-main');
      await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 5, null, 'rows');
      await page.evaluate(`window.__tuqTest.answer('list_entries', (${gated.toString()}))`);
      await page.fill('#search', '测');
      await page.fill('#search', '生产');
      await until(page, () => (window.__tuqTest.gates || []).length === 4, null, 'four listings');
      // Newest first: the "生产" pair, then the stale "测" pair.
      await page.evaluate(() => {
        const g = window.__tuqTest.gates;
        g[2].go();
        g[3].go();
      });
      await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 1, null, 'newer answer');
      await page.evaluate(() => {
        const g = window.__tuqTest.gates;
        g[0].go();
        g[1].go();
      });
      await settle(page);
      assert.deepEqual(await listTitles(page), ['生产数据库']);
    },
  },
  {
    name: 'opening an entry: bullets until revealed, copy with feedback, history, closing removes the nodes',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { get_entry: { hold: true } } });
      await expectShown(page, '#view-main');
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#view-detail');
      await expectShown(page, '#view-main');
      await expectText(page, '#detail-empty', '正在打开条目…');
      assert.ok(await page.locator('#entry-list .entry-row[data-uuid="u-mail"]').evaluate((n) => n.classList.contains('active')));
      await host.release('get_entry', { value: MAIL_DETAIL });
      await expectShown(page, '#detail-body');
      await expectShown(page, '#detail-empty', false);
      await expectText(page, '#detail-body .detail-titles h2', '公司邮箱');
      await expectText(page, '#detail-body .detail-titles p', '登录口令 · 工作');
      const labels = await page.$$eval('#detail-body .field-row dt', (n) => n.map((x) => x.textContent));
      assert.deepEqual(labels, ['用户名', '密码', '网址'], 'empty fields are left out');
      const pw = page.locator('#detail-body .field-row').nth(1);
      await expectText(page, '#detail-body .field-row:nth-child(2) .field-value', '••••••••••••');
      assert.equal(await htmlHas(page, SECRET), false, 'the secret is not in the document');
      await pw.locator('.reveal-button').click();
      await expectText(page, '#detail-body .field-row:nth-child(2) .field-value', SECRET);
      // One toggle pattern: the name stays, the pressed state says the value is shown.
      assert.equal(await pw.locator('.reveal-button').getAttribute('aria-label'), '显示');
      assert.equal(await pw.locator('.reveal-button').getAttribute('aria-pressed'), 'true');
      assert.equal(await page.evaluate((s) => [...document.querySelectorAll('*')].some((n) => [...n.attributes].some((a) => a.value.includes(s))), SECRET), false, 'never in an attribute');
      await env.shot(page, 'revealed');
      await pw.locator('.reveal-button').click();
      await expectText(page, '#detail-body .field-row:nth-child(2) .field-value', '••••••••••••');
      assert.equal(await htmlHas(page, SECRET), false);

      await pw.locator('.copy-button').click();
      assert.equal(await pw.locator('.copy-button').getAttribute('aria-label'), '已复制');
      assert.equal(await pw.locator('.copy-button').getAttribute('title'), '已复制');
      assert.deepEqual((await host.clipboard()).writes, [SECRET], 'copied without revealing');
      await page.clock.runFor(1250);
      assert.equal(await pw.locator('.copy-button').getAttribute('aria-label'), '复制密码');
      await page.clock.runFor(120000);
      assert.equal((await host.clipboard()).text, SECRET, 'clearing is off by default');

      await page.click('#detail-body .detail-actions .ghost');
      const writes = (await host.clipboard()).writes;
      assert.equal(writes[writes.length - 1], '标题:公司邮箱 类型:登录口令 用户名:alice@example.com 密码:S3cret-Value! 网址:https://mail.example.com https://webmail.example.com');
      await expectText(page, '#detail-body .detail-actions .ghost', '已复制');

      const sections = await page.$$eval('#detail-body .detail-section h3', (n) => n.map((x) => x.textContent));
      assert.deepEqual(sections, ['条目信息', '备注', '标签']);
      await expectText(page, '#detail-body .notes', '第一行备注\n第二行备注');
      await expectText(page, '#detail-body .detail-foot', /^更新于 2026-03-04 09:07\s*版本 7$/);

      await page.click('#detail-body .history-button');
      await expectShown(page, '#password-history-dialog');
      await expectText(page, '#password-history-title', '密码历史 · 公司邮箱');
      await expectText(page, '#password-history-subtitle', '2 条记录');
      const hist = await page.$$eval('#password-history-list .history-row strong', (n) => n.map((x) => x.textContent));
      assert.deepEqual(hist, ['密码', '密码']);
      assert.equal(await htmlHas(page, 'old-Secret-1'), false);
      await page.locator('#password-history-list .history-row').first().locator('.reveal-button').click();
      assert.equal(await htmlHas(page, 'old-Secret-1'), true);
      await expectText(page, '#password-history-list .history-row:first-child small', '修改于 2026-02-23 09:07');
      await env.shot(page, 'history');

      await page.keyboard.press('Escape');
      await expectShown(page, '#password-history-dialog', false);
      await expectShown(page, '#view-detail', true);
      assert.equal(await htmlHas(page, 'old-Secret-1'), false, 'closing the history removes its rows');

      await pw.locator('.reveal-button').click();
      assert.equal(await htmlHas(page, SECRET), true);
      const listingsBefore = (await host.calls('list_entries')).length;
      await page.click('#detail-back');
      await expectShown(page, '#view-detail', false);
      assert.equal(await page.locator('#detail-body').evaluate((n) => n.childNodes.length), 0);
      assert.equal(await htmlHas(page, SECRET), false, 'closing the drawer removes the secret');
      await until(page, (n) => window.__tuqTest.callsOf('list_entries').length > n, listingsBefore, 'list refreshed');
      await expectShown(page, '#view-main');
    },
  },
  {
    name: 'clipboard clearing: only while the clipboard still holds what was copied',
    async run(env) {
      const { page, host } = await openVault(env, {
        storage: { 'quenlet.desktop.preferences': JSON.stringify({ clipboardClearSeconds: 30 }) },
      });
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body');
      const copyOf = (i) => page.locator('#detail-body .field-row').nth(i).locator('.copy-button');
      await copyOf(1).click();
      await page.clock.runFor(10000);
      await copyOf(0).click();
      assert.equal((await host.clipboard()).text, 'alice@example.com');
      await page.clock.runFor(21000);
      assert.equal((await host.clipboard()).text, 'alice@example.com', 'the first clearing finds another value and leaves it');
      await page.clock.runFor(10000);
      assert.equal((await host.clipboard()).text, '', 'the second clearing empties it');
      // A value the user copied elsewhere meanwhile is left alone.
      await copyOf(1).click();
      await host.setClipboard({ text: 'copied elsewhere' });
      await page.clock.runFor(31000);
      assert.equal((await host.clipboard()).text, 'copied elsewhere');
      // A refused read leaves the clipboard as it is.
      await copyOf(1).click();
      await host.setClipboard({ readRefused: true });
      await page.clock.runFor(31000);
      assert.equal((await host.clipboard()).text, SECRET);
    },
  },
  {
    name: 'clipboard clearing in the desktop host: the host compares and clears, the page never reads',
    async run(env) {
      // As in the desktop web view: the page's own reads fail.
      const { page, host } = await openVault(env, {
        hostClipboard: true,
        storage: { 'quenlet.desktop.preferences': JSON.stringify({ clipboardClearSeconds: 30 }) },
      });
      await host.setClipboard({ readRefused: true });
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body');
      const copyOf = (i) => page.locator('#detail-body .field-row').nth(i).locator('.copy-button');
      await copyOf(1).click();
      assert.equal((await host.clipboard()).text, SECRET);
      await page.clock.runFor(29000);
      assert.equal((await host.clipboard()).text, SECRET, 'not before the delay');
      await page.clock.runFor(1000);
      await until(page, () => window.__tuqTest.clipboard.hostChecks.length === 1, null, 'the host was asked');
      assert.equal((await host.clipboard()).text, '', 'the host emptied it');
      // A value copied elsewhere meanwhile is left alone by the host's comparison.
      await copyOf(1).click();
      await host.setClipboard({ text: 'copied elsewhere' });
      await page.clock.runFor(30000);
      await until(page, () => window.__tuqTest.clipboard.hostChecks.length === 2, null, 'the host was asked again');
      const after = await host.clipboard();
      assert.equal(after.text, 'copied elsewhere');
      assert.deepEqual(after.hostChecks, [SECRET, SECRET], 'the host compares with what was copied');
      assert.equal(after.reads, 0, 'the page never read the clipboard');
    },
  },
  {
    name: 'copy feedback: a refused write says 复制失败; no clipboard at all says so too',
    async run(env) {
      const a = await openVault(env);
      await a.page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(a.page, '#detail-body');
      await a.host.setClipboard({ writeRefused: true });
      const button = a.page.locator('#detail-body .field-row').nth(0).locator('.copy-button');
      await button.click();
      await until(a.page, () => document.querySelector('#detail-body .copy-button').getAttribute('aria-label') === '复制失败', null, 'failure label');
      await a.page.clock.runFor(5000);
      assert.equal(await button.getAttribute('aria-label'), '复制失败', 'stays until a later copy succeeds');
      await a.host.setClipboard({ writeRefused: false });
      await button.click();
      await until(a.page, () => document.querySelector('#detail-body .copy-button').getAttribute('aria-label') === '已复制', null, 'success label');

      const b = await openVault(env, { clipboard: 'missing' });
      await b.page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(b.page, '#detail-body');
      await b.page.locator('#detail-body .field-row').nth(0).locator('.copy-button').click();
      assert.equal(await b.page.locator('#detail-body .copy-button').first().getAttribute('aria-label'), '复制失败');
    },
  },
  {
    name: 'an entry answer that arrives after a newer selection or after a lock is dropped',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { get_entry: { hold: true } } });
      await expectShown(page, '#view-main');
      await page.click('#entry-list .entry-row[data-uuid="u-game"] .ghost');
      await until(page, () => window.__tuqTest.heldCount('get_entry') === 1, null, 'one open');
      assert.equal((await host.calls('get_entry')).length, 1, 'the 详情 button opens once');
      await page.click('#entry-list .entry-row[data-uuid="u-mail"] .entry-title');
      await until(page, () => window.__tuqTest.heldCount('get_entry') === 2, null, 'two opens');
      // The first held answer (the game) is stale by now.
      await host.release('get_entry', { value: GAME_DETAIL });
      await settle(page);
      assert.equal(await page.locator('#detail-body').evaluate((n) => n.childNodes.length), 0, 'the stale answer is not drawn');
      await host.release('get_entry', { value: MAIL_DETAIL });
      await expectText(page, '#detail-body .detail-titles h2', '公司邮箱');
      await page.click('#detail-back');

      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await until(page, () => window.__tuqTest.heldCount('get_entry') === 1, null, 'held open');
      await page.evaluate(() => document.getElementById('do-lock').click());
      await expectShown(page, '#view-login');
      await host.release('get_entry', { value: MAIL_DETAIL });
      await settle(page);
      assert.equal(await page.locator('#detail-body').evaluate((n) => n.childNodes.length), 0);
      assert.equal(await htmlHas(page, SECRET), false, 'nothing secret appears after the lock');
    },
  },
  {
    name: 'favourite: the star flips at once, a refusal flips it back with the error',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { set_entry_favorite: { hold: true } } });
      await expectShown(page, '#view-main');
      const star = () => page.locator('#entry-list .entry-row[data-uuid="u-bank"] .star-button');
      await star().click();
      await expectText(page, '#entry-list .entry-row[data-uuid="u-bank"] .star-button', '★');
      assert.equal(await star().getAttribute('aria-label'), '取消收藏：招商银行');
      const [fav] = await host.calls('set_entry_favorite');
      assert.deepEqual(fav.args, { uuid: 'u-bank', favorite: true });
      assert.equal((await host.calls('get_entry')).length, 0, 'the click does not open the entry');
      await host.release('set_entry_favorite', { reject: { message: '还没有解锁' } });
      await expectText(page, '#entry-list .entry-row[data-uuid="u-bank"] .star-button', '☆');
      await expectText(page, '#sync-output', '还没有解锁');
      assert.ok(await page.locator('#sync-output').evaluate((n) => n.classList.contains('error')));
      await env.shot(page, 'refused');
      await host.answer('set_entry_favorite', { value: null });
      await page.locator('#entry-list .entry-row[data-uuid="u-mail"] .star-button').click();
      await expectText(page, '#entry-list .entry-row[data-uuid="u-mail"] .star-button', '☆');
      await settle(page);
      await expectText(page, '#entry-list .entry-row[data-uuid="u-mail"] .star-button', '☆');
    },
  },
  {
    name: 'delete: at once, then the list and the status refresh; a refusal shows on the drawer\'s line and keeps the entry',
    async run(env) {
      const { page, host } = await openVault(env);
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body');
      await page.evaluate(() => {
        window.__tuqTest.vault = window.__tuqTest.vault.filter((e) => e.uuid !== 'u-mail');
      });
      const statusBefore = (await host.calls('status')).length;
      await page.click('#detail-body .detail-actions .danger');
      await expectShown(page, '#view-detail', false);
      await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 4, null, 'four rows');
      const [del] = await host.calls('delete_entry');
      assert.deepEqual(del.args, { uuid: 'u-mail' });
      assert.ok((await host.calls('status')).length > statusBefore, 'status refreshed');
      await expectText(page, '#list-title', '全部条目（4）');

      await host.answer('delete_entry', { reject: { message: '没有这条记录' } });
      await page.click('#entry-list .entry-row[data-uuid="u-bank"]');
      await expectShown(page, '#detail-body');
      await page.click('#detail-body .detail-actions .danger');
      await expectText(page, '#detail-output', '没能删除：没有这条记录');
      await expectShown(page, '#view-detail');
      await expectShown(page, '#detail-body .field-list');
    },
  },
  {
    name: 'a failed open shows the error in the drawer; version 0 reads 等待同步',
    async run(env) {
      const { page } = await openVault(env, { answers: { get_entry: { reject: { message: '没有这条记录' } } } });
      await page.click('#entry-list .entry-row[data-uuid="u-bank"]');
      await expectText(page, '#detail-body .detail-error', '没有这条记录');
      await expectShown(page, '#detail-empty', false);
    },
  },
  {
    name: 'game ban countdown: 剩余2分钟, then 剩余1分钟 a minute later, then 正常 just after the end',
    async run(env) {
      // The page's clock stands at T0; the ban ends 90 s later, then the list is redrawn.
      const { page, host } = await openVault(env, { pausedClock: true, answers: { get_entry: { value: GAME_DETAIL } } });
      await expectShown(page, '#view-main');
      const until = T0 + 90 * 1000;
      await page.evaluate((u) => {
        const game = window.__tuqTest.vault.find((e) => e.uuid === 'u-game');
        game.status = { kind: 'temporary_ban', label: '临时封禁', until: u };
      }, until);
      const detail = JSON.parse(JSON.stringify(GAME_DETAIL));
      detail.fields.find((f) => f.key === 'ban_until').value = String(until);
      await host.answer('get_entry', { value: detail });
      await page.click('#kind-tree-list .kind-row[data-kind=""]');
      const badge = '#entry-list .entry-row[data-uuid="u-game"] .badge';
      await expectText(page, badge, '临时封禁 · 剩余2分钟');
      await page.click('#entry-list .entry-row[data-uuid="u-game"]');
      await expectShown(page, '#detail-body');
      await expectText(page, '#detail-body .game-status .badge', '临时封禁 · 剩余2分钟');
      const end = new Date(until);
      const pad = (n) => String(n).padStart(2, '0');
      await expectText(page, '#detail-body .game-status .dim', `预计解封：${end.getFullYear()}-${pad(end.getMonth() + 1)}-${pad(end.getDate())} ${pad(end.getHours())}:${pad(end.getMinutes())}`);
      await expectText(page, '#detail-body .detail-foot .version', '等待同步');
      const labels = await page.$$eval('#detail-body .field-row dt', (n) => n.map((x) => x.textContent));
      assert.deepEqual(labels, ['游戏账号', '密码'], 'the ban fields are internal');
      await page.clock.runFor(60000);
      await expectText(page, badge, '临时封禁 · 剩余1分钟');
      await expectText(page, '#detail-body .game-status .badge', '临时封禁 · 剩余1分钟');
      await page.clock.runFor(31000);
      await expectText(page, badge, '正常');
      await expectText(page, '#detail-body .game-status .badge', '正常');
      await page.click('#detail-body .detail-actions .ghost');
      const text = await page.evaluate(() => window.__tuqTest.clipboard.text);
      assert.equal(text, '标题:原神 类型:游戏账号 游戏账号:traveller 密码:paimon-123 账号状态:正常');
    },
  },
];
