#pragma once
// What one reading of the active pad tells the page: the whole reading as the
// live state, and navigation presses with the held-direction repeat done
// here, so the page takes each press as one.
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controls/capture.h"
#include "platform/gamepads.h"

namespace velorum::controls {

using PadClock = std::chrono::steady_clock;

// The sixteen source levels of a pad reading: buttons 0 or 255, triggers by
// their travel (the top 8 bits; half the travel is the pressed level 128).
PadInputs pressed_source_names(const platform::PadState& state);

// (source name, level / 255) in ascending order of the names.
std::vector<std::pair<std::string, double>> analog_values(const PadInputs& inputs);

// A stick's position, each axis -1 to 1, vertical positive down.
struct StickPosition {
  double x = 0;
  double y = 0;
  bool operator==(const StickPosition&) const = default;
};

// The live state of the active pad: every source from 0 to 1, and the sticks.
struct PadLive {
  std::map<std::string, double> sources;
  StickPosition left;
  StickPosition right;
  bool operator==(const PadLive&) const = default;
};
PadLive pad_live(const PadInputs& inputs);

// One navigation press: "a", "b", "x", "y", "lb", "rb", "start" or a direction.
struct PadNav {
  std::string name;
  bool operator==(const PadNav&) const = default;
};

// When a held direction repeats.
inline constexpr auto kNavFirstRepeat = std::chrono::milliseconds(420);
inline constexpr auto kNavRepeat = std::chrono::milliseconds(110);

// The navigation held between readings; the default is its reset form.
struct PadNavState {
  std::optional<std::string> direction;
  std::set<std::string> buttons;
  PadClock::time_point first_press{};
  PadClock::time_point last_repeat{};
  void reset() { *this = PadNavState{}; }
  bool operator==(const PadNavState&) const = default;
};

// The navigation names to send for this reading at this time: the buttons
// newly held, in ascending name order, then at most one direction (at once
// when it begins, then after 420 ms and every 110 ms while it stays held).
std::vector<std::string> pad_nav_step(PadNavState& state, const PadInputs& inputs, PadClock::time_point now);

}  // namespace velorum::controls
