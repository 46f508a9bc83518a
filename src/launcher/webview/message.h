#pragma once
// A command call as the page's bridge sends it: the JSON text
// {"cmd": name, "args": value}. Any script in the page can send one, so its
// size and nesting are bounded before anything walks it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/webview/app.h"

namespace velorum::launcher::webview {

// Far above any real call (settings values, a user name and a password).
inline constexpr std::size_t kMaxMessageBytes = std::size_t{1} << 20;
// Arrays and objects inside one another, the message's own object included.
inline constexpr std::size_t kMaxMessageDepth = 64;

struct CommandMessage {
  std::string command;
  nlohmann::json args;  // an empty object when the message has none
};

// The deepest nesting of arrays and objects in a JSON text, counted without
// parsing it; the count stops once it passes `limit`.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

// The call in the text, or the error answer for it.
std::expected<CommandMessage, std::string> read_command_message(std::string_view text);

// The launcher's side of the page's bridge (bridge_script.h), the same for
// every engine.

// Reads one call that the page in `window` sent and hands it to the invoke
// handler when the window may call that command; a refused or unread call, or
// one that no handler takes, gets its error answer instead.
void deliver_command(std::string_view text, const WindowConfig& window, const InvokeHandler& invoke, const App& app,
                     const Responder& responder);

// The script that hands an event to the page's listeners.
std::string event_dispatch_script(std::string_view event, const nlohmann::json& payload);

// The reply object the bridge's channel resolves a call with: `json` is the
// command's JSON value, or its error text as a JSON string.
std::string reply_object(bool ok, std::string_view json);

// An engine whose messages have no reply of their own numbers the calls:
// the page sends "<id> <text>" and gets back the reply object with "id".
struct NumberedCall {
  std::uint64_t id;
  std::string_view text;
};
std::optional<NumberedCall> numbered_call(std::string_view message);
std::string numbered_reply(std::uint64_t id, bool ok, std::string_view json);

}  // namespace velorum::launcher::webview
