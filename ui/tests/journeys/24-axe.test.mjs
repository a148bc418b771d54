// axe-core over every screen and overlay of the page, in both themes, at the three window sizes
// and at 200 % zoom: no moderate, serious or critical violation anywhere. One journey a size walks
// the sign-in screens and the vault with its drawer, dialogs, account centre, settings panels,
// update banner and blocking update page.
import { openPage, expectShown, settle, statusDto, assert } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, ZOOMED, listHandler } from '../fixtures.mjs';
import { CODE, IMPORT_PREVIEWS } from '../awkward.mjs';
import { axeViolations } from '../axe.mjs';

const CURRENT = { available: false, required: false, installable: true, version: '', current_version: '1.0.1', minimum_version: '1.0.0', notes: '', force_reason: '', download_page_url: '', check_after_seconds: 3600 };
const OPTIONAL = { ...CURRENT, available: true, version: '1.2.0', notes: '修复了同步在弱网下偶尔超时的问题。' };
const REQUIRED = { ...CURRENT, available: true, required: true, version: '2.0.0', minimum_version: '2.0.0', force_reason: '服务端已升级加密协议。' };

async function signInScreens(env, size, theme, check) {
  const { page, host } = await openPage(env, {
    ...size,
    storage: { 'quenlet.desktop.preferences': JSON.stringify({ theme }) },
    answers: {
      status: { value: LOCKED },
      check_update: { reject: { message: '连不上更新服务器' } },
      login: { reject: { message: '账号名或密码不正确（bad_credentials）' } },
      generate_recovery_code: { value: CODE },
      register: { reject: { message: '这个账号名已经有人用了，换一个试试。' } },
      remembered_login: { value: null },
    },
  });
  await expectShown(page, '#view-login');
  await expectShown(page, '#optional-update-banner');
  await page.fill('#login-name', 'alice');
  await page.fill('#login-password', 'wrong-password');
  await page.click('#login-go');
  await expectShown(page, '#login-output');
  await check(page, 'login with the offline banner and an error');
  await host.answer('check_update', { value: CURRENT });
  await page.click('#optional-update-recheck');
  await expectShown(page, '#optional-update-banner', false);
  await page.click('#to-recover');
  await expectShown(page, '#view-recover');
  await page.click('#recover-go');
  await expectShown(page, '#recover-output');
  await check(page, 'recovery step 1 with an error');
  await page.click('#recover-cancel');
  await page.click('#to-register');
  await page.fill('#register-name', 'alice');
  await page.fill('#register-password', 'correct horse 12');
  await page.fill('#register-confirm', 'correct horse 12');
  await page.click('#register-go');
  await expectShown(page, '#register-output');
  await check(page, 'registration with an error');
  await host.answer('register', { value: statusDto({ unlocked: true, server_authenticated: true, login_name: 'alice', bound: true }) });
  await page.click('#register-go');
  await expectShown(page, '#new-vault-recovery');
  await check(page, 'the registration recovery-code dialog');
  await page.context().close();
}

