/*
 * Checks how a value from a settings page becomes a change to Settings. The change functions
 * answer a changed copy or a text saying why the value was refused, so a series of changes is made
 * by feeding each answer into the next call. Launcher rows also need the list of monitors, because
 * monitor and resolution affect each other, while renderer rows are addressed by id and keep their
 * values in the separate gs part.
 */
#include "settings/changes.h"

#include <gtest/gtest.h>

namespace velorum::settings {
namespace {

// The monitor offers 1280x720 besides its desktop size, so a test can pick a size that is valid
// but is not the desktop.
MonitorInfo monitor(std::string device, std::uint32_t w, std::uint32_t h, bool primary) {
  return {.device_name = std::move(device),
          .friendly_name = "Generic PnP Monitor",
          .modes = {{1280, 720}, {w, h}},
          .desktop_width = w,
          .desktop_height = h,
          .primary = primary};
}

// The primary monitor is the second entry, so code that simply took the first one would give the
// wrong result.
const std::vector<MonitorInfo> kTwo = {monitor("\\\\.\\DISPLAY1", 1920, 1080, false),
                                       monitor("\\\\.\\DISPLAY2", 2560, 1440, true)};

// The id must belong to a launcher row, since the result of the lookup is dereferenced directly.
std::expected<Settings, std::string> change(const Settings& settings, std::string_view id, const PageValue& value,
                                            const std::vector<MonitorInfo>& monitors = kTwo) {
  return change_launcher_row(settings, *launcher_row(id), value, monitors);
}

TEST(LauncherRowChanges, MonitorAndResolutionFollowEachOther) {
  struct Case {
    const char* name;
    std::vector<MonitorInfo> monitors;
    std::vector<std::pair<std::string, std::string>> steps;  // id, value
    std::string monitor;
    std::string resolution;
  };
  // With nothing chosen, the primary DISPLAY2 is in force. Its own 2560x1440 is therefore stored
  // as "desktop", while 1280x720 also stores DISPLAY2 by name, which ties the size to that
  // monitor. Choosing DISPLAY1 afterwards drops the size again. With no monitors there is nothing
  // to compare with or to pin.
  const std::vector<Case> cases = {
      {"the desktop size of the monitor in force is stored as desktop",
       kTwo,
       {{"resolution", "2560x1440"}},
       "primary",
       "desktop"},
      {"another size pins the monitor in force",
       kTwo,
       {{"resolution", "1280x720"}},
       "\\\\.\\DISPLAY2@2560x1440",
       "1280x720"},
      {"a chosen monitor sets the resolution back",
       kTwo,
       {{"resolution", "1280x720"}, {"monitor", "\\\\.\\DISPLAY1@1920x1080"}},
       "\\\\.\\DISPLAY1@1920x1080",
       "desktop"},
      {"without monitors a size is kept as it is", {}, {{"resolution", "1280x720"}}, "primary", "1280x720"},
  };
  for (const auto& c : cases) {
    Settings settings;
    for (const auto& [id, value] : c.steps) {
      auto changed = change(settings, id, value, c.monitors);
      ASSERT_TRUE(changed) << c.name << ": " << changed.error();
      // The next step starts from this result, which is how the third case sees the resolution set
      // by its first step.
      settings = *changed;
    }
    EXPECT_EQ(setting_value(settings, "monitor"), c.monitor) << c.name;
    EXPECT_EQ(setting_value(settings, "resolution"), c.resolution) << c.name;
    // The changed row is recorded as a choice even when the stored value is just "desktop", as in
    // the first case.
    EXPECT_TRUE(settings.choices.contains(c.steps.back().first)) << c.name;
  }
}

TEST(LauncherRowChanges, RefusalsAnswerTheTextAndLeaveTheSettings) {
  const Settings settings;
  // An empty PageValue is refused before there is any question of which values the row offers.
  EXPECT_EQ(change(settings, "fullscreen", PageValue{}).error(), "'fullscreen' needs a plain value");
  EXPECT_FALSE(change(settings, "render_scale", std::int64_t{7}));
  EXPECT_FALSE(change(settings, "renderer", std::string("facet20")));
  auto on = change(settings, "fullscreen", false);
  ASSERT_TRUE(on);
  // The page sends a bool, but the setting is stored as the text "off".
  EXPECT_EQ(setting_value(*on, "fullscreen"), "off");
  // The settings passed in keep their value; the change exists only in the answer.
  EXPECT_EQ(setting_value(settings, "fullscreen"), "on");
}

TEST(RendererRowChanges, OnlyTheOfferedRowsTakeTheirValues) {
  const Settings settings;
  EXPECT_EQ(change_renderer_row(settings, "mailbox", true).error(), "unknown setting 'mailbox'");
  EXPECT_EQ(change_renderer_row(settings, "no_such_row", true).error(), "unknown setting 'no_such_row'");
  // On the page this row is a switch. It takes true and stores "no-readbacks", and handing it that
  // stored text directly is refused.
  EXPECT_EQ(change_renderer_row(settings, "performance_mode", std::string("no-readbacks")).error(),
            "'performance_mode' needs a plain value");
  auto changed = change_renderer_row(settings, "performance_mode", true);
  ASSERT_TRUE(changed);
  EXPECT_EQ(gs_setting_value(*changed, "performance_mode"), "no-readbacks");
  changed = change_renderer_row(*changed, "cas_sharpness", std::int64_t{75});
  ASSERT_TRUE(changed);
  EXPECT_EQ(gs_setting_value(*changed, "cas_sharpness"), "75");
  EXPECT_FALSE(change_renderer_row(*changed, "cas_sharpness", std::int64_t{1000}));

  auto launcher = change(*changed, "fullscreen", false);
  ASSERT_TRUE(launcher);
  // Resetting the renderer empties gs but must leave launcher rows alone, so fullscreen is still
  // off.
  const Settings reset = renderer_defaults(*launcher);
  EXPECT_TRUE(reset.gs.empty());
  EXPECT_EQ(setting_value(reset, "fullscreen"), "off");
}

TEST(PageValueTexts, NumbersInTheirShortestForm) {
  // This is the largest 64-bit unsigned value. It would come out wrong if it passed through a
  // signed integer or a double.
  EXPECT_EQ(setting_value_text(std::uint64_t{18446744073709551615u}, false), "18446744073709551615");
  EXPECT_EQ(setting_value_text(std::int64_t{-3}, true), "-3");
  EXPECT_EQ(setting_value_text(0.5, false), "0.5");
  // An empty value has no text at all, which differs from an empty string.
  EXPECT_EQ(setting_value_text(PageValue{}, true), std::nullopt);
}

}  // namespace
}  // namespace velorum::settings
