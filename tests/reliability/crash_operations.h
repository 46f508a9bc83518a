#pragma once
// What the crash operations and their tests share: where each operation's
// files lie under one root, and the fixed values each operation writes, so the
// child program and the test agree on the new state without talking.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "achievements/config.h"
#include "controls/actions.h"
#include "controls/edits.h"
#include "core/folders.h"
#include "core/paths.h"
#include "saves/library.h"
#include "settings/settings.h"
#include "updates/version_file.h"

namespace velorum::test::crash {

namespace fs = std::filesystem;

struct Layout {
  explicit Layout(fs::path r) : root(std::move(r)) {}
  fs::path root;

  fs::path user() const { return root / "user"; }
  fs::path settings() const { return user() / "config" / "settings.toml"; }
  fs::path ra_settings() const { return user() / "config" / "retroachievements.toml"; }
  fs::path controls() const { return user() / "controls.toml"; }
  fs::path launcher() const { return root / "launcher"; }
  fs::path version_file() const { return launcher() / "version.json"; }
  core::DataDirs data() const { return {root / "data", {}, std::nullopt}; }
  fs::path textures() const { return root / "data" / "Textures"; }
  fs::path config_home() const { return root / "config-home"; }
  fs::path share() const { return root / "share"; }
  fs::path local() const { return root / "local"; }
  fs::path old_install() const { return local() / "Programs" / "Velorum"; }
  fs::path start_menu() const { return root / "menu"; }
  // The save library in the player folder, and the card a game plays on.
  core::UserDirs user_dirs() const {
    return {.origin = {},
            .root = user(),
            .saves = user() / "Saves",
            .replays = user() / "Replays",
            .config = user() / "config",
            .controls_file = controls(),
            .backups = user() / "backups"};
  }
  saves::LibraryFolders library() const {
    const auto dirs = user_dirs();
    return {dirs.saves, dirs.replays, dirs.backups};
  }
  fs::path card() const { return core::memory_card_path(data()); }
  // Stands for everything the operation must leave alone.
  fs::path elsewhere() const { return root / "elsewhere"; }
};

inline constexpr std::string_view kRegistryKey = "Software\\Velorum";
inline constexpr std::string_view kOldInstallDir = "C:\\Games\\Velorum";
inline constexpr std::string_view kNewInstallDir = "D:\\Velorum";

inline settings::Settings old_settings() {
  settings::Settings settings;
  (void)settings::set_launcher_setting(settings, "vsync", "on");
  return settings;
}

inline settings::Settings new_settings() {
  settings::Settings settings = old_settings();
  (void)settings::set_launcher_setting(settings, "vsync", "fast");
  settings.skip_renderer = core::Version{1, 2, 5};
  settings.disc_path = "/media/disc/game.iso";
  return settings;
}

inline controls::Bindings old_bindings() { return controls::default_bindings(); }

inline controls::Bindings new_bindings() {
  controls::Bindings bindings = controls::default_bindings();
  (void)controls::assign_source(bindings, "cross", "key:Z", false);
  return bindings;
}

inline updates::VersionFile old_version_file() { return {1, "1.2.4", "1.2.1", 6}; }
inline updates::VersionFile new_version_file() { return {1, "1.2.5", "1.2.5", 7}; }

// The library's stamps (backups of saves and cards) from a clock that stands
// still, so that every run names them alike.
inline saves::Clock fixed_clock() {
  return [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1709251199)); };
}

// No token: a sealed token is new bytes on every write.
inline achievements::RaConfig old_ra_config() { return {.enabled = true, .hardcore = false, .username = "racer"}; }
inline achievements::RaConfig new_ra_config() {
  return {.enabled = true, .hardcore = true, .encore = true, .username = "racer", .display_name = "Racer"};
}

}  // namespace velorum::test::crash
