// The response graph: band response maths, scales, peak finding and tracking,
// node placement and pitch helpers in the vm sandbox; pointer, wheel, keys,
// the piano strip and the range menu in headless Chromium on the preview.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { loadPage } from './helpers/sandbox.mjs';
import { usePages } from './helpers/pages.mjs';
import { near } from './helpers/checks.mjs';
import { dragNode, idle, nodeCentre } from './helpers/page-actions.mjs';

const { page: parts } = await loadPage();

const gridFrequency = (i, count = 320) => 20 * 1000 ** (i / (count - 1));

// The analog second-order sections as transfer functions of s = j f / f0 (the audio EQ
// cookbook's prototypes), kept apart from the page's complex arithmetic so that the two
// can check each other: H(s) = (b2 s² + b1 s + b0) / (a2 s² + a1 s + a0), given as
// [[b0, b1, b2], [a0, a1, a2]].
function analogSection(type, q, gainDb) {
  const A = 10 ** (gainDb / 40);
  const r = Math.sqrt(A);
  switch (type) {
    case 0: // bell
      return [
        [1, A / q, 1],
        [1, 1 / (A * q), 1],
      ];
    case 1: // low shelf
      return [
        [A * A, (A * r) / q, A],
        [1, r / q, A],
      ];
    case 2: // high shelf
      return [
        [A, (A * r) / q, A * A],
        [A, r / q, 1],
      ];
    case 3: // high-pass
      return [
        [0, 0, 1],
        [1, 1 / q, 1],
      ];
    default: // low-pass
      return [
        [1, 0, 0],
        [1, 1 / q, 1],
      ];
  }
}

// |H| in dB of one section designed at f0, at the frequency f.
function analogDb(type, f0, q, gainDb, f) {
  const w = f / f0;
  const [[b0, b1, b2], [a0, a1, a2]] = analogSection(type, q, gainDb);
  const top = (b0 - b2 * w * w) ** 2 + (b1 * w) ** 2;
  const bottom = (a0 - a2 * w * w) ** 2 + (a1 * w) ** 2;
  return 10 * Math.log10(top / bottom);
}

