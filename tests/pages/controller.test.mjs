// The controller's traffic with the native side: ordering of the request
// chain, gestures and merged writes, the merge rule for replies, pushed frames,
// time-outs and preset stepping. The page script runs unchanged in a vm
// sandbox against the stand-in native side, on a virtual clock.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './helpers/sandbox.mjs';
import { plain } from './helpers/checks.mjs';

// Values made inside the sandbox carry its own prototypes; compare plain copies.
// Commands with their data as the stand-in received them, from a log position.
function wire(p, from = 0) {
  return plain(p.standIn.log.slice(from).map((entry) => [entry.command, entry.data]));
}

function commands(p, from = 0) {
  return plain(p.standIn.commands(from));
}

async function nativePage() {
  const p = await loadPage({ native: true });
  assert.equal(p.window.eqApp, p.app, 'the controller is published once started');
  return p;
}

describe('gestures and writes', () => {
  test('a toggle is begin, one setMany with one entry, end', async () => {
    const p = await nativePage();
    const from = p.standIn.log.length;
    p.app.toggle('global_bypass');
    await p.clock.frame();
    await p.clock.tick(1);
    assert.deepEqual(wire(p, from), [
      ['begin', {}],
      ['setMany', { values: { global_bypass: 1 } }],
      ['end', {}],
    ]);
    assert.equal(p.app.values.global_bypass, 1);
  });

  test('writes outside a gesture are sent as set, clamped to the range', async () => {
    const p = await nativePage();
    const from = p.standIn.log.length;
    p.app.set('band2_dyn_auto', 0);
    p.app.set('band2_gain', 40);
    await p.clock.tick(1);
    assert.deepEqual(wire(p, from), [
      ['set', { id: 'band2_dyn_auto', value: 0 }],
      ['set', { id: 'band2_gain', value: 24 }],
    ]);
  });

  test('unknown ids and non-finite values are dropped without a message', async () => {
    const p = await nativePage();
    const from = p.standIn.log.length;
    for (const [id, value] of [
      ['theme', 1],
      ['gain_range', 1],
      ['band1_gain', Number.NaN],
      ['band1_gain', Number.POSITIVE_INFINITY],
      ['band1_gain', '3'],
    ]) {
      p.app.set(id, value);
    }
    await p.clock.frame();
    await p.clock.tick(1);
    assert.deepEqual(wire(p, from), []);
    assert.equal(p.app.values.band1_gain, 0);
    assert.equal(p.document.getElementById('notification').textContent, '', 'no message');
  });

  const linkCases = [
    { name: 'input gain always writes both inputs', link: false, id: 'input_gain_l', written: ['input_gain_l', 'input_gain_r'] },
    { name: 'input gain with linked outputs', link: true, id: 'input_gain_l', written: ['input_gain_l', 'input_gain_r'] },
    { name: 'an unlinked output writes only itself', link: false, id: 'output_gain_r', written: ['output_gain_r'] },
    { name: 'a linked left output writes the right', link: true, id: 'output_gain_l', written: ['output_gain_l', 'output_gain_r'] },
    { name: 'a linked right output writes the left', link: true, id: 'output_gain_r', written: ['output_gain_r', 'output_gain_l'] },
  ];
  for (const { name, link, id, written } of linkCases) {
    test(`linked gains: ${name}`, async () => {
      const p = await nativePage();
      p.app.ui.outputLink = link;
      p.standIn.model.ui.outputLink = link;
      const from = p.standIn.log.length;
      p.app.begin();
      p.app.set(id, -6.5);
      await p.run(p.app.end());
      await p.clock.tick(1);
      const batch = wire(p, from).find(([command]) => command === 'setMany');
      assert.deepEqual(Object.keys(batch[1].values), written);
      assert.ok(Object.values(batch[1].values).every((value) => value === -6.5));
      // Outside a gesture the linked write is a second set.
      const before = p.standIn.log.length;
      p.app.set(id, 2);
      await p.clock.tick(1);
      assert.deepEqual(
        wire(p, before).map(([command, data]) => [command, data.id]),
        written.map((each) => ['set', each])
      );
    });
  }

  test('a drag of 200 moves in one frame sends one setMany with the last values, then end', async () => {
    const p = await nativePage();
    p.app.values.band1_present = 1;
    const from = p.standIn.log.length;
    p.app.begin();
    for (let i = 1; i <= 200; i += 1) {
      p.app.set('band1_freq', 100 + i);
      p.app.set('band1_gain', i / 20);
    }
    await p.clock.frame();
    await p.clock.tick(1);
    assert.deepEqual(wire(p, from), [
      ['begin', {}],
      ['setMany', { values: { band1_freq: 300, band1_gain: 10 } }],
    ]);
    p.app.set('band1_gain', 11);
    await p.run(p.app.end());
    assert.deepEqual(commands(p, from), ['begin', 'setMany', 'setMany', 'end']);
    assert.deepEqual(wire(p, from)[2][1], { values: { band1_gain: 11 } });
  });

  test('at most one setMany is unanswered; writes made meanwhile follow in one batch', async () => {
    const p = await nativePage();
    p.standIn.policy.hold.setMany = true;
    const from = p.standIn.log.length;
    p.app.begin();
    p.app.set('band1_freq', 200);
    await p.clock.frame();
    await p.clock.tick(1);
    for (let i = 0; i < 5; i += 1) {
      p.app.set('band1_freq', 300 + i);
      p.app.set('band1_q', 2 + i);
      await p.clock.frame();
      await p.clock.tick(20);
    }
    assert.equal(p.standIn.unanswered('setMany'), 1);
    assert.deepEqual(commands(p, from), ['begin', 'setMany']);
    p.standIn.release();
    await p.clock.tick(1);
    await p.clock.frame();
    await p.clock.tick(1);
    assert.deepEqual(commands(p, from), ['begin', 'setMany', 'setMany']);
    assert.deepEqual(wire(p, from)[2][1], { values: { band1_freq: 304, band1_q: 6 } });
    p.standIn.policy.hold.setMany = false;
    p.standIn.release();
    await p.run(p.app.end());
  });

  test('a gesture begun right after a release is ordered after the old end', async () => {
    const p = await nativePage();
    p.standIn.policy.holdAll = true;
    const from = p.standIn.log.length;
    p.app.begin();
    p.app.set('band1_gain', 3);
    await p.clock.frame(); // the first batch goes into the chain
    p.app.set('band1_gain', 4);
    const firstEnd = p.app.end();
    p.app.begin();
    p.app.set('band1_gain', 5);
    const secondEnd = p.app.end();
    p.standIn.policy.holdAll = false;
    for (let i = 0; i < 10; i += 1) {
      p.standIn.release();
      await p.clock.frame();
      await p.clock.tick(1);
    }
    await p.run(Promise.all([firstEnd, secondEnd]));
    assert.deepEqual(wire(p, from), [
      ['begin', {}],
      ['setMany', { values: { band1_gain: 3 } }],
      ['setMany', { values: { band1_gain: 4 } }],
      ['end', {}],
      ['begin', {}],
      ['setMany', { values: { band1_gain: 5 } }],
      ['end', {}],
    ]);
  });

  test('requests reach the native side one at a time, in call order', async () => {
    const p = await nativePage();
    p.standIn.policy.holdAll = true;
    const from = p.standIn.log.length;
    p.app.command('undo');
    p.app.command('redo');
    p.app.command('copyAB');
    await p.clock.tick(1);
    assert.deepEqual(commands(p, from), ['undo']);
    p.standIn.release();
    await p.clock.tick(1);
    assert.deepEqual(commands(p, from), ['undo', 'redo']);
    p.standIn.policy.holdAll = false;
    p.standIn.release();
    await p.clock.tick(1);
    assert.deepEqual(commands(p, from), ['undo', 'redo', 'copyAB']);
    assert.equal(p.app.pendingEdits, 0);
  });

  test('a failed request is notified and does not stop the ones behind it', async () => {
    const p = await nativePage();
    p.standIn.policy.fail.copyAB = '快照无效';
    const from = p.standIn.log.length;
    p.app.command('copyAB');
    p.app.command('undo');
    await p.clock.tick(1);
    assert.deepEqual(commands(p, from), ['copyAB', 'undo']);
    const note = p.document.getElementById('notification');
    assert.equal(note.textContent, '快照无效');
    assert.equal(note.hidden, false);
    await p.clock.tick(4000);
    assert.equal(note.hidden, true);
  });

  test('a dynamics toggle of a band paused as legacy clears its bit and writes 1', async () => {
    const p = await nativePage();
    p.app.values.eq_mode = 1;
    p.app.values.band3_dynamic = 1;
    p.app.linearLegacyMask = 0b110;
    const from = p.standIn.log.length;
    p.app.toggle('band3_dynamic');
    assert.equal(p.app.linearLegacyMask, 0b010);
    await p.clock.frame();
    await p.clock.tick(1);
    assert.deepEqual(wire(p, from)[1], ['setMany', { values: { band3_dynamic: 1 } }]);
  });
});

