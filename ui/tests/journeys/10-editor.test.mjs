import { openPage, expectShown, expectText, settle, assert, until, T0 } from '../harness.mjs';
import { UNLOCKED, ALL, MAIL_DETAIL, listHandler, field } from '../fixtures.mjs';
import { REAL_KINDS } from '../kinds.mjs';

const HOUR = 3600 * 1000;
// The page's formatTime in its time zone (the browser runs in Asia/Shanghai).
const localMinute = (ms) =>
  new Intl.DateTimeFormat('sv-SE', { timeZone: 'Asia/Shanghai', year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit' }).format(ms);
const DAY = 24 * HOUR;
const WIDE = ['urls', 'private_key', 'bind_info', 'recovery_codes', 'address', 'mnemonic', 'api_token', 'console_url'];
const HEADINGS = {
  login: '登录资料', bank: '账户资料', payment: '支付资料', email: '邮箱资料', website: '网站资料', social: '账号资料',
  game: '账号资料', identity: '证件资料', wifi: '网络资料', wallet: '钱包资料', note: '笔记内容', server: '连接资料',
  api: '密钥资料', cdkey: '授权资料', other: '其他信息',
};
const TITLE_LABELS = { bank: '银行名称', payment: '支付平台', social: '社交平台', game: '游戏 / 平台', identity: '证件名称', wifi: '网络名称（SSID）', wallet: '钱包名称', api: '服务 / 项目名称' };

function savedDetail(args, uuid = 'u-new') {
  const table = (REAL_KINDS.find((k) => k.value === args.kind) || { fields: [] }).fields;
  return {
    uuid: args.uuid || uuid,
    kind: args.kind,
    title: args.title,
    category: args.category,
    tags: args.tags || [],
    notes: args.notes || '',
    favorite: false,
    password_history: [],
    fields: table.map((d) => field(d.key, d.label, d.ty, (args.fields || {})[d.key] || '')),
    created_at: 1,
    updated_at: 1,
    version: 0,
  };
}

async function openVault(env, options = {}) {
  const opened = await openPage(env, {
    ...options,
    answers: { status: { value: UNLOCKED }, entry_kinds: { value: REAL_KINDS }, ...(options.answers || {}) },
    handlers: { list_entries: listHandler, ...(options.handlers || {}) },
    vault: options.vault || ALL,
  });
  await expectShown(opened.page, '#view-main');
  await until(opened.page, () => document.querySelectorAll('#editor-kind-list button').length === 15, null, 'kind navigation drawn');
  return opened;
}

// What the editor shows for the current kind: one record per field control.
function readFields(page) {
  return page.evaluate(() =>
    Array.from(document.querySelectorAll('#editor-fields > .editor-field')).map((wrap) => {
      const control = wrap.querySelector('input, textarea, select');
      const caption = wrap.querySelector('label.field-label') || wrap.querySelector('label.check span');
      return {
        key: wrap.dataset.key,
        label: caption ? caption.textContent : '',
        tag: control.tagName.toLowerCase(),
        type: control.type,
        id: control.id,
        wide: wrap.classList.contains('wide'),
        toggle: wrap.querySelector('.secret-toggle') ? wrap.querySelector('.secret-toggle').getAttribute('aria-label') : null,
      };
    }),
  );
}

export const tests = [
  {
    name: 'every kind shows its own fields with their labels, controls and the editor texts of that kind',
    async run(env) {
      const { page } = await openVault(env);
      await page.click('#new-entry');
      await expectShown(page, '#editor');
      await expectText(page, '#editor-title', '新建条目');
      await expectText(page, '#editor-save', '保存条目');
      await expectText(page, '#editor-mode-note', '保存后将自动加入当前类型');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'editor-name');
      const groups = await page.$$eval('#editor-kind-list .editor-kind-group', (n) => n.map((x) => x.textContent));
      assert.deepEqual(groups, ['账号与财务', '身份与设备', '技术与授权']);

      for (const kind of REAL_KINDS) {
        await page.click(`#editor-kind-list button[data-kind="${kind.value}"]`);
        assert.equal(await page.inputValue('#editor-kind'), kind.value);
        const pressed = await page.$$eval('#editor-kind-list button[aria-pressed="true"]', (n) => n.map((x) => x.dataset.kind));
        assert.deepEqual(pressed, [kind.value]);
        const own = kind.value === 'game' ? kind.fields.length - 3 : kind.fields.length;
        await expectText(page, '#editor-subtitle', `${kind.label} · ${own} 个专属字段`);
        await expectText(page, '#editor-detail-heading', HEADINGS[kind.value]);
        await expectText(page, '#editor-name-label', TITLE_LABELS[kind.value] || '标题');
        const picker = kind.value === 'bank' || kind.value === 'game';
        assert.equal(await page.isVisible('#title-picker-toggle'), picker, kind.value + ' picker toggle');
        assert.equal(await page.getAttribute('#editor-name', 'role'), picker ? 'combobox' : null);

        const expected = [];
        for (const def of kind.fields) {
          if (kind.value === 'game' && ['ban_duration', 'ban_unit', 'ban_until'].includes(def.key)) continue;
          if (kind.value === 'game' && def.key === 'ban_status') {
            expected.push({ key: 'ban_status', label: '账号状态', tag: 'select', type: 'select-one', id: 'field-ban_status', wide: true, toggle: null });
            continue;
          }
          const control = {
            bool: ['input', 'checkbox'],
            multiline: ['textarea', 'textarea'],
            secret: ['input', 'password'],
            text: ['input', 'text'],
          }[def.ty];
          expected.push({
            key: def.key,
            label: def.label,
            tag: control[0],
            type: control[1],
            id: 'field-' + def.key,
            wide: def.ty === 'multiline' || WIDE.includes(def.key),
            toggle: def.ty === 'secret' ? '显示内容' : null,
          });
        }
        assert.deepEqual(await readFields(page), expected, kind.value + ' fields');
      }
      await page.click('#editor-kind-list button[data-kind="server"]');
      await env.shot(page, 'server kind');
      await page.click('#editor-kind-list button[data-kind="bank"]');
      await page.keyboard.press('Escape');
      await page.click('#editor-cancel');
      await expectShown(page, '#editor', false);
      assert.equal(await page.$$eval('#editor-fields > *', (n) => n.length), 0, 'closing removes the controls');
    },
  },
  {
    name: 'a value typed under one kind is never sent under another; switching back shows it again',
    async run(env) {
      const { page, host } = await openVault(env, {
        handlers: { save_entry: (args) => ({ uuid: 'u-new', kind: args.kind, title: args.title, category: null, tags: [], notes: '', favorite: false, password_history: [], fields: [], created_at: 1, updated_at: 1, version: 0 }) },
      });
      await page.click('#new-entry');
      assert.equal(await page.inputValue('#editor-kind'), 'login', 'no rail filter: the first listed kind');
      await page.fill('#field-username', 'alice');
      await page.fill('#field-password', 'Login-Secret-1');
      // The eye switches the input between hidden and shown text.
      await page.click('#field-password + .secret-toggle');
      assert.equal(await page.getAttribute('#field-password', 'type'), 'text');
      assert.equal(await page.getAttribute('#field-password + .secret-toggle', 'aria-label'), '显示内容');
      assert.equal(await page.getAttribute('#field-password + .secret-toggle', 'aria-pressed'), 'true');
      await page.click('#field-password + .secret-toggle');
      assert.equal(await page.getAttribute('#field-password', 'type'), 'password');

      await page.click('#editor-kind-list button[data-kind="bank"]');
      assert.equal(await page.locator('#field-password').count(), 0);
      await page.fill('#field-card_no', '6222 0000 1111 2222');
      await page.click('#editor-kind-list button[data-kind="login"]');
      assert.equal(await page.inputValue('#field-password'), 'Login-Secret-1', 'switching back shows the typed password');
      assert.equal(await page.inputValue('#field-username'), 'alice');
      // The hidden selector is the one source of the kind: a change event re-renders too.
      await page.evaluate(() => {
        const select = document.getElementById('editor-kind');
        select.value = 'bank';
        select.dispatchEvent(new Event('change'));
      });
      assert.equal(await page.inputValue('#field-card_no'), '6222 0000 1111 2222');
      await page.fill('#editor-name', '  我的工资卡 ');
      await page.click('#editor-save');
      await expectShown(page, '#editor', false);
      const [save] = await host.calls('save_entry');
      assert.deepEqual(save.args, {
        uuid: null,
        kind: 'bank',
        title: '  我的工资卡 ',
        category: null,
        tags: [],
        notes: '',
        fields: { card_no: '6222 0000 1111 2222' },
      });
    },
  },
  {
    name: 'a checkbox left alone is not sent; ticked it is "true", ticked and unticked "false"',
    async run(env) {
      const { page, host } = await openVault(env, {
        handlers: { save_entry: (args) => ({ uuid: '', kind: args.kind, title: args.title, fields: [] }) },
      });
      const cases = [
        [[], undefined],
        [['check'], 'true'],
        [['check', 'uncheck'], 'false'],
      ];
      for (const [steps, expected] of cases) {
        await page.click('#new-entry');
        await page.click('#editor-kind-list button[data-kind="cdkey"]');
        await page.fill('#field-product', '某游戏');
        for (const step of steps) await page[step]('#field-redeemed');
        await page.click('#editor-save');
        await expectShown(page, '#editor', false);
        const calls = await host.calls('save_entry');
        const fields = calls[calls.length - 1].args.fields;
        assert.equal(fields.redeemed, expected, JSON.stringify(steps));
        assert.equal(fields.product, '某游戏');
      }
    },
  },
  {
    name: 'saving a new entry closes and empties the editor, refreshes list and status, and opens the entry',
    async run(env) {
      const { page, host } = await openVault(env, {
        handlers: {
          save_entry: (args) => ({ uuid: 'u-new', kind: args.kind, title: args.title, category: null, tags: [], notes: args.notes, favorite: false, password_history: [], fields: [{ key: 'host', label: '主机 / IP', ty: 'text', value: args.fields.host, secret: false }], created_at: 1, updated_at: 1, version: 0 }),
          get_entry: (args) => ({ uuid: args.uuid, kind: 'server', title: '新服务器', category: null, tags: [], notes: '', favorite: false, password_history: [], fields: [{ key: 'host', label: '主机 / IP', ty: 'text', value: '10.0.0.1', secret: false }], created_at: 1, updated_at: 1, version: 0 }),
        },
      });
      // With the rail on server, a new entry starts as server.
      await page.click('#kind-tree-list button[data-kind="server"]');
      await page.click('#new-entry');
      assert.equal(await page.inputValue('#editor-kind'), 'server');
      await page.fill('#editor-name', '新服务器');
      await page.fill('#field-host', '10.0.0.1');
      await page.fill('#field-password', 'root-pw');
      await page.fill('#editor-notes', '机房 A');
      const before = { list: (await host.calls('list_entries')).length, status: (await host.calls('status')).length };
      await page.click('#editor-save');
      await expectShown(page, '#editor', false);
      await until(page, () => window.__tuqTest.callsOf('get_entry').length === 1, null, 'the saved entry opens');
      const [save] = await host.calls('save_entry');
      assert.deepEqual(save.args.fields, { host: '10.0.0.1', password: 'root-pw' });
      assert.equal(save.args.notes, '机房 A');
      assert.equal((await host.calls('get_entry'))[0].args.uuid, 'u-new');
      assert.ok((await host.calls('list_entries')).length > before.list, 'entries refreshed');
      assert.ok((await host.calls('status')).length > before.status, 'status refreshed after a save');
      await expectShown(page, '#view-detail');
      await expectText(page, '#detail-body h2', '新服务器');
      const leftovers = await page.evaluate(() => ({
        name: document.getElementById('editor-name').value,
        notes: document.getElementById('editor-notes').value,
        fields: document.getElementById('editor-fields').children.length,
        secretInDom: document.getElementById('editor').outerHTML.includes('root-pw'),
      }));
      assert.deepEqual(leftovers, { name: '', notes: '', fields: 0, secretInDom: false });
      assert.ok(await page.isEnabled('#editor-save'));
    },
  },
  {
    name: 'editing keeps the category and tags, shows the history; a refused save keeps everything typed',
    async run(env) {
      const { page, host } = await openVault(env, {
        answers: { get_entry: { value: MAIL_DETAIL } },
        handlers: {
          save_entry: (args) => {
            window.__saves = (window.__saves || 0) + 1;
            if (window.__saves === 1) throw { message: '标题太长了' };
            return { ...args, favorite: true, password_history: [], fields: [], created_at: 1, updated_at: 2, version: 0 };
          },
        },
      });
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectText(page, '#detail-body h2', '公司邮箱');
      await page.click('#detail-body .detail-actions button.primary');
      await expectShown(page, '#editor');
      await expectShown(page, '#view-detail');
      await expectText(page, '#editor-title', '编辑条目');
      await expectText(page, '#editor-save', '保存修改');
      await expectText(page, '#editor-mode-note', '修改会同步到已登录设备');
      assert.equal(await page.inputValue('#editor-name'), '公司邮箱');
      assert.equal(await page.inputValue('#editor-notes'), '第一行备注\n第二行备注');
      assert.equal(await page.inputValue('#field-password'), 'S3cret-Value!');
      assert.equal(await page.inputValue('#field-urls'), 'https://mail.example.com\nhttps://webmail.example.com');
      await expectText(page, '#editor-password-history', '密码历史 · 2');
      await page.click('#editor-password-history');
      await expectShown(page, '#password-history-dialog');
      await page.click('#password-history-close');

      await page.fill('#field-password', 'New-Secret-2');
      await page.click('#editor-save');
      await expectText(page, '#editor-output', '标题太长了');
      assert.ok(await page.evaluate(() => document.getElementById('editor-output').classList.contains('error')));
      await expectShown(page, '#editor-mode-note', false);
      assert.equal(await page.inputValue('#field-password'), 'New-Secret-2', 'a refused save keeps what was typed');
      assert.ok(await page.isEnabled('#editor-save'));
      await env.shot(page, 'refused save');

      await page.click('#editor-save');
      await expectShown(page, '#editor', false);
      const saves = await host.calls('save_entry');
      assert.equal(saves.length, 2);
      const sent = saves[1].args;
      assert.equal(sent.uuid, 'u-mail');
      assert.equal(sent.kind, 'login');
      assert.equal(sent.category, '工作', 'the category the entry had goes back');
      assert.deepEqual(sent.tags, ['邮箱', '常用'], 'the tags the entry had go back');
      assert.deepEqual(sent.fields, {
        username: 'alice@example.com',
        password: 'New-Secret-2',
        urls: 'https://mail.example.com\nhttps://webmail.example.com',
      });
    },
  },
  {
    name: 'bank pick list: search words, keyboard navigation both ways, Enter, Escape and the no-match line',
    async run(env) {
      const { page } = await openVault(env, { vault: [] });
      await page.click('#new-entry');
      await page.click('#editor-kind-list button[data-kind="bank"]');
      // Focus after the kind button opens the list with every bank.
      await expectShown(page, '#bank-name-options');
      assert.equal(await page.locator('#bank-name-options [role="option"]').count(), 239);
      assert.equal(await page.getAttribute('#editor-name', 'aria-expanded'), 'true');
      assert.equal(await page.getAttribute('#editor-name', 'placeholder'), '搜索或输入银行名称');
      await env.shot(page, 'bank list');

      await page.fill('#editor-name', 'ICBC');
      assert.deepEqual(await page.$$eval('#bank-name-options [role="option"]', (n) => n.map((x) => x.textContent)), ['中国工商银行']);
      await page.fill('#editor-name', '招行');
      assert.deepEqual(await page.$$eval('#bank-name-options [role="option"]', (n) => n.map((x) => x.textContent)), ['招商银行']);

      await page.fill('#editor-name', '农村商业银行');
      const names = await page.$$eval('#bank-name-options [role="option"]', (n) => n.map((x) => x.textContent));
      assert.ok(names.length > 3);
      await page.keyboard.press('ArrowUp');
      const activeId = () => page.getAttribute('#editor-name', 'aria-activedescendant');
      const selected = () => page.$$eval('#bank-name-options [aria-selected="true"]', (n) => n.map((x) => x.textContent));
      assert.equal(await activeId(), 'bank-name-option-' + (names.length - 1), 'Arrow Up in a fresh list activates the last');
      assert.deepEqual(await selected(), [names[names.length - 1]]);
      await page.keyboard.press('ArrowDown');
      assert.equal(await activeId(), 'bank-name-option-0', 'from the last, Arrow Down goes to the first');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      assert.equal(await activeId(), 'bank-name-option-' + (names.length - 1), 'from the first, Arrow Up goes to the last');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      assert.equal(await page.inputValue('#editor-name'), names[1]);
      await expectShown(page, '#bank-name-options', false);
      assert.equal(await page.getAttribute('#editor-name', 'aria-expanded'), 'false');

      // Arrow Down reopens a closed list; Escape closes it and nothing else.
      await page.fill('#editor-name', '');
      await page.keyboard.press('Escape');
      await expectShown(page, '#bank-name-options', false);
      await page.keyboard.press('ArrowDown');
      await expectShown(page, '#bank-name-options');
      assert.equal(await activeId(), 'bank-name-option-0');
      await page.keyboard.press('Escape');
      await expectShown(page, '#bank-name-options', false);
      await expectShown(page, '#editor');

      await page.fill('#editor-name', '火星第一银行');
      await expectText(page, '#bank-name-options', '没有匹配的银行，可直接使用当前名称');
      assert.equal(await page.locator('#bank-name-options [role="option"]').count(), 0);
      await page.keyboard.press('Enter');
      assert.equal(await page.inputValue('#editor-name'), '火星第一银行', 'the typed title stays');

      // A click on an option takes it and keeps the focus in the title.
      await page.fill('#editor-name', '建行');
      await page.click('#bank-name-option-0');
      assert.equal(await page.inputValue('#editor-name'), '中国建设银行');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'editor-name');
      await expectShown(page, '#bank-name-options', false);
      // The toggle opens and closes; a click elsewhere closes.
      await page.click('#title-picker-toggle');
      await expectShown(page, '#bank-name-options');
      await page.click('#title-picker-toggle');
      await expectShown(page, '#bank-name-options', false);
      await page.click('#title-picker-toggle');
      await page.click('#editor-notes');
      await expectShown(page, '#bank-name-options', false);
      // Another kind leaves picker mode.
      await page.click('#editor-kind-list button[data-kind="login"]');
      assert.equal(await page.getAttribute('#editor-name', 'role'), null);
      await page.keyboard.press('ArrowDown');
      await expectShown(page, '#bank-name-options', false);
    },
  },
  {
    name: 'game pick list shows categories; a name matching nothing keeps the typed title',
    async run(env) {
      const { page } = await openVault(env, { vault: [] });
      await page.click('#new-entry');
      await page.click('#editor-kind-list button[data-kind="game"]');
      assert.equal(await page.locator('#bank-name-options [role="option"]').count(), 78);
      await page.fill('#editor-name', 'steam');
      assert.deepEqual(
        await page.$$eval('#bank-name-options [role="option"]', (n) => n.map((x) => [x.children[0].textContent, x.children[1].textContent])),
        [['Steam', '游戏平台']],
      );
      await page.fill('#editor-name', 'Genshin');
      assert.deepEqual(
        await page.$$eval('#bank-name-options [role="option"]', (n) => n.map((x) => [x.children[0].textContent, x.children[1].textContent])),
        [['原神', '游戏']],
      );
      await page.fill('#editor-name', '暴雪');
      assert.deepEqual(await page.$$eval('#bank-name-options .title-option-name', (n) => n.map((x) => x.textContent)), ['战网']);
      await page.fill('#editor-name', '不存在的游戏');
      await expectText(page, '#bank-name-options', '没有匹配的游戏或平台，可直接使用当前名称');
      await env.shot(page, 'game no match');
      await page.keyboard.press('Escape');
      assert.equal(await page.inputValue('#editor-name'), '不存在的游戏');
    },
  },
  {
    name: 'game ban editor: none by default, temporary with 24 hours from now, an ended ban reopens as none',
    async run(env) {
      const ended = {
        uuid: 'u-game', kind: 'game', title: '原神', category: null, tags: [], notes: '', favorite: false, password_history: [],
        fields: REAL_KINDS.find((k) => k.value === 'game').fields.map((d) => field(d.key, d.label, d.ty, ({
          account: 'traveller', ban_status: 'temporary', ban_duration: '3', ban_unit: 'day', ban_until: String(T0 - DAY),
        })[d.key] || '')),
        created_at: 1, updated_at: 1, version: 3,
      };
      const { page, host } = await openVault(env, {
        answers: { get_entry: { value: ended } },
        handlers: { save_entry: (args) => ({ uuid: args.uuid || 'u-g2', kind: 'game', title: args.title, fields: [] }) },
      });
      await page.click('#new-entry');
      await page.click('#editor-kind-list button[data-kind="game"]');
      await page.keyboard.press('Escape');
      await expectText(page, '#editor-subtitle', '游戏账号 · 9 个专属字段');
      assert.equal(await page.inputValue('#field-ban_status'), 'none');
      assert.equal(await page.$eval('#field-ban_status', (s) => s.selectedOptions[0].textContent), '未封禁');
      await expectShown(page, '#field-ban_duration', false);
      await page.selectOption('#field-ban_status', 'temporary');
      await expectShown(page, '#field-ban_duration');
      assert.equal(await page.inputValue('#field-ban_duration'), '24');
      assert.equal(await page.inputValue('#field-ban_unit'), 'hour');
      const clickedAt = await page.evaluate(() => Date.now());
      const shownEnd = await page.textContent('.ban-preview');
      await env.shot(page, 'temporary ban');
      await page.fill('#editor-name', '王者荣耀');
      await page.keyboard.press('Escape');
      await page.fill('#field-account', 'player1');
      await page.click('#editor-save');
      await expectShown(page, '#editor', false);
      let [save] = await host.calls('save_entry');
      const until = Number(save.args.fields.ban_until);
      assert.ok(Math.abs(until - (clickedAt + 24 * HOUR)) < 5000, 'the end is 24 hours from the choice');
      assert.equal(shownEnd, '预计解封：' + localMinute(until), 'the preview shows that end');
      assert.deepEqual(save.args.fields, {
        account: 'player1',
        ban_status: 'temporary',
        ban_duration: '24',
        ban_unit: 'hour',
        ban_until: String(until),
      });

      // A unit change counts again from now; back to none empties the three detail fields.
      await page.click('#new-entry');
      await page.click('#editor-kind-list button[data-kind="game"]');
      await page.selectOption('#field-ban_status', 'temporary');
      await page.fill('#field-ban_duration', '2');
      await page.selectOption('#field-ban_unit', 'day');
      await page.fill('#field-ban_duration', '2');
      await page.selectOption('#field-ban_status', 'permanent');
      await expectShown(page, '#field-ban_duration', false);
      await page.click('#editor-save');
      await expectShown(page, '#editor', false);
      save = (await host.calls('save_entry'))[1];
      assert.deepEqual(save.args.fields, { ban_status: 'permanent' });

      // An entry whose temporary ban ended yesterday opens as none and sends none alone.
      await page.click('#entry-list .entry-row[data-uuid="u-game"]', { position: { x: 80, y: 20 } });
      await expectText(page, '#detail-body h2', '原神');
      await page.click('#detail-body .detail-actions button.primary');
      await expectShown(page, '#editor');
      assert.equal(await page.inputValue('#field-ban_status'), 'none');
      await page.click('#editor-save');
      await expectShown(page, '#editor', false);
      save = (await host.calls('save_entry'))[2];
      assert.deepEqual(save.args.fields, { account: 'traveller', ban_status: 'none' });
    },
  },
  {
    name: 'a running ban keeps its stored end until something changes; a change counts again from now',
    async run(env) {
      const running = {
        uuid: 'u-game', kind: 'game', title: '原神', category: null, tags: [], notes: '', favorite: false, password_history: [],
        fields: REAL_KINDS.find((k) => k.value === 'game').fields.map((d) => field(d.key, d.label, d.ty, ({
          ban_status: 'temporary', ban_duration: '3', ban_unit: 'day', ban_until: String(T0 + 2 * HOUR),
        })[d.key] || '')),
        created_at: 1, updated_at: 1, version: 3,
      };
      const { page, host } = await openVault(env, {
        answers: { get_entry: { value: running } },
        handlers: { save_entry: (args) => ({ uuid: 'u-game', kind: 'game', title: args.title, fields: [] }) },
      });
      await page.click('#entry-list .entry-row[data-uuid="u-game"]', { position: { x: 80, y: 20 } });
      await expectText(page, '#detail-body h2', '原神');
      await page.click('#detail-body .detail-actions button.primary');
      assert.equal(await page.inputValue('#field-ban_status'), 'temporary');
      assert.equal(await page.inputValue('#field-ban_duration'), '3');
      assert.equal(await page.inputValue('#field-ban_unit'), 'day');
      await page.click('#editor-save');
      await expectShown(page, '#editor', false);
      let save = (await host.calls('save_entry'))[0];
      assert.deepEqual(save.args.fields, { ban_status: 'temporary', ban_duration: '3', ban_unit: 'day', ban_until: String(T0 + 2 * HOUR) });

      await page.click('#entry-list .entry-row[data-uuid="u-game"]', { position: { x: 80, y: 20 } });
      await expectText(page, '#detail-body h2', '原神');
      await page.click('#detail-body .detail-actions button.primary');
      await page.fill('#field-ban_duration', '1');
      await page.click('#editor-save');
      await expectShown(page, '#editor', false);
      save = (await host.calls('save_entry'))[1];
      const changedAt = await page.evaluate(() => Date.now());
      assert.ok(Math.abs(Number(save.args.fields.ban_until) - (changedAt + DAY)) < 5000, 'one day from the change');
      assert.equal(save.args.fields.ban_duration, '1');
    },
  },
  {
    name: 'the pending count follows a save, a favourite change and a delete',
    async run(env) {
      const { page, host } = await openVault(env, {
        answers: { get_entry: { value: MAIL_DETAIL }, set_entry_favorite: { value: null }, delete_entry: { value: null } },
        handlers: { save_entry: (args) => ({ uuid: 'u-mail', kind: args.kind, title: args.title, fields: [] }) },
      });
      const statusCalls = async () => (await host.calls('status')).length;
      await host.answer('status', { value: { ...UNLOCKED, pending: 1 } });
      let before = await statusCalls();
      await page.click('#entry-list .entry-row[data-uuid="u-mail"] .star-button');
      await until(page, (n) => window.__tuqTest.callsOf('status').length > n, before, 'status after a favourite');
      await expectText(page, '#sync-state', '待同步 1 条');

      await host.answer('status', { value: { ...UNLOCKED, pending: 2 } });
      before = await statusCalls();
      await page.click('#new-entry');
      await page.fill('#editor-name', '新的');
      await page.click('#editor-save');
      await until(page, (n) => window.__tuqTest.callsOf('status').length > n, before, 'status after a save');
      await expectText(page, '#sync-state', '待同步 2 条');

      await host.answer('status', { value: { ...UNLOCKED, pending: 3 } });
      before = await statusCalls();
      await expectText(page, '#detail-body h2', '公司邮箱');
      await page.click('#detail-body .detail-actions button.danger');
      await until(page, (n) => window.__tuqTest.callsOf('status').length > n, before, 'status after a delete');
      await expectText(page, '#sync-state', '待同步 3 条');
      await settle(page);
    },
  },
  {
    name: 'below 760 px the kinds become one scrolling row above a one-column form',
    async run(env) {
      const { page } = await openVault(env, { viewport: { width: 720, height: 560 } });
      await page.click('#new-entry');
      await page.click('#editor-kind-list button[data-kind="server"]');
      const layout = await page.evaluate(() => {
        const nav = document.getElementById('editor-kind-list');
        const fields = document.getElementById('editor-fields');
        const card = document.querySelector('.editor-card').getBoundingClientRect();
        return {
          navDisplay: getComputedStyle(nav).display,
          navOverflowX: getComputedStyle(nav).overflowX,
          groupsShown: Array.from(nav.querySelectorAll('.editor-kind-group')).some((g) => getComputedStyle(g).display !== 'none'),
          columns: getComputedStyle(fields).gridTemplateColumns.split(' ').length,
          noteShown: getComputedStyle(document.getElementById('editor-mode-note')).display !== 'none',
          fitsHeight: card.height <= window.innerHeight - 56,
        };
      });
      assert.deepEqual(layout, { navDisplay: 'flex', navOverflowX: 'auto', groupsShown: false, columns: 1, noteShown: false, fitsHeight: true });
    },
  },
];
