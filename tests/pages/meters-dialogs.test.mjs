// Meters, dynamic readouts, tooltips, the manual and the dialogs: ballistics
// and texts in the vm sandbox; dialogs, placement, translation, tooltips, the
// band table and the peak hold in headless Chromium on the preview.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './helpers/sandbox.mjs';
import { pauseClock, usePages } from './helpers/pages.mjs';
import { near } from './helpers/checks.mjs';

const { page: parts } = await loadPage();

// Runs an output meter over time: [ms, raw dB] steps, from a meter at rest.
function runMeter(steps) {
  const meter = { value: -100, held: -100, peakTime: 0 };
  let last = null;
  const seen = [];
  for (const [now, raw] of steps) {
    parts.meterStep(meter, raw, now, last === null ? 0 : (now - last) / 1000);
    last = now;
    seen.push([meter.value, meter.held]);
  }
  return seen;
}

describe('output meters', () => {
  test('the bar rises at once and falls 36 dB per second', () => {
    const seen = runMeter([
      [0, -6],
      [100, -100],
      [600, -100],
    ]);
    assert.equal(seen[0][0], -6);
    near(seen[1][0], -6 - 3.6, 1e-9);
    near(seen[2][0], -6 - 21.6, 1e-9);
  });

  test('a peak of -6 dB is held 800 ms, then falls 24 dB per second, never below the raw level', () => {
    const seen = runMeter([
      [0, -6],
      [500, -100],
      [800, -100],
      [1000, -100],
      [1500, -30],
      [4000, -30],
    ]);
    assert.deepEqual(
      seen.slice(0, 3).map((s) => s[1]),
      [-6, -6, -6]
    );
    near(seen[3][1], -6 - 24 * 0.2, 1e-9, 'at 1 s:');
    near(seen[4][1], -6 - 24 * 0.7, 1e-9, 'at 1.5 s:');
    assert.equal(seen[5][1], -30, 'held on the raw level');
  });

  test('a new higher level restarts the hold', () => {
    const seen = runMeter([
      [0, -20],
      [700, -10],
      [1400, -40],
    ]);
    assert.equal(seen[2][1], -10);
  });

  test('readouts: one decimal, minus infinity below -90 dB', () => {
    assert.equal(parts.meterText(-19.34), '-19.3');
    assert.equal(parts.meterText(-90), '-90.0');
    assert.equal(parts.meterText(-90.1), '\u2212\u221e');
  });
});

describe('dynamic readouts', () => {
  const fresh = () => ({ change: 0, level: -120, time: 0, textTime: 0 });

  test('the change follows in 80 ms while it grows and 450 ms while it shrinks', () => {
    const entry = fresh();
    parts.dynamicReadoutStep(entry, true, 6, -20, 1000);
    assert.equal(entry.change, 0, 'the first run has no time step');
    parts.dynamicReadoutStep(entry, true, 6, -20, 1040);
    near(entry.change, 6 * (1 - Math.exp(-0.04 / 0.08)), 1e-12);
    const grown = entry.change;
    parts.dynamicReadoutStep(entry, true, 0, -20, 1080);
    near(entry.change, grown * Math.exp(-0.04 / 0.45), 1e-12);
  });

  test('the level jumps up, falls at most 18 dB per second, and the step is at most 250 ms', () => {
    const entry = fresh();
    parts.dynamicReadoutStep(entry, true, 0, -10, 1000);
    assert.equal(entry.level, -10);
    parts.dynamicReadoutStep(entry, true, 0, -60, 1100);
    near(entry.level, -11.8, 1e-9);
    parts.dynamicReadoutStep(entry, true, 0, -60, 6000);
    near(entry.level, -11.8 - 18 * 0.25, 1e-9, 'a stall counts as 250 ms');
  });

  test('an inactive band reads no change and no level', () => {
    const entry = { change: 4, level: -3, time: 10, textTime: 0 };
    parts.dynamicReadoutStep(entry, false, 6, -3, 20);
    assert.deepEqual([entry.change, entry.level], [0, -120]);
  });

  for (const [change, text] of [
    [3, '\u22123.0 dB'],
    [-2, '+2.0 dB'],
    [0.04, ''],
    [-0.049, ''],
    [0.05, '\u22120.1 dB'],
  ]) {
    test(`a change of ${change} dB reads "${text}"`, () => {
      assert.equal(parts.dynamicChangeText(change), text);
    });
  }

  test('detector level text', () => {
    assert.equal(parts.detectorText(-90), '\u2212\u221e');
    assert.equal(parts.detectorText(-21), '-21.0');
  });
});

