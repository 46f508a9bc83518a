/*
 * Checks the JSON table of rows that settings_rows builds for the settings page from three inputs:
 * the settings, the analog options and a list of monitors. The monitors are made up here, so no
 * display is needed and the results are the same on any machine. Tests change the settings through
 * set_launcher_value or set_gs_setting, build the table again and look rows up by id. They pin the
 * row order, the JSON types and what a row shows when a stored value does not fit the monitors.
 */
#include "launcher/settings_payloads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controls/edits.h"

namespace velorum::launcher {
namespace {

using controls::AnalogOptions;
using controls::Bindings;
using controls::Curve;
using controls::TriggerCurve;
using nlohmann::json;
using settings::DisplayMode;
using settings::launcher_row;
using settings::MonitorInfo;
using settings::set_gs_setting;
using settings::set_launcher_value;
using settings::Settings;

// Every monitor gets the same friendly name, so a list of two shows how equal names are told
// apart.
MonitorInfo monitor(std::string device, std::uint32_t w, std::uint32_t h, bool primary,
                    std::vector<DisplayMode> modes) {
  return {.device_name = std::move(device),
          .friendly_name = "Generic PnP Monitor",
          .modes = std::move(modes),
          .desktop_width = w,
          .desktop_height = h,
          .primary = primary};
}

// Returns a reference into the table, so the table must outlive it. For a missing id the failure
// is recorded and a null value is returned, which is static so that the reference stays valid.
const json& row_of(const json& table, std::string_view id) {
  for (const auto& row : table["rows"]) {
    if (row["id"] == id) return row;
  }
  static const json none;
  ADD_FAILURE() << "no row " << id;
  return none;
}

std::vector<std::string> ids(const json& table) {
  std::vector<std::string> out;
  for (const auto& row : table["rows"]) out.push_back(row["id"].get<std::string>());
  return out;
}

// The settings start at their defaults and the monitors are passed in for each call, so one test
// can build tables for different monitors from the same settings.
class SettingsRows : public ::testing::Test {
 protected:
  json table(const std::vector<MonitorInfo>& monitors) const {
    return settings_rows(settings, AnalogOptions{}, monitors);
  }
  Settings settings;
  std::vector<MonitorInfo> one_1080p = {monitor("\\\\.\\DISPLAY1", 1920, 1080, true, {{1280, 720}, {1920, 1080}})};
  // The primary monitor is the second one, so a row that wrongly took the first would show
  // 1920x1080 instead of 2560x1440.
  std::vector<MonitorInfo> two = {
      monitor("\\\\.\\DISPLAY1", 1920, 1080, false, {{1280, 720}, {1920, 1080}}),
      monitor("\\\\.\\DISPLAY2", 2560, 1440, true, {{1920, 1080}, {2560, 1440}}),
  };
};

TEST_F(SettingsRows, OrderAndShape) {
  json t = table(one_1080p);
  EXPECT_EQ(t["max_upscale"], 12);
  auto all = ids(t);
  // Nine launcher rows come first, then 41 renderer rows, then six for triggers and sticks, 56 in
  // all. The launcher_gpu row is not part of what settings_rows builds.
  ASSERT_EQ(all.size(), 9u + 41u + 6u);  // 44 page rows less renderer, vsync and mailbox
  EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 9),
            (std::vector<std::string>{"renderer", "render_scale", "monitor", "resolution", "fullscreen", "vsync",
                                      "async_gs", "performance_report", "check_vu_code"}));
  EXPECT_EQ(all[9], "blending");
  EXPECT_EQ(std::vector<std::string>(all.end() - 6, all.end()),
            (std::vector<std::string>{"l2_deadzone", "l2_curve", "r2_deadzone", "r2_curve", "lstick_deadzone",
                                      "rstick_deadzone"}));
  for (const char* owned : {"mailbox", "upscale"}) EXPECT_EQ(std::ranges::count(all, owned), 0) << owned;
  EXPECT_EQ(std::ranges::count(all, "vsync"), 1);
  EXPECT_EQ(std::ranges::count(all, "renderer"), 1);
  // The page can rely on these keys in every row, even when a value is null, as values is for a
  // toggle.
  for (const auto& row : t["rows"]) {
    for (const char* key : {"id", "label", "help", "page", "control", "values", "default", "current"}) {
      EXPECT_TRUE(row.contains(key)) << row["id"] << " lacks " << key;
    }
  }
  // Keys in byte order, compact.
  EXPECT_EQ(row_of(t, "fullscreen").dump(),
            R"j({"control":"toggle","current":true,"default":true,"disabled":false,"group":"display","help":)j" +
                json(launcher_row("fullscreen")->help).dump() +
                R"j(,"id":"fullscreen","label":"Fullscreen","page":"basic","values":null})j");
}

