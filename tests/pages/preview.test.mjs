// The browser preview that answers the page's commands outside the plug-in:
// its store, transactions, A/B slots, presets, interface settings, messages
// and frames. Loaded through the page script's own bridge in a vm sandbox.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './helpers/sandbox.mjs';
import { plain } from './helpers/checks.mjs';

const storageKey = 'velto-eq-preview-ui';

async function previewPage(options = {}) {
  const p = await loadPage({ audio: true, ...options });
  const call = (command, data) => p.page.callNative(command, data).then(plain);
  return { ...p, call };
}

describe('preview commands', () => {
  test('initialize gives the state with schema and presets, and no linear-phase keys', async () => {
    const { call } = await previewPage();
    const reply = await call('initialize');
    assert.deepEqual(Object.keys(reply), ['values', 'ui', 'ab', 'preset', 'dirty', 'canUndo', 'canRedo', 'frame', 'schema', 'presets']);
    assert.deepEqual(reply.presets, [
      { id: 'factory:0', name: 'Default Settings' },
      { id: 'factory:1', name: 'Vocal Focus' },
      { id: 'factory:2', name: 'Warm Mix' },
    ]);
    assert.equal(Object.keys(reply.schema).length, 24 * 14 + 10);
    assert.deepEqual(reply.schema.band3_freq, { min: 20, max: 20000, step: 1, initial: 500, skew: 0.25 });
    assert.deepEqual(reply.schema.band6_type.choices, ['Bell', 'Low Shelf', 'High Shelf', 'Low Cut', 'High Cut']);
    assert.equal(reply.schema.band1_type.initial, 1);
    assert.equal(reply.schema.band1_dyn_ext, undefined);
    assert.deepEqual(reply.schema.linear_quality.choices, ['Daily', 'High precision', 'Extreme']);
    assert.equal(reply.values.band1_present, 0);
    assert.deepEqual(reply.ui, { theme: 'light', language: 'en', scale: 1, tips: 'follow', spectrum: true, range: 12, outputLink: true });
    assert.equal(reply.preset, 'Default Settings');
    assert.equal(reply.dirty, false);
  });

  const refusals = [
    { name: 'set of an unknown id', command: 'set', data: { id: 'band1_dyn_ext', value: 1 }, error: '参数超出范围' },
    { name: 'set out of range', command: 'set', data: { id: 'band1_gain', value: 24.1 }, error: '参数超出范围' },
    { name: 'set of a text', command: 'set', data: { id: 'band1_gain', value: '3' }, error: '参数超出范围' },
    { name: 'linear-phase quality', command: 'linearQuality', data: { quality: 1 }, error: '未知请求' },
    { name: 'an unknown command', command: 'Undo', data: {}, error: '未知请求' },
    { name: 'a preset name with a slash', command: 'savePreset', data: { name: 'a/b' }, error: '预设名称无效' },
    { name: 'a preset name with a colon', command: 'savePreset', data: { name: 'a:b' }, error: '预设名称无效' },
    { name: 'a blank preset name', command: 'savePreset', data: { name: '   ' }, error: '预设名称无效' },
    { name: 'a factory preset name', command: 'savePreset', data: { name: 'Warm Mix' }, error: '同名预设已存在' },
  ];
  for (const { name, command, data, error } of refusals) {
    test(`refuses ${name}`, async () => {
      const { call } = await previewPage();
      await assert.rejects(call(command, data), { message: error });
    });
  }

  test('setMany writes up to the first bad entry and stops there', async () => {
    const { call } = await previewPage();
    await assert.rejects(
      call('setMany', { values: { band1_gain: 3, band1_q: 99, band1_freq: 700 } }),
      { message: '参数超出范围' }
    );
    const { values, canUndo } = await call('state');
    assert.equal(values.band1_gain, 3);
    assert.equal(values.band1_q, 1);
    assert.equal(values.band1_freq, 40);
    assert.equal(canUndo, true, 'the written entry is one undo step');
  });

  test('a drag is one undo step; undo and redo restore it', async () => {
    const { call } = await previewPage();
    assert.equal(await call('begin'), true);
    await call('setMany', { values: { band2_gain: 1 } });
    await call('setMany', { values: { band2_gain: 2, band2_freq: 300 } });
    let state = await call('end');
    assert.equal(state.canUndo, true);
    assert.equal(state.dirty, true);
    state = await call('undo');
    assert.equal(state.values.band2_gain, 0);
    assert.equal(state.values.band2_freq, 150);
    assert.equal(state.canUndo, false);
    assert.equal(state.canRedo, true);
    state = await call('redo');
    assert.equal(state.values.band2_gain, 2);
    assert.equal(state.canRedo, false);
    // An end without change leaves the history as it is.
    await call('begin');
    state = await call('end');
    assert.equal(state.canUndo, true);
    assert.equal(state.canRedo, false);
  });

  test('a lone set is its own transaction', async () => {
    const { call } = await previewPage();
    await call('set', { id: 'auto_gain', value: 1 });
    await call('set', { id: 'auto_gain', value: 0 });
    let state = await call('undo');
    assert.equal(state.values.auto_gain, 1);
    state = await call('undo');
    assert.equal(state.values.auto_gain, 0);
    assert.equal(state.canUndo, false);
  });

  const addCases = [
    { data: {}, band: { type: 0, freq: 1000, gain: 0 } },
    { data: { freq: 30, gain: 6 }, band: { type: 3, freq: 30, gain: 0 } },
    { data: { freq: 12000, gain: 4 }, band: { type: 2, freq: 12000, gain: 4 } },
    { data: { freq: 5, gain: -2 }, band: { type: 3, freq: 20, gain: 0 } },
    { data: { freq: 'x', gain: 'y' }, band: { type: 0, freq: 1000, gain: 0 } },
    { data: { freq: '0', gain: 2 }, band: { type: 0, freq: 1000, gain: 2 } },
    { data: { freq: null }, band: { type: 0, freq: 1000, gain: 0 } },
    { data: { freq: '60' }, band: { type: 0, freq: 60, gain: 0 } },
    { data: { freq: 800, type: 1, gain: 3 }, band: { type: 1, freq: 800, gain: 3 } },
  ];
  for (const { data, band } of addCases) {
    test(`addBand ${JSON.stringify(data)} makes ${JSON.stringify(band)}`, async () => {
      const { call } = await previewPage();
      const state = await call('addBand', data);
      assert.equal(state.selected, 1);
      const v = state.values;
      assert.deepEqual(
        { type: v.band1_type, freq: v.band1_freq, gain: v.band1_gain },
        band
      );
      assert.deepEqual(
        [v.band1_present, v.band1_enabled, v.band1_solo, v.band1_q, v.band1_dyn_range, v.band1_dyn_threshold, v.band1_dyn_auto],
        [1, 1, 0, 1, 6, -24, 1]
      );
    });
  }

  test('addBand takes the lowest free band and refuses a 25th', async () => {
    const { call } = await previewPage();
    for (let n = 1; n <= 24; n += 1) assert.equal((await call('addBand', {})).selected, n);
    await assert.rejects(call('addBand', {}), { message: '已达到 24 段' });
    await call('deleteBand', { band: 5 });
    assert.equal((await call('addBand', {})).selected, 5);
  });

  test('deleteBand clears presence, enabling and solo, and answers selected -1', async () => {
    const { call } = await previewPage({ search: '?demo' });
    await call('set', { id: 'band2_solo', value: 1 });
    const state = await call('deleteBand', { band: 2 });
    assert.equal(state.selected, -1);
    assert.deepEqual([state.values.band2_present, state.values.band2_enabled, state.values.band2_solo], [0, 0, 0]);
    assert.equal(state.values.band2_gain, 2.5, 'other fields stay');
    assert.equal((await call('deleteBand', { band: 99 })).selected, -1);
  });

  test('A/B slots keep their own settings; copyAB fills the other slot', async () => {
    const { call } = await previewPage();
    await call('set', { id: 'band1_gain', value: 5 });
    let state = await call('ab', { slot: 'B' });
    assert.equal(state.ab, 'B');
    assert.equal(state.values.band1_gain, 0);
    await call('set', { id: 'band1_gain', value: -5 });
    state = await call('ab', { slot: 'A' });
    assert.equal(state.values.band1_gain, 5);
    await call('copyAB');
    state = await call('ab', { slot: 'B' });
    assert.equal(state.values.band1_gain, 5);
  });

  test('presets: factory presets reset first; a saved preset loads back and names itself', async () => {
    const { call } = await previewPage({ search: '?demo' });
    let state = await call('loadPreset', { id: 'factory:1' });
    assert.equal(state.preset, 'Vocal Focus');
    assert.equal(state.dirty, false);
    assert.deepEqual(
      [state.values.band1_type, state.values.band1_freq, state.values.band2_gain, state.values.band3_gain, state.values.band4_gain, state.values.band6_gain],
      [3, 80, 0, -3, 2.5, 2]
    );
    await call('set', { id: 'band4_gain', value: 9 });
    state = await call('savePreset', { name: '  Mine ' });
    assert.equal(state.preset, 'Mine');
    assert.equal(state.dirty, false);
    assert.deepEqual(state.presets.at(-1), { id: 'user:Mine', name: 'Mine' });
    state = await call('loadPreset', { id: 'factory:0' });
    assert.equal(state.preset, 'Default Settings');
    const initial = (await call('initialize')).schema;
    for (const [id, entry] of Object.entries(initial)) assert.equal(state.values[id], entry.initial, id);
    state = await call('loadPreset', { id: 'user:Mine' });
    assert.equal(state.values.band4_gain, 9);
    assert.equal(state.preset, 'Mine');
    state = await call('loadPreset', { id: 'user:Nobody' });
    assert.equal(state.preset, 'Default Settings');
    await assert.rejects(call('savePreset', { name: 'Mine' }), { message: '同名预设已存在' });
  });

  test('interface settings lie over the defaults from local storage and are stored back', async () => {
    const { call, storage } = await previewPage({
      storage: { [storageKey]: JSON.stringify({ theme: 'dark', scale: 1.25, __proto__: null }) },
    });
    let state = await call('state');
    assert.equal(state.ui.theme, 'dark');
    assert.equal(state.ui.scale, 1.25);
    assert.equal(state.ui.language, 'en');
    state = await call('ui', { language: 'zh', anything: 1 });
    assert.equal(state.ui.language, 'zh');
    assert.deepEqual(JSON.parse(storage.getItem(storageKey)), state.ui);
  });

  test('unreadable stored settings are ignored', async () => {
    const { call } = await previewPage({ storage: { [storageKey]: '{not json' } });
    assert.equal((await call('state')).ui.theme, 'light');
  });

  test('audition answers true and changes nothing', async () => {
    const { call } = await previewPage();
    const before = await call('state');
    assert.equal(await call('audition', { band: 1, active: true }), true);
    assert.deepEqual((await call('state')).values, before.values);
  });
});