describe('page-side band creation', () => {
  const creationCases = [
    { name: 'a bell in the middle', frequency: 1000, settings: undefined, expect: { type: 0, gain: 0, freq: 1000, q: 1 } },
    { name: 'a low cut at 45 Hz or below', frequency: 45, settings: { gain: 6 }, expect: { type: 3, gain: 0, freq: 45, q: 1 } },
    { name: 'a high shelf from 10 kHz', frequency: 10000, settings: { gain: 3 }, expect: { type: 2, gain: 3, freq: 10000, q: 1 } },
    { name: 'settings replace the defaults', frequency: 500, settings: { type: 1, q: 2.5, gain: -4 }, expect: { type: 1, gain: -4, freq: 500, q: 2.5 } },
    { name: 'a chosen high cut has no gain', frequency: 500, settings: { type: 4, gain: 5 }, expect: { type: 4, gain: 0, freq: 500, q: 1 } },
  ];
  for (const { name, frequency, settings, expect } of creationCases) {
    test(name, async () => {
      const p = await nativePage();
      p.app.values.band1_present = 1;
      const from = p.standIn.log.length;
      const n = p.app.beginBand(frequency, settings);
      assert.equal(n, 2, 'the lowest free band');
      assert.equal(p.app.selected, 2);
      assert.equal(p.app.gesture, true, 'the caller ends the gesture');
      await p.run(p.app.end());
      const [begin, batch, end] = wire(p, from);
      assert.deepEqual([begin[0], batch[0], end[0]], ['begin', 'setMany', 'end']);
      const fields = Object.keys(batch[1].values).map((id) => id.replace('band2_', ''));
      assert.deepEqual(fields.slice(0, 14), [
        'enabled', 'solo', 'type', 'slope', 'placement', 'freq', 'gain', 'q',
        'dynamic', 'dyn_range', 'dyn_threshold', 'dyn_auto', 'dyn_upward', 'dyn_ext',
      ]);
      assert.equal(fields.at(-1), 'present');
      const v = batch[1].values;
      assert.deepEqual({ type: v.band2_type, gain: v.band2_gain, freq: v.band2_freq, q: v.band2_q }, expect);
      assert.equal(v.band2_present, 1);
    });
  }

  test('with all 24 bands present nothing happens', async () => {
    const p = await nativePage();
    for (let n = 1; n <= 24; n += 1) p.app.values[`band${n}_present`] = 1;
    const from = p.standIn.log.length;
    assert.equal(p.app.beginBand(1000), -1);
    assert.equal(p.app.gesture, false);
    await p.clock.tick(1);
    assert.deepEqual(wire(p, from), []);
  });
});

