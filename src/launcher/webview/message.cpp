#include "launcher/webview/message.h"

#include <fmt/format.h>

namespace velorum::launcher::webview {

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
  auto message = nlohmann::json::parse(text, nullptr, false);
  if (!message.is_object()) return std::unexpected("malformed command message");
  const auto name = message.find("cmd");
  if (name == message.end() || !name->is_string()) return std::unexpected("malformed command message");
  CommandMessage call{.command = std::move(name->get_ref<std::string&>()), .args = nlohmann::json::object()};
  if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  return call;
}

}  // namespace velorum::launcher::webview
