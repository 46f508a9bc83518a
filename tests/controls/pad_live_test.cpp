// A pad reading as the page gets it: source levels, the live state, and the
// navigation presses with their repeat, timed by an injected clock.
#include "controls/pad_live.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velorum::controls {
namespace {

using namespace std::chrono_literals;
using Names = std::vector<std::string>;

// Builds a reading with every known source present at level 0, then raises the held ones to 255.
// The names must match kPadSources, and the right stick is left for the caller to set.
PadInputs reading(std::initializer_list<const char*> held, std::int16_t left_x = 0, std::int16_t left_y = 0) {
  PadInputs inputs;
  for (const auto source : kPadSources) inputs.levels.emplace(source, 0);
  for (const char* source : held) inputs.levels[source] = 255;
  inputs.left_x = left_x;
  inputs.left_y = left_y;
  return inputs;
}

TEST(PadSourceLevels, ButtonsAreAllOrNothingAndTriggersPressedFromHalfTravel) {
  struct Case {
    std::int16_t trigger;
    std::uint8_t level;
  };
  // The expected level is the trigger value divided by 128 and cut to a whole number: 127 gives 0,
  // 128 gives 1, and 16384 gives 128, the half travel. A value of -1 must give 0 and not wrap
  // round to 255.
  for (const auto& [trigger, level] : {Case{-1, 0}, Case{0, 0}, Case{1, 0}, Case{127, 0}, Case{128, 1},
                                       Case{16383, 127}, Case{16384, 128}, Case{32767, 255}}) {
    platform::PadState state;
    state.left_trigger = trigger;
    state.right_trigger = trigger;
    const PadInputs inputs = pressed_source_names(state);
    EXPECT_EQ(inputs.levels.at("xinput:LT"), level) << trigger;
    EXPECT_EQ(inputs.levels.at("xinput:RT"), level) << trigger;
  }

  // The four buttons are spread over the pad and the axes all differ, so an exchanged field shows
  // up. Released sources must be in the map as well, and sticks pass through raw, -32768 included.
  platform::PadState state;
  state.b = state.back = state.rthumb = state.dpad_left = true;
  state.left_x = -32768;
  state.left_y = 5;
  state.right_x = 32767;
  state.right_y = -7;
  const PadInputs inputs = pressed_source_names(state);
  ASSERT_EQ(inputs.levels.size(), kPadSources.size());
  for (const auto source : kPadSources) {
    const bool down =
        source == "xinput:B" || source == "xinput:Back" || source == "xinput:RThumb" || source == "xinput:DpadLeft";
    EXPECT_EQ(inputs.levels.at(std::string(source)), down ? 255 : 0) << source;
  }
  EXPECT_EQ(std::tuple(inputs.left_x, inputs.left_y, inputs.right_x, inputs.right_y),
            std::tuple(std::int16_t{-32768}, std::int16_t{5}, std::int16_t{32767}, std::int16_t{-7}));
}

TEST(PadLive, EverySourceAsAFractionAndSticksClampedToOne) {
  const auto rest = pad_live(reading({}));
  ASSERT_EQ(rest.sources.size(), 16u);
  for (const auto& [source, value] : rest.sources) EXPECT_EQ(value, 0.0) << source;
  EXPECT_EQ(rest.left, (StickPosition{0.0, 0.0}));
  EXPECT_EQ(rest.right, (StickPosition{0.0, 0.0}));

  // Levels are divided by 255, so 51 gives 0.2, and axes by 32767. -32768 would come out slightly
  // below -1 and is clamped, while 32767 is exactly 1.
  PadInputs inputs = reading({"xinput:A"}, -32768, 32767);
  inputs.levels["xinput:LT"] = 51;
  inputs.right_x = 16384;
  inputs.right_y = -1;
  const auto live = pad_live(inputs);
  EXPECT_EQ(live.sources.at("xinput:A"), 1.0);
  EXPECT_EQ(live.sources.at("xinput:LT"), 0.2);
  EXPECT_EQ(live.sources.at("xinput:B"), 0.0);
  EXPECT_EQ(live.left.x, -1.0);
  EXPECT_EQ(live.left.y, 1.0);
  EXPECT_EQ(live.right.x, 16384.0 / 32767.0);
  EXPECT_EQ(live.right.y, -1.0 / 32767.0);

  // The list form holds the same 16 sources and must be sorted by name.
  const auto values = analog_values(inputs);
  ASSERT_EQ(values.size(), 16u);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), [](auto& a, auto& b) { return a.first < b.first; }));
  EXPECT_EQ(values.front().first, "xinput:A");
}

