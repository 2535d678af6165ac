// The page's ambient tints, drawn into an image that stands for the style
// sheet's gradients, in headless Chromium: the image must look like the
// gradients, in both themes and after a theme change.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { usePages } from './helpers/pages.mjs';

const pages = usePages();

// The largest difference of any colour channel between the backdrop as it
// stands and the style sheet's own gradients (the page itself hidden, so that
// nothing of it that still moves comes between the two pictures).
async function differenceFromGradients(page) {
  const take = async () => (await page.screenshot()).toString('base64');
  await page.evaluate(() => (document.getElementById('app').style.visibility = 'hidden'));
  const withImage = await take();
  const image = await page.evaluate(() => {
    const kept = document.body.style.backgroundImage;
    document.body.style.backgroundImage = '';
    return kept;
  });
  const withGradients = await take();
  await page.evaluate((kept) => {
    document.body.style.backgroundImage = kept;
    document.getElementById('app').style.visibility = '';
  }, image);
  return page.evaluate(async ([a, b]) => {
    const pixels = async (data) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const canvas = document.createElement('canvas');
      canvas.width = img.width;
      canvas.height = img.height;
      const ctx = canvas.getContext('2d');
      ctx.drawImage(img, 0, 0);
      return ctx.getImageData(0, 0, img.width, img.height).data;
    };
    const [p, q] = [await pixels(a), await pixels(b)];
    let largest = 0;
    for (let i = 0; i < p.length; i += 1) largest = Math.max(largest, Math.abs(p[i] - q[i]));
    return largest;
  }, [withImage, withGradients]);
}

const tinted = (page) => page.waitForFunction((before) => document.body.style.backgroundImage.startsWith('url(') && document.body.style.backgroundImage !== before, '');

describe('the page backdrop', () => {
  for (const theme of ['dark', 'light']) {
    test(`in the ${theme} theme the tints drawn once look like the gradients`, async () => {
      const { context, page, errors } = await pages.open({
        native: true,
        init: (t) => (window.__standIn.model.ui.theme = t),
        initArg: theme,
      });
      await tinted(page);
      assert.ok((await differenceFromGradients(page)) <= 2);
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('a theme change draws the tints of the new theme', async () => {
    const { context, page, errors } = await pages.open({ native: true });
    await tinted(page);
    const dark = await page.evaluate(() => document.body.style.backgroundImage);
    await page.evaluate(() => window.eqApp.updateUi({ theme: 'light' }));
    await page.waitForFunction((before) => document.body.style.backgroundImage !== before, dark);
    assert.ok((await differenceFromGradients(page)) <= 2);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
