// Takes screenshots of the built pages against the browser preview (?demo) in
// both themes, for looking at the page by eye:
//   node tests/pages/tools/screenshots.mjs OUTDIR
import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import { buildPages } from '../helpers/build.mjs';
import { serve } from '../helpers/server.mjs';
import { launch, openPage } from '../helpers/browser.mjs';

const outDir = path.resolve(process.argv[2] ?? '/tmp/velto-screens');
await mkdir(outDir, { recursive: true });
const pages = await buildPages();
const server = await serve(pages.dir);
const browser = await launch();
try {
  for (const theme of ['light', 'dark']) {
    const { context, page, errors } = await openPage(browser);
    await page.addInitScript((value) => {
      localStorage.setItem('velto-eq-preview-ui', JSON.stringify({ theme: value }));
    }, theme);
    await page.goto(`${server.url}?demo`);
    await page.waitForFunction(() => window.eqApp !== undefined);
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(outDir, `page-${theme}.png`) });
    await page.click('#settings');
    await page.waitForTimeout(150);
    await page.screenshot({ path: path.join(outDir, `settings-${theme}.png`) });
    if (errors.length) console.log(`${theme}: page errors:`, errors);
    await context.close();
  }
  console.log(`screenshots in ${outDir}`);
} finally {
  await browser.close();
  await server.close();
  await pages.remove();
}
