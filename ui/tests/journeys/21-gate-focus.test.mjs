// The blocking update page holds the focus like the other modal layers; the window buttons
// above it stay reachable, and nothing under it is started from the keyboard.
import { openPage, expectShown, assert } from '../harness.mjs';
import { VIEWPORTS, favouriteNeedsUpgrade } from '../fixtures.mjs';

function whereFocus(page) {
  return page.evaluate(() => {
    const a = document.activeElement;
    if (!a || a === document.body) return 'body';
    if (a.closest('#required-update')) return 'gate:' + (a.id || a.tagName);
    if (a.closest('.window-controls')) return 'window:' + a.id;
    return 'behind:' + (a.id || a.className);
  });
}

export const tests = [
  {
    name: 'the blocking update page keeps Tab and Shift+Tab on itself and the window buttons; Enter behind it opens nothing',
    async run(env) {
      for (const viewport of VIEWPORTS) {
        const { page } = await openPage(env, favouriteNeedsUpgrade({ viewport }));
        await expectShown(page, '#view-main');
        await page.focus('#entry-list .entry-row[data-uuid="u-bank"] .star-button');
        await page.keyboard.press('Enter');
        await expectShown(page, '#required-update');
        assert.match(await whereFocus(page), /^gate:/, 'the page takes the focus when it appears');
        const seen = new Set();
        for (const key of ['Tab', 'Shift+Tab']) {
          for (let i = 0; i < 12; i += 1) {
            await page.keyboard.press(key);
            const at = await whereFocus(page);
            assert.match(at, /^(gate|window):/, `${key} ${i + 1} went to ${at}`);
            seen.add(at);
          }
        }
        for (const id of ['window:window-minimize', 'window:window-close', 'gate:required-update-install', 'gate:required-update-recheck', 'gate:required-update-download']) {
          assert.ok(seen.has(id), id + ' is reachable');
        }
        // Focus put behind the page by code: Enter there opens no editor, Tab comes back.
        await page.focus('#new-entry');
        await page.keyboard.press('Enter');
        assert.equal(await page.locator('#editor').isHidden(), true, 'the editor stays closed');
        assert.match(await whereFocus(page), /^gate:/);
        await page.focus('#search');
        await page.keyboard.press('Tab');
        assert.match(await whereFocus(page), /^(gate|window):/);
        await env.shot(page, 'gate-' + viewport.width);
        await page.context().close();
      }
    },
  },
];
