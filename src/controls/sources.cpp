/*
 * Splits, checks and rewrites the text of control sources, such as "xinput:LT | scale=2
 * curve=log": an input before the first bar, then options parted by white space. validate_binding
 * checks each source of an action with validate_source, which splits the text, checks the family
 * and name, then passes each option to validate_option. The first refusal ends the check and
 * travels back with the caller's line number. Nothing is kept between calls, and set_source_option
 * rewrites text without validating it.
 */
#include "controls/sources.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <utility>

#include "controls/number.h"
#include "core/text.h"

namespace velorum::controls {

namespace {

// The pad inputs, named as in the XInput gamepad layout.
constexpr std::array<std::string_view, 20> kPadNames = {
    "A",  "B",  "X",    "Y",     "LB",     "RB",     "LT",     "RT",       "LX",       "LY",
    "RX", "RY", "Back", "Start", "LThumb", "RThumb", "DpadUp", "DpadDown", "DpadLeft", "DpadRight",
};

// Kept in lower case, because is_known_key_name lowers a name before looking here. Letters,
// digits, function keys and the number pad are recognised by rule instead.
constexpr std::array<std::string_view, 18> kKeyWords = {
    "up",   "down",  "left",  "right", "tab",    "alt",    "esc",    "end",      "ctrl",
    "home", "enter", "space", "shift", "insert", "delete", "pageup", "pagedown", "backspace",
};

// Several spellings may lead to one curve. The match is exact, so "Linear" is not found.
constexpr std::array<std::pair<std::string_view, Curve>, 12> kCurveNames = {{
    {"linear", Curve::Linear},
    {"quadratic", Curve::Quadratic},
    {"cubic", Curve::Cubic},
    {"s_curve", Curve::SCurve},
    {"s-curve", Curve::SCurve},
    {"scurve", Curve::SCurve},
    {"smooth_power", Curve::SmoothPower},
    {"smooth", Curve::SmoothPower},
    {"sublinear", Curve::Sublinear},
    {"root", Curve::Sublinear},
    {"logarithmic", Curve::Logarithmic},
    {"log", Curve::Logarithmic},
}};

// Names one spelling per curve; a curve added to the table above needs adding here too.
constexpr std::string_view kCurveRefusal =
    "curve must be linear, quadratic, cubic, s_curve, smooth_power, sublinear or logarithmic";

bool is_pad_name(std::string_view name) { return std::ranges::find(kPadNames, name) != kPadNames.end(); }

bool is_stick_axis_name(std::string_view name) { return name == "LX" || name == "LY" || name == "RX" || name == "RY"; }

bool is_analog_name(std::string_view name) { return name == "LT" || name == "RT" || is_stick_axis_name(name); }

// Without a bar, find gives npos and the whole text is the input.
std::string_view input_part(std::string_view source) {
  return core::trim_white_space(source.substr(0, source.find('|')));
}

ControlsResult<void> refuse(std::string message, std::uint64_t line) {
  return std::unexpected(ControlsError{std::move(message), line});
}

// The checks of one option; `analog` says whether the source reads a range.
ControlsResult<void> validate_option(std::string_view option, bool analog, bool stick_action, std::uint64_t line) {
  // Only the first equals sign divides, so any later one belongs to the value.
  const std::size_t equals = option.find('=');
  if (equals == std::string_view::npos) return refuse(fmt::format("option '{}' needs a value", option), line);
  const std::string_view key = option.substr(0, equals);
  const std::string_view value = option.substr(equals + 1);
  if (key == "deadzone" || key == "scale") {
    if (!analog) return refuse(fmt::format("{} applies to triggers and sticks only", key), line);
    const auto number = parse_number(value);
    if (!number) return refuse(fmt::format("{} must be a number", key), line);
    // Written as a negated range on purpose: parse_number accepts "nan", for which every
    // comparison is false, so testing for "below 0 or at least 1" would let it through. Infinity
    // is refused as well.
    if (key == "deadzone" && !(*number >= 0.0f && *number < 1.0f)) {
      return refuse("deadzone must be at least 0 and below 1", line);
    }
    // Both ends are allowed here, unlike the deadzone's upper end, and the negation refuses "nan"
    // in the same way.
    if (key == "scale" && !(*number >= 0.0f && *number <= 2.0f)) return refuse("scale must be between 0 and 2", line);
    return {};
  }
  if (key == "curve") {
    if (!analog) return refuse("curve applies to triggers and sticks only", line);
    if (!parse_curve(value)) return refuse(std::string(kCurveRefusal), line);
    return {};
  }
  if (key == "invert") {
    // Asks about the action rather than the range: a trigger is analog too, but cannot be
    // inverted.
    if (!stick_action) return refuse("invert applies to sticks only", line);
    if (value != "true" && value != "false") return refuse("invert must be true or false", line);
    return {};
  }
  return refuse(fmt::format("unknown option '{}'", key), line);
}

}  // namespace

// Copies its parts, so the result outlives the given text. Only the first bar divides: in "key:A |
// x=1 | y=2" the second bar becomes an option of its own, which validate_option refuses for having
// no value.
SplitSource split_source(std::string_view source) {
  SplitSource split{std::string(input_part(source)), {}};
  if (const std::size_t bar = source.find('|'); bar != std::string_view::npos) {
    for (std::string_view option : core::split_white_space(source.substr(bar + 1))) split.options.emplace_back(option);
  }
  return split;
}

std::string source_input(std::string_view source) { return std::string(input_part(source)); }

// Gives "key" for "key:A | x=1". Without a colon the whole input comes back, so the answer need
// not be a known family.
std::string source_family(std::string_view source) {
  const std::string_view input = input_part(source);
  return std::string(input.substr(0, input.find(':')));
}

bool is_trigger_source(std::string_view source) {
  const std::string_view input = input_part(source);
  return input == "xinput:LT" || input == "xinput:RT";
}

bool is_stick_axis_source(std::string_view source) {
  const std::string_view input = input_part(source);
  return input == "xinput:LX" || input == "xinput:LY" || input == "xinput:RX" || input == "xinput:RY";
}

bool is_known_key_name(std::string_view name) {
  const std::string key = core::ascii_lower(name);
  // Settles single characters here, so "f" counts as a letter and never reaches the function key
  // test.
  if (key.size() == 1) return (key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9');
  if (key.starts_with('f')) {
    // "f12" reads as 12 and passes; "f13" falls through to the checks below and is refused there.
    // Words that start with f but hold no number fall through too.
    if (const auto number = parse_unsigned(std::string_view(key).substr(1)); number && *number >= 1 && *number <= 12) {
      return true;
    }
  }
  // The length is tested first, which keeps key[3] in range and refuses "num10".
  if (key.size() == 4 && key.starts_with("num") && key[3] >= '0' && key[3] <= '9') return true;
  return std::ranges::find(kKeyWords, key) != kKeyWords.end();
}

std::optional<Curve> parse_curve(std::string_view name) {
  for (const auto& [text, curve] : kCurveNames) {
    if (text == name) return curve;
  }
  return std::nullopt;
}

std::string_view curve_name(Curve curve) { return controls::trigger_curve_name(curve); }

ControlsResult<void> validate_source(std::string_view source, bool stick_action, std::uint64_t line) {
  const SplitSource split = split_source(source);
  const std::size_t colon = split.input.find(':');
  if (colon == std::string::npos) {
    return refuse(fmt::format("source '{}' needs a prefix 'xinput:' or 'key:'", split.input), line);
  }
  // Both views point into split.input, so split must stay alive and unchanged while they are used.
  const std::string_view family = std::string_view(split.input).substr(0, colon);
  const std::string_view name = std::string_view(split.input).substr(colon + 1);
  if (family == "key") {
    if (stick_action) return refuse("keyboard keys cannot drive a stick", line);
    if (name == "F7" || name == "F8" || name == "F9" || name == "F11") {
      return refuse(fmt::format("key '{}' is reserved by the launcher", name), line);
    }
    if (!is_known_key_name(name)) return refuse(fmt::format("unknown key '{}'", name), line);
  } else if (family == "xinput") {
    if (!is_pad_name(name)) return refuse(fmt::format("unknown XInput source '{}'", name), line);
    // The two kinds of action take separate inputs: a stick only the four axes, a button anything
    // but those. So LT passes for a button and is refused for a stick, and LX the other way round.
    if (stick_action && !is_stick_axis_name(name)) return refuse(fmt::format("'{}' cannot drive a stick", name), line);
    if (!stick_action && is_stick_axis_name(name)) {
      return refuse(fmt::format("stick axis '{}' cannot drive a button", name), line);
    }
  } else {
    return refuse(fmt::format("unknown source family '{}'", family), line);
  }
  // A key is never analog, so deadzone, scale and curve are refused on it.
  const bool analog = family == "xinput" && is_analog_name(name);
  for (const std::string& option : split.options) {
    if (auto checked = validate_option(option, analog, stick_action, line); !checked) return checked;
  }
  return {};
}

// An empty list passes. Each source is validated before the search for duplicates, so a faulty one
// is refused for its own fault first.
ControlsResult<void> validate_binding(std::uint64_t line, std::string_view action, bool stick_action,
                                      const std::vector<std::string>& sources) {
  for (auto it = sources.begin(); it != sources.end(); ++it) {
    if (auto checked = validate_source(*it, stick_action, line); !checked) return checked;
    // Searches only the sources before this one, so the second appearance is the one refused. The
    // whole text is compared, options included.
    if (std::find(sources.begin(), it, *it) != it) {
      return refuse(fmt::format("duplicate source '{}' on {}", *it, action), line);
    }
  }
  return {};
}

// Replaces an option or adds it, always at the end: setting scale to 2 in "xinput:LT | scale=1
// curve=log" gives "xinput:LT | curve=log scale=2". Repeated entries of the key are all removed,
// and the spacing is made uniform.
std::string set_source_option(std::string_view source, std::string_view key, std::string_view value) {
  SplitSource split = split_source(source);
  // The equals sign belongs to the prefix, so that a longer key starting with the same letters is
  // left alone.
  const std::string prefix = fmt::format("{}=", key);
  std::erase_if(split.options, [&](const std::string& option) { return option.starts_with(prefix); });
  split.options.push_back(fmt::format("{}={}", key, value));
  return fmt::format("{} | {}", split.input, fmt::join(split.options, " "));
}

}  // namespace velorum::controls