describe('band response', () => {
  test('a bell reaches its gain at the centre, whatever the Q', () => {
    for (const [gain, q] of [
      [12, 1],
      [-6, 0.3],
      [24, 8],
      [-24, 40],
      [0.5, 0.1],
    ]) {
      near(parts.magnitudeDb(0, 1000, q, gain, 1000), gain, 1e-9, `bell ${gain} dB at Q ${q}:`);
    }
  });

  test('shelves hold their gain far below or above the corner and 0 dB on the other side', () => {
    near(parts.magnitudeDb(1, 200, 0.7071, 9, 20), 9, 0.05, 'low shelf below');
    near(parts.magnitudeDb(1, 200, 0.7071, 9, 20000), 0, 0.01, 'low shelf above');
    near(parts.magnitudeDb(2, 5000, 0.7071, -6, 20000), -6, 0.2, 'high shelf above');
    near(parts.magnitudeDb(2, 5000, 0.7071, -6, 20), 0, 0.01, 'high shelf below');
  });

  test('every cut slope is 3 dB down at its cutoff with Q 1', () => {
    const cutoff = gridFrequency(160);
    for (const type of [3, 4]) {
      for (const slope of [0, 1, 2, 3]) {
        const curve = parts.responseCurve(type, cutoff, 0, 1, slope, 320);
        near(curve[160], -3.0103, 0.01, `type ${type} slope ${slope}:`);
      }
    }
  });

  test('cut steepness: 12 dB per octave per stage pair, two octaves past the cutoff', () => {
    // Two octaves below a 4 kHz low cut: about 24, 48, 72 and 96 dB down.
    const at = 1000;
    for (const [slope, expected] of [
      [0, -24],
      [1, -48],
      [2, -72],
      [3, -96],
    ]) {
      const stages = parts.cutQ[slope].map((q) => parts.magnitudeDb(3, 4000, q, 0, at));
      near(stages.reduce((a, b) => a + b, 0), expected, 1.2, `slope ${slope}:`);
    }
  });

  test('the 48 dB/oct low cut is four high-pass stages, the first scaled by Q', () => {
    const q = 2.5;
    const curve = parts.responseCurve(3, 300, 0, q, 3, 320);
    const stages = [2.562915 * q, 0.899976, 0.601345, 0.509796];
    for (const i of [0, 80, 150, 319]) {
      const f = gridFrequency(i);
      const sum = stages.reduce((total, stageQ) => total + analogDb(3, 300, stageQ, 0, f), 0);
      near(curve[i], sum, 1e-9, `point ${i}:`);
    }
  });

  test('a shelf stage uses Q times 0.70710678; cuts ignore the gain', () => {
    const shelf = parts.responseCurve(1, 300, 6, 2, 0, 320);
    for (const i of [0, 40, 90, 200]) near(shelf[i], analogDb(1, 300, 2 * 0.70710678, 6, gridFrequency(i)), 1e-9, `point ${i}:`);
    assert.deepEqual([...parts.responseCurve(4, 300, 12, 1, 0, 32)], [...parts.responseCurve(4, 300, -12, 1, 0, 32)]);
  });

  test("a bell is at half its dB gain at its band edges, where f/f0 - f0/f = ±1/Q", () => {
    for (const [gain, q] of [
      [12, 1],
      [-9, 0.4],
      [18, 6],
      [-24, 20],
    ]) {
      const upper = 1 / (2 * q) + Math.sqrt(1 + 1 / (4 * q * q));
      for (const edge of [upper, 1 / upper]) {
        near(parts.magnitudeDb(0, 1000, q, gain, 1000 * edge), gain / 2, 1e-9, `bell ${gain} dB at Q ${q}, f/f0 ${edge.toFixed(3)}:`);
      }
    }
  });

  for (const [name, type, freq, gain, q, slope, stages] of [
    ['a wide bell boost', 0, 700, 12, 0.5, 0, [[0, 0.5, 12]]],
    ['a narrow bell cut', 0, 3000, -18, 8, 0, [[0, 8, -18]]],
    ['a low shelf', 1, 150, -7.5, 1.4, 0, [[1, 1.4 * 0.70710678, -7.5]]],
    ['a high shelf', 2, 6000, 9, 0.8, 0, [[2, 0.8 * 0.70710678, 9]]],
    ['a 12 dB/oct high cut', 4, 2500, 0, 3, 0, [[4, 3 * 0.70710678, 0]]],
  ]) {
    test(`${name} follows its analog transfer function at every point of the curve`, () => {
      const curve = parts.responseCurve(type, freq, gain, q, slope, 320);
      for (let i = 0; i < 320; i += 1) {
        const f = gridFrequency(i);
        const expected = stages.reduce((total, [t, stageQ, stageGain]) => total + analogDb(t, freq, stageQ, stageGain, f), 0);
        near(curve[i], expected, 1e-9, `${f.toFixed(1)} Hz:`);
      }
    });
  }

  test('cuts at Q 1 are Butterworth of order 2, 4, 6 and 8', () => {
    // |H|² = 1 / (1 + (f/fc)^2n) for the high cut and (f/fc)^2n / (1 + (f/fc)^2n) for the low cut.
    for (const slope of [0, 1, 2, 3]) {
      const order = 2 * (slope + 1);
      const high = parts.responseCurve(4, 800, 0, 1, slope, 320);
      const low = parts.responseCurve(3, 800, 0, 1, slope, 320);
      for (const i of [0, 60, 130, 170, 250, 319]) {
        const power = (gridFrequency(i) / 800) ** (2 * order);
        near(high[i], -10 * Math.log10(1 + power), 1e-4, `high cut order ${order} at point ${i}:`);
        near(low[i], 10 * Math.log10(power / (1 + power)), 1e-4, `low cut order ${order} at point ${i}:`);
      }
    }
  });

  test('an extreme Q cannot divide by zero', () => {
    assert.ok(Number.isFinite(parts.magnitudeDb(0, 1000, 0, 12, 1000)));
    assert.ok(Number.isFinite(parts.magnitudeDb(3, 1000, 0, 0, 1000)));
  });
});