// One reading per step at the step's time since the start.
struct NavStep {
  std::chrono::milliseconds at;
  PadInputs inputs;
  Names sent;
};

// Carries one navigation state through all steps, so each expectation depends on the steps before
// it. Times count from one hour, not from the clock's zero, so the results cannot rest on a start
// at zero.
void walk(const std::vector<NavStep>& steps, PadNavState state = {}) {
  const PadClock::time_point start{std::chrono::hours(1)};
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(pad_nav_step(state, steps[i].inputs, start + steps[i].at), steps[i].sent) << "step " << i;
  }
}

TEST(PadNavigation, ButtonsAreSentOnceWhenTheyGoDownInNameOrder) {
  // A button is sent only on the change from up to down: A held for two seconds is sent once, and
  // again after the release at 2016 ms. In the last step X and Start are still down, so just the
  // three new ones are sent, sorted by name and not in the order given.
  walk({
      {0ms, reading({"xinput:A"}), {"a"}},
      {16ms, reading({"xinput:A"}), {}},
      {2000ms, reading({"xinput:A"}), {}},
      {2016ms, reading({}), {}},
      {2032ms, reading({"xinput:A"}), {"a"}},
      {2048ms, reading({"xinput:B", "xinput:A"}), {"b"}},
      {2064ms, reading({}), {}},
      {2080ms, reading({"xinput:X", "xinput:Start"}), {"start", "x"}},
      {2096ms, reading({"xinput:Y", "xinput:RB", "xinput:LB", "xinput:X", "xinput:Start"}), {"lb", "rb", "y"}},
  });
  // Triggers, Back and the stick clicks are no navigation.
  PadInputs others = reading({"xinput:Back", "xinput:LThumb", "xinput:RThumb"});
  others.levels["xinput:LT"] = others.levels["xinput:RT"] = 255;
  walk({{0ms, others, {}}});
}

TEST(PadNavigation, AHeldDirectionRepeatsAfter420ThenEvery110Milliseconds) {
  const PadInputs up = reading({"xinput:DpadUp"});
  // The first repeat is due at 420 ms and the next at 530. The tick at 700 is late for the mark at
  // 640 and sends one repeat, after which the next is due at 700 + 110 = 810. Releasing clears the
  // timing, so the press at 842 waits the full 420 ms again, until 1262.
  walk({
      {0ms, up, {"up"}},
      {16ms, up, {}},
      {419ms, up, {}},
      {420ms, up, {"up"}},
      {436ms, up, {}},
      {529ms, up, {}},
      {530ms, up, {"up"}},
      // A late tick repeats once, and the next repeat counts from it.
      {700ms, up, {"up"}},
      {809ms, up, {}},
      {810ms, up, {"up"}},
      {826ms, reading({}), {}},
      {842ms, up, {"up"}},
      {1261ms, up, {}},
      {1262ms, up, {"up"}},
  });
}

