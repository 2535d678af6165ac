// Screenshots of the graph, band controls, toolbar and dialogs against the
// browser preview (?demo), light and dark, for looking at them by eye:
//   node tests/pages/tools/graph-screens.mjs OUTDIR [NAME]
import path from 'node:path';
import { shootThemes } from '../helpers/preview-screens.mjs';

const only = process.argv[3];
await shootThemes(path.resolve(process.argv[2] ?? '/tmp/velto-screens'), {
  ui: (theme) => ({ spectrumPre: true, pianoRoll: theme === 'dark' }),
  steps: async ({ page, shot }) => {
    const pick = async (name) => {
      if (!only || name.includes(only)) await shot(name);
    };
    await page.evaluate(() => {
      const app = window.eqApp;
      app.begin();
      app.set('band3_dynamic', 1);
      app.set('band3_placement', 3);
      app.end();
    });
    await page.waitForTimeout(200);
    await page.locator('.eq-node[data-band="3"]').hover();
    await page.waitForTimeout(250);
    await pick('graph');
    await page.click('#node-more');
    await page.waitForTimeout(100);
    await pick('menu');
    await page.keyboard.press('Escape');
    for (const [button, name] of [['#settings', 'settings'], ['#band-list', 'bands'], ['#preset-open', 'presets'], ['#preset-save', 'save']]) {
      await page.click(button);
      await page.waitForTimeout(150);
      await pick(name);
      await page.keyboard.press('Escape');
      await page.waitForTimeout(50);
    }
  },
});