describe('scales', () => {
  const values = (gains, types = []) => {
    const v = {};
    gains.forEach((gain, i) => {
      v[`band${i + 1}_gain`] = gain;
      v[`band${i + 1}_type`] = types[i] ?? 0;
    });
    return v;
  };
  for (const [name, ui, gains, types, expected] of [
    ['auto with small gains', { range: 'auto' }, [3, -8], [], 12],
    ['auto at exactly 12 dB', { range: 'auto' }, [12], [], 12],
    ['auto with a bell at +13 dB', { range: 'auto' }, [13], [], 24],
    ['auto with a cut at 20 dB (ignored)', { range: 'auto' }, [20], [3], 12],
    ['auto with a shelf at -24 dB', { range: 'auto' }, [-24], [2], 24],
    ['auto beyond 24 dB', { range: 'auto' }, [25], [], 30],
    ['a fixed range', { range: 30 }, [1], [], 30],
    ['a range that is not a number', { range: 'wide' }, [1], [], 12],
  ]) {
    test(`gain range: ${name}`, () => {
      const bands = gains.map((_, i) => i + 1);
      assert.equal(parts.autoRange(ui, values(gains, types), bands), expected);
    });
  }

  test('gain labels: plus for positive, hyphen-minus for negative, steps of 7.5 at 30 dB', () => {
    const labels = [];
    for (let step = 0; step <= 8; step += 1) labels.push(parts.gainLabel(-30 + (step * 30) / 4));
    assert.deepEqual(labels, ['-30', '-22.5', '-15', '-7.5', '0', '+7.5', '+15', '+22.5', '+30']);
  });
});

describe('spectrum peaks', () => {
  // A floor at -70 dB with Gaussian bumps (centre index, height, width).
  const spectrum = (bumps, n = 320, floor = -70) =>
    Array.from({ length: n }, (_, i) => bumps.reduce((v, [c, h, w]) => v + h * Math.exp(-(((i - c) / w) ** 2)), floor));
  const octaves = (a, b) => Math.abs(Math.log2(a / b));

  test('fewer than 16 points give no peaks', () => {
    assert.deepEqual([...parts.findSpectrumPeaks(spectrum([[7, 20, 2]], 15))], []);
    assert.equal(parts.findSpectrumPeaks(spectrum([[8, 20, 2]], 16)).length, 1);
  });

  test('a peak is at its bump, with the unsmoothed level and frequency on the grid', () => {
    const points = spectrum([[100, 30, 4]]);
    const [peak] = parts.findSpectrumPeaks(points);
    assert.equal(peak.index, 100);
    near(peak.db, points[100], 1e-12);
    near(peak.frequency, gridFrequency(100), 1e-9);
  });

  test('two peaks 0.5 octave apart keep only the higher score', () => {
    // 320 points over about 10 octaves: 32 points per octave.
    const points = spectrum([
      [120, 20, 2],
      [136, 26, 2],
    ]);
    const peaks = parts.findSpectrumPeaks(points);
    assert.equal(peaks.length, 1);
    assert.equal(peaks[0].index, 136);
  });

  test('low prominence and levels under -78 dB are not peaks', () => {
    assert.equal(parts.findSpectrumPeaks(spectrum([[100, 1, 3]])).length, 0, 'a 1 dB ripple');
    assert.equal(parts.findSpectrumPeaks(spectrum([[100, 12, 3]], 320, -95)).length, 0, 'a bump topping out at -83 dB');
  });

  test('at most five peaks, sorted by frequency, each more than 0.65 octave apart', () => {
    const points = spectrum([20, 50, 80, 110, 140, 170, 200, 230].map((c, i) => [c, 10 + i, 3]));
    const peaks = parts.findSpectrumPeaks(points);
    assert.equal(peaks.length, 5);
    for (let i = 1; i < peaks.length; i += 1) {
      assert.ok(peaks[i].frequency > peaks[i - 1].frequency);
      assert.ok(octaves(peaks[i].frequency, peaks[i - 1].frequency) > 0.65);
    }
    assert.deepEqual(
      [...peaks].map((p) => p.index),
      [110, 140, 170, 200, 230],
      'the loudest five'
    );
  });

  test('the tracker takes every peak of its first pass, later ones only after 700 ms', () => {
    const tracker = new parts.StablePeakTracker();
    const first = spectrum([
      [60, 20, 3],
      [160, 24, 3],
    ]);
    assert.equal(tracker.update(first, 1000).length, 2, 'first pass');
    const withNew = spectrum([
      [60, 20, 3],
      [160, 24, 3],
      [260, 22, 3],
    ]);
    assert.equal(tracker.update(withNew, 1100).length, 2, 'new peak pending');
    assert.equal(tracker.update(withNew, 1700).length, 2, 'pending 600 ms');
    const tracks = tracker.update(withNew, 1800);
    assert.equal(tracks.length, 3, 'after 700 ms');
    assert.deepEqual(
      [...tracks].map((t) => t.id),
      [1, 2, 3]
    );
  });

  test('tracks glide slowly toward their peak and are dropped after 4 s unseen', () => {
    const tracker = new parts.StablePeakTracker();
    tracker.update(spectrum([[160, 24, 3]]), 0);
    const before = tracker.tracks[0].frequency;
    tracker.update(spectrum([[168, 24, 3]]), 100); // a quarter octave up
    const moved = octaves(tracker.tracks[0].frequency, before);
    near(moved, 0.018, 1e-9, 'one step is limited to 2^0.018');
    assert.equal(tracker.update(spectrum([]), 3900).length, 1, 'kept 3.8 s');
    assert.equal(tracker.update(spectrum([]), 4200).length, 0, 'dropped after 4 s');
  });
});

