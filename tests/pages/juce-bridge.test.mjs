// The editor's page-side bridge (window.__JUCE__), run in a node `vm` as the web
// view injects it: the initialisation-data line first, then juce-bridge.js. What the
// page posts is caught from a stand-in message channel; what the native side sends is
// delivered with the same emitByBackend script the back ends run.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { loadPage } from './helpers/sandbox.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const bridgeSource = readFileSync(path.join(here, '..', '..', 'editor', 'webview', 'juce-bridge.js'), 'utf8');

// The user script as the web view builds it: the data parsed from JSON text, then the bridge.
function userScript(initialisationData) {
  const json = JSON.stringify(initialisationData);
  return `window.__JUCE__ = { initialisationData: JSON.parse(${JSON.stringify(json)}) };\n${bridgeSource}`;
}

// The script a back end runs to deliver one event to the page.
function emitScript(eventId, jsonText) {
  return (
    'window.__JUCE__ && window.__JUCE__.backend && window.__JUCE__.backend.emitByBackend(' +
    `${JSON.stringify(eventId)}, ${JSON.stringify(jsonText)});`
  );
}

// Values made inside the sandbox carry its own prototypes; compare plain copies.
function plain(value) {
  return value === undefined ? undefined : JSON.parse(JSON.stringify(value));
}

/**
 * A bare document with the bridge injected.
 * @param {object} options
 * @param {string} options.channel  'webkit', 'post', 'both' or 'none'
 * @param {object|null} options.data  initialisation data (null: the bridge alone, no data line)
 */
function openBridge({ channel = 'webkit', data = {} } = {}) {
  const posted = { webkit: [], post: [] };
  const timers = [];
  const sandbox = {
    setTimeout(callback) {
      timers.push(callback);
      return timers.length;
    },
  };
  sandbox.window = sandbox;
  if (channel === 'webkit' || channel === 'both') {
    sandbox.webkit = { messageHandlers: { __velto__: { postMessage: (text) => posted.webkit.push(text) } } };
  }
  if (channel === 'post' || channel === 'both') sandbox.__veltoBridgePost = (text) => posted.post.push(text);
  const context = vm.createContext(sandbox);
  vm.runInContext(data === null ? bridgeSource : userScript(data), context, { filename: 'juce-bridge.js' });
  return {
    context,
    window: sandbox,
    juce: sandbox.__JUCE__,
    backend: sandbox.__JUCE__.backend,
    posted,
    timers,
    // What reached the native side, parsed.
    messages: () => posted.webkit.map((text) => JSON.parse(text)),
    deliver: (eventId, jsonText) => vm.runInContext(emitScript(eventId, jsonText), context),
  };
}

// A listener that records the payloads it is given.
function recorder() {
  const calls = [];
  const listener = (payload) => calls.push(plain(payload));
  listener.calls = calls;
  return listener;
}

describe('what the page emits reaches the native side', () => {
  const channels = [
    { name: "the web engine's message handler", channel: 'webkit', webkit: 1, post: 0 },
    { name: "a harness's post function", channel: 'post', webkit: 0, post: 1 },
    { name: 'the message handler, when both are there', channel: 'both', webkit: 1, post: 0 },
  ];
  for (const { name, channel, webkit, post } of channels) {
    test(`through ${name}`, () => {
      const b = openBridge({ channel });
      b.backend.emitEvent('ping', { a: 1 });
      assert.equal(b.posted.webkit.length, webkit);
      assert.equal(b.posted.post.length, post);
      assert.equal([...b.posted.webkit, ...b.posted.post][0], '{"eventId":"ping","payload":{"a":1}}');
    });
  }

  test('with no channel at all the event is dropped without an error', () => {
    const b = openBridge({ channel: 'none' });
    assert.doesNotThrow(() => b.backend.emitEvent('ping', { a: 1 }));
  });

  const payloads = [
    { name: 'an object', eventId: '__juce__invoke', payload: { name: 'velto', params: ['x', {}], resultId: 3 } },
    { name: 'nothing, as null', eventId: 'e', payload: undefined, expected: null },
    { name: 'null', eventId: 'e', payload: null },
    { name: 'a number', eventId: 'e', payload: 1.5 },
    { name: 'a text of quotes, line ends and Chinese', eventId: 'e', payload: '"a"\n\u2028频段</script>' },
    { name: 'an array', eventId: 'e', payload: [1, 'two', [3], { four: 4 }] },
    { name: 'a number as the event id, as its text', eventId: 7, payload: true, expectedId: '7' },
  ];
  for (const { name, eventId, payload, expected = payload, expectedId = eventId } of payloads) {
    test(`emitEvent posts {eventId, payload} JSON: ${name}`, () => {
      const b = openBridge();
      b.backend.emitEvent(eventId, payload);
      assert.equal(b.posted.webkit.length, 1);
      const message = JSON.parse(b.posted.webkit[0]);
      assert.deepEqual(Object.keys(message), ['eventId', 'payload']);
      assert.deepEqual(message, { eventId: expectedId, payload: expected });
    });
  }
});

