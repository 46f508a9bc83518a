/*
 * Turns text into floats and unsigned integers, and floats back into text with three decimals.
 * parse_number checks the whole spelling itself, then lets std::from_chars compute the value and
 * settles results outside the float range on its own. Text that does not fit as a whole gives no
 * value.
 */
#include "controls/number.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <system_error>

#include "core/text.h"

namespace velorum::controls {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view text, std::size_t at) {
  while (at < text.size() && is_digit(text[at])) ++at;
  return at;
}

// For a decimal that does not fit a float: whether it is too large (rather
// than too small). The exponent of its first significant digit decides, and
// the float range (1e-45 to 3.4e38) leaves no doubt either way.
bool overflows(std::string_view mantissa, std::int64_t exponent) {
  // For `1e39` the point counts as at 1, with no leading zeros: 39 + 1 - 0 - 1 = 39, so it is too
  // large. For `0.001e-50` it is -50 + 1 - 3 - 1 = -53, so too small.
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  std::int64_t first_significant = 0;
  for (char c : mantissa) {
    if (c == '.') continue;
    if (c != '0') break;
    ++first_significant;
  }
  return exponent + static_cast<std::int64_t>(point) - first_significant - 1 >= 0;
}

}  // namespace

std::optional<float> parse_number(std::string_view text) {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  bool negative = false;
  std::string_view rest = text;
  // The sign is taken off here because std::from_chars does not accept a leading '+'. A second
  // sign fails below for want of digits.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  const std::string word = core::ascii_lower(rest);
  if (word == "inf" || word == "infinity") return negative ? -kInfinity : kInfinity;
  if (word == "nan") return std::numeric_limits<float>::quiet_NaN();

  const std::size_t whole_end = skip_digits(rest, 0);
  std::size_t end = whole_end;
  std::size_t digits = whole_end;
  if (end < rest.size() && rest[end] == '.') {
    const std::size_t fraction_end = skip_digits(rest, end + 1);
    digits += fraction_end - (end + 1);
    end = fraction_end;
  }
  // Digits on either side of the point are enough: `.5` and `5.` pass, `.` does not.
  if (digits == 0) return std::nullopt;
  const std::string_view mantissa = rest.substr(0, end);
  std::int64_t exponent = 0;
  if (end < rest.size() && (rest[end] == 'e' || rest[end] == 'E')) {
    std::size_t at = end + 1;
    bool exponent_negative = false;
    if (at < rest.size() && (rest[at] == '+' || rest[at] == '-')) exponent_negative = rest[at++] == '-';
    const std::size_t exponent_end = skip_digits(rest, at);
    if (exponent_end == at) return std::nullopt;
    for (std::size_t i = at; i < exponent_end; ++i) {
      // Far beyond any float; the sign is all that still matters.
      if (exponent < 100000) exponent = exponent * 10 + (rest[i] - '0');
    }
    if (exponent_negative) exponent = -exponent;
    end = exponent_end;
  }
  if (end != rest.size()) return std::nullopt;

  float value = 0;
  const auto [stop, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::general);
  // On this error from_chars leaves `value` untouched, so the result is chosen here: infinity or
  // zero, with the sign applied at the end.
  if (error == std::errc::result_out_of_range) {
    value = overflows(mantissa, exponent) ? kInfinity : 0.0f;
  } else if (error != std::errc() || stop != rest.data() + rest.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<std::uint32_t> parse_unsigned(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // A minus sign or a second plus is not a digit and is refused. 4294967295 is the largest value
  // taken; 4294967296 gives none.
  if (text.empty() || skip_digits(text, 0) != text.size()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || stop != text.data() + text.size()) return std::nullopt;
  return value;
}

// Negative zero equals 0.0f, so it is replaced and prints as 0.000 without a minus sign.
std::string three_decimals(float value) { return fmt::format("{:.3f}", value == 0.0f ? 0.0f : value); }

}  // namespace velorum::controls