describe('hidden document', () => {
  test('writes are flushed by a 16 ms timer instead of an animation frame', async () => {
    const p = await nativePage();
    p.document.hidden = true;
    const from = p.standIn.log.length;
    p.app.begin();
    p.app.set('band1_gain', 2);
    await p.clock.tick(15);
    assert.deepEqual(commands(p, from), ['begin']);
    await p.clock.tick(1);
    assert.deepEqual(commands(p, from), ['begin', 'setMany'], 'sent without any animation frame run');
    await p.run(p.app.end());
  });
});

describe('replies and pushed frames', () => {
  test('a reply is merged only while no gesture is open', async () => {
    const p = await nativePage();
    p.standIn.policy.hold.undo = true;
    p.app.command('undo');
    await p.clock.tick(1);
    p.standIn.values.band7_gain = 4;
    p.app.begin();
    p.standIn.release();
    await p.clock.tick(1);
    assert.equal(p.app.values.band7_gain, 0, 'the undo reply came during a gesture');
    await p.run(p.app.end());
    assert.equal(p.app.values.band7_gain, 4, 'the end reply is accepted');
  });

  test('replies are taken member by member from the listed members only', async () => {
    const p = await nativePage();
    p.standIn.policy.drop.state = true;
    const reply = p.app.request('state', {});
    await p.clock.tick(1);
    const id = p.standIn.log.at(-1).id;
    const hostile = JSON.parse(
      '{"__proto__": {"polluted": true}, "gesture": true, "pendingEdits": 9, "request": 1,' +
        ' "values": {"band1_present": 1}, "preset": "<b>Bold</b>", "selected": 1, "dirty": 1}'
    );
    p.standIn.complete(id, hostile);
    await reply;
    assert.equal({}.polluted, undefined);
    assert.equal(p.app.polluted, undefined);
    assert.equal(typeof p.app.request, 'function');
    assert.equal(p.app.gesture, false);
    assert.equal(p.app.pendingEdits, 0);
    assert.equal(p.app.preset, '<b>Bold</b>');
    assert.equal(p.app.selected, 1);
    assert.equal(p.app.dirty, true);
    assert.equal(p.document.getElementById('preset-name').textContent, '<b>Bold</b>');
  });

  test('a completion whose result is null resolves with null', async () => {
    const p = await nativePage();
    p.standIn.policy.drop.state = true;
    const reply = p.app.request('state', {});
    await p.clock.tick(1);
    p.standIn.complete(p.standIn.log.at(-1).id, null);
    assert.equal(await reply, null);
  });

  test('a selected band that is no longer present clears the selection', async () => {
    const p = await nativePage();
    await p.run(p.app.command('addBand', {}));
    assert.equal(p.app.selected, 1);
    p.standIn.values.band1_present = 0;
    await p.run(p.app.command('undo'));
    assert.equal(p.app.selected, -1);
    await p.run(p.app.command('addBand', {}));
    await p.run(p.app.command('deleteBand', { band: 1 }));
    assert.equal(p.app.selected, -1);
  });

  test('a pushed state during a pending write is ignored and applied at the next idle frame', async () => {
    const p = await nativePage();
    p.standIn.policy.hold.setMany = true;
    p.app.toggle('auto_gain');
    await p.clock.frame();
    await p.clock.tick(1);
    assert.equal(p.standIn.unanswered('setMany'), 1);
    p.standIn.values.band5_gain = 7; // e.g. host automation
    p.standIn.push(true, { meters: [-3, -4] });
    assert.equal(p.app.values.band5_gain, 0);
    assert.equal(p.app.values.auto_gain, 1, 'the local write stands');
    assert.deepEqual(plain(p.app.frame.meters), [-3, -4], 'the frame itself is taken');
    p.standIn.policy.hold.setMany = false;
    p.standIn.release();
    await p.clock.tick(1);
    assert.equal(p.app.isIdle(), true);
    p.standIn.values.band5_gain = 9;
    p.standIn.push(true);
    assert.equal(p.app.values.band5_gain, 9);
  });

  test('a pushed state is ignored while a gesture is open', async () => {
    const p = await nativePage();
    p.app.begin();
    await p.clock.tick(1);
    p.standIn.values.band2_q = 3;
    p.standIn.push(true);
    assert.equal(p.app.values.band2_q, 1);
    await p.run(p.app.end());
    assert.equal(p.app.values.band2_q, 3);
  });

  test('no reply in 5 s: the time-out is notified, the next request is sent, a late reply changes nothing', async () => {
    const p = await nativePage();
    p.standIn.policy.drop.undo = true;
    const from = p.standIn.log.length;
    const undo = p.app.request('undo', {});
    undo.catch(() => {});
    p.app.command('redo');
    await p.clock.tick(4999);
    assert.deepEqual(commands(p, from), ['undo']);
    await p.clock.tick(1);
    await assert.rejects(undo, { message: '插件连接超时' });
    const note = p.document.getElementById('notification');
    assert.equal(note.textContent, '插件连接超时');
    assert.equal(note.hidden, false);
    assert.deepEqual(commands(p, from), ['undo', 'redo']);
    await p.clock.tick(1000);
    const before = JSON.stringify(p.app.values);
    const late = p.standIn.state();
    late.values.band9_gain = 12;
    p.standIn.complete(p.standIn.log[from].id, late);
    await p.clock.tick(1);
    assert.equal(JSON.stringify(p.app.values), before);
  });

  test('a quality choice shows at once and survives pushed states until confirmed', async () => {
    const p = await nativePage();
    p.standIn.policy.fail.linearQuality = '线性相位精度档位无效';
    await p.run(p.app.chooseLinearQuality(2));
    assert.equal(p.app.linearQuality, 2);
    assert.equal(p.app.linearQualityPending, 2);
    p.standIn.push(true); // still reports 0
    assert.equal(p.app.linearQuality, 2);
    p.standIn.model.linearQuality = 2;
    p.standIn.push(true);
    assert.equal(p.app.linearQualityPending, undefined);
    assert.equal(p.app.linearQuality, 2);
  });
});

