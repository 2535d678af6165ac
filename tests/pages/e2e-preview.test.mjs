// The pages in headless Chromium against the browser preview (?demo).
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages } from './helpers/pages.mjs';
import { idle } from './helpers/page-actions.mjs';

const pages = usePages();

describe('pages on the browser preview', () => {
  test('start without errors, with six bands and the compatibility flag', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    // Settled, and two frames drawn: errors of the first paints are in by then.
    await idle(page);
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    const seen = await page.evaluate(() => ({
      bands: window.eqApp.bands(),
      count: document.getElementById('band-count').textContent,
      compatibility: window.__veltoCompatibility,
      theme: document.documentElement.getAttribute('data-theme'),
      lang: document.documentElement.getAttribute('lang'),
      preset: document.getElementById('preset-name').textContent,
      scale: window.eqApp.scale,
      dialogsOutside: [...document.querySelectorAll('dialog')].every((d) => !document.getElementById('app').contains(d)),
      glyphs: [...document.querySelectorAll('[data-icon]')].every((e) => e.querySelector(':scope > svg.icon')),
    }));
    assert.deepEqual(seen, {
      bands: [1, 2, 3, 4, 5, 6],
      count: '6 / 24',
      compatibility: { target: 'safari13', installed: true },
      theme: 'light',
      lang: 'en',
      preset: 'Default Settings',
      scale: 1,
      dialogsOutside: true,
      glyphs: true,
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the theme is kept across reloads', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await page.click('#settings');
    await page.click('label:has(input[name="theme"][value="dark"])');
    await page.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'dark');
    const page2 = page;
    await page2.reload();
    await page2.waitForFunction(() => window.eqApp !== undefined);
    assert.equal(await page2.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark');
    assert.equal(
      await page2.evaluate(() => JSON.parse(localStorage.getItem('velto-eq-preview-ui')).theme),
      'dark'
    );
    assert.equal(await page2.evaluate(() => document.querySelector('input[name="theme"][value="dark"]').checked), true);
    const page3 = await context.newPage();
    await page3.goto(`${pages.url}?demo`);
    await page3.waitForFunction(() => window.eqApp !== undefined);
    assert.equal(await page3.evaluate(() => document.documentElement.getAttribute('data-theme')), 'dark', 'a new page too');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('undo after an edit, by button and by shortcut', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const pressed = () => page.getAttribute('#bypass', 'aria-pressed');
    assert.equal(await page.isDisabled('#undo'), true);
    await page.click('#bypass');
    await page.waitForFunction(() => !document.getElementById('undo').disabled);
    assert.equal(await pressed(), 'true');
    await page.click('#undo');
    await page.waitForFunction(() => !document.getElementById('redo').disabled);
    assert.equal(await pressed(), 'false');
    await page.keyboard.press('Control+Shift+Z');
    await page.waitForFunction(() => document.getElementById('bypass').getAttribute('aria-pressed') === 'true');
    await page.keyboard.press('Control+Z');
    await page.waitForFunction(() => document.getElementById('bypass').getAttribute('aria-pressed') === 'false');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the language switch translates texts and keeps the glyphs beside them', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const texts = () =>
      page.evaluate(() => ({
        spectrum: document.querySelector('#spectrum').textContent.trim(),
        about: document.querySelector('#about').textContent.trim(),
        dynamic: document.querySelector('#band-dynamic').textContent.trim(),
        glyph: Boolean(document.querySelector('#band-dynamic > svg.icon')),
        lang: document.documentElement.lang,
      }));
    assert.deepEqual(await texts(), { spectrum: 'Spectrum', about: 'About Velto Audio', dynamic: 'Dynamic EQ', glyph: true, lang: 'en' });
    await page.click('#settings');
    await page.click('label:has(input[name="language"][value="zh"])');
    await page.waitForFunction(() => document.documentElement.lang === 'zh');
    assert.deepEqual(await texts(), { spectrum: '频谱', about: '关于 Velto Audio', dynamic: '动态均衡', glyph: true, lang: 'zh' });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a linear-phase quality choice is refused by the preview and stays shown', async () => {
    const { context, page } = await pages.open({ query: '?demo' });
    await page.click('#settings');
    await page.selectOption('#linear-quality', '2');
    await page.waitForFunction(() => !document.getElementById('notification').hidden);
    assert.equal(await page.textContent('#notification'), '未知请求');
    assert.equal(await page.inputValue('#linear-quality'), '2');
    await context.close();
  });

  test('themes and mode colours follow the settings', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const tokens = () =>
      page.evaluate(() => {
        const root = getComputedStyle(document.documentElement);
        const instrument = getComputedStyle(document.querySelector('.instrument'));
        const value = (style, name) => style.getPropertyValue(name).trim();
        return {
          page: value(root, '--page'),
          text: value(root, '--text'),
          mode: document.querySelector('.instrument').dataset.mode,
          knobAccent: value(instrument, '--knob-accent').replace(/\s+/g, ' '),
          accent: value(instrument, '--accent').replace(/\s+/g, ' '),
          // the settings dialog stands outside the instrument
          dialogToggle: value(getComputedStyle(document.querySelector('.linear-settings')), '--toggle-colour'),
        };
      });
    assert.deepEqual(await tokens(), { page: '#f5f6f8', text: '#2c303a', mode: '0', knobAccent: '#2f5377', accent: '#2f5377', dialogToggle: '88 151 209' });
    await page.click('label:has(input[name="mode"][value="1"])');
    await page.waitForFunction(() => document.querySelector('.instrument').dataset.mode === '1');
    assert.deepEqual(await tokens(), { page: '#f5f6f8', text: '#2c303a', mode: '1', knobAccent: '#654916', accent: '#654916', dialogToggle: '202 147 64' });
    await page.click('#settings');
    await page.click('label:has(input[name="theme"][value="dark"])');
    await page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
    assert.deepEqual(await tokens(), {
      page: '#101218',
      text: '#f4f4f6',
      mode: '1',
      knobAccent: 'rgb(246 197 125)',
      accent: 'rgb(246 197 125)',
      dialogToggle: '246 197 125',
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('dialogs open from their buttons and close by their close button or a click beside them', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const openDialogs = () => page.evaluate(() => [...document.querySelectorAll('dialog')].filter((d) => d.open).map((d) => d.id));
    for (const [button, dialog] of [
      ['#settings', 'settings-dialog'],
      ['#preset-open', 'presets-dialog'],
      ['#preset-save', 'save-dialog'],
      ['#band-list', 'bands-dialog'],
    ]) {
      await page.click(button);
      assert.deepEqual(await openDialogs(), [dialog]);
      await page.click(`#${dialog} .close`);
      assert.deepEqual(await openDialogs(), []);
      await page.click(button);
      await page.mouse.click(5, 745);
      assert.deepEqual(await openDialogs(), [], `${dialog} closes on a click beside it`);
    }
    await page.click('#preset-open');
    await page.click('#preset-list button:nth-child(2)');
    await page.waitForFunction(() => document.getElementById('preset-name').textContent === 'Vocal Focus');
    assert.deepEqual(await openDialogs(), [], 'choosing a preset closes the list');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the page is scaled to fit the window and centred', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const box = () =>
      page.evaluate(() => {
        const r = document.getElementById('app').getBoundingClientRect();
        return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 10) / 10);
      });
    assert.deepEqual(await box(), [0, 0, 1100, 750]);
    await page.setViewportSize({ width: 1650, height: 1125 });
    await page.waitForFunction(() => window.eqApp.scale === 1.5);
    assert.deepEqual(await box(), [0, 0, 1650, 1125]);
    await page.setViewportSize({ width: 1400, height: 750 });
    await page.waitForFunction(() => window.eqApp.scale === 1);
    assert.deepEqual(await box(), [150, 0, 1100, 750]);
    await page.setViewportSize({ width: 935, height: 900 });
    await page.waitForFunction(() => window.eqApp.scale === 0.85);
    assert.deepEqual(await box(), [0, 131.3, 935, 637.5]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test("the preview's curves come from the browser's own biquad filters", async () => {
    const { context, page } = await pages.open({ query: '?demo' });
    const curves = await page.evaluate(() => {
      const frame = window.eqApp.frame;
      const peak = (n) => Math.max(...frame.curves[n]);
      const low = (n) => Math.min(...frame.curves[n]);
      return {
        bands: Object.keys(frame.curves),
        points: frame.curves[2].length,
        band2: peak(2),
        band3: low(3),
        band1At20: frame.curves[1][0],
        band1Top: frame.curves[1][319],
        band6Top: frame.curves[6][319],
      };
    });
    assert.deepEqual(curves.bands, ['1', '2', '3', '4', '5', '6']);
    assert.equal(curves.points, 320);
    assert.ok(Math.abs(curves.band2 - 2.5) < 0.05, `bell peak ${curves.band2}`);
    assert.ok(Math.abs(curves.band3 + 3.8) < 0.05, `bell dip ${curves.band3}`);
    assert.ok(curves.band1At20 < -12, `low cut at 20 Hz ${curves.band1At20}`);
    assert.ok(Math.abs(curves.band1Top) < 0.05, 'the low cut passes the top');
    assert.ok(Math.abs(curves.band6Top - 1.8) < 0.1, `high shelf ${curves.band6Top}`);
    await context.close();
  });
});