TEST_F(SettingsRows, LauncherRows) {
  json t = table(one_1080p);
  const json& renderer = row_of(t, "renderer");
  // The renderer that cannot be chosen yet is still listed, marked as disabled.
  EXPECT_EQ(renderer["values"], json::parse(R"j([{"value":"pcsx2","label":"GSdx","disabled":false},
      {"value":"facet20","label":"Facet 2.0 (coming soon)","disabled":true}])j"));
  EXPECT_EQ(renderer["group"], "graphics");
  const json& async = row_of(t, "async_gs");
  EXPECT_EQ(async["page"], "advanced");
  EXPECT_FALSE(async.contains("group"));
  EXPECT_EQ(row_of(t, "check_vu_code")["current"], "off");

  const json& scale = row_of(t, "render_scale");
  EXPECT_EQ(scale["control"], "slider");
  EXPECT_EQ(scale["current"], 100);
  EXPECT_EQ(scale["default"], 100);
  EXPECT_EQ(scale["values"]["output"], "1920x1080");
  EXPECT_EQ(scale["values"]["unit"], "%");
  // The labels fit 3x at 100 percent for 1920x1080, scaled by the percentage and rounded, with a
  // size of 640x448 times the factor. 150 percent gives 4.5, so 5x and 3200x2240; 175 percent
  // gives 5.25, so 5x again. Two steps of the slider can therefore mean the same size.
  EXPECT_EQ(scale["values"]["labels"], json::parse(R"j({"50":"50% · 2x · 1280x896","75":"75% · 2x · 1280x896",
      "100":"100% · 3x · 1920x1344","125":"125% · 4x · 2560x1792","150":"150% · 5x · 3200x2240",
      "175":"175% · 5x · 3200x2240","200":"200% · 6x · 3840x2688"})j"));
  EXPECT_TRUE(scale["current"].is_number_unsigned());

  // Written straight into values, past the check in set_launcher_value, as a damaged file might
  // hold it. The row then shows 50, the lowest step, and not the default of 100.
  settings.values["render_scale"] = "garbage";
  EXPECT_EQ(row_of(table(one_1080p), "render_scale")["current"], 50);
}

TEST_F(SettingsRows, MonitorsAndResolutions) {
  json t = table(two);
  // The second monitor with the same name gets a number in its label. The value joins device name
  // and desktop size, so it is unique without that.
  EXPECT_EQ(row_of(t, "monitor")["values"],
            json::parse(R"j([{"value":"\\\\.\\DISPLAY1@1920x1080","label":"Generic PnP Monitor"},
                            {"value":"\\\\.\\DISPLAY2@2560x1440","label":"Generic PnP Monitor 2"}])j"));
  // With nothing stored, the row shows the actual primary monitor as current, while its default
  // stays the word primary.
  EXPECT_EQ(row_of(t, "monitor")["current"], "\\\\.\\DISPLAY2@2560x1440");
  EXPECT_EQ(row_of(t, "monitor")["default"], "primary");
  const json& resolution = row_of(t, "resolution");
  EXPECT_EQ(resolution["values"], json::parse(R"j([{"value":"1920x1080","label":"1920x1080"},
      {"value":"2560x1440","label":"2560x1440 (desktop)"}])j"));
  EXPECT_EQ(resolution["current"], "2560x1440");
  EXPECT_EQ(row_of(t, "render_scale")["values"]["output"], "2560x1440");

  // Choosing the other monitor also changes which resolutions count, and the output size of
  // render_scale follows the chosen resolution.
  ASSERT_TRUE(set_launcher_value(settings, "monitor", "\\\\.\\DISPLAY1@1920x1080"));
  ASSERT_TRUE(set_launcher_value(settings, "resolution", "1280x720"));
  t = table(two);
  EXPECT_EQ(row_of(t, "resolution")["current"], "1280x720");
  EXPECT_EQ(row_of(t, "render_scale")["values"]["output"], "1280x720");
  // The size is accepted when it is set, but the monitor has no such mode, so the row falls back
  // to that monitor's desktop size of 1920x1080.
  ASSERT_TRUE(set_launcher_value(settings, "resolution", "1234x567"));
  EXPECT_EQ(row_of(table(two), "resolution")["current"], "1920x1080");
}

