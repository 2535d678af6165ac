// Page controls: knob mapping, text entry with units and field formats in the
// vm sandbox; knob drag, wheel, keys and text entry, the band toolbar, its
// pickers and action menu, the gain slot and hold-to-audition in Chromium.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './helpers/sandbox.mjs';
import { usePages } from './helpers/pages.mjs';
import { near } from './helpers/checks.mjs';
import { centreOf, idle } from './helpers/page-actions.mjs';

const { page: parts } = await loadPage();

const q = { min: 0.1, max: 40, step: 0.01, skew: 0.5, initial: 1 };
const freq = { min: 20, max: 20000, step: 1, skew: 0.25, initial: 1000 };
const gain = { min: -24, max: 24, step: 0.1, skew: 1, initial: 0 };
const slope = { min: 0, max: 3, step: 1, skew: 1, initial: 0 };

describe('knob mapping', () => {
  test('Q 0.1, 1 and 40 sit at the start, the middle and the end', () => {
    for (const [value, position] of [
      [0.1, 0],
      [1, 0.5],
      [40, 1],
    ]) {
      near(parts.knobNormalized('band3_q', q, value), position, 1e-12, `Q ${value}:`);
    }
  });

  test('one wheel notch from Q 1: up 1.08, down 0.95', () => {
    assert.equal(parts.knobFromNormalized('band3_q', q, 0.5 + 0.01), 1.08);
    assert.equal(parts.knobFromNormalized('band3_q', q, 0.5 - 0.01), 0.95);
    assert.equal(parts.knobFromNormalized('band3_q', q, 0.5), 1);
  });

  test('other knobs follow the schema skew and snap to its step', () => {
    near(parts.knobNormalized('band1_gain', gain, 0), 0.5, 1e-12);
    near(parts.knobNormalized('band1_freq', freq, 20), 0, 1e-12);
    near(parts.knobNormalized('band1_freq', freq, 1000), (980 / 19980) ** 0.25, 1e-12);
    assert.equal(parts.knobFromNormalized('band1_freq', freq, (980 / 19980) ** 0.25), 1000);
    assert.equal(parts.knobFromNormalized('band1_gain', gain, 0.6), 4.8);
    assert.equal(parts.knobFromNormalized('band1_slope', slope, 1 / 3), 1);
    assert.equal(parts.knobFromNormalized('band1_gain', gain, 7), 24, 'beyond the end');
    assert.equal(parts.knobFromNormalized('band1_gain', { ...gain, step: 0 }, 0.55), 2.400000000000002, 'no step: not snapped');
    near(parts.knobNormalized('band1_gain', gain, 99), 1, 1e-12, 'limited to the scale');
  });
});

describe('text entry', () => {
  for (const [text, unit, expected] of [
    ['2.5 kHz', 'Hz', 2500],
    ['2.5kHz', 'Hz', 2500],
    ['440', 'Hz', 440],
    ['  440 hz ', 'Hz', 440],
    ['.5', '', 0.5],
    ['-3 dB', 'dB', -3],
    ['+4.25db', 'dB', 4.25],
    ['24 dB/oct', 'dB/oct', 24],
    ['2.5 dB', 'Hz', null],
    ['3 Hz', 'dB', null],
    ['1 dB', '', null],
    ['24 dB', 'dB/oct', null],
    ['abc', 'dB', null],
    ['1.2.3', 'dB', null],
    ['', 'dB', null],
    ['1e3', 'Hz', null],
  ]) {
    test(`knob text "${text}" for unit "${unit}"`, () => {
      assert.equal(parts.parseEntry(text, unit), expected);
    });
  }

  for (const [text, field, expected] of [
    ['Q 2', 'q', 2],
    ['q0.7', 'q', 0.7],
    ['1.5', 'q', 1.5],
    ['1.5 dB', 'q', null],
    ['2 kHz', 'freq', 2000],
    ['150 Hz', 'freq', 150],
    ['150 dB', 'freq', null],
    ['-3 dB', 'gain', -3],
    ['-3 Hz', 'gain', null],
    ['12 dB/oct', 'gain', null],
  ]) {
    test(`toolbar text "${text}" for ${field}`, () => {
      assert.equal(parts.parseCardEntry(text, field), expected);
    });
  }
});