describe('audition', () => {
  test('repeats every 250 ms, survives a quality choice and ends with any interface change', async () => {
    const p = await nativePage();
    await p.run(p.app.command('addBand', {}));
    let cancelled = 0;
    const from = p.standIn.log.length;
    p.app.startAudition(1, () => {
      cancelled += 1;
      p.app.stopAudition();
    });
    await p.clock.tick(760);
    assert.deepEqual(wire(p, from), Array(4).fill(['audition', { band: 1, active: true }]));
    await p.run(p.app.chooseLinearQuality(1));
    assert.equal(p.app.auditionBand, 1);
    const mark = p.standIn.log.length;
    await p.run(p.app.updateUi({ tips: 'off' }));
    assert.equal(cancelled, 1);
    assert.equal(p.app.auditionBand, -1);
    assert.deepEqual(wire(p, mark).slice(0, 2), [
      ['audition', { active: false }],
      ['ui', { tips: 'off' }],
    ]);
    const after = p.standIn.log.length;
    await p.clock.tick(1000);
    assert.equal(commands(p, after).length, 0, 'no repeats after the end');
  });

  const endings = [
    { name: 'the document becoming hidden', fire: (p) => ((p.document.hidden = true), p.document.dispatch('visibilitychange')) },
    { name: 'the page being hidden', fire: (p) => p.dispatchWindow('pagehide') },
    { name: 'the window losing focus', fire: (p) => p.dispatchWindow('blur') },
    { name: 'a change of selection', fire: (p) => p.app.select(-1) },
    { name: 'any command', fire: (p) => p.app.command('copyAB') },
  ];
  for (const { name, fire } of endings) {
    test(`an audition ends with ${name}`, async () => {
      const p = await nativePage();
      await p.run(p.app.command('addBand', {}));
      let cancelled = 0;
      p.app.startAudition(1, () => {
        cancelled += 1;
        p.app.stopAudition();
      });
      await p.clock.tick(1);
      const from = p.standIn.log.length;
      fire(p);
      await p.clock.tick(1);
      assert.equal(cancelled, 1);
      assert.equal(p.app.auditionBand, -1);
      assert.deepEqual(wire(p, from)[0], ['audition', { active: false }]);
    });
  }

  test('a failed send ends the audition on the page side', async () => {
    const p = await nativePage();
    await p.run(p.app.command('addBand', {}));
    p.standIn.policy.fail.audition = '监听频段不存在';
    let cancelled = 0;
    p.app.startAudition(1, () => {
      cancelled += 1;
      p.app.stopAudition();
    });
    await p.clock.tick(1);
    assert.equal(cancelled, 1);
    assert.equal(p.app.auditionBand, -1);
  });

  test('an audition switches soloed bands off in one gesture', async () => {
    const p = await nativePage();
    p.app.values.band1_present = 1;
    p.app.values.band2_present = 1;
    p.app.values.band1_solo = 1;
    p.app.values.band2_solo = 1;
    const from = p.standIn.log.length;
    p.app.startAudition(2, () => p.app.stopAudition());
    await p.clock.frame();
    await p.clock.tick(1);
    assert.deepEqual(commands(p, from).filter((c) => c !== 'audition'), ['begin', 'setMany', 'end']);
    assert.deepEqual(wire(p, from).find(([c]) => c === 'setMany')[1], { values: { band1_solo: 0, band2_solo: 0 } });
    p.app.stopAudition();
  });
});

