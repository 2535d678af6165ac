// Takes screenshots of the built pages against the browser preview (?demo) in
// both themes, for looking at the page by eye:
//   node tests/pages/tools/screenshots.mjs OUTDIR
import path from 'node:path';
import { shootThemes } from '../helpers/preview-screens.mjs';

await shootThemes(path.resolve(process.argv[2] ?? '/tmp/velto-screens'), {
  steps: async ({ page, shot }) => {
    await page.waitForTimeout(150);
    await shot('page');
    await page.click('#settings');
    await page.waitForTimeout(150);
    await shot('settings');
  },
});
