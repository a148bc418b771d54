// axe-core run inside the page: the moderate, serious and critical violations of what is on
// screen now.
// The page's content security policy admits only its own scripts; the source goes in through
// the DevTools protocol, which that policy does not govern.
import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// One line per violating node: "rule · selector · what axe says about it".
export async function axeViolations(page) {
  const counted = ['moderate', 'serious', 'critical'];
  // axe reads the colours as they are computed now, and a control whose colours are still in
  // transition gives those of before. Under reduced motion nothing transitions; a page that runs
  // its transitions at full length is waited for.
  await page.evaluate(() =>
    Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))),
  );
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(axeSource);
  const found = await page.evaluate(async (counted) => {
    const result = await window.axe.run(document, {
      resultTypes: ['violations'],
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa', 'best-practice'] },
    });
    const lines = [];
    for (const v of result.violations) {
      if (!counted.includes(v.impact)) continue;
      for (const node of v.nodes) {
        const why = (node.failureSummary || '').replace(/\s+/g, ' ').slice(0, 220);
        lines.push(`${v.id} · ${node.target.join(' ')} · ${why}`);
      }
    }
    return lines;
  }, counted);
  return found;
}