describe('listeners of events from the native side', () => {
  test('every listener of the id gets the parsed payload, in order, and no other id does', () => {
    const b = openBridge();
    const order = [];
    const first = recorder();
    const second = recorder();
    const other = recorder();
    b.backend.addEventListener('veltoFrame', (p) => order.push('first') && first(p));
    b.backend.addEventListener('veltoFrame', (p) => order.push('second') && second(p));
    b.backend.addEventListener('veltoFrameX', other);
    b.deliver('veltoFrame', '{"meters":[-60,-3.5],"name":"频段"}');
    assert.deepEqual(order, ['first', 'second']);
    assert.deepEqual(first.calls, [{ meters: [-60, -3.5], name: '频段' }]);
    assert.deepEqual(second.calls, first.calls);
    assert.deepEqual(other.calls, []);
  });

  test('an id nobody listens to is delivered to nobody, without an error', () => {
    const b = openBridge();
    assert.doesNotThrow(() => b.deliver('nobody', '{}'));
  });

  test('removeEventListener with the token stops that listener only', () => {
    const b = openBridge();
    const kept = recorder();
    const removed = recorder();
    const keptToken = b.backend.addEventListener('e', kept);
    const token = b.backend.addEventListener('e', removed);
    assert.notDeepEqual(plain(token), plain(keptToken), 'every listener has its own token');
    b.deliver('e', '1');
    b.backend.removeEventListener(token);
    b.deliver('e', '2');
    assert.deepEqual(removed.calls, [1]);
    assert.deepEqual(kept.calls, [1, 2]);
  });

  test('one function added twice is called twice, and each token removes one of them', () => {
    const b = openBridge();
    const listener = recorder();
    const a = b.backend.addEventListener('e', listener);
    b.backend.addEventListener('e', listener);
    b.deliver('e', '1');
    b.backend.removeEventListener(a);
    b.deliver('e', '2');
    assert.deepEqual(listener.calls, [1, 1, 2]);
  });

  test('tokens that are not ones the bridge gave remove nothing and raise nothing', () => {
    const b = openBridge();
    const listener = recorder();
    const token = b.backend.addEventListener('e', listener);
    const [, number] = plain(token);
    const strangers = [undefined, null, 'e', number, [], ['e'], ['other', number], ['e', number + 1], ['e', number, 0], {}];
    for (const stranger of strangers) {
      assert.doesNotThrow(() => b.backend.removeEventListener(stranger), String(stranger));
    }
    b.backend.removeEventListener(token);
    assert.doesNotThrow(() => b.backend.removeEventListener(token), 'removing twice');
    b.deliver('e', '1');
    assert.deepEqual(listener.calls, [], 'only the real token removed it');
  });

  test('a listener that throws keeps the event from none of the others, and its error is still reported', () => {
    const b = openBridge();
    const before = recorder();
    const after = recorder();
    const fault = new Error('listener fault');
    b.backend.addEventListener('e', before);
    b.backend.addEventListener('e', () => {
      throw fault;
    });
    b.backend.addEventListener('e', after);
    assert.doesNotThrow(() => b.deliver('e', '{"x":1}'));
    assert.deepEqual(before.calls, [{ x: 1 }]);
    assert.deepEqual(after.calls, [{ x: 1 }]);
    // Thrown again from a timer, so the page's error reporting sees it.
    assert.equal(b.timers.length, 1);
    assert.throws(() => b.timers[0](), (error) => error === fault);
  });

  test('a listener removed by an earlier one during delivery is not called', () => {
    const b = openBridge();
    const later = recorder();
    let laterToken = null;
    b.backend.addEventListener('e', () => b.backend.removeEventListener(laterToken));
    laterToken = b.backend.addEventListener('e', later);
    b.deliver('e', '1');
    assert.deepEqual(later.calls, []);
  });

  test('a listener added during delivery hears the next event, not this one', () => {
    const b = openBridge();
    const added = recorder();
    let once = true;
    b.backend.addEventListener('e', () => {
      if (once) b.backend.addEventListener('e', added);
      once = false;
    });
    b.deliver('e', '1');
    b.deliver('e', '2');
    assert.deepEqual(added.calls, [2]);
  });

  test('a listener may remove itself while it is called', () => {
    const b = openBridge();
    const calls = [];
    const token = b.backend.addEventListener('e', (payload) => {
      calls.push(payload);
      b.backend.removeEventListener(token);
    });
    b.deliver('e', '1');
    b.deliver('e', '2');
    assert.deepEqual(calls, [1]);
  });

  const badJson = [
    { name: 'an empty text', text: '' },
    { name: 'a cut-off object', text: '{"a":' },
    { name: 'single quotes', text: "{'a':1}" },
    { name: 'a trailing comma', text: '[1,]' },
    { name: 'NaN', text: 'NaN' },
    { name: 'undefined as text', text: 'undefined' },
    { name: 'script, not JSON', text: 'window.__injected = true' },
    { name: 'nothing at all', text: undefined },
  ];
  for (const { name, text } of badJson) {
    test(`bad JSON from the native side is dropped without an error: ${name}`, () => {
      const b = openBridge();
      const listener = recorder();
      b.backend.addEventListener('e', listener);
      assert.doesNotThrow(() => b.backend.emitByBackend('e', text));
      assert.deepEqual(listener.calls, []);
      assert.equal(b.window.__injected, undefined);
      b.deliver('e', '{"after":true}');
      assert.deepEqual(listener.calls, [{ after: true }], 'later events still arrive');
    });
  }

  const goodJson = [
    { name: 'null', text: 'null', expected: null },
    { name: 'zero', text: '0', expected: 0 },
    { name: 'false', text: 'false', expected: false },
    { name: 'an empty text', text: '""', expected: '' },
    { name: 'an escaped control character', text: '{"a":"\\u0007"}', expected: { a: '\u0007' } },
    { name: 'an own "__proto__" member', text: '{"__proto__":{"x":1}}', expected: { ['__proto__']: { x: 1 } } },
  ];
  for (const { name, text, expected } of goodJson) {
    test(`every JSON value is delivered as it is: ${name}`, () => {
      const b = openBridge();
      const payloads = [];
      b.backend.addEventListener('e', (payload) => payloads.push(payload));
      b.deliver('e', text);
      assert.equal(payloads.length, 1);
      assert.deepEqual(plain(payloads[0]), plain(expected));
      assert.equal(vm.runInContext('({}).x', b.context), undefined, 'no prototype was touched');
    });
  }
});

