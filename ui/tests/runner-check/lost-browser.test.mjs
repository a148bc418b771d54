// Journeys for the runner's own check (runner-check.mjs), not for the page: one loses its
// browser on its first attempt, one fails plainly on its first attempt, one runs after the loss.
import { openPage, assert } from '../harness.mjs';

let loseNext = true;
let failNext = true;

export const tests = [
  {
    name: 'loses its browser on the first attempt',
    async run(env) {
      const { page } = await openPage(env);
      if (loseNext) {
        loseNext = false;
        await env.browser.close();
      }
      await page.click('body');
    },
  },
  {
    name: 'fails plainly on the first attempt',
    async run(env) {
      const { page } = await openPage(env);
      if (failNext) {
        failNext = false;
        assert.fail('a plain failure');
      }
      await page.click('body');
    },
  },
  {
    name: 'runs after the browser was lost',
    async run(env) {
      const { page } = await openPage(env);
      await page.click('body');
    },
  },
];
