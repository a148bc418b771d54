// Typing Chinese into the search field through an input method: the letters typed while the
// word is being composed are no search, the word picked at the end is one. The composition is
// driven through the DevTools protocol, so the page gets the events Chromium sends for a real
// input method (compositionstart, compositionupdate and input events marked isComposing, then
// compositionend).
import { openPage, expectShown, expectText, settle, assert, until } from '../harness.mjs';
import { UNLOCKED, ALL, listHandler } from '../fixtures.mjs';

async function openVault(env) {
  const opened = await openPage(env, {
    answers: { status: { value: UNLOCKED } },
    handlers: { list_entries: listHandler },
    vault: ALL,
  });
  await expectShown(opened.page, '#view-main');
  await until(opened.page, () => document.querySelectorAll('#entry-list .entry-row').length === 5, null, 'rows drawn');
  return opened;
}

// The keywords of the listings asked for since `from`.
async function keywordsSince(host, from) {
  return (await host.calls('list_entries')).slice(from).map((c) => c.args.keyword);
}

function listShown(page) {
  return page.evaluate(() => ({
    title: document.getElementById('list-title').textContent.trim(),
    empty: document.getElementById('list-empty').hidden ? '' : document.getElementById('list-empty').textContent.trim(),
    rows: Array.from(document.querySelectorAll('#entry-list .entry-row')).map((r) => r.dataset.uuid),
  }));
}

export const tests = [
  {
    name: 'search waits while a word is composed in an input method and runs once when it is picked',
    async run(env) {
      const { page, host } = await openVault(env);
      const cdp = await page.context().newCDPSession(page);
      await page.focus('#search');
      const from = (await host.calls('list_entries')).length;
      const before = await listShown(page);
      for (const letters of ['z', 'zh', 'zha', 'zhao']) {
        await cdp.send('Input.imeSetComposition', { text: letters, selectionStart: letters.length, selectionEnd: letters.length });
        await settle(page);
        assert.deepEqual(await listShown(page), before, 'the list stays as it was while “' + letters + '” is composed');
      }
      assert.equal(await page.inputValue('#search'), 'zhao');
      assert.deepEqual(await keywordsSince(host, from), [], 'no listing while composing');
      await env.shot(page, 'composing');
      // Picking 招 ends the composition: one search for it.
      await cdp.send('Input.insertText', { text: '招' });
      await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 1, null, 'the search ran');
      await expectText(page, '#list-title', '全部条目（1）');
      await settle(page);
      assert.deepEqual((await listShown(page)).rows, ['u-bank']);
      assert.deepEqual(await keywordsSince(host, from), [null, '招'], 'one refresh: the counts and the search');
      await cdp.detach();
    },
  },
  {
    name: 'Latin letters typed without an input method still search on every keystroke',
    async run(env) {
      const { page, host } = await openVault(env);
      await page.focus('#search');
      const from = (await host.calls('list_entries')).length;
      await page.keyboard.type('ssh');
      await until(page, () => document.querySelectorAll('#entry-list .entry-row').length === 1, null, 'the search ran');
      await settle(page);
      const keywords = await keywordsSince(host, from);
      assert.deepEqual(keywords.filter((k) => k !== null), ['s', 'ss', 'ssh'], 'one search per keystroke');
      assert.deepEqual((await listShown(page)).rows, ['u-srv-a']);
    },
  },
];
