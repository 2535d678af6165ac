// The pages in headless Chromium against a stand-in native side injected
// before load: it logs every "__juce__invoke", can hold, drop or fail replies
// and pushes "veltoFrame" on request. The pages run on Playwright's fake clock,
// so the tests move their time on instead of waiting for it.
import { test, describe, before } from 'node:test';
import assert from 'node:assert/strict';
import { pauseClock, usePages } from './helpers/pages.mjs';
import { idle } from './helpers/page-actions.mjs';

const pages = usePages();

const markup = '<img src="x" onerror="window.__injected = true">';

let bridge = false;
function openNative(options = {}) {
  return pages.open({ native: true, bridge, clock: true, ...options });
}

// Commands (and their data) sent since the given log position.
function sent(page, from = 0) {
  return page.evaluate((start) => window.__standIn.log.slice(start).map((e) => [e.command, e.data]), from);
}

function logLength(page) {
  return page.evaluate(() => window.__standIn.log.length);
}

async function waitForCommands(page, from, count) {
  await page.waitForFunction(([start, n]) => window.__standIn.log.length - start >= n, [from, count]);
}

// Runs the page's next second at once: every timer and animation frame due in it.
// Whatever the page would still send late is in the log afterwards, on a machine of
// any speed, so "nothing more was sent" is tested rather than hoped for.
async function runPageSecond(page) {
  await page.clock.runFor(1000);
}

