/*
 * Starts the launcher's state from folders laid out on disk and checks both the state that comes
 * back and what the load changed there. Each test first writes the situation it needs, such as
 * saved settings, a folder left aside or a file blocking a path, and then calls load_app_state.
 * Failures come back as an error whose opening words name the step, and recoveries are looked for
 * in the log under the data folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/paths.h"
#include "launcher/app_state.h"
#include "settings/settings_file.h"

#include "launcher_test_support.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;

TEST(AppStateLoad, RelativeDiscPathLandsUnderTheLauncherFolder) {
  TempFolder temp;
  core::DataDirs data{.root = temp.path() / "data"};
  core::UserDirs user{.root = temp.path() / "user", .config = temp.path() / "user" / "config"};
  settings::Settings settings;
  settings.disc_path = "discs/Trackfire.iso";
  // The load reads the disc path from this file, so it must be written first.
  ASSERT_TRUE(settings::save_settings_file(core::settings_file_path(user), settings));
  auto state = load_app_state(data, user, std::nullopt);
  ASSERT_TRUE(state) << state.error();
  // The test never made this folder, so the load did.
  EXPECT_TRUE(fs::is_directory(data.root));
  // The relative path is resolved against the launcher's own folder, not the process's working
  // directory.
  EXPECT_EQ(state->settings.disc_path, launcher_folder() / "discs" / "Trackfire.iso");
  // The pinned disc identity is the built-in one; the setup and the game start at rest.
  EXPECT_EQ(state->setup.identity, disc::load_pinned_identity().value());
  EXPECT_EQ(state->setup.outcome, disc::SetupOutcome{});
  EXPECT_EQ(state->setup.progress, disc::SetupProgress{});
  EXPECT_FALSE(state->setup.running);
  EXPECT_FALSE(state->setup.cancel.cancelled());
  EXPECT_EQ(state->game.child, nullptr);

  write_text(temp.path() / "file", "");
  // The path runs through a regular file, so the data folder cannot be created and the load ends
  // with that error.
  auto refused = load_app_state({.root = temp.path() / "file" / "data"}, user, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("data folder: ")) << refused.error();
}

TEST(AppStateLoad, PutsBackAPreparedFolderThatAKilledSwapLeftAside) {
  TempFolder temp;
  core::DataDirs data{.root = temp.path() / "data"};
  core::UserDirs user{.root = temp.path() / "user", .config = temp.path() / "user" / "config"};
  const auto prepared = core::setup_prepared_folder(data);
  auto aside = prepared;
  // += adds to the last name without a separator, giving a sibling of the prepared folder. With /
  // it would be a child inside it.
  aside += ".old-1700000000";
  // Only the folder set aside exists now. The prepared one is missing, which is the state a swap
  // leaves when it stops halfway.
  write_text(aside / "receipt.json", "{}");

  auto state = load_app_state(data, user, std::nullopt);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(read_text(prepared / "receipt.json"), "{}");
  // The folder is moved back rather than copied, so nothing remains under the old name.
  EXPECT_FALSE(fs::exists(aside));
  const auto lines = log_texts(data);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.starts_with("setup: the prepared game files were put back from ");
  }));
}

// Three loads run over the same folders, each with less to work with: a usable player folder, then
// only the data folder, then neither. The order matters because each stage replaces what the one
// before created.
TEST(AppStateLoad, TheSaveLibraryOpensOrFallsBackWithANotice) {
  TempFolder temp;
  core::DataDirs data{.root = temp.path() / "data"};
  core::UserDirs user{.root = temp.path() / "Trackfire",
                      .saves = temp.path() / "Trackfire" / "Saves",
                      .replays = temp.path() / "Trackfire" / "Replays",
                      .config = temp.path() / "user" / "config",
                      .backups = temp.path() / "Trackfire" / "backups"};
  auto state = load_app_state(data, user, std::nullopt);
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->saves.library.saves, user.saves);
  EXPECT_TRUE(fs::is_directory(user.saves / "Active"));
  EXPECT_TRUE(state->saves.saves_status.empty());
  EXPECT_TRUE(state->saves.replays_status.empty());

  // A player folder that cannot hold the library: the data root's folder stands in.
  fs::remove_all(user.root);
  write_text(user.root, "a file");
  auto fallback = load_app_state(data, user, std::nullopt);
  ASSERT_TRUE(fallback) << fallback.error();
  // The fallback rewrites user_dirs in the returned state, so later users of those paths follow
  // the library to the data folder.
  EXPECT_EQ(fallback->user_dirs.root, data.root / "Trackfire");
  EXPECT_EQ(fallback->saves.library.replays, data.root / "Trackfire" / "Replays");
  EXPECT_EQ(fallback->saves.saves_status, "Saves are kept in " + (data.root / "Trackfire").string() + " because " +
                                              user.root.string() + " could not be used.");
  const auto lines = log_texts(data);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.starts_with("save library: WARNING " + user.root.string() + " cannot be used (");
  }));

  // Neither folder can: the start-up ends with the library's error.
  fs::remove_all(data.root / "Trackfire");
  // The first fallback made this a folder, hence the removal before a file can take its name.
  write_text(data.root / "Trackfire", "a file too");
  auto refused = load_app_state(data, user, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("save library: ")) << refused.error();
}

}  // namespace
}  // namespace velorum::launcher