async function vaultScreens(env, size, theme, check) {
  const { page, host } = await openPage(env, {
    ...size,
    storage: { 'quenlet.desktop.preferences': JSON.stringify({ theme }) },
    answers: {
      status: { value: { ...UNLOCKED, pending: 3 } },
      get_entry: { value: MAIL_DETAIL },
      parse_import: { value: IMPORT_PREVIEWS },
      regenerate_recovery: { value: CODE },
      devices: {
        value: [
          { device_id: 1, device_name: '书房的台式机', platform: 'linux', current: true, revoked: false, last_seen_at: 1 },
          { device_id: 2, device_name: '旧笔记本', platform: 'windows', current: false, revoked: false, last_seen_at: 1 },
        ],
      },
      conflicts: { value: [{ uuid: 'u-srv-b', title: '测试机', server_version: 4, server_deleted: true, local_deleted: false, detected_at: 1 }] },
    },
    handlers: { list_entries: listHandler },
    vault: ALL,
  });
  await expectShown(page, '#view-main');
  await check(page, 'the vault list');
  await page.click('#account-toggle');
  await expectShown(page, '#account-menu');
  await check(page, 'the account menu');
  await page.keyboard.press('Escape');
  await page.click('#entry-list .entry-row[data-uuid="u-mail"]');
  await expectShown(page, '#detail-body');
  await page.click('#detail-body .reveal-button');
  await check(page, 'the drawer with a revealed password');
  await page.click('#detail-body .history-button');
  await expectShown(page, '#password-history-dialog');
  await page.click('#password-history-list .reveal-button');
  await check(page, 'the password history with a revealed value');
  await page.click('#password-history-close');
  await page.click('#detail-body .detail-actions .primary');
  await expectShown(page, '#editor');
  await check(page, 'the editor');
  await page.click('#paste-box summary');
  await check(page, 'the editor with the paste box open');
  await page.click('#editor-cancel');
  await expectShown(page, '#editor', false);
  await page.click('#detail-back');
  await page.click('#to-import');
  await page.fill('#import-text', 'name,url\nx,y');
  await page.click('#import-parse');
  await expectShown(page, '#import-list li:first-child');
  await check(page, 'the import preview');
  await page.click('#import-cancel');
  await page.evaluate(() => document.getElementById('to-account').click());
  await expectShown(page, '#view-account');
  for (const tab of ['overview', 'profile', 'devices', 'security']) {
    await page.click(`[data-account-tab="${tab}"]`);
    await settle(page);
    await check(page, 'the account centre: ' + tab);
  }
  await page.click('#to-change-password');
  await expectShown(page, '#password');
  await page.click('#password-save');
  await expectShown(page, '#password-output');
  await check(page, 'the password-change dialog with an error');
  await page.click('#password-cancel');
  await page.click('#to-regenerate-recovery');
  await expectShown(page, '#new-recovery');
  await check(page, 'the new recovery-code dialog');
  await page.check('#new-recovery-ack');
  await page.click('#new-recovery-done');
  await page.click('#account-back');
  await page.evaluate(() => document.getElementById('to-settings').click());
  await expectShown(page, '#view-settings');
  for (const tab of ['general', 'sync', 'privacy', 'appearance', 'update']) {
    await page.click(`[data-settings-tab="${tab}"]`);
    await settle(page);
    await check(page, 'the settings: ' + tab);
  }
  await host.answer('check_update', { value: OPTIONAL });
  await page.click('#update-check');
  await expectShown(page, '#optional-update-banner');
  await check(page, 'the settings with the update banner');
  await page.click('#settings-back');
  await check(page, 'the vault with the update banner');
  await host.answer('check_update', { value: REQUIRED });
  await page.evaluate(() => document.getElementById('optional-update-recheck').click());
  await expectShown(page, '#required-update');
  await page.click('#required-update-install');
  await check(page, 'the blocking update page');
  await page.context().close();
}

const SIZES = [
  ['860×560', { viewport: { width: 860, height: 560 } }],
  ['1080×720', { viewport: { width: 1080, height: 720 } }],
  ['1600×1000', { viewport: { width: 1600, height: 1000 } }],
  ['1080×720 at 200 %', ZOOMED],
];

export const tests = SIZES.map(([label, size]) => ({
  name: 'axe finds no moderate, serious or critical fault on any screen, overlay or theme at ' + label,
  async run(env) {
    const found = [];
    for (const theme of ['dark', 'light']) {
      const check = async (page, where) => {
        await settle(page);
        for (const line of await axeViolations(page)) found.push(`${theme} · ${where} · ${line}`);
      };
      await signInScreens(env, size, theme, check);
      await vaultScreens(env, size, theme, check);
    }
    // The runner prints a few lines of a failure; the whole list goes to the log.
    if (found.length) console.log(found.join('\n'));
    assert.deepEqual(found, [], `${found.length} violations:\n` + found.join('\n'));
  },
}));
