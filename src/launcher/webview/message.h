#pragma once
// A command call as the page's bridge sends it: the JSON text
// {"cmd": name, "args": value}. Any script in the page can send one, so its
// size and nesting are bounded before anything walks it.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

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

}  // namespace velorum::launcher::webview