describe('spectrum ballistics', () => {
  test('the first update and a change of length take the points at once, cleaned', () => {
    const motion = new parts.SpectrumMotion();
    assert.deepEqual([...motion.update([-10, NaN, 50, -400, null], 0, 1)], [-10, -150, 20, -150, -150]);
    assert.deepEqual([...motion.update([-20, -20], 10, 1)], [-20, -20]);
    assert.deepEqual([...motion.update([], 20, 1)], []);
  });

  for (const [name, from, to, speed, tau] of [
    ['a rise of more than 6 dB', -60, -40, 1, 0.028],
    ['a small rise', -60, -57, 1, 0.085],
    ['a fall', -40, -60, 1, 0.22],
    ['a fall at fast speed', -40, -60, 0, 0.22 * 0.55],
    ['a fall at slow speed', -40, -60, 2, 0.22 * 1.8],
    ['a rise at an unknown speed', -60, -57, 7, 0.085],
  ]) {
    test(`ballistics: ${name}`, () => {
      const motion = new parts.SpectrumMotion();
      motion.update([from], 1000, speed);
      const [value] = motion.update([to], 1020, speed);
      near(value, from + (to - from) * (1 - Math.exp(-0.02 / tau)), 1e-9);
    });
  }

  test('a stalled page moves at most 100 ms worth', () => {
    const motion = new parts.SpectrumMotion();
    motion.update([-40], 0, 1);
    const [value] = motion.update([-60], 5000, 1);
    near(value, -40 - 20 * (1 - Math.exp(-0.1 / 0.22)), 1e-9);
  });
});

describe('node placement', () => {
  const area = { x: 36, y: 22, width: 1000, height: 464 };

  test('two bands at 1000 Hz and 0 dB: the second goes to the first point of ring 1', () => {
    const placed = parts.placeNodes(
      [
        { band: 1, x: 500, y: 254 },
        { band: 2, x: 500, y: 254 },
      ],
      area
    );
    assert.deepEqual(plainNodes(placed), [
      [1, 500, 254],
      [2, 471, 225],
    ]);
  });

  test('a crowded spot fills ring 1 in order, then ring 2', () => {
    const items = Array.from({ length: 10 }, (_, i) => ({ band: i + 1, x: 500, y: 254 }));
    const placed = plainNodes(parts.placeNodes(items, area));
    assert.deepEqual(placed.slice(1, 4), [
      [2, 471, 225],
      [3, 471, 254],
      [4, 471, 283],
    ]);
    assert.deepEqual(placed[9], [10, 442, 196], 'the ninth neighbour opens ring 2');
  });

  test('an anchor outside the area is moved inside; the dragged band keeps its anchor', () => {
    const placed = plainNodes(
      parts.placeNodes(
        [
          { band: 5, x: 500, y: 254, fixed: true },
          { band: 1, x: 500, y: 254, fixed: false },
          { band: 2, x: 30, y: 100 },
        ],
        area
      )
    );
    assert.deepEqual(placed[0], [5, 500, 254]);
    assert.deepEqual(placed[1], [1, 471, 225]);
    assert.deepEqual(placed[2], [2, 59, 71]);
  });

  function plainNodes(nodes) {
    return [...nodes].map((node) => [node.band, node.x, node.y]);
  }
});

