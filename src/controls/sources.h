#pragma once
// Source texts: one input that drives an action, such as "xinput:A",
// "key:Enter" or "xinput:RY | invert=true", with the options that tell the
// game how to read an analog input. Pure functions only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controls/analog_options.h"
#include "controls/error.h"

namespace velorum::controls {

// The response curve of an analog source, in the order the page offers them.
using Curve = controls::TriggerCurve;

struct SplitSource {
  std::string input;                 // the text before the first '|', trimmed
  std::vector<std::string> options;  // the text after it, split at white space
};

SplitSource split_source(std::string_view source);
std::string source_input(std::string_view source);
// The input part up to its first ':', or the whole input part without one.
std::string source_family(std::string_view source);
// The input part is exactly "xinput:LT" or "xinput:RT".
bool is_trigger_source(std::string_view source);
// The input part is exactly "xinput:LX", "xinput:LY", "xinput:RX" or "xinput:RY".
bool is_stick_axis_source(std::string_view source);
// Letters, digits, F1-F12, Num0-Num9 and the named keys, in any ASCII letter case.
bool is_known_key_name(std::string_view name);

// A curve's name or one of its aliases, byte for byte.
std::optional<Curve> parse_curve(std::string_view name);
// The name the launcher writes.
std::string_view curve_name(Curve curve);

// One source against the kind of action it drives; errors carry `line`.
ControlsResult<void> validate_source(std::string_view source, bool stick_action, std::uint64_t line);

// A whole list: each source, then no source twice (byte for byte, options included).
ControlsResult<void> validate_binding(std::uint64_t line, std::string_view action, bool stick_action,
                                      const std::vector<std::string>& sources);

// The source with every `key=` option replaced by `key=value` at the end:
// "{input} | {options}". The value is not checked here.
std::string set_source_option(std::string_view source, std::string_view key, std::string_view value);

}  // namespace velorum::controls
