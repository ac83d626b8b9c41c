#pragma once

// The page-side object window.__JUCE__, injected at document start into every page the web view
// shows. The text is a function expression; the web view calls it with the initialisation data
// (every value a list). The browser tests read the text between the markers below, so keep them.
//
// backend.emitEvent (id, object) posts {eventId, payload} as JSON to the native side;
// backend.addEventListener (id, fn) returns a token for removeEventListener; the native side
// delivers its events through backend.emitByBackend (id, objectOrJsonText).
inline constexpr const char* pageBackendScript = R"js((function (initialisationData) {
  "use strict";
  if (window.__JUCE__ !== undefined)
    return;

  const listeners = new Map();
  let nextToken = 1;

  function post (text) {
    const handlers = window.webkit && window.webkit.messageHandlers;
    if (handlers && handlers.__JUCE__)
      handlers.__JUCE__.postMessage (text);
  }

  function rethrowLater (error) {
    setTimeout (() => { throw error; }, 0);
  }

  const backend = {
    emitEvent (eventId, object) {
      let text;
      try {
        text = JSON.stringify ({ eventId: String (eventId), payload: object === undefined ? null : object });
      } catch (error) {
        rethrowLater (error);
        return;
      }
      post (text);
    },

    addEventListener (eventId, fn) {
      const id = String (eventId);
      if (! listeners.has (id))
        listeners.set (id, new Map());
      const token = nextToken++;
      listeners.get (id).set (token, fn);
      return [id, token];
    },

    removeEventListener (registration) {
      if (! Array.isArray (registration))
        return;
      const forId = listeners.get (registration[0]);
      if (forId)
        forId.delete (registration[1]);
    },

    emitByBackend (eventId, payload) {
      const forId = listeners.get (String (eventId));
      if (! forId)
        return;
      let object = payload;
      if (typeof payload === "string") {
        try { object = JSON.parse (payload); } catch (error) { rethrowLater (error); return; }
      }
      for (const fn of Array.from (forId.values())) {
        try { fn (object); } catch (error) { rethrowLater (error); }
      }
    }
  };

  Object.defineProperty (window, "__JUCE__", {
    value: Object.freeze ({ backend: Object.freeze (backend), initialisationData: Object.freeze (initialisationData) }),
    writable: false,
    configurable: false,
    enumerable: false
  });
}))js";