describe('preview frames', () => {
  test('demonstration data: six bands, spectra and meters', async () => {
    const { call } = await previewPage({ search: '?demo' });
    const { values, frame } = await call('state');
    for (let n = 1; n <= 6; n += 1) {
      assert.equal(values[`band${n}_present`], 1);
      assert.equal(values[`band${n}_enabled`], 1);
    }
    assert.equal(values.band7_present, 0);
    assert.deepEqual([values.band1_type, values.band1_freq], [3, 55]);
    assert.deepEqual([2, 3, 4, 5, 6].map((n) => values[`band${n}_gain`]), [2.5, -3.8, 3, -2.4, 1.8]);
    assert.equal(values.band3_q, 2.2);
    assert.equal(frame.spectrum.length, 320);
    assert.equal(frame.spectrum[0], -45 + 6 * Math.sin(0) + 2 * Math.sin(0));
    const i = 100;
    const level = -45 - 0.085 * i + 6 * Math.sin(0.037 * i) + 2 * Math.sin(0.6 * i);
    assert.ok(Math.abs(frame.spectrum[i] - level) < 1e-9);
    assert.ok(Math.abs(frame.inputSpectrum[i] - (level + 1.5)) < 1e-9);
    assert.ok(Math.abs(frame.spectrumPeak[i] - (level + 3 + 1.2 * Math.sin(0.11 * i))) < 1e-9);
    assert.deepEqual(frame.meters, [-19.3, -20.6]);
  });

  test('without the demonstration the spectra are empty and the meters at the floor', async () => {
    const { call } = await previewPage();
    const { frame } = await call('state');
    assert.deepEqual([frame.spectrum, frame.inputSpectrum, frame.spectrumPeak], [[], [], []]);
    assert.deepEqual(frame.meters, [-100, -100]);
    assert.equal(frame.latency, 4);
    assert.equal(frame.sampleRate, 48000);
    assert.deepEqual(frame.linearLatencies, [10626, 272162, 544418]);
    for (const key of ['curves', 'dynamicCurves', 'rangeCurves', 'dynamicReduction', 'dynamicDetector', 'dynamicThreshold', 'dynamicReady']) {
      assert.deepEqual(frame[key], {}, key);
    }
  });

  test('latency follows the quality while linear phase is on', async () => {
    const { call } = await previewPage();
    await call('set', { id: 'eq_mode', value: 1 });
    await call('set', { id: 'linear_quality', value: 2 });
    const { frame } = await call('state');
    assert.equal(frame.latency, 544418);
    assert.equal(frame.linearQuality, 2);
  });

  test('curves come from one biquad per present band, cuts at 0.707 Q and scaled by their slope', async () => {
    const p = await previewPage();
    await p.call('addBand', { freq: 30 }); // band 1, a Low Cut
    await p.call('set', { id: 'band1_slope', value: 2 });
    await p.call('set', { id: 'band1_q', value: 2 });
    await p.call('addBand', { freq: 1000, gain: 6 }); // band 2, a Bell
    const made = p.window.OfflineAudioContext.made;
    const before = made.reduce((count, context) => count + context.filters.length, 0);
    const { frame } = await p.call('state');
    assert.equal(made.length, 1, 'one context, made once');
    assert.deepEqual(plain(made[0].settings), [2, 512, 48000]);
    const filters = made[0].filters.slice(before);
    assert.deepEqual(
      filters.map((f) => [f.type, f.frequency.value, f.Q.value]),
      [
        ['highpass', 30, 0.707 * 2],
        ['peaking', 1000, 1],
      ]
    );
    assert.deepEqual(Object.keys(frame.curves), ['1', '2']);
    assert.equal(frame.curves[2].length, 320);
    assert.ok(Math.abs(frame.curves[2][0] - 6) < 1e-5, 'the stand-in filter answers its gain flat');
  });

  test('dynamic bands report readouts and their curves', async () => {
    const p = await previewPage({ search: '?demo' });
    await p.call('setMany', { values: { band2_dynamic: 1, band2_dyn_range: 4, band3_dynamic: 1, band3_dyn_upward: 1, band3_dyn_auto: 0, band3_dyn_threshold: -30, band1_dynamic: 1 } });
    const { frame } = await p.call('state');
    assert.deepEqual(Object.keys(frame.dynamicReduction), ['2', '3'], 'cuts have no dynamics');
    assert.ok(Math.abs(frame.dynamicReduction[2] - 1.4) < 1e-9);
    assert.ok(Math.abs(frame.dynamicReduction[3] + 2.1) < 1e-9, 'upward acts with the other sign');
    assert.deepEqual([frame.dynamicThreshold[2], frame.dynamicThreshold[3]], [-25, -30]);
    assert.deepEqual([frame.dynamicDetector[2], frame.dynamicReady[2]], [-21, true]);
    assert.ok(Math.abs(frame.rangeCurves[2][0] + 4) < 1e-5);
    assert.ok(Math.abs(frame.rangeCurves[3][0] - 6) < 1e-5);
  });
});

