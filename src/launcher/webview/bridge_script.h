#pragma once
// The script injected into the page before its own scripts run. It defines
// window.__VELORUM_BRIDGE__ = {invoke, listen, emit}:
//   invoke(name, args) -> Promise: resolved with the command's JSON result,
//     rejected with its error text;
//   listen(event, callback) -> Promise of an unlisten function; the callback
//     gets {event, payload};
//   emit(event, payload): delivers an event to this page's own listeners.
// The launcher delivers its events through the non-enumerable __dispatch.
#include <string_view>

namespace velorum::launcher::webview {

inline constexpr std::string_view kBridgeScript = R"JS((() => {
  'use strict';
  if (window.__VELORUM_BRIDGE__) return;
  const channel = window.webkit.messageHandlers.velorum;
  const listeners = new Map();
  let nextListener = 1;
  const dispatch = (event, payload) => {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const callback of [...forEvent.values()]) {
      try { callback({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  const bridge = {
    invoke(name, args) {
      const message = JSON.stringify({ cmd: String(name), args: args === undefined ? {} : args });
      return channel.postMessage(message).then((reply) => {
        if (reply && reply.ok) return reply.value;
        throw reply ? reply.error : 'no answer';
      });
    },
    listen(event, callback) {
      const id = nextListener++;
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, callback);
      return Promise.resolve(() => { const m = listeners.get(name); if (m) m.delete(id); });
    },
    emit(event, payload) { dispatch(String(event), payload === undefined ? null : payload); },
  };
  Object.defineProperty(bridge, '__dispatch', { value: dispatch });
  Object.defineProperty(window, '__VELORUM_BRIDGE__', { value: Object.freeze(bridge) });
})();)JS";

}  // namespace velorum::launcher::webview
