// Loads app.js in a node `vm` context with a small stand-in document, a
// virtual clock (timers and animation frames run only when the test says so)
// and, on request, the stand-in native side. The script runs unchanged; it
// publishes its parts through `module.exports` because the sandbox has one.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
const pagesDir = path.join(here, '..', '..', '..', 'editor', 'pages');
const appSource = readFileSync(path.join(pagesDir, 'app.js'), 'utf8');
const standInSource = readFileSync(path.join(here, 'native-stand-in.js'), 'utf8');

// ------------------------------------------------------------------ clock

export class Clock {
  constructor() {
    this.now = 0;
    this.nextHandle = 1;
    this.timers = new Map();
    this.frames = [];
  }

  setTimeout(callback, delay = 0) {
    const handle = this.nextHandle++;
    this.timers.set(handle, { at: this.now + Math.max(0, Number(delay) || 0), callback, every: 0 });
    return handle;
  }

  setInterval(callback, delay = 0) {
    const handle = this.setTimeout(callback, delay);
    this.timers.get(handle).every = Math.max(1, Number(delay) || 0);
    return handle;
  }

  clear(handle) {
    this.timers.delete(handle);
  }

  requestAnimationFrame(callback) {
    this.frames.push(callback);
    return this.frames.length;
  }

  // Lets promise continuations run (several rounds, as replies chain).
  async settle() {
    for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
  }

  // Advances virtual time, running due timers in order.
  async tick(ms) {
    const end = this.now + ms;
    await this.settle();
    for (;;) {
      let next = null;
      for (const [handle, timer] of this.timers) {
        if (timer.at <= end && (!next || timer.at < next[1].at)) next = [handle, timer];
      }
      if (!next) break;
      const [handle, timer] = next;
      this.now = Math.max(this.now, timer.at);
      if (timer.every) timer.at += timer.every;
      else this.timers.delete(handle);
      timer.callback();
      await this.settle();
    }
    this.now = end;
    await this.settle();
  }

  // Runs one animation frame (the callbacks queued before it started).
  async frame() {
    const callbacks = this.frames.splice(0);
    callbacks.forEach((callback) => callback(this.now));
    await this.settle();
  }
}

// --------------------------------------------------------------- document

class ClassList {
  constructor() {
    this.names = new Set();
  }
  add(...names) {
    names.forEach((name) => this.names.add(name));
  }
  remove(...names) {
    names.forEach((name) => this.names.delete(name));
  }
  toggle(name, force) {
    const on = force === undefined ? !this.names.has(name) : Boolean(force);
    if (on) this.names.add(name);
    else this.names.delete(name);
    return on;
  }
  contains(name) {
    return this.names.has(name);
  }
}

class FakeNode {
  constructor(document, tag = 'div', id = '') {
    this.ownerDocument = document;
    this.tagName = tag.toUpperCase();
    this.localName = tag.toLowerCase();
    this.nodeType = 1;
    this.id = id;
    this.attributes = new Map();
    this.classList = new ClassList();
    this.style = { setProperty() {}, removeProperty() {}, getPropertyValue: () => '' };
    this.childNodes = [];
    this.listeners = new Map();
    this.parentNode = null;
    this.textContent = '';
    this.hidden = false;
    this.disabled = false;
    this.value = '';
    this.checked = false;
    this.open = false;
    this.type = '';
  }
  get children() {
    return this.childNodes.filter((node) => node.nodeType === 1);
  }
  get firstChild() {
    return this.childNodes[0] ?? null;
  }
  setAttribute(name, value) {
    this.attributes.set(name, String(value));
  }
  getAttribute(name) {
    return this.attributes.has(name) ? this.attributes.get(name) : null;
  }
  hasAttribute(name) {
    return this.attributes.has(name);
  }
  removeAttribute(name) {
    this.attributes.delete(name);
  }
  appendChild(node) {
    if (node.parentNode) node.parentNode.removeChild(node);
    node.parentNode = this;
    this.childNodes.push(node);
    return node;
  }
  insertBefore(node, before) {
    if (node.parentNode) node.parentNode.removeChild(node);
    node.parentNode = this;
    const index = before ? this.childNodes.indexOf(before) : -1;
    if (index < 0) this.childNodes.push(node);
    else this.childNodes.splice(index, 0, node);
    return node;
  }
  removeChild(node) {
    const index = this.childNodes.indexOf(node);
    if (index >= 0) this.childNodes.splice(index, 1);
    node.parentNode = null;
    return node;
  }
  remove() {
    if (this.parentNode) this.parentNode.removeChild(this);
  }
  contains(node) {
    for (let at = node; at; at = at.parentNode) if (at === this) return true;
    return false;
  }
  closest() {
    return null;
  }
  querySelector() {
    return null;
  }
  querySelectorAll() {
    return [];
  }
  addEventListener(type, listener) {
    if (!this.listeners.has(type)) this.listeners.set(type, []);
    this.listeners.get(type).push(listener);
  }
  removeEventListener(type, listener) {
    const list = this.listeners.get(type) ?? [];
    const index = list.indexOf(listener);
    if (index >= 0) list.splice(index, 1);
  }
  dispatch(type, init = {}) {
    const event = {
      type,
      target: this,
      defaultPrevented: false,
      preventDefault() {
        this.defaultPrevented = true;
      },
      stopPropagation() {},
      ...init,
    };
    (this.listeners.get(type) ?? []).slice().forEach((listener) => listener(event));
    return event;
  }
  showModal() {
    this.open = true;
  }
  close() {
    this.open = false;
  }
  focus() {
    this.ownerDocument.activeElement = this;
  }
  blur() {
    if (this.ownerDocument.activeElement === this) this.ownerDocument.activeElement = null;
  }
  getBoundingClientRect() {
    return { left: 0, top: 0, right: 0, bottom: 0, width: 0, height: 0 };
  }
}

