#include "platform/os_error.h"

#include <fmt/format.h>

namespace velorum::platform {

std::string system_error_text(int code) { return OsError(code).text(); }

namespace detail {

std::string errno_text(std::string_view message, int code) {
  if (message.empty()) return fmt::format("error {}", code);
  return std::string(message);
}

std::string hresult_text(std::string_view message, std::uint32_t hresult) {
  if (message.empty()) return fmt::format("0x{:08X}", hresult);
  return fmt::format("{} (0x{:08X})", message, hresult);
}

std::string plain_system_message(std::string_view message) {
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // The escapes of the system's message syntax first: an insert is "%1" to
  // "%99", perhaps followed by a format in exclamation marks.
  std::string text;
  for (std::size_t i = 0; i < message.size(); ++i) {
    char c = message[i];
    if (c != '%' || i + 1 == message.size()) {
      text += c;
      continue;
    }
    char next = message[++i];
    if (next == '0') break;  // the message ends here
    if (digit(next)) {
      if (i + 1 < message.size() && digit(message[i + 1])) ++i;
      if (i + 1 < message.size() && message[i + 1] == '!') {
        auto close = message.find('!', i + 2);
        i = close == std::string_view::npos ? message.size() : close;
      }
      continue;
    }
    if (next == 'n' || next == 'r' || next == 't') {
      text += ' ';
    } else {
      text += next;  // "%%", "%.", "%!", "% " stand for the character itself
    }
  }
  // Then one line: line breaks and tabs are blanks; no blank twice, none at
  // either end and none before a closing mark (where an insert stood).
  std::string out;
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    if ((c == '.' || c == ',' || c == ';' || c == ':' || c == ')') && !out.empty() && out.back() == ' ') out.pop_back();
    out += c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace detail
}  // namespace velorum::platform