describe('field formats', () => {
  for (const [value, unit, text, shownUnit] of [
    [999, 'Hz', '999', 'Hz'],
    [2500, 'Hz', '2.50', 'kHz'],
    [-3.25, 'dB', '-3.3', 'dB'],
    [1, 'dB/oct', '24', 'dB/oct'],
    [0.707, '', '0.71', ''],
  ]) {
    test(`knob shows ${value} ${unit} as ${text} ${shownUnit}`, () => {
      assert.deepEqual({ ...parts.knobText(value, unit) }, { text, unit: shownUnit });
    });
  }

  for (const [field, value, text] of [
    ['freq', 999.94, '999.9 Hz'],
    ['freq', 1000, '1000 Hz'],
    ['gain', 3, '+3.00 dB'],
    ['gain', -2, '-2.00 dB'],
    ['gain', 0, '0.00 dB'],
    ['q', 0.7, 'Q 0.700'],
    ['q', undefined, ''],
  ]) {
    test(`toolbar shows ${field} ${value} as "${text}"`, () => {
      assert.equal(parts.cardText(field, value), text);
    });
  }

  test('the band clipboard copies thirteen fields in order', () => {
    assert.deepEqual([...parts.bandFields], ['enabled', 'type', 'freq', 'gain', 'q', 'slope', 'placement', 'dynamic', 'dyn_range', 'dyn_threshold', 'dyn_auto', 'dyn_upward', 'dyn_ext']);
  });
});

describe('knob text entry on the stand-in', () => {
  test('a valid text is one gesture; a wrong unit or an out-of-range value keeps editing', async () => {
    const p = await loadPage({ native: true });
    const app = p.app;
    const n = app.beginBand(1000);
    await p.run?.(app.end());
    await p.clock.tick(1);
    const knob = app.knobs[0];
    assert.equal(knob.id, `band${n}_freq`);
    const from = p.standIn.log.length;
    knob.editing = true;
    knob.input.value = '2.5 dB';
    assert.equal(knob.commit(), false);
    assert.equal(knob.container.classList.contains('invalid'), true);
    knob.input.value = '30 kHz';
    assert.equal(knob.commit(), false, 'above 20 kHz');
    knob.input.value = '2.5 kHz';
    assert.equal(knob.commit(), true);
    assert.equal(knob.container.classList.contains('invalid'), false);
    await p.clock.frame();
    await p.clock.tick(1);
    const sent = JSON.parse(JSON.stringify(p.standIn.log.slice(from).map((e) => [e.command, e.data])));
    assert.deepEqual(sent, [
      ['begin', {}],
      ['setMany', { values: { [`band${n}_freq`]: 2500 } }],
      ['end', {}],
    ]);
  });

  test('the slope knob takes 12, 24, 36 or 48 only', async () => {
    const p = await loadPage({ native: true });
    const app = p.app;
    const n = app.beginBand(30); // a low cut
    app.end();
    await p.clock.tick(1);
    const knob = app.knobs[8];
    assert.equal(knob.id, `band${n}_slope`);
    assert.equal(knob.disabled, false, 'enabled for a cut');
    for (const [text, ok] of [
      ['30', false],
      ['24 dB', false],
      ['24 dB/oct', true],
    ]) {
      knob.editing = true;
      knob.input.value = text;
      assert.equal(knob.commit(), ok, text);
    }
    assert.equal(app.values[`band${n}_slope`], 1);
  });
});

