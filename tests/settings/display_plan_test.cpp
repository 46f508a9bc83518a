/*
 * Checks the arithmetic that turns an output size and a render scale into an internal drawing
 * size, and the rules that turn stored text into a monitor and a mode. The plan is a pure
 * calculation with its refusals in a fixed order. The monitor part reads values of the form
 * device@WIDTHxHEIGHT, looks for the best match among the connected monitors and then picks a size
 * that this monitor offers. Stored choices that no longer fit lead to a fallback and not to an
 * error.
 */
#include "settings/display_plan.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velorum::settings {
namespace {

using ::testing::ElementsAre;

// The desktop size is added after the extra modes, so it is among the modes in every case.
MonitorInfo monitor(std::string device, std::uint32_t w, std::uint32_t h, bool primary = false,
                    std::string friendly = "", std::vector<DisplayMode> extra_modes = {}) {
  MonitorInfo m{.device_name = std::move(device),
                .friendly_name = std::move(friendly),
                .modes = std::move(extra_modes),
                .desktop_width = w,
                .desktop_height = h,
                .primary = primary};
  m.modes.push_back({w, h});
  return m;
}

// The first four numbers are the input, with largest as the upper limit for the factor; the rest
// is the expected plan.
struct PlanCase {
  std::uint32_t width, height, scale, largest;
  std::uint32_t native, factor;
  bool portrait, not_16_9;
};

TEST(DisplayPlan, FactorsFollowTheOutputAndScale) {
  // The native factor is the smallest whole multiple of 640x448 that covers the output: 640x480
  // needs 2 because 480 exceeds 448. The scale is then applied and halves round up, so 3 at 50% is
  // 1.5 and gives 2, and 3 at 150% is 4.5 and gives 5. The result is capped by largest but never
  // falls below 1, as the row with largest 0 shows. 1366x768 still counts as 16:9 although it is
  // not exactly that ratio.
  const PlanCase cases[] = {
      {1920, 1080, 100, 12, 3, 3, false, false},  {1920, 1080, 50, 12, 3, 2, false, false},
      {1920, 1080, 75, 12, 3, 2, false, false},   {1920, 1200, 150, 12, 3, 5, false, true},
      {3840, 2160, 200, 12, 6, 12, false, false}, {3840, 2160, 200, 8, 6, 8, false, false},
      {3840, 2160, 200, 0, 6, 1, false, false},   {640, 480, 100, 12, 2, 2, false, true},
      {1366, 768, 100, 12, 3, 3, false, false},   {800, 600, 100, 12, 2, 2, false, true},
      {3440, 1440, 100, 12, 6, 6, false, true},   {1080, 1920, 100, 12, 3, 3, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.scale);
    auto plan = make_display_plan(c.width, c.height, c.scale, c.largest);
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ(plan->native_factor, c.native);
    EXPECT_EQ(plan->internal_factor, c.factor);
    EXPECT_EQ(plan->internal_width, c.factor * 640);
    EXPECT_EQ(plan->internal_height, c.factor * 448);
    EXPECT_EQ(plan->portrait, c.portrait);
    EXPECT_EQ(plan->not_16_9, c.not_16_9);
    EXPECT_EQ(plan->render_scale, c.scale);
  }
  // A portrait output is measured by its long and short side, so it gets the same factors as
  // 1920x1080.
  auto turned = make_display_plan(1080, 1920, 100, 12);
  EXPECT_EQ(turned->long_side, 1920u);
  EXPECT_EQ(turned->short_side, 1080u);
}

TEST(DisplayPlan, RefusalsComeInStepOrder) {
  EXPECT_EQ(make_display_plan(1920, 1080, 49, 12).error(),
            "render scale 49% is not one of 50% to 200% in steps of 25%");
  EXPECT_EQ(make_display_plan(1920, 1080, 60, 12).error(),
            "render scale 60% is not one of 50% to 200% in steps of 25%");
  EXPECT_EQ(make_display_plan(1920, 1080, 225, 12).error(),
            "render scale 225% is not one of 50% to 200% in steps of 25%");
  // Both the scale and the size are wrong here. The scale is checked first, so its message is the
  // one that appears.
  EXPECT_EQ(make_display_plan(319, 240, 60, 12).error(), "render scale 60% is not one of 50% to 200% in steps of 25%");
  EXPECT_EQ(make_display_plan(319, 240, 100, 12).error(),
            "output size 319x240 is outside 320 to 16384 pixels per side");
  EXPECT_EQ(make_display_plan(16385, 1000, 100, 12).error(),
            "output size 16385x1000 is outside 320 to 16384 pixels per side");
  // Each side is within the limits on its own, but 6000 to 700 is about 8.6 to 1.
  EXPECT_EQ(make_display_plan(6000, 700, 100, 12).error(),
            "output size 6000x700 is not a display ratio the game accepts");
}

TEST(DisplayPlan, LabelAndSteps) {
  // 1920x1080 has the native factor 3; at 50% that becomes 2, and 2 times 640x448 is 1280x896.
  EXPECT_EQ(plan_label(*make_display_plan(1920, 1080, 50, 12)), "2x \u00b7 1280x896");
  EXPECT_THAT(render_scale_steps(), ElementsAre(50, 75, 100, 125, 150, 175, 200));
}

TEST(DisplaySizes, ParseOnlyPlainDimensions) {
  EXPECT_EQ(parse_size("1920x1080"), (DisplayMode{1920, 1080}));
  EXPECT_EQ(parse_size("01920x1080"), (DisplayMode{1920, 1080}));
  // Parsing accepts sides from 1 to 16384. The lower limit of 320 belongs to the display plan, not
  // to the text format.
  EXPECT_EQ(parse_size("16384x1"), (DisplayMode{16384, 1}));
  for (const char* bad : {"0x1080", "1920X1080", "1920 x 1080", "+1920x1080", "123456x1", "1920x1080x2", "1920x",
                          "x1080", "16385x1080", "", "desktop"}) {
    EXPECT_EQ(parse_size(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(parse_dimension("00007"), 7u);
  // The number of digits is limited to five, leading zeros included, so this is refused although
  // its value is just 7.
  EXPECT_EQ(parse_dimension("000007"), std::nullopt);
  EXPECT_EQ(size_text({2560, 1440}), "2560x1440");
}

TEST(MonitorValues, RoundTripAndRefusals) {
  auto m = monitor("\\\\.\\DISPLAY2", 2560, 1440);
  EXPECT_EQ(monitor_value(m), "\\\\.\\DISPLAY2@2560x1440");
  EXPECT_EQ(parse_monitor_value("\\\\.\\DISPLAY1@1920x1080"), (MonitorValue{"\\\\.\\DISPLAY1", 1920, 1080}));
  // The value is split at the last @, so a device name may contain one itself.
  EXPECT_EQ(parse_monitor_value("a@b@1920x1080"), (MonitorValue{"a@b", 1920, 1080}));
  EXPECT_EQ(parse_monitor_value(std::string(64, 'd') + "@1x1"), (MonitorValue{std::string(64, 'd'), 1, 1}));
  // Refused in turn: a space in the name, a name of 65 characters where 64 is the limit, an empty
  // name, a missing size, a capital X, and a letter outside ASCII.
  for (std::string bad :
       {std::string("DISPLAY 1@1920x1080"), std::string(65, 'd') + "@1x1", std::string("@1920x1080"),
        std::string("DISPLAY1"), std::string("DISPLAY1@1920X1080"), std::string("DISPL\xc3\xa4Y@1x1")}) {
    EXPECT_EQ(parse_monitor_value(bad), std::nullopt) << bad;
  }
}

TEST(MonitorLabels, TrimmedFriendlyNameElseDeviceAndUnique) {
  // Trimming also covers Unicode spaces, here a no-break space in front and an ideographic space
  // before the tab.
  EXPECT_EQ(monitor_label(monitor("\\\\.\\DISPLAY1", 1920, 1080, true, "\u00a0 Dell U2720Q\u3000\t")), "Dell U2720Q");
  EXPECT_EQ(monitor_label(monitor("\\\\.\\\\\\.\\DISPLAY1", 1920, 1080, true, " \u2003")), "DISPLAY1");
  std::vector<MonitorInfo> monitors = {monitor("A", 1, 1, false, "Generic PnP Monitor"),
                                       monitor("B", 1, 1, false, "Generic PnP Monitor"),
                                       monitor("C", 1, 1, false, "Generic PnP Monitor 2")};
  // The second monitor becomes "Generic PnP Monitor 2", which is the third one's own name. The
  // third therefore needs a suffix of its own to stay unique.
  EXPECT_THAT(monitor_choices(monitors),
              ElementsAre("Generic PnP Monitor", "Generic PnP Monitor 2", "Generic PnP Monitor 2 2"));
}

class MonitorChoice : public ::testing::Test {
 protected:
  // The primary monitor is in the middle and the three desktop sizes differ, so a match by size,
  // by flag or by position can be told apart.
  std::vector<MonitorInfo> monitors = {
      monitor("\\\\.\\DISPLAY1", 1920, 1080, false, "Side", {{1280, 720}}),
      monitor("\\\\.\\DISPLAY2", 2560, 1440, true, "Main", {{1920, 1080}}),
      monitor("\\\\.\\DISPLAY3", 3840, 2160),
  };
};

TEST_F(MonitorChoice, FindMonitorRules) {
  EXPECT_EQ(find_monitor({}, "primary"), nullptr);
  // The answer points into the list that was passed in, so that list has to stay alive and
  // unchanged while the pointer is used.
  EXPECT_EQ(find_monitor(monitors, "primary"), &monitors[1]);
  EXPECT_EQ(find_monitor(monitors, "\\\\.\\DISPLAY1@1920x1080"), &monitors[0]);
  // The device now shows another size: found by name.
  EXPECT_EQ(find_monitor(monitors, "\\\\.\\DISPLAY3@1920x1080"), &monitors[2]);
  // A removed monitor whose size another one has: found by size.
  EXPECT_EQ(find_monitor(monitors, "\\\\.\\DISPLAY9@3840x2160"), &monitors[2]);
  // Neither the name nor the size matches any monitor, so the primary one is used, just as for
  // text that cannot be parsed.
  EXPECT_EQ(find_monitor(monitors, "\\\\.\\DISPLAY9@1024x768"), &monitors[1]);
  EXPECT_EQ(find_monitor(monitors, "garbage"), &monitors[1]);
  monitors[1].primary = false;
  // With no monitor marked as primary, the first one in the list takes its place.
  EXPECT_EQ(find_monitor(monitors, "primary"), &monitors[0]);
}

TEST_F(MonitorChoice, ResolutionFallsBackToTheDesktop) {
  EXPECT_EQ(chosen_resolution(monitors[1], "desktop"), (DisplayMode{2560, 1440}));
  EXPECT_EQ(chosen_resolution(monitors[1], "1920x1080"), (DisplayMode{1920, 1080}));
  // This size is well formed but not among the monitor's modes, so the desktop size is used.
  EXPECT_EQ(chosen_resolution(monitors[1], "1234x567"), (DisplayMode{2560, 1440}));
  EXPECT_EQ(resolution_fallback(monitors[1], "1234x567"), (DisplayMode{2560, 1440}));
  // resolution_fallback has a value only when the stored size had to be replaced. An offered size
  // and "desktop" itself both give nullopt.
  EXPECT_EQ(resolution_fallback(monitors[1], "1920x1080"), std::nullopt);
  EXPECT_EQ(resolution_fallback(monitors[1], "desktop"), std::nullopt);
  EXPECT_EQ(chosen_display_mode(monitors, "primary", "1920x1080"), (DisplayTarget{"\\\\.\\DISPLAY2", 1920, 1080}));
  // The monitor is settled first and the size is then looked up in its modes; 1280x720 is offered
  // by DISPLAY1 but not by the primary monitor.
  EXPECT_EQ(chosen_display_mode(monitors, "\\\\.\\DISPLAY1@1920x1080", "1280x720"),
            (DisplayTarget{"\\\\.\\DISPLAY1", 1280, 720}));
  EXPECT_EQ(chosen_display_mode({}, "primary", "desktop"), std::nullopt);
}

}  // namespace
}  // namespace velorum::settings