describe('presets', () => {
  const stepCases = [
    { current: 'Not in the list', step: 1, expected: 'factory:0' },
    { current: 'Not in the list', step: -1, expected: 'factory:1' },
    { current: 'Warm Mix', step: 1, expected: 'factory:0' },
    { current: 'Default Settings', step: -1, expected: 'factory:2' },
    { current: 'Vocal Focus', step: 1, expected: 'factory:2' },
  ];
  for (const { current, step, expected } of stepCases) {
    test(`step ${step} from "${current}" loads ${expected}`, async () => {
      const p = await nativePage();
      p.app.preset = current;
      const from = p.standIn.log.length;
      await p.run(p.app.stepPreset(step));
      assert.deepEqual(wire(p, from), [['loadPreset', { id: expected }]]);
    });
  }

  test('the preset list is filtered by the search text and built as text', async () => {
    const p = await nativePage();
    const list = p.document.getElementById('preset-list');
    p.app.presets = [
      { id: 'factory:0', name: 'Default Settings' },
      { id: 'user:<img src=x onerror=alert(1)>', name: '<img src=x onerror=alert(1)>' },
      { id: 'factory:2', name: 'Warm Mix' },
    ];
    p.document.getElementById('preset-search').value = 'M';
    p.app.renderPresets();
    assert.deepEqual(
      list.children.map((button) => button.textContent),
      ['<img src=x onerror=alert(1)>', 'Warm Mix']
    );
    const from = p.standIn.log.length;
    list.children[0].dispatch('click');
    await p.clock.tick(1);
    assert.deepEqual(wire(p, from), [['loadPreset', { id: 'user:<img src=x onerror=alert(1)>' }]]);
  });

  test('saving sends the trimmed name; a refusal stays in the dialog', async () => {
    const p = await nativePage();
    const dialog = p.document.getElementById('save-dialog');
    dialog.open = true;
    p.document.getElementById('save-name').value = '  Warm Mix ';
    const from = p.standIn.log.length;
    const submit = p.document.getElementById('save-form').dispatch('submit');
    assert.equal(submit.defaultPrevented, true, 'the form never navigates');
    await p.clock.tick(1);
    assert.deepEqual(wire(p, from), [['savePreset', { name: 'Warm Mix' }]]);
    assert.equal(p.document.getElementById('save-error').textContent, '同名预设已存在');
    assert.equal(p.document.getElementById('notification').textContent, '同名预设已存在');
    assert.equal(dialog.open, true);
    p.document.getElementById('save-name').value = 'Mine';
    p.document.getElementById('save-form').dispatch('submit');
    await p.clock.tick(1);
    assert.equal(dialog.open, false);
    assert.equal(p.app.preset, 'Mine');
    assert.ok(p.app.presets.some((entry) => entry.id === 'user:Mine'));
  });
});