describe('band clipboard on the stand-in', () => {
  test('paste writes all thirteen fields, side-chain included, as one gesture', async () => {
    const p = await loadPage({ native: true });
    const app = p.app;
    const menuItem = (text) =>
      p.document.getElementById('app').childNodes
        .find((node) => node.id === 'band-action-menu')
        .childNodes.find((node) => node.childNodes[1]?.textContent === text);
    const source = app.beginBand(700, { gain: 4.5, q: 3, placement: 2, dynamic: 1, dyn_range: 9, dyn_threshold: -31, dyn_auto: 0, dyn_upward: 1, dyn_ext: 1 });
    app.end();
    const target = app.beginBand(5000);
    app.end();
    await p.clock.frame();
    await p.clock.tick(1);
    app.tools.show(source);
    app.tools.expand();
    menuItem('Copy band').dispatch('click');
    app.tools.show(target);
    app.tools.expand();
    const from = p.standIn.log.length;
    menuItem('Paste into band').dispatch('click');
    await p.clock.frame();
    await p.clock.tick(1);
    const sent = JSON.parse(JSON.stringify(p.standIn.log.slice(from).map((entry) => [entry.command, entry.data])));
    assert.deepEqual(
      sent.map((entry) => entry[0]),
      ['begin', 'setMany', 'end']
    );
    const written = sent[1][1].values;
    assert.deepEqual(
      Object.keys(written),
      ['enabled', 'type', 'freq', 'gain', 'q', 'slope', 'placement', 'dynamic', 'dyn_range', 'dyn_threshold', 'dyn_auto', 'dyn_upward', 'dyn_ext'].map((f) => `band${target}_${f}`)
    );
    assert.equal(written[`band${target}_dyn_ext`], 1);
    assert.equal(written[`band${target}_freq`], 700);
    assert.equal(written[`band${target}_dyn_threshold`], -31);
  });
});

// ------------------------------------------------------------------ browser

const pages = usePages();

const value = (page, id) => page.evaluate((key) => window.eqApp.values[key], id);

const dialCentre = (page, container) => centreOf(page.locator(`#${container} .knob-dial`));

async function selectBand(page, n) {
  await page.evaluate((band) => window.eqApp.select(band), n);
}