// The stored monitor and resolution cannot be matched against an empty list. Each row then offers
// a single general choice, and render_scale reckons with 1920x1080, not with the stored 1280x720.
TEST_F(SettingsRows, NoMonitors) {
  ASSERT_TRUE(set_launcher_value(settings, "monitor", "\\\\.\\DISPLAY2@2560x1440"));
  ASSERT_TRUE(set_launcher_value(settings, "resolution", "1280x720"));
  json t = table({});
  EXPECT_EQ(row_of(t, "monitor")["values"], json::parse(R"j([{"value":"primary","label":"Primary monitor"}])j"));
  EXPECT_EQ(row_of(t, "monitor")["current"], "primary");
  EXPECT_EQ(row_of(t, "resolution")["values"], json::parse(R"j([{"value":"desktop","label":"Desktop resolution"}])j"));
  EXPECT_EQ(row_of(t, "resolution")["current"], "desktop");
  EXPECT_EQ(row_of(t, "render_scale")["values"]["output"], "1920x1080");
}

TEST_F(SettingsRows, RendererRows) {
  json t = table({});
  const json& sharpness = row_of(t, "cas_sharpness");
  EXPECT_EQ(sharpness["control"], "slider");
  EXPECT_EQ(sharpness["values"], json::parse(R"j({"min":0.0,"max":100.0,"step":1})j"));
  // The type is checked on its own because the JSON library treats 50 and 50.0 as equal, so the
  // comparison below would pass for an integer too.
  EXPECT_TRUE(sharpness["default"].is_number_float());
  EXPECT_EQ(sharpness["default"], 50.0);
  EXPECT_FALSE(sharpness.contains("group"));
  EXPECT_FALSE(sharpness.contains("disabled"));
  EXPECT_EQ(sharpness["page"], "basic");

  const json& performance = row_of(t, "performance_mode");
  EXPECT_EQ(performance["control"], "toggle");
  EXPECT_EQ(performance["values"], nullptr);
  EXPECT_EQ(performance["default"], false);
  EXPECT_EQ(performance["current"], false);

  const json& blending = row_of(t, "blending");
  EXPECT_EQ(blending["control"], "dropdown");
  EXPECT_EQ(blending["values"][0], json::parse(R"j({"value":"minimum","label":"minimum","disabled":false})j"));
  EXPECT_EQ(blending["current"], "high");
  EXPECT_EQ(row_of(t, "fxaa")["current"], false);

  // The setting is stored as a word but shown as a toggle: "no-readbacks" reads as on. The text
  // "75" comes back as the number 75.0.
  ASSERT_TRUE(set_gs_setting(settings, "performance_mode", "no-readbacks"));
  ASSERT_TRUE(set_gs_setting(settings, "cas_sharpness", "75"));
  ASSERT_TRUE(set_gs_setting(settings, "fxaa", "true"));
  // Assigning a new table ends the life of the rows that sharpness, performance and blending refer
  // to, so the checks below look their rows up again.
  t = table({});
  EXPECT_EQ(row_of(t, "performance_mode")["current"], true);
  EXPECT_EQ(row_of(t, "cas_sharpness")["current"], 75.0);
  EXPECT_EQ(row_of(t, "fxaa")["current"], true);
}

TEST_F(SettingsRows, TriggerAndStickRows) {
  json t = table({});
  const json& l2 = row_of(t, "l2_deadzone");
  EXPECT_EQ(l2["label"], "L2 deadzone");
  EXPECT_EQ(l2["group"], "controls");
  // The slider ends at 95, the same limit that set_setting holds a higher deadzone to.
  EXPECT_EQ(l2["values"], json::parse(R"j({"min":0,"max":95,"step":1,"unit":"%"})j"));
  EXPECT_EQ(l2["default"], 11.8);
  EXPECT_EQ(l2["current"], 11.8);
  EXPECT_EQ(row_of(t, "r2_curve")["label"], "R2 curve");
  EXPECT_EQ(row_of(t, "l2_curve")["current"], "linear");
  EXPECT_EQ(row_of(t, "l2_curve")["values"].size(), 7u);
  EXPECT_EQ(row_of(t, "l2_curve")["values"][4],
            json::parse(R"j({"value":"smooth_power","label":"Smooth Power (x^1.5)"})j"));
  EXPECT_EQ(row_of(t, "lstick_deadzone")["current"], 24.0);
  EXPECT_EQ(row_of(t, "rstick_deadzone")["current"], 26.5);
  EXPECT_EQ(row_of(t, "rstick_deadzone")["default"], 26.5);

  AnalogOptions analog;
  // The options hold fractions and the rows show percent. 0.2f is not exactly 0.2, yet the row
  // must say exactly 20.0, so the conversion has to leave no float remainder.
  analog.r2 = {0.2f, TriggerCurve::Sublinear};
  analog.left_stick = 0.25f;
  t = settings_rows(settings, analog, {});
  EXPECT_EQ(row_of(t, "r2_deadzone")["current"], 20.0);
  EXPECT_EQ(row_of(t, "r2_curve")["current"], "sublinear");
  EXPECT_EQ(row_of(t, "lstick_deadzone")["current"], 25.0);
}

}  // namespace
}  // namespace velorum::launcher