describe('pitch and colour', () => {
  test('note names and MIDI numbers', () => {
    assert.equal(parts.midiToNoteName(60), 'C4');
    assert.equal(parts.midiToNoteName(61), 'C#4');
    assert.equal(parts.midiToNoteName(69), 'A4');
    assert.equal(parts.midiToNoteName(23), 'B0');
    assert.equal(parts.freqToMidi(440), 69);
    near(parts.freqToMidi(261.6255653), 60, 1e-6);
    near(parts.midiToFreq(81), 880, 1e-9);
    assert.equal(parts.freqToMidi(0), parts.freqToMidi(1), 'frequencies below 1 Hz count as 1 Hz');
    assert.deepEqual(
      [60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71].map((m) => parts.isBlackKey(m)),
      [false, true, false, true, false, false, true, false, true, false, true, false]
    );
  });

  test('band colours follow the gradient stops, dimmed in the light theme', () => {
    assert.equal(parts.frequencyColour(20, true), 'rgb(236,82,101)');
    assert.equal(parts.frequencyColour(20, false), 'rgb(184,64,79)');
    assert.equal(parts.frequencyColour(20000, true), 'rgb(120,129,237)');
    assert.equal(parts.frequencyColour(5, true), 'rgb(236,82,101)', 'below 20 Hz stays at the first stop');
    // Half way between stops 4 (#add755) and 5 (#53c891).
    assert.equal(parts.frequencyColour(20 * 1000 ** (4.5 / 9), true), 'rgb(128,208,115)');
    assert.equal(parts.translucentColour('rgb(1,2,3)', 0.4), 'rgba(1,2,3,0.4)');
  });
});

describe('graph geometry on the page', () => {
  test('a cut node stands at max(0, 20 log10 Q) on the gain scale', async () => {
    const p = await loadPage({ search: '?demo' });
    const graph = p.app.graph;
    graph.area = { x: 36, y: 22, width: 1000, height: 480 };
    graph.range = 24;
    p.app.values.band1_type = 3;
    for (const [q, db] of [
      [1, 0],
      [10, 20],
      [0.5, 0],
      [100, 24],
    ]) {
      p.app.values.band1_q = q;
      near(graph.position(1).y, 22 + 480 * (0.5 - db / 48), 1e-9, `Q ${q}:`);
    }
    p.app.values.band2_gain = 30;
    near(graph.position(2).y, 22, 1e-9, 'a bell beyond the range is held at the edge');
  });
});

describe('drag maths guards', () => {
  test('a zero scale or a zero-sized plot writes nothing', async () => {
    const p = await loadPage({ native: true });
    const app = p.app;
    const n = app.beginBand(1000);
    app.end();
    await p.clock.frame();
    await p.clock.tick(1);
    const graph = app.graph;
    const before = { ...app.values };
    const from = p.standIn.log.length;
    for (const [scale, area] of [
      [0, { x: 36, y: 22, width: 1000, height: 464 }],
      [1, { x: 36, y: 22, width: 0, height: 0 }],
      [NaN, { x: 36, y: 22, width: 1000, height: 464 }],
    ]) {
      app.scale = scale;
      graph.area = area;
      graph.drag = { band: n, pointerId: 1, x: 100, y: 100, freq: 1000, gain: 0, q: 1 };
      graph.moveDrag({ pointerId: 1, clientX: 140, clientY: 60, shiftKey: false });
    }
    graph.drag = null;
    await p.clock.frame();
    await p.clock.tick(1);
    assert.equal(app.values[`band${n}_freq`], before[`band${n}_freq`]);
    assert.equal(app.values[`band${n}_gain`], before[`band${n}_gain`]);
    assert.equal(p.standIn.log.length, from, 'nothing sent');
  });
});

// ------------------------------------------------------------------ browser

const pages = usePages();

// Page coordinates of the canvas and the graph's plot area.
async function geometry(page) {
  return page.evaluate(() => {
    const rect = document.getElementById('response').getBoundingClientRect();
    const { area, range } = window.eqApp.graph;
    return { left: rect.left, top: rect.top, area: { ...area }, range, scale: window.eqApp.scale };
  });
}

const bandValues = (page, band, fields) =>
  page.evaluate(
    ([n, names]) => Object.fromEntries(names.map((name) => [name, window.eqApp.values[`band${n}_${name}`]])),
    [band, fields]
  );