describe('page on the preview', () => {
  test('starts with the demonstration and publishes the controller', async () => {
    const p = await previewPage({ search: '?demo' });
    assert.equal(p.window.eqApp, p.app);
    assert.deepEqual(plain(p.app.bands()), [1, 2, 3, 4, 5, 6]);
    assert.equal(p.app.linearQuality, 0);
    assert.equal(p.app.linearLegacyMask, 0);
  });

  test('a quality choice shows the refusal and keeps the chosen quality', async () => {
    const p = await previewPage();
    await p.run(p.app.chooseLinearQuality(1));
    assert.equal(p.document.getElementById('notification').textContent, '未知请求');
    assert.equal(p.app.linearQuality, 1);
    assert.equal(p.document.getElementById('linear-quality').value, '1');
    await p.run(p.app.toggle('auto_gain'));
    assert.equal(p.document.getElementById('linear-quality').value, '1', 'a later state keeps it');
  });

  test('writes to parameters the preview lacks are dropped', async () => {
    const p = await previewPage({ search: '?demo' });
    p.app.set('band2_dyn_ext', 1);
    await p.run(p.app.toggle('band2_dynamic'));
    assert.equal(p.app.values.band2_dyn_ext, undefined);
    assert.equal(p.app.values.band2_dynamic, 1);
    assert.equal(p.document.getElementById('notification').textContent, '');
  });
});
