// What the pages cost the browser while frames arrive as the native side sends
// them (30 a second, every third with the state), measured in headless Chromium
// over a stretch of real time with the DevTools performance counters:
//   node tests/pages/tools/page-cost.mjs [SECONDS] [SCENARIO...]
// Scenarios: idle (the same silent frame again and again), steady (the same
// spectrum and meters in every frame), playing (spectra and meters moving),
// dynamic (playing, with a dynamic band moving). Eight bands are set.
// It also gives how long the page took from navigation to its first drawn graph.
// The figures include the stand-in's own work of building and sending frames.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPages } from '../helpers/build.mjs';
import { serve } from '../helpers/server.mjs';
import { launch, openPage } from '../helpers/browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const standIn = path.join(here, '..', 'helpers', 'native-stand-in.js');
const seconds = Number(process.argv[2]) || 10;
const scenarios = process.argv.slice(3).length ? process.argv.slice(3) : ['idle', 'steady', 'playing', 'dynamic'];

// Runs in the page before its script: eight bands, and a feeder that pushes
// frames like the editor's timer once the controller is up.
function setUp(scenario) {
  const values = window.__standIn.values;
  [40, 120, 300, 800, 1800, 3500, 7000, 12000].forEach((freq, i) => {
    const b = `band${i + 1}_`;
    values[`${b}present`] = 1;
    values[`${b}enabled`] = 1;
    values[`${b}freq`] = freq;
    values[`${b}gain`] = i % 2 ? -3 : 4;
    values[`${b}q`] = 1.2;
  });
  if (scenario === 'dynamic') values.band4_dynamic = 1;
  const firstDraw = { at: null };
  window.__firstDraw = firstDraw;
  const stroke = CanvasRenderingContext2D.prototype.stroke;
  CanvasRenderingContext2D.prototype.stroke = function (...rest) {
    if (firstDraw.at === null && this.canvas.id === 'response') firstDraw.at = performance.now();
    return stroke.apply(this, rest);
  };
  const points = (offset, wobble) => Array.from({ length: 500 }, (_, i) => -48 - 0.06 * i + 6 * Math.sin(0.031 * i + offset) + wobble * Math.sin(1.7 * i + 3 * offset));
  let tick = 0;
  const start = () => {
    if (!window.eqApp) return setTimeout(start, 10);
    setInterval(() => {
      tick += 1;
      const moving = scenario === 'playing' || scenario === 'dynamic';
      const extra = {};
      if (scenario !== 'idle') {
        const phase = moving ? tick * 0.21 : 0;
        extra.spectrum = points(phase, moving ? 2.5 : 0);
        extra.inputSpectrum = points(phase + 0.4, moving ? 2.5 : 0);
        extra.spectrumPeak = points(0, 0).map((v) => v + 6);
        extra.meters = moving ? [-14 + 4 * Math.sin(tick * 0.37), -15 + 4 * Math.sin(tick * 0.29)] : [-18, -18];
      }
      if (scenario === 'dynamic') {
        extra.dynamicReduction = { 4: 3 + 2 * Math.sin(tick * 0.2) };
        extra.dynamicDetector = { 4: -20 + 5 * Math.sin(tick * 0.2) };
      }
      window.__standIn.push(tick % 3 === 0, extra);
    }, 33);
  };
  start();
}

const wanted = ['TaskDuration', 'ScriptDuration', 'LayoutDuration', 'RecalcStyleDuration'];
async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  return Object.fromEntries(list.filter((m) => wanted.includes(m.name)).map((m) => [m.name, m.value]));
}

const pages = await buildPages();
const server = await serve(pages.dir);
const browser = await launch();
try {
  for (const scenario of scenarios) {
    const { context, page, errors } = await openPage(browser);
    await page.addInitScript({ path: standIn });
    await page.addInitScript(setUp, scenario);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    await page.goto(server.url);
    await page.waitForFunction(() => window.__firstDraw.at !== null);
    const firstDraw = await page.evaluate(() => window.__firstDraw.at);
    await page.waitForTimeout(1500); // past the start-up and the first settling
    const before = await metrics(cdp);
    await page.evaluate(() => {
      window.__rafCount = 0;
      const raf = window.requestAnimationFrame;
      window.requestAnimationFrame = (callback) => {
        window.__rafCount += 1;
        return raf(callback);
      };
    });
    await page.waitForTimeout(seconds * 1000);
    const after = await metrics(cdp);
    const rafs = await page.evaluate(() => window.__rafCount);
    const share = (name) => (((after[name] - before[name]) / seconds) * 100).toFixed(2);
    console.log(
      `${scenario.padEnd(8)} main thread busy ${share('TaskDuration')} % (script ${share('ScriptDuration')} %, layout ${share('LayoutDuration')} %, style ${share(
        'RecalcStyleDuration'
      )} %), animation frames asked ${(rafs / seconds).toFixed(1)}/s, first graph drawn ${firstDraw.toFixed(0)} ms after navigation start` +
        (errors.length ? `, errors: ${errors.join('; ')}` : '')
    );
    await context.close();
  }
} finally {
  await browser.close();
  await server.close();
  await pages.remove();
}
