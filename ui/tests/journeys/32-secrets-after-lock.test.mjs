// After a lock nothing the page keeps may reach a secret: not the document, and not the heap
// behind it (detached buttons remembered for focus, listeners closing over revealed values).
// The secrets are made up for this run and reach the page only as the host's answer, so the
// test's own scripts hold no copy of them.
import crypto from 'node:crypto';
import { openPage, expectShown, settle, assert, until } from '../harness.mjs';
import { UNLOCKED, LOCKED, ALL, MAIL_DETAIL, listHandler } from '../fixtures.mjs';
import { heapSnapshot, findInHeap } from '../heap.mjs';

function madeUp(prefix) {
  return prefix + '-' + crypto.randomBytes(9).toString('hex');
}

// Opens an entry whose password and history value are made up for this run, reveals both,
// then types another made-up password into the editor and shows it with the field's eye.
async function revealAndType(env) {
  const secrets = { drawer: madeUp('Dw'), history: madeUp('Hx'), typed: madeUp('Ty') };
  const { page, host } = await openPage(env, {
    answers: { status: { value: UNLOCKED }, get_entry: { hold: true }, lock: { value: LOCKED } },
    handlers: { list_entries: listHandler },
    vault: ALL,
  });
  await expectShown(page, '#view-main');
  await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 5, null, 'rows drawn');

  await page.click('#entry-list .entry-row[data-uuid="u-mail"]', { position: { x: 80, y: 20 } });
  await until(page, () => window.__tuqTest.heldCount('get_entry') === 1, null, 'entry asked for');
  const detail = {
    ...MAIL_DETAIL,
    fields: MAIL_DETAIL.fields.map((f) => (f.key === 'password' ? { ...f, value: secrets.drawer } : f)),
    password_history: [{ ...MAIL_DETAIL.password_history[0], value: secrets.history }],
  };
  await host.release('get_entry', { value: detail });
  await expectShown(page, '#detail-body');
  // Reveal the password and the history value, each with its own button.
  await page.locator('#detail-body .field-row').nth(1).locator('.reveal-button').click();
  await page.click('#detail-body .history-button');
  await expectShown(page, '#password-history-dialog');
  await page.click('#password-history-list .reveal-button');
  await page.click('#password-history-close');
  await expectShown(page, '#password-history-dialog', false);
  // Type a new password into the editor and show it with the field's eye.
  await page.click('#detail-body .detail-actions .primary');
  await expectShown(page, '#editor');
  await page.fill('#field-password', secrets.typed);
  await page.click('#field-password + .secret-toggle');
  await settle(page);

  return { page, secrets };
}

// The secrets the heap still reaches, each with one chain of what holds it.
async function reachable(page, secrets) {
  const snapshot = await heapSnapshot(page);
  const found = [];
  for (const [what, secret] of Object.entries(secrets)) {
    for (const chain of findInHeap(snapshot, secret).slice(0, 2)) found.push(what + ': ' + chain);
  }
  return found;
}

export const tests = [
  {
    name: 'after a lock the heap reaches no revealed password, no revealed history value and no password typed into the editor',
    async run(env) {
      const { page, secrets } = await revealAndType(env);

      // The method finds what is there: all three are reachable before the lock.
      const before = await heapSnapshot(page);
      for (const [what, secret] of Object.entries(secrets)) {
        assert.ok(findInHeap(before, secret).length > 0, 'the snapshot should find the ' + what + ' secret before the lock');
      }

      await page.evaluate(() => document.getElementById('do-lock').click());
      await expectShown(page, '#view-login');
      await settle(page);
      const html = await page.evaluate(() => document.documentElement.outerHTML);
      for (const secret of Object.values(secrets)) assert.ok(!html.includes(secret), 'the document still holds a secret');

      const found = await reachable(page, secrets);
      assert.deepEqual(found, [], 'reachable after the lock: ' + found.join(' || '));
    },
  },
  {
    name: 'once the editor and the drawer have closed, without a lock, the heap reaches none of the secrets they showed or took',
    async run(env) {
      const { page, secrets } = await revealAndType(env);
      await page.click('#editor-cancel');
      await expectShown(page, '#editor', false);
      await page.click('#detail-back');
      await expectShown(page, '#view-detail', false);
      await settle(page);
      const found = await reachable(page, secrets);
      assert.deepEqual(found, [], 'reachable after closing: ' + found.join(' || '));
    },
  },
];
