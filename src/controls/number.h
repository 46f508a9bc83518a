#pragma once
// The numbers of source options, read and written the same on every host and
// in every locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velorum::controls {

// A 32-bit float from exactly this grammar, nothing around it:
//   [+|-] ( inf | infinity | nan )        the words in any letter case
//   [+|-] digits [ . [digits] ] [ (e|E) [+|-] digits ]
//   [+|-] . digits [ (e|E) [+|-] digits ]
// A value too large for a float reads as infinity, one too small as zero.
std::optional<float> parse_number(std::string_view text);

// An unsigned 32-bit decimal: one optional '+', then one or more digits
// (leading zeros allowed); none on overflow.
std::optional<std::uint32_t> parse_unsigned(std::string_view text);

// The value with exactly three decimals, as "0.250"; a negative zero is written as zero.
std::string three_decimals(float value);

}  // namespace velorum::controls
