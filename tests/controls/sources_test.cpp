/*
 * Pins the checks that a control source such as 'xinput:LT | deadzone=0.1' passes through, and the
 * helpers that split, classify and rewrite such texts. Single sources go to validate_source and
 * lists to validate_binding; both return an error that holds a message and the number the caller
 * passed in. The validators are tested by exact message, so the order of their checks is part of
 * the contract. Most cases are table rows run by a loop. The tests share no state and can run in
 * any order.
 */
#include "controls/sources.h"

#include <gtest/gtest.h>

namespace velorum::controls {
namespace {

struct Refusal {
  const char* source;
  // True asks for a source that drives a stick, false for one that drives a button. The same input
  // can pass one way and fail the other, as the axis LX does.
  bool stick;
  const char* message;
};

// When a source breaks several rules, the row pins which message wins. 'key:F7' on a stick reports
// the stick rule and not the reserved key, while 'xinput:Guide' on a stick reports the unknown
// name first. Swapping two checks in the validator therefore fails here even if the same sources
// are still refused.
TEST(ValidateSource, EachRefusalInTheOrderTheTestsRun) {
  // Some numbers sit on purpose at the edge of a range. 0.99999999 is below 1 as a double but
  // rounds to 1 as a float, and it has to be refused. NaN compares false with everything, so a
  // range check written as "below 0 or at least 1" would let it through. With 'deadzone=0.1
  // deadzone=2' the good first value does not save the bad second one.
  const Refusal refusals[] = {
      {"", false, "source '' needs a prefix 'xinput:' or 'key:'"},
      {"  A  | deadzone=0.1", false, "source 'A' needs a prefix 'xinput:' or 'key:'"},
      {"key:W", true, "keyboard keys cannot drive a stick"},
      {"key:F7", true, "keyboard keys cannot drive a stick"},
      {"key:F7", false, "key 'F7' is reserved by the launcher"},
      {"key:F8", false, "key 'F8' is reserved by the launcher"},
      {"key:F9", false, "key 'F9' is reserved by the launcher"},
      {"key:F11", false, "key 'F11' is reserved by the launcher"},
      {"key:F13", false, "unknown key 'F13'"},
      {"key:f0", false, "unknown key 'f0'"},
      {"key:f-1", false, "unknown key 'f-1'"},
      {"key:Num10", false, "unknown key 'Num10'"},
      {"key:", false, "unknown key ''"},
      {"key:Return", false, "unknown key 'Return'"},
      {"xinput:a", false, "unknown XInput source 'a'"},
      {"xinput:Guide", true, "unknown XInput source 'Guide'"},
      {"xinput:A", true, "'A' cannot drive a stick"},
      {"xinput:LT", true, "'LT' cannot drive a stick"},
      {"xinput:LX", false, "stick axis 'LX' cannot drive a button"},
      {"Key:A", false, "unknown source family 'Key'"},
      {"mouse:Left", false, "unknown source family 'mouse'"},
      {"xinput:LT | deadzone", false, "option 'deadzone' needs a value"},
      {"xinput:LT | deadzone=0.1 | x", false, "option '|' needs a value"},
      {"xinput:A | deadzone=0.1", false, "deadzone applies to triggers and sticks only"},
      {"key:A | scale=1", false, "scale applies to triggers and sticks only"},
      {"xinput:LT | deadzone=abc", false, "deadzone must be a number"},
      {"xinput:LT | scale=", false, "scale must be a number"},
      {"xinput:LT | deadzone=0,5", false, "deadzone must be a number"},
      {"xinput:LT | deadzone=1", false, "deadzone must be at least 0 and below 1"},
      {"xinput:LT | deadzone=-0.01", false, "deadzone must be at least 0 and below 1"},
      {"xinput:LT | deadzone=nan", false, "deadzone must be at least 0 and below 1"},
      {"xinput:LT | deadzone=inf", false, "deadzone must be at least 0 and below 1"},
      {"xinput:LT | deadzone=0.99999999", false, "deadzone must be at least 0 and below 1"},
      {"xinput:LT | scale=2.01", false, "scale must be between 0 and 2"},
      {"xinput:LT | scale=-1", false, "scale must be between 0 and 2"},
      {"xinput:LT | scale=NaN", false, "scale must be between 0 and 2"},
      {"xinput:LT | deadzone=0.1 deadzone=2", false, "deadzone must be at least 0 and below 1"},
      {"xinput:B | curve=linear", false, "curve applies to triggers and sticks only"},
      {"xinput:LT | curve=S_CURVE", false,
       "curve must be linear, quadratic, cubic, s_curve, smooth_power, sublinear or logarithmic"},
      {"xinput:LT | invert=true", false, "invert applies to sticks only"},
      {"key:A | invert=false", false, "invert applies to sticks only"},
      {"xinput:LX | invert=yes", true, "invert must be true or false"},
      {"xinput:LX | invert=True", true, "invert must be true or false"},
      {"xinput:LT | Deadzone=0.1", false, "unknown option 'Deadzone'"},
      {"xinput:LT | =1", false, "unknown option ''"},
  };
  for (const auto& r : refusals) {
    // The 7 is arbitrary but not zero, so finding it again in the error shows that it was passed
    // on and not left at a default.
    const auto checked = validate_source(r.source, r.stick, 7);
    // ASSERT ends the test at a source accepted by mistake, before error() is read from a result
    // that holds no error.
    ASSERT_FALSE(checked) << r.source;
    // The parentheses around the braced ControlsError keep the preprocessor from reading its comma
    // as a separator between macro arguments.
    EXPECT_EQ(checked.error(), (ControlsError{r.message, 7})) << r.source;
  }
}

// Shows where the rules are loose. Key names ignore letter case, and 'f01' and 'f+1' pass as
// numbers although 'f-1' is refused above. A bar with nothing after it means no options. Scale may
// be exactly 0 or 2, while deadzone may be 0 but has to stay below 1. Giving an option twice is no
// refusal in itself.
TEST(ValidateSource, AcceptedSources) {
  const std::pair<const char*, bool> accepted[] = {
      {"key:f7", false},  // the reserved test is case-sensitive, the key test is not
      {"key:enter", false},
      {"key:ENTER", false},
      {"key:Enter", false},
      {"key:F12", false},
      {"key:f01", false},
      {"key:f+1", false},
      {"key:Num5", false},
      {"key:z", false},
      {"key:0", false},
      {"key:PageDown", false},
      {"key:BACKSPACE", false},
      {"xinput:A |", false},
      {"xinput:A|", false},
      {"  xinput:A  ", false},
      {"xinput:LT | deadzone=0.999", false},
      {"xinput:LT | deadzone=0 scale=2", false},
      {"xinput:RT | scale=2 scale=0", false},
      {"xinput:LT | curve=scurve", false},
      {"xinput:LT | curve=log", false},
      {"xinput:RT | deadzone=.5e0\u3000curve=smooth", false},  // an ideographic space splits options too
      {"xinput:LX | invert=true deadzone=0.250 curve=cubic", true},
      {"xinput:RY | invert=false", true},
      {"xinput:DpadLeft", false},
      {"xinput:LThumb", false},
  };
  // EXPECT lets the loop go on, so one refused source does not hide the rows after it.
  for (const auto& [source, stick] : accepted) EXPECT_TRUE(validate_source(source, stick, 0)) << source;
}

// Duplicates are found by text and not by meaning. 'key:a' and 'key:A' stand side by side although
// key names ignore case, and LT with an option differs from LT without one. An empty list is
// valid.
TEST(ValidateBinding, RefusesTheSameTextTwiceOnly) {
  // The repeated source need not follow directly on the first: 'key:W' lies between the two. The
  // message names the control, and the 3 comes back beside it.
  EXPECT_EQ(validate_binding(3, "cross", false, {"xinput:A", "key:W", "xinput:A"}).error(),
            (ControlsError{"duplicate source 'xinput:A' on cross", 3}));
  EXPECT_TRUE(validate_binding(0, "cross", false, {"key:a", "key:A"}));
  EXPECT_TRUE(validate_binding(0, "l2", false, {"xinput:LT", "xinput:LT | deadzone=0.1"}));
  EXPECT_TRUE(validate_binding(0, "cross", false, {}));
  // Each source is checked before it is compared, in list order.
  EXPECT_EQ(validate_binding(0, "lstick_x", true, {"xinput:LX", "key:W", "xinput:LX"}).error().message,
            "keyboard keys cannot drive a stick");
}

// The first bar divides the input from the options. A later bar stays in the list as an option of
// its own, which is how validate_source comes to answer that option '|' needs a value. Runs of
// spaces give no empty options.
TEST(SourceParts, SplitFamilyAndKinds) {
  const SplitSource split = split_source(" xinput:RY |deadzone=0.1   invert=true | x ");
  EXPECT_EQ(split.input, "xinput:RY");
  EXPECT_EQ(split.options, (std::vector<std::string>{"deadzone=0.1", "invert=true", "|", "x"}));
  EXPECT_TRUE(split_source("xinput:A |").options.empty());
  EXPECT_EQ(source_input("key:W | a=b"), "key:W");
  EXPECT_EQ(source_family("key:W"), "key");
  // Without a colon the whole input counts as the family.
  EXPECT_EQ(source_family("plain"), "plain");
  EXPECT_EQ(source_family(" xinput:LT | a:b"), "xinput");
  EXPECT_TRUE(is_trigger_source("xinput:RT | deadzone=0.1"));
  // The name has to match as a whole; a test for the prefix 'RT' would accept 'RTX'.
  EXPECT_FALSE(is_trigger_source("xinput:RTX"));
  EXPECT_TRUE(is_stick_axis_source(" xinput:LY"));
  EXPECT_FALSE(is_stick_axis_source("xinput:LT"));
}

// The old values of the named option are dropped and the new one is appended, so 'deadzone=1
// deadzone=2 deadzoned=3' becomes 'deadzoned=3 deadzone=0'. Names are compared up to the equals
// sign, or 'deadzoned' would be lost as well. The text is rebuilt on the way, with ' | ' after the
// input and single spaces between options.
TEST(SetSourceOption, ReplacesTheOptionAndPutsItLast) {
  // The value is kept as text: 0.250 does not lose its last zero, as it would by way of a number.
  EXPECT_EQ(set_source_option("xinput:RY|deadzone=0.1   invert=true", "deadzone", "0.250"),
            "xinput:RY | invert=true deadzone=0.250");
  EXPECT_EQ(set_source_option("xinput:RY | invert=true", "deadzone", "0.250"),
            "xinput:RY | invert=true deadzone=0.250");
  EXPECT_EQ(set_source_option("xinput:RX", "deadzone", "0.5"), "xinput:RX | deadzone=0.5");
  EXPECT_EQ(set_source_option("xinput:RX | deadzone=1 deadzone=2 deadzoned=3", "deadzone", "0"),
            "xinput:RX | deadzoned=3 deadzone=0");
}

// Several spellings lead to one curve, but curve_name gives back a single one, so 's-curve' parsed
// and named again reads 's_curve'.
TEST(Curves, NamesAndAliases) {
  const std::pair<const char*, Curve> names[] = {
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
  };
  for (const auto& [name, curve] : names) EXPECT_EQ(parse_curve(name), curve) << name;
  // Letter case counts here, unlike in key names, and an empty name is a failure and not a default
  // curve.
  EXPECT_FALSE(parse_curve("Linear"));
  EXPECT_FALSE(parse_curve(""));
  EXPECT_EQ(curve_name(Curve::SCurve), "s_curve");
  EXPECT_EQ(curve_name(Curve::SmoothPower), "smooth_power");
}

}  // namespace
}  // namespace velorum::controls