describe('graph in the browser', () => {
  test('dragging a bell moves frequency and gain by the formula; one drag is one undo step', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const g = await geometry(page);
    await dragNode(page, 4, [[60, -20, 4], [100, -40, 3]]);
    const moved = await bandValues(page, 4, ['freq', 'gain']);
    near(moved.freq, 2000 * 1000 ** (100 / (g.area.width * g.scale)), 1e-6, 'frequency:');
    near(moved.gain, 3 + (40 / (g.area.height * g.scale)) * g.range * 2, 1e-6, 'gain:');
    await page.click('#undo');
    await idle(page);
    assert.deepEqual(await bandValues(page, 4, ['freq', 'gain']), { freq: 2000, gain: 3 });
    assert.equal(await page.isDisabled('#undo'), true, 'the whole drag was one step');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('Shift makes a drag five times finer; a cut changes its Q instead of its gain', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const g = await geometry(page);
    const start = await nodeCentre(page, 4);
    await page.mouse.move(start.x, start.y);
    await page.mouse.down();
    await page.keyboard.down('Shift');
    await page.mouse.move(start.x + 100, start.y - 50, { steps: 5 });
    await page.keyboard.up('Shift');
    await page.mouse.up();
    await idle(page);
    const fine = await bandValues(page, 4, ['freq', 'gain']);
    near(fine.freq, 2000 * 1000 ** (20 / (g.area.width * g.scale)), 1e-6, 'fine frequency:');
    near(fine.gain, 3 + (10 / (g.area.height * g.scale)) * g.range * 2, 1e-6, 'fine gain:');

    const cut = await nodeCentre(page, 1);
    await page.mouse.move(cut.x, cut.y);
    await page.mouse.down();
    await page.mouse.move(cut.x, cut.y - 60, { steps: 3 });
    await page.mouse.up();
    await idle(page);
    const low = await bandValues(page, 1, ['q', 'gain', 'freq']);
    near(low.q, 10 ** ((2 * 60) / (g.area.height * g.scale)), 1e-6, 'cut Q:');
    assert.equal(low.gain, 0);
    near(low.freq, 55, 1e-9);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a double-click on the curve adds one band there; Delete on its node removes it', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const g = await geometry(page);
    const x = g.area.x + g.area.width * 0.42;
    const y = g.area.y + g.area.height * 0.25;
    await page.mouse.dblclick(g.left + x, g.top + y);
    await idle(page);
    const state = await page.evaluate(() => ({ bands: window.eqApp.bands(), selected: window.eqApp.selected }));
    assert.deepEqual(state.bands, [1, 2, 3, 4, 5, 6, 7]);
    assert.equal(state.selected, 7);
    const band = await bandValues(page, 7, ['freq', 'gain', 'type']);
    near(band.freq / (20 * 1000 ** 0.42), 1, 1e-4, 'frequency at the pointer:');
    near(band.gain, g.range / 2, 0.01, 'gain at the pointer:');
    assert.equal(band.type, 0);
    assert.equal(await page.textContent('#band-count'), '7 / 24');

    await page.focus('.eq-node[data-band="7"]');
    await page.keyboard.press('Delete');
    await page.waitForFunction(() => !document.querySelector('.eq-node[data-band="7"]'));
    assert.deepEqual(await page.evaluate(() => window.eqApp.bands()), [1, 2, 3, 4, 5, 6]);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('node keys and wheel: arrows step frequency and gain, the wheel steps Q', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await page.focus('.eq-node[data-band="4"]');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Shift+ArrowDown');
    await idle(page);
    const stepped = await bandValues(page, 4, ['freq', 'gain']);
    near(stepped.freq, 2040, 1e-9);
    near(stepped.gain, 3.08, 1e-9);
    const centre = await nodeCentre(page, 4);
    await page.mouse.move(centre.x, centre.y);
    await page.mouse.wheel(0, -100);
    await idle(page);
    near((await bandValues(page, 4, ['q'])).q, 1.08, 1e-9, 'one notch up:');
    await page.keyboard.down('Shift');
    await page.mouse.wheel(0, 100);
    await page.keyboard.up('Shift');
    await idle(page);
    near((await bandValues(page, 4, ['q'])).q, 1.08 / 1.016, 1e-9, 'a fine notch down:');
    assert.equal(await page.evaluate(() => window.scrollY), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the piano strip snaps the selected band to a key, or places a new band there', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo', clock: true });
    await page.click('#piano-toggle');
    await page.waitForFunction(() => window.eqApp.ui.pianoRoll === true);
    await idle(page);
    const keyPoint = () =>
      page.evaluate(() => {
        const graph = window.eqApp.graph;
        const rect = graph.canvas.getBoundingClientRect();
        const strip = graph.pianoStrip();
        return { x: rect.left + graph.x(440), y: rect.top + strip.top + strip.height * 0.85 };
      });
    await page.evaluate(() => window.eqApp.select(4));
    const key = await keyPoint();
    await page.mouse.move(key.x, key.y);
    assert.equal(await page.textContent('#cursor-value'), 'A4 · 440 Hz');
    await page.mouse.down();
    await page.mouse.up();
    await idle(page);
    near((await bandValues(page, 4, ['freq'])).freq, 440, 1e-9);

    await page.evaluate(() => window.eqApp.select(-1));
    await page.clock.runFor(550); // not the second press of a double-click
    await page.mouse.down();
    await page.mouse.up();
    await idle(page);
    assert.deepEqual(await page.evaluate(() => window.eqApp.bands()), [1, 2, 3, 4, 5, 6, 7]);
    near((await bandValues(page, 7, ['freq'])).freq, 440, 1e-9);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('with 24 bands a press makes none and clears the selection; a double-click is refused', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo', clock: true });
    await page.evaluate(() => {
      const app = window.eqApp;
      for (let i = 0; i < 18; i += 1) {
        app.beginBand(30 * 1.3 ** i);
        app.end();
      }
      app.select(5);
    });
    await idle(page);
    assert.equal(await page.textContent('#band-count'), '24 / 24');
    assert.equal(await page.isDisabled('#add-band'), true);
    assert.equal(await page.locator('.eq-node').count(), 24);
    const g = await geometry(page);
    const x = g.left + g.area.x + g.area.width * 0.97;
    const y = g.top + g.area.y + g.area.height * 0.95;
    await page.mouse.click(x, y);
    await idle(page);
    assert.equal(await page.evaluate(() => window.eqApp.selected), -1);
    await page.clock.runFor(550); // the double-click's first press is not the click's second
    await page.mouse.dblclick(x, y);
    await page.waitForFunction(() => !document.getElementById('notification').hidden);
    assert.equal(await page.textContent('#notification'), '已达到 24 段', 'the refusal, as the native side words it');
    assert.equal(await page.locator('.eq-node').count(), 24);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the range menu sets a fixed or automatic scale', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await page.click('#range');
    assert.equal(await page.isVisible('#range-menu'), true);
    await page.click('#range-menu [data-range="24"]');
    await page.waitForFunction(() => window.eqApp.graph.range === 24);
    assert.equal(await page.isVisible('#range-menu'), false);
    assert.equal((await page.textContent('#range .range-value')).trim(), '±24 dB');
    await page.click('#range');
    assert.equal(await page.getAttribute('#range-menu [data-range="24"]', 'aria-checked'), 'true');
    await page.click('#range-menu [data-range="auto"]');
    await page.waitForFunction(() => window.eqApp.graph.range === 12);
    assert.equal((await page.textContent('#range .range-value')).trim(), 'Auto');
    await page.evaluate(() => {
      const app = window.eqApp;
      app.begin();
      app.set('band4_gain', 13);
      app.end();
    });
    await page.waitForFunction(() => window.eqApp.graph.range === 24);
    await page.click('#range');
    await page.mouse.click(5, 740);
    assert.equal(await page.isVisible('#range-menu'), false, 'a press outside hides it');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a press on the empty plot makes a band that follows the pointer at once', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    const g = await geometry(page);
    const x = g.left + g.area.x + g.area.width * 0.9;
    const y = g.top + g.area.y + g.area.height * 0.5;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - 50, y - 30, { steps: 3 });
    await page.mouse.up();
    await idle(page);
    const band = await bandValues(page, 7, ['present', 'type', 'freq', 'gain']);
    assert.equal(band.present, 1);
    assert.equal(band.type, 2, 'a high shelf above 10 kHz');
    near(band.freq / (20 * 1000 ** 0.9 * 1000 ** (-50 / g.area.width)), 1, 1e-4);
    near(band.gain, (30 / g.area.height) * g.range * 2, 0.01);
    await page.click('#undo');
    await idle(page);
    assert.deepEqual(await page.evaluate(() => window.eqApp.bands()), [1, 2, 3, 4, 5, 6], 'made and dragged in one step');
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('the peak grab offers spectrum peaks and drags a new band out of one', async () => {
    const { context, page, errors } = await pages.open({ query: '?demo' });
    await page.click('#spectrum-grab');
    await page.waitForFunction(() => window.eqApp.ui.spectrumGrab === true);
    const target = await page.evaluate(() => {
      const graph = window.eqApp.graph;
      const rect = graph.canvas.getBoundingClientRect();
      const x = graph.area.x + graph.area.width * 0.66;
      return { x: rect.left + x, y: rect.top + graph.area.y + graph.area.height - 30 };
    });
    await page.mouse.move(target.x, target.y);
    await page.mouse.move(target.x + 2, target.y);
    await page.waitForSelector('.spectrum-peak', { timeout: 3000 });
    assert.equal(await page.evaluate(() => document.getElementById('nodes').classList.contains('spectrum-focused')), true);
    const label = await page.textContent('.spectrum-peak .peak-label');
    assert.match(label, /^(\d+ Hz|\d+\.\d\d kHz)$/);
    const peak = await page.locator('.spectrum-peak').last().boundingBox(); // above 45 Hz: a bell
    await page.mouse.move(peak.x + peak.width / 2, peak.y + peak.height - 6);
    await page.mouse.down();
    await page.mouse.move(peak.x + peak.width / 2, peak.y - 40, { steps: 3 });
    await page.mouse.up();
    await idle(page);
    const state = await page.evaluate(() => ({
      bands: window.eqApp.bands(),
      peaks: document.querySelectorAll('.spectrum-peak').length,
      gain: window.eqApp.values.band7_gain,
    }));
    assert.deepEqual(state.bands, [1, 2, 3, 4, 5, 6, 7]);
    assert.equal(state.peaks, 0, 'the focus ended');
    assert.ok(state.gain > 0, `the new band was dragged up (${state.gain})`);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('spectrum display', () => {
  test('tilt pivots at 1 kHz and relabels dBFS; Pre alone fills the input; the hold keeps maxima', async () => {
    const { context, page, errors } = await pages.open({
      query: '?demo',
      init: () => {
        // Texts drawn on the canvas, per paint.
        window.drawnTexts = new Set();
        const fillText = CanvasRenderingContext2D.prototype.fillText;
        CanvasRenderingContext2D.prototype.fillText = function (text, ...rest) {
          window.drawnTexts.add(String(text));
          return fillText.call(this, text, ...rest);
        };
      },
    });
    const display = (update) =>
      page.evaluate(async (patch) => {
        const app = window.eqApp;
        if (patch) Object.assign(app.ui, patch);
        window.drawnTexts.clear();
        // Settings written behind the controller's back: the graph is told to draw
        // all anew, and paints on the next frame, its own callback first.
        app.graph.invalidate();
        await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
        const graph = app.graph;
        return {
          shown: graph.spectrumValues.slice(),
          post: graph.motion.values.slice(),
          pre: graph.preMotion.values.slice(),
          texts: [...window.drawnTexts],
        };
      }, update);
    await page.waitForFunction(() => window.eqApp.graph.motion.values.length > 16 && window.eqApp.graph.preMotion.values.length > 16);
    const plain = await display({ spectrumPre: false, spectrumPost: true, spectrumTilt: 0 });
    assert.ok(plain.post.length > 16);
    assert.deepEqual(plain.shown, plain.post, 'untilted: the output as it moves');
    assert.ok(plain.texts.includes('dBFS') && !plain.texts.includes('dB'));
    const tilted = await display({ spectrumTilt: 3 });
    const n = tilted.shown.length;
    for (const i of [0, Math.round((n - 1) / 3), n - 1]) {
      const f = 20 * 1000 ** (i / (n - 1));
      near(tilted.shown[i] - tilted.post[i], 3 * Math.log2(f / 1000), 1e-9, `tilt at ${f.toFixed(0)} Hz:`);
    }
    assert.ok(tilted.texts.includes('dB') && !tilted.texts.includes('dBFS'));
    const preOnly = await display({ spectrumPre: true, spectrumPost: false, spectrumTilt: 0 });
    assert.deepEqual(preOnly.shown, preOnly.pre, 'only Pre on: the input is the main spectrum');
    // The hold: from the moment it is switched on, no point falls below what was shown then.
    await page.evaluate(() => window.eqApp.updateUi({ spectrumPre: false, spectrumPost: true }));
    await page.click('#settings');
    await page.click('#spectrum-hold');
    const atHold = await page.evaluate(() => window.eqApp.graph.motion.values.slice());
    await page.keyboard.press('Escape');
    const held = await display(null);
    assert.ok(held.shown.every((v, i) => v >= atHold[i] - 1e-9), 'held maxima');
    assert.ok(held.shown.every((v, i) => v >= held.post[i] - 1e-9));
    assert.deepEqual(errors, []);
    await context.close();
  });
});
