// One built copy of the pages, a local server and a headless Chromium, shared
// by the end-to-end tests of one file.
import { after, before } from 'node:test';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildPages } from './build.mjs';
import { serve } from './server.mjs';
import { launch, openPage } from './browser.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const standInPath = path.join(here, 'native-stand-in.js');
// The page-side bridge that the editor's web view injects at document start.
export const bridgePath = path.join(here, '..', '..', '..', 'editor', 'webview', 'juce-bridge.js');

/**
 * Registers before/after hooks and returns an object whose `open` gives a new
 * page (in its own browser context) with the page errors it collects.
 * @param {object} extraRoutes  extra files for the server (name -> {type, body})
 */
export function usePages(extraRoutes = {}) {
  const fixture = { url: '', browser: null };
  let pages = null;
  let server = null;
  before(async () => {
    pages = await buildPages();
    server = await serve(pages.dir, extraRoutes);
    fixture.url = server.url;
    fixture.browser = await launch();
  });
  after(async () => {
    await fixture.browser?.close();
    await server?.close();
    await pages?.remove();
  });
  /**
   * @param {object} options
   * @param {string}   options.query     address query, e.g. "?demo"
   * @param {string}   options.file      page to open (default index.html)
   * @param {boolean}  options.native    inject the stand-in native side before load
   * @param {boolean}  options.bridge    with native: put the editor's own page-side bridge
   *                                     between the page and the stand-in
   * @param {Function} options.init      a further init script (runs before the page's own)
   * @param {*}        options.initArg   its argument
   * @param {boolean}  options.clock     run the page on Playwright's fake clock (see useClock)
   */
  fixture.open = async (options = {}) => {
    const opened = await openPage(fixture.browser);
    if (options.clock) await useClock(opened.page);
    if (options.native && options.bridge) {
      await opened.page.addInitScript(() => {
        window.__JUCE__ = { initialisationData: { veltoEq: ['Velto EQ'] } };
      });
      await opened.page.addInitScript({ path: bridgePath });
    }
    if (options.native) await opened.page.addInitScript({ path: standInPath });
    if (options.init) await opened.page.addInitScript(options.init, options.initArg);
    await opened.page.goto(`${fixture.url}${options.file ?? ''}${options.query ?? ''}`);
    if (options.waitForApp !== false) await opened.page.waitForFunction(() => window.eqApp !== undefined);
    return opened;
  };
  return fixture;
}

/**
 * Puts the page on Playwright's fake clock before it loads: its timers, animation
 * frames, Date and performance.now. Time still flows at the real rate until the test
 * pauses it (`pauseClock`) or moves it on (`page.clock.runFor`). Event time stamps
 * read the same clock, so what the page measures between two events (a double-click,
 * a long press) is the time the test moved it on, not how long the machine took.
 */
export async function useClock(page) {
  await page.clock.install();
  await page.addInitScript(() => {
    Object.defineProperty(Event.prototype, 'timeStamp', {
      configurable: true,
      get: () => performance.now(),
    });
  });
}

/**
 * Stops the page's fake clock: from here on its timers and frames run, and its time
 * moves, only as far as the test runs it on. Pausing lands a minute ahead (firing each
 * timer due by then once), a margin that no round trip to the browser can overtake.
 */
export async function pauseClock(page) {
  const now = await page.evaluate(() => Date.now());
  await page.clock.pauseAt(now + 60000);
}
