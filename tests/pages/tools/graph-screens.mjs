// Screenshots of the graph, band controls, toolbar and dialogs against the
// browser preview (?demo), light and dark, for looking at them by eye:
//   node tests/pages/tools/graph-screens.mjs OUTDIR
import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import { buildPages } from '../helpers/build.mjs';
import { serve } from '../helpers/server.mjs';
import { launch, openPage } from '../helpers/browser.mjs';

const outDir = path.resolve(process.argv[2] ?? '/tmp/velto-screens');
const only = process.argv[3];
await mkdir(outDir, { recursive: true });
const pages = await buildPages();
const server = await serve(pages.dir);
const browser = await launch();
try {
  for (const theme of ['light', 'dark']) {
    const { context, page, errors } = await openPage(browser);
    await page.addInitScript((value) => {
      localStorage.setItem('velto-eq-preview-ui', JSON.stringify({ theme: value, spectrumPre: true, pianoRoll: value === 'dark' }));
    }, theme);
    await page.goto(`${server.url}?demo`);
    await page.waitForFunction(() => window.eqApp !== undefined);
    await page.evaluate(() => {
      const app = window.eqApp;
      app.begin();
      app.set('band3_dynamic', 1);
      app.set('band3_placement', 3);
      app.end();
    });
    await page.waitForTimeout(200);
    const node = page.locator('.eq-node[data-band="3"]');
    await node.hover();
    await page.waitForTimeout(250);
    const shot = async (name) => {
      if (!only || name.includes(only)) await page.screenshot({ path: path.join(outDir, `${name}-${theme}.png`) });
    };
    await shot('graph');
    await page.click('#node-more');
    await page.waitForTimeout(100);
    await shot('menu');
    await page.keyboard.press('Escape');
    for (const [button, name] of [['#settings', 'settings'], ['#band-list', 'bands'], ['#preset-open', 'presets'], ['#preset-save', 'save']]) {
      await page.click(button);
      await page.waitForTimeout(150);
      await shot(name);
      await page.keyboard.press('Escape');
      await page.waitForTimeout(50);
    }
    if (errors.length) console.log(`${theme}: page errors:`, errors);
    await context.close();
  }
  console.log(`screenshots in ${outDir}`);
} finally {
  await browser.close();
  await server.close();
  await pages.remove();
}
