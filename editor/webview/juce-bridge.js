// The page's bridge to the native side: window.__JUCE__.
// Injected by every web-view back end at document start in the top frame, after a
// line that sets window.__JUCE__ = { initialisationData: {...} }.
(function () {
  'use strict';

  var existing = window.__JUCE__;
  var juce = typeof existing === 'object' && existing !== null ? existing : {};
  if (juce.backend) return; // injected once per document

  // Where the messages for the native side go: the web engine's message handler, or a
  // function that a test harness exposes to the page.
  function post(text) {
    var handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.__velto__ && typeof handlers.__velto__.postMessage === 'function') {
      handlers.__velto__.postMessage(text);
      return;
    }
    if (typeof window.__veltoBridgePost === 'function') window.__veltoBridgePost(text);
  }

  var listeners = new Map(); // event id -> Map(token number -> listener)
  var nextToken = 1;

  function emitEvent(eventId, object) {
    post(JSON.stringify({ eventId: String(eventId), payload: object === undefined ? null : object }));
  }

  function addEventListener(eventId, listener) {
    var key = String(eventId);
    if (!listeners.has(key)) listeners.set(key, new Map());
    var token = nextToken;
    nextToken += 1;
    listeners.get(key).set(token, listener);
    return [key, token];
  }

  function removeEventListener(token) {
    if (!Array.isArray(token) || token.length !== 2) return;
    var forEvent = listeners.get(String(token[0]));
    if (forEvent) forEvent.delete(token[1]);
  }

  // A listener's fault must not keep the event from the others. Listeners added during
  // delivery wait for the next event; ones removed during it are not called.
  function dispatch(eventId, payload) {
    var forEvent = listeners.get(String(eventId));
    if (!forEvent) return;
    Array.from(forEvent.entries()).forEach(function (entry) {
      if (!forEvent.has(entry[0])) return;
      try {
        entry[1](payload);
      } catch (error) {
        setTimeout(function () { throw error; }, 0);
      }
    });
  }

  function emitByBackend(eventId, jsonText) {
    var payload;
    try {
      payload = JSON.parse(jsonText);
    } catch (error) {
      return;
    }
    dispatch(eventId, payload);
  }

  var initialisationData = juce.initialisationData;
  juce.initialisationData = typeof initialisationData === 'object' && initialisationData !== null ? initialisationData : {};
  juce.backend = Object.freeze({
    emitEvent: emitEvent,
    addEventListener: addEventListener,
    removeEventListener: removeEventListener,
    emitByBackend: emitByBackend,
  });
  window.__JUCE__ = juce;
})();
