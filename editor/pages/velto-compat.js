/* Velto EQ compatibility layer. Runs first, at the top of the head, before the
   body exists: fills in what older web views lack, registers dialogs with the
   dialog polyfill, shows uncaught errors in a bar and spaces flex items by
   margins where the web view has no flex gaps. */
(function () {
  var published = {}; /* @published-polyfills */

  (function (published) {
    'use strict';

    var win = window;
    var doc = document;

    function define(target, name, value) {
      if (!target || typeof target[name] !== 'undefined') return;
      Object.defineProperty(target, name, {
        value: value,
        writable: true,
        configurable: true,
        enumerable: false,
      });
    }

    // ---------------------------------------------------------------- polyfills

    define(Object, 'hasOwn', function hasOwn(object, key) {
      if (object === null || object === undefined) {
        throw new TypeError('Cannot convert undefined or null to object');
      }
      return Object.prototype.hasOwnProperty.call(Object(object), key);
    });

    if (win.crypto) {
      define(win.crypto, 'randomUUID', function randomUUID() {
        return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, function (c) {
          var r = Math.floor(Math.random() * 16);
          return (c === 'x' ? r : 8 + (r % 4)).toString(16);
        });
      });
    }

    function replaceChildren() {
      while (this.firstChild) this.removeChild(this.firstChild);
      for (var i = 0; i < arguments.length; i += 1) {
        var node = arguments[i];
        this.appendChild(typeof node === 'string' ? doc.createTextNode(node) : node);
      }
    }
    if (win.Element) define(Element.prototype, 'replaceChildren', replaceChildren);
    if (win.DocumentFragment) define(DocumentFragment.prototype, 'replaceChildren', replaceChildren);

    define(Array.prototype, 'at', function at(index) {
      var length = this.length >>> 0;
      var i = Math.trunc(Number(index)) || 0;
      if (i < 0) i += length;
      return i < 0 || i >= length ? undefined : this[i];
    });

    define(win, 'structuredClone', function structuredClone(value) {
      return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
    });

    define(win, 'queueMicrotask', function queueMicrotask(callback) {
      Promise.resolve()
        .then(callback)
        .catch(function (error) {
          setTimeout(function () {
            throw error;
          }, 0);
        });
    });

    if (typeof win.ResizeObserver !== 'function' && typeof published.ResizeObserver === 'function') {
      define(win, 'ResizeObserver', published.ResizeObserver);
    }

    // ------------------------------------------------------------------ dialogs

    var dialogPolyfill = published.dialogPolyfill;
    var nativeModal =
      typeof win.HTMLDialogElement === 'function' &&
      typeof win.HTMLDialogElement.prototype.showModal === 'function';

    function registerDialogs(root) {
      if (!dialogPolyfill || !root) return;
      if (root.localName === 'dialog') dialogPolyfill.registerDialog(root);
      if (root.querySelectorAll) {
        var found = root.querySelectorAll('dialog');
        for (var i = 0; i < found.length; i += 1) dialogPolyfill.registerDialog(found[i]);
      }
    }

    registerDialogs(doc);
    if (!nativeModal && dialogPolyfill && win.MutationObserver) {
      new MutationObserver(function (records) {
        for (var i = 0; i < records.length; i += 1) {
          var added = records[i].addedNodes;
          for (var j = 0; j < added.length; j += 1) {
            if (added[j].nodeType === 1) registerDialogs(added[j]);
          }
        }
      }).observe(doc.documentElement, { childList: true, subtree: true });
    }

    // -------------------------------------------------------- start-up error bar

    var errorPrefix = '界面加载异常，请记录此信息并重新打开插件：';
    var errorBar = null;
    var errorText = '';
    var waitingForBody = false;

    function placeErrorBar() {
      if (!doc.body) {
        // The error came before the body was parsed: show it once the body exists.
        if (!waitingForBody) {
          waitingForBody = true;
          doc.addEventListener('DOMContentLoaded', placeErrorBar);
        }
        return;
      }
      if (!errorBar) {
        errorBar = doc.createElement('div');
        errorBar.id = 'velto-startup-error';
        errorBar.setAttribute('role', 'alert');
      }
      errorBar.textContent = errorPrefix + errorText;
      if (errorBar.parentNode !== doc.body) doc.body.appendChild(errorBar);
    }

    win.addEventListener('error', function (event) {
      if (!event || !event.message) return;
      errorText = String(event.message);
      placeErrorBar();
    });

    // ------------------------------------------------------------ published flag

    win.__veltoCompatibility = { target: 'safari13', installed: true };

    // -------------------------------------------------------- flex-gap fallback

    var changedMark = 'data-velto-gap';
    var applied = new Map(); // container -> Map(child -> Map(property -> { inline, baseline }))
    var ownWrites = false;
    var refreshRequest = 0;

    function markOwnWrites() {
      if (ownWrites) return;
      ownWrites = true;
      setTimeout(function () {
        ownWrites = false;
      }, 0);
    }

    function needsFallback() {
      var probe = doc.createElement('div');
      probe.style.cssText =
        'display:flex;flex-direction:column;row-gap:1px;position:absolute;visibility:hidden;' +
        'left:-100px;top:-100px;width:1px;pointer-events:none';
      for (var i = 0; i < 2; i += 1) {
        var child = doc.createElement('div');
        child.style.cssText = 'height:1px;flex:none';
        probe.appendChild(child);
      }
      doc.body.appendChild(probe);
      var supported = probe.scrollHeight === 3;
      doc.body.removeChild(probe);
      return !supported || win.__VELTO_FORCE_LEGACY_FLEX_GAP === true;
    }

    function emptyGap(value) {
      return !value || value === '0px' || value === '0' || value === 'normal';
    }

    function capitalise(side) {
      return side.charAt(0).toUpperCase() + side.slice(1);
    }

    var marginProperties = [
      'margin-left',
      'margin-right',
      'margin-top',
      'margin-bottom',
      'margin-inline-start',
      'margin-inline-end',
    ];
    // Style rules that set some margin to auto, gathered once per refresh, so
    // each child is matched against these few rules rather than every rule.
    var autoRules = null;

    function collectAutoRules(rules, found) {
      for (var i = 0; i < rules.length; i += 1) {
        var rule = rules[i];
        if (rule.cssRules && !rule.selectorText) {
          collectAutoRules(rule.cssRules, found);
          continue;
        }
        if (!rule.style || !rule.selectorText) continue;
        var sides = null;
        for (var k = 0; k < marginProperties.length; k += 1) {
          if (rule.style.getPropertyValue(marginProperties[k]).trim() === 'auto') {
            sides = sides || {};
            sides[marginProperties[k]] = true;
          }
        }
        if (sides) found.push({ selector: rule.selectorText, sides: sides });
      }
      return found;
    }

    function gatherAutoRules() {
      var found = [];
      var sheets = doc.styleSheets;
      for (var i = 0; i < sheets.length; i += 1) {
        var rules = null;
        try {
          rules = sheets[i].cssRules;
        } catch (error) {
          rules = null; // a sheet from another origin cannot be read
        }
        if (rules) collectAutoRules(rules, found);
      }
      return found;
    }

    function isAutoMargin(child, side, rtl) {
      var computed = getComputedStyle(child).getPropertyValue('margin-' + side);
      if (computed === '0px' || computed === 'auto') return false;
      if (child.style['margin' + capitalise(side)] === 'auto') return true;
      var property = 'margin-' + side;
      var logical = null;
      if (side === 'left') logical = rtl ? 'margin-inline-end' : 'margin-inline-start';
      if (side === 'right') logical = rtl ? 'margin-inline-start' : 'margin-inline-end';
      if (!autoRules) autoRules = gatherAutoRules();
      for (var i = 0; i < autoRules.length; i += 1) {
        var rule = autoRules[i];
        if (!rule.sides[property] && !(logical && rule.sides[logical])) continue;
        try {
          if (child.matches(rule.selector)) return true;
        } catch (error) {
          // a selector this web view cannot match
        }
      }
      return false;
    }

    function remember(container, child, property) {
      var children = applied.get(container);
      if (!children) {
        children = new Map();
        applied.set(container, children);
      }
      var properties = children.get(child);
      if (!properties) {
        properties = new Map();
        children.set(child, properties);
      }
      if (!properties.has(property)) {
        properties.set(property, {
          inline: child.style.getPropertyValue(property),
          baseline: getComputedStyle(child).getPropertyValue(property),
        });
      }
      return properties.get(property);
    }

    function addMargin(container, child, property, gap) {
      var record = remember(container, child, property);
      if (record.baseline === 'auto') return;
      markOwnWrites();
      child.style.setProperty(property, 'calc(' + (record.baseline || '0px') + ' + ' + gap + ')');
    }

    function putBack(container, child, property) {
      var children = applied.get(container);
      var properties = children && children.get(child);
      var record = properties && properties.get(property);
      if (!record) return;
      markOwnWrites();
      child.style.setProperty(property, record.inline);
      if (!record.inline) child.style.removeProperty(property);
      properties.delete(property);
    }

    function restore(container) {
      var children = applied.get(container);
      if (!children) return;
      markOwnWrites();
      children.forEach(function (properties, child) {
        properties.forEach(function (record, property) {
          if (record.inline) child.style.setProperty(property, record.inline);
          else child.style.removeProperty(property);
        });
      });
      applied.delete(container);
      if (container.hasAttribute(changedMark)) container.removeAttribute(changedMark);
    }

    function lineGroups(children, isRow, wrap) {
      if (!wrap) return [children.slice()];
      var lines = [];
      children.forEach(function (child) {
        var box = child.getBoundingClientRect();
        var start = isRow ? box.top : box.left;
        var end = isRow ? box.bottom : box.right;
        var line = null;
        for (var i = 0; i < lines.length && !line; i += 1) {
          var candidate = lines[i];
          if (end - start < 0.5) {
            if (start >= candidate.start - 0.5 && start <= candidate.end + 0.5) line = candidate;
          } else if (Math.min(end, candidate.end) - Math.max(start, candidate.start) > 0.5) {
            line = candidate;
          }
        }
        if (line) {
          line.items.push(child);
          line.start = Math.min(line.start, start);
          line.end = Math.max(line.end, end);
        } else {
          lines.push({ start: start, end: end, items: [child] });
        }
      });
      lines.sort(function (a, b) {
        return a.start - b.start;
      });
      return lines.map(function (line) {
        return line.items;
      });
    }

    function mainPosition(child, side) {
      var box = child.getBoundingClientRect();
      if (side === 'left') return box.left;
      if (side === 'right') return -box.right;
      if (side === 'top') return box.top;
      return -box.bottom;
    }

    function sortedLines(plan) {
      return lineGroups(plan.children, plan.isRow, plan.wrap).map(function (line) {
        return line.sort(function (a, b) {
          return mainPosition(a, plan.startSide) - mainPosition(b, plan.startSide);
        });
      });
    }

    // What one (already restored) flex container needs, found by reading only;
    // null when it needs nothing.
    function planFor(container) {
      var style = getComputedStyle(container);
      var direction = style.flexDirection || 'row';
      var isRow = direction.indexOf('row') === 0;
      var reversed = /reverse$/.test(direction);
      var rtl = style.direction === 'rtl';
      var wrap = Boolean(style.flexWrap && style.flexWrap !== 'nowrap');
      var gapX = style.getPropertyValue('--velto-flex-gap-x').trim();
      var gapY = style.getPropertyValue('--velto-flex-gap-y').trim();
      var mainGap = isRow ? gapX : gapY;
      var crossGap = isRow ? gapY : gapX;
      if (emptyGap(mainGap) && (!wrap || emptyGap(crossGap))) return null;

      var children = [];
      for (var i = 0; i < container.children.length; i += 1) {
        var child = container.children[i];
        var childStyle = getComputedStyle(child);
        if (childStyle.display === 'none') continue;
        if (childStyle.position === 'absolute' || childStyle.position === 'fixed') continue;
        children.push(child);
      }
      if (children.length < 2) return null;

      var startSide = isRow ? (reversed !== rtl ? 'right' : 'left') : reversed ? 'bottom' : 'top';
      var crossSide = isRow ? (style.flexWrap === 'wrap-reverse' ? 'bottom' : 'top') : (style.flexWrap === 'wrap-reverse') === rtl ? 'left' : 'right';
      var plan = {
        container: container,
        children: children,
        isRow: isRow,
        wrap: wrap,
        startSide: startSide,
        startProperty: 'margin-' + startSide,
        crossProperty: 'margin-' + crossSide,
        mainGap: emptyGap(mainGap) ? '' : mainGap,
        crossGap: wrap && !emptyGap(crossGap) ? crossGap : '',
        spaced: [],
      };
      if (plan.mainGap) {
        sortedLines(plan).forEach(function (line) {
          line.forEach(function (child, index) {
            if (index === 0 || isAutoMargin(child, startSide, rtl)) return;
            remember(container, child, plan.startProperty);
            plan.spaced.push(child);
          });
        });
      }
      return plan;
    }

    // Restores everything, reads the whole layout once, then writes; reading
    // between the writes would lay the page out again for every container.
    // Only wrapping containers need a second look, after their margins.
    function refreshGaps() {
      refreshRequest = 0;
      autoRules = null;
      applied.forEach(function (children, container) {
        restore(container);
      });
      var all = doc.body ? doc.body.getElementsByTagName('*') : [];
      var plans = [];
      Array.prototype.forEach.call(all, function (element) {
        var display = getComputedStyle(element).display;
        if (display !== 'flex' && display !== 'inline-flex') return;
        var plan = planFor(element);
        if (plan) plans.push(plan);
      });

      plans.forEach(function (plan) {
        plan.container.setAttribute(changedMark, '');
        plan.spaced.forEach(function (child) {
          addMargin(plan.container, child, plan.startProperty, plan.mainGap);
        });
      });

      var wrapping = plans.filter(function (plan) {
        return plan.wrap;
      });
      // Wrapped lines must not begin with a gap.
      wrapping
        .filter(function (plan) {
          return plan.mainGap;
        })
        .map(function (plan) {
          return { plan: plan, lines: sortedLines(plan) };
        })
        .forEach(function (entry) {
          entry.lines.forEach(function (line) {
            putBack(entry.plan.container, line[0], entry.plan.startProperty);
          });
        });
      wrapping
        .filter(function (plan) {
          return plan.crossGap;
        })
        .map(function (plan) {
          var later = [];
          lineGroups(plan.children, plan.isRow, true).forEach(function (line, index) {
            if (index === 0) return;
            line.forEach(function (child) {
              remember(plan.container, child, plan.crossProperty);
              later.push(child);
            });
          });
          return { plan: plan, later: later };
        })
        .forEach(function (entry) {
          entry.later.forEach(function (child) {
            addMargin(entry.plan.container, child, entry.plan.crossProperty, entry.plan.crossGap);
          });
        });
    }

    function requestRefresh() {
      if (refreshRequest) return;
      refreshRequest = requestAnimationFrame(refreshGaps);
    }

    function installFlexGapFallback() {
      if (!doc.body || !needsFallback()) return;
      doc.documentElement.classList.add('velto-legacy-flex-gap');
      refreshGaps();
      if (win.MutationObserver) {
        new MutationObserver(function (records) {
          for (var i = 0; i < records.length; i += 1) {
            var record = records[i];
            if (record.type === 'attributes' && record.attributeName === 'style' && ownWrites) continue;
            requestRefresh();
            return;
          }
        }).observe(doc.body, {
          childList: true,
          subtree: true,
          attributes: true,
          attributeFilter: ['class', 'hidden', 'open', 'data-mode', 'style'],
        });
      }
      win.addEventListener('resize', requestRefresh);
    }

    if (doc.readyState === 'complete') installFlexGapFallback();
    else win.addEventListener('load', installFlexGapFallback);
  })(published);
})();
