/*
 * Turns a command text from the page into a call on the invoke handler, and builds the texts that
 * go back. A message passes the size limit, the depth limit, the parser and the window's
 * permissions in that order, and the first one to refuse it ends the call with an error answer.
 * Numbered calls carry an id in front of the same text. No state is kept between messages.
 */
#include "launcher/webview/message.h"

#include <fmt/format.h>

#include <charconv>

namespace velorum::launcher::webview {

// Brackets inside strings are skipped, with escapes followed so that \" does not end a string:
// [{"a":"]"}] gives 2. With a limit of 1 it returns 2 at the second opening bracket. Bracket kinds
// are not matched, which is left to the parser.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        ++depth;
        if (depth > deepest) {
          deepest = depth;
          if (deepest > limit) return deepest;
        }
        break;
      case ']':
      case '}':
        // A stray closing bracket must not take the unsigned depth below zero, where it would wrap
        // to a huge value.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

std::expected<CommandMessage, std::string> read_command_message(std::string_view text) {
  if (text.size() > kMaxMessageBytes) {
    return std::unexpected(
        fmt::format("command message refused: {} bytes, at most {} are read", text.size(), kMaxMessageBytes));
  }
  if (json_nesting_depth(text, kMaxMessageDepth) > kMaxMessageDepth) {
    return std::unexpected(fmt::format("command message refused: nested deeper than {} levels", kMaxMessageDepth));
  }
  // With exceptions off, bad JSON yields a discarded value, which is not an object either, so one
  // check covers both cases.
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::unexpected("malformed command message");
  const auto name = message.find("cmd");
  if (name == message.end() || !name->is_string()) return std::unexpected("malformed command message");
  CommandMessage call{.command = std::move(name->get_ref<std::string&>()), .args = nlohmann::json::object()};
  // Any JSON type is accepted as args, null included; the handler has to check it.
  if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  return call;
}

void deliver_command(std::string_view text, const WindowConfig& window, const InvokeHandler& invoke, const App& app,
                     const Responder& responder) {
  auto message = read_command_message(text);
  if (!message) {
    responder.error(message.error());
    return;
  }
  const std::string& command = message->command;
  if (!window.permissions.contains(command)) {
    responder.error(fmt::format("command {} not allowed on window {}", command, window.label));
    return;
  }
  Invocation call{command, std::move(message->args), responder, app, window.label};
  // Calling an empty std::function throws, so a missing handler is treated as one that did not
  // take the command.
  const bool taken = invoke ? invoke(call) : false;
  if (!taken) responder.error(command_not_found_text(command));
}

namespace {

std::string json_text(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced instead of making dump throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string event_dispatch_script(std::string_view event, const nlohmann::json& payload) {
  // The && makes the script do nothing where the bridge object is absent. Writing the event name
  // as JSON quotes and escapes it for the script.
  return fmt::format("window.{0}&&window.{0}.__dispatch({1},{2})", kBridgeGlobal, json_text(std::string(event)),
                     json_text(payload));
}

std::string reply_object(bool ok, std::string_view json) {
  // The JSON goes in as it is, so it must be valid already: true with 5 gives
  // {"ok":true,"value":5}.
  return fmt::format(R"({{"ok":{},"{}":{}}})", ok, ok ? "value" : "error", json);
}

std::optional<NumberedCall> numbered_call(std::string_view message) {
  const auto space = message.find(' ');
  if (space == std::string_view::npos || space == 0) return std::nullopt;
  std::uint64_t id = 0;
  const char* end = message.data() + space;
  const auto read = std::from_chars(message.data(), end, id);
  // The digits must reach exactly to the space: "42 {}" gives id 42 and text "{}", while "4x {}"
  // and a number too large for 64 bits are refused.
  if (read.ec != std::errc() || read.ptr != end) return std::nullopt;
  return NumberedCall{id, message.substr(space + 1)};
}

std::string numbered_reply(std::uint64_t id, bool ok, std::string_view json) {
  return fmt::format(R"({{"id":{},"ok":{},"{}":{}}})", id, ok, ok ? "value" : "error", json);
}

}  // namespace velorum::launcher::webview