describe('tooltip texts', () => {
  test('every description has an English and a Chinese text', () => {
    const keys = Object.keys(parts.descriptions);
    assert.equal(keys.length, 20);
    for (const key of keys) {
      const [en, zh] = parts.descriptions[key];
      assert.ok(en.length > 0 && /^[\x20-\x7e\u2019]+$/.test(en), `${key} English`);
      assert.match(zh, /[\u4e00-\u9fff]/, `${key} Chinese`);
    }
  });

  for (const [key, language, expected] of [
    ['band7_freq', 'en', 'Move the selected band along the frequency spectrum.'],
    ['band7_freq', 'zh', '调整所选频段在频谱上的位置。'],
    ['band24_dyn_threshold', 'en', 'Manual detector threshold. AUTO follows the input signal and locks this knob.'],
    ['input_gain_l', 'zh', '调整均衡处理前的输入电平；右声道输入同步变化。'],
    ['频谱', 'en', 'Show or hide the spectrum analyser; audio processing stays active.'],
    ['外部侧链', 'en', 'Trigger this band\u2019s dynamic EQ from the external sidechain input.'],
    ['band_freq', 'fr', 'Move the selected band along the frequency spectrum.'],
    ['output_gain_r', 'en', 'Adjust the right output level after EQ; Link can join the left output.'],
  ]) {
    test(`tooltipText(${key}, ${language})`, () => {
      assert.equal(parts.tooltipText(key, language), expected);
    });
  }

  test('a tip without a description: its translation in English, else itself', () => {
    assert.equal(parts.tooltipText('关闭', 'en'), undefined);
    assert.equal(parts.tipText('关闭', 'en'), 'Off');
    assert.equal(parts.tipText('关闭', 'zh'), '关闭');
    assert.equal(parts.tipText('Unknown tip', 'en'), 'Unknown tip');
    assert.equal(parts.tipText('band3_q', 'zh'), '调整频段宽度：Q 值越高，作用范围越窄。');
  });
});

describe('manual', () => {
  test('five sections in either language, set as text', () => {
    const headings = {};
    for (const language of ['en', 'zh']) {
      const container = { childNodes: [], firstChild: null };
      const made = [];
      // A tiny container: renderManual only empties it and appends sections.
      container.removeChild = () => {};
      container.appendChild = (node) => made.push(node);
      parts.renderManual(container, language);
      headings[language] = made.map((section) => section.childNodes[0].textContent);
      for (const section of made) assert.ok(section.childNodes[1].textContent.length > 40);
    }
    assert.deepEqual(headings.en, ['Bands and curve', 'Dynamic EQ and audition', 'Character and Linear Phase', 'Controls and settings', 'Presets and testing']);
    assert.deepEqual(headings.zh, ['频段与曲线', '动态均衡与监听', '音色与线性相位', '操作与设置', '预设与内测']);
  });
});

// ------------------------------------------------------------------ browser

const pages = usePages();

const dialogs = ['settings-dialog', 'help-dialog', 'about-dialog', 'presets-dialog', 'save-dialog', 'bands-dialog'];
const openDialogs = (page) => page.evaluate((ids) => ids.filter((id) => document.getElementById(id).open), dialogs);

