/* Stand-in for the native editor, speaking the framework's page bridge:
   window.__JUCE__ with initialisation data "veltoEq" and a backend whose
   emitEvent receives "__juce__invoke" and answers with "__juce__complete".
   Loaded before the page script (an init script in Chromium, a script in the
   node sandbox). When the editor's own page-side bridge is already installed,
   it answers through that bridge instead of standing in for it. Tests steer
   it through window.__standIn: every invoke is logged, and replies can be
   held, dropped, failed or delayed; frames can be pushed as "veltoFrame". */
(function () {
  'use strict';

  var listeners = {};
  var log = [];
  var held = [];
  var peaks = {}; // command -> most requests of it unanswered at once
  var policy = {
    holdAll: false,
    hold: {}, // command -> true: keep its replies until release()
    drop: {}, // command -> true: never answer
    fail: {}, // command -> error text
    delay: 0,
  };

  // ------------------------------------------------------------ the model

  var schema = {};
  var values = {};
  function add(id, min, max, step, initial, choices) {
    schema[id] = { min: min, max: max, step: step, skew: 1, initial: initial };
    if (choices) schema[id].choices = choices;
    values[id] = initial;
  }
  for (var n = 1; n <= 24; n += 1) {
    var b = 'band' + n + '_';
    add(b + 'present', 0, 1, 1, 0);
    add(b + 'enabled', 0, 1, 1, 0);
    add(b + 'type', 0, 4, 1, 0, ['Bell', 'Low Shelf', 'High Shelf', 'Low Cut', 'High Cut']);
    add(b + 'freq', 20, 20000, 0, 1000);
    add(b + 'gain', -24, 24, 0, 0);
    add(b + 'q', 0.1, 40, 0, 1);
    add(b + 'solo', 0, 1, 1, 0);
    add(b + 'slope', 0, 3, 1, 0, ['12 dB/oct', '24 dB/oct', '36 dB/oct', '48 dB/oct']);
    add(b + 'placement', 0, 4, 1, 0, ['Stereo', 'Left', 'Right', 'Mid', 'Side']);
    add(b + 'dynamic', 0, 1, 1, 0);
    add(b + 'dyn_range', 0, 24, 0, 6);
    add(b + 'dyn_threshold', -60, 0, 0, -24);
    add(b + 'dyn_auto', 0, 1, 1, 1);
    add(b + 'dyn_upward', 0, 1, 1, 0);
    add(b + 'dyn_ext', 0, 1, 1, 0);
  }
  ['input_gain_l', 'input_gain_r', 'output_gain_l', 'output_gain_r'].forEach(function (id) {
    add(id, -24, 24, 0, 0);
  });
  ['phase_invert', 'eq_mode', 'global_bypass', 'auto_gain'].forEach(function (id) {
    add(id, 0, 1, 1, 0);
  });
  add('character_mode', 0, 2, 1, 0, ['Clean', 'Tube', 'Discrete']);

  var model = {
    ui: {
      language: 'en',
      scale: 1,
      tips: 'follow',
      spectrum: true,
      range: 12,
      outputLink: true,
      spectrumPost: true,
      spectrumPre: false,
      spectrumGrab: false,
      pianoRoll: false,
      spectrumRange: 90,
      spectrumResolution: 2,
      spectrumSpeed: 1,
      spectrumTilt: 0,
      theme: 'dark',
    },
    preset: 'Default Settings',
    presets: [
      { id: 'factory:0', name: 'Default Settings' },
      { id: 'factory:1', name: 'Vocal Focus' },
      { id: 'factory:2', name: 'Warm Mix' },
    ],
    ab: 'A',
    linearQuality: 0,
    linearLegacyMask: 0,
    history: [],
    redo: [],
    transaction: null,
  };

  function copy(value) {
    return JSON.parse(JSON.stringify(value));
  }

  function state() {
    return {
      values: copy(values),
      ui: copy(model.ui),
      preset: model.preset,
      dirty: false,
      linearLegacyMask: model.linearLegacyMask,
      linearQuality: model.linearQuality,
      canUndo: model.history.length > 0,
      canRedo: model.redo.length > 0,
      ab: model.ab,
    };
  }

  function frame() {
    return {
      curves: {},
      dynamicCurves: {},
      rangeCurves: {},
      dynamicReduction: {},
      dynamicDetector: {},
      dynamicThreshold: {},
      dynamicReady: {},
      spectrum: [],
      inputSpectrum: [],
      spectrumPeak: [],
      meters: [-100, -100],
      trackName: 'Stand-in',
      linearLatencies: [10626, 272162, 544418],
      sampleRate: 48000,
      latency: 0,
    };
  }

  function valid(id, value) {
    return (
      Object.prototype.hasOwnProperty.call(schema, id) &&
      typeof value === 'number' &&
      isFinite(value) &&
      value >= schema[id].min &&
      value <= schema[id].max
    );
  }

  function closeTransaction() {
    if (model.transaction && JSON.stringify(model.transaction) !== JSON.stringify(values)) {
      model.history.push(model.transaction);
      model.redo = [];
    }
    model.transaction = null;
  }

  function restore(snapshot) {
    Object.keys(snapshot).forEach(function (id) {
      values[id] = snapshot[id];
    });
  }

  // Undo or redo by stack name: the current values go onto one, the other's top comes back.
  function stepHistory(from, to) {
    closeTransaction();
    if (model[from].length) {
      model[to].push(copy(values));
      restore(model[from].pop());
    }
    return state();
  }

  function withExtras(reply, extras) {
    Object.keys(extras).forEach(function (key) {
      reply[key] = extras[key];
    });
    return reply;
  }

  function handle(command, data) {
    data = data && typeof data === 'object' ? data : {};
    switch (command) {
      case 'initialize':
        return withExtras(state(), { schema: copy(schema), presets: copy(model.presets), frame: frame() });
      case 'state':
        return state();
      case 'begin':
        closeTransaction();
        model.transaction = copy(values);
        return true;
      case 'end':
        closeTransaction();
        return withExtras(state(), { schema: copy(schema), frame: frame() });
      case 'set':
        if (!valid(String(data.id), data.value)) return { error: '参数无效或超出范围' };
        values[data.id] = data.value;
        return true;
      case 'setMany': {
        var batch = data.values;
        if (!batch || typeof batch !== 'object') return { error: '参数批次无效' };
        var ids = Object.keys(batch);
        for (var i = 0; i < ids.length; i += 1) {
          if (!valid(ids[i], batch[ids[i]])) return { error: '参数批次超出范围' };
        }
        ids.forEach(function (id) {
          values[id] = batch[id];
        });
        return true;
      }
      case 'ui':
        Object.keys(data).forEach(function (key) {
          model.ui[key] = data[key];
        });
        return state();
      case 'undo':
        return stepHistory('history', 'redo');
      case 'redo':
        return stepHistory('redo', 'history');
      case 'ab':
        if (data.slot !== 'A' && data.slot !== 'B') return { error: '快照无效' };
        model.ab = data.slot;
        return withExtras(state(), { frame: frame() });
      case 'copyAB':
        return state();
      case 'addBand': {
        var free = 0;
        for (var k = 1; k <= 24 && !free; k += 1) if (values['band' + k + '_present'] < 0.5) free = k;
        if (!free) return { error: '频段不存在或已达到上限' };
        var p = 'band' + free + '_';
        values[p + 'present'] = 1;
        values[p + 'enabled'] = 1;
        values[p + 'freq'] = typeof data.freq === 'number' ? data.freq : 1000;
        values[p + 'gain'] = typeof data.gain === 'number' ? data.gain : 0;
        return withExtras(state(), { selected: free, frame: frame() });
      }
      case 'deleteBand':
        values['band' + data.band + '_present'] = 0;
        values['band' + data.band + '_enabled'] = 0;
        return withExtras(state(), { selected: -1, frame: frame() });
      case 'loadPreset': {
        var found = model.presets.filter(function (entry) {
          return entry.id === data.id;
        })[0];
        if (!found) return { error: '预设不存在' };
        model.preset = found.name;
        return withExtras(state(), { frame: frame() });
      }
      case 'savePreset': {
        var name = String(data.name || '').trim();
        if (!name || name.length > 60 || /[/\\:]/.test(name)) return { error: '预设名称无效' };
        if (model.presets.some(function (entry) {
          return entry.name === name;
        })) return { error: '同名预设已存在' };
        model.presets.push({ id: 'user:' + name, name: name });
        model.preset = name;
        return withExtras(state(), { presets: copy(model.presets) });
      }
      case 'audition':
        return true;
      case 'linearQuality':
        if (typeof data.quality !== 'number' || Math.floor(data.quality) !== data.quality || data.quality < 0 || data.quality > 2) {
          return { error: '线性相位精度档位无效' };
        }
        model.linearQuality = data.quality;
        return state();
      default:
        return { error: '未知请求' };
    }
  }

  // ----------------------------------------------------------- the bridge

  var emit = function (name, payload) {
    (listeners[name] || []).slice().forEach(function (listener) {
      listener(payload);
    });
  };

  function answer(entry) {
    entry.answered = true;
    var result = Object.prototype.hasOwnProperty.call(policy.fail, entry.command)
      ? { error: policy.fail[entry.command] }
      : handle(entry.command, entry.data);
    emit('__juce__complete', { promiseId: entry.id, result: result });
  }

  var backend = {
    emitEvent: function (name, payload) {
      if (name !== '__juce__invoke') return;
      var params = payload.params || [];
      var entry = {
        name: payload.name,
        command: params[0],
        data: copy(params[1] === undefined ? null : params[1]),
        id: payload.resultId,
        answered: false,
      };
      log.push(entry);
      var open = log.filter(function (other) {
        return !other.answered && other.command === entry.command;
      }).length;
      peaks[entry.command] = Math.max(peaks[entry.command] || 0, open);
      if (policy.drop[entry.command]) return;
      if (policy.holdAll || policy.hold[entry.command]) {
        held.push(entry);
        return;
      }
      setTimeout(function () {
        answer(entry);
      }, policy.delay);
    },
    addEventListener: function (name, listener) {
      (listeners[name] = listeners[name] || []).push(listener);
      return [name, listener];
    },
    removeEventListener: function (token) {
      var list = listeners[token[0]] || [];
      var index = list.indexOf(token[1]);
      if (index >= 0) list.splice(index, 1);
    },
  };

  var existing = window.__JUCE__;
  if (existing && existing.backend && typeof existing.backend.emitByBackend === 'function') {
    // Behind the editor's own page-side bridge: what the page emits arrives
    // here as posted JSON text, and answers go back as the native side sends
    // them, as event name and JSON text.
    window.__veltoBridgePost = function (text) {
      var message = JSON.parse(text);
      backend.emitEvent(message.eventId, message.payload);
    };
    emit = function (name, payload) {
      existing.backend.emitByBackend(name, JSON.stringify(payload));
    };
  } else {
    window.__JUCE__ = {
      initialisationData: { veltoEq: ['Velto EQ stand-in'] },
      backend: backend,
    };
  }

  window.__standIn = {
    log: log,
    policy: policy,
    values: values,
    model: model,
    state: state,
    frame: frame,
    // Commands as sent, in order (optionally only from a given log position).
    commands: function (from) {
      return log.slice(from || 0).map(function (entry) {
        return entry.command;
      });
    },
    unanswered: function (command) {
      return log.filter(function (entry) {
        return !entry.answered && (!command || entry.command === command);
      }).length;
    },
    // The most requests of one command that were unanswered at once.
    peak: function (command) {
      return peaks[command] || 0;
    },
    heldCount: function () {
      return held.length;
    },
    // Answers held replies in order (all when no count is given).
    release: function (count) {
      var take = count === undefined ? held.length : Math.min(count, held.length);
      held.splice(0, take).forEach(answer);
    },
    // Pushes a frame; with withState the current state rides along.
    push: function (withState, extra) {
      var pushed = frame();
      if (withState) pushed.state = state();
      if (extra) withExtras(pushed, extra);
      emit('veltoFrame', pushed);
    },
    // Raw completion, as the native side would send it.
    complete: function (id, result) {
      emit('__juce__complete', { promiseId: id, result: result });
    },
  };
})();