// Every case runs against the stand-in alone and again with the editor's own
// page-side bridge between page and stand-in (messages as JSON text); cases
// about the page's own timing and keys run once.
for (const throughBridge of [false, true]) {
  describe(throughBridge ? "pages behind the editor's page-side bridge" : 'pages on the native side', () => {
    before(() => {
      bridge = throughBridge;
    });

    test('start with initialize and take the native state', async () => {
      const { context, page, errors } = await openNative();
      assert.deepEqual(await sent(page), [['initialize', {}]]);
      const seen = await page.evaluate(() => ({
        bridge: typeof window.__JUCE__.backend.emitByBackend === 'function',
        invoke: window.__standIn.log[0].name,
        theme: document.documentElement.getAttribute('data-theme'),
        ready: window.eqApp.values.band1_present,
      }));
      assert.deepEqual(seen, { bridge: throughBridge, invoke: 'velto', theme: 'dark', ready: 0 });
      assert.deepEqual(errors, []);
      await context.close();
    });

    test('a toggle goes out as begin, one setMany, end', async () => {
      const { context, page, errors } = await openNative();
      const from = await logLength(page);
      await page.click('#bypass');
      await waitForCommands(page, from, 3);
      await idle(page);
      await runPageSecond(page);
      assert.deepEqual(await sent(page, from), [
        ['begin', {}],
        ['setMany', { values: { global_bypass: 1 } }],
        ['end', {}],
      ]);
      assert.equal(await page.getAttribute('#bypass', 'aria-pressed'), 'true');
      assert.deepEqual(errors, []);
      await context.close();
    });

    test('a held-back write keeps one setMany unanswered and the order of two gestures', async () => {
      const { context, page } = await openNative();
      await page.evaluate(() => (window.__standIn.policy.hold.setMany = true));
      const from = await logLength(page);
      await page.click('#auto-gain');
      await waitForCommands(page, from, 2);
      await page.click('#phase-invert');
      await runPageSecond(page);
      assert.deepEqual(await sent(page, from), [
        ['begin', {}],
        ['setMany', { values: { auto_gain: 1 } }],
      ]);
      assert.equal(await page.evaluate(() => window.__standIn.unanswered('setMany')), 1);
      assert.equal(await page.evaluate(() => window.__standIn.unanswered()), 1, 'nothing else is on the wire');
      await page.evaluate(() => {
        window.__standIn.policy.hold.setMany = false;
        window.__standIn.release();
      });
      await waitForCommands(page, from, 6);
      await idle(page);
      await runPageSecond(page);
      assert.deepEqual(await sent(page, from), [
        ['begin', {}],
        ['setMany', { values: { auto_gain: 1 } }],
        ['end', {}],
        ['begin', {}],
        ['setMany', { values: { phase_invert: 1 } }],
        ['end', {}],
      ]);
      await context.close();
    });

    test('a drag over many frames against a slow native side keeps one setMany at a time', async () => {
      const { context, page } = await openNative();
      await page.evaluate(() => {
        window.__standIn.policy.delay = 45; // slower than a frame
        window.eqApp.values.band1_present = 1;
      });
      const from = await logLength(page);
      const moves = await page.evaluate(
        () =>
          new Promise((resolve) => {
            const app = window.eqApp;
            let moves = 0;
            app.begin();
            const step = () => {
              for (let i = 0; i < 5; i += 1) {
                moves += 1;
                app.set('band1_freq', 200 + moves);
              }
              if (moves < 300) requestAnimationFrame(step);
              else app.end().then(() => resolve(moves));
            };
            requestAnimationFrame(step);
          })
      );
      const log = await sent(page, from);
      const batches = log.filter(([command]) => command === 'setMany');
      assert.equal(moves, 300);
      assert.equal(await page.evaluate(() => window.__standIn.peak('setMany')), 1);
      assert.ok(batches.length >= 3 && batches.length < 40, `${batches.length} batches`);
      assert.deepEqual(log[0], ['begin', {}]);
      assert.deepEqual(log.at(-1), ['end', {}]);
      assert.deepEqual(batches.at(-1)[1], { values: { band1_freq: 500 } }, 'the last batch holds the last value');
      assert.deepEqual(log.slice(1, -1).map(([command]) => command), batches.map(() => 'setMany'));
      await context.close();
    });

    test('a pushed state is ignored during a gesture and taken once idle', async () => {
      const { context, page } = await openNative();
      await page.evaluate(() => window.eqApp.begin());
      await page.waitForFunction(() => window.__standIn.commands().includes('begin'));
      const during = await page.evaluate(() => {
        window.__standIn.values.band4_gain = 5;
        window.__standIn.push(true, { meters: [-6, -7] });
        return { gain: window.eqApp.values.band4_gain, meters: window.eqApp.frame.meters };
      });
      assert.deepEqual(during, { gain: 0, meters: [-6, -7] });
      await page.evaluate(() => window.eqApp.end());
      await page.waitForFunction(() => window.eqApp.isIdle());
      const after = await page.evaluate(() => {
        window.__standIn.values.band4_gain = 6;
        window.__standIn.push(true);
        return window.eqApp.values.band4_gain;
      });
      assert.equal(after, 6);
      await context.close();
    });

    if (!throughBridge) test('no reply within 5 s shows the time-out text; the next request still goes', async () => {
      const { context, page } = await openNative();
      await page.evaluate(() => (window.__standIn.policy.drop.undo = true));
      await idle(page);
      // From here the page's time moves only as the test runs it on.
      await pauseClock(page);
      const from = await logLength(page);
      await page.keyboard.press('Control+z');
      await page.click('#copy-ab');
      await waitForCommands(page, from, 1);
      const notice = () => page.evaluate(() => document.getElementById('notification').textContent);
      await page.clock.runFor(4999);
      assert.deepEqual((await sent(page, from)).map(([c]) => c), ['undo'], 'the copy waits behind the undo');
      assert.notEqual(await notice(), '插件连接超时', 'still waiting 1 ms before 5 s');
      await page.clock.runFor(1);
      await page.waitForFunction(() => document.getElementById('notification').textContent === '插件连接超时');
      assert.equal(await page.isVisible('#notification'), true);
      await waitForCommands(page, from, 2);
      assert.deepEqual((await sent(page, from)).map(([c]) => c), ['undo', 'copyAB']);
      await context.close();
    });

    const shortcutCases = [
      { keys: 'Control+z', sent: ['undo'] },
      { keys: 'Meta+z', sent: ['undo'] },
      { keys: 'Control+Shift+Z', sent: ['redo'] },
      { keys: 'Control+y', sent: ['redo'] },
      { keys: 'Control+Alt+z', sent: [] },
    ];
    for (const { keys, sent: expected } of throughBridge ? [] : shortcutCases) {
      test(`shortcut ${keys}`, async () => {
        const { context, page } = await openNative();
        const from = await logLength(page);
        await page.keyboard.press(keys);
        if (expected.length) await waitForCommands(page, from, expected.length);
        await idle(page);
        await runPageSecond(page);
        assert.deepEqual((await sent(page, from)).map(([c]) => c), expected);
        await context.close();
      });
    }

    if (!throughBridge) test('no shortcut while a dialog is open or the focus is in a text field', async () => {
      const { context, page } = await openNative();
      const from = await logLength(page);
      await page.click('#preset-open');
      await page.focus('#preset-search');
      await page.keyboard.press('Control+z');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => !document.getElementById('presets-dialog').open);
      await page.click('#settings');
      await page.keyboard.press('Control+y');
      await runPageSecond(page);
      assert.deepEqual(await sent(page, from), []);
      await context.close();
    });

    test('names and messages holding markup are shown as plain text', async () => {
      const { context, page, errors } = await openNative({
        init: (name) => {
          window.__standIn.model.presets.push({ id: `user:${name}`, name });
          window.__standIn.policy.fail.copyAB = '<b>快照无效</b>';
        },
        initArg: markup,
      });
      await page.click('#preset-open');
      const listed = await page.evaluate(() => {
        const list = document.getElementById('preset-list');
        return { texts: [...list.children].map((b) => b.textContent), images: list.querySelectorAll('img').length };
      });
      assert.deepEqual(listed, { texts: ['Default Settings', 'Vocal Focus', 'Warm Mix', markup], images: 0 });
      await page.click(`#preset-list button:nth-child(4)`);
      await page.waitForFunction((name) => document.getElementById('preset-name').textContent === name, markup);
      await page.click('#copy-ab');
      await page.waitForFunction(() => document.getElementById('notification').textContent === '<b>快照无效</b>');
      const shown = await page.evaluate(() => ({
        images: document.querySelectorAll('img').length,
        bold: document.querySelectorAll('#notification b').length,
        injected: window.__injected === true,
        sent: window.__standIn.log.find((e) => e.command === 'loadPreset').data,
      }));
      assert.deepEqual(shown, { images: 0, bold: 0, injected: false, sent: { id: `user:${markup}` } });
      assert.deepEqual(errors, []);
      await context.close();
    });

    if (!throughBridge) test('the save form sends the trimmed name, shows a refusal and never navigates', async () => {
      const { context, page } = await openNative();
      await page.click('#preset-save');
      await page.fill('#save-name', '  Warm Mix  ');
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => document.getElementById('save-error').textContent !== '');
      assert.equal(await page.textContent('#save-error'), '同名预设已存在');
      assert.equal(await page.evaluate(() => document.getElementById('save-dialog').open), true);
      await page.fill('#save-name', 'Mine');
      await page.click('#save-form button[type="submit"]');
      await page.waitForFunction(() => !document.getElementById('save-dialog').open);
      assert.equal(await page.textContent('#preset-name'), 'Mine');
      assert.equal(new URL(page.url()).search, '', 'still the same address');
      assert.equal(await page.evaluate(() => window.__standIn.commands().filter((c) => c === 'initialize').length), 1);
      await context.close();
    });

    test('a pushed state is shown whole: latency, range, band count, dirty mark and radio groups', async () => {
      const { context, page, errors } = await openNative();
      const shown = () =>
        page.evaluate(() => ({
          latency: document.getElementById('linear-latency-note').textContent,
          linear: document.getElementById('linear-phase-toggle').getAttribute('aria-pressed'),
          quality: document.getElementById('linear-quality').value,
          range: document.querySelector('#range .range-value').textContent,
          count: document.getElementById('band-count').textContent,
          addDisabled: document.getElementById('add-band').disabled,
          dirty: !document.getElementById('preset-dirty').hidden,
          preset: document.getElementById('preset-name').textContent,
          scale: document.querySelector('input[name="scale"]:checked').value,
          ab: document.querySelector('input[name="ab"]:checked').value,
          mode: document.querySelector('input[name="mode"]:checked').value,
          instrumentMode: document.querySelector('.instrument').dataset.mode,
          undo: document.getElementById('undo').disabled,
          redo: document.getElementById('redo').disabled,
        }));
      assert.deepEqual(await shown(), {
        latency: 'Off',
        linear: 'false',
        quality: '0',
        range: '±12 dB',
        count: '0 / 24',
        addDisabled: false,
        dirty: false,
        preset: 'Default Settings',
        scale: '1',
        ab: 'A',
        mode: '0',
        instrumentMode: '0',
        undo: true,
        redo: true,
      });
      await page.evaluate(() => {
        const standIn = window.__standIn;
        for (let n = 1; n <= 24; n += 1) standIn.values[`band${n}_present`] = 1;
        standIn.values.eq_mode = 1;
        standIn.values.character_mode = 2;
        standIn.model.linearQuality = 1;
        standIn.model.ui.range = 'auto';
        standIn.model.ui.scale = 1.25;
        standIn.model.ab = 'B';
        standIn.model.preset = 'Warm Mix';
        const state = standIn.state();
        state.dirty = true;
        state.canUndo = true;
        const frame = standIn.frame();
        frame.sampleRate = 44100;
        frame.state = state;
        window.eqApp.onFrame(frame);
      });
      assert.deepEqual(await shown(), {
        latency: 'Current latency 272162 samples · 6171.5 ms',
        linear: 'true',
        quality: '1',
        range: 'Auto',
        count: '24 / 24',
        addDisabled: true,
        dirty: true,
        preset: 'Warm Mix',
        scale: '1.25',
        ab: 'B',
        mode: '2',
        instrumentMode: '2',
        undo: false,
        redo: true,
      });
      assert.deepEqual(errors, []);
      await context.close();
    });

    if (!throughBridge) test('the range menu sets the range and closes', async () => {
      const { context, page } = await openNative();
      await page.click('#range');
      assert.equal(await page.isVisible('#range-menu'), true);
      assert.equal(await page.getAttribute('#range-menu [data-range="12"]', 'aria-checked'), 'true');
      const from = await logLength(page);
      await page.click('#range-menu [data-range="24"]');
      await waitForCommands(page, from, 1);
      assert.deepEqual(await sent(page, from), [['ui', { range: 24 }]]);
      assert.equal(await page.isVisible('#range-menu'), false);
      await page.waitForFunction(() => document.querySelector('#range .range-value').textContent === '±24 dB');
      await page.click('#range');
      await page.mouse.click(400, 400);
      assert.equal(await page.isVisible('#range-menu'), false, 'a press elsewhere closes it');
      await context.close();
    });
  });
}
