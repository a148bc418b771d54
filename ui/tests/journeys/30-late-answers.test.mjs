// Answers that arrive after the person moved on: a sync round that a lock overtook, a delete
// answered while another entry is open, and a failure right after the vault opened. Each is
// dropped or shown where the person now is, never on a screen left behind.
import { openPage, expectShown, expectText, settle, assert, until, statusDto } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, field } from '../fixtures.mjs';

const SECRET = 'S3cret-Value!';
const CODE = 'TQ-7K3M-Q9XD-2B8F-LW4C-HN6R';

function report(overrides = {}) {
  return { pulled: 0, pushed: 0, conflicts: 0, noop: true, cursor: 10, error: '', at: 1, outcome: 'noop', ...overrides };
}

// list_entries as the host answers it: refused while the vault is locked (test.locked), else the
// vault filtered like listHandler.
function lockAwareList(args, test) {
  if (test.locked) throw { message: '还没有解锁' };
  if (test.listRefusal) throw { message: test.listRefusal };
  return (test.vault || []).filter(
    (e) => (!args.keyword || e.title.includes(args.keyword)) && (!args.kind || e.kind === args.kind),
  );
}

// get_entry from test.details, a plain detail for any other listed entry.
function detailOf(args, test) {
  const known = test.details && test.details[args.uuid];
  if (known) return known;
  const entry = (test.vault || []).find((e) => e.uuid === args.uuid);
  if (!entry) throw { message: '没有这个条目' };
  return { uuid: entry.uuid, kind: entry.kind, title: entry.title, category: null, tags: [], notes: '', favorite: false, password_history: [], fields: [], created_at: 1, updated_at: 1, version: 3 };
}

async function openVault(env, options = {}) {
  const opened = await openPage(env, {
    ...options,
    answers: { status: { value: UNLOCKED }, lock: { value: LOCKED }, ...(options.answers || {}) },
    handlers: { list_entries: lockAwareList, get_entry: detailOf, ...(options.handlers || {}) },
    vault: ALL,
  });
  const { page } = opened;
  await page.evaluate((mail) => {
    window.__tuqTest.details = { 'u-mail': mail };
  }, MAIL_DETAIL);
  await expectShown(page, '#view-main');
  await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 5, null, 'rows drawn');
  return opened;
}

// Clicks a row on its title: the middle of a wide row lies under the open drawer.
function openRow(page, uuid) {
  return page.click(`#entry-list .entry-row[data-uuid="${uuid}"]`, { position: { x: 80, y: 20 } });
}

function html(page) {
  return page.evaluate(() => document.documentElement.outerHTML);
}

async function chip(page) {
  return page.evaluate(() => {
    const node = document.getElementById('sync-state');
    return { text: node.textContent.trim(), title: node.title, className: node.className };
  });
}

async function logInAgain(page) {
  await expectShown(page, '#view-login');
  await page.fill('#login-name', 'alice');
  await page.fill('#login-password', 'pw-123456');
  await page.click('#login-go');
  await expectShown(page, '#view-main');
  await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 5, null, 'rows drawn after login');
  await settle(page);
}