TEST(PadNavigation, TheTicksOfTheLoopRepeatOnTheFirstTickPastEachMark) {
  // With 16 ms ticks: the first repeat at the first tick at or after 420 ms
  // (432), the next at or after 542 (544), then 656, 768.
  PadNavState state;
  const PadClock::time_point start{};
  std::vector<long> repeats;
  // Each mark counts from the tick that sent, not from the ideal time: 544 + 110 = 654 falls to
  // the tick at 656, and 656 + 110 = 766 to the one at 768. Marks fixed at 420, 530, 640 and 750
  // would give 640 and 752 instead.
  for (long t = 0; t <= 800; t += 16) {
    if (!pad_nav_step(state, reading({"xinput:DpadRight"}), start + std::chrono::milliseconds(t)).empty()) {
      repeats.push_back(t);
    }
  }
  EXPECT_EQ(repeats, (std::vector<long>{0, 432, 544, 656, 768}));
}

TEST(PadNavigation, DirectionsTakeTheDpadFirstThenTheLeftStick) {
  struct Case {
    PadInputs inputs;
    Names sent;
  };
  // On the pad, up and down win over left and right. The stick counts from half of 32767, so 16384
  // is enough and 16383 is not, and negative y means up. Of the two axes the larger one decides:
  // -22937 beats -9830.
  const Case cases[] = {
      {reading({"xinput:DpadUp", "xinput:DpadLeft"}), {"up"}},
      {reading({"xinput:DpadRight", "xinput:DpadDown"}), {"down"}},
      {reading({"xinput:DpadLeft"}, 0, 32767), {"left"}},  // the stick is not looked at
      {reading({}, 16384), {"right"}},
      {reading({}, 16383), {}},
      {reading({}, -16384), {"left"}},
      {reading({}, 0, -16384), {"up"}},
      {reading({}, 19660, -19660), {"right"}},  // equal sizes: horizontal
      {reading({}, -9830, -22937), {"up"}},
      {reading({}, 6553, 29490), {"down"}},
      {reading({}, -32768), {"left"}},
      {reading({"xinput:A"}, 0, 20000), {"a", "down"}},
  };
  for (const auto& [inputs, sent] : cases) {
    // A fresh state for each row makes every held input a new press, so no repeat timing plays a
    // part.
    PadNavState state;
    EXPECT_EQ(pad_nav_step(state, inputs, PadClock::time_point{}), sent);
  }
}

TEST(PadNavigation, TheSameDirectionFromAnotherSourceKeepsItsRepeatAndANewOneStartsAtOnce) {
  // The repeat belongs to the direction and not to its source: up passes from the pad to the stick
  // at 400 ms and still repeats at 420. Left at 440 is a new direction, so it is sent at once and
  // repeats 420 ms later, at 860.
  walk({
      {0ms, reading({"xinput:DpadUp"}), {"up"}},
      {300ms, reading({"xinput:DpadUp"}, 0, -30000), {}},
      {400ms, reading({}, 0, -30000), {}},
      {420ms, reading({}, 0, -30000), {"up"}},
      {440ms, reading({"xinput:DpadLeft"}), {"left"}},
      {859ms, reading({"xinput:DpadLeft"}), {}},
      {860ms, reading({"xinput:DpadLeft"}), {"left"}},
  });
}

TEST(PadNavigation, AResetSendsWhatIsStillHeldAgainAndAClockGoingBackIsNoTime) {
  PadNavState state;
  const PadClock::time_point start{std::chrono::seconds(10)};
  const PadInputs held = reading({"xinput:A", "xinput:DpadDown"});
  EXPECT_EQ(pad_nav_step(state, held, start), (Names{"a", "down"}));
  // The step back in time must not move the start of the hold. If it did, the reading at 419 ms
  // would seem more than five seconds later and would send a repeat.
  EXPECT_EQ(pad_nav_step(state, held, start - 5s), Names{});
  EXPECT_EQ(pad_nav_step(state, held, start + 419ms), Names{});
  // Resetting forgets what was down, so the next reading treats both held inputs as new presses.
  state.reset();
  EXPECT_EQ(state, PadNavState{});
  EXPECT_EQ(pad_nav_step(state, held, start + 500ms), (Names{"a", "down"}));
}

}  // namespace
}  // namespace velorum::controls
