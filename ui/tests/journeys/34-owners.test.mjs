// One owner for each status line and control, every answer that can arrive late through the
// ticket, one show/hide toggle, and the texts a person reads after a conflict, a failed listing,
// an import or a title with a direction override.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, expectShown, expectText, settle, assert, until, statusDto } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, listHandler, summary } from '../fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiRoot = path.resolve(here, '..', '..');
const CODE = 'TQ-7K3M-Q9XD-2B8F-LW4C-HN6R';

function report(overrides = {}) {
  return { pulled: 0, pushed: 0, conflicts: 0, noop: true, cursor: 10, error: '', at: 1, outcome: 'noop', ...overrides };
}

// The page's own scripts, by file name; the self-test driver, which reads every screen to judge
// it, is no screen.
function pageSources() {
  const sources = {};
  for (const name of fs.readdirSync(uiRoot)) {
    if (name.endsWith('.js') && name !== 'self-test.js') sources[name] = fs.readFileSync(path.join(uiRoot, name), 'utf8');
  }
  return sources;
}

function filesNaming(sources, id) {
  return Object.keys(sources).filter((name) => sources[name].includes("'" + id + "'")).sort();
}

// A vault that a lock really locks: listings are refused while locked and a login opens it again.
function lockAware(args, test) {
  if (test.locked) throw { message: '还没有解锁' };
  return (test.vault || []).filter((e) => !args.keyword || e.title.includes(args.keyword));
}

async function openVault(env, options = {}) {
  const opened = await openPage(env, {
    ...options,
    answers: { status: { value: UNLOCKED }, lock: { value: LOCKED }, ...(options.answers || {}) },
    handlers: {
      list_entries: lockAware,
      login: (args, test) => {
        test.locked = false;
        return test.unlocked;
      },
      ...(options.handlers || {}),
    },
    vault: options.vault || ALL,
  });
  const { page } = opened;
  await page.evaluate((s) => {
    window.__tuqTest.unlocked = s;
  }, UNLOCKED);
  await expectShown(page, '#view-main');
  await until(page, () => document.querySelectorAll('#entry-list .entry-row').length > 0, null, 'rows drawn');
  return opened;
}

async function lockNow(page, host) {
  await page.evaluate(() => {
    window.__tuqTest.locked = true;
    document.getElementById('do-lock').click();
  });
  await expectShown(page, '#view-login');
  await settle(page);
  void host;
}

async function logInAgain(page) {
  await expectShown(page, '#view-login');
  await page.fill('#login-name', 'alice');
  await page.fill('#login-password', 'pw-123456');
  await page.click('#login-go');
  await expectShown(page, '#view-main');
  await until(page, () => document.querySelectorAll('#entry-list .entry-row').length > 0, null, 'rows drawn after login');
  await settle(page);
}

async function openSettingsPanel(page, panel) {
  await page.evaluate(() => document.getElementById('to-settings').click());
  await expectShown(page, '#view-settings');
  await page.evaluate((name) => document.querySelector(`[data-settings-tab="${name}"]`).click(), panel);
}

async function openAccountPanel(page, panel) {
  await page.evaluate(() => document.getElementById('to-account').click());
  await expectShown(page, '#view-account');
  await page.evaluate((name) => document.querySelector(`[data-account-tab="${name}"]`).click(), panel);
}

// Every status line's text, shown or not.
function lines(page) {
  return page.evaluate(() => Object.fromEntries([...document.querySelectorAll('p.output')].map((p) => [p.id, p.hidden ? '' : p.textContent])));
}

