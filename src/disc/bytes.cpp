/*
 * Trims by narrowing the view, without copying; empty or all-white input returns early, before
 * positions are subtracted.
 */
#include "disc/bytes.h"

namespace velorum::disc {

std::string_view trim_white(std::string_view s) {
  constexpr std::string_view kWhite = " \t\n\v\f\r";
  auto first = s.find_first_not_of(kWhite);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kWhite) - first + 1);
}

}  // namespace velorum::disc
