/*
 * Checks the settings rows for the analog inputs in layers: first how a row id is recognised as a
 * trigger's or a stick's, then how one row's value becomes an option, then how it is saved. Row
 * values arrive as a variant of several types, with deadzones in percent, while stored deadzones
 * are fractions, so 50 becomes 0.5. `set_analog_row` works on a `ControlsState` and a file
 * together: an accepted value must show up in both, a refused one in neither.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>

#include "controls/analog_options.h"
#include "controls/changes.h"
#include "controls/controls_file.h"
#include "support/temp_dir.h"

namespace velorum::controls {
namespace {

constexpr std::string_view kRange = "the deadzone must be between 0 and 100 percent";

// `is_trigger_row` goes by the prefix, anchored at the start of the id, so it accepts ids such as
// `l2_dead` that name no option; `change_trigger_row` refuses those later as unknown settings.
TEST(AnalogRows, TheRowIdsAreTheTriggersOptionsAndTheSticks) {
  for (const std::string_view id : {"l2_curve", "r2_deadzone", "l2_dead", "r2_"}) EXPECT_TRUE(is_trigger_row(id)) << id;
  for (const std::string_view id : {"l2", "l3_curve", "xl2_curve", "lstick_deadzone", "render_scale", ""})
    EXPECT_FALSE(is_trigger_row(id)) << id;
  EXPECT_TRUE(is_stick_row("lstick_deadzone"));
  EXPECT_TRUE(is_stick_row("rstick_deadzone"));
  EXPECT_FALSE(is_stick_row("stick_deadzone"));
  EXPECT_FALSE(is_stick_row("l2_deadzone"));
}

// Both ends of the percent range are allowed, and the result is a fraction: 100 gives 1.0. Curve
// names are matched with their case, so 'Linear' is refused where 'linear' is taken.
TEST(AnalogRows, ADeadzoneInPercentAndACurveNameAreTheTriggersOptions) {
  EXPECT_EQ(check_deadzone_percent(100, "root")->deadzone, 1.0f);
  EXPECT_EQ(check_deadzone_percent(0, "linear")->deadzone, 0.0f);
  EXPECT_EQ(check_deadzone_percent(25, "s-curve")->curve, TriggerCurve::SCurve);
  EXPECT_EQ(check_deadzone_percent(25, "log")->curve, TriggerCurve::Logarithmic);
  EXPECT_EQ(check_deadzone_percent(100.5f, "linear").error(), kRange);
  EXPECT_EQ(check_deadzone_percent(-0.1f, "linear").error(), kRange);
  EXPECT_EQ(check_deadzone_percent(10, "Linear").error(), "unknown curve 'Linear'");
}

TEST(AnalogRows, ATriggerRowChangesOneOptionAndKeepsTheOther) {
  // Neither value occurs as a new value in the cases below, so an option that was not carried over
  // would be noticed.
  const TriggerOptions current{0.25f, TriggerCurve::Cubic};
  struct Case {
    std::string id;
    settings::PageValue value;
    float deadzone;
    TriggerCurve curve;
  };
  // Numbers may come signed, unsigned or floating, and fractions of a percent are kept: 12.5
  // becomes 0.125.
  const Case good[] = {
      {"l2_curve", std::string("quadratic"), 0.25f, TriggerCurve::Quadratic},
      {"r2_curve", std::string("s-curve"), 0.25f, TriggerCurve::SCurve},
      {"l2_deadzone", std::int64_t{50}, 0.5f, TriggerCurve::Cubic},
      {"r2_deadzone", std::uint64_t{100}, 1.0f, TriggerCurve::Cubic},
      {"r2_deadzone", 12.5, 0.125f, TriggerCurve::Cubic},
      {"l2_deadzone", std::int64_t{0}, 0.0f, TriggerCurve::Cubic},
  };
  for (const auto& c : good) {
    const auto changed = change_trigger_row(current, c.id, c.value);
    ASSERT_TRUE(changed) << c.id << ": " << changed.error();
    EXPECT_FLOAT_EQ(changed->deadzone, c.deadzone) << c.id;
    EXPECT_EQ(changed->curve, c.curve) << c.id;
  }
  // A curve the controls file holds but the page would not send still checks
  // when only the deadzone changes.
  EXPECT_TRUE(change_trigger_row({0.1f, TriggerCurve::Logarithmic}, "l2_deadzone", 40.0));

  struct Refusal {
    std::string id;
    settings::PageValue value;
    std::string error;
  };
  // A value of the wrong type is refused, not converted: the text "30" is no number and `false` is
  // not 0. The shift gives 2 to the power of 40, whose low 32 bits are all zero, so narrowing it
  // to 32 bits before the range check would let it pass as 0 percent.
  const Refusal refusals[] = {
      {"l2_curve", std::int64_t{3}, "'l2_curve' needs a curve name"},
      {"r2_curve", true, "'r2_curve' needs a curve name"},
      {"l2_curve", std::monostate{}, "'l2_curve' needs a curve name"},
      {"l2_curve", std::string("wobbly"), "unknown curve 'wobbly'"},
      {"r2_deadzone", std::string("30"), "'r2_deadzone' needs a number"},
      {"l2_deadzone", false, "'l2_deadzone' needs a number"},
      {"r2_deadzone", std::int64_t{101}, std::string(kRange)},
      {"l2_deadzone", -0.5, std::string(kRange)},
      {"r2_deadzone", std::uint64_t{1} << 40, std::string(kRange)},
      {"l2_dead", std::int64_t{1}, "unknown setting 'l2_dead'"},
      {"r2_", std::string("linear"), "unknown setting 'r2_'"},
  };
  for (const auto& c : refusals) {
    const auto changed = change_trigger_row(current, c.id, c.value);
    ASSERT_FALSE(changed) << c.id;
    EXPECT_EQ(changed.error(), c.error) << c.id;
  }
}

// A stick row sets no curve, so the result is the bare fraction, with the same range and the same
// refusal texts as a trigger's deadzone.
TEST(AnalogRows, AStickRowTakesANumberInPercent) {
  struct Case {
    std::string id;
    settings::PageValue value;
    std::expected<float, std::string> deadzone;
  };
  const Case cases[] = {
      {"lstick_deadzone", std::int64_t{30}, 0.3f},
      {"rstick_deadzone", 12.5, 0.125f},
      {"rstick_deadzone", std::uint64_t{100}, 1.0f},
      {"lstick_deadzone", 0.0, 0.0f},
      {"lstick_deadzone", std::int64_t{-1}, std::unexpected(std::string(kRange))},
      {"rstick_deadzone", 100.5, std::unexpected(std::string(kRange))},
      {"rstick_deadzone", true, std::unexpected("'rstick_deadzone' needs a number")},
      {"lstick_deadzone", std::string("30"), std::unexpected("'lstick_deadzone' needs a number")},
      {"lstick_deadzone", std::monostate{}, std::unexpected("'lstick_deadzone' needs a number")},
  };
  for (const auto& c : cases) {
    const auto changed = change_stick_row(c.id, c.value);
    // Asserted first because the branches below read either the value or the error of both sides,
    // which is valid only when the two agree.
    ASSERT_EQ(changed.has_value(), c.deadzone.has_value()) << c.id;
    if (changed) {
      EXPECT_FLOAT_EQ(*changed, *c.deadzone) << c.id;
    } else {
      EXPECT_EQ(changed.error(), c.deadzone.error()) << c.id;
    }
  }
}

// Each test starts from the built-in bindings with no file on disk, so a file that exists after a
// call was written by it.
class AnalogRowChanges : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir_ / "controls.toml"; }
  test::TempDir dir_;
  ControlsState state_;
};

// The second call must keep the cubic curve that the first one set, and a stick's deadzone joins
// the existing `invert=true` instead of replacing it. The final load checks that the last save
// carried all five changes, not just its own.
TEST_F(AnalogRowChanges, EachTriggerAndStickSavesItsRowToTheFile) {
  ASSERT_TRUE(set_analog_row(state_, file(), "l2_curve", std::string("cubic")));
  ASSERT_TRUE(set_analog_row(state_, file(), "l2_deadzone", std::int64_t{20}));
  ASSERT_TRUE(set_analog_row(state_, file(), "r2_deadzone", 50.0));
  ASSERT_TRUE(set_analog_row(state_, file(), "lstick_deadzone", std::int64_t{30}));
  ASSERT_TRUE(set_analog_row(state_, file(), "rstick_deadzone", 12.5));
  EXPECT_EQ(state_.bindings.at("l2").front(), "xinput:LT | deadzone=0.200 curve=cubic");
  EXPECT_EQ(state_.bindings.at("r2").front(), "xinput:RT | deadzone=0.500 curve=linear");
  EXPECT_EQ(state_.bindings.at("lstick_x").front(), "xinput:LX | deadzone=0.300");
  EXPECT_EQ(state_.bindings.at("rstick_y").front(), "xinput:RY | invert=true deadzone=0.125");
  EXPECT_EQ(std::get<Bindings>(load_controls(file())), state_.bindings);
}

TEST_F(AnalogRowChanges, ARefusedValueChangesNeitherTheMapNorTheFile) {
  const Bindings before = state_.bindings;
  EXPECT_EQ(set_analog_row(state_, file(), "r2_deadzone", std::int64_t{101}).error(), kRange);
  EXPECT_EQ(set_analog_row(state_, file(), "rstick_deadzone", true).error(), "'rstick_deadzone' needs a number");
  EXPECT_EQ(set_analog_row(state_, file(), "render_scale", std::int64_t{1}).error(), "unknown setting 'render_scale'");
  EXPECT_EQ(state_.bindings, before);
  EXPECT_FALSE(std::filesystem::exists(file()));
  // A file from a newer launcher refuses a good value, but a bad one is told
  // what is wrong with it first.
  state_.newer = true;
  EXPECT_EQ(set_analog_row(state_, file(), "l2_curve", std::string("root")).error(), kReadOnlyText);
  EXPECT_EQ(set_analog_row(state_, file(), "l2_curve", std::string("wobbly")).error(), "unknown curve 'wobbly'");
  EXPECT_FALSE(std::filesystem::exists(file()));
}

}  // namespace
}  // namespace velorum::controls
