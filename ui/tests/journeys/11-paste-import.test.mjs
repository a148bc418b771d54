import { openPage, expectShown, expectText, settle, assert, until } from '../harness.mjs';
import { UNLOCKED, ALL, listHandler } from '../fixtures.mjs';
import { REAL_KINDS } from '../kinds.mjs';

function preview(overrides = {}) {
  return {
    kind: 'login',
    switched_from: null,
    title: '',
    category: null,
    tags: [],
    notes: '',
    fields: {},
    placed: [],
    unplaced: [],
    needs_title: false,
    suggested_kind: null,
    error: null,
    ...overrides,
  };
}

async function openVault(env, options = {}) {
  const opened = await openPage(env, {
    ...options,
    answers: { status: { value: UNLOCKED }, entry_kinds: { value: REAL_KINDS }, ...(options.answers || {}) },
    handlers: { list_entries: listHandler, ...(options.handlers || {}) },
    vault: ALL,
  });
  await expectShown(opened.page, '#view-main');
  await until(opened.page, () => document.querySelectorAll('#import-kind option').length === 15, null, 'kinds loaded');
  return opened;
}

async function openPasteBox(page) {
  await page.click('#new-entry');
  await page.click('#paste-box summary');
  await expectShown(page, '#paste-text');
}

export const tests = [
  {
    name: 'a bank card pasted while on login switches the kind, fills the fields and says so',
    async run(env) {
      const bank = preview({
        kind: 'bank',
        switched_from: 'login',
        fields: { account_name: '张三', card_no: '6222021234567890123', branch: '北京分行' },
        placed: [
          { key: 'account_name', label: '开户人', secret: false },
          { key: 'card_no', label: '卡号', secret: true },
          { key: 'branch', label: '开户网点', secret: false },
        ],
        needs_title: true,
        suggested_kind: 'bank',
      });
      const { page, host } = await openVault(env, { answers: { parse_paste: { value: bank } } });
      await openPasteBox(page);
      assert.equal(await page.getAttribute('#paste-text', 'placeholder'), '用户名: quobe\n密码: quartz7\n网址: https://www.example.com/login');
      await page.click('#paste-fill');
      await expectText(page, '#paste-output', '先把要识别的内容粘到上面的框里。');
      assert.ok(await page.evaluate(() => document.getElementById('paste-output').classList.contains('error')));
      assert.equal((await host.calls('parse_paste')).length, 0, 'blank text sends nothing');

      const text = '户名：张三\n卡号：6222 0212 3456 7890 123\n开户行：北京分行';
      await page.fill('#paste-text', text);
      await page.click('#paste-fill');
      await expectText(page, '#paste-output', '内容看起来是「银行信息」，已经按它填了；识别到 开户人、卡号、开户网点；还要给这一条起个标题。');
      assert.ok(!(await page.evaluate(() => document.getElementById('paste-output').classList.contains('error'))));
      assert.deepEqual((await host.calls('parse_paste'))[0].args, { kind: 'login', text });
      assert.equal(await page.inputValue('#editor-kind'), 'bank');
      await expectText(page, '#editor-subtitle', '银行信息 · 7 个专属字段');
      assert.equal(await page.inputValue('#field-card_no'), '6222021234567890123');
      assert.equal(await page.inputValue('#field-account_name'), '张三');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'editor-name', 'a missing title takes the focus');
      assert.equal(await page.inputValue('#paste-text'), text, 'the pasted text stays until the editor closes');
      await page.keyboard.press('Escape');
      await env.shot(page, 'switched to bank');

      // Closing empties the paste box; reopening starts with nothing recognised.
      await page.click('#editor-close');
      await page.click('#new-entry');
      assert.equal(await page.evaluate(() => document.getElementById('paste-box').open), false);
      assert.equal(await page.inputValue('#paste-text'), '');
      await expectShown(page, '#paste-output', false);
    },
  },
  {
    name: 'a pasted block fills only what is empty; refused lines are counted and land in the notes',
    async run(env) {
      const login = preview({
        title: 'example.com',
        notes: '这一行看不懂',
        fields: { username: 'pasted-user', password: 'Pasted-Secret', urls: 'https://example.com' },
        placed: [
          { key: 'username', label: '用户名', secret: false },
          { key: 'password', label: '密码', secret: true },
          { key: 'urls', label: '网址', secret: false },
        ],
        unplaced: [{ line: '这一行看不懂', reason: '不像任何字段' }],
      });
      const { page, host } = await openVault(env, {
        answers: { parse_paste: { value: login }, get_entry: { reject: { message: '没有这条记录' } } },
        handlers: { save_entry: (args) => ({ uuid: 'u-new', kind: args.kind, title: args.title, fields: [] }) },
      });
      await openPasteBox(page);
      await page.fill('#field-password', 'Typed-Secret');
      await page.fill('#paste-text', '用户名: pasted-user\n密码: Pasted-Secret\n网址: https://example.com\n这一行看不懂');
      await page.click('#paste-fill');
      await expectText(page, '#paste-output', '识别到 用户名、密码、网址；有 1 行没敢放进去（已放进备注）。');
      assert.equal(await page.inputValue('#editor-kind'), 'login');
      assert.equal(await page.inputValue('#field-password'), 'Typed-Secret', 'the typed password is kept');
      assert.equal(await page.inputValue('#field-username'), 'pasted-user');
      assert.equal(await page.inputValue('#editor-name'), 'example.com');
      assert.equal(await page.inputValue('#editor-notes'), '这一行看不懂');
      await env.shot(page, 'filled');
      await page.click('#editor-save');
      await expectShown(page, '#editor', false);
      const [save] = await host.calls('save_entry');
      assert.deepEqual(save.args.fields, { username: 'pasted-user', password: 'Typed-Secret', urls: 'https://example.com' });
      assert.equal(save.args.notes, '这一行看不懂');

      // Nothing recognised: the summary says so; an existing title and notes stay.
      await host.answer('parse_paste', { value: preview({ title: '别的', notes: '别的备注' }) });
      await openPasteBox(page);
      await page.fill('#editor-name', '我的标题');
      await page.fill('#editor-notes', '我的备注');
      await page.fill('#paste-text', '???');
      await page.click('#paste-fill');
      await expectText(page, '#paste-output', '什么也没认出来。');
      assert.equal(await page.inputValue('#editor-name'), '我的标题');
      assert.equal(await page.inputValue('#editor-notes'), '我的备注');
      // A refused recognition shows the host's text.
      await host.answer('parse_paste', { reject: { message: '解析出错' } });
      await page.click('#paste-fill');
      await expectText(page, '#paste-output', '解析出错');
      assert.ok(await page.isEnabled('#paste-fill'));
    },
  },
  {
    name: 'import: title gating marks the row, three rows with a failing second report 成功 2 条，失败 1 条',
    async run(env) {
      const rows = [
        preview({ title: 'GitHub', fields: { username: 'quobe', password: 'quartz7' }, placed: [{ key: 'username', label: '用户名', secret: false }, { key: 'password', label: '密码', secret: true }] }),
        preview({ title: '坏的一条', kind: 'server', switched_from: 'login', fields: { host: '10.0.0.1' }, placed: [{ key: 'host', label: '主机 / IP', secret: false }], unplaced: [{ line: 'x', reason: 'y' }] }),
        preview({ title: '', needs_title: true, notes: '只有备注', category: '工作', tags: ['导入'] }),
      ];
      const { page, host } = await openVault(env, {
        answers: { parse_import: { value: rows } },
        handlers: {
          save_entry: (args) => {
            if (args.title === '坏的一条') throw { message: '主机地址不对' };
            return { uuid: 'u-' + args.title, kind: args.kind, title: args.title, fields: [] };
          },
        },
      });
      await page.click('#to-import');
      await expectShown(page, '#import');
      assert.equal(await page.evaluate(() => document.activeElement.id), 'import-text');
      assert.ok(await page.isDisabled('#import-run'));
      assert.equal(await page.inputValue('#import-kind'), 'login', 'the first kind at first');
      await page.click('#import-parse');
      await expectText(page, '#import-output', '先把要导入的内容粘到上面的框里。');
      assert.equal((await host.calls('parse_import')).length, 0);

      await page.selectOption('#import-kind', 'website');
      await page.fill('#import-text', 'name,url,username,password\nGitHub,https://github.com,quobe,quartz7\n…');
      await page.click('#import-parse');
      await expectText(page, '#import-summary', '识别到 3 条。核对一下标题，然后点「全部导入」。');
      assert.equal((await host.calls('parse_import'))[0].args.kind, 'website');
      await expectShown(page, '#import-output', false);
      const lines = await page.$$eval('#import-list .import-row-line', (n) => n.map((x) => x.textContent));
      assert.deepEqual(lines, [
        '登录口令；识别到 用户名、密码',
        '服务器连接；（内容看起来是这种，已经按它认了）；识别到 主机 / IP；有 1 行没敢放进去（已放进备注）',
        '登录口令；什么也没认出来',
      ]);
      const marks = () => page.$$eval('#import-list .import-row', (n) => n.map((x) => x.classList.contains('needs-title')));
      assert.deepEqual(await marks(), [false, false, true]);
      assert.equal(await page.getAttribute('#import-list .import-row:nth-child(3) input', 'placeholder'), '这一条要你起个标题');
      assert.equal(await page.getAttribute('#import-list .import-row:nth-child(1) input', 'placeholder'), '标题');
      assert.ok(await page.isDisabled('#import-run'), 'a row without a title keeps the button disabled');
      await page.fill('#import-list .import-row:nth-child(3) input', '  备忘  ');
      assert.ok(await page.isEnabled('#import-run'));
      assert.deepEqual(await marks(), [false, false, false]);
      await page.fill('#import-list .import-row:nth-child(1) input', '   ');
      assert.ok(await page.isDisabled('#import-run'));
      assert.deepEqual(await marks(), [true, false, false]);
      await page.fill('#import-list .import-row:nth-child(1) input', 'GitHub 工作');
      await env.shot(page, 'preview');

      const statusBefore = (await host.calls('status')).length;
      await page.click('#import-run');
      await expectText(page, '#import-summary', '导入完成：成功 2 条，失败 1 条。');
      await expectText(page, '#import-output', '坏的一条：主机地址不对');
      assert.ok(await page.evaluate(() => document.getElementById('import-output').classList.contains('error')));
      const saves = (await host.calls('save_entry')).map((c) => c.args);
      assert.deepEqual(saves, [
        { uuid: null, kind: 'login', title: 'GitHub 工作', category: null, tags: [], notes: '', fields: { username: 'quobe', password: 'quartz7' } },
        { uuid: null, kind: 'server', title: '坏的一条', category: null, tags: [], notes: '', fields: { host: '10.0.0.1' } },
        { uuid: null, kind: 'login', title: '备忘', category: '工作', tags: ['导入'], notes: '只有备注', fields: {} },
      ]);
      assert.ok((await host.calls('status')).length > statusBefore, 'status refreshed after the import');
      await expectShown(page, '#import');
      assert.ok(await page.isEnabled('#import-cancel'));
      assert.ok(await page.isDisabled('#import-run'), 'waits for a title to be edited');
      // Only the row that did not go in stays, so a second run cannot save the others twice.
      assert.deepEqual(await page.$$eval('#import-list input', (n) => n.map((x) => x.value)), ['坏的一条']);
      await env.shot(page, 'partial');

      await host.answer('save_entry', { value: { uuid: 'u-fixed', kind: 'server', title: '好的一条', fields: [] } });
      await page.fill('#import-list input', '好的一条');
      assert.ok(await page.isEnabled('#import-run'));
      await page.click('#import-run');
      await expectShown(page, '#import', false);
      const all = (await host.calls('save_entry')).map((c) => c.args.title);
      assert.deepEqual(all, ['GitHub 工作', '坏的一条', '备忘', '好的一条']);
      assert.equal(await page.inputValue('#import-text'), '', 'a full import empties the overlay');
      assert.equal(await page.$$eval('#import-list > *', (n) => n.length), 0);
    },
  },
  {
    name: 'import: a quote left open shows the error, and only the rows before it are imported',
    async run(env) {
      const unread = '第 3 行有一个引号没有配对，从它开始到末尾的内容都没有导入。把这个引号补上或删掉，再识别一次。';
      const { page, host } = await openVault(env, {
        answers: {
          parse_import: {
            value: [
              preview({ title: '甲', fields: { password: 'pw-a' } }),
              preview({ needs_title: true, error: unread }),
            ],
          },
        },
        handlers: { save_entry: (args) => ({ uuid: 'u-' + args.title, kind: args.kind, title: args.title, fields: [] }) },
      });
      await page.click('#to-import');
      await page.fill('#import-text', '标题,密码\n甲,pw-a\n乙,"pw-b\n丙,pw-c');
      await page.click('#import-parse');
      await expectText(page, '#import-summary', '识别到 1 条。核对一下标题，然后点「全部导入」。');
      await expectText(page, '#import-output', unread);
      assert.ok(await page.evaluate(() => document.getElementById('import-output').classList.contains('error')));
      assert.equal(await page.$$eval('#import-list .import-row', (n) => n.length), 1);
      assert.ok(await page.isEnabled('#import-run'), 'the rows before the quote can still be taken');
      await page.click('#import-run');
      await expectShown(page, '#import', false);
      const saves = (await host.calls('save_entry')).map((c) => c.args.title);
      assert.deepEqual(saves, ['甲']);
    },
  },
  {
    name: 'import: nothing recognised, a refused recognition, and cancel empties the overlay',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { parse_import: { value: [] } } });
      await page.click('#to-import');
      await page.fill('#import-text', '一些看不懂的东西');
      await page.click('#import-parse');
      await expectText(page, '#import-summary', '什么都没识别出来。检查一下内容的格式，或者换一种起始类型。');
      assert.ok(await page.isDisabled('#import-run'));

      await host.answer('parse_import', { value: [preview({ title: 'A' })] });
      await page.click('#import-parse');
      await expectText(page, '#import-summary', '识别到 1 条。核对一下标题，然后点「全部导入」。');
      assert.ok(await page.isEnabled('#import-run'));
      await host.answer('parse_import', { reject: { message: '表格读不懂' } });
      await page.click('#import-parse');
      await expectText(page, '#import-output', '表格读不懂');
      assert.equal(await page.textContent('#import-summary'), '');
      assert.equal(await page.$$eval('#import-list > *', (n) => n.length), 0, 'a failure discards the preview');
      assert.ok(await page.isDisabled('#import-run'));
      await env.shot(page, 'refused');

      await page.fill('#import-text', 'name,password\nx,Secret-In-Import');
      await host.answer('parse_import', { value: [preview({ title: 'x', fields: { password: 'Secret-In-Import' } })] });
      await page.click('#import-parse');
      await expectText(page, '#import-summary', '识别到 1 条。核对一下标题，然后点「全部导入」。');
      await page.click('#import-cancel');
      await expectShown(page, '#import', false);
      const leftovers = await page.evaluate(() => ({
        text: document.getElementById('import-text').value,
        rows: document.getElementById('import-list').children.length,
        summary: document.getElementById('import-summary').textContent,
        output: document.getElementById('import-output').textContent,
      }));
      assert.deepEqual(leftovers, { text: '', rows: 0, summary: '', output: '' });
      await page.click('#to-import');
      assert.equal(await page.inputValue('#import-text'), '', 'reopening shows an empty box');
      assert.ok(await page.isDisabled('#import-run'));
      assert.equal((await host.calls('save_entry')).length, 0);
      await settle(page);
    },
  },
];