describe('initialisation data', () => {
  const cases = [
    { name: "the editor's entry", data: { veltoEq: ['Velto EQ'] } },
    { name: 'several values under one name and several names', data: { veltoEq: ['first', 2], other: [true] } },
    { name: 'texts that would break a script literal', data: { t: ['"); window.__injected = 1; ("', '</script>\n\u2028中'] } },
    { name: 'no entries', data: {} },
  ];
  for (const { name, data } of cases) {
    test(`each name holds an array of its values: ${name}`, () => {
      const b = openBridge({ data });
      assert.deepEqual(plain(b.juce.initialisationData), data);
      for (const key of Object.keys(data)) assert.ok(Array.isArray(b.juce.initialisationData[key]), key);
      assert.equal(b.window.__injected, undefined);
    });
  }

  test('the bridge without a data line still has (empty) initialisation data', () => {
    const b = openBridge({ data: null });
    assert.deepEqual(plain(b.juce.initialisationData), {});
    assert.equal(typeof b.backend.emitByBackend, 'function');
  });

  test('a second injection into the same document keeps the first bridge and its listeners', () => {
    const b = openBridge({ data: { veltoEq: ['Velto EQ'] } });
    const listener = recorder();
    b.backend.addEventListener('e', listener);
    vm.runInContext(bridgeSource, b.context);
    assert.equal(b.window.__JUCE__.backend, b.backend);
    b.deliver('e', '1');
    assert.deepEqual(listener.calls, [1]);
  });

  test('the page cannot swap out the bridge functions', () => {
    const b = openBridge();
    const original = b.backend.emitEvent;
    vm.runInContext('try { window.__JUCE__.backend.emitEvent = function () {}; } catch (e) {}', b.context);
    assert.equal(b.backend.emitEvent, original);
  });
});

