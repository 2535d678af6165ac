// The compatibility layer in headless Chromium: polyfills where the web view
// lacks a feature, the start-up error bar, and the flex-gap fallback.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { usePages } from './helpers/pages.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const indexHtml = readFileSync(path.join(here, '..', '..', 'editor', 'pages', 'index.html'), 'utf8');
const errorPrefix = '界面加载异常，请记录此信息并重新打开插件：';

// The document with a script that fails in the head, before the body exists,
// and again when the test asks.
const earlyFailure = indexHtml.replace(
  '<script src="velto-compat.js"></script>',
  '<script src="velto-compat.js"></script>\n<script src="early-failure.js"></script>'
);

const gapFixture = `<!DOCTYPE html>
<html><head>
<script src="velto-compat.js"></script>
<link rel="stylesheet" href="velto-compat.css">
<link rel="stylesheet" href="gap-fixture.css">
</head><body>
<div id="row" class="row"><i></i><i class="push"></i><i></i><i id="toggled"></i></div>
<div id="wrap" class="wrap"><i></i><i></i><i></i><i></i><i></i></div>
<div id="column" class="column"><i></i><i></i><i></i></div>
<div id="reversed" class="reversed"><i></i><i></i><i></i></div>
<div id="columns" class="columns"><i></i><i></i><i></i><i></i><i></i></div>
</body></html>`;

const gapCss = `
body { margin: 0; font: 10px sans-serif; }
i { display: block; width: 40px; height: 20px; background: #888; flex: none; }
.row { display: flex; width: 400px; gap: 10px; --velto-flex-gap-x: 10px; --velto-flex-gap-y: 10px; }
.push { margin-left: auto; }
.wrap { display: flex; flex-wrap: wrap; width: 140px; gap: 6px 10px; --velto-flex-gap-x: 10px; --velto-flex-gap-y: 6px; }
.column { display: flex; flex-direction: column; gap: 4px; --velto-flex-gap-x: 4px; --velto-flex-gap-y: 4px; }
.reversed { display: flex; flex-direction: row-reverse; width: 300px; gap: 12px; --velto-flex-gap-x: 12px; --velto-flex-gap-y: 12px; }
.columns { display: flex; flex-direction: column; flex-wrap: wrap; align-content: flex-start; height: 70px; gap: 5px 8px; --velto-flex-gap-x: 8px; --velto-flex-gap-y: 5px; }
`;

const pages = usePages({
  'early.html': { type: 'text/html', body: earlyFailure },
  'early-failure.js': {
    type: 'text/javascript',
    body:
      "window.failAgain = function () { setTimeout(function () { throw new Error('second failure'); }, 0); };\n" +
      "throw new Error('first failure');\n",
  },
  'gap.html': { type: 'text/html', body: gapFixture },
  'gap-fixture.css': { type: 'text/css', body: gapCss },
});

function forceLegacyGaps() {
  window.__VELTO_FORCE_LEGACY_FLEX_GAP = true;
}

// Boxes of every element below a root, rounded to a tenth of a pixel.
function boxes(page, selector) {
  return page.evaluate((rootSelector) => {
    const root = document.querySelector(rootSelector);
    return [...root.querySelectorAll('*')].map((element) => {
      const box = element.getBoundingClientRect();
      const name = element.id || element.className?.baseVal || element.className || element.localName;
      return [String(name), ...[box.left, box.top, box.width, box.height].map((v) => Math.round(v * 10) / 10)];
    });
  }, selector);
}

function assertSameBoxes(actual, expected) {
  assert.equal(actual.length, expected.length);
  const off = [];
  actual.forEach((box, i) => {
    for (let k = 1; k < 5; k += 1) {
      if (Math.abs(box[k] - expected[i][k]) > 0.6) off.push({ element: box[0], actual: box, expected: expected[i] });
    }
  });
  assert.deepEqual(off.slice(0, 5), []);
}