describe('dialogs', () => {
  test('each dialog opens from its button and closes by its close button, Escape or the backdrop', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    for (const [button, id] of [
      ['#settings', 'settings-dialog'],
      ['#preset-open', 'presets-dialog'],
      ['#preset-save', 'save-dialog'],
      ['#band-list', 'bands-dialog'],
    ]) {
      await page.click(button);
      assert.deepEqual(await openDialogs(page), [id]);
      await page.click(`#${id} .close`);
      assert.deepEqual(await openDialogs(page), []);
    }
    await page.click('#band-list');
    await page.mouse.click(20, 20); // the backdrop
    assert.deepEqual(await openDialogs(page), []);
    await page.click('#settings');
    await page.keyboard.press('Escape');
    assert.deepEqual(await openDialogs(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('help and about lead from the settings and back; the manual follows the language', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await page.click('#settings');
    await page.click('#help');
    assert.deepEqual(await openDialogs(page), ['help-dialog']);
    assert.deepEqual(await page.$$eval('#manual-content h3', (list) => list.map((h) => h.textContent)), [
      'Bands and curve',
      'Dynamic EQ and audition',
      'Character and Linear Phase',
      'Controls and settings',
      'Presets and testing',
    ]);
    await page.click('#help-dialog .back-settings');
    assert.deepEqual(await openDialogs(page), ['settings-dialog']);
    await page.click('#about');
    assert.deepEqual(await openDialogs(page), ['about-dialog']);
    assert.equal(await page.textContent('#about-dialog .about-product'), 'Velto EQ');
    await page.click('#about-dialog .back-settings');
    await page.click('label:has(input[name="language"][value="zh"])');
    await page.waitForFunction(() => window.eqApp.ui.language === 'zh');
    await page.click('#help');
    assert.equal(await page.textContent('#manual-content h3'), '频段与曲线');
    await page.click('#help-dialog .close');
    assert.deepEqual(await openDialogs(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  for (const [width, height] of [
    [1100, 750],
    [1650, 1125],
    [900, 600],
  ]) {
    test(`placement at ${width} x ${height}: settings at the top right, others centred`, async () => {
      const { context, page, errors } = await pages.open({ query: '?demo' });
      await page.setViewportSize({ width, height });
      await page.waitForFunction((w) => Math.abs(window.eqApp.scale - Math.min(w[0] / 1100, w[1] / 750)) < 1e-9, [width, height]);
      const scale = Math.min(width / 1100, height / 750);
      await page.click('#settings');
      const settings = await page.locator('#settings-dialog').boundingBox();
      near(width - (settings.x + settings.width), 16 * scale, 0.6, 'right gap:');
      near(settings.y, Math.max(8, 12 * scale), 0.6, 'top gap:');
      near(settings.width, 320 * scale, 0.6, 'scaled width:');
      await page.keyboard.press('Escape');
      await page.click('#band-list');
      const bands = await page.locator('#bands-dialog').boundingBox();
      near(bands.x + bands.width / 2, width / 2, 0.6, 'centred across:');
      near(bands.y + bands.height / 2, height / 2, 0.6, 'centred down:');
      near(bands.width, 760 * scale, 0.6, 'the band list keeps its width:');
      await page.keyboard.press('Escape');
      await page.click('#settings');
      await page.click('#help');
      const help = await page.locator('#help-dialog').boundingBox();
      assert.ok(help.width <= 540 * scale + 0.6, `the manual stays within 540 px (${help.width / scale})`);
      assert.ok(help.height <= Math.min(660, height / scale - 24) * scale + 0.6, 'and within the window');
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('the band table lists the bands as text; a row click selects, its buttons act', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await page.click('#band-list');
    const rows = await page.$$eval('#band-rows tr', (list) => list.map((row) => [...row.cells].slice(0, 7).map((c) => c.textContent)));
    assert.equal(rows.length, 6);
    assert.deepEqual(rows[0], ['01', 'Low Cut', '55 Hz', '0.0 dB', '1.00', 'Stereo', 'Enabled']);
    assert.deepEqual(rows[2], ['03', 'Bell', '500 Hz', '-3.8 dB', '2.20', 'Stereo', 'Enabled']);
    await page.click('#band-rows tr:nth-child(3) td:nth-child(3)');
    await page.waitForFunction(() => window.eqApp.selected === 3);
    assert.equal(await page.getAttribute('#band-rows tr:nth-child(3)', 'aria-selected'), 'true');
    await page.click('#band-rows tr:nth-child(2) [aria-label="Band bypass"]');
    await page.waitForFunction(() => window.eqApp.values.band2_enabled === 0);
    await page.waitForFunction(() => document.querySelector('#band-rows tr:nth-child(2) td:nth-child(7)').textContent === 'Bypassed');
    await page.click('#band-rows tr:nth-child(6) [aria-label="Delete band"]');
    await page.waitForFunction(() => document.querySelectorAll('#band-rows tr').length === 5);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('language and tooltips', () => {
  // Visible texts of the page and the open dialogs, one per text node.
  const visibleTexts = (page) =>
    page.evaluate(() => {
      const texts = [];
      const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        const text = node.nodeValue.trim();
        const element = node.parentElement;
        if (!text || !element || element.closest('script, style, option')) continue;
        if (!element.getClientRects().length || getComputedStyle(element).visibility === 'hidden') continue;
        texts.push(text);
      }
      return texts;
    });

  test('in English every visible text of the table is shown in English, dialogs included', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await page.evaluate(() => window.eqApp.select(3));
    await page.hover('.eq-node[data-band="3"]');
    const untranslated = new Set();
    const check = async (where) => {
      for (const text of await visibleTexts(page)) {
        if (/[\u4e00-\u9fff]/.test(text) && text !== '中文') untranslated.add(`${where}: ${text}`);
      }
    };
    await check('page');
    for (const button of ['#settings', '#band-list', '#preset-open', '#preset-save']) {
      await page.click(button);
      await check(button);
      await page.keyboard.press('Escape');
    }
    await page.click('#settings');
    await page.click('#help');
    await check('help');
    await page.keyboard.press('Escape');
    assert.deepEqual([...untranslated], []);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('tooltips follow the interface language, the tips setting and open dialogs', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const tipOf = async (selector) => {
      await page.mouse.move(1, 1);
      await page.hover(selector);
      return page.evaluate(() => {
        const tip = document.getElementById('tooltip');
        return tip.hidden ? null : tip.textContent;
      });
    };
    assert.equal(await tipOf('#bypass'), 'Bypass all EQ processing while retaining the settings.');
    assert.equal(await tipOf('#undo'), 'Undo', 'a tip without a description shows its translation');
    await page.evaluate(() => window.eqApp.select(4));
    assert.equal(await tipOf('#frequency-knob'), 'Move the selected band along the frequency spectrum.', 'band 4 frequency knob');
    await page.evaluate(() => window.eqApp.updateUi({ tips: 'zh' }));
    assert.equal(await tipOf('#bypass'), '旁通所有均衡处理，同时保留参数。');
    assert.equal(await tipOf('#undo'), '撤销');
    await page.evaluate(() => window.eqApp.updateUi({ tips: 'follow', language: 'zh' }));
    assert.equal(await tipOf('#auto-gain'), '在均衡提升或衰减后补偿输出电平。');
    await page.evaluate(() => window.eqApp.updateUi({ tips: 'en' }));
    assert.equal(await tipOf('#auto-gain'), 'Compensate the output level when the EQ boosts or cuts.');
    await page.evaluate(() => window.eqApp.updateUi({ tips: 'off' }));
    assert.equal(await tipOf('#auto-gain'), null);
    await page.evaluate(() => window.eqApp.updateUi({ tips: 'follow', language: 'en' }));
    await page.click('#settings');
    assert.equal(await tipOf('#settings-dialog .close'), null, 'none while a dialog is open');
    await page.keyboard.press('Escape');
    assert.equal(await page.isHidden('#settings-dialog .close'), true, 'closed, the dialog hides its button');
    assert.equal(await page.isHidden('#tooltip'), true);
    // With no dialog open the tips are back; the one at the right edge stays inside the window.
    assert.equal(await tipOf('#add-band'), 'Add a new EQ band, up to 24 active bands.');
    const placed = await page.evaluate(() => {
      const tip = document.getElementById('tooltip').getBoundingClientRect();
      return { left: tip.left, right: tip.right, width: tip.width };
    });
    assert.ok(placed.width > 100, `a tip of some width (${placed.width})`);
    assert.ok(placed.left >= 0 && placed.right <= 1100, `${placed.left} .. ${placed.right}`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a tooltip stands centred under its element, 8 pixels below, whatever it showed before', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await page.evaluate(() => window.eqApp.select(4));
    const placement = async (selector) => {
      await page.hover(selector);
      return page.evaluate((selector) => {
        const tip = document.getElementById('tooltip').getBoundingClientRect();
        const box = document.querySelector(selector).getBoundingClientRect();
        return { centre: tip.left + tip.width / 2, expected: (box.left + box.right) / 2, top: tip.top, below: Math.min(700, box.bottom + 8) };
      }, selector);
    };
    // The add button's long tip stands at the right edge first; the knob's must not keep its width.
    for (const selector of ['#gain-knob', '#dyn-sc', '#q-knob']) {
      await placement('#add-band');
      const placed = await placement(selector);
      near(placed.centre, placed.expected, 1, `${selector} centre:`);
      near(placed.top, placed.below, 1, `${selector} top:`);
    }
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('meters and analyser settings in the browser', () => {
  test('the output meters show the frame levels and a click clears the held peaks', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await page.waitForFunction(() => document.getElementById('level-l').textContent === '-19.3');
    assert.equal(await page.textContent('#level-r'), '-20.6');
    const peakTop = () => page.evaluate(() => document.getElementById('peak-l').style.top);
    near(parseFloat(await peakTop()), (19.3 / 60) * 100, 1e-3);
    await page.evaluate(() => window.eqApp.held.splice(0, 2, -3, -3));
    await page.evaluate(() => window.eqApp.meters());
    near(parseFloat(await peakTop()), 5, 1e-3);
    await page.click('.eq-meters');
    near(parseFloat(await peakTop()), (19.3 / 60) * 100, 1e-3, 'back on the live level');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a short click on Peak hold toggles it; a long press holds only while pressed', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo', clock: true });
    // A press lasts as long as the test moves the page's clock on, however slow the machine.
    await pauseClock(page);
    await page.click('#settings');
    const hold = () => page.evaluate(() => [window.eqApp.spectrumHold, document.getElementById('spectrum-hold').getAttribute('aria-pressed')]);
    await page.click('#spectrum-hold');
    assert.deepEqual(await hold(), [true, 'true']);
    assert.equal(await page.evaluate(() => Array.isArray(window.eqApp.graph.heldSpectrum)), true);
    await page.click('#spectrum-hold');
    assert.deepEqual(await hold(), [false, 'false']);
    assert.equal(await page.evaluate(() => window.eqApp.graph.heldSpectrum), null);
    const box = await page.locator('#spectrum-hold').boundingBox();
    await page.mouse.move(box.x + 10, box.y + 10);
    await page.mouse.down();
    assert.deepEqual(await hold(), [true, 'true'], 'on while pressed');
    await page.clock.runFor(251);
    await page.mouse.up();
    assert.deepEqual(await hold(), [false, 'false'], 'back to off after a long press');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('analyser switches and selects send their settings', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await page.click('#settings');
    await page.click('#spectrum-pre');
    await page.selectOption('[data-spectrum-option="spectrumRange"]', '60');
    await page.selectOption('[data-spectrum-option="spectrumTilt"]', '4.5');
    await page.waitForFunction(() => window.eqApp.isIdle());
    const ui = await page.evaluate(() => ({ ...window.eqApp.ui }));
    assert.equal(ui.spectrumPre, true);
    assert.equal(ui.spectrumRange, 60);
    assert.equal(ui.spectrumTilt, 4.5);
    assert.equal(await page.getAttribute('#spectrum-pre', 'aria-pressed'), 'true');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('velto-eq-preview-ui')));
    assert.equal(stored.spectrumTilt, 4.5);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('frames from the native side', () => {
  test('meters, dynamic readouts and spectra follow pushed frames', async () => {
    const { context, page, errors } = await pages.open({ native: true });
    await page.evaluate(() => {
      const app = window.eqApp;
      const n = app.beginBand(1000, { dynamic: 1, dyn_auto: 0, dyn_threshold: -30 });
      app.end();
      return n;
    });
    await page.waitForFunction(() => window.eqApp.isIdle());
    const push = (reduction, detector, meters) =>
      page.evaluate(
        ([r, d, m]) =>
          new Promise((resolve) => {
            const spectrum = Array.from({ length: 500 }, (_, i) => -50 + 10 * Math.sin(i / 20));
            let count = 0;
            const timer = setInterval(() => {
              window.__standIn.push(false, { dynamicReduction: { 1: r }, dynamicDetector: { 1: d }, meters: m, spectrum, inputSpectrum: spectrum });
              count += 1;
              if (count === 30) {
                clearInterval(timer);
                resolve();
              }
            }, 33);
          }),
        [reduction, detector, meters]
      );
    await push(3, -21, [-6, -7.5]);
    const seen = await page.evaluate(() => ({
      change: document.getElementById('band-dyn-meter').textContent,
      level: document.getElementById('detector-level').textContent,
      left: document.getElementById('level-l').textContent,
      right: document.getElementById('level-r').textContent,
      points: window.eqApp.graph.spectrumValues.length,
      threshold: document.getElementById('detector-threshold').style.left,
      ring: document.querySelector('.eq-node[data-band="1"]').classList.contains('dynamic'),
    }));
    assert.deepEqual(seen, {
      change: '\u22123.0 dB',
      level: '-21.0',
      left: '-6.0',
      right: '-7.5',
      points: 500,
      threshold: '62.5%',
      ring: true,
    });
    await push(-2, -40, [-100, -100]);
    assert.equal(await page.textContent('#band-dyn-meter'), '+2.0 dB', 'an upward lift');
    const left = Number(await page.textContent('#level-l'));
    assert.ok(left < -6 - 36 * 0.5, `the bar falls 36 dB/s (${left})`);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('texts from data', () => {
  test('choice names and band values holding markup are shown as text', async () => {
    const markup = '<img src=x onerror="window.__injected=1">Bell';
    const { context, page, errors } = await pages.open({
      native: true,
      initArg: markup,
      init: (name) => {
        // Every reply that carries the schema names the first filter type with markup.
        const backend = window.__JUCE__.backend;
        const add = backend.addEventListener;
        backend.addEventListener = function (event, listener) {
          if (event !== '__juce__complete') return add.call(this, event, listener);
          return add.call(this, event, (payload) => {
            const schema = payload && payload.result && payload.result.schema;
            if (schema) schema.band1_type.choices[0] = name;
            listener(payload);
          });
        };
      },
    });
    await page.evaluate(() => {
      window.eqApp.beginBand(1000);
      window.eqApp.end();
    });
    await page.waitForFunction(() => window.eqApp.isIdle());
    await page.click('#band-list');
    assert.equal(await page.textContent('#band-rows tr td:nth-child(2)'), markup);
    await page.keyboard.press('Escape');
    assert.equal(await page.textContent('#inspector-type-open .choice-name'), markup);
    await page.click('#inspector-type-open');
    assert.equal(await page.textContent('#band-choice-menu .popup-text'), markup);
    assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
    assert.equal(await page.evaluate(() => window.__injected), undefined);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