describe('start-up and window fit', () => {
  test('a failed initialize leaves the page unbound with the error shown for good', async () => {
    const p = await loadPage({
      native: true,
      before(window) {
        window.__standIn.policy.fail.initialize = '无效请求';
      },
    });
    const note = p.document.getElementById('notification');
    assert.equal(note.textContent, '无效请求');
    await p.clock.tick(10000);
    assert.equal(note.hidden, false);
    assert.equal(p.window.eqApp, undefined);
    assert.equal(p.document.getElementById('bypass').listeners.size, 0);
  });

  test('an initialize that times out is shown as the time-out text', async () => {
    const p = await loadPage({
      native: true,
      before(window) {
        window.__standIn.policy.drop.initialize = true;
      },
    });
    await p.clock.tick(5000);
    assert.equal(p.document.getElementById('notification').textContent, '插件连接超时');
    assert.equal(p.window.eqApp, undefined);
  });

  test('resize fits the page and ignores a zero-sized view', async () => {
    const p = await nativePage();
    const page = p.document.getElementById('app');
    p.window.innerWidth = 2200;
    p.window.innerHeight = 1000;
    p.dispatchWindow('resize');
    const scale = 1000 / 750;
    assert.equal(p.app.scale, scale);
    assert.equal(page.style.transform, `scale(${scale})`);
    assert.equal(page.style.left, `${(2200 - 1100 * scale) / 2}px`);
    assert.equal(page.style.top, '0px');
    p.window.innerWidth = 0;
    p.window.innerHeight = 0;
    p.dispatchWindow('resize');
    assert.equal(p.app.scale, scale);
    assert.equal(page.style.transform, `scale(${scale})`);
  });
});

