// When the response graph draws, in headless Chromium against the stand-in
// native side on Playwright's fake clock. Frames arrive 30 times a second
// whether or not anything changed; the graph must draw only when what it
// shows changed, and what it draws in parts must equal a picture drawn whole.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { pauseClock, usePages } from './helpers/pages.mjs';

const pages = usePages();

// Before the page's script: two bands, and counters of the drawing calls that
// reach the graph's canvas and of the animation frames asked for.
function instrument() {
  const values = window.__standIn.values;
  values.band1_present = 1;
  values.band1_enabled = 1;
  values.band1_freq = 200;
  values.band1_gain = 5;
  values.band2_present = 1;
  values.band2_enabled = 1;
  values.band2_freq = 3000;
  values.band2_gain = -4;
  values.band2_dynamic = 1;
  window.__counts = { draws: 0, frames: 0 };
  const proto = CanvasRenderingContext2D.prototype;
  ['clearRect', 'fillRect', 'strokeRect', 'fill', 'stroke', 'fillText', 'drawImage', 'putImageData'].forEach((name) => {
    const original = proto[name];
    proto[name] = function (...args) {
      if (this.canvas && this.canvas.id === 'response') window.__counts.draws += 1;
      return original.apply(this, args);
    };
  });
  const request = window.requestAnimationFrame;
  window.requestAnimationFrame = (callback) => {
    window.__counts.frames += 1;
    return request(callback);
  };
}

const spectrum = (level) => Array.from({ length: 500 }, (_, i) => level - 0.05 * i + 5 * Math.sin(0.04 * i));

async function open() {
  const opened = await pages.open({ native: true, clock: true, init: instrument });
  await pauseClock(opened.page);
  return opened;
}

// Pushes frames as the editor's timer does, every third with the state, for the
// given time of the page's clock.
async function feed(page, extra, ms) {
  for (let t = 0; t < ms; t += 33) {
    await page.evaluate(([e, withState]) => window.__standIn.push(withState, e), [extra, Math.round(t / 33) % 3 === 2]);
    await page.clock.runFor(33);
  }
}

function counts(page) {
  return page.evaluate(() => {
    const taken = { ...window.__counts };
    window.__counts.draws = 0;
    window.__counts.frames = 0;
    return taken;
  });
}

const noBandEnabled = Object.fromEntries(Array.from({ length: 24 }, (_, i) => [`band${i + 1}_enabled`, 0]));
const quiet = { spectrum: spectrum(-60), inputSpectrum: spectrum(-58), meters: [-100, -100], dynamicReduction: { 2: 1.5 } };

describe('the graph draws only what changed', () => {
  test('frames that bring nothing new draw nothing and ask for no animation frames', async () => {
    const { context, page, errors } = await open();
    await feed(page, quiet, 3000); // the spectra and the dynamic curve settle
    await counts(page);
    await feed(page, quiet, 2000);
    assert.deepEqual(await counts(page), { draws: 0, frames: 0 });
    // Silence as the editor sends it: empty spectra, meters at the floor.
    await feed(page, {}, 3000);
    await counts(page);
    await feed(page, {}, 1000);
    assert.deepEqual(await counts(page), { draws: 0, frames: 0 });
    assert.deepEqual(errors, []);
    await context.close();
  });

  const changes = [
    { what: 'a spectrum', frame: { ...quiet, spectrum: spectrum(-30) }, draws: true },
    { what: 'the input spectrum', frame: { ...quiet, inputSpectrum: spectrum(-20) }, draws: false, ui: { spectrumPre: false } },
    { what: 'the input spectrum, shown', frame: { ...quiet, inputSpectrum: spectrum(-20) }, draws: true, ui: { spectrumPre: true } },
    { what: 'a dynamic band’s gain change', frame: { ...quiet, dynamicReduction: { 2: 6 } }, draws: true },
    { what: 'a band in the state', frame: quiet, state: { band1_gain: 9 }, draws: true },
    { what: 'a meter', frame: { ...quiet, meters: [-12, -14] }, draws: false, meter: true },
    // With no band enabled and no key under the pointer no key has an owner.
    { what: 'the piano strip shown, no band enabled', frame: quiet, values: noBandEnabled, uiChange: { pianoRoll: true }, draws: true },
  ];
  for (const change of changes) {
    test(`a frame changing ${change.what} ${change.draws ? 'draws' : 'leaves the graph as it is'}`, async () => {
      const { context, page, errors } = await open();
      if (change.ui) await page.evaluate((ui) => Object.assign(window.__standIn.model.ui, ui), change.ui);
      if (change.values) await page.evaluate((v) => Object.assign(window.__standIn.values, v), change.values);
      await feed(page, quiet, 3000);
      await counts(page);
      const meterBefore = await page.evaluate(() => document.getElementById('meter-l').style.transform);
      if (change.state) await page.evaluate((v) => Object.assign(window.__standIn.values, v), change.state);
      if (change.uiChange) await page.evaluate((ui) => Object.assign(window.__standIn.model.ui, ui), change.uiChange);
      await feed(page, change.frame, 200);
      const seen = await counts(page);
      assert.equal(seen.draws > 0, change.draws, `drawing calls: ${seen.draws}`);
      if (change.meter) assert.notEqual(await page.evaluate(() => document.getElementById('meter-l').style.transform), meterBefore);
      // Once the change has settled the graph rests again.
      await feed(page, change.frame, 3000);
      await counts(page);
      await feed(page, change.frame, 1000);
      assert.deepEqual(await counts(page), { draws: 0, frames: 0 });
      assert.deepEqual(errors, []);
      await context.close();
    });
  }

  test('a picture drawn in parts equals the same picture drawn whole', async () => {
    const { context, page, errors } = await open();
    await page.evaluate(() => Object.assign(window.__standIn.model.ui, { spectrumPre: true, pianoRoll: true }));
    await feed(page, { ...quiet, dynamicReduction: { 2: 4 } }, 300);
    await page.evaluate(() => window.eqApp.select(1));
    await page.mouse.move(550, 560); // a piano key under the pointer
    // A loud spectrum, then a quiet one: the parts drawn while it falls must
    // clear what the loud one covered.
    await feed(page, { ...quiet, spectrum: spectrum(-10), inputSpectrum: spectrum(-12) }, 400);
    await feed(page, quiet, 3000);
    const pixels = () =>
      page.evaluate(() => {
        const canvas = document.getElementById('response');
        return Array.from(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data);
      });
    const parts = await pixels();
    await page.evaluate(() => window.eqApp.graph.invalidate());
    await page.clock.runFor(50);
    const whole = await pixels();
    assert.equal(parts.length, whole.length);
    const differing = parts.filter((v, i) => v !== whole[i]).length;
    assert.equal(differing, 0, `${differing} channel values differ`);
    assert.ok(parts.some((v) => v !== 0), 'something was drawn');
    assert.deepEqual(errors, []);
    await context.close();
  });
});
