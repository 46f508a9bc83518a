#pragma once
// One argument quoted as the C runtime splits a Windows command line: left
// as it is when it needs no quotes, else in quotes with each backslash run
// before a quote (or the end) doubled and each quote escaped. Pure, so both
// systems build and test it.
#include <string>
#include <string_view>

namespace velorum::platform {

template <class Char>
std::basic_string<Char> quote_command_line_argument(std::basic_string_view<Char> argument) {
  constexpr Char kNeedsQuotes[] = {Char(' '), Char('\t'), Char('\n'), Char('\v'), Char('"'), Char(0)};
  if (!argument.empty() && argument.find_first_of(kNeedsQuotes) == std::basic_string_view<Char>::npos)
    return std::basic_string<Char>(argument);
  std::basic_string<Char> out(1, Char('"'));
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < argument.size() && argument[i] == Char('\\')) {
      ++i;
      ++backslashes;
    }
    if (i == argument.size()) {
      // Doubled, so the closing quote stays a quote.
      out.append(backslashes * 2, Char('\\'));
      break;
    }
    out.append(argument[i] == Char('"') ? backslashes * 2 + 1 : backslashes, Char('\\'));
    out.push_back(argument[i]);
  }
  out.push_back(Char('"'));
  return out;
}

}  // namespace velorum::platform