describe('compatibility layer', () => {
  test('the page starts with Array.prototype.at, Object.hasOwn, ResizeObserver and more deleted', async () => {
    const { context, page, errors } = await pages.open({
      query: '?demo',
      init: () => {
        delete Array.prototype.at;
        delete Object.hasOwn;
        delete window.ResizeObserver;
        delete window.structuredClone;
        delete window.queueMicrotask;
        delete Element.prototype.replaceChildren;
        delete DocumentFragment.prototype.replaceChildren;
        if (window.Crypto) delete Crypto.prototype.randomUUID;
      },
    });
    const seen = await page.evaluate(async () => {
      const observed = await new Promise((resolve) => {
        const box = document.createElement('div');
        document.body.appendChild(box);
        const observer = new ResizeObserver((entries) => {
          if (entries.some((entry) => entry.contentRect.width === 50)) {
            observer.disconnect();
            resolve(true);
          }
        });
        observer.observe(box);
        requestAnimationFrame(() => (box.style.width = '50px'));
        setTimeout(() => resolve(false), 2000);
      });
      const holder = document.createElement('div');
      holder.append(document.createElement('b'));
      holder.replaceChildren('text', document.createElement('i'));
      const micro = await new Promise((resolve) => queueMicrotask(() => resolve(true)));
      return {
        bands: window.eqApp.bands().length,
        at: [[1, 2, 3].at(-1), [1, 2, 3].at(0), [1, 2, 3].at(5)],
        hasOwn: [Object.hasOwn({ a: 1 }, 'a'), Object.hasOwn({ a: 1 }, 'toString')],
        observed,
        polyfilled: !/\[native code\]/.test(String(window.ResizeObserver)),
        clone: structuredClone({ a: [1, { b: 2 }] }),
        micro,
        children: holder.innerHTML,
        uuid: /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/.test(crypto.randomUUID()),
        compatibility: window.__veltoCompatibility,
      };
    });
    assert.deepEqual(seen, {
      bands: 6,
      at: [3, 1, undefined],
      hasOwn: [true, false],
      observed: true,
      polyfilled: true,
      clone: { a: [1, { b: 2 }] },
      micro: true,
      children: 'text<i></i>',
      uuid: true,
      compatibility: { target: 'safari13', installed: true },
    });
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('without native modal dialogs the dialog polyfill opens and closes them', async () => {
    const { context, page, errors } = await pages.open({
      query: '?demo',
      init: () => {
        const prototype = HTMLDialogElement.prototype;
        delete prototype.showModal;
        delete prototype.show;
        delete prototype.close;
      },
    });
    const state = () =>
      page.evaluate(() => {
        const dialog = document.getElementById('settings-dialog');
        return {
          open: dialog.open,
          shown: getComputedStyle(dialog).display,
          cover: Boolean(document.querySelector('._dialog_overlay, dialog + .backdrop')),
        };
      });
    await page.click('#settings');
    assert.deepEqual(await state(), { open: true, shown: 'block', cover: true });
    await page.click('#settings-dialog .close');
    assert.deepEqual((await state()).open, false);
    assert.equal((await state()).shown, 'none');
    await page.click('#settings');
    await page.mouse.click(200, 400); // on the backdrop, left of the dialog
    assert.equal((await state()).open, false, 'a click on the backdrop closes it');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('features the web view has are left as they are', async () => {
    const { context, page } = await pages.open({ query: '?demo' });
    const native = await page.evaluate(() =>
      [Array.prototype.at, Object.hasOwn, window.ResizeObserver, window.structuredClone].every((f) =>
        /\[native code\]/.test(Function.prototype.toString.call(f))
      )
    );
    assert.equal(native, true);
    await context.close();
  });

  test('an error before the body exists shows the error bar; a later one replaces its text', async () => {
    const { context, page } = await pages.open({ file: 'early.html', waitForApp: false });
    await page.waitForSelector('#velto-startup-error');
    const first = await page.evaluate(() => {
      const bar = document.getElementById('velto-startup-error');
      return { text: bar.textContent, role: bar.getAttribute('role'), parent: bar.parentNode === document.body };
    });
    assert.ok(first.text.startsWith(errorPrefix), first.text);
    assert.match(first.text, /first failure/);
    assert.equal(first.role, 'alert');
    assert.equal(first.parent, true);
    await page.evaluate(() => window.failAgain());
    await page.waitForFunction(() => /second failure/.test(document.getElementById('velto-startup-error').textContent));
    const bars = await page.evaluate(() => document.querySelectorAll('#velto-startup-error').length);
    assert.equal(bars, 1);
    const style = await page.evaluate(() => {
      const s = getComputedStyle(document.getElementById('velto-startup-error'));
      return [s.position, s.bottom, s.left, s.right, s.backgroundColor, s.color];
    });
    assert.deepEqual(style, ['fixed', '12px', '12px', '12px', 'rgb(255, 240, 208)', 'rgb(48, 40, 32)']);
    await page.waitForFunction(() => window.eqApp !== undefined);
    await context.close();
  });

  test('the flex-gap fallback spaces flex items by margins exactly as gaps do', async () => {
    const plain = await pages.open({ file: 'gap.html', waitForApp: false });
    const legacy = await pages.open({ file: 'gap.html', waitForApp: false, init: forceLegacyGaps });
    await legacy.page.waitForFunction(() => document.documentElement.classList.contains('velto-legacy-flex-gap'));
    // Refreshes the fallback's observer asks for run on the next frame: two frames see them done.
    await legacy.page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.equal(await plain.page.evaluate(() => document.documentElement.classList.contains('velto-legacy-flex-gap')), false);
    assertSameBoxes(await boxes(legacy.page, 'body'), await boxes(plain.page, 'body'));
    const margins = await legacy.page.evaluate(() => {
      const wrap = document.getElementById('wrap').children;
      const row = document.getElementById('row').children;
      return {
        secondLineFirst: [getComputedStyle(wrap[3]).marginLeft, getComputedStyle(wrap[3]).marginTop],
        firstLineSecond: getComputedStyle(wrap[1]).marginLeft,
        autoKept: row[1].style.marginLeft,
        reversed: getComputedStyle(document.getElementById('reversed').children[1]).marginRight,
        secondColumn: [...document.getElementById('columns').children].map((c) => getComputedStyle(c).marginLeft),
      };
    });
    assert.deepEqual(margins, {
      secondLineFirst: ['0px', '6px'],
      firstLineSecond: '10px',
      autoKept: '',
      reversed: '12px',
      secondColumn: ['0px', '0px', '0px', '8px', '8px'],
    });
    // A change in the tree is spaced again at the next frame.
    for (const { page } of [plain, legacy]) {
      await page.evaluate(() => (document.getElementById('toggled').hidden = true));
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    }
    assertSameBoxes(await boxes(legacy.page, 'body'), await boxes(plain.page, 'body'));
    await plain.context.close();
    await legacy.context.close();
  });

  test('the whole page lays out the same under the flex-gap fallback', async () => {
    const plain = await pages.open({ query: '?demo' });
    const legacy = await pages.open({ query: '?demo', init: forceLegacyGaps });
    await legacy.page.waitForFunction(() => document.documentElement.classList.contains('velto-legacy-flex-gap'));
    for (const { page } of [plain, legacy]) {
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    }
    assertSameBoxes(await boxes(legacy.page, '#app'), await boxes(plain.page, '#app'));
    await plain.context.close();
    await legacy.context.close();
  });
});