describe('shortcuts', () => {
  const keyCases = [
    { name: 'Ctrl+Z undoes', event: { key: 'z', ctrlKey: true }, sent: ['undo'] },
    { name: 'Cmd+Z undoes', event: { key: 'z', metaKey: true }, sent: ['undo'] },
    { name: 'Ctrl+Shift+Z redoes', event: { key: 'Z', ctrlKey: true, shiftKey: true }, sent: ['redo'] },
    { name: 'Ctrl+Y redoes', event: { key: 'y', ctrlKey: true }, sent: ['redo'] },
    { name: 'Ctrl+Shift+Y does nothing', event: { key: 'Y', ctrlKey: true, shiftKey: true }, sent: [] },
    { name: 'Ctrl+Alt+Z does nothing', event: { key: 'z', ctrlKey: true, altKey: true }, sent: [] },
    { name: 'Z alone does nothing', event: { key: 'z' }, sent: [] },
  ];
  for (const { name, event, sent } of keyCases) {
    test(name, async () => {
      const p = await nativePage();
      const from = p.standIn.log.length;
      const dispatched = p.document.dispatch('keydown', event);
      await p.clock.tick(1);
      assert.deepEqual(commands(p, from), sent);
      assert.equal(dispatched.defaultPrevented, sent.length > 0);
    });
  }

  test('no shortcut while the focus is in a text field', async () => {
    const p = await nativePage();
    const field = p.document.createElement('input');
    field.type = 'text';
    field.focus();
    const from = p.standIn.log.length;
    p.document.dispatch('keydown', { key: 'z', ctrlKey: true });
    await p.clock.tick(1);
    assert.deepEqual(commands(p, from), []);
  });
});
