/*
 * Reads and edits the source lists of a bindings map in memory. Edits build a new list and hand it
 * to set_binding, which validates before it stores; edits that touch two actions work on a copy of
 * the map and move it back once both have passed. Sources are compared by their input part,
 * without the options after it, while their family decides which source a new one replaces. The
 * readers fall back to default options when a map holds no fitting source.
 */
#include "controls/edits.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <utility>

#include "controls/number.h"

namespace velorum::controls {

namespace {

ControlsError error(std::string message) { return ControlsError{std::move(message), 0}; }

// Pad sources first, then the others, each group in its earlier order.
std::vector<std::string> pad_first(std::vector<std::string> sources) {
  std::stable_partition(sources.begin(), sources.end(),
                        [](const std::string& source) { return source_family(source) == "xinput"; });
  return sources;
}

// `input` must already be a bare input part: options are stripped from the held sources but not
// from it.
bool holds_input(const std::vector<std::string>& sources, std::string_view input) {
  return std::ranges::any_of(sources, [&](const std::string& source) { return source_input(source) == input; });
}

std::array<std::string_view, 2> stick_actions(bool right_stick) {
  return right_stick ? std::array<std::string_view, 2>{"rstick_x", "rstick_y"}
                     : std::array<std::string_view, 2>{"lstick_x", "lstick_y"};
}

// Keeps what is written within 0 to 0.95, so 0.97 is stored as 0.950.
float held_deadzone(float deadzone) { return std::clamp(deadzone, 0.0f, kMaxWrittenDeadzone); }

// The value of the option `key=`... when it reads as a number.
std::optional<float> number_option(std::string_view option, std::string_view key) {
  // The character after the key must be '=', so a longer option name with the same beginning does
  // not match. When the option is just the key, substr gives empty text and the test fails without
  // throwing.
  if (!option.starts_with(key) || option.substr(key.size(), 1) != "=") return std::nullopt;
  return parse_number(option.substr(key.size() + 1));
}

}  // namespace

ControlsResult<void> set_binding(Bindings& bindings, std::string_view action, std::vector<std::string> sources) {
  if (!is_action(action)) return std::unexpected(error(fmt::format("unknown input '{}'", action)));
  // Validation comes before the store, so a refused list leaves the old one in place.
  if (auto valid = validate_binding(0, action, is_stick_action(action), sources); !valid) return valid;
  bindings.insert_or_assign(std::string(action), std::move(sources));
  return {};
}

// Null means the action has no entry, which differs from an entry with an empty list. The pointer
// reaches into the map and must not be used after that entry is removed or the map replaced.
const std::vector<std::string>* binding_sources(const Bindings& bindings, std::string_view action) {
  const auto it = bindings.find(action);
  return it == bindings.end() ? nullptr : &it->second;
}

bool is_default_binding(const Bindings& bindings, std::string_view action) {
  const auto* sources = binding_sources(bindings, action);
  const bool built_in = is_action(action);
  // Without an entry or a known action there is nothing to compare: an unknown action without an
  // entry counts as default, a known one without an entry does not.
  if (!sources || !built_in) return !sources && !built_in;
  return *sources == default_sources(action);
}

void reset_bindings(Bindings& bindings) { bindings = default_bindings(); }

std::optional<std::string> find_bound_button(const Bindings& bindings, std::string_view source,
                                             std::string_view action) {
  const std::string input = source_input(source);
  // Only button actions are searched, so an input held by a stick action is not reported.
  for (const std::string_view button : kButtonActions) {
    if (button == action) continue;
    if (const auto* sources = binding_sources(bindings, button); sources && holds_input(*sources, input)) {
      return std::string(button);
    }
  }
  return std::nullopt;
}

// Worked example: the button holds pad P1 and key K1, another holds P2 and K2, and P2 is assigned
// with `swap`. The kept source is P1, so the other button becomes P1, K2 and this one P2, K1.
ControlsResult<AssignOutcome> assign_source(Bindings& bindings, std::string_view action, std::string_view source,
                                            bool swap) {
  if (!is_button_action(action)) return std::unexpected(error(fmt::format("'{}' is not a button input", action)));
  // Options on the captured source are dropped here; the ones stored come from the source it
  // replaces, if any.
  const std::string input = source_input(source);
  if (auto valid = validate_source(input, false, 0); !valid) return std::unexpected(valid.error());
  const std::string family = source_family(input);
  const auto* found = binding_sources(bindings, action);
  const std::vector<std::string> current = found ? *found : std::vector<std::string>{};
  // Returns before anything is rebuilt, so the options of the held source survive.
  if (holds_input(current, input)) return AssignOutcome{true, std::nullopt};

  const auto kept_it = std::ranges::find_if(current, [&](const std::string& s) { return source_family(s) == family; });
  const std::optional<std::string> kept =
      kept_it == current.end() ? std::nullopt : std::optional<std::string>(*kept_it);
  std::string added = input;
  if (kept && is_trigger_source(*kept) && is_trigger_source(input)) {
    // Moving a trigger to the other trigger keeps its deadzone and curve.
    const SplitSource kept_split = split_source(*kept);
    if (!kept_split.options.empty()) added = fmt::format("{} | {}", input, fmt::join(kept_split.options, " "));
  }
  const std::optional<std::string> other = find_bound_button(bindings, input, action);

  // Both buttons are changed in the copy; if the second set_binding fails, the first change is
  // dropped with it.
  Bindings copy = bindings;
  if (other) {
    if (!swap) return std::unexpected(error(fmt::format("'{}' is already bound to {}", input, *other)));
    std::vector<std::string> rebuilt;
    for (const std::string& held : *binding_sources(bindings, *other)) {
      std::string taken = held;
      if (source_input(held) == input) {
        // With no earlier source of this family there is nothing to give back, so the other button
        // just loses the input.
        if (!kept) continue;
        taken = *kept;
      }
      // The source handed over may already be on the other button, perhaps with other options; the
      // first one in the list stays.
      if (holds_input(rebuilt, source_input(taken))) continue;
      rebuilt.push_back(std::move(taken));
    }
    if (auto set = set_binding(copy, *other, pad_first(std::move(rebuilt))); !set) {
      return std::unexpected(set.error());
    }
  }
  std::vector<std::string> updated;
  for (const std::string& held : current) {
    // This drops every source of the family, not just the kept one, so two pad sources give way to
    // the single new one.
    if (source_family(held) != family) updated.push_back(held);
  }
  updated.push_back(std::move(added));
  if (auto set = set_binding(copy, action, pad_first(std::move(updated))); !set) return std::unexpected(set.error());
  bindings = std::move(copy);
  return AssignOutcome{false, other};
}

TriggerOptions trigger_options(const Bindings& bindings, std::string_view action) {
  TriggerOptions options;
  const auto* sources = binding_sources(bindings, action);
  if (!sources) return options;
  // Only the first trigger source is read, although set_trigger_options writes the same options to
  // all of them.
  const auto trigger = std::ranges::find_if(*sources, [](const std::string& s) { return is_trigger_source(s); });
  if (trigger == sources->end()) return options;
  for (const std::string& option : split_source(*trigger).options) {
    if (auto deadzone = number_option(option, "deadzone")) options.deadzone = *deadzone;
    if (option.starts_with("curve=")) {
      // The 6 is the length of "curve=". A value that does not parse leaves the earlier one
      // standing.
      if (auto curve = parse_curve(std::string_view(option).substr(6))) options.curve = *curve;
    }
  }
  return options;
}

ControlsResult<void> set_trigger_options(Bindings& bindings, std::string_view action, float deadzone, Curve curve) {
  const auto* found = binding_sources(bindings, action);
  std::vector<std::string> sources = found ? *found : std::vector<std::string>{};
  const std::string options =
      fmt::format("deadzone={} curve={}", three_decimals(held_deadzone(deadzone)), curve_name(curve));
  for (std::string& source : sources) {
    // The source is rebuilt from its input part, so its old options are replaced as a whole, not
    // merged.
    if (is_trigger_source(source)) source = fmt::format("{} | {}", source_input(source), options);
  }
  return set_binding(bindings, action, std::move(sources));
}

float stick_options(const Bindings& bindings, bool right_stick) {
  // The x action is asked before the y action, and the first one with a stick axis settles the
  // answer, even if the other has a different deadzone.
  for (const std::string_view action : stick_actions(right_stick)) {
    const auto* sources = binding_sources(bindings, action);
    if (!sources) continue;
    const auto axis = std::ranges::find_if(*sources, [](const std::string& s) { return is_stick_axis_source(s); });
    if (axis == sources->end()) continue;
    for (const std::string& option : split_source(*axis).options) {
      if (auto deadzone = number_option(option, "deadzone")) return *deadzone;
    }
    // The default of the stick the source reads, which need not be the one
    // the actions are named after.
    return source_input(*axis).starts_with("xinput:L") ? controls::kLeftStickDeadzone : controls::kRightStickDeadzone;
  }
  // Reached when neither action holds a stick axis; here the default follows the stick asked for.
  return right_stick ? controls::kRightStickDeadzone : controls::kLeftStickDeadzone;
}

ControlsResult<void> set_stick_deadzone(Bindings& bindings, bool right_stick, float deadzone) {
  const std::string text = three_decimals(held_deadzone(deadzone));
  // The x and y actions change together: were y refused after x was stored directly, the map would
  // hold two different deadzones.
  Bindings copy = bindings;
  for (const std::string_view action : stick_actions(right_stick)) {
    const auto* found = binding_sources(copy, action);
    std::vector<std::string> sources = found ? *found : std::vector<std::string>{};
    for (std::string& source : sources) {
      if (is_stick_axis_source(source)) source = set_source_option(source, "deadzone", text);
    }
    if (auto set = set_binding(copy, action, std::move(sources)); !set) return set;
  }
  bindings = std::move(copy);
  return {};
}

controls::AnalogOptions analog_options(const Bindings& bindings) {
  return controls::AnalogOptions{trigger_options(bindings, "l2"), trigger_options(bindings, "r2"),
                                 stick_options(bindings, false), stick_options(bindings, true)};
}

}  // namespace velorum::controls