export const tests = [
  {
    name: 'a lock asked while a sync round runs hides the vault at once, before the host answers it',
    async run(env) {
      const { page, host } = await openVault(env, { answers: { sync_now: { hold: true }, lock: { hold: true } } });
      await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
      await expectShown(page, '#detail-body');
      await page.locator('#detail-body .field-row').nth(1).locator('.reveal-button').click();
      assert.ok((await html(page)).includes(SECRET));
      await page.click('#sync-state');
      await until(page, () => window.__tuqTest.heldCount('sync_now') === 1, null, 'round sent');
      await page.evaluate(() => document.getElementById('do-lock').click());
      await until(page, () => window.__tuqTest.heldCount('lock') === 1, null, 'lock sent');
      await settle(page);
      // The host holds the lock behind the round; the page no longer shows the vault.
      await expectShown(page, '#view-main', false);
      await expectShown(page, '#view-detail', false);
      const waiting = await html(page);
      for (const shown of [SECRET, '公司邮箱', '招商银行', 'alice@example.com']) {
        assert.ok(!waiting.includes(shown), 'still in the page while the lock waits: ' + shown);
      }
      await env.shot(page, 'lock waiting behind the round');
      await page.evaluate(() => {
        window.__tuqTest.locked = true;
      });
      await host.release('sync_now', { value: report() });
      await host.release('lock', { value: LOCKED });
      await expectShown(page, '#view-login');
      assert.equal(await page.locator('#entry-list .entry-row').count(), 0);
    },
  },
  {
    name: 'a sync that worked is not shown failed: a lock between it and its refresh drops the refresh, and a refused refresh is no sync failure',
    async run(env) {
      const cases = [
        {
          what: 'a lock overtook the round',
          lockDuring: true,
        },
        {
          what: 'the refresh after the round was refused',
          lockDuring: false,
        },
      ];
      for (const c of cases) {
        const { page, host } = await openVault(env, {
          answers: { sync_now: { hold: true }, lock: { hold: true } },
          handlers: {
            login: (args, test) => {
              test.locked = false;
              return test.unlockedStatus;
            },
          },
        });
        await page.evaluate((s) => {
          window.__tuqTest.unlockedStatus = s;
        }, UNLOCKED);
        await page.click('#sync-state');
        await until(page, () => window.__tuqTest.heldCount('sync_now') === 1, null, 'round sent');
        if (c.lockDuring) {
          await page.evaluate(() => document.getElementById('do-lock').click());
          await until(page, () => window.__tuqTest.heldCount('lock') === 1, null, 'lock sent');
          // The host runs the lock right after the round: what the page asks next meets a locked vault.
          await page.evaluate(() => {
            window.__tuqTest.locked = true;
          });
          const listingsBefore = (await host.calls('list_entries')).length;
          await host.release('sync_now', { value: report({ pulled: 2, noop: false, outcome: 'ok' }) });
          await settle(page);
          assert.equal((await host.calls('list_entries')).length, listingsBefore, c.what + ': no refresh after the lock was asked');
          await host.release('lock', { value: LOCKED });
          await logInAgain(page);
          const shown = await chip(page);
          assert.equal(shown.text, '已同步', c.what + ': ' + JSON.stringify(shown));
          assert.notEqual(shown.title, '还没有解锁', c.what);
        } else {
          await page.evaluate(() => {
            window.__tuqTest.listRefusal = '本地库读不出来了';
          });
          await host.release('sync_now', { value: report({ pulled: 2, noop: false, outcome: 'ok' }) });
          await until(page, () => !document.getElementById('sync-state').disabled, null, 'the round ended');
          await settle(page);
          const shown = await chip(page);
          assert.notEqual(shown.text, '同步失败', c.what + ': ' + JSON.stringify(shown));
          assert.equal(shown.text, '已同步', c.what);
          // The refused listing is the list's failure, shown on the list's line.
          await expectShown(page, '#sync-output');
          await expectText(page, '#sync-output', /本地库读不出来了/);
        }
      }
    },
  },
  {
    name: 'a late delete answer leaves the entry opened after it alone; a late refusal shows on the list’s status line',
    async run(env) {
      for (const outcome of ['deleted', 'refused']) {
        const { page, host } = await openVault(env, { answers: { delete_entry: { hold: true } } });
        await openRow(page, 'u-srv-a');
        await expectText(page, '#detail-body h2', '生产数据库');
        await page.click('#detail-body .detail-actions .danger');
        await until(page, () => window.__tuqTest.heldCount('delete_entry') === 1, null, 'delete sent');
        // B is opened and its password revealed while A's delete is on its way.
        await openRow(page, 'u-mail');
        await expectText(page, '#detail-body h2', '公司邮箱');
        await page.locator('#detail-body .field-row').nth(1).locator('.reveal-button').click();
        assert.ok((await html(page)).includes(SECRET));
        if (outcome === 'deleted') {
          await page.evaluate(() => {
            window.__tuqTest.vault = window.__tuqTest.vault.filter((e) => e.uuid !== 'u-srv-a');
          });
          await host.release('delete_entry', { value: null });
        } else {
          await host.release('delete_entry', { reject: { message: '服务器不让删这一条' } });
        }
        await settle(page);
        await expectShown(page, '#view-detail');
        await expectText(page, '#detail-body h2', '公司邮箱');
        assert.ok((await html(page)).includes(SECRET), outcome + ': B’s revealed password stays revealed');
        if (outcome === 'deleted') {
          await until(page, () => !document.querySelector('#entry-list .entry-row[data-uuid="u-srv-a"]'), null, 'A left the list');
          await expectShown(page, '#sync-output', false);
        } else {
          await expectShown(page, '#sync-output');
          // Said with the entry it concerns: the drawer in view shows another one.
          await expectText(page, '#sync-output', /生产数据库.*服务器不让删这一条/);
          assert.ok(await page.evaluate(() => document.getElementById('sync-output').classList.contains('error')));
          assert.equal(await page.locator('#entry-list .entry-row[data-uuid="u-srv-a"]').count(), 1, 'A stays listed');
          await env.shot(page, 'late refused delete');
        }
      }
    },
  },
  {
    name: 'a failure right after the vault opens shows in the vault: after a login, the registration dialog and a recovery',
    async run(env) {
      const KINDS_FAILED = '本地库出错：读不出条目类型';
      const STATUS_FAILED = '内部状态锁坏了';
      // How each way in reaches the vault, from the login view.
      const ways = {
        async login(page) {
          await page.fill('#login-name', 'alice');
          await page.fill('#login-password', 'pw-123456');
          await page.click('#login-go');
        },
        async register(page) {
          await page.click('#to-register');
          await page.fill('#register-name', 'alice');
          await page.fill('#register-password', 'Tuq-vault-2026!');
          await page.fill('#register-confirm', 'Tuq-vault-2026!');
          await page.click('#register-go');
          await expectShown(page, '#new-vault-recovery');
          await page.check('#new-vault-recovery-ack');
          await page.click('#new-vault-recovery-done');
        },
        async recover(page) {
          await page.click('#to-recover');
          await page.fill('#recover-name', 'alice');
          await page.fill('#recover-code', 'TQ-OLD1-OLD2');
          await page.click('#recover-go');
          await expectShown(page, '#recover-step-password');
          await page.fill('#recover-new', 'long-enough-1');
          await page.fill('#recover-new2', 'long-enough-1');
          await page.click('#recover-finish');
          await expectShown(page, '#recover-step-code-new');
          await page.check('#recover-new-ack');
          await page.click('#recover-done');
        },
      };
      const cases = [
        { way: 'login', fails: 'entry_kinds', text: KINDS_FAILED },
        { way: 'login', fails: 'status', text: STATUS_FAILED },
        { way: 'register', fails: 'entry_kinds', text: KINDS_FAILED },
        { way: 'recover', fails: 'entry_kinds', text: KINDS_FAILED },
      ];
      for (const c of cases) {
        const { page } = await openPage(env, {
          answers: {
            login: { value: UNLOCKED },
            register: { value: UNLOCKED },
            generate_recovery_code: { value: CODE },
            open_vault_with_recovery: { value: UNLOCKED },
            complete_recovery: { value: { recovery_code: 'TQ-NEW1-NEW2-NEW3-NEW4-NEW5', rekeyed: 3 } },
            ...(c.fails === 'entry_kinds' ? { entry_kinds: { reject: { message: KINDS_FAILED } } } : {}),
          },
          handlers: {
            list_entries: lockAwareList,
            // The start's status says locked; once the vault is open, status fails when asked to.
            status: (args, test) => {
              test.statusCalls = (test.statusCalls || 0) + 1;
              if (test.statusCalls > 1 && test.failStatus) throw { message: test.failStatus };
              return test.statusCalls > 1 ? test.unlockedStatus : test.lockedStatus;
            },
          },
          vault: ALL,
        });
        await page.evaluate(
          ([locked, unlocked, failStatus]) => Object.assign(window.__tuqTest, { lockedStatus: locked, unlockedStatus: unlocked, failStatus }),
          [statusDto({ login_name: 'alice', bound: true }), UNLOCKED, c.fails === 'status' ? STATUS_FAILED : ''],
        );
        await expectShown(page, '#view-login');
        await ways[c.way](page);
        await expectShown(page, '#view-main');
        await settle(page);
        const label = c.way + ' with ' + c.fails + ' failing';
        const line = await page.evaluate(() => {
          const node = document.getElementById('sync-output');
          return { shown: !node.hidden, text: node.textContent, error: node.classList.contains('error') };
        });
        assert.ok(line.shown && line.error && line.text.includes(c.text), label + ': ' + JSON.stringify(line));
        if (c.way === 'login' && c.fails === 'entry_kinds') await env.shot(page, 'kinds failed after login');
      }
    },
  },
];