export const tests = [
  {
    name: 'each status line and control has one owner: no screen writes another screen’s nodes, and every file says what it owns and uses',
    async run() {
      const sources = pageSources();
      const owners = {
        'sync-output': 'vault-list.js',
        'settings-output': 'sync.js',
        'login-output': 'sign-in.js',
        'register-output': 'sign-in.js',
        'recover-output': 'sign-in.js',
        'recovery-output': 'account.js',
        'devices-output': 'account.js',
        'password-output': 'account.js',
        'editor-output': 'editor.js',
        'import-output': 'paste-import.js',
        'paste-output': 'paste-import.js',
        'update-output': 'update-gate.js',
        'required-update-output': 'update-gate.js',
      };
      for (const [id, owner] of Object.entries(owners)) {
        assert.deepEqual(filesNaming(sources, id), [owner], id + ' is written from one file');
      }
      // The gate publishes; the screens disable their own controls.
      for (const id of ['sync-state', 'login-use-remembered', 'recover-go', 'login-go', 'register-go']) {
        assert.ok(!sources['update-gate.js'].includes("'" + id + "'"), 'the update gate does not reach ' + id);
      }
      assert.ok(!sources['sync.js'].includes("'required-update'") && !sources['sync.js'].includes("'optional-update-banner'"), 'sync hides none of the gate’s nodes');
      // The status is drawn by each screen that shows it, not by sync’s applyStatus.
      for (const id of ['account-name', 'account-id', 'account-center-name', 'account-profile-name', 'account-profile-login', 'account-entry-count', 'account-conflict-count', 'account-last-sync', 'account-sync-summary', 'settings-account']) {
        assert.equal(filesNaming(sources, id).length, 1, id + ' has one owner');
        assert.ok(!sources['sync.js'].includes("'" + id + "'"), 'sync.js does not write ' + id);
      }
      for (const id of ['detail-back', 'password-history-close', 'password-history-dialog']) {
        assert.ok(!sources['vault-list.js'].includes("'" + id + "'"), 'the list does not bind ' + id);
      }
      for (const id of ['editor-name', 'editor-notes', 'editor-kind']) {
        assert.ok(!sources['paste-import.js'].includes("'" + id + "'"), 'the paste box does not fill ' + id);
      }
      assert.ok(!/\.values\[/.test(sources['paste-import.js']), 'the paste box does not write the editor’s values');
      for (const id of ['paste-box', 'import-kind']) assert.deepEqual(filesNaming(sources, id), ['paste-import.js'], id + ' has one owner');
      assert.ok(!/showView|writeOutput|clearOutput/.test(sources['lock.js']), 'the lock opens no view and writes no line');
      // One answer to "what takes the focus".
      const selectors = Object.keys(sources).filter((name) => sources[name].includes('[tabindex]'));
      assert.deepEqual(selectors, ['dom.js'], 'one focusable-element selector');
      for (const [name, text] of Object.entries(sources)) {
        const head = text.slice(0, text.indexOf('(function'));
        assert.ok(/Owns:/.test(head) && /Uses:/.test(head), name + ' opens with what it owns and what it uses');
      }
    },
  },
  {
    name: 'a status that did not change redraws nothing: the chip, the account menu, the account centre and the settings keep their nodes',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { devices: { value: [] }, conflicts: { value: [] } } });
      await openAccountPanel(page, 'overview');
      await until(page, () => document.getElementById('account-entry-count').textContent === '5', null, 'overview drawn');
      await settle(page);
      await page.evaluate(() => {
        window.__mutations = [];
        const watched = ['sync-state', 'account-menu', 'view-account', 'settings-account', 'settings-server'].map((id) => document.getElementById(id));
        const observer = new MutationObserver((records) => {
          for (const r of records) {
            if (watched.some((node) => node.contains(r.target))) window.__mutations.push(r.type + ' ' + (r.attributeName || '') + ' on ' + (r.target.id || r.target.nodeName));
          }
        });
        observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      });
      for (let round = 0; round < 3; round += 1) {
        const before = (await host.calls('status')).length;
        await host.emit('tuq://sync', report());
        await until(page, (n) => window.__tuqTest.callsOf('status').length > n, before, 'status asked again');
        await settle(page);
      }
      assert.deepEqual(await page.evaluate(() => window.__mutations), [], 'nothing rewritten');
      // A status that did change is drawn.
      await host.answer('status', { value: { ...UNLOCKED, pending: 2, entries: 6 } });
      await host.emit('tuq://sync', report());
      await expectText(page, '#account-entry-count', '6');
      await expectText(page, '#sync-state', '待同步 2 条');
    },
  },
  {
    name: 'answers that arrive after a lock are dropped: nothing opens over the login and no old refusal greets the next session',
    async run(env) {
      const cases = [
        {
          what: 'a refused favourite',
          command: 'set_entry_favorite',
          start: (page) => page.click('#entry-list .entry-row[data-uuid="u-bank"] .star-button'),
          answer: { reject: { message: '收藏失败了' } },
        },
        {
          what: 'a refused server address',
          command: 'set_server_url',
          start: async (page) => {
            await openSettingsPanel(page, 'sync');
            await page.fill('#settings-server', 'https://other.example.com');
            await page.click('#settings-save-server');
          },
          answer: { reject: { message: '服务端地址不对' } },
        },
        {
          what: 'a refused poll interval',
          command: 'set_poll_interval',
          start: async (page) => {
            await openSettingsPanel(page, 'sync');
            await page.fill('#settings-poll', '30');
            await page.click('#settings-save-poll');
          },
          answer: { reject: { message: '间隔没存上' } },
        },
        {
          what: 'a refused conflict choice',
          command: 'resolve_conflict',
          answers: { conflicts: { value: [{ uuid: 'u-srv-b', title: '测试机', server_version: 4, server_deleted: false, detected_at: 1 }] } },
          start: async (page) => {
            await openSettingsPanel(page, 'sync');
            await until(page, () => document.querySelectorAll('#conflict-list li').length === 1, null, 'conflict listed');
            await page.click('#conflict-list button:text("保留我的")');
          },
          answer: { reject: { message: '冲突没处理成' } },
        },
        {
          what: 'a refused device sign-out',
          command: 'revoke_device',
          answers: { devices: { value: [{ device_id: 7, device_name: '旧笔记本', current: false, revoked: false, last_seen_at: 1 }] } },
          start: async (page) => {
            await openAccountPanel(page, 'devices');
            await until(page, () => document.querySelectorAll('#device-list .danger').length === 1, null, 'device listed');
            await page.click('#device-list .danger');
          },
          answer: { reject: { message: '踢不下线' } },
        },
        {
          what: 'a new recovery code',
          command: 'regenerate_recovery',
          start: async (page) => {
            await openAccountPanel(page, 'security');
            await page.click('#to-regenerate-recovery');
          },
          answer: { value: CODE },
        },
        {
          what: 'a password change with its new code',
          command: 'change_password',
          start: async (page) => {
            await openAccountPanel(page, 'security');
            await page.click('#to-change-password');
            await page.fill('#password-old', 'old-Password-1');
            await page.fill('#password-new', 'new-Password-22');
            await page.fill('#password-new2', 'new-Password-22');
            await page.click('#password-save');
          },
          answer: { value: { recovery_code: CODE } },
        },
      ];
      for (const c of cases) {
        const { page, host } = await openVault(env, {
          answers: { devices: { value: [] }, conflicts: { value: [] }, ...(c.answers || {}), [c.command]: { hold: true } },
        });
        await c.start(page);
        await until(page, (command) => window.__tuqTest.heldCount(command) === 1, c.command, c.what + ': sent');
        await lockNow(page, host);
        await host.release(c.command, c.answer);
        await settle(page);
        await expectShown(page, '#view-login');
        await expectShown(page, '#new-recovery', false);
        const afterLock = Object.entries(await lines(page)).filter(([, t]) => t !== '');
        assert.deepEqual(afterLock, [], c.what + ': no line speaks over the login');
        await logInAgain(page);
        await expectShown(page, '#new-recovery', false);
        const afterLogin = Object.entries(await lines(page)).filter(([, t]) => t !== '');
        assert.deepEqual(afterLogin, [], c.what + ': the next session starts with no old message');
        await page.context().close();
      }
    },
  },
  {
    name: 'a new recovery code answered after a lock is shown after the next unlock, not over the login, and acknowledged once written down',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { change_password: { hold: true }, devices: { value: [] } } });
      await openAccountPanel(page, 'security');
      await page.click('#to-change-password');
      await page.fill('#password-old', 'old-Password-1');
      await page.fill('#password-new', 'new-Password-22');
      await page.fill('#password-new2', 'new-Password-22');
      await page.click('#password-save');
      await until(page, () => window.__tuqTest.heldCount('change_password') === 1, null, 'change sent');
      await lockNow(page, host);
      await host.release('change_password', { value: { recovery_code: CODE } });
      await settle(page);
      await expectShown(page, '#new-recovery', false);
      assert.ok(!(await page.content()).includes(CODE), 'the code is not in the page while locked');
      // The host kept it sealed; the next unlock asks for it.
      await host.answer('waiting_recovery_code', { value: CODE });
      await logInAgain(page);
      await expectShown(page, '#new-recovery');
      await expectText(page, '#new-recovery-code', CODE);
      assert.ok(!(await page.textContent('#new-recovery .warning')).includes('配不上新密码'), 'the warning fits a code kept over a lock');
      await env.shot(page, 'held code after unlock');
      await page.check('#new-recovery-ack');
      await page.click('#new-recovery-done');
      await expectShown(page, '#new-recovery', false);
      assert.deepEqual((await host.calls('acknowledge_recovery_code')).map((c) => c.args), [{}]);
    },
  },
  {
    name: 'after an unlock the list’s line says how the host settled an interrupted account operation, once',
    async run(env) {
      const NOTICE = '上次没做完的改密码已经在这次登录时做完了：服务器上是新密码，旧密码从此不能再用。';
      const { page, host } = await openVault(env);
      await lockNow(page, host);
      await page.evaluate((s) => {
        window.__tuqTest.unlocked = s;
      }, { ...UNLOCKED, account_notice: NOTICE });
      await logInAgain(page);
      await expectText(page, '#sync-output', NOTICE);
      await until(page, () => window.__tuqTest.calls.some((c) => c.command === 'acknowledge_recovery_code'), null, 'the notice acknowledged');
      assert.deepEqual((await host.calls('acknowledge_recovery_code')).map((c) => c.args), [{}]);
      await expectShown(page, '#new-recovery', false);
    },
  },
  {
    name: 'one show/hide toggle: the drawer’s reveal and the editor’s eye keep their names and say shown by being pressed',
    async run(env) {
      const detail = {
        uuid: 'u-mail', kind: 'login', title: '公司邮箱', category: null, tags: [], notes: '', favorite: false, password_history: [],
        fields: [{ key: 'password', label: '密码', ty: 'secret', value: 'S3cret-Value!', secret: true }], created_at: 1, updated_at: 1, version: 2,
      };
      const { page } = await openVault(env, { answers: { get_entry: { value: detail } } });
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]', { position: { x: 80, y: 20 } });
      await expectShown(page, '#detail-body .reveal-button');
      const state = (selector) => page.$eval(selector, (b) => [b.getAttribute('aria-label'), b.getAttribute('aria-pressed')]);
      assert.deepEqual(await state('#detail-body .reveal-button'), ['显示', 'false']);
      await page.click('#detail-body .reveal-button');
      assert.deepEqual(await state('#detail-body .reveal-button'), ['显示', 'true']);
      await page.click('#detail-body .primary');
      await expectShown(page, '#editor');
      assert.deepEqual(await state('#field-password + .secret-toggle'), ['显示内容', 'false']);
      await page.click('#field-password + .secret-toggle');
      assert.deepEqual(await state('#field-password + .secret-toggle'), ['显示内容', 'true']);
      assert.equal(await page.getAttribute('#field-password', 'type'), 'text');
    },
  },
  {
    name: 'texts that were wrong: conflict titles as written, no "no conflicts" beside a settled row or after a failed listing, devices, import, new code, version 0, a reversed title',
    async run(env) {
      const INVOICE = 'invoice\u202Efdp.exe';
      const vault = [...ALL, summary('u-inv', 'other', '其他', INVOICE)];
      const { page, host } = await openVault(env, {
        vault,
        answers: {
          status: { value: { ...UNLOCKED, conflicts: 1, entries: 6 } },
          conflicts: { value: [{ uuid: 'u-srv-b', title: '测试机 db-east', server_version: 4, server_deleted: false, detected_at: 1 }] },
          resolve_conflict: { value: null },
          devices: { reject: { message: '服务器没有回应' } },
          get_entry: { value: { uuid: 'u-bank', kind: 'bank', title: '招商银行', category: null, tags: [], notes: '', favorite: false, password_history: [], fields: [], created_at: 1, updated_at: 1, version: 0 } },
        },
      });
      // The drawn title shows the override as a mark and reads in its own order.
      const row = page.locator('#entry-list .entry-row[data-uuid="u-inv"] strong');
      assert.equal(await row.locator('.bidi-mark').count(), 1);
      assert.equal(await row.textContent(), 'invoice[U+202E]fdp.exe');
      await env.shot(page, 'override shown');

      // Conflicts: the entry's own title; after the choice the settled row is not called "no conflicts".
      await page.evaluate(() => {
        window.__tuqTest.vault.find((e) => e.uuid === 'u-srv-b').title = '测试机 DB-East';
      });
      await page.fill('#search', '测试');
      await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 1, null, 'searched');
      await openSettingsPanel(page, 'sync');
      await until(page, () => document.querySelectorAll('#conflict-list li').length === 1, null, 'conflict listed');
      await expectText(page, '#conflict-list .conflict-title', '测试机 DB-East');
      await host.answer('conflicts', { value: [] });
      await page.click('#conflict-list button:text("保留我的")');
      await until(page, () => document.querySelectorAll('#conflict-list li.settled').length === 1, null, 'settled');
      assert.ok(!(await page.isVisible('#conflict-hint')) || !(await page.textContent('#conflict-hint')).includes('当前没有冲突'), 'no "no conflicts" beside the settled row');
      await env.shot(page, 'settled conflict');
      // A listing that fails says so rather than "no conflicts".
      await host.answer('conflicts', { reject: { message: '本地库出错' } });
      await page.evaluate(() => document.getElementById('to-settings').click());
      await page.evaluate(() => document.querySelector('[data-settings-tab="sync"]').click());
      await expectText(page, '#conflict-hint', /没能读出冲突列表：本地库出错/);

      // A device list that failed has no count.
      await openAccountPanel(page, 'devices');
      await until(page, () => document.querySelector('#device-list li').textContent.includes('拿不到设备列表'), null, 'devices failed');
      await expectText(page, '#account-device-badge', '—');
      await env.shot(page, 'devices failed');

      // A new code's warning is about the code, not a password that was not changed.
      await host.answer('regenerate_recovery', { value: CODE });
      await page.evaluate(() => document.querySelector('[data-account-tab="security"]').click());
      await page.click('#to-regenerate-recovery');
      await expectShown(page, '#new-recovery');
      assert.ok(!(await page.textContent('#new-recovery .warning')).includes('配不上新密码'));
      await env.shot(page, 'new code dialog');
      await page.check('#new-recovery-ack');
      await page.click('#new-recovery-done');

      // The import dialog draws its emphasis, not Markdown.
      await page.click('#account-back');
      await page.fill('#search', '');
      await page.click('#to-import');
      await expectShown(page, '#import');
      assert.ok(!(await page.textContent('#import')).includes('**'), 'no literal Markdown');
      await env.shot(page, 'import dialog');
      await page.click('#import-cancel');

      // An entry waiting with a change is not called new.
      await page.click('#entry-list .entry-row[data-uuid="u-bank"]', { position: { x: 80, y: 20 } });
      await expectText(page, '#detail-body .detail-foot .version', '等待同步');
    },
  },
  {
    name: 'import: finishing and 取消 both say on the list’s line how many rows went in and how many did not',
    async run(env) {
      const row = (title) => ({ kind: 'login', switched_from: null, title, category: null, tags: [], notes: '', fields: {}, placed: [], unplaced: [], needs_title: false, suggested_kind: null });
      const rows = [row('甲'), row('乙'), row('丙'), row('丁')];
      const { page, host } = await openVault(env, {
        answers: { parse_import: { value: rows } },
        handlers: {
          save_entry: (args, test) => {
            if (test.refuse && args.title === test.refuse) throw { message: '存不进去' };
            if (test.holdSaves) return new Promise((resolve) => test.releases.push(() => resolve({ uuid: 'u-' + args.title, title: args.title, fields: [] })));
            return { uuid: 'u-' + args.title, title: args.title, fields: [] };
          },
        },
      });
      const importRows = async () => {
        await page.click('#to-import');
        await page.fill('#import-text', '甲\n乙\n丙\n丁');
        await page.click('#import-parse');
        await until(page, () => document.querySelectorAll('#import-list li').length === 4, null, 'previewed');
      };
      // All go in: the overlay closes and the list says so.
      await importRows();
      await page.click('#import-run');
      await expectShown(page, '#import', false);
      await expectText(page, '#sync-output', '导入了 4 条，0 条没导入');
      await env.shot(page, 'import finished');

      // One refused, then 取消: the rows that went in are counted.
      await page.evaluate(() => {
        window.__tuqTest.refuse = '丙';
      });
      await importRows();
      await page.click('#import-run');
      await expectText(page, '#import-summary', '导入完成：成功 3 条，失败 1 条。');
      await page.click('#import-cancel');
      await expectShown(page, '#import', false);
      await expectText(page, '#sync-output', '导入了 3 条，1 条没导入');

      // 取消 while rows are on their way: the count is said once the row on its way is through.
      await page.evaluate(() => {
        window.__tuqTest.refuse = '';
        window.__tuqTest.holdSaves = true;
        window.__tuqTest.releases = [];
      });
      await importRows();
      await page.click('#import-run');
      await until(page, () => window.__tuqTest.releases.length === 1, null, 'first row sent');
      await page.evaluate(() => window.__tuqTest.releases.shift()());
      await until(page, () => window.__tuqTest.releases.length === 1, null, 'second row sent');
      await page.click('#import-cancel');
      await expectShown(page, '#import', false);
      await page.evaluate(() => window.__tuqTest.releases.shift()());
      await expectText(page, '#sync-output', '导入了 2 条，2 条没导入');
      assert.equal((await host.calls('save_entry')).length, 4 + 4 + 2, 'no row after the one on its way');
    },
  },
];

void statusDto;
void listHandler;
