/*
 * Runs the launcher's settings commands against a throwaway folder and compares the answer, the
 * shared state and the files on disk. A change goes through set into set_setting with the shared
 * state, and the tests then read it back from memory with value, from a fresh load with
 * stored_on_disk, or from the table the page gets. Launcher and renderer rows end up in the
 * settings file, stick and trigger rows in the controls file, and launcher_gpu in a flag file of
 * its own. The refusal tests check the exact message and that the old value survives a failed
 * save.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

#include "controls/controls_file.h"
#include "core/log.h"
#include "core/paths.h"
#include "launcher/settings_commands.h"
#include "launcher_test_support.h"
#include "platform/displays.h"
#include "platform/files.h"
#include "settings/display_plan.h"
#include "settings/settings.h"
#include "settings/settings_file.h"
#ifndef _WIN32
#include "support/read_only_folder.h"
#endif

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The constructor only builds paths and creates no folder. A test can therefore put a file or
// folder in the way before the first save, or prove that a command wrote nothing.
class SettingsCommands : public ::testing::Test {
 protected:
  SettingsCommands() {
    // The random number in the folder name keeps test processes that run at the same time out of
    // each other's files.
    std::random_device random;
    root_ = fs::temp_directory_path() / ("velorum-settings-" + std::to_string(random()));
    AppState state;
    state.data_dirs.root = root_ / "data";
    state.user_dirs.root = root_ / "user";
    state.user_dirs.config = root_ / "user" / "config";
    state.user_dirs.controls_file = root_ / "user" / "controls.toml";
    shared_ = std::make_shared<SharedAppState>(std::move(state));
  }
  ~SettingsCommands() override {
    // The overload with an error code does not throw, which matters here because an exception
    // leaving a destructor ends the whole test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  Outcome<void> set(const std::string& id, const json& value) { return set_setting(app_, id, value, shared_); }
  // What lock() returns lives until the end of the full expression, so the text is built while the
  // state is still held.
  std::string value(std::string_view id) { return settings::setting_value(shared_->lock()->settings, id); }
  // Loads the settings file afresh, so it shows what the next start would read and not what memory
  // holds. It looks only in values, not in gs, where cas_sharpness is kept, and answers nullopt
  // when the id is not there.
  std::optional<std::string> stored_on_disk(const std::string& id) {
    auto loaded = settings::load_settings(core::settings_file_path(shared_->lock()->user_dirs));
    auto it = loaded.settings.values.find(id);
    return it == loaded.settings.values.end() ? std::nullopt : std::optional(it->second);
  }

  fs::path root_;
  App app_;
  std::shared_ptr<SharedAppState> shared_;
};

// A number and its text are both taken for a launcher row: 125 and "150" each end up as plain
// text. A boolean becomes on or off.
TEST_F(SettingsCommands, LauncherRowsTakeTheirPlainValues) {
  EXPECT_TRUE(set("render_scale", 125));
  EXPECT_EQ(value("render_scale"), "125");
  EXPECT_EQ(stored_on_disk("render_scale"), "125");
  EXPECT_TRUE(set("render_scale", "150"));
  EXPECT_EQ(value("render_scale"), "150");
  EXPECT_TRUE(set("fullscreen", false));
  EXPECT_EQ(value("fullscreen"), "off");
  EXPECT_TRUE(set("fullscreen", "on"));
  EXPECT_TRUE(set("vsync", "fast"));
  EXPECT_EQ(value("vsync"), "fast");

  // Each entry is refused with exactly this text. The string "false" fails for fullscreen although
  // the boolean false was accepted above, because only a real boolean is turned into on or off;
  // launcher_gpu likewise wants a boolean and not "off". For deadzones a wrong type and a number
  // out of range get different messages.
  struct Case {
    std::string id;
    json value;
    std::string error;
  } refusals[] = {
      {"render_scale", 130, "value '130' is not allowed for 'render_scale'"},
      {"render_scale", nullptr, "'render_scale' needs a plain value"},
      {"render_scale", json::array(), "'render_scale' needs a plain value"},
      {"fullscreen", "false", "value 'false' is not allowed for 'fullscreen'"},
      {"renderer", "facet20", "value 'facet20' is not allowed for 'renderer'"},
      {"launcher_gpu", "off", "'launcher_gpu' needs on or off"},
      {"mailbox", true, "unknown setting 'mailbox'"},
      {"upscale", 2, "unknown setting 'upscale'"},
      {"manual_hacks", "x", "unknown setting 'manual_hacks'"},
      {"no_such_row", 1, "unknown setting 'no_such_row'"},
      {"l2_curve", 3, "'l2_curve' needs a curve name"},
      {"l2_curve", "wobbly", "unknown curve 'wobbly'"},
      {"r2_deadzone", "30", "'r2_deadzone' needs a number"},
      {"r2_deadzone", 101, "the deadzone must be between 0 and 100 percent"},
      {"l2_dead", 1, "unknown setting 'l2_dead'"},
      {"lstick_deadzone", -1, "the deadzone must be between 0 and 100 percent"},
      {"rstick_deadzone", true, "'rstick_deadzone' needs a number"},
  };
  // The assertion ends the test before error() is read from an answer that succeeded.
  for (const auto& c : refusals) {
    const auto answer = set(c.id, c.value);
    ASSERT_FALSE(answer) << c.id << " " << c.value;
    EXPECT_EQ(answer.error(), c.error) << c.id << " " << c.value;
  }
  // The refused 130, null and array left the 150 in place, and the refused "false" left fullscreen
  // on.
  EXPECT_EQ(value("render_scale"), "150");
  EXPECT_EQ(value("fullscreen"), "on");
}

// Giving the desktop's own size as the resolution reads back as the word desktop, not as numbers,
// and picking a monitor afterwards leaves it that way. Real monitors are needed, so the test skips
// where none are listed.
TEST_F(SettingsCommands, AChosenMonitorSetsTheResolutionBackToTheDesktop) {
  const auto displays = platform::list_displays();
  if (displays.empty()) GTEST_SKIP() << "needs a display with monitors (run under xvfb-run)";
  const auto& display = displays.front();
  ASSERT_TRUE(set("resolution", settings::size_text({display.desktop_width, display.desktop_height})));
  EXPECT_EQ(value("resolution"), "desktop");
  EXPECT_EQ(value("monitor"), "primary");
  ASSERT_TRUE(set("monitor", settings::monitor_value(display)));
  EXPECT_EQ(value("monitor"), settings::monitor_value(display));
  EXPECT_EQ(value("resolution"), "desktop");
}

// The newer flag alone makes the controls read-only, for deadzones and curves alike. The last
// check shows that the refusal comes without a controls file being created.
TEST_F(SettingsCommands, ReadOnlyControlsRefuseStickAndTriggerChanges) {
  shared_->lock()->controls.newer = true;
  const std::string read_only =
      "The controls file was written by a newer Velorum and is kept as it is. Update the launcher to change controls.";
  EXPECT_EQ(set("lstick_deadzone", 30).error(), read_only);
  EXPECT_EQ(set("r2_deadzone", 100).error(), read_only);
  EXPECT_EQ(set("l2_curve", "root").error(), read_only);
  EXPECT_FALSE(fs::exists(root_ / "user" / "controls.toml"));
}

TEST_F(SettingsCommands, TriggerAndStickRowsReadAndSaveTheControlsFile) {
  // Collects the current values of the controls group from the full table. The table is copied
  // into a local first, because looping over the rows of a temporary would leave the loop with a
  // dangling reference. Some rows carry no group, hence the lookup with an empty default.
  const auto rows_of = [&] {
    std::map<std::string, json> rows;
    const json table = *get_settings_table(shared_);
    for (const auto& row : table["rows"]) {
      if (row.value("group", "") == "controls") rows[row["id"].get<std::string>()] = row["current"];
    }
    return rows;
  };
  auto rows = rows_of();
  // The table speaks in percent and the file in fractions: 11.8 here is the deadzone=0.118 checked
  // in the saved line below.
  EXPECT_EQ(rows["l2_deadzone"], 11.8);
  EXPECT_EQ(rows["l2_curve"], "linear");
  EXPECT_EQ(rows["lstick_deadzone"], 24.0);
  EXPECT_EQ(rows["rstick_deadzone"], 26.5);

  // "root" is another accepted name for the curve that is reported and saved as "sublinear".
  ASSERT_TRUE(set("l2_curve", "root"));
  // 100 passes the range check, which refuses 101, and is only then lowered to 95.
  ASSERT_TRUE(set("r2_deadzone", 100));
  ASSERT_TRUE(set("r2_curve", "cubic"));
  ASSERT_TRUE(set("lstick_deadzone", 30));
  ASSERT_TRUE(set("rstick_deadzone", 12.5));
  rows = rows_of();
  EXPECT_EQ(rows["l2_deadzone"], 11.8);  // the curve change keeps the deadzone
  EXPECT_EQ(rows["l2_curve"], "sublinear");
  EXPECT_EQ(rows["r2_deadzone"], 95.0);  // held to the highest deadzone written
  EXPECT_EQ(rows["r2_curve"], "cubic");
  EXPECT_EQ(rows["lstick_deadzone"], 30.0);
  EXPECT_EQ(rows["rstick_deadzone"], 12.5);

  const auto saved = controls::load_controls(root_ / "user" / "controls.toml");
  ASSERT_TRUE(std::holds_alternative<controls::Bindings>(saved));
  const auto& bindings = std::get<controls::Bindings>(saved);
  // The file read back must equal the bindings in memory, or the next start would play differently
  // from this one.
  EXPECT_EQ(bindings, shared_->lock()->controls.bindings);
  EXPECT_EQ(bindings.at("l2").front(), "xinput:LT | deadzone=0.118 curve=sublinear");
  EXPECT_EQ(bindings.at("r2").front(), "xinput:RT | deadzone=0.950 curve=cubic");
  // A deadzone change edits one option and keeps the others: invert=true is still there, and 30
  // percent is written as 0.300.
  EXPECT_EQ(bindings.at("lstick_y").front(), "xinput:LY | invert=true deadzone=0.300");
  EXPECT_EQ(bindings.at("rstick_x").front(), "xinput:RX | deadzone=0.125");
  // Stick and trigger changes touch only the controls file, so no settings file may appear.
  EXPECT_FALSE(fs::exists(core::settings_file_path(shared_->lock()->user_dirs)));
}

TEST_F(SettingsCommands, AControlsFileThatCannotBeWrittenKeepsTheBindings) {
  // A folder in the file's place makes the final rename fail.
  fs::create_directories(root_ / "user" / "controls.toml" / "in-the-way");
  const auto refused = set("lstick_deadzone", 30);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The controls file could not be saved: ")) << refused.error();
  // The bindings in memory must still be the defaults, or the page would show a deadzone that the
  // next start does not have.
  EXPECT_EQ(shared_->lock()->controls.bindings, controls::default_bindings());
  EXPECT_TRUE(fs::is_directory(root_ / "user" / "controls.toml" / "in-the-way"));
}

// The flag file works the other way round from the row: the file exists while launcher_gpu is off
// and is gone when it is on. The row comes last in the table, which is why back() finds it.
TEST_F(SettingsCommands, GpuRowFollowsTheFlagFile) {
  EXPECT_TRUE(set("launcher_gpu", false));
  EXPECT_TRUE(fs::is_regular_file(root_ / "user" / "webview-safe-mode"));
  auto table = get_settings_table(shared_);
  ASSERT_TRUE(table);
  EXPECT_EQ((*table)["rows"].back()["id"], "launcher_gpu");
  EXPECT_EQ((*table)["rows"].back()["current"], false);
  EXPECT_TRUE(set("launcher_gpu", true));
  EXPECT_FALSE(fs::exists(root_ / "user" / "webview-safe-mode"));
  EXPECT_EQ((*get_settings_table(shared_))["rows"].back()["current"], true);
  EXPECT_FALSE(fs::exists(core::settings_file_path(shared_->lock()->user_dirs)));
}

TEST_F(SettingsCommands, RangeRefusalsWriteNumbersAsThePlayerTypesThem) {
  EXPECT_EQ(set("cas_sharpness", 1000000).error(), "cas_sharpness must be from 0 to 100, got 1000000");
  EXPECT_EQ(set("cas_sharpness", 0.00001).error(), "cas_sharpness must be an integer, got \"0.00001\"");
}

TEST_F(SettingsCommands, ResetDropsRendererValuesOnly) {
  ASSERT_TRUE(set("render_scale", 125));
  // Takes whichever renderer row comes first, so the test does not depend on one particular
  // setting. Rows the launcher owns are left out because the reset does not clear them.
  const auto renderer_rows = settings::drop_launcher_owned_rows(settings::gs_table_rows());
  ASSERT_FALSE(renderer_rows.empty());
  const settings::GsRow& row = *renderer_rows.front();
  // A bool row gets a JSON true and the others get their own default as text, so the value suits
  // the row whatever its type.
  ASSERT_TRUE(set(row.id, row.type == "bool" ? json(true) : json(row.default_value)));
  auto table = reset_gs_settings_to_defaults(shared_);
  ASSERT_TRUE(table);
  EXPECT_TRUE(shared_->lock()->settings.gs.empty());
  EXPECT_EQ(value("render_scale"), "125");
  // The table answered by the reset has no launcher_gpu row, unlike the one from
  // get_settings_table, which ends with it.
  for (const auto& entry : (*table)["rows"]) EXPECT_NE(entry["id"], "launcher_gpu");
}

#ifndef _WIN32
// A change that cannot be written is refused: what the page shows, what the
// launcher uses and what the next start reads stay the same. The log keeps the reason.
TEST_F(SettingsCommands, AChangeThatCannotBeSavedAnswersTheSaveError) {
  // Both values must be saved while the folder is still writable, since they are the old state
  // that the refused changes have to leave alone.
  ASSERT_TRUE(set("render_scale", 125));
  ASSERT_TRUE(set("cas_sharpness", 30));
  const fs::path config = root_ / "user" / "config";
  // The folder stays read-only for as long as this object lives. Where holds() is false the saves
  // would succeed and the checks below would mean nothing.
  const test::ReadOnlyFolder read_only(config);
  if (!read_only.holds()) GTEST_SKIP() << "this file system writes into a read-only folder";

  const std::string prefix = "The settings could not be saved: ";
  auto answer = set("render_scale", 175);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
  // Longer than the prefix means that a reason follows it.
  EXPECT_GT(answer.error().size(), prefix.size());
  // The player is told of the settings file, not of the temporary it was written through.
  EXPECT_NE(answer.error().find((config / "settings.toml").string() + ": "), std::string::npos) << answer.error();
  EXPECT_EQ(answer.error().find(".tmp"), std::string::npos) << answer.error();
  answer = set("cas_sharpness", 60);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(prefix)) << answer.error();
  answer = set("monitor", "primary");
  ASSERT_FALSE(answer);
  auto reset = reset_gs_settings_to_defaults(shared_);
  ASSERT_FALSE(reset);
  EXPECT_TRUE(reset.error().starts_with(prefix)) << reset.error();

  // One check for each place a change could have stuck: values for render_scale, gs for
  // cas_sharpness, choices for monitor. The 30 also shows that the failed reset did not empty gs.
  EXPECT_EQ(value("render_scale"), "125");
  EXPECT_EQ(shared_->lock()->settings.gs.at("cas_sharpness"), "30");
  EXPECT_FALSE(shared_->lock()->settings.choices.contains("monitor"));
  const auto table = get_settings_table(shared_);
  ASSERT_TRUE(table);
  for (const auto& row : (*table)["rows"]) {
    if (row["id"] == "render_scale") {
      EXPECT_EQ(row["current"], 125);
    }
  }
  EXPECT_EQ(stored_on_disk("render_scale"), "125");
  const auto log = test_support::log_texts(shared_->lock()->data_dirs);
  // Four refusals came before this, namely render_scale, cas_sharpness, monitor and the reset, and
  // each must log exactly one line.
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& line) { return line.starts_with("settings not saved: "); }),
            4)
      << testing::PrintToString(log);
}
#endif

// The config folder cannot be created because a file has its name, so the very first save fails
// and render_scale stays at its default of 100.
TEST_F(SettingsCommands, AFileInPlaceOfTheConfigFolderIsASaveError) {
  fs::create_directories(root_ / "user");
  std::ofstream(root_ / "user" / "config") << "a file where the folder should be";
  auto answer = set("render_scale", 175);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("The settings could not be saved: ")) << answer.error();
  EXPECT_EQ(value("render_scale"), "100");
  // The log lies under the data folder, apart from the blocked user folder, so it can still be
  // written. The raw file is read here, and its lines have a part ending in "]" before the text.
  const auto log = platform::read_file(core::logs_folder(shared_->lock()->data_dirs) / "launcher.log");
  ASSERT_TRUE(log);
  EXPECT_NE(log->find("] settings not saved: "), std::string::npos) << *log;
}

// The second argument chooses on and off over true and false for booleans. Numbers come out
// without an exponent, even 1e21, and null or an object has no text and gives nullopt.
TEST(SettingValues, PageValuesBecomeRowTexts) {
  EXPECT_EQ(setting_value_text(true, true), "on");
  EXPECT_EQ(setting_value_text(false, true), "off");
  EXPECT_EQ(setting_value_text(true, false), "true");
  EXPECT_EQ(setting_value_text(125, false), "125");
  EXPECT_EQ(setting_value_text(-3, false), "-3");
  EXPECT_EQ(setting_value_text(1.5, false), "1.5");
  EXPECT_EQ(setting_value_text(0.1, false), "0.1");
  EXPECT_EQ(setting_value_text(0.00001, false), "0.00001");
  EXPECT_EQ(setting_value_text(1e21, false), "1000000000000000000000");
  EXPECT_EQ(setting_value_text("x y", false), "x y");
  EXPECT_EQ(setting_value_text(nullptr, false), std::nullopt);
  EXPECT_EQ(setting_value_text(json::object(), false), std::nullopt);

  // A renderer toggle may be an enum underneath. The boolean picks the on or off choice, and the
  // string "on" is refused, unlike for the launcher's own fullscreen row.
  settings::GsRow toggle{
      .id = "t", .control = "toggle", .type = "enum", .choices = {{"off", "0", "ok"}, {"on", "1", "ok"}}};
  EXPECT_EQ(parse_row_value(toggle, true), "on");
  EXPECT_EQ(parse_row_value(toggle, false), "off");
  EXPECT_EQ(parse_row_value(toggle, "on"), std::nullopt);
  EXPECT_EQ(parse_row_value(settings::GsRow{.type = "int"}, 3), "3");
}

}  // namespace
}  // namespace velorum::launcher
