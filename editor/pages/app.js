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

  // Deep equality of data as JSON carries it (objects, arrays, texts, numbers).
  function sameData(a, b) {
    if (a === b) return true;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    var keys = Object.keys(a);
    if (keys.length !== Object.keys(b).length) return false;
    for (var i = 0; i < keys.length; i += 1) {
      if (!hasOwn(b, keys[i]) || !sameData(a[keys[i]], b[keys[i]])) return false;
    }
    return true;
  }

  // Two frames that differ at most in the state they carry.
  function sameFrame(a, b) {
    if (!isObject(a) || !isObject(b)) return false;
    var keys = Object.keys(b).filter(function (key) {
      return key !== 'state';
    });
    if (keys.length !== Object.keys(a).filter(function (key) {
      return key !== 'state';
    }).length) return false;
    for (var i = 0; i < keys.length; i += 1) {
      if (!hasOwn(a, keys[i]) || !sameData(a[keys[i]], b[keys[i]])) return false;
    }
    return true;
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
  // The plot: grid, spectra with their ballistics, the summed response computed
  // on the page, band nodes, the piano strip and the hover peak grab.

  var cutQ = [
    [0.70710678],
    [1.306563, 0.541196],
    [1.931852, 0.707107, 0.517638],
    [2.562915, 0.899976, 0.601345, 0.509796],
  ];

  var spectrumStops = [
    '#ec5265', '#f17449', '#f89b42', '#eec94c', '#add755',
    '#53c891', '#3ac5ba', '#46b9e3', '#648eec', '#7881ed',
  ];

  var noteNames = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'];

  var stopChannels = spectrumStops.map(function (hex) {
    return [parseInt(hex.slice(1, 3), 16), parseInt(hex.slice(3, 5), 16), parseInt(hex.slice(5, 7), 16)];
  });

  function log2(value) {
    return Math.log(value) / Math.LN2;
  }

  function isCut(type) {
    return type === 3 || type === 4;
  }

  // ------------------------------------------------------- band response

  // Analogue second-order prototype of one stage, in dB.
  function magnitudeDb(type, cutoff, q, gain, frequency) {
    var linear = Math.pow(10, gain / 20);
    var A = Math.sqrt(linear);
    var w = frequency / cutoff;
    var d = 1 / Math.max(0.01, q);
    if (type === 0) d /= A;
    else if (type === 1) w *= Math.sqrt(A);
    else if (type === 2) w /= Math.sqrt(A);
    var re0 = 1 - w * w;
    var im0 = d * w;
    var s = re0 * re0 + im0 * im0;
    var lpRe = re0 / s;
    var lpIm = -im0 / s;
    var hpRe = -w * w * lpRe;
    var hpIm = -w * w * lpIm;
    var bpRe = (w * im0) / s;
    var bpIm = (w * re0) / s;
    var hRe;
    var hIm;
    if (type === 3) {
      hRe = hpRe;
      hIm = hpIm;
    } else if (type === 4) {
      hRe = lpRe;
      hIm = lpIm;
    } else if (type === 0) {
      hRe = 1 + (linear - 1) * d * bpRe;
      hIm = (linear - 1) * d * bpIm;
    } else {
      var shelfRe = type === 1 ? lpRe : hpRe;
      var shelfIm = type === 1 ? lpIm : hpIm;
      hRe = 1 + d * (A - 1) * bpRe + (linear - 1) * shelfRe;
      hIm = d * (A - 1) * bpIm + (linear - 1) * shelfIm;
    }
    return 20 * Math.log10(Math.max(1e-10, Math.sqrt(hRe * hRe + hIm * hIm)));
  }

  function curveFrequency(i, count) {
    return 20 * Math.pow(1000, i / (count - 1));
  }

  function responseCurve(type, frequency, gain, q, slope, count) {
    if (slope === undefined) slope = 0;
    if (count === undefined) count = 320;
    var stages;
    if (isCut(type)) {
      var row = cutQ[clamp(Math.floor(slope) || 0, 0, 3)];
      stages = row.map(function (stageQ, index) {
        return [index === 0 ? stageQ * q : stageQ, 0];
      });
    } else {
      stages = [[type === 0 ? q : q * 0.70710678, gain]];
    }
    var curve = new Array(count);
    for (var i = 0; i < count; i += 1) {
      var f = curveFrequency(i, count);
      var sum = 0;
      for (var k = 0; k < stages.length; k += 1) sum += magnitudeDb(type, frequency, stages[k][0], stages[k][1], f);
      curve[i] = sum;
    }
    return curve;
  }

  // ------------------------------------------------------------ pitch

  function freqToMidi(f) {
    return 69 + 12 * log2(Math.max(1, f) / 440);
  }

  function midiToFreq(m) {
    return 440 * Math.pow(2, (m - 69) / 12);
  }

  function midiToNoteName(m) {
    var index = ((m % 12) + 12) % 12;
    return noteNames[index] + (Math.floor(m / 12) - 1);
  }

  function isBlackKey(m) {
    var index = ((m % 12) + 12) % 12;
    return index === 1 || index === 3 || index === 6 || index === 8 || index === 10;
  }

  // ------------------------------------------------------------ colours

  function frequencyColour(f, dark) {
    var p = clamp(Math.log(f / 20) / Math.log(1000), 0, 1) * 9;
    if (!isFinite(p)) p = 0;
    var i = Math.min(8, Math.floor(p));
    var t = p - i;
    var factor = dark ? 1 : 0.78;
    var channels = [0, 1, 2].map(function (c) {
      var value = stopChannels[i][c] + (stopChannels[i + 1][c] - stopChannels[i][c]) * t;
      return Math.round(value * factor);
    });
    return 'rgb(' + channels.join(',') + ')';
  }

  function colourChannels(colour) {
    var numbers = String(colour).match(/-?\d+(\.\d+)?/g) || ['0', '0', '0'];
    return numbers.slice(0, 3).map(Number);
  }

  // Writes that repeat at every paint or frame touch the element only when the
  // value changes, so unchanged views cause no style or layout work.
  function setStyle(element, name, value) {
    if (!element || !element.style) return;
    var cache = element.veltoStyle || (element.veltoStyle = {});
    if (cache[name] === value) return;
    cache[name] = value;
    if (name.indexOf('--') === 0) element.style.setProperty(name, value);
    else element.style[name] = value;
  }

  function forgetStyle(element, name) {
    if (!element || !element.style) return;
    if (element.veltoStyle) delete element.veltoStyle[name];
    element.style.removeProperty(name);
  }

  function setText(element, text) {
    if (element && element.textContent !== text) element.textContent = text;
  }

  function setAttribute(element, name, value) {
    if (element && element.getAttribute(name) !== value) element.setAttribute(name, value);
  }

  function setHidden(element, hidden) {
    if (element && element.hidden !== Boolean(hidden)) element.hidden = Boolean(hidden);
  }

  function setBandColour(element, colour) {
    if (!element || !element.style) return;
    var c = colourChannels(colour);
    setStyle(element, '--band', colour);
    setStyle(element, '--band-r', String(c[0]));
    setStyle(element, '--band-g', String(c[1]));
    setStyle(element, '--band-b', String(c[2]));
    setStyle(element, '--band-a', '1');
  }

  function translucentColour(colour, opacity) {
    var c = colourChannels(colour);
    return 'rgba(' + c[0] + ',' + c[1] + ',' + c[2] + ',' + opacity + ')';
  }

  // ------------------------------------------------------------ scales

  // Gain scale of the plot: "auto" follows the largest bell or shelf gain.
  function autoRange(ui, values, bands) {
    if (ui.range !== 'auto') return isFiniteNumber(ui.range) && ui.range > 0 ? ui.range : 12;
    var largest = 12;
    bands.forEach(function (n) {
      var type = values['band' + n + '_type'];
      if (isCut(type)) return;
      var gain = Math.abs(values['band' + n + '_gain']);
      if (isFinite(gain)) largest = Math.max(largest, gain);
    });
    return largest > 24 ? 30 : largest > 12 ? 24 : 12;
  }

  function gainLabel(value) {
    var rounded = Math.round(value * 1000) / 1000;
    if (rounded === 0) return '0';
    return (rounded > 0 ? '+' : '') + String(rounded);
  }

  function frequencyLabel(f) {
    return f >= 1000 ? f / 1000 + 'k' : String(f);
  }

  var minorLines = (function () {
    var lines = [];
    var majors = [50, 100, 200, 500, 1000, 2000, 5000, 10000];
    [10, 100, 1000, 10000].forEach(function (decade) {
      for (var k = 2; k <= 9; k += 1) {
        var f = k * decade;
        if (f > 20 && f < 20000 && majors.indexOf(f) < 0) lines.push(f);
      }
    });
    return lines;
  })();

  var majorLines = [20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000];

  // Places nodes: each at its anchor unless outside the area or within 28 px
  // of one already placed; then the first free point of rings of 29 px.
  // `items` are {band, x, y, fixed} in placement order.
  function placeNodes(items, area) {
    var placed = [];
    var inside = function (x, y) {
      return x >= area.x && x <= area.x + area.width && y >= area.y && y <= area.y + area.height;
    };
    var free = function (x, y) {
      if (!inside(x, y)) return false;
      for (var i = 0; i < placed.length; i += 1) {
        if (Math.hypot(placed[i].x - x, placed[i].y - y) < 28) return false;
      }
      return true;
    };
    items.forEach(function (item) {
      var x = item.x;
      var y = item.y;
      if (!item.fixed && !free(x, y)) {
        var found = false;
        for (var r = 1; r <= 11 && !found; r += 1) {
          for (var dx = -r; dx <= r && !found; dx += 1) {
            for (var dy = -r; dy <= r && !found; dy += 1) {
              if (Math.max(Math.abs(dx), Math.abs(dy)) !== r) continue;
              var px = item.x + dx * 29;
              var py = item.y + dy * 29;
              if (free(px, py)) {
                x = px;
                y = py;
                found = true;
              }
            }
          }
        }
      }
      placed.push({ band: item.band, x: x, y: y, anchorX: item.x, anchorY: item.y });
    });
    return placed;
  }

  // ------------------------------------------------------ spectrum motion

  function SpectrumMotion() {
    this.values = [];
    this.targets = [];
    this.time = 0;
  }

  var speedFactors = [0.55, 1, 1.8];

  SpectrumMotion.prototype.update = function (source, now, speed) {
    if (!source || !source.length) {
      this.values = [];
      this.targets = [];
      this.time = now;
      return this.values;
    }
    var clean = new Array(source.length);
    for (var i = 0; i < source.length; i += 1) {
      var v = source[i];
      clean[i] = typeof v === 'number' && isFinite(v) ? clamp(v, -150, 20) : -150;
    }
    this.targets = clean;
    if (clean.length !== this.values.length) {
      this.values = clean.slice();
      this.time = now;
      return this.values;
    }
    var dt = clamp((now - this.time) / 1000, 0, 0.1);
    var factor = speed === 0 || speed === 1 || speed === 2 ? speedFactors[speed] : 1;
    for (var k = 0; k < clean.length; k += 1) {
      var shown = this.values[k];
      var target = clean[k];
      var tau = target - shown > 6 ? 0.028 : target > shown ? 0.085 : 0.22;
      tau *= factor;
      this.values[k] = shown + (target - shown) * (1 - Math.exp(-dt / tau));
    }
    this.time = now;
    return this.values;
  };

  // Ends the glide once every point is close enough to its target (`close`
  // (shown, target, index, count) says when): the points take their targets,
  // and true tells that nothing moves any more.
  SpectrumMotion.prototype.settle = function (close) {
    var values = this.values;
    var targets = this.targets;
    var n = values.length;
    if (targets.length !== n) return false;
    for (var i = 0; i < n; i += 1) {
      if (values[i] !== targets[i] && !close(values[i], targets[i], i, n)) return false;
    }
    for (var k = 0; k < n; k += 1) values[k] = targets[k];
    return true;
  };

  // ------------------------------------------------------- peak finding

  function findSpectrumPeaks(points) {
    var n = points ? points.length : 0;
    if (n < 16) return [];
    var s = new Array(n);
    for (var i = 0; i < n; i += 1) {
      var before = points[Math.max(0, i - 1)];
      var after = points[Math.min(n - 1, i + 1)];
      s[i] = (before + 2 * points[i] + after) / 4;
    }
    var radius = Math.max(3, Math.round(n / 40));
    var candidates = [];
    for (var c = 2; c <= n - 3; c += 1) {
      var value = s[c];
      if (!isFinite(value) || value < -78 || !(value > s[c - 1]) || value < s[c + 1]) continue;
      var left = value;
      var right = value;
      for (var k = 1; k <= radius; k += 1) {
        left = Math.min(left, s[Math.max(0, c - k)]);
        right = Math.min(right, s[Math.min(n - 1, c + k)]);
      }
      var prominence = value - Math.max(left, right);
      if (!(prominence >= 1.2)) continue;
      candidates.push({
        index: c,
        frequency: curveFrequency(c, n),
        db: points[c],
        score: value + Math.min(8, prominence),
      });
    }
    candidates.sort(function (a, b) {
      return b.score - a.score;
    });
    var chosen = [];
    for (var p = 0; p < candidates.length && chosen.length < 5; p += 1) {
      var candidate = candidates[p];
      var apart = chosen.every(function (peak) {
        return Math.abs(log2(candidate.frequency / peak.frequency)) > 0.65;
      });
      if (apart) chosen.push(candidate);
    }
    return chosen.sort(function (a, b) {
      return a.frequency - b.frequency;
    });
  }

  function StablePeakTracker() {
    this.tracks = [];
    this.pending = [];
    this.nextId = 1;
  }

  StablePeakTracker.prototype.update = function (points, now) {
    var self = this;
    var candidates = findSpectrumPeaks(points);
    var initial = this.nextId === 1;
    var octaves = function (a, b) {
      return Math.abs(log2(a / b));
    };
    this.tracks.forEach(function (track) {
      var best = -1;
      var bestDistance = Infinity;
      candidates.forEach(function (candidate, index) {
        var distance = octaves(candidate.frequency, track.frequency);
        if (distance < bestDistance) {
          best = index;
          bestDistance = distance;
        }
      });
      if (best < 0 || bestDistance > 0.38) return;
      var candidate = candidates.splice(best, 1)[0];
      track.seen = now;
      track.frequency *= Math.pow(2, clamp(0.1 * log2(candidate.frequency / track.frequency), -0.018, 0.018));
      track.db += (candidate.db - track.db) * 0.09;
      track.index = candidate.index;
      track.score = candidate.score;
    });
    this.tracks = this.tracks.filter(function (track) {
      return now - track.seen < 4000;
    });
    var pending = [];
    candidates.forEach(function (candidate) {
      var far = self.tracks.every(function (track) {
        return octaves(candidate.frequency, track.frequency) > 0.65;
      });
      if (!far) return;
      var earlier = self.pending.filter(function (entry) {
        return octaves(entry.frequency, candidate.frequency) <= 0.2;
      })[0];
      var since = earlier ? earlier.since : now;
      if (self.tracks.length < 5 && (initial || now - since >= 700)) {
        self.tracks.push({
          index: candidate.index,
          frequency: candidate.frequency,
          db: candidate.db,
          score: candidate.score,
          id: self.nextId,
          seen: now,
        });
        self.nextId += 1;
      } else {
        pending.push({ index: candidate.index, frequency: candidate.frequency, db: candidate.db, score: candidate.score, since: since });
      }
    });
    this.pending = pending;
    return this.tracks;
  };

  // ------------------------------------------------------- peak focus

  function SpectrumFocus(graph) {
    this.graph = graph;
    this.target = 0;
    this.amount = 0;
    this.peaks = [];
    this.dwell = 0;
    this.anchor = null;
    this.tracker = new StablePeakTracker();
    this.layer = document.createElement('div');
    this.layer.id = 'spectrum-peaks';
    var parent = graph.canvas && graph.canvas.parentNode;
    if (parent) parent.appendChild(this.layer);
  }

  SpectrumFocus.prototype.focused = function () {
    return this.target === 1;
  };

  SpectrumFocus.prototype.cancelDwell = function () {
    if (this.dwell) clearTimeout(this.dwell);
    this.dwell = 0;
    this.anchor = null;
  };

  SpectrumFocus.prototype.hover = function (event) {
    if (this.focused()) return;
    var graph = this.graph;
    var app = graph.app;
    if (!app.values) return;
    var piano = byId('piano-toggle');
    var onPiano = piano && event.target && piano.contains && piano.contains(event.target);
    var targetOk = event.target === graph.canvas || event.target === this.layer;
    var p = graph.point(event);
    var points = graph.spectrumValues;
    if (!app.ui.spectrum || !app.ui.spectrumGrab || graph.drag || onPiano || !targetOk || !graph.inside(p) || !points.length || graph.nodeNear(p, 30)) {
      this.cancelDwell();
      return;
    }
    var area = graph.area;
    var n = points.length;
    var index = Math.round(((p.x - area.x) / area.width) * (n - 1));
    var half = Math.max(4, Math.round((18 / area.width) * (n - 1)));
    var highest = -150;
    var found = false;
    var loudest = -Infinity;
    for (var i = 0; i < n; i += 1) {
      if (points[i] > loudest) loudest = points[i];
      if (i >= index - half && i <= index + half && isFinite(points[i]) && (!found || points[i] > highest)) {
        highest = points[i];
        found = true;
      }
    }
    if (p.y < graph.spectrumY(highest) - 36 || !(loudest > -78)) {
      this.cancelDwell();
      return;
    }
    if (this.anchor && Math.hypot(p.x - this.anchor.x, p.y - this.anchor.y) <= 16) return;
    this.cancelDwell();
    var self = this;
    this.anchor = p;
    this.dwell = setTimeout(function () {
      self.dwell = 0;
      self.anchor = null;
      self.enter();
    }, 320);
  };

  SpectrumFocus.prototype.enter = function () {
    var graph = this.graph;
    var app = graph.app;
    if (!app.values) return;
    var candidates = findSpectrumPeaks(graph.spectrumValues);
    var tracks = this.tracker.update(graph.spectrumValues, Date.now());
    if (candidates.length === 0) candidates = tracks.slice();
    if (!app.ui.spectrum || candidates.length === 0) return;
    this.cancelDwell();
    this.clearButtons();
    this.target = 1;
    this.amount = 0.2;
    if (graph.nodes) graph.nodes.classList.add('spectrum-focused');
    setHidden(byId('cursor-value'), true);
    var self = this;
    this.peaks = candidates.map(function (peak) {
      var button = document.createElement('button');
      button.type = 'button';
      button.className = 'spectrum-peak';
      var label = document.createElement('span');
      label.className = 'peak-label';
      var mark = document.createElement('span');
      mark.className = 'candidate-node';
      button.appendChild(label);
      button.appendChild(mark);
      var entry = { peak: peak, button: button, label: label };
      button.addEventListener('pointerdown', function (event) {
        if (event.button !== 0) return;
        event.preventDefault();
        self.activate(event, peak);
      });
      button.addEventListener('click', function (event) {
        if (event.detail === 0) self.activate(null, peak);
      });
      self.layer.appendChild(button);
      return entry;
    });
    this.render();
    graph.draw();
  };

  SpectrumFocus.prototype.clearButtons = function () {
    this.peaks.forEach(function (entry) {
      entry.button.remove();
    });
    this.peaks = [];
  };

  SpectrumFocus.prototype.exit = function () {
    this.cancelDwell();
    var wasFocused = this.focused() || this.peaks.length > 0;
    this.clearButtons();
    this.target = 0;
    this.amount = 0;
    if (this.graph.nodes) this.graph.nodes.classList.remove('spectrum-focused');
    if (wasFocused) this.graph.draw();
  };

  SpectrumFocus.prototype.activate = function (event, peak) {
    var graph = this.graph;
    var app = graph.app;
    if (event) {
      if (app.bands().length >= 24) return;
      this.exit();
      if (graph.canvas.setPointerCapture) {
        try {
          graph.canvas.setPointerCapture(event.pointerId);
        } catch (error) {
          // the pointer is gone already
        }
      }
      var n = app.beginBand(clamp(peak.frequency, 20, 20000), { gain: 0 });
      if (n > 0) graph.startDrag(n, event, false, graph.canvas);
      return;
    }
    this.exit();
    app.command('addBand', { freq: clamp(peak.frequency, 20, 20000), gain: 0 }).then(function () {
      if (app.tools && app.selected > 0) app.tools.show(app.selected);
    });
  };

  function peakLabel(frequency) {
    return frequency >= 1000 ? (frequency / 1000).toFixed(2) + ' kHz' : Math.round(frequency) + ' Hz';
  }

  SpectrumFocus.prototype.render = function () {
    var graph = this.graph;
    var app = graph.app;
    if (!app.ui.spectrum || !app.ui.spectrumGrab) {
      if (this.focused()) this.exit();
      return;
    }
    if (!this.focused()) {
      if (graph.spectrumValues.length) this.tracker.update(graph.spectrumValues, Date.now());
      return;
    }
    var area = graph.area;
    var english = app.ui.language === 'en';
    var full = app.bands().length >= 24;
    var boxes = [];
    this.peaks.forEach(function (entry) {
      var text = peakLabel(entry.peak.frequency);
      setText(entry.label, text);
      entry.button.setAttribute('aria-label', english ? 'Add and drag ' + text : '点击或拖动添加 ' + text + ' 频段');
      entry.button.disabled = full;
      var width = Math.max(76, entry.button.offsetWidth || 76);
      var px = graph.x(entry.peak.frequency);
      var left = clamp(px - width / 2, area.x, area.x + area.width - width);
      var limitTop = function (value) {
        return clamp(value, area.y, area.y + area.height - 44);
      };
      var first = limitTop(graph.spectrumY(entry.peak.db) - 36);
      var top = first;
      var clear = function (candidateTop) {
        return boxes.every(function (box) {
          return !(Math.abs(box.left - left) < 80 && Math.abs(box.top - candidateTop) < 44);
        });
      };
      if (!clear(first)) {
        var offsets = [44, -44, 88, -88, 132, -132, 176];
        var chosen = first;
        for (var i = 0; i < offsets.length; i += 1) {
          var tried = limitTop(first + offsets[i]);
          if (clear(tried)) {
            chosen = tried;
            break;
          }
        }
        top = chosen;
      }
      boxes.push({ left: left, top: top });
      setStyle(entry.button, 'left', left + 'px');
      setStyle(entry.button, 'top', top + 'px');
      setStyle(entry.button, '--point-x', px - left + 'px');
    });
  };

  // ------------------------------------------------------------ the graph

  function Graph(app) {
    var self = this;
    this.app = app;
    this.canvas = byId('response');
    this.nodes = byId('nodes');
    this.buttons = new Map();
    this.range = 12;
    this.area = { x: 36, y: 22, width: 1, height: 1 };
    this.motion = new SpectrumMotion();
    this.preMotion = new SpectrumMotion();
    this.drag = null;
    this.spectrumValues = [];
    this.heldSpectrum = null;
    this.heldPre = null;
    this.curveCache = new Map();
    this.dynamicDisplay = new Map();
    this.lastPaint = 0;
    this.paintRequest = false;
    this.hoverPianoMidi = null;
    this.placed = [];
    this.backing = { width: 0, height: 0 };
    this.layer = null; // the still part of the picture, as drawn last
    this.layerKey = '';
    this.scene = null; // the moving part, as drawn last
    this.look = null;
    this.gradient = null;
    this.animating = false;
    this.resting = false;
    this.frameGap = 1000 / 60;
    this.focus = new SpectrumFocus(this);
    this.bind();
    if (typeof ResizeObserver === 'function' && this.canvas) {
      new ResizeObserver(function () {
        self.draw();
      }).observe(this.canvas);
    }
    watchPixelRatio(function () {
      app.resize();
    });
  }

  // A new device pixel ratio (the window moved to another screen) needs new
  // backing stores, and no resize need come with it; the graph no longer
  // repaints on its own to notice.
  function watchPixelRatio(callback) {
    if (typeof window.matchMedia !== 'function') return;
    var query = window.matchMedia('(resolution: ' + (window.devicePixelRatio || 1) + 'dppx)');
    if (!query) return;
    var changed = function () {
      if (query.removeEventListener) query.removeEventListener('change', changed);
      else if (query.removeListener) query.removeListener(changed);
      callback();
      watchPixelRatio(callback);
    };
    if (query.addEventListener) query.addEventListener('change', changed);
    else if (query.addListener) query.addListener(changed);
  }

  Graph.prototype.size = function () {
    var canvas = this.canvas;
    return { width: canvas ? canvas.clientWidth || 0 : 0, height: canvas ? canvas.clientHeight || 0 : 0 };
  };

  Graph.prototype.updateArea = function () {
    var size = this.size();
    this.area = { x: 36, y: 22, width: Math.max(1, size.width - 76), height: Math.max(1, size.height - 50) };
    return this.area;
  };

  Graph.prototype.x = function (f) {
    return this.area.x + (Math.log(f / 20) / Math.log(1000)) * this.area.width;
  };

  Graph.prototype.frequency = function (x) {
    return 20 * Math.pow(1000, (x - this.area.x) / this.area.width);
  };

  Graph.prototype.y = function (db) {
    return this.area.y + this.area.height * (0.5 - db / (2 * this.range));
  };

  Graph.prototype.spectrumY = function (db) {
    var R = Number(this.app.ui.spectrumRange) || 90;
    return this.area.y + this.area.height * (1 - clamp((db + R) / (R + 12), 0, 1));
  };

  Graph.prototype.point = function (event) {
    var rect = this.canvas.getBoundingClientRect();
    var scale = this.app.scale > 0 ? this.app.scale : 1;
    return { x: (event.clientX - rect.left) / scale, y: (event.clientY - rect.top) / scale };
  };

  Graph.prototype.inside = function (p) {
    var a = this.area;
    return p.x >= a.x && p.x <= a.x + a.width && p.y >= a.y && p.y <= a.y + a.height;
  };

  Graph.prototype.value = function (n, field) {
    return this.app.values['band' + n + '_' + field];
  };

  Graph.prototype.position = function (n) {
    var type = this.value(n, 'type');
    var level = isCut(type) ? Math.max(0, 20 * Math.log10(this.value(n, 'q'))) : this.value(n, 'gain');
    return { x: this.x(this.value(n, 'freq')), y: this.y(clamp(level, -this.range, this.range)) };
  };

  Graph.prototype.nodeNear = function (p, distance) {
    return this.placed.some(function (node) {
      return Math.hypot(node.x - p.x, node.y - p.y) < distance;
    });
  };

  Graph.prototype.anchorNear = function (p, distance) {
    var self = this;
    return this.app.bands().some(function (n) {
      var anchor = self.position(n);
      return Math.hypot(anchor.x - p.x, anchor.y - p.y) < distance;
    });
  };

  Graph.prototype.pianoShown = function () {
    return Boolean(this.app.ui.pianoRoll);
  };

  Graph.prototype.pianoStrip = function () {
    var size = this.size();
    var top = this.area.y + this.area.height + 2;
    return { top: top, height: Math.max(10, size.height - top - 3) };
  };

  // White key span in MIDI numbers (it reaches under the neighbouring black keys).
  function whiteSpan(m) {
    return [isBlackKey(m - 1) ? m - 1 : m - 0.5, isBlackKey(m + 1) ? m + 1 : m + 0.5];
  }

  Graph.prototype.pianoKeyAt = function (p) {
    if (!this.pianoShown()) return null;
    var a = this.area;
    var size = this.size();
    if (p.x < a.x || p.x > a.x + a.width || p.y < a.y + a.height || p.y > size.height) return null;
    var self = this;
    var k = Math.round(freqToMidi(this.frequency(p.x)));
    var strip = this.pianoStrip();
    var within = function (span) {
      return p.x >= self.x(midiToFreq(span[0])) && p.x <= self.x(midiToFreq(span[1]));
    };
    if (p.y <= strip.top + strip.height * 0.62) {
      for (var b = k - 1; b <= k + 1; b += 1) {
        if (isBlackKey(b) && within([b - 0.45, b + 0.45])) return b;
      }
    }
    for (var w = k - 2; w <= k + 2; w += 1) {
      if (!isBlackKey(w) && within(whiteSpan(w))) return w;
    }
    return clamp(k, 16, 135);
  };

  // --------------------------------------------------------- painting

  // A paint draws only what differs from the picture on the canvas: the grid,
  // labels and piano strip (which change with the size, range, theme and band
  // keys) are kept in a layer of their own and copied back; the spectra, curves
  // and leader lines are redrawn over it only when one of them moved. The loop
  // of animation frames runs only while something still glides toward its
  // target, so a page whose picture stands still costs nothing.
  Graph.prototype.draw = function () {
    var self = this;
    if (this.paintRequest) return;
    this.paintRequest = true;
    onNextFrame(function (time) {
      self.paintRequest = false;
      self.paint(typeof time === 'number' ? time : Date.now());
      if (self.animating && !pageHidden()) self.draw();
    }, 16);
  };

  // Forgets the picture on the canvas, so the next paint draws it all anew.
  Graph.prototype.invalidate = function () {
    this.look = null;
    this.layerKey = '';
    this.scene = null;
    this.draw();
  };

  Graph.prototype.context = function () {
    var canvas = this.canvas;
    if (!canvas || typeof canvas.getContext !== 'function') return null;
    var size = this.size();
    if (!(size.width > 0 && size.height > 0)) return null;
    var ratio = Math.min(3, (window.devicePixelRatio || 1) * (this.app.scale || 1));
    var width = Math.round(size.width * ratio);
    var height = Math.round(size.height * ratio);
    if (this.backing.width !== width || this.backing.height !== height) {
      canvas.width = width;
      canvas.height = height;
      this.backing = { width: width, height: height };
      this.layerKey = '';
      this.scene = null;
    }
    var ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.setTransform(width / size.width, 0, 0, height / size.height, 0, 0);
    return ctx;
  };

  function styleValue(element, name, fallback) {
    if (!element || typeof window.getComputedStyle !== 'function') return fallback;
    var value = window.getComputedStyle(element).getPropertyValue(name);
    return value && value.trim() ? value.trim() : fallback;
  }

  // Label and grid colours and the font, read from the styles only when the
  // theme, mode or language of the document changed.
  Graph.prototype.styles = function (dark) {
    var root = document.documentElement;
    var key = [dark, root.getAttribute('data-theme'), root.getAttribute('data-mode'), root.getAttribute('lang')].join('|');
    if (this.look && this.look.key === key) return this.look;
    this.look = {
      key: key,
      label: styleValue(this.canvas, '--muted', dark ? '#b6c1ce' : '#606573'),
      grid: styleValue(this.canvas, '--line', dark ? 'rgba(145,184,199,0.16)' : 'rgba(68,75,97,0.08)'),
      family: styleValue(document.body, 'font-family', 'system-ui, sans-serif'),
    };
    return this.look;
  };

  Graph.prototype.gradientFor = function (ctx, a) {
    var cached = this.gradient;
    if (cached && cached.ctx === ctx && cached.x === a.x && cached.width === a.width) return cached.gradient;
    var gradient = ctx.createLinearGradient(a.x, 0, a.x + a.width, 0);
    spectrumStops.forEach(function (colour, index) {
      gradient.addColorStop(index / 9, colour);
    });
    this.gradient = { ctx: ctx, x: a.x, width: a.width, gradient: gradient };
    return gradient;
  };

  function withHeld(points, held) {
    if (!held || held.length !== points.length) held = points.map(function () {
      return -150;
    });
    for (var i = 0; i < points.length; i += 1) held[i] = Math.max(points[i], held[i]);
    return held;
  }

  function withTilt(points, tilt) {
    if (!tilt) return points.slice();
    var n = points.length;
    return points.map(function (v, i) {
      return v + tilt * log2(curveFrequency(i, n) / 1000);
    });
  }

  function sameNumbers(a, b) {
    if (a === b) return true;
    if (!a || !b || a.length !== b.length) return false;
    for (var i = 0; i < a.length; i += 1) {
      if (a[i] !== b[i]) return false;
    }
    return true;
  }

  // The moving part of a picture: the same scene draws the same pixels.
  // `sameCurves` compares all but the spectra: the scale, the curves and the leader lines.
  function sameCurves(a, b) {
    if (!a || !b) return false;
    var scalars = ['preAlpha', 'mainAlpha', 'fillColour', 'fillAlpha', 'totalAlpha', 'leaderAlpha', 'range', 'spectrumRange'];
    for (var i = 0; i < scalars.length; i += 1) {
      if (a[scalars[i]] !== b[scalars[i]]) return false;
    }
    if (!sameNumbers(a.fill, b.fill) || !sameNumbers(a.total, b.total)) return false;
    if (a.leaders.length !== b.leaders.length) return false;
    for (var k = 0; k < a.leaders.length; k += 1) {
      if (!sameNumbers(a.leaders[k], b.leaders[k])) return false;
    }
    return true;
  }

  function sameScene(a, b) {
    return sameCurves(a, b) && sameNumbers(a.pre, b.pre) && sameNumbers(a.main, b.main);
  }

  // Top of what the spectra of a scene cover, in page pixels.
  Graph.prototype.spectraTop = function (scene) {
    var top = Infinity;
    var self = this;
    [scene.pre, scene.main].forEach(function (points) {
      if (!points) return;
      for (var i = 0; i < points.length; i += 1) top = Math.min(top, self.spectrumY(points[i]));
    });
    return top;
  };

  // Top of the part of the plot to draw again when only the spectra moved: at
  // the higher of their old and new tops, raised above any curve or line that
  // the edge would cut, since a stroke cut by the edge would not be drawn
  // quite as it was drawn whole.
  Graph.prototype.partTop = function (scene, previous) {
    var self = this;
    var a = this.area;
    var spans = [];
    var span = function (points, extra) {
      var low = extra === undefined ? Infinity : extra;
      var high = extra === undefined ? -Infinity : extra;
      for (var i = 0; i < points.length; i += 1) {
        var y = self.y(points[i]);
        low = Math.min(low, y);
        high = Math.max(high, y);
      }
      spans.push([low, high]);
    };
    span(scene.total);
    if (scene.fill) span(scene.fill, this.y(0));
    scene.leaders.forEach(function (line) {
      spans.push([Math.min(line[1], line[3]), Math.max(line[1], line[3])]);
    });
    var top = Math.min(this.spectraTop(scene), this.spectraTop(previous));
    for (var moved = true; moved && top > a.y; ) {
      moved = false;
      for (var k = 0; k < spans.length; k += 1) {
        var edge = top - 2;
        if (edge > spans[k][0] - 3 && edge < spans[k][1] + 3) {
          top = spans[k][0] - 3;
          moved = true;
        }
      }
    }
    return Math.max(a.y, top);
  };

  // A glide ends once what is left of it is less than this part of a device pixel.
  var settledPixel = 0.02;

  Graph.prototype.paint = function (now) {
    var app = this.app;
    var canvasSize = this.size();
    this.animating = false;
    if (!app.values || !(canvasSize.width > 0 && canvasSize.height > 0)) return;
    var ctx = this.context();
    var a = this.updateArea();
    var ui = app.ui;
    var values = app.values;
    var size = this.size();
    var dark = ui.theme === 'dark';
    var bands = app.bands();
    var focusAmount = this.focus.amount;
    var self = this;
    if (!this.drag) this.range = autoRange(ui, values, bands);

    // After a rest the glides take up again from one frame's step, as they
    // would have had the frames never stopped.
    if (this.resting) {
      var since = now - this.frameGap;
      this.motion.time = Math.max(this.motion.time, since);
      this.preMotion.time = Math.max(this.preMotion.time, since);
      if (this.lastPaint) this.lastPaint = Math.max(this.lastPaint, since);
    } else if (this.lastPaint && now > this.lastPaint) {
      this.frameGap = clamp(now - this.lastPaint, 4, 50);
    }
    var devicePixel = this.backing.width > 0 ? size.width / this.backing.width : 1;
    var tolerance = settledPixel * devicePixel;

    // Spectra move at every paint, shown or not.
    var frame = app.frame || {};
    var speed = ui.spectrumSpeed;
    var tilt = Number(ui.spectrumTilt) || 0;
    var spectrumClose = function (shown, target, i, n) {
      var lift = tilt ? tilt * log2(curveFrequency(i, n) / 1000) : 0;
      return Math.abs(self.spectrumY(shown + lift) - self.spectrumY(target + lift)) <= tolerance;
    };
    this.preMotion.update(frame.inputSpectrum, now, speed);
    this.motion.update(frame.spectrum, now, speed);
    // Spectra not shown end their glides at once: nothing of them is seen, and
    // shown again they stand where the glides would have brought them.
    if (!ui.spectrum) {
      spectrumClose = function () {
        return true;
      };
    }
    var spectraSettled = this.preMotion.settle(spectrumClose) & this.motion.settle(spectrumClose);
    var pre = this.preMotion.values.slice();
    var post = this.motion.values.slice();
    var main = ui.spectrumPost ? post : ui.spectrumPre ? pre : [];
    if (app.spectrumHold) {
      if (main.length) main = (this.heldSpectrum = withHeld(main, this.heldSpectrum)).slice();
      if (pre.length) pre = (this.heldPre = withHeld(pre, this.heldPre)).slice();
    }
    this.spectrumValues = withTilt(main, tilt);

    // Band curves and their dynamics.
    var dt = this.lastPaint ? Math.min(100, Math.max(0, now - this.lastPaint)) : 0;
    this.lastPaint = now;
    var gainTolerance = tolerance / (a.height / (2 * this.range));
    var dynamicsSettled = true;
    var soloActive = bands.some(function (n) {
      return isOn(values['band' + n + '_solo']);
    });
    var reductions = isObject(frame.dynamicReduction) ? frame.dynamicReduction : {};
    var total = new Array(320).fill(0);
    var selectedCurve = null;
    var live = new Set(bands);
    Array.from(this.curveCache.keys()).forEach(function (n) {
      if (!live.has(n)) self.curveCache.delete(n);
    });
    Array.from(this.dynamicDisplay.keys()).forEach(function (n) {
      if (!live.has(n)) self.dynamicDisplay.delete(n);
    });
    bands.forEach(function (n) {
      var b = 'band' + n + '_';
      var type = values[b + 'type'];
      var key = [type, values[b + 'freq'], values[b + 'gain'], values[b + 'q'], values[b + 'slope']].join(':');
      var cached = self.curveCache.get(n);
      if (!cached || cached.key !== key) {
        cached = { key: key, curve: responseCurve(type, values[b + 'freq'], values[b + 'gain'], values[b + 'q'], values[b + 'slope'], 320) };
        self.curveCache.set(n, cached);
      }
      var active = isOn(values[b + 'dynamic']) && type < 3 && !app.linearLegacy(n) && !isOn(values.global_bypass);
      var target = active && isFiniteNumber(reductions[n]) ? reductions[n] : 0;
      var shown = self.dynamicDisplay.has(n) ? self.dynamicDisplay.get(n) : target;
      shown += (target - shown) * (1 - Math.exp(-dt / 35));
      if (Math.abs(target - shown) <= gainTolerance) shown = target;
      else dynamicsSettled = false;
      self.dynamicDisplay.set(n, shown);
      var counted = isOn(values[b + 'enabled']) && (!soloActive || isOn(values[b + 'solo']));
      if (!counted) return;
      var dynamicCurve = null;
      if (active && Math.abs(shown) > 1e-6) {
        var dynamicKey = [type, values[b + 'freq'], -shown, values[b + 'q'], values[b + 'slope']].join(':');
        if (cached.dynamicKey !== dynamicKey) {
          cached.dynamicKey = dynamicKey;
          cached.dynamicCurve = responseCurve(type, values[b + 'freq'], -shown, values[b + 'q'], values[b + 'slope'], 320);
        }
        dynamicCurve = cached.dynamicCurve;
      }
      for (var i = 0; i < 320; i += 1) total[i] += cached.curve[i] + (dynamicCurve ? dynamicCurve[i] : 0);
      if (n === app.selected) selectedCurve = cached.curve;
    });
    this.animating = !dynamicsSettled || (Boolean(ui.spectrum) && !spectraSettled);
    this.resting = !this.animating;

    this.placeAndStyleNodes(bands, dark);

    if (ctx) {
      var look = this.styles(dark);
      var piano = this.pianoShown();
      var R = Number(ui.spectrumRange) || 90;
      var layerKey = [
        this.backing.width,
        this.backing.height,
        size.width,
        size.height,
        this.range,
        look.key,
        look.label,
        look.grid,
        look.family,
        piano ? 'piano:' + this.pianoKey(dark) : '',
        ui.spectrum ? (tilt ? 'dB' : 'dBFS') + R : '',
      ].join('|');
      var showFill = selectedCurve && (this.drag || (app.tools && app.tools.visible && app.tools.visible()));
      var scene = {
        range: this.range,
        spectrumRange: R,
        pre: ui.spectrum && ui.spectrumPre && ui.spectrumPost && pre.length > 1 ? withTilt(pre, tilt) : null,
        preAlpha: 0.45 * (1 - focusAmount),
        main: ui.spectrum && this.spectrumValues.length > 1 ? this.spectrumValues : null,
        mainAlpha: (dark ? 0.34 : 0.27) + 0.3 * focusAmount,
        fill: showFill ? selectedCurve : null,
        fillColour: showFill ? frequencyColour(values['band' + app.selected + '_freq'], dark) : '',
        fillAlpha: 0.07 * (1 - focusAmount),
        total: total,
        totalAlpha: (isOn(values.global_bypass) ? 0.3 : 1) * (1 - focusAmount),
        leaderAlpha: 0.4 * (1 - focusAmount),
        leaders: this.placed
          .filter(function (node) {
            return Math.hypot(node.x - node.anchorX, node.y - node.anchorY) > 1;
          })
          .map(function (node) {
            return [node.anchorX, node.anchorY, node.x, node.y, values['band' + node.band + '_freq']];
          }),
      };
      var whole = layerKey !== this.layerKey;
      if (whole) {
        this.paintLayer(dark, look, tilt);
        this.layerKey = layerKey;
      }
      if (whole || !sameScene(scene, this.scene)) {
        // When only the spectra moved, the plot changed no higher than the
        // higher of their old and new tops.
        var top = a.y;
        if (!whole && sameCurves(scene, this.scene)) top = this.partTop(scene, this.scene);
        this.paintScene(ctx, scene, dark, look, whole ? null : { x: a.x, y: top, width: a.width, height: a.y + a.height - top });
        this.scene = scene;
      }
    }

    this.focus.render();
    if (app.tools) app.tools.refresh();
  };

  // What the piano strip shows besides its keys: the band keys and the hovered key.
  Graph.prototype.pianoKey = function (dark) {
    var owners = this.pianoOwners(dark);
    var parts = [this.hoverPianoMidi];
    owners.forEach(function (band, key) {
      parts.push(key + ':' + band.colour + ':' + band.selected);
    });
    return parts.join(',');
  };

  Graph.prototype.pianoOwners = function (dark) {
    var app = this.app;
    var values = app.values;
    var keyColours = new Map();
    var owner = new Map();
    app.bands().forEach(function (n) {
      if (!isOn(values['band' + n + '_enabled'])) return;
      var key = Math.round(freqToMidi(values['band' + n + '_freq']));
      if (!owner.has(key) || n === app.selected) owner.set(key, n);
    });
    owner.forEach(function (n, key) {
      keyColours.set(key, { colour: frequencyColour(values['band' + n + '_freq'], dark), selected: n === app.selected });
    });
    return keyColours;
  };

  // The still layer: grid, gain and frequency labels, piano strip, spectrum scale.
  Graph.prototype.paintLayer = function (dark, look, tilt) {
    var self = this;
    var ui = this.app.ui;
    var a = this.area;
    var size = this.size();
    var layer = this.layer || (this.layer = document.createElement('canvas'));
    if (layer.width !== this.backing.width || layer.height !== this.backing.height) {
      layer.width = this.backing.width;
      layer.height = this.backing.height;
    }
    var ctx = layer.getContext('2d');
    var label = look.label;
    var grid = look.grid;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, layer.width, layer.height);
    ctx.setTransform(layer.width / size.width, 0, 0, layer.height / size.height, 0, 0);
    ctx.font = '10px ' + look.family;
    ctx.lineCap = 'butt';

    ctx.strokeStyle = grid;
    ctx.globalAlpha = 0.45;
    ctx.lineWidth = 0.5;
    ctx.beginPath();
    minorLines.forEach(function (f) {
      var x = Math.round(self.x(f)) + 0.25;
      ctx.moveTo(x, a.y);
      ctx.lineTo(x, a.y + a.height);
    });
    ctx.stroke();
    ctx.globalAlpha = 1;

    ctx.lineWidth = 0.6;
    ctx.fillStyle = label;
    ctx.textAlign = 'right';
    ctx.textBaseline = 'alphabetic';
    for (var step = 0; step <= 8; step += 1) {
      var db = -this.range + (step * this.range) / 4;
      var y = this.y(db);
      ctx.beginPath();
      ctx.moveTo(a.x, y);
      ctx.lineTo(a.x + a.width, y);
      ctx.stroke();
      ctx.fillText(gainLabel(db), a.x - 9, y + 3);
    }

    var piano = this.pianoShown();
    majorLines.forEach(function (f, index) {
      var x = self.x(f);
      ctx.beginPath();
      ctx.moveTo(x, a.y);
      ctx.lineTo(x, a.y + a.height);
      ctx.stroke();
      if (!piano) {
        ctx.textAlign = index === 0 ? 'left' : index === majorLines.length - 1 ? 'right' : 'center';
        ctx.fillText(frequencyLabel(f), x, size.height - 9);
      }
    });

    if (piano) this.drawPianoRoll(ctx, dark, label, grid, look.family);

    if (ui.spectrum) {
      var R = Number(ui.spectrumRange) || 90;
      ctx.textAlign = 'left';
      ctx.fillText(tilt ? 'dB' : 'dBFS', a.x + a.width + 5, 12);
      [0, -R / 3, (-2 * R) / 3, -R].forEach(function (level) {
        ctx.fillText(String(Math.round(level)), a.x + a.width + 5, self.spectrumY(level) + 3);
      });
    }
  };

  // Copies the still layer back and draws the moving part over it: the whole
  // canvas, or only the part of the plot area that changed (with the margin of
  // its strokes) when the still layer is as it was.
  Graph.prototype.paintScene = function (ctx, scene, dark, look, part) {
    var self = this;
    var a = this.area;
    var size = this.size();
    var width = this.backing.width;
    var height = this.backing.height;
    var sx = width / size.width;
    var sy = height / size.height;
    var x0 = 0;
    var y0 = 0;
    var x1 = width;
    var y1 = height;
    if (part) {
      x0 = clamp(Math.floor((part.x - 2) * sx), 0, width);
      y0 = clamp(Math.floor((part.y - 2) * sy), 0, height);
      x1 = clamp(Math.ceil((part.x + part.width + 2) * sx), 0, width);
      y1 = clamp(Math.ceil((part.y + part.height + 2) * sy), 0, height);
    }
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.beginPath();
    ctx.rect(x0, y0, x1 - x0, y1 - y0);
    ctx.clip();
    ctx.clearRect(x0, y0, x1 - x0, y1 - y0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    if (x1 > x0 && y1 > y0) ctx.drawImage(this.layer, x0, y0, x1 - x0, y1 - y0, x0, y0, x1 - x0, y1 - y0);
    ctx.setTransform(sx, 0, 0, sy, 0, 0);
    ctx.lineCap = 'butt';
    ctx.lineJoin = 'miter';

    var gradient = this.gradientFor(ctx, a);
    ctx.save();
    ctx.beginPath();
    ctx.rect(a.x, a.y, a.width, a.height);
    ctx.clip();

    var spectrumLine = function (points, joined) {
      var n = points.length;
      for (var i = 0; i < n; i += 1) {
        var px = a.x + (i / (n - 1)) * a.width;
        var py = self.spectrumY(points[i]);
        if (i === 0 && !joined) ctx.moveTo(px, py);
        else ctx.lineTo(px, py);
      }
    };

    if (scene.pre) {
      ctx.beginPath();
      spectrumLine(scene.pre);
      ctx.strokeStyle = look.label;
      ctx.lineWidth = 0.8;
      ctx.globalAlpha = scene.preAlpha;
      ctx.stroke();
      ctx.globalAlpha = 1;
    }
    if (scene.main) {
      ctx.beginPath();
      ctx.moveTo(a.x, a.y + a.height);
      spectrumLine(scene.main, true);
      ctx.lineTo(a.x + a.width, a.y + a.height);
      ctx.closePath();
      ctx.fillStyle = gradient;
      ctx.globalAlpha = scene.mainAlpha;
      ctx.fill();
      ctx.globalAlpha = 1;
    }

    var curveX = function (i) {
      return a.x + (i / 319) * a.width;
    };
    if (scene.fill) {
      ctx.beginPath();
      ctx.moveTo(curveX(0), this.y(0));
      for (var s = 0; s < 320; s += 1) ctx.lineTo(curveX(s), this.y(scene.fill[s]));
      ctx.lineTo(curveX(319), this.y(0));
      ctx.closePath();
      ctx.fillStyle = scene.fillColour;
      ctx.globalAlpha = scene.fillAlpha;
      ctx.fill();
      ctx.globalAlpha = 1;
    }

    ctx.beginPath();
    for (var t = 0; t < 320; t += 1) {
      var ty = this.y(scene.total[t]);
      if (t === 0) ctx.moveTo(curveX(t), ty);
      else ctx.lineTo(curveX(t), ty);
    }
    ctx.strokeStyle = gradient;
    ctx.lineWidth = 2;
    ctx.lineJoin = 'round';
    ctx.globalAlpha = scene.totalAlpha;
    ctx.stroke();
    ctx.globalAlpha = 1;
    ctx.restore();

    // Leader lines from anchors to displaced nodes.
    scene.leaders.forEach(function (line) {
      ctx.beginPath();
      ctx.moveTo(line[0], line[1]);
      ctx.lineTo(line[2], line[3]);
      ctx.strokeStyle = frequencyColour(line[4], dark);
      ctx.globalAlpha = scene.leaderAlpha;
      ctx.lineWidth = 1;
      ctx.stroke();
      ctx.globalAlpha = 1;
    });
    ctx.restore();
  };

  Graph.prototype.placeAndStyleNodes = function (bands, dark) {
    var self = this;
    var app = this.app;
    var values = app.values;
    var live = new Set(bands);
    Array.from(this.buttons.keys()).forEach(function (n) {
      if (!live.has(n)) {
        self.buttons.get(n).remove();
        self.buttons.delete(n);
      }
    });
    var dragged = this.drag ? this.drag.band : -1;
    var order = bands.slice();
    if (live.has(dragged)) {
      order.splice(order.indexOf(dragged), 1);
      order.unshift(dragged);
    }
    this.placed = placeNodes(
      order.map(function (n) {
        var anchor = self.position(n);
        return { band: n, x: anchor.x, y: anchor.y, fixed: n === dragged };
      }),
      this.area
    );
    var placementNames = (this.app.schema.band1_placement && this.app.schema.band1_placement.choices) || [];
    this.placed.forEach(function (node) {
      var n = node.band;
      var b = 'band' + n + '_';
      var button = self.buttons.get(n);
      if (!button) {
        button = self.bindNode(n);
        self.buttons.set(n, button);
      }
      setBandColour(button, frequencyColour(values[b + 'freq'], dark));
      setStyle(button, 'left', node.x + 'px');
      setStyle(button, 'top', node.y + 'px');
      setAttribute(button, 'aria-selected', n === app.selected ? 'true' : 'false');
      button.classList.toggle('bypassed', !isOn(values[b + 'enabled']));
      button.classList.toggle('dynamic', isOn(values[b + 'dynamic']) && values[b + 'type'] < 3 && !app.linearLegacy(n));
      var placement = Math.floor(values[b + 'placement']) || 0;
      var badge = button.badge;
      setHidden(badge, placement === 0);
      setText(badge, ['', 'L', 'R', 'M', 'S'][placement] || '');
      setAttribute(button, 'data-placement', String(placement));
      setAttribute(button, 'aria-label', app.t('频段') + ' ' + n + ', ' + (placementNames[placement] || ''));
      var shown = Math.abs(self.dynamicDisplay.get(n) || 0);
      var opacity = 0.25 + 0.75 * clamp(shown / Math.max(0.1, values[b + 'dyn_range']), 0, 1);
      setStyle(button, '--dynamic-opacity', opacity.toFixed(3));
    });
  };

  Graph.prototype.drawPianoRoll = function (ctx, dark, label, grid, family) {
    var self = this;
    var a = this.area;
    var strip = this.pianoStrip();
    var keyColours = this.pianoOwners(dark);
    ctx.save();
    ctx.fillStyle = dark ? 'rgba(14,17,22,0.7)' : 'rgba(220,226,236,0.55)';
    ctx.fillRect(a.x, strip.top, a.width, strip.height);
    var left = a.x;
    var right = a.x + a.width;
    var xm = function (m) {
      return self.x(midiToFreq(m));
    };
    ctx.font = '8px ' + family;
    ctx.textAlign = 'center';
    for (var m = 16; m <= 135; m += 1) {
      if (isBlackKey(m)) continue;
      var span = whiteSpan(m);
      var x0 = xm(span[0]);
      var x1 = xm(span[1]);
      if (x1 < left || x0 > right) continue;
      x0 = Math.max(left, x0);
      x1 = Math.min(right, x1);
      if (x1 - x0 < 0.5) continue;
      var band = keyColours.get(m);
      ctx.fillStyle = band
        ? translucentColour(band.colour, band.selected ? 0.88 : 0.62)
        : this.hoverPianoMidi === m
          ? dark ? 'rgba(128,169,242,0.5)' : 'rgba(62,109,196,0.35)'
          : dark ? '#242934' : '#f6f8fc';
      ctx.fillRect(x0, strip.top, x1 - x0, strip.height);
      ctx.lineWidth = 0.75;
      ctx.strokeStyle = dark ? 'rgba(255,255,255,0.12)' : 'rgba(20,26,38,0.16)';
      ctx.strokeRect(x0, strip.top, x1 - x0, strip.height);
      if (m % 12 === 0 && x1 - x0 > 7) {
        ctx.fillStyle = band ? '#fff' : label;
        ctx.fillText('C' + (Math.floor(m / 12) - 1), (x0 + x1) / 2, strip.top + strip.height - 2);
      }
    }
    for (var k = 16; k <= 135; k += 1) {
      if (!isBlackKey(k)) continue;
      var b0 = xm(k - 0.45);
      var b1 = xm(k + 0.45);
      if (b1 < left || b0 > right) continue;
      b0 = Math.max(left, b0);
      b1 = Math.min(right, b1);
      if (b1 - b0 < 0.5) continue;
      var black = keyColours.get(k);
      ctx.fillStyle = black ? black.colour : this.hoverPianoMidi === k ? (dark ? '#6185cc' : '#4b74bd') : dark ? '#0c0f14' : '#2f3745';
      ctx.fillRect(b0, strip.top, b1 - b0, strip.height * 0.62);
      ctx.lineWidth = 0.6;
      ctx.strokeStyle = dark ? 'rgba(255,255,255,0.15)' : 'rgba(0,0,0,0.35)';
      ctx.strokeRect(b0, strip.top, b1 - b0, strip.height * 0.62);
    }
    ctx.lineWidth = 1;
    ctx.strokeStyle = grid;
    ctx.strokeRect(a.x, strip.top, a.width, strip.height);
    ctx.restore();
  };

  // ---------------------------------------------------------- pointer

  Graph.prototype.pressGain = function (p) {
    var a = this.area;
    return clamp(((a.height / 2 - (p.y - a.y)) / a.height) * 2 * this.range, -24, 24);
  };

  Graph.prototype.bind = function () {
    var self = this;
    var canvas = this.canvas;
    var app = this.app;
    if (!canvas) return;
    // Pointer presses carry no click count: the second press of a double-click
    // is one that follows the last within the double-click time, nearby.
    var lastPress = { time: -Infinity, x: 0, y: 0 };
    canvas.addEventListener('pointerdown', function (event) {
      if (event.button !== 0 || !app.values) return;
      var time = event.timeStamp || Date.now();
      var second = time - lastPress.time < 500 && Math.hypot(event.clientX - lastPress.x, event.clientY - lastPress.y) < 6;
      lastPress = second ? { time: -Infinity, x: 0, y: 0 } : { time: time, x: event.clientX, y: event.clientY };
      if (second) return;
      if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
      var p = self.point(event);
      var count = app.bands().length;
      var key = self.pianoKeyAt(p);
      if (key !== null) {
        var f = clamp(midiToFreq(key), 20, 20000);
        if (app.selected > 0 && isOn(app.values['band' + app.selected + '_present'])) {
          app.begin();
          app.set('band' + app.selected + '_freq', f);
          app.end();
          if (app.tools) app.tools.show(app.selected);
        } else if (count < 24) {
          app.beginBand(f);
          app.end();
        }
        return;
      }
      if (self.inside(p) && count < 24) {
        var n = app.beginBand(self.frequency(p.x), { gain: self.pressGain(p) });
        if (n > 0) self.startDrag(n, event, false, canvas);
        return;
      }
      app.select(-1);
    });
    canvas.addEventListener('dblclick', function (event) {
      if (!app.values) return;
      var p = self.point(event);
      if (!self.inside(p) || self.anchorNear(p, 24)) return;
      app.command('addBand', { freq: self.frequency(p.x), gain: self.pressGain(p) });
    });
    canvas.addEventListener('pointermove', function (event) {
      self.hoverCanvas(event);
    });
    canvas.addEventListener('pointerleave', function () {
      if (self.hoverPianoMidi !== null) {
        self.hoverPianoMidi = null;
        self.draw();
      }
      var readout = byId('cursor-value');
      if (readout) readout.hidden = true;
    });
    document.addEventListener('pointermove', function (event) {
      if (self.drag) self.moveDrag(event);
      else self.focus.hover(event);
      if (self.focus.focused() && !self.drag) {
        var rect = canvas.getBoundingClientRect();
        var margin = 8 * (app.scale || 1);
        if (event.clientX < rect.left - margin || event.clientX > rect.right + margin || event.clientY < rect.top - margin || event.clientY > rect.bottom + margin) {
          self.focus.exit();
        }
      }
    });
    var finish = function (event) {
      if (self.drag && event.pointerId === self.drag.pointerId) self.finishDrag(event);
    };
    document.addEventListener('pointerup', finish);
    document.addEventListener('pointercancel', finish);
    canvas.addEventListener('lostpointercapture', finish);
    document.addEventListener(
      'pointerdown',
      function (event) {
        if (!self.focus.focused()) return;
        var target = event.target;
        var onPeak = target && target.closest && target.closest('.spectrum-peak');
        if (!onPeak) self.focus.exit();
      },
      true
    );
    document.addEventListener('keydown', function (event) {
      if (event.key === 'Escape' && self.focus.focused()) self.focus.exit();
    });
    window.addEventListener('blur', function () {
      self.focus.exit();
    });
    document.addEventListener('visibilitychange', function () {
      if (pageHidden()) self.focus.exit();
      self.draw();
    });
  };

  Graph.prototype.hoverCanvas = function (event) {
    var app = this.app;
    if (!app.values) return;
    var p = this.point(event);
    var key = this.pianoKeyAt(p);
    if (key !== this.hoverPianoMidi) {
      this.hoverPianoMidi = key;
      if (this.pianoShown()) this.draw();
    }
    var readout = byId('cursor-value');
    if (!readout) return;
    var width = this.size().width;
    if (key !== null) {
      readout.textContent = midiToNoteName(key) + ' · ' + Math.round(midiToFreq(key)) + ' Hz';
      readout.style.left = clamp(p.x + 12, 0, width - 115) + 'px';
      readout.style.top = Math.max(4, p.y - 28) + 'px';
      readout.hidden = false;
      return;
    }
    if (app.ui.spectrumGrab && this.inside(p) && !this.focus.focused()) {
      var f = this.frequency(p.x);
      var text = Math.round(f) + ' Hz';
      if (this.pianoShown()) text += ' · ' + midiToNoteName(Math.round(freqToMidi(f)));
      readout.textContent = text;
      readout.style.left = clamp(p.x + 12, 0, width - 95) + 'px';
      readout.style.top = p.y + 16 + 'px';
      readout.hidden = false;
      return;
    }
    readout.hidden = true;
  };

  Graph.prototype.startDrag = function (n, event, begin, capture) {
    var app = this.app;
    app.select(n);
    if (begin !== false) app.begin();
    var b = 'band' + n + '_';
    this.drag = {
      band: n,
      pointerId: event.pointerId,
      x: event.clientX,
      y: event.clientY,
      freq: app.values[b + 'freq'],
      gain: app.values[b + 'gain'],
      q: app.values[b + 'q'],
    };
    var element = capture || this.buttons.get(n);
    if (element && element.setPointerCapture) {
      try {
        element.setPointerCapture(event.pointerId);
      } catch (error) {
        // a synthetic or finished pointer cannot be captured
      }
    }
    if (app.tools) app.tools.show(n);
    this.draw();
  };

  Graph.prototype.moveDrag = function (event) {
    var drag = this.drag;
    if (!drag || event.pointerId !== drag.pointerId) return;
    var app = this.app;
    var fine = event.shiftKey ? 0.2 : 1;
    var dx = (event.clientX - drag.x) * fine;
    var dy = (drag.y - event.clientY) * fine;
    drag.x = event.clientX;
    drag.y = event.clientY;
    var scale = app.scale;
    var width = this.area.width * scale;
    var height = this.area.height * scale;
    if (!(width > 0) || !(height > 0)) return;
    var b = 'band' + drag.band + '_';
    var freq = clamp(drag.freq * Math.pow(1000, dx / width), 20, 20000);
    if (isFinite(freq)) {
      drag.freq = freq;
      app.set(b + 'freq', freq);
    }
    if (isCut(app.values[b + 'type'])) {
      var q = clamp(drag.q * Math.pow(10, (2 * dy) / height), 0.1, 40);
      if (isFinite(q)) {
        drag.q = q;
        app.set(b + 'q', q);
      }
    } else {
      var gain = clamp(drag.gain + (dy / height) * this.range * 2, -24, 24);
      if (isFinite(gain)) {
        drag.gain = gain;
        app.set(b + 'gain', gain);
      }
    }
  };

  Graph.prototype.finishDrag = function () {
    var drag = this.drag;
    if (!drag) return;
    this.drag = null;
    var app = this.app;
    app.end();
    if (app.tools) app.tools.show(drag.band);
    this.draw();
  };

  // One gesture writing the listed values.
  function writeGesture(app, writes) {
    app.begin();
    writes.forEach(function (write) {
      app.set(write[0], write[1]);
    });
    return app.end();
  }

  Graph.prototype.bindNode = function (n) {
    var self = this;
    var app = this.app;
    var b = 'band' + n + '_';
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'eq-node';
    button.setAttribute('data-band', String(n));
    button.setAttribute('role', 'tab');
    button.setAttribute('aria-label', app.t('频段') + ' ' + n);
    var number = document.createElement('span');
    number.className = 'node-number';
    number.textContent = (n < 10 ? '0' : '') + n;
    var badge = document.createElement('span');
    badge.className = 'placement-badge';
    badge.hidden = true;
    button.appendChild(number);
    button.appendChild(badge);
    button.badge = badge;
    button.addEventListener('focus', function () {
      var visible = false;
      try {
        visible = button.matches(':focus-visible');
      } catch (error) {
        visible = false;
      }
      if (visible && app.tools) app.tools.show(n);
    });
    button.addEventListener('pointerdown', function (event) {
      if (event.button !== 0) return;
      if (app.tools) app.tools.show(n);
      else app.select(n);
      if (event.altKey || event.metaKey || event.ctrlKey) {
        event.preventDefault();
        if (isCut(app.values[b + 'type'])) writeGesture(app, [[b + 'q', 1]]);
        else writeGesture(app, [[b + 'gain', 0]]);
        return;
      }
      event.preventDefault();
      if (document.activeElement && document.activeElement.blur) document.activeElement.blur();
      self.startDrag(n, event, true, button);
    });
    button.addEventListener('lostpointercapture', function (event) {
      if (self.drag && self.drag.band === n && event.pointerId === self.drag.pointerId) self.finishDrag(event);
    });
    button.addEventListener('contextmenu', function (event) {
      event.preventDefault();
      if (!app.tools) return;
      app.tools.show(n);
      app.tools.expand();
    });
    button.addEventListener(
      'wheel',
      function (event) {
        event.preventDefault();
        var direction = Math.sign(event.deltaY);
        if (!direction) return;
        var factor = event.shiftKey ? 1.016 : 1.08;
        var q = clamp(app.values[b + 'q'] * Math.pow(factor, -direction), 0.1, 40);
        if (isFinite(q)) writeGesture(app, [[b + 'q', q]]);
      },
      { passive: false }
    );
    button.addEventListener('keydown', function (event) {
      var key = event.key;
      if (key === 'Enter') {
        event.preventDefault();
        if (app.tools) app.tools.show(n);
        var picker = byId('node-type-open');
        if (picker && picker.focus) picker.focus();
      } else if (key === 'Delete' || key === 'Backspace') {
        event.preventDefault();
        app.command('deleteBand', { band: n });
      } else if (key === 'ArrowLeft' || key === 'ArrowRight') {
        event.preventDefault();
        var exponent = (key === 'ArrowRight' ? 1 : -1) * (event.shiftKey ? 0.2 : 1);
        writeGesture(app, [[b + 'freq', clamp(app.values[b + 'freq'] * Math.pow(1.02, exponent), 20, 20000)]]);
      } else if (key === 'ArrowUp' || key === 'ArrowDown') {
        event.preventDefault();
        if (isCut(app.values[b + 'type'])) return;
        var delta = (key === 'ArrowUp' ? 1 : -1) * (event.shiftKey ? 0.02 : 0.1);
        writeGesture(app, [[b + 'gain', clamp(app.values[b + 'gain'] + delta, -24, 24)]]);
      }
    });
    if (this.nodes) this.nodes.appendChild(button);
    return button;
  };

  // ========================================================= 6. Page controls
  // Knobs, the floating band toolbar with its fields, pickers and action menu,
  // hold-to-audition, and the band, dynamics and gain controls under the graph.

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

  var bandFields = ['enabled', 'type', 'freq', 'gain', 'q', 'slope', 'placement', 'dynamic', 'dyn_range', 'dyn_threshold', 'dyn_auto', 'dyn_upward', 'dyn_ext'];

  var numberPattern = /^([+-]?(?:\d+(?:\.\d*)?|\.\d+))(?:\s*(khz|hz|db\/oct|db))?$/i;

  // Parses a typed value: a number with an optional unit that must fit `unit`
  // ("Hz" accepts Hz and kHz). Returns the number in the knob's unit, or null.
  function parseEntry(text, unit) {
    var match = numberPattern.exec(String(text).trim());
    if (!match) return null;
    var value = Number(match[1]);
    var typed = match[2] ? match[2].toLowerCase() : '';
    if (!isFinite(value)) return null;
    if (typed) {
      var fits = unit === 'Hz' ? typed === 'hz' || typed === 'khz' : unit === 'dB' ? typed === 'db' : unit === 'dB/oct' ? typed === 'db/oct' : false;
      if (!fits) return null;
      if (typed === 'khz') value *= 1000;
    }
    return value;
  }

  // Knob text: what the readout shows and in which unit.
  function knobText(value, unit) {
    if (unit === 'Hz') {
      if (value >= 1000) return { text: (value / 1000).toFixed(2), unit: 'kHz' };
      return { text: value.toFixed(0), unit: 'Hz' };
    }
    if (unit === 'dB') return { text: value.toFixed(1), unit: 'dB' };
    if (unit === 'dB/oct') return { text: String((Math.round(value) + 1) * 12), unit: 'dB/oct' };
    return { text: value.toFixed(2), unit: unit };
  }

  function knobEditText(value, unit) {
    if (unit === 'dB/oct') return String((Math.round(value) + 1) * 12);
    if (unit === 'Hz') return value.toFixed(0);
    return value.toFixed(2);
  }

  function isQId(id) {
    return /_q$/.test(id);
  }

  // Normalised position of a value on a knob's scale.
  function knobNormalized(id, entry, v) {
    if (isQId(id)) {
      var position = v <= 1 ? 0.5 + (0.5 * Math.log(v)) / Math.log(10) : 0.5 + (0.5 * Math.log(v)) / Math.log(40);
      return clamp(position, 0, 1);
    }
    if (!entry || !(entry.max > entry.min)) return 0;
    var skew = isFiniteNumber(entry.skew) && entry.skew > 0 ? entry.skew : 1;
    return Math.pow(clamp((v - entry.min) / (entry.max - entry.min), 0, 1), skew);
  }

  function knobFromNormalized(id, entry, n) {
    n = clamp(n, 0, 1);
    if (isQId(id)) {
      var q = n <= 0.5 ? Math.pow(10, (n - 0.5) * 2) : Math.pow(40, (n - 0.5) * 2);
      return Math.round(q * 100) / 100;
    }
    if (!entry) return 0;
    var skew = isFiniteNumber(entry.skew) && entry.skew > 0 ? entry.skew : 1;
    var v = entry.min + (entry.max - entry.min) * Math.pow(n, 1 / skew);
    // Snapped to the step, without the binary noise of k x step (4.800000000000001).
    if (entry.step > 0) v = Number((entry.min + Math.round((v - entry.min) / entry.step) * entry.step).toFixed(10));
    return clamp(v, entry.min, entry.max);
  }

  function Knob(container, app, id, label, unit) {
    var self = this;
    this.container = container;
    this.app = app;
    this.id = id;
    this.label = label;
    this.unit = unit;
    this.displayValue = undefined;
    this.autoText = '';
    this.disabled = false;
    this.editing = false;
    this.pointer = null;
    this.y = 0;
    this.n = 0;
    this.size = 0;
    this.drawnKey = ''; // what the canvas shows, as drawn last

    container.classList.add('knob');
    container.setAttribute('data-tip', id);
    this.labelElement = document.createElement('span');
    this.labelElement.className = 'knob-label';
    this.dial = document.createElement('div');
    this.dial.className = 'knob-dial';
    this.dial.setAttribute('role', 'slider');
    this.dial.tabIndex = 0;
    this.canvas = document.createElement('canvas');
    this.dial.appendChild(this.canvas);
    this.readout = document.createElement('div');
    this.readout.className = 'knob-readout';
    this.input = document.createElement('input');
    this.input.className = 'knob-value';
    this.input.type = 'text';
    this.input.setAttribute('inputmode', 'decimal');
    this.input.setAttribute('autocomplete', 'off');
    this.input.setAttribute('spellcheck', 'false');
    this.unitElement = document.createElement('span');
    this.unitElement.className = 'knob-unit';
    this.readout.appendChild(this.input);
    this.readout.appendChild(this.unitElement);
    container.appendChild(this.labelElement);
    container.appendChild(this.dial);
    container.appendChild(this.readout);
    this.bind();
    if (typeof ResizeObserver === 'function') {
      new ResizeObserver(function () {
        self.draw();
      }).observe(this.dial);
    }
  }

  Knob.prototype.entry = function () {
    return hasOwn(this.app.schema, this.id) ? this.app.schema[this.id] : null;
  };

  Knob.prototype.current = function () {
    if (this.displayValue !== undefined) return this.displayValue;
    return this.app.values ? this.app.values[this.id] : undefined;
  };

  Knob.prototype.normalized = function () {
    var v = this.current();
    return isFiniteNumber(v) ? knobNormalized(this.id, this.entry(), v) : 0;
  };

  Knob.prototype.fromNormalized = function (n) {
    return knobFromNormalized(this.id, this.entry(), n);
  };

  Knob.prototype.set = function (value) {
    if (!isFiniteNumber(value)) return;
    this.app.set(this.id, value);
  };

  Knob.prototype.write = function (value) {
    if (!isFiniteNumber(value)) return;
    this.app.begin();
    this.set(value);
    this.app.end();
  };

  Knob.prototype.reset = function () {
    var entry = this.entry();
    if (this.disabled || !entry) return;
    this.write(entry.initial);
  };

  Knob.prototype.step = function (direction, fine) {
    var step = this.unit === 'dB/oct' ? 1 / 3 : fine ? 0.002 : 0.01;
    this.write(this.fromNormalized(this.normalized() + direction * step));
  };

  Knob.prototype.bind = function () {
    var self = this;
    var app = this.app;
    var dial = this.dial;
    var input = this.input;
    dial.addEventListener('pointerdown', function (event) {
      if (event.button !== 0) return;
      if (self.disabled) {
        // Only the selected band's knob speaks: with no band selected it still
        // holds the last band's id.
        var b = 'band' + app.selected + '_';
        var selected = app.values && app.selected > 0 && isOn(app.values[b + 'present']);
        if (selected && self.id === b + 'dyn_threshold' && isOn(app.values[b + 'dyn_auto'])) {
          app.notify(app.t('自动阈值由系统跟随；切换到 MANUAL 后可调'));
        }
        return;
      }
      event.preventDefault();
      if (event.altKey || event.metaKey || event.ctrlKey) {
        self.reset();
        return;
      }
      if (dial.focus) dial.focus();
      app.begin();
      self.pointer = event.pointerId;
      self.y = event.clientY;
      self.n = self.normalized();
      try {
        dial.setPointerCapture(event.pointerId);
      } catch (error) {
        // synthetic pointers cannot be captured
      }
      self.container.classList.add('dragging');
    });
    dial.addEventListener('pointermove', function (event) {
      if (self.pointer === null || event.pointerId !== self.pointer) return;
      var scale = app.scale > 0 ? app.scale : 1;
      var travel = (event.shiftKey ? 1200 : 240) * scale;
      self.n = clamp(self.n + (self.y - event.clientY) / travel, 0, 1);
      self.y = event.clientY;
      self.set(self.fromNormalized(self.n));
    });
    var release = function (event) {
      if (self.pointer !== null && event.pointerId === self.pointer) self.cancel();
    };
    dial.addEventListener('pointerup', release);
    dial.addEventListener('pointercancel', release);
    dial.addEventListener('lostpointercapture', release);
    dial.addEventListener('dblclick', function () {
      self.reset();
    });
    dial.addEventListener(
      'wheel',
      function (event) {
        event.preventDefault();
        if (self.disabled) return;
        var direction = Math.sign(event.deltaY);
        if (direction) self.step(-direction, event.shiftKey);
      },
      { passive: false }
    );
    dial.addEventListener('keydown', function (event) {
      var key = event.key;
      var handled = ['Enter', 'ArrowUp', 'ArrowRight', 'ArrowDown', 'ArrowLeft', 'Home', 'End'].indexOf(key) >= 0;
      if (!handled) return;
      event.preventDefault();
      if (self.disabled) return;
      if (key === 'Enter') {
        input.focus();
        input.select();
      } else if (key === 'ArrowUp' || key === 'ArrowRight') {
        self.step(1, event.shiftKey);
      } else if (key === 'ArrowDown' || key === 'ArrowLeft') {
        self.step(-1, event.shiftKey);
      } else {
        self.write(self.fromNormalized(key === 'Home' ? 0 : 1));
      }
    });
    var startEditing = function () {
      if (self.disabled) return;
      var v = self.current();
      if (!isFiniteNumber(v)) return;
      self.editing = true;
      input.value = knobEditText(v, self.unit);
      self.unitElement.textContent = self.unit;
      self.readout.classList.toggle('unitless', self.unit === '');
      self.layoutReadout(input.value);
      input.select();
    };
    input.addEventListener('focus', startEditing);
    input.addEventListener('input', function () {
      self.container.classList.remove('invalid');
      self.layoutReadout(input.value);
    });
    input.addEventListener('keydown', function (event) {
      event.stopPropagation();
      if (event.key === 'Enter') {
        event.preventDefault();
        if (!self.editing) {
          startEditing();
          return;
        }
        if (self.commit()) input.blur();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        self.editing = false;
        self.container.classList.remove('invalid');
        input.blur();
        self.update();
      }
    });
    input.addEventListener('blur', function () {
      if (self.editing) self.commit();
      self.editing = false;
      self.container.classList.remove('invalid');
      self.update();
    });
  };

  // Checks the typed text; a valid value ends editing and is written as one gesture.
  Knob.prototype.commit = function () {
    var entry = this.entry();
    if (!entry) return false;
    var value = parseEntry(this.input.value, this.unit);
    if (value !== null && this.unit === 'dB/oct') {
      value = [12, 24, 36, 48].indexOf(value) >= 0 ? value / 12 - 1 : null;
    }
    if (value === null || value < entry.min || value > entry.max) {
      this.container.classList.add('invalid');
      return false;
    }
    this.editing = false;
    this.container.classList.remove('invalid');
    this.write(value);
    this.update();
    return true;
  };

  Knob.prototype.cancel = function () {
    if (this.pointer === null) return;
    var pointer = this.pointer;
    this.pointer = null;
    try {
      if (this.dial.hasPointerCapture && this.dial.hasPointerCapture(pointer)) this.dial.releasePointerCapture(pointer);
    } catch (error) {
      // already released
    }
    this.container.classList.remove('dragging');
    this.app.end();
  };

  Knob.prototype.rebind = function (id) {
    if (id === this.id) return;
    this.cancel();
    if (this.editing) {
      this.editing = false;
      this.container.classList.remove('invalid');
      if (document.activeElement === this.input) this.input.blur();
    }
    this.id = id;
    this.container.setAttribute('data-tip', id);
    this.update();
  };

  Knob.prototype.setDisabled = function (flag) {
    flag = Boolean(flag);
    if (flag && this.pointer !== null) this.cancel();
    this.disabled = flag;
    this.container.classList.toggle('disabled', flag);
    this.dial.tabIndex = flag ? -1 : 0;
    this.dial.setAttribute('aria-disabled', flag ? 'true' : 'false');
    this.input.disabled = flag;
  };

  Knob.prototype.layoutReadout = function (text) {
    var width = Math.max(3, String(text).length + 0.3);
    this.input.style.width = 'calc(' + width + 'ch + 6px)'; // padding and border on top of the text
    this.unitElement.style.marginLeft = 'calc(' + width / 2 + 'ch + 4px)';
  };

  Knob.prototype.update = function () {
    var entry = this.entry();
    var app = this.app;
    var label = app.t(this.label);
    setText(this.labelElement, label);
    setAttribute(this.dial, 'aria-label', label);
    setAttribute(this.input, 'aria-label', label);
    var v = this.current();
    if (!entry || !isFiniteNumber(v)) return;
    setAttribute(this.dial, 'aria-valuemin', String(entry.min));
    setAttribute(this.dial, 'aria-valuemax', String(entry.max));
    setAttribute(this.dial, 'aria-valuenow', String(v));
    var shown = knobText(v, this.unit);
    if (this.unit === 'dB/oct') setAttribute(this.dial, 'aria-valuetext', shown.text + ' dB/oct');
    else if (this.dial.hasAttribute('aria-valuetext')) this.dial.removeAttribute('aria-valuetext');
    if (this.autoText) shown = { text: this.autoText, unit: '' };
    if (!this.editing) {
      if (this.input.value !== shown.text) this.input.value = shown.text;
      setText(this.unitElement, shown.unit);
      this.layoutReadout(shown.text);
    }
    this.readout.classList.toggle('unitless', (this.editing ? this.unit : shown.unit) === '');
    this.draw();
  };

  function cssValue(style, name, fallbackName, fallback) {
    var value = style ? style.getPropertyValue(name).trim() : '';
    if (!value && fallbackName) value = style ? style.getPropertyValue(fallbackName).trim() : '';
    return value || fallback;
  }

  Knob.prototype.draw = function () {
    drawKnob(this);
  };

  function drawKnob(knob) {
    var canvas = knob.canvas;
    if (!canvas || typeof canvas.getContext !== 'function') return;
    var s = knob.dial.clientWidth || 0;
    if (!s) return;
    var ratio = Math.min(3, (window.devicePixelRatio || 1) * (knob.app.scale || 1));
    var backing = Math.round(s * ratio);
    if (canvas.width !== backing || canvas.height !== backing) {
      canvas.width = backing;
      canvas.height = backing;
      knob.drawnKey = '';
    }
    var ctx = canvas.getContext('2d');
    if (!ctx) return;
    var style = typeof window.getComputedStyle === 'function' ? window.getComputedStyle(knob.container) : null;
    var track = cssValue(style, '--knob-track', '--track', 'rgba(128,128,160,0.3)');
    var accent = cssValue(style, '--knob-accent', '--accent', '#8899cc');
    var tick = cssValue(style, '--knob-tick', '--tick', '#8899aa');
    var pointer = cssValue(style, '--knob-pointer', '--pointer', '#ccd');
    var shadow = cssValue(style, '--knob-shadow', '', 'rgba(0,0,0,0.2)');
    var top = cssValue(style, '--knob-top', '', 'rgba(255,255,255,0.2)');
    var bottom = cssValue(style, '--knob-bottom', '', 'rgba(0,0,0,0.1)');
    var edge = cssValue(style, '--knob-edge', '', 'rgba(140,150,170,0.6)');
    var shine = cssValue(style, '--knob-shine', '', 'rgba(220,225,235,0.6)');
    // Views are refreshed far more often than a knob changes: an unchanged knob
    // is not drawn again.
    var key = [s, backing, knob.normalized(), knob.unit, track, accent, tick, pointer, shadow, top, bottom, edge, shine].join('|');
    if (knob.drawnKey === key) return;
    knob.drawnKey = key;
    ctx.setTransform(backing / s, 0, 0, backing / s, 0, 0);
    ctx.clearRect(0, 0, s, s);
    var c = s / 2;
    var body = 0.335 * s;
    var ring = 0.43 * s;
    var start = 0.75 * Math.PI;
    var end = 2.25 * Math.PI;
    var angle = start + knob.normalized() * 1.5 * Math.PI;
    ctx.lineCap = 'round';
    ctx.strokeStyle = track;
    ctx.lineWidth = 1.5;
    ctx.beginPath();
    ctx.arc(c, c, ring, start, end);
    ctx.stroke();
    if (angle - start > 0.001) {
      ctx.strokeStyle = accent;
      ctx.lineWidth = 1.6;
      ctx.beginPath();
      ctx.arc(c, c, ring, start, angle);
      ctx.stroke();
    }
    var divisions = knob.unit === 'dB/oct' ? 3 : 8;
    ctx.strokeStyle = tick;
    ctx.lineWidth = 1;
    for (var i = 0; i <= divisions; i += 1) {
      var a = start + (i / divisions) * 1.5 * Math.PI;
      var outer = i % 4 === 0 ? ring + 7 : ring + 5.5;
      ctx.beginPath();
      ctx.moveTo(c + Math.cos(a) * (ring + 4), c + Math.sin(a) * (ring + 4));
      ctx.lineTo(c + Math.cos(a) * outer, c + Math.sin(a) * outer);
      ctx.stroke();
    }
    ctx.save();
    var fill = ctx.createLinearGradient(0, c - body, s, c + body);
    fill.addColorStop(0, top);
    fill.addColorStop(1, bottom);
    ctx.shadowColor = shadow;
    ctx.shadowBlur = 5;
    ctx.shadowOffsetY = 2;
    ctx.fillStyle = fill;
    ctx.beginPath();
    ctx.arc(c, c, body, 0, 2 * Math.PI);
    ctx.fill();
    ctx.restore();
    ctx.strokeStyle = edge;
    ctx.lineWidth = 0.8;
    ctx.beginPath();
    ctx.arc(c, c, body, 0, 2 * Math.PI);
    ctx.stroke();
    ctx.strokeStyle = shine;
    ctx.lineWidth = 0.7;
    ctx.beginPath();
    ctx.arc(c, c, body - 2.5, 1.1 * Math.PI, 1.8 * Math.PI);
    ctx.stroke();
    ctx.strokeStyle = pointer;
    ctx.lineWidth = s > 90 ? 2.5 : 2;
    ctx.beginPath();
    ctx.moveTo(c + Math.cos(angle) * body * 0.52, c + Math.sin(angle) * body * 0.52);
    ctx.lineTo(c + Math.cos(angle) * body * 0.86, c + Math.sin(angle) * body * 0.86);
    ctx.stroke();
  }

  // ------------------------------------------------------- toolbar fields

  var cardUnits = { freq: 'Hz', gain: 'dB', q: '' };
  var cardLabels = { freq: '频率', gain: '增益', q: '带宽 Q' };

  function cardText(field, value) {
    if (!isFiniteNumber(value)) return '';
    if (field === 'freq') return (value < 1000 ? value.toFixed(1) : value.toFixed(0)) + ' Hz';
    if (field === 'gain') return (value > 0 ? '+' : '') + value.toFixed(2) + ' dB';
    return 'Q ' + value.toFixed(3);
  }

  // Parses a toolbar field: an optional "Q", a number and a unit fitting the field.
  function parseCardEntry(text, field) {
    var trimmed = String(text).trim();
    if (field === 'q') trimmed = trimmed.replace(/^q\s*/i, '');
    else if (/^q/i.test(trimmed)) trimmed = trimmed.replace(/^q\s*/i, '');
    var match = numberPattern.exec(trimmed);
    if (!match) return null;
    var typed = match[2] ? match[2].toLowerCase() : '';
    if (typed === 'db/oct') return null;
    return parseEntry(trimmed, cardUnits[field]);
  }

  function bindCardInput(input, field, app) {
    var editingBand = -1;
    var id = function (n) {
      return 'band' + n + '_' + field;
    };
    var present = function (n) {
      return n > 0 && app.values && isOn(app.values['band' + n + '_present']);
    };
    var stop = function () {
      editingBand = -1;
      input.removeAttribute('aria-invalid');
    };
    var startEditing = function () {
      var n = app.selected;
      if (!present(n)) return;
      editingBand = n;
      var v = app.values[id(n)];
      if (!isFiniteNumber(v)) v = 0;
      input.value = field === 'freq' ? v.toFixed(v < 1000 ? 1 : 0) : field === 'gain' ? v.toFixed(2) : v.toFixed(3);
      input.select();
    };
    var commit = function () {
      var n = editingBand;
      if (n < 1) return true;
      var value = parseCardEntry(input.value, field);
      var entry = app.schema[id(n)];
      if (value === null || !entry || value < entry.min || value > entry.max) {
        input.setAttribute('aria-invalid', 'true');
        return false;
      }
      stop();
      if (present(n)) writeGesture(app, [[id(n), value]]);
      return true;
    };
    input.addEventListener('focus', startEditing);
    input.addEventListener('input', function () {
      input.removeAttribute('aria-invalid');
    });
    input.addEventListener('keydown', function (event) {
      event.stopPropagation();
      if (event.key === 'Enter') {
        event.preventDefault();
        if (editingBand < 1) {
          startEditing();
          return;
        }
        if (commit()) input.blur();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        stop();
        input.blur();
      }
    });
    input.addEventListener('blur', function () {
      if (editingBand > 0 && !commit()) stop();
      stop();
      update();
    });
    function update() {
      var n = app.selected;
      var missing = !present(n);
      var cut = !missing && isCut(app.values['band' + n + '_type']);
      var disabled = missing || (field === 'gain' && cut);
      setAttribute(input, 'aria-label', app.t(cardLabels[field]));
      if (editingBand > 0 && editingBand !== n) {
        stop();
        if (document.activeElement === input) input.blur();
      }
      if (input.disabled !== disabled) input.disabled = disabled;
      if (editingBand > 0) return;
      var text = field === 'gain' && disabled ? '— dB' : missing ? '' : cardText(field, app.values[id(n)]);
      if (input.value !== text) input.value = text;
    }
    return {
      update: update,
      isEditing: function () {
        return editingBand > 0;
      },
    };
  }

  // ------------------------------------------------------ hold to audition

  function bindAudition(button, app, band) {
    var running = false;
    var pointer = null;
    var startX = 0;
    var startFreq = 0;
    var sweeping = false;
    var current = -1;
    var bandNumber = function () {
      return band !== undefined ? band : app.selected;
    };
    function finish() {
      if (!running) return;
      running = false;
      if (app.auditionBand !== -1 && app.cancelAudition === finish) app.cancelAudition = null;
      if (app.auditionBand !== -1) app.stopAudition();
      if (sweeping) {
        sweeping = false;
        app.end();
      }
      if (pointer !== null) {
        try {
          if (button.hasPointerCapture && button.hasPointerCapture(pointer)) button.releasePointerCapture(pointer);
        } catch (error) {
          // already released
        }
      }
      pointer = null;
      current = -1;
    }
    function start(n) {
      running = true;
      current = n;
      sweeping = false;
      startFreq = app.values['band' + n + '_freq'];
      app.startAudition(n, finish);
    }
    button.addEventListener('pointerdown', function (event) {
      if (event.button !== 0 || button.disabled || running) return;
      var n = bandNumber();
      if (!(n >= 1)) return;
      event.preventDefault();
      if (button.focus) button.focus();
      pointer = event.pointerId;
      startX = event.clientX;
      start(n);
      try {
        button.setPointerCapture(event.pointerId);
      } catch (error) {
        // synthetic pointers cannot be captured
      }
    });
    button.addEventListener('pointermove', function (event) {
      if (!running || pointer === null || event.pointerId !== pointer) return;
      if (!sweeping && Math.abs(event.clientX - startX) < 2) return;
      var width = app.graph ? app.graph.area.width * (app.scale || 1) : 0;
      if (!(width > 0)) return;
      if (!sweeping) {
        sweeping = true;
        app.begin();
      }
      var f = clamp(startFreq * Math.pow(1000, (event.clientX - startX) / width), 20, 20000);
      if (isFinite(f) && isOn(app.values['band' + current + '_present'])) app.set('band' + current + '_freq', f);
    });
    ['pointerup', 'pointercancel', 'lostpointercapture'].forEach(function (type) {
      button.addEventListener(type, function (event) {
        if (pointer !== null && event.pointerId === pointer) finish();
      });
    });
    button.addEventListener('keydown', function (event) {
      if (event.key !== ' ' && event.key !== 'Enter') return;
      event.preventDefault();
      if (event.repeat || running || button.disabled) return;
      var n = bandNumber();
      if (n >= 1) start(n);
    });
    button.addEventListener('keyup', function (event) {
      if (event.key === ' ' || event.key === 'Enter') {
        event.preventDefault();
        if (pointer === null) finish();
      }
    });
    button.addEventListener('click', function (event) {
      event.preventDefault();
    });
    button.addEventListener('blur', finish);
    return finish;
  }

  // ------------------------------------------------------------ pickers

  var pickerLabels = { type: '滤波类型', placement: '声道位置', slope: '斜率' };
  var pickerGlyphs = {
    type: ['filterBell', 'filterLowShelf', 'filterHighShelf', 'filterLowCut', 'filterHighCut'],
    placement: ['stereo', 'left', 'right', 'mid', 'side'],
    slope: ['slope', 'slope', 'slope', 'slope'],
  };
  var placementShort = ['ST', 'L', 'R', 'M', 'S'];

  function choiceNames(app, field) {
    var entry = app.schema['band1_' + field];
    return entry && Array.isArray(entry.choices) ? entry.choices : [];
  }

  function makeButton(className, glyph, tip, app) {
    var button = document.createElement('button');
    button.type = 'button';
    if (className) button.className = className;
    if (glyph) button.appendChild(icon(glyph));
    if (tip) {
      button.setAttribute('data-tip', tip);
      button.setAttribute('aria-label', app.t(tip));
    }
    return button;
  }

  // Page coordinates (the unscaled 1100 x 750 page) of an element's box.
  function pageRect(element, app) {
    var page = byId('app');
    var box = element.getBoundingClientRect();
    var origin = page ? page.getBoundingClientRect() : { left: 0, top: 0 };
    var scale = app.scale > 0 ? app.scale : 1;
    return {
      left: (box.left - origin.left) / scale,
      top: (box.top - origin.top) / scale,
      right: (box.right - origin.left) / scale,
      bottom: (box.bottom - origin.top) / scale,
    };
  }

  function createBandTools(app) {
    var page = byId('app');
    var stage = document.querySelector('.stage');
    var toolbar = document.createElement('div');
    toolbar.id = 'node-tools';
    toolbar.setAttribute('role', 'toolbar');
    toolbar.setAttribute('aria-label', '频点操作');
    toolbar.hidden = true;
    var choiceMenu = document.createElement('div');
    choiceMenu.id = 'band-choice-menu';
    choiceMenu.setAttribute('role', 'listbox');
    choiceMenu.hidden = true;
    var actionMenu = document.createElement('div');
    actionMenu.id = 'band-action-menu';
    actionMenu.setAttribute('role', 'menu');
    actionMenu.hidden = true;

    var state = {
      picker: null, // {field, place, button}
      menuBand: -1,
      actionOpen: false,
      near: false,
      hideTimer: 0,
      clipboard: null,
      side: 'above',
    };

    var row = function (className) {
      var element = document.createElement('div');
      element.className = 'tools-row ' + className;
      toolbar.appendChild(element);
      return element;
    };
    var field = function (name) {
      var input = document.createElement('input');
      input.type = 'text';
      input.className = 'tool-field tool-' + name;
      input.setAttribute('inputmode', 'decimal');
      input.setAttribute('autocomplete', 'off');
      input.setAttribute('spellcheck', 'false');
      return input;
    };

    var top = row('tools-top');
    var power = makeButton('tool-button tool-power', 'power', '频段开关', app);
    var freqInput = field('freq');
    var listen = makeButton('tool-button tool-listen', 'headphones', '按住独听，左右拖动扫频', app);
    var remove = makeButton('tool-button tool-delete', 'x', '删除频段', app);
    [power, freqInput, listen, remove].forEach(function (element) {
      top.appendChild(element);
    });
    var values = row('tools-values');
    var gainInput = field('gain');
    var qInput = field('q');
    values.appendChild(gainInput);
    values.appendChild(qInput);
    var pickers = row('tools-pickers');
    var more = makeButton('tool-button tool-more', 'chevron-down', '更多频段操作', app);
    more.id = 'node-more';
    more.setAttribute('aria-haspopup', 'menu');
    more.setAttribute('aria-expanded', 'false');

    var cards = [bindCardInput(freqInput, 'freq', app), bindCardInput(gainInput, 'gain', app), bindCardInput(qInput, 'q', app)];
    var editing = function () {
      return cards.some(function (card) {
        return card.isEditing();
      });
    };

    var pickerButtons = [];
    var makePicker = function (place, name, parent) {
      var button = document.createElement('button');
      button.type = 'button';
      button.className = 'choice-button';
      button.id = place + '-' + name + '-open';
      button.setAttribute('aria-haspopup', 'listbox');
      button.setAttribute('aria-expanded', 'false');
      parent.appendChild(button);
      var picker = { field: name, place: place, button: button, key: '' };
      pickerButtons.push(picker);
      button.addEventListener('click', function () {
        if (state.picker && state.picker.button === button) {
          closePopups(false);
          return;
        }
        openChoice(picker, null);
      });
      return picker;
    };
    var inspectorType = byId('inspector-type');
    var inspectorPlacement = byId('inspector-placement');
    if (inspectorType) makePicker('inspector', 'type', inspectorType);
    if (inspectorPlacement) makePicker('inspector', 'placement', inspectorPlacement);
    makePicker('node', 'type', pickers);
    makePicker('node', 'placement', pickers);
    makePicker('node', 'slope', pickers);
    pickers.appendChild(more);

    if (stage) stage.appendChild(toolbar);
    if (page) {
      page.appendChild(choiceMenu);
      page.appendChild(actionMenu);
    }

    bindAudition(listen, app);

    var bandId = function (n, name) {
      return 'band' + n + '_' + name;
    };
    var selectedPresent = function () {
      var n = app.selected;
      return n > 0 && app.values && isOn(app.values[bandId(n, 'present')]);
    };

    power.addEventListener('click', function () {
      if (selectedPresent()) app.toggle(bandId(app.selected, 'enabled'));
    });
    remove.addEventListener('click', function () {
      if (selectedPresent()) app.command('deleteBand', { band: app.selected });
    });
    more.addEventListener('click', function () {
      expand();
    });

    // -------------------------------------------------------- popups

    function placePopup(popup, anchor, beside) {
      popup.style.left = '0px';
      popup.style.top = '0px';
      var width = popup.offsetWidth || 180;
      var height = popup.offsetHeight || 0;
      var box = pageRect(anchor, app);
      var left;
      var topPosition;
      if (beside) {
        left = box.right + 5;
        topPosition = box.top;
      } else {
        left = box.left;
        topPosition = box.bottom + 5;
        if (topPosition + height > 732) topPosition = box.top - 5 - height;
      }
      popup.style.left = clamp(left, 12, 1088 - width) + 'px';
      popup.style.top = clamp(topPosition, 12, 732 - height) + 'px';
    }

    function popupItems(popup) {
      return all('button', popup).filter(function (item) {
        return !item.disabled;
      });
    }

    function closePopups(returnFocus) {
      var hadAction = state.actionOpen;
      var picker = state.picker;
      choiceMenu.hidden = true;
      actionMenu.hidden = true;
      state.picker = null;
      state.actionOpen = false;
      state.menuBand = -1;
      more.setAttribute('aria-expanded', 'false');
      pickerButtons.forEach(function (entry) {
        entry.button.setAttribute('aria-expanded', 'false');
      });
      if (returnFocus === 'more' && more.focus && !toolbar.hidden) more.focus();
      else if (returnFocus && picker && !hadAction && isShown(picker.button) && picker.button.focus) picker.button.focus();
      refresh();
    }

    function isShown(element) {
      for (var at = element; at && at !== document.body; at = at.parentNode) {
        if (at.hidden) return false;
      }
      return Boolean(element) && !element.disabled;
    }

    function closeChoice() {
      choiceMenu.hidden = true;
      if (state.picker) state.picker.button.setAttribute('aria-expanded', 'false');
      state.picker = null;
    }

    function openChoice(picker, fromItem) {
      var n = app.selected;
      if (!selectedPresent()) return;
      if (!fromItem && state.actionOpen) {
        actionMenu.hidden = true;
        state.actionOpen = false;
        more.setAttribute('aria-expanded', 'false');
      }
      closeChoice();
      state.picker = picker;
      state.menuBand = n;
      picker.button.setAttribute('aria-expanded', 'true');
      setBandColour(choiceMenu, frequencyColour(app.values[bandId(n, 'freq')], app.ui.theme === 'dark'));
      while (choiceMenu.firstChild) choiceMenu.removeChild(choiceMenu.firstChild);
      choiceMenu.setAttribute('aria-label', app.t(pickerLabels[picker.field]));
      var currentValue = Math.round(app.values[bandId(n, picker.field)]);
      var focusItem = null;
      choiceNames(app, picker.field).forEach(function (name, index) {
        var item = document.createElement('button');
        item.type = 'button';
        item.className = 'popup-item';
        item.setAttribute('role', 'option');
        item.appendChild(icon(pickerGlyphs[picker.field][index] || 'slope'));
        var text = document.createElement('span');
        text.className = 'popup-text';
        text.textContent = name;
        item.appendChild(text);
        var dot = document.createElement('span');
        dot.className = 'popup-dot';
        dot.setAttribute('aria-hidden', 'true');
        item.appendChild(dot);
        item.setAttribute('aria-selected', index === currentValue ? 'true' : 'false');
        if (index === currentValue) focusItem = item;
        item.addEventListener('click', function () {
          var band = state.menuBand;
          var fieldName = picker.field;
          var returnTo = picker;
          choiceMenu.hidden = true;
          state.picker = null;
          if (band === app.selected && selectedPresent()) writeGesture(app, [[bandId(band, fieldName), index]]);
          closePopups(false);
          if (isShown(returnTo.button) && returnTo.button.focus) returnTo.button.focus();
        });
        choiceMenu.appendChild(item);
      });
      choiceMenu.hidden = false;
      placePopup(choiceMenu, fromItem || picker.button, Boolean(fromItem));
      var target = focusItem || popupItems(choiceMenu)[0];
      if (target && target.focus) target.focus();
    }

    function menuItem(glyph, text, options) {
      var item = document.createElement('button');
      item.type = 'button';
      item.className = 'popup-item';
      item.setAttribute('role', options.pressed === undefined ? 'menuitem' : 'menuitemcheckbox');
      if (options.pressed !== undefined) item.setAttribute('aria-checked', options.pressed ? 'true' : 'false');
      item.appendChild(icon(glyph));
      var label = document.createElement('span');
      label.className = 'popup-text';
      label.textContent = app.t(text);
      item.appendChild(label);
      var dot = document.createElement('span');
      dot.className = 'popup-dot';
      dot.setAttribute('aria-hidden', 'true');
      item.appendChild(dot);
      item.disabled = Boolean(options.disabled);
      item.addEventListener('click', function () {
        var band = state.menuBand;
        if (band !== app.selected || !selectedPresent()) {
          closePopups(false);
          return;
        }
        if (options.submenu) {
          openChoice(options.submenu, item);
          return;
        }
        closePopups(false);
        state.near = true;
        options.action(band);
      });
      actionMenu.appendChild(item);
      return item;
    }

    function copyFields(n) {
      var copy = {};
      bandFields.forEach(function (name) {
        var v = app.values[bandId(n, name)];
        if (isFiniteNumber(v)) copy[name] = v;
      });
      return copy;
    }

    function expand() {
      if (state.actionOpen) {
        closePopups(false);
        return;
      }
      if (!selectedPresent()) return;
      closeChoice();
      var n = app.selected;
      var v = function (name) {
        return app.values[bandId(n, name)];
      };
      var cut = isCut(v('type'));
      var dynamicOn = isOn(v('dynamic')) && !app.linearLegacy(n);
      state.actionOpen = true;
      state.menuBand = n;
      more.setAttribute('aria-expanded', 'true');
      setBandColour(actionMenu, frequencyColour(v('freq'), app.ui.theme === 'dark'));
      while (actionMenu.firstChild) actionMenu.removeChild(actionMenu.firstChild);
      actionMenu.setAttribute('aria-label', app.t('更多频段操作'));
      var enabled = isOn(v('enabled'));
      menuItem('power', enabled ? '旁通此频段' : '启用此频段', {
        pressed: enabled,
        action: function (band) {
          app.toggle(bandId(band, 'enabled'));
        },
      });
      menuItem('polarity', '增益反向', {
        disabled: cut,
        action: function (band) {
          writeGesture(app, [[bandId(band, 'gain'), -app.values[bandId(band, 'gain')]]]);
        },
      });
      menuItem('power', dynamicOn ? '关闭动态' : '开启动态', {
        pressed: dynamicOn,
        disabled: cut,
        action: function (band) {
          app.toggle(bandId(band, 'dynamic'));
        },
      });
      var typeNames = pickerGlyphs.type;
      menuItem(typeNames[Math.round(v('type'))] || 'filterBell', '滤波类型', { submenu: { field: 'type', place: 'menu', button: more } });
      menuItem('slope', '斜率', { disabled: !cut, submenu: { field: 'slope', place: 'menu', button: more } });
      menuItem(pickerGlyphs.placement[Math.round(v('placement'))] || 'stereo', '声道位置', {
        submenu: { field: 'placement', place: 'menu', button: more },
      });
      var separator = document.createElement('div');
      separator.className = 'popup-separator';
      separator.setAttribute('role', 'separator');
      actionMenu.appendChild(separator);
      menuItem('copy', '复制频段', {
        action: function (band) {
          state.clipboard = copyFields(band);
        },
      });
      menuItem('copy', '粘贴到此频段', {
        disabled: !state.clipboard,
        action: function (band) {
          var clip = state.clipboard;
          writeGesture(
            app,
            bandFields
              .filter(function (name) {
                return hasOwn(clip, name);
              })
              .map(function (name) {
                return [bandId(band, name), clip[name]];
              })
          );
        },
      });
      menuItem('plus', '复制为新频段', {
        disabled: app.bands().length >= 24,
        action: function (band) {
          var copy = copyFields(band);
          var made = app.beginBand(copy.freq, copy);
          if (made > 0) {
            app.end();
            show(made);
          }
        },
      });
      menuItem('trash', '剪切频段', {
        action: function (band) {
          state.clipboard = copyFields(band);
          app.command('deleteBand', { band: band });
        },
      });
      menuItem('x', '删除频段', {
        action: function (band) {
          app.command('deleteBand', { band: band });
        },
      });
      actionMenu.hidden = false;
      placePopup(actionMenu, more, false);
      var first = popupItems(actionMenu)[0];
      if (first && first.focus) first.focus();
      refresh();
    }

    [choiceMenu, actionMenu].forEach(function (popup) {
      popup.addEventListener('keydown', function (event) {
        var items = popupItems(popup);
        var index = items.indexOf(document.activeElement);
        if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          closePopups('more');
        } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
          event.preventDefault();
          if (!items.length) return;
          var step = event.key === 'ArrowDown' ? 1 : -1;
          var next = items[(index + step + items.length) % items.length];
          if (index < 0) next = items[step > 0 ? 0 : items.length - 1];
          next.focus();
        } else if (event.key === 'Home' || event.key === 'End') {
          event.preventDefault();
          if (items.length) items[event.key === 'Home' ? 0 : items.length - 1].focus();
        }
      });
    });

    document.addEventListener('pointerdown', function (event) {
      if (!state.picker && !state.actionOpen) return;
      var target = event.target;
      var inside = [choiceMenu, actionMenu, more].some(function (element) {
        return element.contains(target);
      }) || pickerButtons.some(function (picker) {
        return picker.button.contains(target);
      });
      if (!inside) closePopups(false);
    });
    window.addEventListener('resize', function () {
      if (state.picker || state.actionOpen) closePopups(false);
    });

    // ------------------------------------------------------ staying near

    function keepNear() {
      var was = state.near;
      state.near = true;
      if (state.hideTimer) clearTimeout(state.hideTimer);
      state.hideTimer = 0;
      if (!was) refresh();
    }

    function leaveSoon() {
      if (state.hideTimer) return;
      state.hideTimer = setTimeout(function () {
        state.hideTimer = 0;
        state.near = false;
        refresh();
      }, 220);
    }

    document.addEventListener('pointermove', function (event) {
      var target = event.target;
      var graph = app.graph;
      if (!app.values) return;
      if (toolbar.contains(target) || choiceMenu.contains(target) || actionMenu.contains(target)) return keepNear();
      if ((graph && graph.drag) || app.auditionBand !== -1 || editing()) return keepNear();
      var node = target && target.closest ? target.closest('.eq-node') : null;
      if (node && graph && graph.nodes && graph.nodes.contains(node)) {
        keepNear();
        var n = Number(node.getAttribute('data-band'));
        if (n > 0 && n !== app.selected) app.select(n);
        return;
      }
      if (graph && app.selected > 0) {
        var button = graph.buttons.get(app.selected);
        if (button) {
          var box = button.getBoundingClientRect();
          var cx = (box.left + box.right) / 2;
          var cy = (box.top + box.bottom) / 2;
          if (Math.hypot(event.clientX - cx, event.clientY - cy) <= 32 * (app.scale || 1)) return keepNear();
        }
      }
      if (state.near) leaveSoon();
    });
    toolbar.addEventListener('focusin', function () {
      keepNear();
    });
    toolbar.addEventListener('focusout', function () {
      if (!state.picker && !state.actionOpen) leaveSoon();
    });
    window.addEventListener('blur', function () {
      state.near = false;
      if (state.picker || state.actionOpen) closePopups(false);
      else refresh();
    });

    // ---------------------------------------------------------- refresh

    function visible() {
      if (!selectedPresent()) return false;
      var n = app.selected;
      var graph = app.graph;
      return (
        state.near ||
        editing() ||
        Boolean(graph && graph.drag && graph.drag.band === n) ||
        Boolean(state.picker && state.picker.place === 'node') ||
        state.actionOpen ||
        app.auditionBand === n
      );
    }

    function refreshPicker(picker) {
      var n = app.selected;
      var present = selectedPresent();
      var button = picker.button;
      var name = picker.field;
      var value = present ? Math.round(app.values[bandId(n, name)]) : 0;
      var disabled = !present || (name === 'slope' && !isCut(app.values[bandId(n, 'type')]));
      var names = choiceNames(app, name);
      var choice = disabled ? '—' : names[value] || '—';
      var key = [picker.place, name, disabled, value, choice, app.ui.language].join('|');
      if (button.disabled !== disabled) button.disabled = disabled;
      var label = app.t(pickerLabels[name]) + ': ' + choice;
      setAttribute(button, 'aria-label', label);
      setAttribute(button, 'data-tip', name === 'slope' && disabled && present ? app.t('斜率适用于高切和低切') : label);
      if (picker.key === key) return;
      picker.key = key;
      while (button.firstChild) button.removeChild(button.firstChild);
      var glyph = pickerGlyphs[name][value] || pickerGlyphs[name][0];
      if (picker.place === 'inspector') {
        var caption = document.createElement('span');
        caption.className = 'choice-caption';
        caption.textContent = app.t(pickerLabels[name]);
        var body = document.createElement('span');
        body.className = 'choice-body';
        body.appendChild(icon(glyph));
        var text = document.createElement('span');
        text.className = 'choice-name';
        text.textContent = choice;
        body.appendChild(text);
        var column = document.createElement('span');
        column.className = 'choice-column';
        column.appendChild(caption);
        column.appendChild(body);
        button.appendChild(column);
        var chevron = icon('chevron-down');
        chevron.classList.add('choice-chevron');
        button.appendChild(chevron);
      } else if (name === 'type') {
        button.appendChild(icon(glyph));
      } else if (name === 'placement') {
        button.appendChild(icon(glyph));
        var short = document.createElement('span');
        short.textContent = disabled ? '—' : placementShort[value] || 'ST';
        button.appendChild(short);
      } else {
        var slopeText = document.createElement('span');
        slopeText.textContent = disabled ? '—' : (value + 1) * 12 + ' dB/oct';
        button.appendChild(slopeText);
      }
    }

    function placeToolbar() {
      var graph = app.graph;
      var n = app.selected;
      if (!graph) return;
      var node = graph.placed.filter(function (entry) {
        return entry.band === n;
      })[0];
      if (!node) return;
      var area = graph.area;
      var width = toolbar.offsetWidth || 180;
      var height = toolbar.offsetHeight || 0;
      var left = clamp(node.x - width / 2, area.x, area.x + area.width - width);
      if (!graph.drag) state.side = app.values[bandId(n, 'gain')] >= 0 ? 'above' : 'below';
      var fitsAbove = node.y - height - 16 >= area.y;
      var fitsBelow = node.y + height + 16 <= area.y + area.height;
      var side = state.side;
      if (side === 'above' && !fitsAbove) side = 'below';
      else if (side === 'below' && !fitsBelow) side = 'above';
      setStyle(toolbar, 'left', left + 'px');
      setStyle(toolbar, 'top', (side === 'below' ? node.y + 17 : node.y - height - 17) + 'px');
      setStyle(toolbar, '--tail-x', clamp(node.x - left, 10, width - 10) + 'px');
      toolbar.classList.toggle('above', side === 'above');
      toolbar.classList.toggle('below', side === 'below');
    }

    function refresh() {
      if (!app.values) return;
      var n = app.selected;
      var present = selectedPresent();
      if ((state.picker || state.actionOpen) && (!present || state.menuBand !== n)) {
        choiceMenu.hidden = true;
        actionMenu.hidden = true;
        state.picker = null;
        state.actionOpen = false;
        state.menuBand = -1;
        more.setAttribute('aria-expanded', 'false');
      }
      pickerButtons.forEach(refreshPicker);
      if (state.picker && !choiceMenu.hidden) {
        var current = Math.round(app.values[bandId(n, state.picker.field)]);
        all('[role="option"]', choiceMenu).forEach(function (item, index) {
          item.setAttribute('aria-selected', index === current ? 'true' : 'false');
        });
      }
      cards.forEach(function (card) {
        card.update();
      });
      var shown = visible();
      // The graph fills the selected band's curve while the toolbar shows.
      if (toolbar.hidden === shown && app.graph) app.graph.draw();
      setHidden(toolbar, !shown);
      [power, listen, remove, more].forEach(function (button) {
        if (button.disabled !== !present) button.disabled = !present;
        var tip = button.getAttribute('data-tip');
        if (tip) setAttribute(button, 'aria-label', app.t(tip));
      });
      if (!present) return;
      var colour = frequencyColour(app.values[bandId(n, 'freq')], app.ui.theme === 'dark');
      setBandColour(toolbar, colour);
      setPressed(power, isOn(app.values[bandId(n, 'enabled')]));
      setPressed(listen, app.auditionBand === n || isOn(app.values[bandId(n, 'solo')]));
      more.classList.toggle('dynamic-active', isOn(app.values[bandId(n, 'dynamic')]) && !app.linearLegacy(n));
      if (shown) placeToolbar();
    }

    function show(n) {
      keepNear();
      if (n !== app.selected) app.select(n);
      else refresh();
    }

    return {
      close: function (focus) {
        closePopups(focus === true ? 'more' : false);
      },
      expand: expand,
      show: show,
      refresh: refresh,
      visible: visible,
      clipboard: function () {
        return state.clipboard;
      },
    };
  }

  // ------------------------------------------- band, dynamics, gain slot

  function bindControls(app) {
    var on = function (id, handler) {
      var element = byId(id);
      if (element) element.addEventListener('click', handler);
    };
    var selectedBand = function () {
      var n = app.selected;
      return n > 0 && app.values && isOn(app.values['band' + n + '_present']) ? n : -1;
    };
    on('band-dynamic', function () {
      var n = selectedBand();
      if (n > 0) app.toggle('band' + n + '_dynamic');
    });
    var direct = function (field, value) {
      var n = selectedBand();
      if (n < 0) return;
      app.set('band' + n + '_' + field, value);
      app.refreshBandControls();
      app.knobs.forEach(function (knob) {
        knob.update();
      });
      app.dynamicMeter();
      if (app.graph) app.graph.draw();
    };
    on('dyn-auto', function () {
      direct('dyn_auto', 1);
    });
    on('dyn-manual', function () {
      direct('dyn_auto', 0);
    });
    on('dyn-down', function () {
      direct('dyn_upward', 0);
    });
    on('dyn-up', function () {
      direct('dyn_upward', 1);
    });
    on('dyn-sc', function () {
      var n = selectedBand();
      if (n < 0) return;
      var b = 'band' + n + '_';
      if (isCut(app.values[b + 'type'])) return;
      var legacy = app.linearLegacy(n);
      var switchingOn = !isOn(app.values[b + 'dyn_ext']);
      app.begin();
      if (legacy) app.linearLegacyMask = (app.linearLegacyMask & ~(1 << (n - 1))) >>> 0;
      if (switchingOn && (!isOn(app.values[b + 'dynamic']) || legacy)) app.set(b + 'dynamic', 1);
      app.set(b + 'dyn_ext', switchingOn ? 1 : 0);
      app.end();
    });
    var linked = function () {
      return Boolean(app.ui.outputLink);
    };
    on('io-mode-in', function () {
      app.ioMode = app.ioMode === 'in' ? (linked() ? 'out' : 'outL') : 'in';
      app.refresh();
    });
    on('io-mode-out', function () {
      app.ioMode = app.ioMode === 'out' ? 'in' : 'out';
      app.refresh();
    });
    on('io-mode-l', function () {
      app.ioMode = 'outL';
      app.refresh();
    });
    on('io-mode-r', function () {
      app.ioMode = 'outR';
      app.refresh();
    });
  }

  function refreshGainSlot(app) {
    var linked = Boolean(app.ui.outputLink);
    var mode = app.ioMode;
    var output = mode !== 'in';
    var select = function (id, selected, shown) {
      var element = byId(id);
      if (!element) return;
      element.hidden = !shown;
      element.setAttribute('aria-selected', selected ? 'true' : 'false');
    };
    select('io-mode-in', !output, true);
    select('io-mode-out', output, linked);
    // Unlinking while OUT is shown leaves "out", which shows the left knob: L marks it.
    select('io-mode-l', mode === 'outL' || (mode === 'out' && !linked), !linked);
    select('io-mode-r', mode === 'outR', !linked);
    var showRight = output && !linked && mode === 'outR';
    var input = byId('input-knob');
    var left = byId('output-l-knob');
    var right = byId('output-r-knob');
    if (input) input.hidden = output;
    if (left) left.hidden = !output || showRight;
    if (right) right.hidden = !showRight;
    var knob = app.knobs[4];
    if (knob) knob.label = linked ? '输出' : '输出 L';
  }

  var knobColourProperties = ['--knob-accent', '--knob-pointer', '--knob-tick', '--knob-track'];

  function setKnobColours(element, colour) {
    if (!element || !element.style) return;
    if (colour) {
      setStyle(element, '--knob-accent', colour);
      setStyle(element, '--knob-pointer', colour);
      setStyle(element, '--knob-tick', colour);
      setStyle(element, '--knob-track', translucentColour(colour, 0.21));
    } else {
      knobColourProperties.forEach(function (name) {
        forgetStyle(element, name);
      });
    }
  }

  function clearBandColour(element) {
    if (!element || !element.style) return;
    ['--band', '--band-r', '--band-g', '--band-b', '--band-a'].forEach(function (name) {
      forgetStyle(element, name);
    });
  }

  function refreshBandControls(app) {
    var values = app.values;
    var n = app.selected;
    var present = n > 0 && isOn(values['band' + n + '_present']);
    var selectedControls = document.querySelector('.selected-controls');
    var dynamicControls = document.querySelector('.dynamic-controls');
    var ioGroup = document.querySelector('.io-group');
    var gainContainers = ['input-knob', 'output-l-knob', 'output-r-knob'].map(byId);
    var coloured = [selectedControls, ioGroup, dynamicControls].concat(gainContainers);
    var knobs = app.knobs;
    if (selectedControls) selectedControls.classList.toggle('inactive', !present);
    var dynamicButton = byId('band-dynamic');
    var buttons = ['dyn-auto', 'dyn-manual', 'dyn-down', 'dyn-up', 'dyn-sc'].map(byId);
    var status = byId('dynamic-status');
    if (!present) {
      coloured.forEach(function (element) {
        clearBandColour(element);
        setKnobColours(element, null);
      });
      setKnobColours(byId('slope-knob'), null);
      [0, 1, 2, 6, 7, 8].forEach(function (index) {
        if (knobs[index]) knobs[index].setDisabled(true);
      });
      if (knobs[6]) {
        knobs[6].displayValue = undefined;
        knobs[6].autoText = '';
      }
      setPressed(dynamicButton, false);
      if (dynamicButton) dynamicButton.disabled = true;
      setPressed(buttons[4], false);
      buttons.forEach(function (button) {
        if (button) button.disabled = true;
      });
      if (dynamicControls) dynamicControls.classList.add('inactive');
      if (status) status.textContent = '';
      return;
    }
    var b = 'band' + n + '_';
    var colour = frequencyColour(values[b + 'freq'], app.ui.theme === 'dark');
    coloured.forEach(function (element) {
      setBandColour(element, colour);
      setKnobColours(element, colour);
    });
    setKnobColours(byId('slope-knob'), colour);
    var type = values[b + 'type'];
    var cut = isCut(type);
    var bind = function (index, field, disabled) {
      var knob = knobs[index];
      if (!knob) return;
      knob.rebind(b + field);
      knob.setDisabled(disabled);
    };
    bind(0, 'freq', false);
    bind(1, 'gain', cut);
    bind(2, 'q', false);
    bind(8, 'slope', !cut);
    var legacy = app.linearLegacy(n);
    var dyn = isOn(values[b + 'dynamic']) && !legacy;
    var paused = cut;
    var automatic = isOn(values[b + 'dyn_auto']);
    setPressed(dynamicButton, dyn);
    if (dynamicButton) dynamicButton.disabled = paused;
    setPressed(buttons[0], automatic);
    setPressed(buttons[1], !automatic);
    buttons[0] && (buttons[0].disabled = paused || !dyn);
    buttons[1] && (buttons[1].disabled = paused || !dyn);
    bind(6, 'dyn_threshold', paused || !dyn || automatic);
    if (knobs[6]) {
      knobs[6].displayValue = automatic ? -24 : undefined;
      knobs[6].autoText = automatic ? 'AUTO' : '';
    }
    bind(7, 'dyn_range', paused || !dyn);
    var upward = isOn(values[b + 'dyn_upward']);
    setPressed(buttons[2], !upward);
    setPressed(buttons[3], upward);
    buttons[2] && (buttons[2].disabled = paused || !dyn);
    buttons[3] && (buttons[3].disabled = paused || !dyn);
    setPressed(buttons[4], !paused && dyn && isOn(values[b + 'dyn_ext']));
    buttons[4] && (buttons[4].disabled = paused);
    if (dynamicControls) dynamicControls.classList.toggle('inactive', paused || !dyn);
    if (status) {
      status.textContent = cut
        ? app.t('切除滤波器不支持动态')
        : legacy && isOn(values[b + 'dynamic'])
          ? app.t('旧工程动态暂停，点击开关启用')
          : dyn
            ? ''
            : app.t('已关闭');
    }
  }

  // ============================================= 7. Meters, tooltips, dialogs
  // Analyser settings with the page-only peak hold, output meters, dynamic
  // readouts, the band table, tooltips, the manual and dialog placement.

  var minusSign = '\u2212';

  // Tooltip texts: key -> [English, Chinese]. Band keys stand as "band_" + field.
  var descriptions = Object.freeze({
    band_freq: ['Move the selected band along the frequency spectrum.', '调整所选频段在频谱上的位置。'],
    band_gain: ['Boost or cut the selected band. Cut filters have no gain control.', '提升或衰减所选频段；切除滤波器不使用增益旋钮。'],
    band_q: ['Set the band width: higher Q narrows the affected range.', '调整频段宽度：Q 值越高，作用范围越窄。'],
    band_slope: ['Set the Low Cut or High Cut slope from 12 to 48 dB/oct.', '设置低切或高切斜率，范围为 12～48 dB/倍频程。'],
    band_dyn_threshold: ['Manual detector threshold. AUTO follows the input signal and locks this knob.', '手动设置动态触发阈值；AUTO 会跟随输入信号并锁定此旋钮。'],
    band_dyn_range: ['Limit the maximum gain reduction of this dynamic band.', '限制当前动态频段的最大增益衰减量。'],
    input_gain_l: ['Adjust the input level before EQ processing; the right input follows.', '调整均衡处理前的输入电平；右声道输入同步变化。'],
    output_gain_l: ['Adjust the left output level after EQ; Link can join the right output.', '调整均衡处理后的左声道输出电平；联动可同步右声道。'],
    output_gain_r: ['Adjust the right output level after EQ; Link can join the left output.', '调整均衡处理后的右声道输出电平；联动可同步左声道。'],
    '频谱': ['Show or hide the spectrum analyser; audio processing stays active.', '显示或隐藏频谱分析；音频处理保持运行。'],
    '自动增益补偿': ['Compensate the output level when the EQ boosts or cuts.', '在均衡提升或衰减后补偿输出电平。'],
    '极性反转': ['Invert the signal polarity without changing the EQ curve.', '反转信号极性，不改变均衡曲线。'],
    '输出联动': ['Adjust both output channels together.', '同步调节左右输出声道。'],
    '整体旁通': ['Bypass all EQ processing while retaining the settings.', '旁通所有均衡处理，同时保留参数。'],
    '点击电平表清除峰值': ['Clear the held peaks on the output meters.', '清除输出电平表的峰值保持。'],
    '添加频段': ['Add a new EQ band, up to 24 active bands.', '添加均衡频段，最多可同时使用 24 段。'],
    '频段列表': ['Open the list of active bands and their controls.', '打开当前频段列表和各频段操作。'],
    '按住独听，左右拖动扫频': ['Hold to audition this band; drag sideways to sweep frequency, release to stop.', '按住可独听当前频段；左右拖动扫频，松开即停止。'],
    '外部侧链': ['Trigger this band\u2019s dynamic EQ from the external sidechain input.', '使用外部侧链输入信号触发当前频段的动态均衡。'],
    '钢琴音高参考': ['Show or hide the bottom piano pitch strip; click a key to snap the selected band.', '显示或隐藏底部钢琴音高对照栏；开启后点击琴键可将选中频段吸附到对应音高。'],
  });

  function tooltipText(key, language) {
    var lookup = String(key).replace(/^band\d+_/, 'band_');
    if (!hasOwn(descriptions, lookup)) return undefined;
    return descriptions[lookup][language === 'zh' ? 1 : 0];
  }

  // The text a tip shows in a language: its description, else (in English) its
  // translation, else the tip itself.
  function tipText(tip, language) {
    var text = tooltipText(tip, language);
    if (text !== undefined) return text;
    if (language !== 'zh' && hasOwn(translations, tip)) return translations[tip];
    return tip;
  }

  // Help manual: [heading, paragraph] pairs.
  var manualSections = Object.freeze({
    zh: [
      ['频段与曲线', '点击频点或其编号即可选中频段，拖动频点可同时调整频率与增益；下方的频率、增益和 Q 旋钮用于精确设定，Q 值越高，作用范围越窄。最多可使用 24 个频段。在曲线区域单击或双击即可新建频段：45 Hz 及以下为低切，10 kHz 及以上为高架，其间为钟形。低切和高切提供 12/24/36/48 dB/倍频程斜率，不使用增益。'],
      ['动态均衡与监听', '向下模式压低超过阈值的部分，向上模式提升低于阈值的有效信号，同时保护静音和底噪；范围限制最大增益变化量。AUTO 在内部跟随信号，以柔和的比率工作，变化不超过 3 dB；MANUAL 开放阈值旋钮和完整范围。除切除滤波器外，每个频段都可开启 SC，用宿主的侧链总线触发检测器。按住频段的耳机按钮即可独听该频段，左右拖动扫频，松开即停止。'],
      ['音色与线性相位', '三种音色：Clean 精确干净，Tube 加入非对称软饱和，Discrete 加入对称软饱和。开启线性相位后，可在设置中选择日常、高精度或极限精度；该模式会增加延迟，由宿主自动补偿。线性相位下动态均衡仍可使用，音色处理暂停。'],
      ['操作与设置', '拖动或滚动旋钮调整数值，按住 Shift 进行微调；双击、Option/Alt 点击或 Command/Ctrl 点击可复位。选中旋钮或频点后可用方向键、Home/End 和 Enter 操作。左下角的钢琴按钮（默认关闭）显示音高参考，点击琴键可将选中频段吸附到对应音高。A/B 用于对比两套设置；Command/Ctrl+Z 撤销，Shift+Command/Ctrl+Z 或 Ctrl+Y 重做。“峰值”按钮可捕捉频谱峰值并拖出新频段。主题、语言、提示和显示设置会按产品保存在本机。'],
      ['预设与内测', '顶部的预设控件用于浏览和保存预设。浏览器预览不处理宿主音频，声音、自动化、状态恢复和宿主兼容性请在宿主中测试。'],
    ],
    en: [
      ['Bands and curve', 'Select a band by its node or its number and drag the node to change frequency and gain together; the Frequency, Gain and Q knobs set precise values, and a higher Q narrows the band. Up to 24 bands can be used. Low Cut and High Cut offer slopes of 12, 24, 36 and 48 dB/oct and have no gain.'],
      ['Dynamic EQ and audition', 'Downward action lowers what exceeds the threshold; upward action lifts valid signal below it while protecting silence and noise. Range limits the change. AUTO follows the signal internally with a gentle ratio and at most 3 dB; MANUAL exposes the threshold and the full range. SC, on any band that is not a cut, keys the detector from the host\u2019s side-chain bus. Hold a band\u2019s headphone control to audition it, drag sideways to sweep, release to stop.'],
      ['Character and Linear Phase', 'Three characters: Clean, Tube and Discrete. In Linear Phase, choose Daily, High precision or Extreme quality in the settings; the mode adds latency that the host compensates. Dynamics stay available while the character processing pauses.'],
      ['Controls and settings', 'Drag or scroll a knob to change it, with Shift for fine steps; double-click, Option/Alt-click or Command/Ctrl-click resets it. Arrow keys, Home/End and Enter work on a focused knob or node. The piano button at the bottom left (off by default) shows a pitch strip; click a key to snap the selected band to it. A/B compares two settings; Command/Ctrl+Z undoes, Shift+Command/Ctrl+Z or Ctrl+Y redoes. The Peaks button catches spectrum peaks to drag out as bands. A click or double-click on the curve makes a band: Low Cut at or below 45 Hz, High Shelf at or above 10 kHz, Bell between.'],
      ['Presets and testing', 'The preset control at the top browses and saves presets. The browser preview does not process host audio: try sound, automation, state recall and host compatibility in a host.'],
    ],
  });

  function renderManual(container, language) {
    if (!container) return;
    while (container.firstChild) container.removeChild(container.firstChild);
    manualSections[language === 'en' ? 'en' : 'zh'].forEach(function (pair) {
      var section = document.createElement('section');
      var heading = document.createElement('h3');
      heading.textContent = pair[0];
      var paragraph = document.createElement('p');
      paragraph.textContent = pair[1];
      section.appendChild(heading);
      section.appendChild(paragraph);
      container.appendChild(section);
    });
  }

  // ----------------------------------------------------- analyser settings

  var analyserOptions = [
    ['spectrumRange', '显示范围', [[60, '60 dB'], [90, '90 dB'], [120, '120 dB']]],
    ['spectrumResolution', '分辨率', [[0, '低 · 2048'], [1, '中 · 4096'], [2, '高 · 8192'], [3, '最高 · 16384']]],
    ['spectrumSpeed', '显示速度', [[0, '快'], [1, '中'], [2, '慢']]],
    ['spectrumTilt', '显示倾斜', [[0, '0 dB/oct'], [1.5, '1.5 dB/oct'], [3, '3 dB/oct'], [4.5, '4.5 dB/oct'], [6, '6 dB/oct']]],
  ];

  var analyserNote = 'Pre 为处理前，Post 为处理后；倾斜只改变显示。跨实例冲突检测暂未接入。';

  // Peak hold of the spectrum display: copies what is shown, or drops it.
  function setSpectrumHold(app, on) {
    on = Boolean(on);
    var graph = app.graph;
    if (on && !app.spectrumHold && graph) {
      var main = app.ui.spectrumPost ? graph.motion.values : graph.preMotion.values;
      graph.heldSpectrum = main.length ? main.slice() : null;
      graph.heldPre = graph.preMotion.values.length ? graph.preMotion.values.slice() : null;
    } else if (!on && graph) {
      graph.heldSpectrum = null;
      graph.heldPre = null;
    }
    app.spectrumHold = on;
    setPressed(byId('spectrum-hold'), on);
    if (graph) graph.draw();
  }

  function createAnalyserSettings(app) {
    var dialog = byId('settings-dialog');
    var group = document.createElement('fieldset');
    group.id = 'analyser-settings';
    group.className = 'setting-group analyser-settings';
    var legend = document.createElement('legend');
    group.appendChild(legend);
    var switches = document.createElement('div');
    switches.className = 'setting-row analyser-switches';
    group.appendChild(switches);
    var makeSwitch = function (id, text) {
      var button = document.createElement('button');
      button.type = 'button';
      button.id = id;
      button.className = 'switch';
      button.setAttribute('aria-pressed', 'false');
      var label = document.createElement('span');
      label.textContent = text;
      button.appendChild(label);
      switches.appendChild(button);
      return { button: button, label: label, text: text };
    };
    var flips = [
      [makeSwitch('spectrum-pre', 'Pre'), 'spectrumPre'],
      [makeSwitch('spectrum-post', 'Post'), 'spectrumPost'],
      [makeSwitch('spectrum-hover', '悬停选峰'), 'spectrumGrab'],
    ];
    flips.forEach(function (entry) {
      entry[0].button.addEventListener('click', function () {
        if (app.graph) app.graph.focus.exit();
        var patch = {};
        patch[entry[1]] = !app.ui[entry[1]];
        app.updateUi(patch);
      });
    });
    var hold = makeSwitch('spectrum-hold', '峰值保持');
    var press = null;
    hold.button.addEventListener('pointerdown', function (event) {
      if (event.button !== 0) return;
      press = { pointer: event.pointerId, time: Date.now(), previous: app.spectrumHold };
      setSpectrumHold(app, true);
      try {
        hold.button.setPointerCapture(event.pointerId);
      } catch (error) {
        // synthetic pointers cannot be captured
      }
    });
    var restore = function () {
      if (!press) return;
      var previous = press.previous;
      press = null;
      setSpectrumHold(app, previous);
    };
    hold.button.addEventListener('pointerup', function (event) {
      if (!press || event.pointerId !== press.pointer) return;
      var quick = Date.now() - press.time <= 250;
      var previous = press.previous;
      press = null;
      setSpectrumHold(app, quick ? !previous : previous);
    });
    hold.button.addEventListener('pointercancel', restore);
    hold.button.addEventListener('lostpointercapture', restore);
    hold.button.addEventListener('click', function (event) {
      if (event.detail === 0) setSpectrumHold(app, !app.spectrumHold);
    });
    window.addEventListener('blur', restore);

    var selects = document.createElement('div');
    selects.className = 'analyser-options';
    group.appendChild(selects);
    var selectRows = analyserOptions.map(function (row) {
      var label = document.createElement('label');
      label.className = 'select-field';
      var caption = document.createElement('span');
      var select = document.createElement('select');
      select.setAttribute('data-spectrum-option', row[0]);
      var options = row[2].map(function (option) {
        var element = document.createElement('option');
        element.value = String(option[0]);
        element.textContent = option[1];
        select.appendChild(element);
        return [element, option[1]];
      });
      select.addEventListener('change', function () {
        if (app.graph) app.graph.focus.exit();
        var patch = {};
        patch[row[0]] = Number(select.value);
        app.updateUi(patch);
      });
      label.appendChild(caption);
      label.appendChild(select);
      selects.appendChild(label);
      return { key: row[0], text: row[1], caption: caption, select: select, options: options };
    });
    var note = document.createElement('p');
    note.className = 'setting-note';
    group.appendChild(note);

    var links = dialog ? dialog.querySelector('.settings-links') : null;
    if (dialog) {
      if (links && links.parentNode === dialog) dialog.insertBefore(group, links);
      else dialog.appendChild(group);
    }

    return {
      refresh: function () {
        var ui = app.ui;
        legend.textContent = app.t('频谱分析');
        flips.forEach(function (entry) {
          entry[0].label.textContent = app.t(entry[0].text);
          setPressed(entry[0].button, ui[entry[1]]);
        });
        hold.label.textContent = app.t(hold.text);
        setPressed(hold.button, app.spectrumHold);
        selectRows.forEach(function (row) {
          row.caption.textContent = app.t(row.text);
          row.options.forEach(function (option) {
            option[0].textContent = app.t(option[1]);
          });
          row.select.value = String(ui[row.key]);
        });
        note.textContent = app.t(analyserNote);
      },
    };
  }

  // ------------------------------------------------------------ meters

  // One step of an output meter: the bar rises at once and falls 36 dB/s; the
  // held peak stays 800 ms and then falls 24 dB/s, never below the raw level.
  function meterStep(meter, raw, now, dt) {
    meter.value = Math.max(raw, meter.value - 36 * dt);
    if (raw >= meter.held) {
      meter.held = raw;
      meter.peakTime = now;
    } else if (now - meter.peakTime > 800) {
      var falling = Math.min(dt, (now - meter.peakTime - 800) / 1000);
      meter.held = Math.max(raw, meter.held - 24 * falling);
    }
    return meter;
  }

  function meterText(v) {
    return v < -90 ? minusSign + '\u221e' : v.toFixed(1);
  }

  function updateMeters(app) {
    var now = Date.now();
    if (!app.meterValues) {
      app.meterValues = [-100, -100];
      app.peakTimes = [0, 0];
      app.meterTime = 0;
    }
    var dt = app.meterTime ? Math.max(0, (now - app.meterTime) / 1000) : 0;
    app.meterTime = now;
    var raw = app.frame && Array.isArray(app.frame.meters) ? app.frame.meters : [];
    var settled = true;
    ['l', 'r'].forEach(function (side, c) {
      var level = isFiniteNumber(raw[c]) ? raw[c] : -100;
      var meter = meterStep({ value: app.meterValues[c], held: app.held[c], peakTime: app.peakTimes[c] }, level, now, dt);
      app.meterValues[c] = meter.value;
      app.held[c] = meter.held;
      app.peakTimes[c] = meter.peakTime;
      if (meter.value !== level || meter.held !== level) settled = false;
      var bar = byId('meter-' + side);
      setStyle(bar, 'transform', 'scaleY(' + clamp((meter.value + 60) / 60, 0, 1).toFixed(4) + ')');
      setStyle(byId('peak-' + side), 'top', ((1 - clamp((meter.held + 60) / 60, 0, 1)) * 100).toFixed(3) + '%');
      setText(byId('level-' + side), meterText(meter.value));
    });
    // Bars and held peaks stand still at the frame's levels: the same frame again changes nothing.
    app.metersSettled = settled;
  }

  // Smoothed dynamic readout of one band: the change follows in 80 ms when it
  // grows and 450 ms when it shrinks; the level jumps up and falls 18 dB/s.
  function dynamicReadoutStep(entry, active, change, level, now) {
    var dt = entry.time ? Math.min(0.25, Math.max(0, (now - entry.time) / 1000)) : 0;
    entry.time = now;
    if (!active) {
      entry.change = 0;
      entry.level = -120;
      return entry;
    }
    var tau = Math.abs(change) > Math.abs(entry.change) ? 0.08 : 0.45;
    entry.change += (change - entry.change) * (1 - Math.exp(-dt / tau));
    entry.level = level > entry.level ? level : Math.max(level, entry.level - 18 * dt);
    return entry;
  }

  function dynamicChangeText(change) {
    if (Math.abs(change) < 0.05) return '';
    return (change < 0 ? '+' : minusSign) + Math.abs(change).toFixed(1) + ' dB';
  }

  function detectorText(level) {
    return level <= -90 ? minusSign + '\u221e' : level.toFixed(1);
  }

  function updateDynamicMeter(app) {
    var values = app.values;
    if (!values) return;
    var n = app.selected;
    var b = 'band' + n + '_';
    var frame = app.frame || {};
    var present = n > 0 && isOn(values[b + 'present']);
    var active =
      present &&
      !app.linearLegacy(n) &&
      isOn(values[b + 'enabled']) &&
      isOn(values[b + 'dynamic']) &&
      values[b + 'type'] < 3 &&
      !isOn(values.global_bypass) &&
      app.auditionBand === -1;
    var reductions = isObject(frame.dynamicReduction) ? frame.dynamicReduction : {};
    var detectors = isObject(frame.dynamicDetector) ? frame.dynamicDetector : {};
    var r = 0;
    if (active) {
      var shown = app.graph ? app.graph.dynamicDisplay.get(n) : undefined;
      r = isFiniteNumber(shown) ? shown : isFiniteNumber(reductions[n]) ? reductions[n] : 0;
    }
    var range = present && isFiniteNumber(values[b + 'dyn_range']) ? values[b + 'dyn_range'] : 0;
    setStyle(byId('dynamic-fill'), 'transform', 'scaleX(' + clamp(Math.abs(r) / 24, 0, 1).toFixed(4) + ')');
    setStyle(byId('dynamic-limit'), 'left', (clamp(range / 24, 0, 1) * 100).toFixed(3) + '%');
    var gr = document.querySelector('.gr-meter');
    if (gr) {
      setAttribute(gr, 'aria-valuenow', String(-r));
      setAttribute(gr, 'aria-valuetext', r.toFixed(1) + ' dB / ' + range.toFixed(1) + ' dB');
    }
    var level = active && isFiniteNumber(detectors[n]) ? detectors[n] : -120;
    setStyle(byId('detector-fill'), 'transform', 'scaleX(' + clamp((level + 90) / 96, 0, 1).toFixed(4) + ')');
    var threshold = byId('detector-threshold');
    if (threshold) {
      var manual = present && isFiniteNumber(values[b + 'dyn_threshold']) ? values[b + 'dyn_threshold'] : -24;
      setStyle(threshold, 'left', (clamp((manual + 90) / 96, 0, 1) * 100).toFixed(3) + '%');
      setHidden(threshold, present && isOn(values[b + 'dyn_auto']));
    }
    var detector = document.querySelector('.detector-meter');
    if (detector) setAttribute(detector, 'aria-valuenow', String(Math.max(-90, level)));

    if (!app.dynamicReadouts) {
      app.dynamicReadouts = new Map();
      app.dynamicTextBand = null;
    }
    var entry = app.dynamicReadouts.get(n);
    if (!entry) {
      entry = { change: 0, level: -120, time: 0, textTime: 0 };
      app.dynamicReadouts.set(n, entry);
    }
    var now = Date.now();
    dynamicReadoutStep(entry, active, r, level, now);
    if (Math.abs(entry.change - r) < 1e-3) entry.change = r; // closer than the readout shows
    app.dynamicSettled = entry.change === r && entry.level === level;
    if (app.dynamicTextBand !== n || !active || now - entry.textTime >= 100) {
      app.dynamicTextBand = n;
      entry.textTime = now;
      setText(byId('band-dyn-meter'), dynamicChangeText(entry.change));
      setText(byId('detector-level'), detectorText(entry.level));
    }
  }

  // ------------------------------------------------------------ band table

  function renderBandTable(app) {
    var body = byId('band-rows');
    if (!body || !app.values) return;
    var values = app.values;
    var names = function (field) {
      return choiceNames(app, field);
    };
    var rows = app.bands().map(function (n) {
      var b = 'band' + n + '_';
      var row = document.createElement('tr');
      row.setAttribute('aria-selected', n === app.selected ? 'true' : 'false');
      setBandColour(row, frequencyColour(values[b + 'freq'], app.ui.theme === 'dark'));
      var type = Math.round(values[b + 'type']);
      var placement = Math.round(values[b + 'placement']);
      var fixed = function (field, digits) {
        var v = values[b + field];
        return isFiniteNumber(v) ? v.toFixed(digits) : '—';
      };
      var cells = [
        (n < 10 ? '0' : '') + n,
        names('type')[type] || '',
        fixed('freq', 0) + ' Hz',
        fixed('gain', 1) + ' dB',
        fixed('q', 2),
        names('placement')[placement] || '',
        app.t(isOn(values[b + 'enabled']) ? '已开启' : '已旁通'),
      ];
      cells.forEach(function (text, index) {
        var cell = document.createElement('td');
        if (index === 0) {
          var number = document.createElement('span');
          number.className = 'band-number';
          number.textContent = text;
          cell.appendChild(number);
        } else {
          cell.textContent = text;
        }
        cell.addEventListener('click', function () {
          app.select(n);
        });
        row.appendChild(cell);
      });
      var actions = document.createElement('td');
      actions.className = 'band-actions';
      var power = makeButton('icon-button', 'power', '频段开关', app);
      setPressed(power, isOn(values[b + 'enabled']));
      power.addEventListener('click', function () {
        app.toggle(b + 'enabled');
      });
      var listen = makeButton('icon-button', 'headphones', '频段独听', app);
      setPressed(listen, app.auditionBand === n || isOn(values[b + 'solo']));
      bindAudition(listen, app, n);
      var trash = makeButton('icon-button', 'trash', '删除频段', app);
      trash.addEventListener('click', function () {
        app.command('deleteBand', { band: n });
      });
      [power, listen, trash].forEach(function (button) {
        actions.appendChild(button);
      });
      row.appendChild(actions);
      return row;
    });
    while (body.firstChild) body.removeChild(body.firstChild);
    rows.forEach(function (row) {
      body.appendChild(row);
    });
  }

  // -------------------------------------------------------------- tooltips

  function anyDialogOpen() {
    return all('dialog').some(function (dialog) {
      return dialog.open;
    });
  }

  function hideTooltip() {
    var tooltip = byId('tooltip');
    if (tooltip) tooltip.hidden = true;
  }

  function bindTooltips(app) {
    var tooltip = byId('tooltip');
    if (!tooltip) return;
    document.addEventListener('pointerover', function (event) {
      var target = event.target;
      var element = target && target.closest ? target.closest('[data-tip]') : null;
      var tips = app.ui.tips;
      if (!element || tips === 'off' || anyDialogOpen()) {
        hideTooltip();
        return;
      }
      var language = tips === 'zh' || tips === 'en' ? tips : app.ui.language;
      tooltip.textContent = tipText(element.getAttribute('data-tip'), language);
      // Measured at the left edge, so its last place cannot narrow it.
      tooltip.style.left = '0px';
      tooltip.hidden = false;
      var box = pageRect(element, app);
      var width = tooltip.offsetWidth || 0;
      var left = clamp((box.left + box.right) / 2 - width / 2, 10, 1090 - width);
      tooltip.style.left = left + 'px';
      tooltip.style.top = Math.min(700, box.bottom + 8) + 'px';
    });
    document.addEventListener('pointerout', function (event) {
      if (!event.relatedTarget) hideTooltip();
    });
    document.addEventListener('click', hideTooltip, true);
  }

  // --------------------------------------------------------------- dialogs

  // Dialogs leave the scaled page so that their own placement applies.
  function mountDialogLayer() {
    var app = byId('app');
    if (!app || !document.body) return;
    all('dialog', app).forEach(function (dialog) {
      document.body.appendChild(dialog);
    });
  }

  function positionDialogLayer(scale) {
    if (!(scale > 0)) scale = 1;
    var width = window.innerWidth;
    var height = window.innerHeight;
    all('dialog').forEach(function (dialog) {
      if (!dialog.open) return;
      var style = dialog.style;
      style.position = 'fixed';
      style.margin = '0';
      style.right = 'auto';
      style.bottom = 'auto';
      style.transformOrigin = '0 0';
      style.transform = 'scale(' + scale + ')';
      // The window's limits, within the style sheet's own (the info dialogs' 540).
      style.maxHeight = '';
      style.maxWidth = '';
      var sheet = typeof window.getComputedStyle === 'function' ? window.getComputedStyle(dialog) : null;
      var sheetHeight = sheet ? parseFloat(sheet.maxHeight) : NaN;
      var sheetWidth = sheet ? parseFloat(sheet.maxWidth) : NaN;
      var limitHeight = Math.max(64, height / scale - 24);
      var limitWidth = Math.max(64, width / scale - 32);
      style.maxHeight = (isFinite(sheetHeight) ? Math.min(sheetHeight, limitHeight) : limitHeight) + 'px';
      style.maxWidth = (isFinite(sheetWidth) ? Math.min(sheetWidth, limitWidth) : limitWidth) + 'px';
      var w = dialog.offsetWidth || 0;
      var h = dialog.offsetHeight || 0;
      if (dialog.id === 'settings-dialog') {
        style.left = Math.max(8, width - w * scale - 16 * scale) + 'px';
        style.top = Math.max(8, 12 * scale) + 'px';
      } else {
        style.left = Math.max(8, (width - w * scale) / 2) + 'px';
        style.top = Math.max(8, (height - h * scale) / 2) + 'px';
      }
    });
  }

  // ================================================ 8. Application controller

  var bandFieldRefresh = /_(freq|gain|q|dyn_range|dyn_threshold)$/;

  // A new band's type: Low Cut at the bottom, High Shelf at the top, else Bell.
  function newBandType(frequency) {
    return frequency <= 45 ? 3 : frequency >= 10000 ? 2 : 0;
  }

  // A new band's fields, in the order the page writes them.
  function newBandFields(type, frequency, gain) {
    return [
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
    ];
  }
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
    this.readoutRequest = false;
    this.backdropKey = '';
    this.backdropTimer = 0;
    this.metersSettled = false;
    this.dynamicSettled = false;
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
    var fields = newBandFields(newBandType(frequency), frequency, 0).concat([['dyn_ext', 0]]);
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

  // The native side sends its frames 30 times a second whether or not anything
  // changed: a frame equal to the last one asks for no paint, and a state equal
  // to the page's own copy is not applied again.
  App.prototype.onFrame = function (frame) {
    if (!isObject(frame)) return;
    var previous = this.frame;
    this.frame = frame;
    var state = isObject(frame.state) ? frame.state : null;
    if (state && this.isIdle() && !this.holdsState(state)) {
      this.accept(state);
      if (this.linearQualityPending !== undefined) {
        if (state.linearQuality === this.linearQualityPending) {
          this.linearQualityPending = undefined;
        } else {
          this.linearQuality = this.linearQualityPending;
          this.refresh();
        }
      }
      this.dynamicMeter();
      return;
    }
    if (state && this.isIdle() && this.linearQualityPending !== undefined && state.linearQuality === this.linearQualityPending) {
      this.linearQualityPending = undefined;
    }
    var changed = !sameFrame(previous, frame);
    if (this.graph && changed) this.graph.draw();
    if (changed || !this.metersSettled || !this.dynamicSettled || (this.graph && this.graph.animating)) this.scheduleReadouts();
  };

  // The meters and readouts of a frame are written on the next animation frame,
  // with the graph's paint, so that the browser draws them in one pass rather
  // than in a pass of their own between two frames of the graph.
  App.prototype.scheduleReadouts = function () {
    var self = this;
    if (this.readoutRequest) return;
    this.readoutRequest = true;
    onNextFrame(function () {
      self.readoutRequest = false;
      self.meters();
      self.dynamicMeter();
    }, 0);
  };

  // True when accepting the state would change nothing the page holds.
  App.prototype.holdsState = function (state) {
    if (!this.values || !this.graph) return false;
    var mask = isFiniteNumber(state.linearLegacyMask) ? state.linearLegacyMask : 0;
    if (mask !== this.linearLegacyMask) return false;
    if (isFiniteNumber(state.linearQuality) && state.linearQuality !== this.linearQuality) return false;
    if (isObject(state.values) && !sameData(state.values, this.values)) return false;
    if (hasOwn(state, 'ui') && !sameData(withSpectrumDefaults(state.ui), this.ui)) return false;
    if (hasOwn(state, 'preset') && String(state.preset) !== this.preset) return false;
    if (hasOwn(state, 'ab') && state.ab !== this.ab) return false;
    if (hasOwn(state, 'dirty') && Boolean(state.dirty) !== this.dirty) return false;
    if (hasOwn(state, 'canUndo') && Boolean(state.canUndo) !== this.canUndo) return false;
    if (hasOwn(state, 'canRedo') && Boolean(state.canRedo) !== this.canRedo) return false;
    if (isObject(state.schema) && !sameData(state.schema, this.schema)) return false;
    if (Array.isArray(state.presets) && !sameData(state.presets, this.presets)) return false;
    if (isObject(state.frame)) return false;
    if (hasOwn(state, 'selected') && isFiniteNumber(state.selected) && state.selected !== this.selected) return false;
    return this.selected === -1 || isOn(this.values['band' + this.selected + '_present']);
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
    if (this.backdropKey) this.scheduleBackdrop(150);
  };

  App.prototype.positionDialogs = function () {
    positionDialogLayer(this.scale);
  };

  // ------------------------------------------------------------ backdrop

  // The page's three ambient tints (the body's radial gradients in the style
  // sheet), bottom first: token, width and height of the ellipse and its
  // centre as parts of the window, and where the tint has faded out.
  var backdropTints = [
    ['--ambient-pearl', 0.8, 0.6, 0.5, 1, 0.7],
    ['--ambient-sky', 0.6, 0.55, 0.88, 0.18, 0.72],
    ['--ambient-mint', 0.7, 0.6, 0.12, 0.08, 0.7],
  ];

  // Draws the tints once per window size and theme into an image that then
  // stands for the gradients: the browser repaints the page behind every
  // redrawn part of the graph, and an image is far cheaper to repaint than
  // three gradients. The picture is the same (within a step of rounding).
  App.prototype.paintBackdrop = function () {
    var body = document.body;
    var width = window.innerWidth;
    var height = window.innerHeight;
    if (!body || !(width > 0 && height > 0) || typeof window.getComputedStyle !== 'function') return;
    var style = window.getComputedStyle(document.documentElement);
    var colours = backdropTints.map(function (tint) {
      return style.getPropertyValue(tint[0]).trim();
    });
    var ratio = Math.min(2, window.devicePixelRatio || 1);
    var key = [width, height, ratio].concat(colours).join('|');
    if (this.backdropKey === key) return;
    var canvas = document.createElement('canvas');
    var w = Math.round(width * ratio);
    var h = Math.round(height * ratio);
    canvas.width = w;
    canvas.height = h;
    var ctx = canvas.getContext && canvas.getContext('2d');
    if (!ctx || typeof canvas.toDataURL !== 'function') return;
    this.backdropKey = key;
    backdropTints.forEach(function (tint, i) {
      if (!colours[i]) return;
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.fillStyle = colours[i];
      var c = colourChannels(ctx.fillStyle);
      var rx = tint[1] * w;
      var ry = tint[2] * h;
      var cx = tint[3] * w;
      var cy = tint[4] * h;
      ctx.setTransform(rx, 0, 0, ry, cx, cy);
      var gradient = ctx.createRadialGradient(0, 0, 0, 0, 0, 1);
      gradient.addColorStop(0, colours[i]);
      // The same colour faded out, as the style sheet's fade to transparent is
      // mixed with its alpha premultiplied.
      gradient.addColorStop(tint[5], 'rgba(' + c[0] + ',' + c[1] + ',' + c[2] + ',0)');
      ctx.fillStyle = gradient;
      ctx.fillRect(-cx / rx, -cy / ry, w / rx, h / ry);
    });
    body.style.backgroundImage = 'url("' + canvas.toDataURL('image/png') + '")';
    body.style.backgroundSize = '100% 100%';
  };

  // After a resize, once the window has stopped changing for a moment.
  App.prototype.scheduleBackdrop = function (delay) {
    var self = this;
    clearTimeout(this.backdropTimer);
    this.backdropTimer = setTimeout(function () {
      self.backdropTimer = 0;
      self.paintBackdrop();
    }, delay);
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
      setText(element, text);
      return;
    }
    var nodes = Array.prototype.slice.call(element.childNodes);
    var textNode = nodes.filter(function (node) {
      return node.nodeType === 3 && node.nodeValue.trim() !== '';
    })[0];
    if (textNode) {
      if (textNode.nodeValue !== text) textNode.nodeValue = text;
    } else element.appendChild(document.createTextNode(text));
  }

  function setRadioGroup(name, isChosen) {
    all('input[type="radio"][name="' + name + '"]').forEach(function (input) {
      input.checked = Boolean(isChosen(input.value));
    });
  }

  function setPressed(element, pressed) {
    setAttribute(element, 'aria-pressed', pressed ? 'true' : 'false');
  }

  App.prototype.refresh = function () {
    if (!this.values || !this.graph) return;
    var self = this;
    var values = this.values;
    var ui = (this.ui = withSpectrumDefaults(this.ui));
    var root = document.documentElement;
    if (typeof ui.theme === 'string') root.setAttribute('data-theme', ui.theme);
    if (typeof ui.language === 'string') root.setAttribute('lang', ui.language);
    // A new theme needs its tints at once; the first ones wait for the first picture.
    if (this.backdropKey) this.paintBackdrop();

    all('[data-i18n]').forEach(function (element) {
      setTranslatedText(element, self.t(element.getAttribute('data-i18n')));
    });

    if (this.analyserSettings) this.analyserSettings.refresh();

    var scale = isFiniteNumber(ui.scale) ? ui.scale : 1;
    var mode = isFiniteNumber(values.character_mode) ? values.character_mode : 0;
    ['theme', 'language', 'tips'].forEach(function (name) {
      setRadioGroup(name, function (v) {
        return v === String(ui[name]);
      });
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
    // The dialogs stand outside the instrument; the root carries the mode for them.
    root.setAttribute('data-mode', String(mode));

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

  // Gain slot, band and dynamics controls (section 6); meters, dynamic
  // readouts and band table (section 7).
  App.prototype.refreshGainSlot = function () {
    refreshGainSlot(this);
  };
  App.prototype.refreshBandControls = function () {
    refreshBandControls(this);
  };
  App.prototype.meters = function () {
    updateMeters(this);
  };
  App.prototype.dynamicMeter = function () {
    updateDynamicMeter(this);
  };
  App.prototype.renderTable = function () {
    renderBandTable(this);
  };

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
          onNextFrame(function () {
            self.scheduleBackdrop(0);
          }, 0);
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

    // Undo or redo: the current values go onto one stack, the other's top comes back.
    function stepHistory(from, to) {
      endTransaction();
      if (from.length > 0) {
        to.push(copyJson(values));
        replaceValues(from.pop());
      }
      return state();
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
        return stepHistory(history, redo);
      },
      redo: function () {
        return stepHistory(redo, history);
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
          if (!frequency || !isFinite(frequency)) frequency = 1000; // missing, 0 or not a number
          frequency = clamp(frequency, 20, 20000);
          var type = data.type !== undefined ? data.type : newBandType(frequency);
          var gain = type === 3 || type === 4 ? 0 : Number(data.gain) || 0;
          var b = 'band' + n + '_';
          [['present', 1]].concat(newBandFields(type, frequency, gain)).forEach(function (field) {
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
      // response graph
      Graph: Graph,
      SpectrumMotion: SpectrumMotion,
      StablePeakTracker: StablePeakTracker,
      findSpectrumPeaks: findSpectrumPeaks,
      magnitudeDb: magnitudeDb,
      responseCurve: responseCurve,
      cutQ: cutQ,
      autoRange: autoRange,
      gainLabel: gainLabel,
      placeNodes: placeNodes,
      freqToMidi: freqToMidi,
      midiToFreq: midiToFreq,
      midiToNoteName: midiToNoteName,
      isBlackKey: isBlackKey,
      frequencyColour: frequencyColour,
      translucentColour: translucentColour,
      // page controls
      Knob: Knob,
      knobNormalized: knobNormalized,
      knobFromNormalized: knobFromNormalized,
      parseEntry: parseEntry,
      parseCardEntry: parseCardEntry,
      knobText: knobText,
      cardText: cardText,
      bandFields: bandFields,
      // meters, tooltips, dialogs
      meterStep: meterStep,
      meterText: meterText,
      dynamicReadoutStep: dynamicReadoutStep,
      dynamicChangeText: dynamicChangeText,
      detectorText: detectorText,
      tooltipText: tooltipText,
      tipText: tipText,
      descriptions: descriptions,
      renderManual: renderManual,
    };
  }
})();
