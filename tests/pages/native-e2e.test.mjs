// The real pages in headless Chromium against the real native side: the test-only
// program velto_editor_e2e_host runs the editor over a real processor, serves the
// packed pages on 127.0.0.1 and carries the bridge's __juce__invoke/__juce__complete
// wire to its headless web view.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launch, openPage } from './helpers/browser.mjs';
import { dragNode, idle } from './helpers/page-actions.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// Where scripts/test.sh builds it, unless the host itself or another build folder is named.
const hostPath =
  process.env.VELTO_EDITOR_E2E_HOST ||
  path.join(process.env.VELTO_BUILD_DIR || path.join(root, 'build'), 'tests/editor-e2e/velto_editor_e2e_host');

// Starts the host with its own home and preferences folders; resolves once it listens.
async function startHost() {
  const home = await mkdtemp(path.join(os.tmpdir(), 'velto-native-e2e-'));
  const child = spawn(hostPath, [], {
    env: {
      ...process.env,
      HOME: home,
      XDG_CONFIG_HOME: path.join(home, '.config'),
      VELTO_TEST_PREFERENCES_DIR: path.join(home, 'preferences'),
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((resolve, reject) => {
    let output = '';
    const timer = setTimeout(() => reject(new Error('the native host did not start')), 20000);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const found = /listening (\S+)/.exec(output);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`the native host exited (${code})`)));
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  return {
    url,
    async stop() {
      await fetch(`${url}__velto/quit`).catch(() => {});
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000);
      await exited;
      clearTimeout(timer);
      await rm(home, { recursive: true, force: true });
    },
  };
}

// One command straight to the native side, outside the page's own request chain.
function nativeCall(page, command, data = {}) {
  return page.evaluate(
    ([name, payload]) =>
      new Promise((resolve) => {
        const id = 900000 + Math.floor(Math.random() * 100000);
        const backend = window.__JUCE__.backend;
        const token = backend.addEventListener('__juce__complete', (reply) => {
          if (reply.promiseId !== id) return;
          backend.removeEventListener(token);
          resolve(reply.result);
        });
        backend.emitEvent('__juce__invoke', { name: 'velto', params: [name, payload], resultId: id });
      }),
    [command, data]
  );
}

// A missing host fails these tests: skipped, they would pass a run that never met the native side.
describe('pages against the native editor', () => {
  let host = null;
  let browser = null;

  before(async () => {
    if (!existsSync(hostPath)) {
      throw new Error(
        `no native host at ${hostPath}: build the project (cmake --build build) or name it in VELTO_EDITOR_E2E_HOST`
      );
    }
    host = await startHost();
    browser = await launch();
  });

  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  test('start-up, a band added, dragged and undone, and frames arriving', async () => {
    const { context, page, errors } = await openPage(browser);
    const bridge = await (await fetch(`${host.url}__velto/init.js`)).text();
    await page.addInitScript({ content: bridge });
    await page.addInitScript(() => {
      window.__frames = [];
      const listen = () =>
        window.__JUCE__.backend.addEventListener('veltoFrame', (frame) =>
          window.__frames.push({ state: 'state' in frame, spectrum: frame.spectrum.length, rate: frame.sampleRate })
        );
      if (window.__JUCE__ && window.__JUCE__.backend) listen();
    });
    await page.goto(host.url);
    await page.waitForFunction(() => window.eqApp !== undefined);

    // Started by initialize, answered by the native side.
    const started = await page.evaluate(() => ({
      count: document.getElementById('band-count').textContent,
      schema: Object.keys(window.eqApp.schema).length,
      firstPreset: window.eqApp.presets[0].id,
      rate: window.eqApp.frame.sampleRate,
      latencies: window.eqApp.frame.linearLatencies,
    }));
    assert.deepEqual(started, {
      count: '0 / 24',
      schema: 369,
      firstPreset: 'factory:0',
      rate: 48000,
      latencies: [10626, 272162, 544418],
    });

    // A double-click on the graph adds band 1 on the native side.
    const area = await page.evaluate(() => {
      const rect = document.getElementById('response').getBoundingClientRect();
      const { area } = window.eqApp.graph;
      return { x: rect.left + area.x + area.width * 0.42, y: rect.top + area.y + area.height * 0.25 };
    });
    await page.mouse.dblclick(area.x, area.y);
    await idle(page);
    await page.waitForFunction(() => document.getElementById('band-count').textContent === '1 / 24');
    const added = await nativeCall(page, 'state');
    assert.equal(added.values.band1_present, 1);
    const placed = { freq: added.values.band1_freq, gain: added.values.band1_gain };
    assert.ok(placed.freq > 20 && placed.freq < 20000, `frequency ${placed.freq}`);

    // Dragging its node moves it there too, as one undo step.
    await dragNode(page, 1, [[60, -20, 4], [100, -40, 3]]);
    const dragged = await nativeCall(page, 'state');
    assert.ok(dragged.values.band1_freq > placed.freq, 'higher after dragging right');
    assert.ok(dragged.values.band1_gain > placed.gain, 'louder after dragging up');
    assert.equal(await page.evaluate(() => window.eqApp.values.band1_freq), dragged.values.band1_freq);
    assert.equal(dragged.canUndo, true);

    await page.click('#undo');
    await idle(page);
    const undone = await nativeCall(page, 'state');
    assert.deepEqual({ freq: undone.values.band1_freq, gain: undone.values.band1_gain }, placed);
    assert.equal(undone.values.band1_present, 1, 'the drag was one step: the band stays');
    await page.waitForFunction((freq) => window.eqApp.values.band1_freq === freq, placed.freq);

    // Frames keep arriving, every third with the state, with the analyser's spectra.
    await page.waitForFunction(() => window.__frames.length >= 12 && window.__frames.some((f) => f.spectrum === 500), null, {
      timeout: 5000,
    });
    const frames = await page.evaluate(() => window.__frames);
    assert.ok(frames.some((f) => f.state));
    assert.ok(frames.every((f) => f.rate === 48000));

    assert.deepEqual(errors, []);
    await context.close();
  });
});
