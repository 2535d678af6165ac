/* Velto EQ page script: the bridge to the native editor, the application
   controller, the glyphs and the browser preview used outside the plug-in.

   Sections:
     1. Helpers
     2. Bridge (native function "velto", event "veltoFrame")
     3. Interface texts (Chinese-to-English table)
     4. Glyphs
     5. Response graph            (hooks; filled in with the graph)
     6. Page controls             (hooks; filled in with the knobs and band tools)
     7. Meters, tooltips, dialogs (hooks; filled in with the meters and dialogs)
     8. Application controller `App`
     9. Browser preview
    10. Start-up */
(function () {
  'use strict';

  // ================================================================ 1. Helpers

  var hasOwn = function (object, key) {
    return object !== null && object !== undefined && Object.prototype.hasOwnProperty.call(object, key);
  };

  function isObject(value) {
    return value !== null && typeof value === 'object' && !Array.isArray(value);
  }

  function isFiniteNumber(value) {
    return typeof value === 'number' && isFinite(value);
  }

  // Switches: any value other than 0 is on; a missing value is off.
  function isOn(value) {
    return value !== undefined && value !== null && value !== 0 && value !== false;
  }

  function clamp(value, low, high) {
    return Math.min(high, Math.max(low, value));
  }

  // Copies own members one by one; never touches the prototype.
  function assignSafe(target, source) {
    if (!isObject(source)) return target;
    Object.keys(source).forEach(function (key) {
      if (key === '__proto__' || key === 'constructor' || key === 'prototype') return;
      target[key] = source[key];
    });
    return target;
  }

  function copyJson(value) {
    return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
  }

  function errorText(error) {
    if (error && typeof error.message === 'string') return error.message;
    return String(error);
  }

  function byId(id) {
    return document.getElementById(id);
  }

  function all(selector, root) {
    return Array.prototype.slice.call((root || document).querySelectorAll(selector));
  }

  function pageHidden() {
    return Boolean(document.hidden);
  }

  // Next animation frame, or a timer while the document is hidden (frames stop).
  function onNextFrame(callback, hiddenDelay) {
    if (pageHidden() || typeof requestAnimationFrame !== 'function') {
      setTimeout(callback, hiddenDelay);
    } else {
      requestAnimationFrame(callback);
    }
  }

  // =================================================================== 2. Bridge

  var juce = typeof window.__JUCE__ === 'object' && window.__JUCE__ !== null ? window.__JUCE__ : null;
  var backend = juce && juce.backend ? juce.backend : null;
  var initialisationData = juce && isObject(juce.initialisationData) ? juce.initialisationData : null;
  var isNative = Boolean(initialisationData && hasOwn(initialisationData, 'veltoEq') && initialisationData.veltoEq);

  var timeoutMessage = '插件连接超时';
  var callTimeoutMs = 5000;
  var nextId = 0;
  var pending = new Map();

  function onComplete(payload) {
    if (!isObject(payload)) return;
    var entry = pending.get(payload.promiseId);
    if (!entry) return; // unknown, or answered after its time-out
    clearTimeout(entry.timer);
    pending.delete(payload.promiseId);
    var result = payload.result;
    if (isObject(result) && hasOwn(result, 'error') && result.error !== '' && result.error !== null && result.error !== undefined) {
      entry.reject(new Error(String(result.error)));
    } else {
      entry.resolve(result);
    }
  }

  if (isNative && backend && typeof backend.addEventListener === 'function') {
    backend.addEventListener('__juce__complete', onComplete);
  }

  function callNative(command, data) {
    if (data === undefined) data = {};
    if (!isNative) return loadPreview()(command, data);
    return new Promise(function (resolve, reject) {
      var id = nextId;
      nextId += 1;
      var timer = setTimeout(function () {
        pending.delete(id);
        reject(new Error(timeoutMessage));
      }, callTimeoutMs);
      pending.set(id, { resolve: resolve, reject: reject, timer: timer });
      try {
        backend.emitEvent('__juce__invoke', { name: 'velto', params: [command, data], resultId: id });
      } catch (error) {
        clearTimeout(timer);
        pending.delete(id);
        reject(error);
      }
    });
  }

  function onFrame(listener) {
    if (isNative && backend && typeof backend.addEventListener === 'function') {
      backend.addEventListener('veltoFrame', listener);
    }
  }

  // ========================================================= 3. Interface texts

  // Chinese interface text -> English. The Chinese text is the key and the
  // Chinese interface's own text.
  var translations = Object.freeze({
    '频率': 'Frequency',
    '增益': 'Gain',
    '带宽 Q': 'Bandwidth Q',
    '输入': 'Input',
    '输出': 'Output',
    '输出 L': 'Output L',
    '输出 R': 'Output R',
    '峰值': 'Peaks',
    '频段': 'Band',
    '频谱': 'Spectrum',
    '设置': 'Settings',
    '浅色': 'Light',
    '深色': 'Dark',
    '外观': 'Appearance',
    '界面语言': 'Interface language',
    '窗口 · 界面缩放': 'Window · Interface scale',
    '悬停提示': 'Tooltips',
    '开启': 'On',
    '关闭': 'Off',
    '清除峰值': 'Clear peaks',
    '自动增益': 'Auto gain',
    '极性反转': 'Invert polarity',
    '联动': 'Link',
    '未选择频段': 'No band selected',
    '保存预设': 'Save preset',
    '保存': 'Save',
    '预设': 'Presets',
    '频段列表': 'Bands',
    '滤波类型': 'Filter',
    '声道': 'Channel',
    '状态': 'Status',
    '斜率': 'Slope',
    '已开启': 'Enabled',
    '已旁通': 'Bypassed',
    '独听中': 'Solo',
    '删除频段': 'Delete band',
    '频段开关': 'Band bypass',
    '频段独听': 'Solo band',
    '添加频段': 'Add band',
    '撤销': 'Undo',
    '重做': 'Redo',
    '上一个预设': 'Previous preset',
    '下一个预设': 'Next preset',
    '整体旁通': 'Bypass',
    '复制到另一快照': 'Copy to other slot',
    '向下': 'Down',
    '向上': 'Up',
    '触发': 'Trigger',
    '频谱选峰': 'Spectrum peaks',
    '输出联动': 'Link outputs',
    '自动增益补偿': 'Auto gain compensation',
    '频谱分析': 'Spectrum analyser',
    '悬停选峰': 'Peak grab',
    '峰值保持': 'Peak hold',
    '显示范围': 'Range',
    '分辨率': 'Resolution',
    '显示速度': 'Speed',
    '显示倾斜': 'Tilt',
    '低 · 2048': 'Low · 2048',
    '中 · 4096': 'Medium · 4096',
    '高 · 8192': 'High · 8192',
    '最高 · 16384': 'Maximum · 16384',
    '快': 'Fast',
    '中': 'Medium',
    '慢': 'Slow',
    '外部侧链': 'External sidechain',
    '钢琴音高参考': 'Piano pitch strip',
    '更多频段操作': 'More band actions',
    '旁通此频段': 'Bypass band',
    '启用此频段': 'Enable band',
    '增益反向': 'Invert gain',
    '关闭动态': 'Disable dynamics',
    '开启动态': 'Enable dynamics',
    '复制频段': 'Copy band',
    '粘贴到此频段': 'Paste into band',
    '复制为新频段': 'Duplicate band',
    '剪切频段': 'Cut band',
    '跟随界面': 'Follow interface',
    '中文提示': 'Chinese tips',
    '英文提示': 'English tips',
    '关闭提示': 'Turn off',
    '恢复 100% 大小': 'Reset size to 100%',
    '帮助手册': 'Help manual',
    '关于 Velto Audio': 'About Velto Audio',
    '返回设置': 'Back to settings',
    '最多 24 段的动态均衡器': 'Dynamic EQ with up to 24 bands',
    '线性相位处理': 'Linear Phase Processing',
    '启用': 'Enable',
    '精度': 'Quality',
    '日常': 'Daily',
    '高精度': 'High precision',
    '极限': 'Extreme',
    '当前延迟': 'Current latency',
    '动态均衡': 'Dynamic EQ',
    '动态开关': 'Dynamic EQ',
    '增益归零': 'Reset gain',
    '范围': 'Range',
    '阈值': 'Threshold',
    '线性相位暂停音色处理': 'Character paused in Linear Phase',
    '声道位置': 'Placement',
    '按住独听，左右拖动扫频': 'Hold to audition; drag to sweep',
    '精确均衡，保持信号干净': 'Precise EQ; clean signal',
    '非对称软饱和，增加偶次谐波': 'Asymmetric soft saturation; even harmonics',
    '对称软饱和，轻微柔化峰值': 'Symmetric soft saturation; subtle peak rounding',
    '线性相位均衡，支持动态处理': 'Linear phase EQ with dynamic processing',
    '自动起音 / 释放': 'Auto attack / release',
    '切除滤波器不支持动态': 'Dynamics unavailable for cuts',
    '旧工程动态暂停，点击开关启用': 'Legacy dynamics paused; click power to enable',
    '已关闭': 'Off',
    '点击电平表清除峰值': 'Click meter to clear peaks',
    '斜率适用于高切和低切': 'Slope applies to low and high cuts',
    '自动阈值由系统跟随；切换到 MANUAL 后可调': 'Auto threshold follows the signal; switch to MANUAL to edit',
    'Pre 为处理前，Post 为处理后；倾斜只改变显示。跨实例冲突检测暂未接入。':
      'Pre: before EQ. Post: after EQ. Tilt affects display only. Cross-instance collision detection is unavailable.',
  });

  // Analyser settings that older states may lack.
  var spectrumDefaults = Object.freeze({
    spectrumPre: false,
    spectrumPost: true,
    spectrumGrab: false,
    pianoRoll: false,
    spectrumRange: 90,
    spectrumResolution: 2,
    spectrumSpeed: 1,
    spectrumTilt: 0,
  });

  function withSpectrumDefaults(ui) {
    return assignSafe(assignSafe({}, spectrumDefaults), ui);
  }

  // ================================================================== 4. Glyphs

  var svgNs = 'http://www.w3.org/2000/svg';

  function gearPath() {
    var teeth = 8;
    var outer = 9.6;
    var inner = 7.3;
    var half = Math.PI / teeth;
    var points = [];
    for (var i = 0; i < teeth; i += 1) {
      var a = (i / teeth) * Math.PI * 2;
      [
        [a - half * 0.62, inner],
        [a - half * 0.34, outer],
        [a + half * 0.34, outer],
        [a + half * 0.62, inner],
      ].forEach(function (p) {
        points.push((12 + Math.cos(p[0]) * p[1]).toFixed(2) + ' ' + (12 + Math.sin(p[0]) * p[1]).toFixed(2));
      });
    }
    return 'M' + points.join('L') + 'Z';
  }

  // Each glyph: a list of [element, attributes] in a 24 x 24 view box.
  // Class "glyph-fill" fills a part, "glyph-faint" draws it faint.
  var glyphs = {
    'chevron-left': [['path', { d: 'M14.5 6l-6 6 6 6' }]],
    'chevron-right': [['path', { d: 'M9.5 6l6 6-6 6' }]],
    'chevron-down': [['path', { d: 'M6 9.5l6 6 6-6' }]],
    undo: [['path', { d: 'M9 14L4 9l5-5' }], ['path', { d: 'M4 9h10.5a5.5 5.5 0 0 1 0 11H11' }]],
    redo: [['path', { d: 'M15 14l5-5-5-5' }], ['path', { d: 'M20 9H9.5a5.5 5.5 0 0 0 0 11H13' }]],
    copy: [
      ['rect', { x: 9, y: 9, width: 11, height: 11, rx: 2.5 }],
      ['path', { d: 'M15 9V6.5A2.5 2.5 0 0 0 12.5 4h-6A2.5 2.5 0 0 0 4 6.5v6A2.5 2.5 0 0 0 6.5 15H9' }],
    ],
    save: [
      ['path', { d: 'M5.5 3.5h10l5 5v10a2 2 0 0 1-2 2h-13a2 2 0 0 1-2-2v-13a2 2 0 0 1 2-2z' }],
      ['path', { d: 'M7.5 3.5v4.5h7V3.5' }],
      ['path', { d: 'M7.5 20.5v-6h9v6' }],
    ],
    settings: [['path', { d: gearPath() }], ['circle', { cx: 12, cy: 12, r: 3 }]],
    x: [['path', { d: 'M6.5 6.5l11 11M17.5 6.5l-11 11' }]],
    link: [
      ['path', { d: 'M10.2 13.8a4.2 4.2 0 0 0 5.9 0l3-3a4.2 4.2 0 0 0-5.9-5.9l-1.3 1.3' }],
      ['path', { d: 'M13.8 10.2a4.2 4.2 0 0 0-5.9 0l-3 3a4.2 4.2 0 0 0 5.9 5.9l1.3-1.3' }],
    ],
    list: [['path', { d: 'M9 6.5h11M9 12h11M9 17.5h11' }], ['path', { d: 'M4.5 6.5h.01M4.5 12h.01M4.5 17.5h.01', 'stroke-width': 2.4 }]],
    plus: [['path', { d: 'M12 5v14M5 12h14' }]],
    power: [['path', { d: 'M12 3.5v8' }], ['path', { d: 'M7 6.3a7.5 7.5 0 1 0 10 0' }]],
    headphones: [
      ['path', { d: 'M4 15.5V12a8 8 0 0 1 16 0v3.5' }],
      ['path', { d: 'M4 14.5h2.5a1 1 0 0 1 1 1V19a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1z' }],
      ['path', { d: 'M20 14.5h-2.5a1 1 0 0 0-1 1V19a1 1 0 0 0 1 1H19a1 1 0 0 0 1-1z' }],
    ],
    trash: [
      ['path', { d: 'M4 7h16' }],
      ['path', { d: 'M9.5 7V4.5h5V7' }],
      ['path', { d: 'M6 7l1 13h10l1-13' }],
      ['path', { d: 'M10.3 11v5.5M13.7 11v5.5' }],
    ],
    gainMatch: [['path', { d: 'M6 10h12M6 14h12' }], ['path', { d: 'M9 6.5l3-3 3 3' }], ['path', { d: 'M9 17.5l3 3 3-3' }]],
    polarity: [['circle', { cx: 12, cy: 12, r: 7 }], ['path', { d: 'M5 19L19 5' }]],
    stereo: [['circle', { cx: 9, cy: 12, r: 6 }], ['circle', { cx: 15, cy: 12, r: 6 }]],
    left: [
      ['circle', { cx: 9, cy: 12, r: 6 }],
      ['path', { d: 'M15 6a6 6 0 0 0 0 12' }],
      ['path', { d: 'M15 6a6 6 0 0 1 0 12', class: 'glyph-faint' }],
    ],
    right: [
      ['circle', { cx: 15, cy: 12, r: 6 }],
      ['path', { d: 'M9 6a6 6 0 0 1 0 12' }],
      ['path', { d: 'M9 6a6 6 0 0 0 0 12', class: 'glyph-faint' }],
    ],
    mid: [
      ['circle', { cx: 9, cy: 12, r: 6, class: 'glyph-faint' }],
      ['circle', { cx: 15, cy: 12, r: 6, class: 'glyph-faint' }],
      ['path', { d: 'M12 6.8a6 6 0 0 1 0 10.4a6 6 0 0 1 0-10.4z' }],
    ],
    side: [
      ['path', { d: 'M12 6.8a6 6 0 1 0 0 10.4' }],
      ['path', { d: 'M12 6.8a6 6 0 1 1 0 10.4' }],
      ['path', { d: 'M12 6.8a6 6 0 0 1 0 10.4a6 6 0 0 1 0-10.4z', class: 'glyph-faint' }],
    ],
    slope: [['path', { d: 'M3.5 18.5h5l7-13h5' }]],
    filterBell: [['path', { d: 'M3 16h4c2.2 0 3-8.5 5-8.5s2.8 8.5 5 8.5h4' }]],
    filterLowShelf: [['path', { d: 'M3 8.5h5c3.2 0 4.8 7 8 7h5' }]],
    filterHighShelf: [['path', { d: 'M3 15.5h5c3.2 0 4.8-7 8-7h5' }]],
    filterLowCut: [['path', { d: 'M4 20c1.2-7.5 3.8-11.5 8.5-11.5H21' }]],
    filterHighCut: [['path', { d: 'M3 8.5h8.5c4.7 0 7.3 4 8.5 11.5' }]],
    piano: [
      ['rect', { x: 3, y: 5, width: 18, height: 14, rx: 1.5 }],
      ['path', { d: 'M9 13v6M15 13v6' }],
      ['rect', { x: 6.6, y: 5, width: 2.8, height: 8, rx: 0.6, class: 'glyph-fill' }],
      ['rect', { x: 10.6, y: 5, width: 2.8, height: 8, rx: 0.6, class: 'glyph-fill' }],
      ['rect', { x: 14.6, y: 5, width: 2.8, height: 8, rx: 0.6, class: 'glyph-fill' }],
    ],
  };

  // One glyph as an SVG element; a name without a glyph draws "x".
  function icon(name) {
    var parts = hasOwn(glyphs, name) ? glyphs[name] : glyphs.x;
    var svg = document.createElementNS(svgNs, 'svg');
    svg.setAttribute('class', 'icon');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('width', '16');
    svg.setAttribute('height', '16');
    svg.setAttribute('fill', 'none');
    svg.setAttribute('stroke', 'currentColor');
    svg.setAttribute('stroke-width', '1.5');
    svg.setAttribute('stroke-linecap', 'round');
    svg.setAttribute('stroke-linejoin', 'round');
    svg.setAttribute('aria-hidden', 'true');
    svg.setAttribute('focusable', 'false');
    parts.forEach(function (part) {
      var element = document.createElementNS(svgNs, part[0]);
      Object.keys(part[1]).forEach(function (attribute) {
        element.setAttribute(attribute, String(part[1][attribute]));
      });
      svg.appendChild(element);
    });
    return svg;
  }

  function applyIcons(root) {
    all('[data-icon]', root || document).forEach(function (element) {
      var old = element.querySelector ? element.querySelector(':scope > svg.icon') : null;
      if (old) old.remove();
      element.insertBefore(icon(element.getAttribute('data-icon')), element.firstChild);
    });
  }

  // ====================================================== 5. Response graph
  // Hooks the controller calls; the response graph replaces this class with the
  // real drawing of the curve, spectra, nodes, piano strip and peak grab.

  function Graph(app) {
    this.app = app;
    this.canvas = byId('response');
    this.nodes = byId('nodes');
    this.drag = null;
    this.heldSpectrum = null;
    this.heldPre = null;
    this.focus = {
      enter: function () {},
      exit: function () {},
    };
  }

  Graph.prototype.draw = function () {};

  // ========================================================= 6. Page controls
  // Hooks the controller calls; the page controls replace them with the knobs,
  // the band toolbar, the pickers and the dynamics and gain controls. A knob
  // fills its container with .knob-label, .knob-dial (canvas), and
  // .knob-readout holding .knob-value and .knob-unit (styles in reverb.css).

  // The nine knobs in the controller's order: container, parameter, label, unit.
  var knobTable = [
    ['frequency-knob', 'band1_freq', '频率', 'Hz'],
    ['gain-knob', 'band1_gain', '增益', 'dB'],
    ['q-knob', 'band1_q', '带宽 Q', ''],
    ['input-knob', 'input_gain_l', '输入', 'dB'],
    ['output-l-knob', 'output_gain_l', '输出 L', 'dB'],
    ['output-r-knob', 'output_gain_r', '输出 R', 'dB'],
    ['threshold-knob', 'band1_dyn_threshold', '阈值', 'dB'],
    ['range-knob', 'band1_dyn_range', '范围', 'dB'],
    ['slope-knob', 'band1_slope', '斜率', 'dB/oct'],
  ];

  function Knob(container, app, id, label, unit) {
    this.container = container;
    this.app = app;
    this.id = id;
    this.label = label;
    this.unit = unit;
    this.displayValue = undefined;
    this.disabled = false;
    this.editing = false;
    this.pointer = null;
  }

  Knob.prototype.update = function () {};
  Knob.prototype.draw = function () {};
  Knob.prototype.cancel = function () {};
  Knob.prototype.rebind = function (id) {
    this.id = id;
  };
  Knob.prototype.setDisabled = function (flag) {
    this.disabled = Boolean(flag);
  };

  function createBandTools(app) {
    void app;
    return {
      close: function () {},
      expand: function () {},
      show: function () {},
      refresh: function () {},
    };
  }

  // Band dynamics buttons (band-dynamic, dyn-auto, dyn-manual, dyn-down, dyn-up,
  // dyn-sc) and the gain slot buttons (io-mode-in, io-mode-out, io-mode-l, io-mode-r).
  function bindControls(app) {
    void app;
  }

  // ============================================= 7. Meters, tooltips, dialogs
  // Hooks the controller calls; filled in with the analyser settings, meters,
  // dynamic readouts, band table, tooltips, manual and dialog placement.

  function createAnalyserSettings(app) {
    void app;
    return { refresh: function () {} };
  }

  function bindTooltips(app) {
    void app;
  }

  function hideTooltip() {
    var tooltip = byId('tooltip');
    if (tooltip) tooltip.hidden = true;
  }

  function renderManual(container, language) {
    void container;
    void language;
  }

  // Dialogs leave the scaled page so that their own placement applies.
  function mountDialogLayer() {
    var app = byId('app');
    if (!app || !document.body) return;
    all('dialog', app).forEach(function (dialog) {
      document.body.appendChild(dialog);
    });
  }

  function positionDialogLayer(scale) {
    void scale;
  }

  // ================================================ 8. Application controller

  var bandFieldRefresh = /_(freq|gain|q|dyn_range|dyn_threshold)$/;
  var textInputTypes = ['text', 'search', 'number', 'email', 'password', 'tel', 'url'];

  function App() {
    this.selected = -1;
    this.ioMode = 'in';
    this.knobs = [];
    this.scale = 1;
    this.queue = Promise.resolve();
    this.pendingEdits = 0;
    this.gesture = false;
    this.held = [-100, -100];
    this.auditionBand = -1;
    this.pendingSetValues = new Map();
    this.setFlushScheduled = false;
    this.setFlushInFlight = false;
    this.setDrainPromise = Promise.resolve();
    this.flushesQueued = 0;

    // Taken from the native side.
    this.values = null;
    this.ui = {};
    this.preset = '';
    this.ab = 'A';
    this.dirty = false;
    this.canUndo = false;
    this.canRedo = false;
    this.linearLegacyMask = 0;
    this.linearQuality = 0;
    this.schema = {};
    this.presets = [];
    this.frame = {};

    // Page-only state.
    this.linearQualityPending = undefined;
    this.spectrumHold = false;
    this.cancelAudition = null;
    this.auditionTimer = 0;
    this.auditionToken = 0;
    this.noticeTimer = 0;
    this.changedViewIds = new Set();
    this.viewRequest = false;
    this.tableKey = '';

    this.graph = null;
    this.tools = null;
    this.analyserSettings = null;
  }

  App.prototype.t = function (text) {
    if (this.ui && this.ui.language === 'en' && hasOwn(translations, text)) return translations[text];
    return text;
  };

  App.prototype.linearActive = function () {
    return Boolean(this.values) && isOn(this.values.eq_mode);
  };

  App.prototype.linearLegacy = function (n) {
    return this.linearActive() && ((this.linearLegacyMask >>> (n - 1)) & 1) === 1;
  };

  App.prototype.bands = function () {
    var result = [];
    if (!this.values) return result;
    for (var n = 1; n <= 24; n += 1) {
      if (isOn(this.values['band' + n + '_present'])) result.push(n);
    }
    return result;
  };

  // ------------------------------------------------------- request chain

  App.prototype.request = function (command, data, merge) {
    var self = this;
    if (merge === undefined) merge = true;
    this.pendingEdits += 1;
    var result = this.queue
      .then(function () {
        return callNative(command, data);
      })
      .then(
        function (reply) {
          if (merge && isObject(reply) && hasOwn(reply, 'values') && !self.gesture && self.pendingSetValues.size === 0) {
            self.accept(reply);
          }
          return reply;
        },
        function (error) {
          self.notify(errorText(error));
          throw error;
        }
      )
      .finally(function () {
        self.pendingEdits -= 1;
      });
    this.queue = result.catch(function () {});
    return result;
  };

  App.prototype.command = function (command, data) {
    this.endAudition();
    return this.request(command, data, true).catch(function () {
      return undefined;
    });
  };

  // ------------------------------------------------ gestures and writes

  App.prototype.begin = function () {
    this.gesture = true;
    this.request('begin', {}, false).catch(function () {});
  };

  App.prototype.end = function () {
    this.gesture = false;
    // The last merged writes and the end enter the chain together, so a gesture
    // begun right after this one never has its writes sent before this end.
    if (this.pendingSetValues.size > 0) this.sendPendingSets();
    return this.request('end', {}, true).then(
      function () {},
      function () {}
    );
  };

  App.prototype.set = function (id, value) {
    if (!this.values || !hasOwn(this.schema, id)) return;
    if (!isFiniteNumber(value)) return;
    var entry = this.schema[id];
    var v = clamp(value, entry.min, entry.max);
    this.writeValue(id, v);
    if (id === 'input_gain_l') this.writeValue('input_gain_r', v);
    if (this.ui.outputLink) {
      if (id === 'output_gain_l') this.writeValue('output_gain_r', v);
      if (id === 'output_gain_r') this.writeValue('output_gain_l', v);
    }
    this.scheduleParameterRefresh(id);
  };

  App.prototype.writeValue = function (id, value) {
    if (!hasOwn(this.schema, id)) return;
    var entry = this.schema[id];
    var v = clamp(value, entry.min, entry.max);
    this.values[id] = v;
    if (this.gesture) {
      this.queueSet(id, v);
    } else {
      this.request('set', { id: id, value: v }, false).catch(function () {});
    }
  };

  App.prototype.queueSet = function (id, value) {
    this.pendingSetValues.set(id, value);
    this.scheduleSetDrain();
  };

  App.prototype.scheduleSetDrain = function () {
    var self = this;
    if (this.setFlushScheduled || this.setFlushInFlight || this.pendingSetValues.size === 0) return;
    this.setFlushScheduled = true;
    onNextFrame(function () {
      self.setFlushScheduled = false;
      self.flushPendingSets();
    }, 16);
  };

  App.prototype.flushPendingSets = function () {
    if (this.setFlushInFlight || this.pendingSetValues.size === 0) return this.setDrainPromise;
    return this.sendPendingSets();
  };

  App.prototype.sendPendingSets = function () {
    var self = this;
    var values = {};
    this.pendingSetValues.forEach(function (value, id) {
      values[id] = value;
    });
    this.pendingSetValues.clear();
    this.flushesQueued += 1;
    this.setFlushInFlight = true;
    var sent = this.request('setMany', { values: values }, false)
      .catch(function () {})
      .then(function () {
        self.flushesQueued -= 1;
        self.setFlushInFlight = self.flushesQueued > 0;
        if (!self.setFlushInFlight && self.pendingSetValues.size > 0) self.scheduleSetDrain();
      });
    this.setDrainPromise = sent;
    return sent;
  };

  // Sends what is pending and resolves once every write has settled.
  App.prototype.drainPendingSets = function () {
    var self = this;
    if (this.pendingSetValues.size > 0 && !this.setFlushInFlight) this.sendPendingSets();
    if (!this.setFlushInFlight && this.pendingSetValues.size === 0) return Promise.resolve();
    return this.setDrainPromise.then(function () {
      return self.drainPendingSets();
    });
  };

  App.prototype.toggle = function (id) {
    this.begin();
    var match = /^band(\d+)_dynamic$/.exec(id);
    var n = match ? Number(match[1]) : 0;
    if (n && this.linearLegacy(n)) {
      this.linearLegacyMask = (this.linearLegacyMask & ~(1 << (n - 1))) >>> 0;
      this.set(id, 1);
    } else {
      this.set(id, isOn(this.values[id]) ? 0 : 1);
    }
    return this.end();
  };

  App.prototype.beginBand = function (frequency, settings) {
    var n = -1;
    for (var b = 1; b <= 24 && n < 0; b += 1) {
      if (!isOn(this.values['band' + b + '_present'])) n = b;
    }
    if (n < 0) return -1;
    this.endAudition();
    this.begin();
    var type = frequency <= 45 ? 3 : frequency >= 10000 ? 2 : 0;
    var fields = [
      ['enabled', 1],
      ['solo', 0],
      ['type', type],
      ['slope', 0],
      ['placement', 0],
      ['freq', frequency],
      ['gain', 0],
      ['q', 1],
      ['dynamic', 0],
      ['dyn_range', 6],
      ['dyn_threshold', -24],
      ['dyn_auto', 1],
      ['dyn_upward', 0],
      ['dyn_ext', 0],
    ];
    if (isObject(settings)) {
      var known = {};
      fields.forEach(function (field) {
        known[field[0]] = true;
        if (hasOwn(settings, field[0])) field[1] = settings[field[0]];
      });
      Object.keys(settings).forEach(function (key) {
        if (!known[key]) fields.push([key, settings[key]]);
      });
    }
    var chosenType = fields[2][1];
    if (chosenType === 3 || chosenType === 4) fields[6][1] = 0;
    var self = this;
    fields.forEach(function (field) {
      self.set('band' + n + '_' + field[0], field[1]);
    });
    this.set('band' + n + '_present', 1);
    this.select(n);
    return n;
  };

  // ------------------------------------------------------- view updates

  App.prototype.scheduleParameterRefresh = function (id) {
    var self = this;
    this.changedViewIds.add(id);
    if (this.graph) this.graph.draw();
    if (this.viewRequest) return;
    this.viewRequest = true;
    onNextFrame(function () {
      self.runViewUpdate();
    }, 0);
  };

  App.prototype.runViewUpdate = function () {
    this.viewRequest = false;
    var ids = Array.from(this.changedViewIds);
    this.changedViewIds.clear();
    if (ids.length === 0) return;
    var light = ids.every(function (id) {
      return bandFieldRefresh.test(id);
    });
    if (light) {
      this.knobs.forEach(function (knob) {
        if (ids.indexOf(knob.id) >= 0) knob.update();
      });
      if (this.tools) this.tools.refresh();
      this.dynamicMeter();
    } else {
      this.refresh();
    }
  };

  // Copies the listed reply members onto the controller, one by one.
  App.prototype.takeState = function (state) {
    this.linearLegacyMask = isFiniteNumber(state.linearLegacyMask) ? state.linearLegacyMask : 0;
    if (isFiniteNumber(state.linearQuality)) this.linearQuality = state.linearQuality;
    else if (!isFiniteNumber(this.linearQuality)) this.linearQuality = 0;
    if (isObject(state.values)) this.values = state.values;
    if (hasOwn(state, 'ui')) this.ui = withSpectrumDefaults(state.ui);
    if (hasOwn(state, 'preset')) this.preset = String(state.preset);
    if (hasOwn(state, 'ab')) this.ab = state.ab;
    if (hasOwn(state, 'dirty')) this.dirty = Boolean(state.dirty);
    if (hasOwn(state, 'canUndo')) this.canUndo = Boolean(state.canUndo);
    if (hasOwn(state, 'canRedo')) this.canRedo = Boolean(state.canRedo);
    if (isObject(state.schema)) this.schema = state.schema;
    if (Array.isArray(state.presets)) this.presets = state.presets;
    if (isObject(state.frame)) this.frame = state.frame;
    if (hasOwn(state, 'selected') && isFiniteNumber(state.selected)) this.selected = state.selected;
  };

  App.prototype.accept = function (state) {
    if (!isObject(state)) return;
    this.takeState(state);
    if (this.selected !== -1 && (!this.values || !isOn(this.values['band' + this.selected + '_present']))) {
      this.selected = -1;
    }
    this.refresh();
  };

  App.prototype.onFrame = function (frame) {
    if (!isObject(frame)) return;
    this.frame = frame;
    if (isObject(frame.state) && this.isIdle()) {
      this.accept(frame.state);
      if (this.linearQualityPending !== undefined) {
        if (frame.state.linearQuality === this.linearQualityPending) {
          this.linearQualityPending = undefined;
        } else {
          this.linearQuality = this.linearQualityPending;
          this.refresh();
        }
      }
    } else {
      if (this.graph) this.graph.draw();
      this.meters();
    }
    this.dynamicMeter();
  };

  App.prototype.isIdle = function () {
    return this.pendingEdits === 0 && !this.gesture && !this.setFlushInFlight && this.pendingSetValues.size === 0;
  };

  App.prototype.select = function (n) {
    if (n !== this.selected) {
      this.endAudition();
      this.knobs.forEach(function (knob) {
        if (String(knob.id).indexOf('band') === 0) knob.cancel();
      });
      this.selected = n;
    }
    this.refresh();
  };

  App.prototype.notify = function (message, sticky) {
    var element = byId('notification');
    if (!element) return;
    element.textContent = String(message);
    element.hidden = false;
    clearTimeout(this.noticeTimer);
    this.noticeTimer = 0;
    if (!sticky) {
      this.noticeTimer = setTimeout(function () {
        element.hidden = true;
      }, 4000);
    }
  };

  // ------------------------------------------------------------ window fit

  App.prototype.resize = function () {
    var width = window.innerWidth;
    var height = window.innerHeight;
    if (!(width > 0 && height > 0)) return; // a hidden or collapsed view keeps its scale
    var scale = Math.min(width / 1100, height / 750);
    this.scale = scale;
    var page = byId('app');
    page.style.transformOrigin = '0 0';
    page.style.transform = 'scale(' + scale + ')';
    page.style.left = Math.max(0, (width - 1100 * scale) / 2) + 'px';
    page.style.top = Math.max(0, (height - 750 * scale) / 2) + 'px';
    this.knobs.forEach(function (knob) {
      knob.draw();
    });
    if (this.graph) this.graph.draw();
    this.positionDialogs();
  };

  App.prototype.positionDialogs = function () {
    positionDialogLayer(this.scale);
  };

  App.prototype.updateUi = function (patch) {
    var self = this;
    if (hasOwn(patch, 'spectrumPre') || hasOwn(patch, 'spectrumPost') || hasOwn(patch, 'spectrumResolution')) {
      if (this.graph) {
        this.graph.heldSpectrum = null;
        this.graph.heldPre = null;
      }
    }
    assignSafe(this.ui, patch);
    hideTooltip();
    this.refresh();
    return this.command('ui', patch).then(function () {
      if (hasOwn(patch, 'scale')) self.resize();
    });
  };

  // --------------------------------------------------------------- refresh

  function setTranslatedText(element, text) {
    // Keep any glyph inside: only the element's own text is replaced.
    if (!element.children || element.children.length === 0) {
      element.textContent = text;
      return;
    }
    var nodes = Array.prototype.slice.call(element.childNodes);
    var textNode = nodes.filter(function (node) {
      return node.nodeType === 3 && node.nodeValue.trim() !== '';
    })[0];
    if (textNode) textNode.nodeValue = text;
    else element.appendChild(document.createTextNode(text));
  }

  function setRadioGroup(name, isChosen) {
    all('input[type="radio"][name="' + name + '"]').forEach(function (input) {
      input.checked = Boolean(isChosen(input.value));
    });
  }

  function setPressed(element, pressed) {
    if (element) element.setAttribute('aria-pressed', pressed ? 'true' : 'false');
  }

  App.prototype.refresh = function () {
    if (!this.values || !this.graph) return;
    var self = this;
    var values = this.values;
    var ui = (this.ui = withSpectrumDefaults(this.ui));
    var root = document.documentElement;
    if (typeof ui.theme === 'string') root.setAttribute('data-theme', ui.theme);
    if (typeof ui.language === 'string') root.setAttribute('lang', ui.language);

    all('[data-i18n]').forEach(function (element) {
      setTranslatedText(element, self.t(element.getAttribute('data-i18n')));
    });

    if (this.analyserSettings) this.analyserSettings.refresh();

    var scale = isFiniteNumber(ui.scale) ? ui.scale : 1;
    var mode = isFiniteNumber(values.character_mode) ? values.character_mode : 0;
    setRadioGroup('theme', function (v) {
      return v === String(ui.theme);
    });
    setRadioGroup('language', function (v) {
      return v === String(ui.language);
    });
    setRadioGroup('tips', function (v) {
      return v === String(ui.tips);
    });
    setRadioGroup('scale', function (v) {
      return Math.abs(Number(v) - scale) < 0.001;
    });
    setRadioGroup('mode', function (v) {
      return Number(v) === mode;
    });
    setRadioGroup('ab', function (v) {
      return v === self.ab;
    });

    setPressed(byId('bypass'), isOn(values.global_bypass));
    byId('undo').disabled = !this.canUndo;
    byId('redo').disabled = !this.canRedo;
    byId('preset-name').textContent = this.preset;
    byId('preset-dirty').hidden = !this.dirty;

    var instrument = document.querySelector('.instrument');
    if (instrument) instrument.setAttribute('data-mode', String(mode));

    var linearOn = isOn(values.eq_mode);
    setPressed(byId('linear-phase-toggle'), linearOn);
    var qualitySelect = byId('linear-quality');
    if (qualitySelect) qualitySelect.value = String(this.linearQuality);
    var latencyNote = byId('linear-latency-note');
    if (latencyNote) latencyNote.textContent = linearOn ? this.latencyText() : this.t('关闭');

    setPressed(byId('spectrum'), ui.spectrum);
    setPressed(byId('spectrum-grab'), ui.spectrumGrab);
    setPressed(byId('piano-toggle'), ui.pianoRoll);
    setPressed(byId('auto-gain'), isOn(values.auto_gain));
    setPressed(byId('phase-invert'), isOn(values.phase_invert));
    setPressed(byId('output-link'), ui.outputLink);

    this.refreshGainSlot();

    var rangeButton = byId('range');
    var rangeLabel = (rangeButton.querySelector && rangeButton.querySelector('.range-value')) || rangeButton;
    rangeLabel.textContent = ui.range === 'auto' ? 'Auto' : '±' + ui.range + ' dB';

    var present = this.bands().length;
    byId('band-count').textContent = present + ' / 24';
    byId('add-band').disabled = present >= 24;

    this.refreshBandControls();

    this.knobs.forEach(function (knob) {
      knob.update();
    });
    this.graph.draw();
    if (this.tools) this.tools.refresh();
    this.meters();
    this.dynamicMeter();

    var bandsDialog = byId('bands-dialog');
    if (bandsDialog && bandsDialog.open && this.auditionBand === -1) {
      var key = JSON.stringify([this.selected, ui.language, values]);
      if (key !== this.tableKey) {
        this.tableKey = key;
        this.renderTable();
      }
    }
  };

  App.prototype.latencyText = function () {
    var frame = this.frame || {};
    var latencies = Array.isArray(frame.linearLatencies) ? frame.linearLatencies : null;
    var samples = 0;
    if (latencies && isFiniteNumber(latencies[this.linearQuality])) samples = latencies[this.linearQuality];
    else if (isFiniteNumber(frame.latency)) samples = frame.latency;
    var rate = isFiniteNumber(frame.sampleRate) && frame.sampleRate > 0 ? frame.sampleRate : 48000;
    return this.t('当前延迟') + ' ' + samples + ' samples · ' + ((samples / rate) * 1000).toFixed(1) + ' ms';
  };

  // Gain slot and output knob label; filled in with the page controls.
  App.prototype.refreshGainSlot = function () {};

  // Selected band's controls and the dynamics controls; filled in with the page controls.
  App.prototype.refreshBandControls = function () {};

  // Output meters, dynamic readouts and band table; filled in with the meters.
  App.prototype.meters = function () {};
  App.prototype.dynamicMeter = function () {};
  App.prototype.renderTable = function () {};

  App.prototype.clearPeaks = function () {
    this.held = [-100, -100];
    this.meters();
  };

  // ---------------------------------------------- modes and linear phase

  App.prototype.chooseMode = function (mode) {
    this.endAudition();
    this.begin();
    this.set('character_mode', mode);
    return this.end();
  };

  App.prototype.toggleLinearPhase = function () {
    this.begin();
    this.set('eq_mode', isOn(this.values.eq_mode) ? 0 : 1);
    return this.end();
  };

  App.prototype.chooseLinearQuality = function (quality) {
    var self = this;
    this.linearQualityPending = quality;
    this.linearQuality = quality;
    this.refresh();
    return this.request('linearQuality', { quality: quality }).then(
      function () {
        self.linearQuality = quality;
        self.linearQualityPending = undefined;
        self.refresh();
      },
      function () {}
    );
  };

  // -------------------------------------------------------------- audition

  App.prototype.startAudition = function (n, cancel) {
    var self = this;
    this.endAudition();
    var soloed = this.bands().filter(function (band) {
      return isOn(self.values['band' + band + '_solo']);
    });
    if (soloed.length > 0) {
      this.begin();
      soloed.forEach(function (band) {
        self.set('band' + band + '_solo', 0);
      });
      this.end();
    }
    this.auditionBand = n;
    this.cancelAudition = typeof cancel === 'function' ? cancel : null;
    this.auditionToken += 1;
    var token = this.auditionToken;
    var send = function () {
      callNative('audition', { band: n, active: true }).catch(function () {
        if (token !== self.auditionToken || self.auditionBand === -1) return;
        if (self.cancelAudition) self.cancelAudition();
        if (token === self.auditionToken && self.auditionBand !== -1) self.stopAudition();
      });
    };
    send();
    this.auditionTimer = setInterval(send, 250);
    this.refresh();
  };

  App.prototype.stopAudition = function () {
    clearInterval(this.auditionTimer);
    this.auditionTimer = 0;
    this.auditionToken += 1;
    this.auditionBand = -1;
    this.cancelAudition = null;
    callNative('audition', { active: false }).catch(function () {});
    this.refresh();
  };

  // Ends a running audition through its hold control's finish.
  App.prototype.endAudition = function () {
    if (this.cancelAudition) {
      var cancel = this.cancelAudition;
      this.cancelAudition = null;
      cancel();
    }
    if (this.auditionBand !== -1) this.stopAudition();
  };

  // --------------------------------------------------------------- presets

  App.prototype.renderPresets = function () {
    var self = this;
    var search = byId('preset-search');
    var text = search && typeof search.value === 'string' ? search.value.toLowerCase() : '';
    var list = byId('preset-list');
    var buttons = [];
    this.presets.forEach(function (entry) {
      var name = String(entry && entry.name);
      if (name.toLowerCase().indexOf(text) < 0) return;
      var button = document.createElement('button');
      button.type = 'button';
      button.setAttribute('role', 'listitem');
      button.textContent = name;
      if (name === self.preset) button.setAttribute('aria-current', 'true');
      button.addEventListener('click', function () {
        self.command('loadPreset', { id: entry.id });
        var dialog = byId('presets-dialog');
        if (dialog && dialog.open) dialog.close();
      });
      buttons.push(button);
    });
    while (list.firstChild) list.removeChild(list.firstChild);
    buttons.forEach(function (button) {
      list.appendChild(button);
    });
  };

  App.prototype.stepPreset = function (step) {
    var count = this.presets.length;
    if (count === 0) return Promise.resolve();
    var position = -1;
    for (var i = 0; i < count && position < 0; i += 1) {
      if (this.presets[i] && this.presets[i].name === this.preset) position = i;
    }
    var entry = this.presets[(position + step + count) % count];
    return this.command('loadPreset', { id: entry.id });
  };

  App.prototype.savePreset = function () {
    var name = String(byId('save-name').value || '').trim();
    var error = byId('save-error');
    return this.request('savePreset', { name: name }).then(
      function () {
        error.textContent = '';
        var dialog = byId('save-dialog');
        if (dialog.open) dialog.close();
      },
      function (failure) {
        error.textContent = errorText(failure);
      }
    );
  };

  // ------------------------------------------------------------- shortcuts

  App.prototype.handleShortcut = function (event) {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    if (all('dialog').some(function (dialog) {
      return dialog.open;
    })) return;
    var focused = document.activeElement;
    if (focused) {
      var tag = String(focused.tagName || '').toLowerCase();
      if (tag === 'textarea' || tag === 'select' || focused.isContentEditable) return;
      if (tag === 'input' && textInputTypes.indexOf(String(focused.type || 'text').toLowerCase()) >= 0) return;
    }
    var key = String(event.key || '').toLowerCase();
    if (key === 'z') {
      event.preventDefault();
      this.command(event.shiftKey ? 'redo' : 'undo', {});
    } else if (key === 'y' && !event.shiftKey) {
      event.preventDefault();
      this.command('redo', {});
    }
  };

  // --------------------------------------------------------------- dialogs

  App.prototype.openDialog = function (id) {
    var dialog = byId(id);
    if (!dialog) return;
    if (!dialog.open) dialog.showModal();
    this.positionDialogs();
  };

  App.prototype.closeDialog = function (dialog) {
    if (dialog && dialog.open) dialog.close();
  };

  // ------------------------------------------------------------- start-up

  App.prototype.start = function () {
    var self = this;
    mountDialogLayer();
    return callNative('initialize', {}).then(
      function (reply) {
        try {
          if (!isObject(reply)) throw new Error('无效请求');
          self.takeState(reply);
          self.ui = withSpectrumDefaults(self.ui);
          self.graph = new Graph(self);
          self.tools = createBandTools(self);
          self.analyserSettings = createAnalyserSettings(self);
          self.knobs = knobTable.map(function (row) {
            return new Knob(byId(row[0]), self, row[1], row[2], row[3]);
          });
          applyIcons(document);
          self.bind();
          self.accept(reply);
          self.resize();
          window.eqApp = self;
        } catch (error) {
          self.notify(errorText(error), true);
          setTimeout(function () {
            throw error;
          }, 0);
        }
      },
      function (error) {
        self.notify(errorText(error), true);
      }
    );
  };

  App.prototype.bind = function () {
    var self = this;
    var on = function (id, type, handler) {
      var element = byId(id);
      if (element) element.addEventListener(type, handler);
    };

    on('settings', 'click', function () {
      self.openDialog('settings-dialog');
    });
    on('preset-open', 'click', function () {
      self.renderPresets();
      self.openDialog('presets-dialog');
    });
    on('preset-save', 'click', function () {
      self.openDialog('save-dialog');
    });
    on('band-list', 'click', function () {
      self.tableKey = JSON.stringify([self.selected, self.ui.language, self.values]);
      self.renderTable();
      self.openDialog('bands-dialog');
    });

    all('dialog').forEach(function (dialog) {
      all('.close', dialog).forEach(function (button) {
        button.addEventListener('click', function () {
          self.closeDialog(dialog);
        });
      });
      dialog.addEventListener('click', function (event) {
        if (event.target !== dialog) return;
        var box = dialog.getBoundingClientRect();
        var inside =
          event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
        if (!inside) self.closeDialog(dialog);
      });
    });

    ['theme', 'language', 'tips', 'scale'].forEach(function (name) {
      all('input[type="radio"][name="' + name + '"]').forEach(function (input) {
        input.addEventListener('change', function () {
          if (!input.checked) return;
          var patch = {};
          patch[name] = name === 'scale' ? Number(input.value) : input.value;
          self.updateUi(patch);
        });
      });
    });

    on('bypass', 'click', function () {
      self.toggle('global_bypass');
    });
    on('auto-gain', 'click', function () {
      self.toggle('auto_gain');
    });
    on('phase-invert', 'click', function () {
      self.toggle('phase_invert');
    });
    on('linear-phase-toggle', 'click', function () {
      self.toggleLinearPhase();
    });
    on('linear-quality', 'change', function (event) {
      self.chooseLinearQuality(Number(event.target.value));
    });

    all('input[type="radio"][name="mode"]').forEach(function (input) {
      input.addEventListener('change', function () {
        if (input.checked) self.chooseMode(Number(input.value));
      });
    });
    all('input[type="radio"][name="ab"]').forEach(function (input) {
      input.addEventListener('change', function () {
        if (input.checked) self.command('ab', { slot: input.value });
      });
    });

    on('undo', 'click', function () {
      self.command('undo', {});
    });
    on('redo', 'click', function () {
      self.command('redo', {});
    });
    on('copy-ab', 'click', function () {
      self.command('copyAB', {});
    });
    on('add-band', 'click', function () {
      self.command('addBand', {});
    });

    bindControls(this);

    on('spectrum', 'click', function () {
      self.graph.focus.exit();
      self.updateUi({ spectrum: !self.ui.spectrum });
    });
    on('piano-toggle', 'click', function () {
      self.updateUi({ pianoRoll: !self.ui.pianoRoll });
    });
    on('spectrum-grab', 'click', function () {
      var turningOn = !self.ui.spectrumGrab;
      if (!turningOn) {
        self.graph.focus.exit();
        byId('cursor-value').hidden = true;
      }
      self.updateUi({ spectrumGrab: turningOn });
      if (turningOn && self.ui.spectrum) self.graph.focus.enter();
    });
    on('output-link', 'click', function () {
      self.updateUi({ outputLink: !self.ui.outputLink });
    });

    var meters = document.querySelector('.eq-meters');
    if (meters) {
      meters.addEventListener('click', function () {
        self.clearPeaks();
      });
      meters.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          self.clearPeaks();
        }
      });
    }

    var rangeButton = byId('range');
    var rangeMenu = byId('range-menu');
    var hideRangeMenu = function () {
      rangeMenu.hidden = true;
      rangeButton.setAttribute('aria-expanded', 'false');
    };
    rangeButton.addEventListener('click', function () {
      if (!rangeMenu.hidden) {
        hideRangeMenu();
        return;
      }
      all('[data-range]', rangeMenu).forEach(function (item) {
        item.setAttribute('aria-checked', item.getAttribute('data-range') === String(self.ui.range) ? 'true' : 'false');
      });
      rangeMenu.hidden = false;
      rangeButton.setAttribute('aria-expanded', 'true');
    });
    all('[data-range]', rangeMenu).forEach(function (item) {
      item.addEventListener('click', function () {
        var value = item.getAttribute('data-range');
        hideRangeMenu();
        self.updateUi({ range: value === 'auto' ? 'auto' : Number(value) });
      });
    });
    document.addEventListener('pointerdown', function (event) {
      if (rangeMenu.hidden) return;
      var target = event.target;
      if (rangeButton.contains(target) || rangeMenu.contains(target)) return;
      hideRangeMenu();
    });

    on('preset-search', 'input', function () {
      self.renderPresets();
    });
    on('preset-prev', 'click', function () {
      self.stepPreset(-1);
    });
    on('preset-next', 'click', function () {
      self.stepPreset(1);
    });
    on('save-form', 'submit', function (event) {
      event.preventDefault(); // the form never navigates
      self.savePreset();
    });

    on('help', 'click', function () {
      renderManual(byId('manual-content'), self.ui.language);
      self.closeDialog(byId('settings-dialog'));
      self.openDialog('help-dialog');
    });
    on('about', 'click', function () {
      self.closeDialog(byId('settings-dialog'));
      self.openDialog('about-dialog');
    });
    all('.back-settings').forEach(function (button) {
      button.addEventListener('click', function () {
        var dialog = button.closest ? button.closest('dialog') : null;
        self.closeDialog(dialog);
        self.openDialog('settings-dialog');
      });
    });
    on('reset-window', 'click', function () {
      self.updateUi({ scale: 1 });
    });

    document.addEventListener('keydown', function (event) {
      self.handleShortcut(event);
    });

    bindTooltips(this);

    window.addEventListener('resize', function () {
      self.resize();
    });

    onFrame(function (frame) {
      self.onFrame(frame);
    });

    document.addEventListener('visibilitychange', function () {
      if (pageHidden()) self.endAudition();
    });
    window.addEventListener('pagehide', function () {
      self.endAudition();
    });
    window.addEventListener('blur', function () {
      self.endAudition();
      self.knobs.forEach(function (knob) {
        knob.cancel();
      });
      if (self.graph && self.graph.drag) {
        self.graph.drag = null;
        self.end();
        self.graph.draw();
      }
    });
  };

  // ====================================================== 9. Browser preview
  // Answers every command when the pages run outside the plug-in.

  var previewStorageKey = 'velto-eq-preview-ui';
  var previewInstance = null;

  function loadPreview() {
    if (!previewInstance) previewInstance = createPreview();
    return previewInstance.preview;
  }

  function previewHasDemo() {
    try {
      return new URLSearchParams(window.location.search).has('demo');
    } catch (error) {
      return /[?&]demo(=|&|$)/.test(String(window.location && window.location.search));
    }
  }

  function createPreview() {
    var values = {};
    var schema = {};

    function add(id, min, max, step, initial, skew, choices) {
      var entry = { min: min, max: max, step: step, initial: initial, skew: skew === undefined ? 1 : skew };
      if (choices) entry.choices = choices.slice();
      schema[id] = entry;
      values[id] = initial;
    }

    var firstFrequencies = [40, 150, 500, 2000, 5000, 10000];
    var typeChoices = ['Bell', 'Low Shelf', 'High Shelf', 'Low Cut', 'High Cut'];
    var slopeChoices = ['12 dB/oct', '24 dB/oct', '36 dB/oct', '48 dB/oct'];
    var placementChoices = ['Stereo', 'Left', 'Right', 'Mid', 'Side'];
    for (var n = 1; n <= 24; n += 1) {
      var b = 'band' + n;
      add(b + '_present', 0, 1, 1, 0);
      add(b + '_enabled', 0, 1, 1, 0);
      add(b + '_solo', 0, 1, 1, 0);
      add(b + '_freq', 20, 20000, 1, n <= 6 ? firstFrequencies[n - 1] : 1000, 0.25);
      add(b + '_gain', -24, 24, 0.1, 0);
      add(b + '_q', 0.1, 40, 0.01, 1, 0.5);
      add(b + '_type', 0, 4, 1, n === 1 ? 1 : n === 6 ? 2 : 0, 1, typeChoices);
      add(b + '_dynamic', 0, 1, 1, 0);
      add(b + '_dyn_range', 0, 24, 0.1, 6);
      add(b + '_dyn_threshold', -60, 0, 0.1, -24);
      add(b + '_dyn_auto', 0, 1, 1, 1);
      add(b + '_dyn_upward', 0, 1, 1, 0);
      add(b + '_slope', 0, 3, 1, 0, 1, slopeChoices);
      add(b + '_placement', 0, 4, 1, 0, 1, placementChoices);
    }
    ['input_gain_l', 'input_gain_r', 'output_gain_l', 'output_gain_r'].forEach(function (id) {
      add(id, -24, 24, 0.1, 0);
    });
    ['phase_invert', 'eq_mode', 'global_bypass', 'auto_gain'].forEach(function (id) {
      add(id, 0, 1, 1, 0);
    });
    add('character_mode', 0, 2, 1, 0, 1, ['Clean', 'Tube', 'Discrete']);
    add('linear_quality', 0, 2, 1, 0, 1, ['Daily', 'High precision', 'Extreme']);

    var ui = { theme: 'light', language: 'en', scale: 1, tips: 'follow', spectrum: true, range: 12, outputLink: true };
    try {
      var saved = JSON.parse(window.localStorage.getItem(previewStorageKey));
      assignSafe(ui, saved);
    } catch (error) {
      // unreadable storage: keep the defaults
    }

    var demo = previewHasDemo();
    if (demo) {
      for (var d = 1; d <= 6; d += 1) {
        values['band' + d + '_present'] = 1;
        values['band' + d + '_enabled'] = 1;
      }
      values.band1_type = 3;
      values.band1_freq = 55;
      [2.5, -3.8, 3, -2.4, 1.8].forEach(function (gain, index) {
        values['band' + (index + 2) + '_gain'] = gain;
      });
      values.band3_q = 2.2;
    }

    var ab = 'A';
    var preset = 'Default Settings';
    var baseline = JSON.stringify(values);
    var transaction = null;
    var history = [];
    var redo = [];
    var slots = new Map([
      ['A', copyJson(values)],
      ['B', copyJson(values)],
    ]);
    var presets = [
      { id: 'factory:0', name: 'Default Settings' },
      { id: 'factory:1', name: 'Vocal Focus' },
      { id: 'factory:2', name: 'Warm Mix' },
    ];
    var userPresets = new Map();
    var context = null;
    var contextFailed = false;

    function replaceValues(source) {
      Object.keys(values).forEach(function (id) {
        if (hasOwn(source, id)) values[id] = source[id];
      });
    }

    function beginTransaction() {
      if (!transaction) transaction = copyJson(values);
    }

    function endTransaction() {
      if (transaction && JSON.stringify(values) !== JSON.stringify(transaction)) {
        history.push(transaction);
        redo.length = 0;
      }
      transaction = null;
    }

    function inTransaction(action) {
      var opened = !transaction;
      if (opened) beginTransaction();
      try {
        return action();
      } finally {
        if (opened) endTransaction();
      }
    }

    function writeChecked(id, value) {
      if (!hasOwn(schema, id) || !isFiniteNumber(value) || value < schema[id].min || value > schema[id].max) {
        throw new Error('参数超出范围');
      }
      values[id] = value;
    }

    function audioContext() {
      if (context || contextFailed) return context;
      var Offline = window.OfflineAudioContext || window.webkitOfflineAudioContext;
      try {
        context = Offline ? new Offline(2, 512, 48000) : null;
      } catch (error) {
        context = null;
      }
      contextFailed = !context;
      return context;
    }

    var curvePoints = null;
    function points() {
      if (!curvePoints) {
        curvePoints = new Float32Array(320);
        for (var i = 0; i < 320; i += 1) curvePoints[i] = 20 * Math.pow(1000, i / 319);
      }
      return curvePoints;
    }

    var biquadKinds = ['peaking', 'lowshelf', 'highshelf', 'highpass', 'lowpass'];

    function response(kind, frequency, gain, q, multiplier) {
      var ctx = audioContext();
      if (!ctx) return null;
      var filter = ctx.createBiquadFilter();
      filter.type = kind;
      filter.frequency.value = frequency;
      filter.gain.value = gain;
      filter.Q.value = q;
      var at = points();
      var magnitude = new Float32Array(at.length);
      var phase = new Float32Array(at.length);
      filter.getFrequencyResponse(at, magnitude, phase);
      var curve = new Array(at.length);
      for (var i = 0; i < at.length; i += 1) {
        curve[i] = 20 * Math.log10(Math.max(1e-8, magnitude[i])) * multiplier;
      }
      return curve;
    }

    function previewFrame() {
      var latencies = [10626, 272162, 544418];
      var frame = {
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
        meters: demo ? [-19.3, -20.6] : [-100, -100],
        trackName: '',
        linearLatencies: latencies.slice(),
        sampleRate: 48000,
        latency: isOn(values.eq_mode) ? latencies[values.linear_quality] : 4,
        linearQuality: values.linear_quality,
      };
      for (var n = 1; n <= 24; n += 1) {
        var b = 'band' + n;
        if (!isOn(values[b + '_present'])) continue;
        var type = values[b + '_type'];
        var cut = type === 3 || type === 4;
        var frequency = values[b + '_freq'];
        var q = values[b + '_q'];
        var curve = response(
          biquadKinds[type] || 'peaking',
          frequency,
          values[b + '_gain'],
          cut ? 0.707 * q : q,
          cut ? values[b + '_slope'] + 1 : 1
        );
        if (curve) frame.curves[n] = curve;
        if (isOn(values[b + '_dynamic']) && isOn(values[b + '_enabled']) && type < 3) {
          var range = values[b + '_dyn_range'];
          var upward = isOn(values[b + '_dyn_upward']);
          var reduction = demo ? Math.min(3, 0.35 * range) * (upward ? -1 : 1) : 0;
          frame.dynamicReduction[n] = reduction;
          frame.dynamicDetector[n] = demo ? -21 : -120;
          frame.dynamicThreshold[n] = isOn(values[b + '_dyn_auto']) ? -25 : values[b + '_dyn_threshold'];
          frame.dynamicReady[n] = demo;
          var dynamicCurve = response(biquadKinds[type], frequency, -reduction, q, 1);
          var rangeCurve = response(biquadKinds[type], frequency, upward ? range : -range, q, 1);
          if (dynamicCurve) frame.dynamicCurves[n] = dynamicCurve;
          if (rangeCurve) frame.rangeCurves[n] = rangeCurve;
        }
      }
      if (demo) {
        for (var i = 0; i < 320; i += 1) {
          var level = -45 - 0.085 * i + 6 * Math.sin(0.037 * i) + 2 * Math.sin(0.6 * i);
          frame.spectrum.push(level);
          frame.inputSpectrum.push(level + 1.5);
          frame.spectrumPeak.push(level + 3 + 1.2 * Math.sin(0.11 * i));
        }
      }
      return frame;
    }

    function state() {
      return {
        values: copyJson(values),
        ui: copyJson(ui),
        ab: ab,
        preset: preset,
        dirty: JSON.stringify(values) !== baseline,
        canUndo: history.length > 0,
        canRedo: redo.length > 0,
        frame: previewFrame(),
      };
    }

    function stored(key, value) {
      try {
        window.localStorage.setItem(key, value);
      } catch (error) {
        // storage unavailable: the setting lasts for this page only
      }
    }

    var commands = {
      initialize: function () {
        var reply = state();
        reply.schema = copyJson(schema);
        reply.presets = copyJson(presets);
        return reply;
      },
      state: function () {
        return state();
      },
      audition: function () {
        return true;
      },
      begin: function () {
        beginTransaction();
        return true;
      },
      end: function () {
        endTransaction();
        return state();
      },
      set: function (data) {
        inTransaction(function () {
          writeChecked(String(data.id), data.value);
        });
        return true;
      },
      setMany: function (data) {
        var batch = isObject(data.values) ? data.values : {};
        inTransaction(function () {
          Object.keys(batch).forEach(function (id) {
            writeChecked(id, batch[id]);
          });
        });
        return true;
      },
      ui: function (data) {
        assignSafe(ui, data);
        stored(previewStorageKey, JSON.stringify(ui));
        return state();
      },
      undo: function () {
        endTransaction();
        if (history.length > 0) {
          redo.push(copyJson(values));
          replaceValues(history.pop());
        }
        return state();
      },
      redo: function () {
        endTransaction();
        if (redo.length > 0) {
          history.push(copyJson(values));
          replaceValues(redo.pop());
        }
        return state();
      },
      ab: function (data) {
        endTransaction();
        slots.set(ab, copyJson(values));
        ab = data.slot;
        if (slots.has(ab)) replaceValues(slots.get(ab));
        return state();
      },
      copyAB: function () {
        slots.set(ab === 'A' ? 'B' : 'A', copyJson(values));
        return state();
      },
      addBand: function (data) {
        var n = -1;
        for (var b = 1; b <= 24 && n < 0; b += 1) {
          if (values['band' + b + '_present'] === 0) n = b;
        }
        if (n < 0) throw new Error('已达到 24 段');
        inTransaction(function () {
          var frequency = Number(data.freq);
          if (!data.freq || !isFinite(frequency)) frequency = 1000;
          frequency = clamp(frequency, 20, 20000);
          var type = data.type !== undefined ? data.type : frequency <= 45 ? 3 : frequency >= 10000 ? 2 : 0;
          var gain = type === 3 || type === 4 ? 0 : Number(data.gain) || 0;
          var b = 'band' + n + '_';
          [
            ['present', 1],
            ['enabled', 1],
            ['solo', 0],
            ['type', type],
            ['slope', 0],
            ['placement', 0],
            ['freq', frequency],
            ['gain', gain],
            ['q', 1],
            ['dynamic', 0],
            ['dyn_range', 6],
            ['dyn_threshold', -24],
            ['dyn_auto', 1],
            ['dyn_upward', 0],
          ].forEach(function (field) {
            values[b + field[0]] = field[1];
          });
        });
        var reply = state();
        reply.selected = n;
        return reply;
      },
      deleteBand: function (data) {
        inTransaction(function () {
          ['present', 'enabled', 'solo'].forEach(function (field) {
            var id = 'band' + data.band + '_' + field;
            if (hasOwn(schema, id)) values[id] = 0; // nothing is made up for a band that does not exist
          });
        });
        var reply = state();
        reply.selected = -1;
        return reply;
      },
      loadPreset: function (data) {
        var id = String(data.id);
        inTransaction(function () {
          if (userPresets.has(id)) {
            replaceValues(userPresets.get(id));
          } else {
            Object.keys(schema).forEach(function (key) {
              values[key] = schema[key].initial;
            });
            if (id === 'factory:1' || id === 'factory:2') {
              for (var n = 1; n <= 6; n += 1) {
                values['band' + n + '_present'] = 1;
                values['band' + n + '_enabled'] = 1;
              }
            }
            if (id === 'factory:1') {
              values.band1_type = 3;
              values.band1_freq = 80;
              values.band3_gain = -3;
              values.band4_gain = 2.5;
              values.band6_gain = 2;
            } else if (id === 'factory:2') {
              values.band2_gain = 2;
              values.band3_gain = -2;
              values.band6_gain = -1.5;
            }
          }
        });
        var entry = presets.filter(function (item) {
          return item.id === id;
        })[0];
        preset = entry ? entry.name : 'Default Settings';
        baseline = JSON.stringify(values);
        return state();
      },
      savePreset: function (data) {
        var name = typeof data.name === 'string' ? data.name.trim() : '';
        if (!name || /[/\\:]/.test(name)) throw new Error('预设名称无效');
        if (presets.some(function (item) {
          return item.name === name;
        })) throw new Error('同名预设已存在');
        var id = 'user:' + name;
        presets.push({ id: id, name: name });
        userPresets.set(id, copyJson(values));
        preset = name;
        baseline = JSON.stringify(values);
        var reply = state();
        reply.presets = copyJson(presets);
        return reply;
      },
    };

    function preview(command, data) {
      return new Promise(function (resolve) {
        var name = String(command);
        if (!hasOwn(commands, name)) throw new Error('未知请求');
        resolve(commands[name](isObject(data) ? data : {}));
      });
    }

    return { preview: preview, previewFrame: previewFrame };
  }

  // ============================================================ 10. Start-up

  var app = new App();
  var ready = app.start();

  // Lets the unit tests reach the script's parts when they load it in a
  // CommonJS-style sandbox; a page has no `module`, so nothing changes there.
  if (typeof module === 'object' && module !== null && typeof module.exports === 'object') {
    module.exports = {
      App: App,
      app: app,
      ready: ready,
      callNative: callNative,
      translations: translations,
      spectrumDefaults: spectrumDefaults,
      glyphs: glyphs,
      icon: icon,
      applyIcons: applyIcons,
    };
  }
})();
