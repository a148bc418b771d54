// Screenshots of every view and overlay of the page at the three window sizes (the minimum, the
// default and a large one) in both themes, with ordinary and awkward content (long unbroken
// texts, right-to-left marks, a ban badge), for looking at what a person sees. Asserts nothing.
// Usage: node ui/tests/screens.mjs [name filter]   → ui/tests/screenshots/screens/*.png
import fs from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { CHROMIUM } from './browser.mjs';
import { startServer } from './server.mjs';
import { openPage, expectShown, settle, statusDto } from './harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, summary, listHandler } from './fixtures.mjs';
import { AWKWARD_ENTRIES, AWKWARD_DETAIL, IMPORT_PREVIEWS, CODE } from './awkward.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiRoot = path.resolve(here, '..');
const shotDir = path.join(here, 'screenshots', 'screens');
const filter = process.argv[2] || '';

const SIZES = [
  { width: 860, height: 560 },
  { width: 1080, height: 720 },
  { width: 1600, height: 1000 },
];
const THEMES = ['dark', 'light'];

const CURRENT = { available: false, required: false, installable: true, version: '', current_version: '1.0.1', minimum_version: '1.0.0', notes: '', force_reason: '', download_page_url: '', check_after_seconds: 3600 };
const OPTIONAL = { ...CURRENT, available: true, version: '1.2.0', notes: '修复了同步在弱网下偶尔超时的问题，并改进了导入的识别。' };
const REQUIRED = { ...CURRENT, available: true, required: true, version: '2.0.0', minimum_version: '2.0.0', force_reason: '服务端已升级加密协议，旧版本无法再同步。' };

async function main() {
  await fs.mkdir(shotDir, { recursive: true });
  const server = await startServer(uiRoot);
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  const contexts = [];
  const env = { browser, baseUrl: server.url, track: (c) => contexts.push(c), watch: () => {} };
  let count = 0;
  for (const size of SIZES) {
    for (const theme of THEMES) {
      const tag = `${size.width}x${size.height}-${theme}`;
      const shot = async (page, name) => {
        if (filter && !name.includes(filter)) return;
        await settle(page);
        await page.screenshot({ path: path.join(shotDir, `${name}-${tag}.png`) });
        count += 1;
      };
      const storage = { 'quenlet.desktop.preferences': JSON.stringify({ theme }) };
      await signInScreens(env, size, storage, shot);
      await vaultScreens(env, size, storage, shot);
      for (const c of contexts.splice(0)) await c.close().catch(() => {});
    }
  }
  await browser.close();
  await server.close();
  console.log(`${count} screenshots in ${path.relative(process.cwd(), shotDir)}`);
}

async function signInScreens(env, viewport, storage, shot) {
  const { page, host } = await openPage(env, {
    viewport,
    storage,
    answers: {
      status: { value: LOCKED },
      login: { reject: { message: '账号名或密码不正确（bad_credentials）' } },
      generate_recovery_code: { value: CODE },
      register: { reject: { message: '这个账号名已经有人用了，换一个试试。' } },
    },
  });
  await expectShown(page, '#view-login');
  await page.fill('#login-name', 'alice');
  await page.fill('#login-password', 'wrong-password');
  await page.click('#login-go');
  await expectShown(page, '#login-output');
  await shot(page, 'login');
  await page.click('#to-recover');
  await page.click('#recover-go');
  await expectShown(page, '#recover-output');
  await shot(page, 'recover');
  await page.click('#recover-cancel');
  await page.click('#to-register');
  await page.fill('#register-name', 'alice');
  await page.fill('#register-password', 'correct horse 12');
  await page.fill('#register-confirm', 'correct horse 12');
  await page.click('#register-go');
  await expectShown(page, '#register-output');
  await shot(page, 'register');
  await host.answer('register', { value: statusDto({ unlocked: true, server_authenticated: true, login_name: 'alice', bound: true }) });
  await page.click('#register-go');
  await expectShown(page, '#new-vault-recovery');
  await shot(page, 'new-vault-recovery');
}

async function vaultScreens(env, viewport, storage, shot) {
  const { page, host } = await openPage(env, {
    viewport,
    storage,
    answers: {
      status: { value: { ...UNLOCKED, pending: 3 } },
      get_entry: { value: AWKWARD_DETAIL },
      parse_import: { value: IMPORT_PREVIEWS },
      regenerate_recovery: { value: CODE },
      devices: { value: [{ device_id: 'd1', device_name: '书房的台式机', current: true, revoked: false, last_seen_at: Date.now() }] },
      conflicts: { value: [] },
    },
    handlers: { list_entries: listHandler },
    vault: [...AWKWARD_ENTRIES, ...ALL],
  });
  await expectShown(page, '#view-main');
  await shot(page, 'main');
  await page.click('#entry-list .entry-row[data-uuid="u-long"]');
  await expectShown(page, '#detail-body');
  await shot(page, 'detail');
  await page.click('#detail-body .history-button');
  await expectShown(page, '#password-history-dialog');
  await shot(page, 'history');
  await page.keyboard.press('Escape');
  await page.click('#detail-body .detail-actions .primary');
  await expectShown(page, '#editor');
  await shot(page, 'editor');
  await page.click('#editor-close');
  await page.click('#detail-back');
  await page.click('#to-import');
  await page.fill('#import-text', 'name,url\nx,y');
  await page.click('#import-parse');
  await expectShown(page, '#import-list li:first-child');
  await shot(page, 'import');
  await page.click('#import-cancel');
  await page.evaluate(() => document.getElementById('to-account').click());
  await expectShown(page, '#view-account');
  await shot(page, 'account');
  await page.click('[data-account-tab="security"]');
  await page.click('#to-change-password');
  await expectShown(page, '#password');
  await shot(page, 'password');
  await page.click('#password-cancel');
  await page.click('#to-regenerate-recovery');
  await expectShown(page, '#new-recovery');
  await shot(page, 'new-recovery');
  await page.check('#new-recovery-ack');
  await page.click('#new-recovery-done');
  await page.click('#account-back');
  await page.evaluate(() => document.getElementById('to-settings').click());
  await expectShown(page, '#view-settings');
  await shot(page, 'settings');
  await page.click('[data-settings-tab="update"]');
  await host.answer('check_update', { value: OPTIONAL });
  await page.click('#update-check');
  await expectShown(page, '#optional-update-banner');
  await shot(page, 'settings-banner');
  await page.click('#settings-back');
  await shot(page, 'main-banner');
  await host.answer('check_update', { value: REQUIRED });
  await page.evaluate(() => document.getElementById('optional-update-recheck').click());
  await expectShown(page, '#required-update');
  await shot(page, 'required');
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
