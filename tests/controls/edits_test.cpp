/*
 * Exercises the functions that edit a bindings map: setting and resetting lists, giving an input
 * to a button, and reading or writing the trigger and stick options kept in the source texts. Each
 * test builds its own map from default_bindings(), so no state passes between tests and their
 * order is free. Where a button edit is refused, the whole map is compared with the defaults,
 * which shows that nothing was changed before the refusal. Many expected lists repeat default keys
 * and pad inputs, so a change to the defaults must be carried over here.
 */
#include "controls/edits.h"

#include <gtest/gtest.h>

namespace velorum::controls {
namespace {

using Sources = std::vector<std::string>;

TEST(SetBinding, ChecksTheNameAndTheList) {
  Bindings bindings = default_bindings();
  // Both refusals must leave the map as it was, which the comparison after them proves for the two
  // at once. An empty list is valid and differs from a missing button: the lookup of cross then
  // gives an empty list, while the lookup of jump gives nothing.
  EXPECT_EQ(set_binding(bindings, "jump", {"key:J"}).error(), (ControlsError{"unknown input 'jump'", 0}));
  EXPECT_EQ(set_binding(bindings, "cross", {"xinput:LX"}).error().message, "stick axis 'LX' cannot drive a button");
  EXPECT_EQ(bindings, default_bindings());
  EXPECT_TRUE(set_binding(bindings, "cross", {}));
  EXPECT_EQ(*binding_sources(bindings, "cross"), Sources{});
  EXPECT_FALSE(binding_sources(bindings, "jump"));
}

TEST(IsDefaultBinding, ComparesTextsInOrder) {
  Bindings bindings = default_bindings();
  for (const auto action : kActions) EXPECT_TRUE(is_default_binding(bindings, action)) << action;
  // These are the default texts of cross with the first two exchanged, so a comparison that
  // ignored order would wrongly call the list default.
  ASSERT_TRUE(set_binding(bindings, "cross", {"key:W", "xinput:A", "key:Enter"}));
  EXPECT_FALSE(is_default_binding(bindings, "cross"));
  bindings.erase("circle");
  EXPECT_FALSE(is_default_binding(bindings, "circle"));
  EXPECT_TRUE(is_default_binding(bindings, "jump"));  // missing on both sides
  reset_bindings(bindings);
  EXPECT_EQ(bindings, default_bindings());
}

TEST(AssignSource, UnchangedWhenTheButtonHasTheInput) {
  // Only the part before the bar, without outer spaces, decides whether the button already has the
  // input. The options given here are therefore not stored, and the call succeeds even though
  // swapping is off.
  for (const char* source : {"xinput:A", "xinput:A | deadzone=0.5", " xinput:A "}) {
    Bindings bindings = default_bindings();
    const auto outcome = assign_source(bindings, "cross", source, false);
    ASSERT_TRUE(outcome) << source;
    EXPECT_EQ(*outcome, (AssignOutcome{true, std::nullopt}));
    EXPECT_EQ(bindings, default_bindings());
  }
}

// An assignment works on one family at a time, pad inputs or keys. With defaults of A, W and Enter
// on cross and B and Space on circle, giving Space to cross drops both W and Enter from cross, but
// only W, the first, goes to circle. The pad inputs of both stay where they are.
TEST(AssignSource, SwapAndMoveRules) {
  struct Case {
    const char* action;
    const char* source;
    std::vector<std::pair<std::string, Sources>> after;
    std::optional<std::string> swapped_with;
  } cases[] = {
      // A key another button holds: this button's first key goes there.
      {"cross", "key:Space", {{"cross", {"xinput:A", "key:Space"}}, {"circle", {"xinput:B", "key:W"}}}, "circle"},
      {"select", "key:Q", {{"select", {"xinput:Back", "key:Q"}}, {"l1", {"xinput:LB", "key:C"}}}, "l1"},
      // A pad input another button holds: swapped with this button's pad input.
      {"cross",
       "xinput:X",
       {{"cross", {"xinput:X", "key:W", "key:Enter"}}, {"square", {"xinput:A", "key:S"}}},
       "square"},
      // Nobody holds it: every source of the family is replaced by it.
      {"cross", "key:Z", {{"cross", {"xinput:A", "key:Z"}}}, std::nullopt},
      {"dpad_up",
       "xinput:LThumb | scale=1",
       {{"dpad_up", {"xinput:LThumb", "key:Up", "key:E"}}, {"l3", {"xinput:DpadUp"}}},
       "l3"},
      // Without a source of the family the other button is left without one.
      {"l3", "xinput:LT", {{"l3", {"xinput:LT"}}, {"l2", {"xinput:LThumb", "key:F"}}}, "l2"},
      {"l3", "key:F", {{"l3", {"xinput:LThumb", "key:F"}}, {"l2", {"xinput:LT"}}}, "l2"},
  };
  for (const auto& c : cases) {
    Bindings bindings = default_bindings();
    const auto outcome = assign_source(bindings, c.action, c.source, true);
    ASSERT_TRUE(outcome) << c.source;
    EXPECT_EQ(*outcome, (AssignOutcome{false, c.swapped_with})) << c.source;
    // Starting from the defaults and replacing just the listed buttons makes the comparison cover
    // the whole map, so a change to a button outside the row fails as well.
    Bindings expected = default_bindings();
    for (const auto& [action, sources] : c.after) expected[action] = sources;
    EXPECT_EQ(bindings, expected) << c.source;
  }
}

TEST(AssignSource, WithoutSwapAnotherButtonsInputIsRefused) {
  Bindings bindings = default_bindings();
  // The message names the holder, and the unchanged map shows that circle did not lose Space
  // before the refusal.
  EXPECT_EQ(assign_source(bindings, "cross", "key:Space", false).error(),
            (ControlsError{"'key:Space' is already bound to circle", 0}));
  EXPECT_EQ(bindings, default_bindings());
}

// Swapping is allowed here, so no refusal can come from an input being held elsewhere. The first
// row has both a wrong action and a stick axis, and its message shows that the action is checked
// first. The second shows that action names are case-sensitive.
TEST(AssignSource, Refusals) {
  struct Case {
    const char* action;
    const char* source;
    const char* message;
  } cases[] = {
      {"lstick_x", "xinput:LX", "'lstick_x' is not a button input"},
      {"Cross", "xinput:A", "'Cross' is not a button input"},
      {"cross", "xinput:LX", "stick axis 'LX' cannot drive a button"},
      {"cross", "key:F7", "key 'F7' is reserved by the launcher"},
      {"cross", "gamepad:A", "unknown source family 'gamepad'"},
      {"cross", "", "source '' needs a prefix 'xinput:' or 'key:'"},
  };
  for (const auto& c : cases) {
    Bindings bindings = default_bindings();
    EXPECT_EQ(assign_source(bindings, c.action, c.source, true).error(), (ControlsError{c.message, 0})) << c.source;
    EXPECT_EQ(bindings, default_bindings());
  }
}

TEST(AssignSource, APadInputGoesFirstAndTriggersKeepTheirOptions) {
  Bindings bindings = default_bindings();
  ASSERT_TRUE(set_binding(bindings, "start", {"key:P", "key:O"}));
  // Start has no pad input to give back, so triangle loses Y and keeps just its keys. The new pad
  // input is put before the existing keys, not at the end.
  ASSERT_TRUE(assign_source(bindings, "start", "xinput:Y", true));
  EXPECT_EQ(bindings.at("start"), (Sources{"xinput:Y", "key:P", "key:O"}));
  EXPECT_EQ(bindings.at("triangle"), (Sources{"key:Backspace", "key:Esc"}));

  bindings = default_bindings();
  ASSERT_TRUE(set_trigger_options(bindings, "l2", 0.1f, Curve::Cubic));
  // The options set on l2 end up on both sides: RT takes them over as the new trigger of l2, and
  // LT carries them along to r2.
  const auto outcome = assign_source(bindings, "l2", "xinput:RT", true);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->swapped_with, "r2");
  EXPECT_EQ(bindings.at("l2"), (Sources{"xinput:RT | deadzone=0.100 curve=cubic", "key:F"}));
  EXPECT_EQ(bindings.at("r2"), (Sources{"xinput:LT | deadzone=0.100 curve=cubic", "key:R"}));
}

TEST(AssignSource, TheOtherButtonKeepsNoInputTwice) {
  Bindings bindings = default_bindings();
  // Circle already has the key that Cross gives up: it keeps one copy only.
  ASSERT_TRUE(set_binding(bindings, "circle", {"xinput:B", "key:Space", "key:W"}));
  // Space leaves circle and W would come in return, but circle already has W. Adding it without a
  // check would give B, W, W.
  ASSERT_TRUE(assign_source(bindings, "cross", "key:Space", true));
  EXPECT_EQ(bindings.at("circle"), (Sources{"xinput:B", "key:W"}));
  EXPECT_EQ(bindings.at("cross"), (Sources{"xinput:A", "key:Space"}));
}

TEST(FindBoundButton, FirstOtherButtonInFileOrder) {
  Bindings bindings = default_bindings();
  ASSERT_TRUE(set_binding(bindings, "start", {"xinput:Start", "key:W"}));
  // The text after the bar is ignored even when it is no valid option. The last argument is the
  // button to skip: W is on both cross and start, so the search gives cross first, and start once
  // cross is skipped. Names are compared by case, so key:w finds nothing.
  EXPECT_EQ(find_bound_button(bindings, "key:W | x", "l1"), "cross");
  EXPECT_EQ(find_bound_button(bindings, "key:W", "cross"), "start");
  EXPECT_FALSE(find_bound_button(bindings, "xinput:LX", "cross"));  // sticks are never searched
  EXPECT_FALSE(find_bound_button(bindings, "key:w", "l1"));
}

TEST(TriggerOptions, ReadAndWrite) {
  Bindings bindings = default_bindings();
  TriggerOptions options = trigger_options(bindings, "l2");
  EXPECT_EQ(options.deadzone, 30.0f / 255.0f);
  EXPECT_FLOAT_EQ(options.deadzone, 0.11764706f);
  EXPECT_EQ(options.curve, Curve::Linear);

  // Deadzones are limited to the range 0 to 0.95 before they are written with three decimals: 1.2
  // becomes 0.950 and -0.5 becomes 0.000. Reading 0.950 back gives exactly 0.95f, so the
  // comparison needs no tolerance.
  ASSERT_TRUE(set_trigger_options(bindings, "l2", 1.2f, Curve::SmoothPower));
  EXPECT_EQ(bindings.at("l2").front(), "xinput:LT | deadzone=0.950 curve=smooth_power");
  options = trigger_options(bindings, "l2");
  EXPECT_EQ(options.deadzone, 0.95f);
  EXPECT_EQ(options.curve, Curve::SmoothPower);
  ASSERT_TRUE(set_trigger_options(bindings, "l2", -0.5f, Curve::Linear));
  EXPECT_EQ(bindings.at("l2").front(), "xinput:LT | deadzone=0.000 curve=linear");

  // Only trigger sources are rewritten; the others keep their text and place.
  ASSERT_TRUE(set_binding(bindings, "l2",
                          {"xinput:LThumb", "xinput:LT | scale=2 deadzone=0.2 deadzone=0.3 curve=log", "key:F"}));
  options = trigger_options(bindings, "l2");
  EXPECT_FLOAT_EQ(options.deadzone, 0.3f);  // the last deadzone wins
  EXPECT_EQ(options.curve, Curve::Logarithmic);
  // The options are written anew, not merged: scale=2 and the doubled deadzone disappear, leaving
  // one deadzone and one curve.
  ASSERT_TRUE(set_trigger_options(bindings, "l2", 0.25f, Curve::SCurve));
  EXPECT_EQ(bindings.at("l2"), (Sources{"xinput:LThumb", "xinput:LT | deadzone=0.250 curve=s_curve", "key:F"}));

  // No trigger source, or no action: defaults, and a list without triggers is set again unchanged.
  ASSERT_TRUE(set_binding(bindings, "r2", {"key:R"}));
  EXPECT_EQ(trigger_options(bindings, "r2").deadzone, 30.0f / 255.0f);
  ASSERT_TRUE(set_trigger_options(bindings, "r2", 0.5f, Curve::Cubic));
  EXPECT_EQ(bindings.at("r2"), Sources{"key:R"});
  // Reading a missing trigger button falls back to the defaults, whereas writing to an unknown
  // name is an error.
  bindings.erase("r2");
  EXPECT_EQ(trigger_options(bindings, "r2").curve, Curve::Linear);
  EXPECT_EQ(set_trigger_options(bindings, "jump", 0.5f, Curve::Cubic).error().message, "unknown input 'jump'");
}

TEST(StickOptions, ReadAndWrite) {
  Bindings bindings = default_bindings();
  // True selects the right stick and false the left, and each has its own default deadzone.
  EXPECT_EQ(stick_options(bindings, true), 8689.0f / 32767.0f);
  EXPECT_EQ(stick_options(bindings, false), 7849.0f / 32767.0f);
  EXPECT_FLOAT_EQ(stick_options(bindings, true), 0.26517534f);
  EXPECT_FLOAT_EQ(stick_options(bindings, false), 0.23953979f);

  // One call writes both axes of the stick. Other options must survive, unlike on triggers: losing
  // invert=true would turn the vertical axis round.
  ASSERT_TRUE(set_stick_deadzone(bindings, true, 0.25f));
  EXPECT_EQ(bindings.at("rstick_x"), Sources{"xinput:RX | deadzone=0.250"});
  EXPECT_EQ(bindings.at("rstick_y"), Sources{"xinput:RY | invert=true deadzone=0.250"});
  EXPECT_EQ(stick_options(bindings, true), 0.25f);
  ASSERT_TRUE(set_stick_deadzone(bindings, false, 3.0f));
  EXPECT_EQ(bindings.at("lstick_y"), Sources{"xinput:LY | invert=true deadzone=0.950"});

  // The default follows the stick the source reads; the first deadzone wins.
  bindings = default_bindings();
  // The x action is looked at before y, and its source LX belongs to the left stick, so the left
  // default of about 0.24 is returned although the right stick was asked for.
  ASSERT_TRUE(set_binding(bindings, "rstick_x", {"xinput:LX"}));
  EXPECT_FLOAT_EQ(stick_options(bindings, true), 0.23953979f);
  // With no source on x the value comes from y. Here 0.1 is taken from the pair 0.1 and 0.2, while
  // for triggers the later one counts.
  ASSERT_TRUE(set_binding(bindings, "rstick_x", {}));
  ASSERT_TRUE(set_binding(bindings, "rstick_y", {"xinput:RY | deadzone=0.1 deadzone=0.2"}));
  EXPECT_FLOAT_EQ(stick_options(bindings, true), 0.1f);
  // Now x is empty and y is missing, so no source tells which stick is read and the default of the
  // requested stick applies.
  bindings.erase("rstick_y");
  EXPECT_EQ(stick_options(bindings, true), 8689.0f / 32767.0f);

  // A missing action is set with an empty list.
  ASSERT_TRUE(set_stick_deadzone(bindings, true, 0.5f));
  EXPECT_EQ(bindings.at("rstick_y"), Sources{});
}

TEST(AnalogOptions, GathersTheFourRows) {
  Bindings bindings = default_bindings();
  // One trigger and one stick are changed and their partners left alone, so a mix-up of left and
  // right shows in the values.
  ASSERT_TRUE(set_trigger_options(bindings, "r2", 0.2f, Curve::Cubic));
  ASSERT_TRUE(set_stick_deadzone(bindings, false, 0.3f));
  const controls::AnalogOptions options = analog_options(bindings);
  EXPECT_EQ(options.l2.deadzone, 30.0f / 255.0f);
  EXPECT_FLOAT_EQ(options.r2.deadzone, 0.2f);
  EXPECT_EQ(options.r2.curve, Curve::Cubic);
  EXPECT_FLOAT_EQ(options.left_stick, 0.3f);
  EXPECT_EQ(options.right_stick, controls::kRightStickDeadzone);
}

}  // namespace
}  // namespace velorum::controls