describe("native calls of the page script through the bridge", () => {
  // The real page script on the real bridge; the test plays the native side.
  async function nativePage() {
    const posted = [];
    const p = await loadPage({
      before(window) {
        window.webkit = { messageHandlers: { __velto__: { postMessage: (text) => posted.push(JSON.parse(text)) } } };
        vm.runInContext(userScript({ veltoEq: ['Velto EQ'] }), window, { filename: 'juce-bridge.js' });
      },
    });
    const invokes = () => posted.filter((m) => m.eventId === '__juce__invoke').map((m) => m.payload);
    return {
      ...p,
      invokes,
      complete: async (payload) => {
        vm.runInContext(emitScript('__juce__complete', JSON.stringify(payload)), p.window);
        await p.clock.settle();
      },
      // Starts a call and returns its promise, its wire payload and how it settled so far.
      call(command, data) {
        const promise = p.page.callNative(command, data);
        const outcome = { state: 'pending' };
        promise.then(
          (value) => Object.assign(outcome, { state: 'resolved', value: plain(value) }),
          (error) => Object.assign(outcome, { state: 'rejected', message: error.message })
        );
        return { promise, outcome, wire: invokes().at(-1) };
      },
    };
  }

  test('a call goes out as __juce__invoke {name, params, resultId} and resolves on its __juce__complete', async () => {
    const p = await nativePage();
    const { wire, outcome } = p.call('setMany', { values: { band1_gain: 3 } });
    assert.deepEqual(Object.keys(wire), ['name', 'params', 'resultId']);
    assert.deepEqual(wire, { name: 'velto', params: ['setMany', { values: { band1_gain: 3 } }], resultId: wire.resultId });
    assert.equal(typeof wire.resultId, 'number');
    await p.complete({ promiseId: wire.resultId, result: { values: { band1_gain: 3 }, ok: true } });
    assert.deepEqual(outcome, { state: 'resolved', value: { values: { band1_gain: 3 }, ok: true } });
  });

  test('every call has its own id, and replies in any order reach their own calls', async () => {
    const p = await nativePage();
    const calls = ['a', 'b', 'c'].map((command) => p.call(command, {}));
    const ids = p.invokes().map((payload) => payload.resultId);
    assert.equal(new Set(ids).size, ids.length, `ids ${ids} are unique`);
    for (const index of [2, 0, 1]) {
      await p.complete({ promiseId: calls[index].wire.resultId, result: { command: calls[index].wire.params[0] } });
    }
    assert.deepEqual(
      calls.map((c) => c.outcome),
      ['a', 'b', 'c'].map((command) => ({ state: 'resolved', value: { command } }))
    );
  });

  const strayReplies = [
    { name: 'an id never given', reply: (id) => ({ promiseId: id + 1000, result: {} }) },
    { name: 'the id as a text', reply: (id) => ({ promiseId: String(id), result: {} }) },
    { name: 'no id', reply: () => ({ result: {} }) },
    { name: 'not an object', reply: () => [1, 2] },
  ];
  for (const { name, reply } of strayReplies) {
    test(`a completion for an unknown promise is ignored: ${name}`, async () => {
      const p = await nativePage();
      const { wire, outcome } = p.call('getState', {});
      await p.complete(reply(wire.resultId));
      assert.equal(outcome.state, 'pending');
      await p.complete({ promiseId: wire.resultId, result: { fine: 1 } });
      assert.deepEqual(outcome, { state: 'resolved', value: { fine: 1 } });
    });
  }

  test('a second completion of an answered call is ignored', async () => {
    const p = await nativePage();
    const { wire, outcome } = p.call('getState', {});
    await p.complete({ promiseId: wire.resultId, result: 1 });
    await p.complete({ promiseId: wire.resultId, result: 2 });
    assert.deepEqual(outcome, { state: 'resolved', value: 1 });
  });

  test('a completion that is not JSON is dropped and the call still waits for its answer', async () => {
    const p = await nativePage();
    const { wire, outcome } = p.call('getState', {});
    vm.runInContext(emitScript('__juce__complete', '{"promiseId":'), p.window);
    await p.clock.settle();
    assert.equal(outcome.state, 'pending');
    await p.complete({ promiseId: wire.resultId, result: 'late but fine' });
    assert.deepEqual(outcome, { state: 'resolved', value: 'late but fine' });
  });

  test('an error result rejects the call with its text', async () => {
    const p = await nativePage();
    const { wire, outcome } = p.call('loadPreset', { id: 'factory:999' });
    await p.complete({ promiseId: wire.resultId, result: { error: 'preset not found' } });
    assert.deepEqual(outcome, { state: 'rejected', message: 'preset not found' });
  });
});