class FakeDocument extends FakeNode {
  constructor() {
    super(null, '#document');
    this.ownerDocument = this;
    this.nodeType = 9;
    this.elements = new Map();
    this.selectors = new Map();
    this.documentElement = new FakeNode(this, 'html');
    this.body = new FakeNode(this, 'body');
    this.documentElement.appendChild(this.body);
    this.hidden = false;
    this.activeElement = null;
  }
  getElementById(id) {
    if (!this.elements.has(id)) this.elements.set(id, new FakeNode(this, 'div', id));
    return this.elements.get(id);
  }
  // Registers the elements a selector finds (the page script looks groups up by selector).
  register(selector, nodes) {
    this.selectors.set(selector, nodes);
    return nodes;
  }
  querySelector(selector) {
    if (selector === '.instrument') return this.getElementById('.instrument');
    return (this.selectors.get(selector) ?? [])[0] ?? null;
  }
  querySelectorAll(selector) {
    return this.selectors.get(selector) ?? [];
  }
  createElement(tag) {
    return new FakeNode(this, tag);
  }
  createElementNS(ns, tag) {
    return new FakeNode(this, tag);
  }
  createTextNode(text) {
    const node = new FakeNode(this, '#text');
    node.nodeType = 3;
    node.nodeValue = text;
    return node;
  }
}

// ---------------------------------------------------------------- storage

class FakeStorage {
  constructor(entries = {}) {
    this.map = new Map(Object.entries(entries));
  }
  getItem(key) {
    return this.map.has(key) ? this.map.get(key) : null;
  }
  setItem(key, value) {
    this.map.set(key, String(value));
  }
  removeItem(key) {
    this.map.delete(key);
  }
}

// A minimal offline audio context: every biquad answers a flat response, and
// the settings of each filter made are recorded for the tests.
class FakeOfflineAudioContext {
  constructor(channels, length, sampleRate) {
    this.settings = [channels, length, sampleRate];
    this.filters = [];
    new.target.made.push(this);
  }
  createBiquadFilter() {
    const filter = {
      type: 'lowpass',
      frequency: { value: 350 },
      gain: { value: 0 },
      Q: { value: 1 },
      getFrequencyResponse(frequencies, magnitude) {
        magnitude.fill(filter.gain.value === 0 ? 1 : 10 ** (filter.gain.value / 20));
      },
    };
    this.filters.push(filter);
    return filter;
  }
}

FakeOfflineAudioContext.made = [];

// ---------------------------------------------------------------- loading

/**
 * Loads the page script.
 * @param {object} options
 * @param {boolean} options.native   load the stand-in native side first
 * @param {string}  options.search   the address query ("?demo")
 * @param {object}  options.storage  local storage entries
 * @param {boolean} options.audio    provide an OfflineAudioContext
 * @param {Function} options.before  called with the window before app.js runs
 */
export async function loadPage(options = {}) {
  const clock = new Clock();
  const document = new FakeDocument();
  const storage = new FakeStorage(options.storage ?? {});
  const windowListeners = new Map();
  const sandbox = {
    console,
    document,
    localStorage: storage,
    location: { search: options.search ?? '' },
    URLSearchParams,
    innerWidth: 1100,
    innerHeight: 750,
    setTimeout: (callback, delay) => clock.setTimeout(callback, delay),
    clearTimeout: (handle) => clock.clear(handle),
    setInterval: (callback, delay) => clock.setInterval(callback, delay),
    clearInterval: (handle) => clock.clear(handle),
    requestAnimationFrame: (callback) => clock.requestAnimationFrame(callback),
    addEventListener(type, listener) {
      if (!windowListeners.has(type)) windowListeners.set(type, []);
      windowListeners.get(type).push(listener);
    },
    removeEventListener() {},
    module: { exports: {} },
  };
  if (options.audio) {
    // A fresh class per page, so each page's contexts are its own.
    sandbox.OfflineAudioContext = class extends FakeOfflineAudioContext {};
    sandbox.OfflineAudioContext.made = [];
  }
  sandbox.window = sandbox;
  const context = vm.createContext(sandbox);
  if (options.native) vm.runInContext(standInSource, context, { filename: 'native-stand-in.js' });
  if (options.before) options.before(sandbox);
  vm.runInContext(appSource, context, { filename: 'app.js' });
  const page = sandbox.module.exports;
  await clock.settle();
  await clock.tick(1);
  return {
    window: sandbox,
    document,
    storage,
    clock,
    page,
    app: page.app,
    standIn: sandbox.__standIn,
    // Awaits a promise of the page, letting virtual time and frames run meanwhile.
    async run(promise, limitMs = 10000) {
      let settled = false;
      promise.then(
        () => (settled = true),
        () => (settled = true)
      );
      for (let waited = 0; !settled && waited < limitMs; waited += 1) {
        await clock.frame();
        await clock.tick(1);
      }
      if (!settled) throw new Error(`the page's promise did not settle within ${limitMs} ms`);
      return promise;
    },
    dispatchWindow(type, event = {}) {
      (windowListeners.get(type) ?? []).forEach((listener) => listener({ type, ...event }));
    },
  };
}

export { FakeNode };
