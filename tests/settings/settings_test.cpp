/*
 * Checks the launcher settings table and the renderer values kept beside it. A Settings holds
 * three separate things here: launcher values by id, the ids recorded by set_launcher_setting, and
 * renderer values in gs. The tests follow a value through checking, normalising, storing and
 * reading back, and compare the whole store after a refusal. Each test builds its own Settings, so
 * no test depends on another having run.
 */
#include "settings/settings.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velorum::settings {
namespace {

using ::testing::ElementsAre;

// Order and defaults are pinned separately: ElementsAre compares the ids in table order, while the
// map comparison checks pairs of id and default whatever their order. A new row has to be entered
// in both lists.
TEST(LauncherRows, TableOrderDefaultsAndPlaces) {
  std::vector<std::string> ids;
  for (const auto& row : launcher_rows()) ids.push_back(row.id);
  EXPECT_THAT(ids, ElementsAre("renderer", "render_scale", "monitor", "resolution", "fullscreen", "vsync", "async_gs",
                               "performance_report", "check_vu_code"));
  Settings fresh;
  EXPECT_EQ(fresh.values, (std::map<std::string, std::string>{{"renderer", "pcsx2"},
                                                              {"render_scale", "100"},
                                                              {"monitor", "primary"},
                                                              {"resolution", "desktop"},
                                                              {"fullscreen", "on"},
                                                              {"vsync", "on"},
                                                              {"async_gs", "on"},
                                                              {"performance_report", "off"},
                                                              {"check_vu_code", "off"}}));
  EXPECT_TRUE(fresh.choices.empty());
  EXPECT_TRUE(fresh.gs.empty());
  EXPECT_EQ(launcher_row("vsync")->place, RowPlace::Display);
  // Ids are matched by exact case, and a miss gives a null pointer, so a caller has to check the
  // result before reading a field.
  EXPECT_EQ(launcher_row("Vsync"), nullptr);
  // A live row must have no retirement reason, or one id would count as both current and retired.
  for (const auto& row : launcher_rows()) EXPECT_FALSE(retired_setting_reason(row.id)) << row.id;
}

// Each entry is id, input and stored text. Numbers are stored in one form: "+075" loses its sign
// and leading zero and reads back as "75", and "01920x1080" becomes "1920x1080". Words and the
// monitor name come back as given.
TEST(LauncherValues, EachKindAcceptsAndNormalises) {
  const std::tuple<const char*, const char*, const char*> accepted[] = {
      {"renderer", "pcsx2", "pcsx2"},
      {"render_scale", "125", "125"},
      {"render_scale", "+075", "75"},
      {"render_scale", "075", "75"},
      {"resolution", "01920x1080", "1920x1080"},
      {"resolution", "desktop", "desktop"},
      {"monitor", "primary", "primary"},
      {"monitor", "\\\\.\\DISPLAY2@2560x1440", "\\\\.\\DISPLAY2@2560x1440"},
      {"fullscreen", "off", "off"},
      {"check_vu_code", "100", "100"},
  };
  for (const auto& [id, value, stored] : accepted) {
    Settings settings;
    ASSERT_TRUE(set_launcher_value(settings, id, value).has_value()) << id << " " << value;
    EXPECT_EQ(setting_value(settings, id), stored);
  }
}

// The numbers probe the edges of the parser: 4294967346 is 2^32 + 50, so a parse that wrapped at
// 32 bits would see 50 instead of refusing. One plus sign is accepted in the test above, two are
// not. Case counts for words and for the x in a resolution.
TEST(LauncherValues, RefusalsLeaveSettingsUnchanged) {
  const std::pair<const char*, const char*> refused[] = {
      {"renderer", "facet20"},       {"render_scale", "130"},      {"render_scale", "0"},
      {"render_scale", "225"},       {"render_scale", "100.0"},    {"render_scale", "-50"},
      {"render_scale", ""},          {"render_scale", "++75"},     {"render_scale", "4294967346"},
      {"resolution", "1920X1080"},   {"resolution", "1920x"},      {"resolution", "x1080"},
      {"resolution", "0x1080"},      {"resolution", "16385x1080"}, {"resolution", "123456x1"},
      {"resolution", "1920x1080x2"}, {"fullscreen", "On"},         {"fullscreen", "true"},
      {"fullscreen", "1"},           {"monitor", "DISPLAY 1@1x1"}, {"vsync", "fastest"},
  };
  for (const auto& [id, value] : refused) {
    Settings settings;
    // A renderer value is planted first, so the comparison with the copy also covers a gs that is
    // not empty. It covers choices too: a refused value must not record its id.
    settings.gs["fxaa"] = "true";
    const Settings before = settings;
    auto result = set_launcher_setting(settings, id, value);
    ASSERT_FALSE(result.has_value()) << id << " took " << value;
    EXPECT_EQ(result.error().text(), fmt::format("value '{}' is not allowed for '{}'", value, id));
    EXPECT_EQ(settings, before);
  }
  Settings settings;
  EXPECT_EQ(set_launcher_value(settings, "shadows", "on").error().text(), "unknown setting 'shadows'");
  EXPECT_EQ(settings, Settings{});
}

// Reading has two fallbacks: an unknown id reads as "off", and a known row with no stored value
// reads as its table default.
TEST(LauncherValues, ReadingValues) {
  Settings settings;
  EXPECT_EQ(setting_value(settings, "no_such_row"), "off");
  EXPECT_EQ(setting_value(settings, "monitor"), "primary");
  settings.values.erase("monitor");
  EXPECT_EQ(setting_value(settings, "monitor"), "primary");
  EXPECT_TRUE(setting_is_on(settings, "fullscreen"));
  settings.values.erase("fullscreen");
  EXPECT_TRUE(setting_is_on(settings, "fullscreen"));
  EXPECT_FALSE(setting_is_on(settings, "no_such_row"));
  // "100" is an accepted value for this row, but it is not the word "on", so setting_is_on answers
  // false.
  ASSERT_TRUE(set_launcher_value(settings, "check_vu_code", "100"));
  EXPECT_FALSE(setting_is_on(settings, "check_vu_code"));
}

// set_launcher_value stores without recording a choice, while set_launcher_setting also records
// the id. Setting the same id twice leaves a single entry.
TEST(LauncherValues, ChosenIdsOnlyFromThePage) {
  Settings settings;
  ASSERT_TRUE(set_launcher_value(settings, "vsync", "fast"));
  EXPECT_EQ(setting_value(settings, "vsync"), "fast");
  EXPECT_TRUE(settings.choices.empty());
  ASSERT_TRUE(set_launcher_setting(settings, "vsync", "fast"));
  ASSERT_TRUE(set_launcher_setting(settings, "vsync", "off"));
  EXPECT_THAT(settings.choices, ElementsAre("vsync"));
}

TEST(LauncherValues, LoadedValueFallsBackToTheDefault) {
  Settings settings;
  // The stored value differs from the default "on", so the check below can tell a reset to the
  // default from an old value left in place.
  settings.values["vsync"] = "off";
  EXPECT_EQ(load_launcher_value(settings, "vsync", "fastest"),
            "value 'fastest' is not allowed for 'vsync'; using the default");
  EXPECT_EQ(setting_value(settings, "vsync"), "on");
  EXPECT_EQ(load_launcher_value(settings, "vsync", "fast"), std::nullopt);
  EXPECT_EQ(setting_value(settings, "vsync"), "fast");
  EXPECT_TRUE(settings.choices.empty());
}

TEST(RetiredSettings, ReasonsOfOldIds) {
  EXPECT_EQ(retired_setting_reason("widescreen"),
            "the game's own 16:9 is always on (KZ7_FORCE_WIDESCREEN=1); the Resolution sets the screen shape");
  EXPECT_EQ(retired_setting_reason("anti_aliasing"),
            "a Facet 1.1 row (TASK-096): the launcher no longer starts Facet 1.1");
  EXPECT_EQ(retired_setting_reason("vsync"), std::nullopt);
}

// A row that the launcher sets is refused with its own reason, and a value outside a row's list is
// refused with case counting. An accepted number is normalised first, so "007" is kept as "7".
TEST(RendererValues, StoredThroughTheTableCheck) {
  Settings settings;
  EXPECT_EQ(set_gs_setting(settings, "upscale", "3").error(),
            "upscale is set by the launcher: the internal resolution follows the Resolution and the Render scale");
  EXPECT_EQ(set_gs_setting(settings, "cas_mode", "Off").error(),
            "cas_mode must be one of off, sharpen-and-resize, sharpen-only, got \"Off\"");
  EXPECT_TRUE(settings.gs.empty());
  ASSERT_TRUE(set_gs_setting(settings, "cas_sharpness", "007"));
  EXPECT_EQ(settings.gs.at("cas_sharpness"), "7");
  EXPECT_EQ(gs_setting_value(settings, "cas_sharpness"), "7");
  ASSERT_TRUE(set_launcher_setting(settings, "vsync", "off"));

  // Clearing empties gs alone: the launcher value and the choice recorded just above must survive
  // it.
  clear_gs_settings(settings);
  EXPECT_TRUE(settings.gs.empty());
  EXPECT_EQ(setting_value(settings, "vsync"), "off");
  EXPECT_THAT(settings.choices, ElementsAre("vsync"));
  // With nothing stored, each row reads as its table default. An unknown renderer id reads as an
  // empty string, unlike an unknown launcher id.
  for (const auto& row : gs_table().rows) EXPECT_EQ(gs_setting_value(settings, row.id), row.default_value);
  EXPECT_EQ(gs_setting_value(settings, "no_such_row"), "");
}

TEST(RendererValues, LauncherOwnedRowsAreDropped) {
  std::vector<const GsRow*> all;
  for (const auto& row : gs_table().rows) all.push_back(&row);
  auto kept = drop_launcher_owned_rows(all);
  // The count fails if one of the four ids goes missing from the table, which the filtered list
  // below would not notice. The final comparison is of pointers, so it wants the same row objects
  // in table order.
  ASSERT_EQ(kept.size(), all.size() - 4);
  std::vector<const GsRow*> expected;
  for (const GsRow* row : all) {
    if (row->id != "vsync" && row->id != "mailbox" && row->id != "upscale" && row->id != "renderer") {
      expected.push_back(row);
    }
  }
  EXPECT_EQ(kept, expected);
}

}  // namespace
}  // namespace velorum::settings
