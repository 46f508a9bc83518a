#pragma once
// The script injected into the page before its own scripts run. It defines
// window.__VELORUM_BRIDGE__ = {invoke, listen, emit}:
//   invoke(name, args) -> Promise: resolved with the command's JSON result,
//     rejected with its error text;
//   listen(event, callback) -> Promise of an unlisten function; the callback
//     gets {event, payload};
//   emit(event, payload): delivers an event to this page's own listeners.
// The launcher delivers its events through the non-enumerable __dispatch
// (event_dispatch_script in message.h), the same on every engine.
//
// What differs per engine is only how a call reaches the launcher: each
// engine's script defines `channel`, whose postMessage(text) sends the call's
// JSON text {"cmd", "args"} and returns a Promise of the reply
// {ok: true, value} or {ok: false, error}. The rest of the script, and with it
// the contract the page relies on, is one text for every engine.
#include <array>
#include <cstddef>
#include <string_view>

namespace velorum::launcher::webview {

namespace bridge_parts {

inline constexpr std::string_view kHead = R"JS((() => {
  'use strict';
  if (window.__VELORUM_BRIDGE__) return;
)JS";

// WebKit answers a script message with a reply of its own.
inline constexpr std::string_view kWebKitChannel = R"JS(  const channel = window.webkit.messageHandlers.velorum;
)JS";

// WebView2's messages carry no reply: each call is sent as "<id> <text>" and
// the launcher posts back the JSON object {id, ok, value | error}
// (numbered_call and numbered_reply in message.h).
inline constexpr std::string_view kWebView2Channel = R"JS(  const channel = (() => {
    const webview = window.chrome.webview;
    const waiting = new Map();
    let nextCall = 1;
    webview.addEventListener('message', (e) => {
      const reply = e.data;
      const settle = reply && waiting.get(reply.id);
      if (!settle) return;
      waiting.delete(reply.id);
      settle(reply);
    });
    return {
      postMessage(text) {
        const id = nextCall++;
        return new Promise((resolve) => {
          waiting.set(id, resolve);
          webview.postMessage(id + ' ' + text);
        });
      },
    };
  })();
)JS";

inline constexpr std::string_view kBody = R"JS(  const listeners = new Map();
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

// One script from its parts, joined at compile time.
template <const std::string_view&... Parts>
struct Joined {
  static constexpr auto text = [] {
    std::array<char, (Parts.size() + ...)> out{};
    std::size_t at = 0;
    for (std::string_view part : {Parts...}) {
      for (char c : part) out[at++] = c;
    }
    return out;
  }();
  static constexpr std::string_view view{text.data(), text.size()};
};

}  // namespace bridge_parts

// WebKitGTK's script.
inline constexpr std::string_view kBridgeScript =
    bridge_parts::Joined<bridge_parts::kHead, bridge_parts::kWebKitChannel, bridge_parts::kBody>::view;
// WebView2's script.
inline constexpr std::string_view kWebView2BridgeScript =
    bridge_parts::Joined<bridge_parts::kHead, bridge_parts::kWebView2Channel, bridge_parts::kBody>::view;

}  // namespace velorum::launcher::webview