describe('knobs in the browser', () => {
  test('a 240-pixel drag sweeps the whole scale; Shift needs 1200; a double-click resets', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await selectBand(page, 4);
    const c = await dialCentre(page, 'gain-knob');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.mouse.move(c.x, c.y - 60, { steps: 4 }); // a quarter of the scale: 12 dB
    await page.mouse.up();
    await idle(page);
    near(await value(page, 'band4_gain'), 15, 1e-9, 'gain after 60 px:');
    await page.mouse.move(c.x, c.y);
    await page.mouse.down();
    await page.keyboard.down('Shift');
    await page.mouse.move(c.x, c.y + 100, { steps: 4 }); // 100 / 1200 of 48 dB
    await page.keyboard.up('Shift');
    await page.mouse.up();
    await idle(page);
    near(await value(page, 'band4_gain'), 11, 1e-9, 'fine drag down:');
    await page.mouse.dblclick(c.x, c.y);
    await idle(page);
    assert.equal(await value(page, 'band4_gain'), 0, 'reset to the initial value');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('wheel and keys step the Q knob; Enter opens the field', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await selectBand(page, 2);
    const c = await dialCentre(page, 'q-knob');
    await page.mouse.move(c.x, c.y);
    await page.mouse.wheel(0, -100);
    await idle(page);
    assert.equal(await value(page, 'band2_q'), 1.08);
    await page.mouse.wheel(0, 100);
    await page.mouse.wheel(0, 100);
    await idle(page);
    assert.equal(await value(page, 'band2_q'), 0.95);
    await page.focus('#q-knob .knob-dial');
    await page.keyboard.press('End');
    await idle(page);
    assert.equal(await value(page, 'band2_q'), 40);
    await page.keyboard.press('Home');
    await idle(page);
    assert.equal(await value(page, 'band2_q'), 0.1);
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.activeElement === document.querySelector('#q-knob .knob-value')), true);
    assert.equal(await page.inputValue('#q-knob .knob-value'), '0.10');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('typing into the frequency knob: kHz accepted, a gain unit refused, Escape abandons', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await selectBand(page, 3);
    const field = '#frequency-knob .knob-value';
    await page.click(field);
    assert.equal(await page.inputValue(field), '500');
    await page.fill(field, '2.5 dB');
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => document.getElementById('frequency-knob').classList.contains('invalid')), true);
    assert.equal(await value(page, 'band3_freq'), 500);
    await page.fill(field, '2.5 kHz');
    await page.keyboard.press('Enter');
    await idle(page);
    assert.equal(await value(page, 'band3_freq'), 2500);
    assert.equal(await page.inputValue(field), '2.50');
    assert.equal((await page.textContent('#frequency-knob .knob-unit')).trim(), 'kHz');
    await page.click(field);
    await page.fill(field, '100');
    await page.keyboard.press('Escape');
    await idle(page);
    assert.equal(await value(page, 'band3_freq'), 2500);
    assert.equal(await page.evaluate(() => document.activeElement.classList.contains('knob-value')), false);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a cut disables the gain knob and enables the slope knob; AUTO locks the threshold', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await selectBand(page, 1);
    const state = () =>
      page.evaluate(() => ({
        gain: document.getElementById('gain-knob').classList.contains('disabled'),
        slope: document.getElementById('slope-knob').classList.contains('disabled'),
        threshold: document.getElementById('threshold-knob').classList.contains('disabled'),
        status: document.getElementById('dynamic-status').textContent,
        dynamic: document.getElementById('band-dynamic').disabled,
      }));
    assert.deepEqual(await state(), { gain: true, slope: false, threshold: true, status: 'Dynamics unavailable for cuts', dynamic: true });
    await selectBand(page, 2);
    assert.deepEqual(await state(), { gain: false, slope: true, threshold: true, status: 'Off', dynamic: false });
    await page.click('#band-dynamic');
    await idle(page);
    assert.equal(await value(page, 'band2_dynamic'), 1);
    assert.equal(await page.inputValue('#threshold-knob .knob-value'), 'AUTO');
    await page.click('#threshold-knob .knob-dial', { force: true });
    assert.equal(await page.textContent('#notification'), 'Auto threshold follows the signal; switch to MANUAL to edit');
    // With no band selected the knob is disabled for that reason alone: no notice.
    await page.evaluate(() => {
      document.getElementById('notification').hidden = true;
      window.eqApp.select(-1);
    });
    await page.click('#threshold-knob .knob-dial', { force: true });
    assert.equal(await page.isHidden('#notification'), true, 'no band selected');
    await selectBand(page, 2);
    await page.click('#dyn-manual');
    await idle(page);
    assert.equal(await value(page, 'band2_dyn_auto'), 0);
    assert.equal((await state()).threshold, false);
    assert.equal(await page.inputValue('#threshold-knob .knob-value'), '-24.0');
    await page.click('#dyn-up');
    await idle(page);
    assert.equal(await value(page, 'band2_dyn_upward'), 1);
    assert.equal(await page.getAttribute('#dyn-up', 'aria-pressed'), 'true');
    assert.equal(await page.getAttribute('#dyn-down', 'aria-pressed'), 'false');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('band toolbar', () => {
  async function hoverNode(page, n) {
    await page.hover(`.eq-node[data-band="${n}"]`);
    await page.waitForFunction(() => !document.getElementById('node-tools').hidden);
  }

  test('hovering a node selects it and shows the toolbar, which hides 220 ms after leaving', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await hoverNode(page, 5);
    const shown = await page.evaluate(() => ({
      selected: window.eqApp.selected,
      freq: document.querySelector('#node-tools .tool-freq').value,
      gain: document.querySelector('#node-tools .tool-gain').value,
      q: document.querySelector('#node-tools .tool-q').value,
      below: document.getElementById('node-tools').classList.contains('below'),
    }));
    assert.deepEqual(shown, { selected: 5, freq: '5000 Hz', gain: '-2.40 dB', q: 'Q 1.000', below: true });
    // Time from leaving the node's neighbourhood until the toolbar hides, in the page.
    const elapsed = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const tools = document.getElementById('node-tools');
          const start = performance.now();
          new MutationObserver(() => {
            if (tools.hidden) resolve(performance.now() - start);
          }).observe(tools, { attributes: true, attributeFilter: ['hidden'] });
          document.body.dispatchEvent(new PointerEvent('pointermove', { clientX: 60, clientY: 700, bubbles: true }));
        })
    );
    assert.ok(elapsed >= 215 && elapsed < 1500, `hidden ${elapsed} ms after leaving`);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the gain field of a low cut reads "— dB" and cannot be focused; a typed frequency is one write', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await hoverNode(page, 1);
    assert.equal(await page.inputValue('#node-tools .tool-gain'), '— dB');
    assert.equal(await page.isDisabled('#node-tools .tool-gain'), true);
    await page.click('#node-tools .tool-freq');
    assert.equal(await page.inputValue('#node-tools .tool-freq'), '55.0');
    await page.fill('#node-tools .tool-freq', '80 Hz');
    await page.keyboard.press('Enter');
    await idle(page);
    assert.equal(await value(page, 'band1_freq'), 80);
    // The committed field lets go of the toolbar, which hides 220 ms later unless the pointer
    // comes near: it comes back to the node, now at 80 Hz, before it goes to the Q field.
    await hoverNode(page, 1);
    await page.click('#node-tools .tool-q');
    await page.fill('#node-tools .tool-q', 'Q 50');
    await page.keyboard.press('Enter');
    assert.equal(await page.getAttribute('#node-tools .tool-q', 'aria-invalid'), 'true');
    assert.equal(await value(page, 'band1_q'), 1);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the type picker lists the schema choices and writes the chosen one', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await hoverNode(page, 2);
    await page.click('#node-type-open');
    const items = await page.$$eval('#band-choice-menu [role="option"]', (list) =>
      list.map((item) => [item.textContent, item.getAttribute('aria-selected')])
    );
    assert.deepEqual(items, [
      ['Bell', 'true'],
      ['Low Shelf', 'false'],
      ['High Shelf', 'false'],
      ['Low Cut', 'false'],
      ['High Cut', 'false'],
    ]);
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-selected')), 'true', 'the current choice has the focus');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await idle(page);
    assert.equal(await value(page, 'band2_type'), 1);
    assert.equal(await page.isVisible('#band-choice-menu'), false);
    const inspector = await page.getAttribute('#inspector-type-open', 'aria-label');
    assert.equal(inspector, 'Filter: Low Shelf');
    assert.equal(await page.getAttribute('#node-slope-open', 'data-tip'), 'Slope applies to low and high cuts');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the action menu copies, pastes, duplicates, inverts and cuts', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const menu = async (n, item) => {
      await hoverNode(page, n);
      await page.click('#node-more');
      await page.click(`#band-action-menu .popup-item:has-text("${item}")`);
      await idle(page);
    };
    await menu(3, 'Copy band');
    await menu(5, 'Paste into band');
    const pasted = await page.evaluate(() => ['freq', 'gain', 'q', 'placement'].map((f) => window.eqApp.values[`band5_${f}`]));
    assert.deepEqual(pasted, [500, -3.8, 2.2, 0]);
    await page.click('#undo');
    await idle(page);
    assert.equal(await value(page, 'band5_freq'), 5000, 'the paste was one undo step');
    await menu(4, 'Invert gain');
    assert.equal(await value(page, 'band4_gain'), -3);
    await menu(4, 'Duplicate band');
    const duplicate = await page.evaluate(() => ({
      bands: window.eqApp.bands(),
      selected: window.eqApp.selected,
      copy: ['freq', 'gain', 'type'].map((f) => window.eqApp.values[`band7_${f}`]),
    }));
    assert.deepEqual(duplicate, { bands: [1, 2, 3, 4, 5, 6, 7], selected: 7, copy: [2000, -3, 0] });
    await menu(7, 'Cut band');
    assert.deepEqual(await page.evaluate(() => window.eqApp.bands()), [1, 2, 3, 4, 5, 6]);
    await menu(2, 'Paste into band');
    assert.deepEqual(await page.evaluate(() => [window.eqApp.values.band2_freq, window.eqApp.values.band2_gain]), [2000, -3]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Escape closes the action menu and returns the focus to the more button', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await hoverNode(page, 2);
    await page.click('#node-more');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Bypass band');
    await page.keyboard.press('ArrowUp');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Delete band', 'Up from the first wraps to the last');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('#band-action-menu'), false);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'node-more');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('holding the headphones auditions the band, a sideways drag sweeps it, release stops', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await hoverNode(page, 4);
    const box = await page.locator('#node-tools .tool-listen').boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    assert.equal(await page.evaluate(() => window.eqApp.auditionBand), 4);
    assert.equal(await page.getAttribute('#node-tools .tool-listen', 'aria-pressed'), 'true');
    const width = await page.evaluate(() => window.eqApp.graph.area.width * window.eqApp.scale);
    await page.mouse.move(x + 50, y, { steps: 5 });
    await page.mouse.up();
    await idle(page);
    assert.equal(await page.evaluate(() => window.eqApp.auditionBand), -1);
    near((await value(page, 'band4_freq')) / (2000 * 1000 ** (50 / width)), 1, 1e-9, 'swept frequency:');
    await page.click('#undo');
    await idle(page);
    assert.equal(await value(page, 'band4_freq'), 2000, 'the sweep was one step');
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('gain slot', () => {
  test('linked outputs show IN and OUT; unlinked show L and R with their own knobs', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const slot = () =>
      page.evaluate(() =>
        ['io-mode-in', 'io-mode-out', 'io-mode-l', 'io-mode-r', 'input-knob', 'output-l-knob', 'output-r-knob']
          .filter((id) => !document.getElementById(id).hidden)
          .join(' ')
      );
    assert.equal(await slot(), 'io-mode-in io-mode-out input-knob');
    await page.click('#io-mode-out');
    assert.equal(await slot(), 'io-mode-in io-mode-out output-l-knob');
    assert.equal((await page.textContent('#output-l-knob .knob-label')).trim(), 'Output');
    const c = await dialCentre(page, 'output-l-knob');
    await page.mouse.move(c.x, c.y);
    await page.mouse.wheel(0, -100);
    await idle(page);
    assert.deepEqual(await page.evaluate(() => [window.eqApp.values.output_gain_l, window.eqApp.values.output_gain_r]), [0.5, 0.5], 'linked');
    await page.click('#output-link');
    await page.waitForFunction(() => window.eqApp.ui.outputLink === false);
    const selectedTabs = () => page.$$eval('.io-modes [role="tab"][aria-selected="true"]:not([hidden])', (tabs) => tabs.map((tab) => tab.id));
    assert.equal(await slot(), 'io-mode-in io-mode-l io-mode-r output-l-knob', 'unlinked while OUT is shown');
    assert.deepEqual(await selectedTabs(), ['io-mode-l'], 'the shown left knob has its tab marked');
    await page.click('#io-mode-in');
    await page.click('#io-mode-in');
    assert.equal(await slot(), 'io-mode-in io-mode-l io-mode-r output-l-knob');
    assert.equal((await page.textContent('#output-l-knob .knob-label')).trim(), 'Output L');
    await page.click('#io-mode-r');
    assert.equal(await slot(), 'io-mode-in io-mode-l io-mode-r output-r-knob');
    const r = await dialCentre(page, 'output-r-knob');
    await page.mouse.move(r.x, r.y);
    await page.mouse.wheel(0, -100);
    await idle(page);
    assert.deepEqual(await page.evaluate(() => [window.eqApp.values.output_gain_l, window.eqApp.values.output_gain_r]), [0.5, 1], 'unlinked');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
