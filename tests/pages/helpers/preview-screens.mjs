// Screenshots of the built pages against the browser preview (?demo), in the
// light and the dark theme, for the tools that let one look at the page by eye.
import path from 'node:path';
import { mkdir } from 'node:fs/promises';
import { buildPages } from './build.mjs';
import { serve } from './server.mjs';
import { launch, openPage } from './browser.mjs';

/**
 * Opens the preview once per theme and hands `steps` the page and `shot(name)`,
 * which writes OUTDIR/<name>-<theme>.png.
 * @param {string}   outDir
 * @param {object}   options
 * @param {Function} options.ui     theme -> further interface settings stored before load
 * @param {Function} options.steps  async ({ page, theme, shot }) => void
 */
export async function shootThemes(outDir, { ui = () => ({}), steps }) {
  await mkdir(outDir, { recursive: true });
  const pages = await buildPages();
  const server = await serve(pages.dir);
  const browser = await launch();
  try {
    for (const theme of ['light', 'dark']) {
      const { context, page, errors } = await openPage(browser);
      await page.addInitScript((settings) => {
        localStorage.setItem('velto-eq-preview-ui', JSON.stringify(settings));
      }, { theme, ...ui(theme) });
      await page.goto(`${server.url}?demo`);
      await page.waitForFunction(() => window.eqApp !== undefined);
      const shot = (name) => page.screenshot({ path: path.join(outDir, `${name}-${theme}.png`) });
      await steps({ page, theme, shot });
      if (errors.length) console.log(`${theme}: page errors:`, errors);
      await context.close();
    }
    console.log(`screenshots in ${outDir}`);
  } finally {
    await browser.close();
    await server.close();
    await pages.remove();
  }
}
