/*
 * Turns one raw pad state into named levels, then derives a scaled live picture and navigation
 * presses from them. pressed_source_names comes first, and its PadInputs feeds the rest: pad_live
 * scales it through analog_values, while pad_nav_step compares it with what the previous reading
 * left in PadNavState. That state, owned by the caller, is all that lasts between calls.
 */
#include "controls/pad_live.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace velorum::controls {

namespace {

std::uint8_t button_level(bool down) { return down ? 255 : 0; }

// Keeps the top 8 of the 15 value bits: 32767 gives 255, 16384 gives 128, 127 still gives 0.
// Without the test for negatives, -1 would shift to -1 and be cast to 255, a full pull.
std::uint8_t trigger_level(std::int16_t value) { return value <= 0 ? 0 : static_cast<std::uint8_t>(value >> 7); }

bool held(const PadInputs& inputs, std::string_view source) {
  const auto found = inputs.levels.find(source);
  return found != inputs.levels.end() && found->second >= kPressedLevel;
}

struct NavSource {
  std::string_view source;
  std::string_view name;
};

constexpr std::array<NavSource, 7> kNavButtons = {{
    {"xinput:A", "a"},
    {"xinput:B", "b"},
    {"xinput:X", "x"},
    {"xinput:Y", "y"},
    {"xinput:LB", "lb"},
    {"xinput:RB", "rb"},
    {"xinput:Start", "start"},
}};

// In order of precedence.
constexpr std::array<NavSource, 4> kNavDirections = {{
    {"xinput:DpadUp", "up"},
    {"xinput:DpadDown", "down"},
    {"xinput:DpadLeft", "left"},
    {"xinput:DpadRight", "right"},
}};

// The limit itself is not pushed: an axis of 16383 stays below it, and 16384 is the first value
// past it.
constexpr float kStickPushed = 0.5F;

// The negative side reaches one step further than the positive, so -32768 would give slightly less
// than -1 without the clamp.
double stick_value(std::int16_t axis) { return std::clamp(static_cast<double>(axis) / 32767.0, -1.0, 1.0); }

// A held D-pad button wins over the stick, and up with left held together gives "up". The stick
// answers with its longer axis, so x 0.6 with y -0.8 is "up"; equal lengths go to the horizontal.
std::optional<std::string_view> direction_of(const PadInputs& inputs) {
  for (const auto& row : kNavDirections) {
    if (held(inputs, row.source)) return row.name;
  }
  const float x = std::clamp(static_cast<float>(inputs.left_x) / 32767.0F, -1.0F, 1.0F);
  const float y = std::clamp(static_cast<float>(inputs.left_y) / 32767.0F, -1.0F, 1.0F);
  if (std::fabs(x) <= kStickPushed && std::fabs(y) <= kStickPushed) return std::nullopt;
  if (std::fabs(x) >= std::fabs(y)) return x < 0 ? "left" : "right";
  return y < 0 ? "up" : "down";
}

// A clock that steps back counts as no time passed.
PadClock::duration since(PadClock::time_point then, PadClock::time_point now) {
  return now > then ? now - then : PadClock::duration::zero();
}

}  // namespace

PadInputs pressed_source_names(const platform::PadState& state) {
  PadInputs inputs;
  const std::array<std::pair<std::string_view, std::uint8_t>, 16> levels = {{
      {"xinput:A", button_level(state.a)},
      {"xinput:B", button_level(state.b)},
      {"xinput:X", button_level(state.x)},
      {"xinput:Y", button_level(state.y)},
      {"xinput:LB", button_level(state.lb)},
      {"xinput:RB", button_level(state.rb)},
      {"xinput:Back", button_level(state.back)},
      {"xinput:Start", button_level(state.start)},
      {"xinput:LThumb", button_level(state.lthumb)},
      {"xinput:RThumb", button_level(state.rthumb)},
      {"xinput:DpadUp", button_level(state.dpad_up)},
      {"xinput:DpadDown", button_level(state.dpad_down)},
      {"xinput:DpadLeft", button_level(state.dpad_left)},
      {"xinput:DpadRight", button_level(state.dpad_right)},
      {"xinput:LT", trigger_level(state.left_trigger)},
      {"xinput:RT", trigger_level(state.right_trigger)},
  }};
  for (const auto& [source, level] : levels) inputs.levels.emplace(source, level);
  inputs.left_x = state.left_x;
  inputs.left_y = state.left_y;
  inputs.right_x = state.right_x;
  inputs.right_y = state.right_y;
  return inputs;
}

std::vector<std::pair<std::string, double>> analog_values(const PadInputs& inputs) {
  std::vector<std::pair<std::string, double>> values;
  values.reserve(inputs.levels.size());
  // The map keeps its names in ascending byte order.
  for (const auto& [source, level] : inputs.levels) values.emplace_back(source, static_cast<double>(level) / 255.0);
  return values;
}

PadLive pad_live(const PadInputs& inputs) {
  PadLive live;
  // The names are moved out of the temporary list, hence the non-const reference.
  for (auto& [source, value] : analog_values(inputs)) live.sources.emplace(std::move(source), value);
  live.left = {stick_value(inputs.left_x), stick_value(inputs.left_y)};
  live.right = {stick_value(inputs.right_x), stick_value(inputs.right_y)};
  return live;
}

std::vector<std::string> pad_nav_step(PadNavState& state, const PadInputs& inputs, PadClock::time_point now) {
  std::vector<std::string> presses;
  std::set<std::string> buttons;
  for (const auto& row : kNavButtons) {
    if (held(inputs, row.source)) buttons.emplace(row.name);
  }
  // Held buttons are sent once, when they go down.
  for (const auto& name : buttons) {
    if (!state.buttons.contains(name)) presses.push_back(name);
  }
  // Replaced only after the comparison above, which needs the previous set. A released button
  // drops out here, so its next press is sent again.
  state.buttons = std::move(buttons);

  const auto direction = direction_of(inputs);
  if (!direction) {
    // Letting go forgets the direction, so pushing the same one again is sent at once. The two
    // times may stay, since a new direction overwrites both.
    state.direction.reset();
    return presses;
  }
  // An empty state differs from every direction, so this covers the first push as well as a change
  // without release; both restart the long delay.
  if (state.direction != *direction) {
    state.direction = std::string(*direction);
    state.first_press = state.last_repeat = now;
    presses.emplace_back(*direction);
    return presses;
  }
  // With readings every 16 ms, a push at 0 repeats first at 432 and next at 544. Counting from the
  // actual repeat means a late reading sends one press, not a burst to catch up.
  if (since(state.first_press, now) >= kNavFirstRepeat && since(state.last_repeat, now) >= kNavRepeat) {
    state.last_repeat = now;
    presses.push_back(*state.direction);
  }
  return presses;
}

}  // namespace velorum::controls
