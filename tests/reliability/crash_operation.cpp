// One data-touching operation of the launcher in a program of its own, for the
// crash tests that kill it right before each rename and removal:
//   crash_operation <operation> <root>
// Every operation works only inside <root>, on the folders laid out below, and
// writes the same bytes on every run. Exit 0 when it finished, 1 when it
// reported a failure, 2 on bad arguments.
//   settings-save     <root>/user/config/settings.toml
//   controls-save     <root>/user/controls.toml
//   registry-write    the user's registry file (XDG_CONFIG_HOME=<root>/config-home)
//   version-file      <root>/launcher/version.json
//   ra-settings-save  <root>/user/config/retroachievements.toml
//   renderer-install  the newest renderer into <root>/data/gs, recorded in
//                     <root>/launcher/version.json (VELORUM_RELEASE_API names the service)
//   renderer-switch   the install that follows a renderer switch, over the one in use
//   textures-flatten  <root>/data/Textures/replacements into <root>/data/Textures
//   old-install       the old per-user install <root>/local/Programs/Velorum into the
//                     wastebasket (XDG_DATA_HOME=<root>/share), with its registry keys
//   play-card-build   a game start's card: the library opened as the launcher
//                     starts (<root>/user/Saves, Replays, backups), then the card
//                     <root>/data/runtime/card.ps2 read back and built anew
//   play-card-harvest a game end's read-back of that card into the library,
//                     after the same opening
//   library-open      that opening alone, as the next launcher start does it
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "achievements/config.h"
#include "controls/controls_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "crash_operations.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "relocation/old_install.h"
#include "relocation/textures.h"
#include "saves/session_card.h"
#include "saves/startup.h"
#include "settings/settings_file.h"
#include "updates/install.h"
#include "updates/version_file.h"

namespace {

namespace fs = std::filesystem;
using namespace velorum;
using namespace velorum::test::crash;

int report(bool ok, const std::string& failure) {
  if (!ok) std::fprintf(stderr, "%s\n", failure.c_str());
  return ok ? 0 : 1;
}

template <typename T>
int report(const std::expected<T, std::string>& done) {
  return report(done.has_value(), done ? std::string() : done.error());
}

// The card steps of a game session, on the library as a launcher start opens
// it (which settles a write an earlier run left half done).
int play_card_step(const Layout& at, std::string_view step) {
  auto opened = saves::open_save_library(at.data(), at.user_dirs(), std::nullopt, fixed_clock());
  if (!opened) return report(false, opened.error());
  for (const auto& line : opened->lines) std::printf("%s\n", line.c_str());
  if (step == "library-open") return 0;
  saves::SavesState state{.library = opened->library};
  saves::restore_card_records(state, at.card());
  if (step == "play-card-build") return report(saves::build_play_card(state, at.card(), fixed_clock()));
  auto harvested = saves::harvest_card(state, at.card(), fixed_clock());
  if (state.harvested_mark) saves::write_card_mark(*state.harvested_mark);
  if (harvested) std::printf("%s\n", saves::debug_report(*harvested).c_str());
  return report(harvested.has_value(), harvested ? std::string() : harvested.error());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: crash_operation <operation> <root>\n", stderr);
    return 2;
  }
  const std::string_view operation = argv[1];
  const Layout at(argv[2]);
  if (operation == "settings-save") {
    auto saved = settings::save_settings_file(at.settings(), new_settings());
    return report(saved.has_value(), saved ? std::string() : saved.error().text());
  }
  if (operation == "controls-save") return report(controls::save_controls(at.controls(), new_bindings()));
  if (operation == "registry-write") {
    return report(
        platform::write_registry_string(platform::RegistryHive::User, kRegistryKey, "InstallDir", kNewInstallDir));
  }
  if (operation == "version-file") {
    return report(updates::write_version_file(at.version_file(), at.launcher(), new_version_file()));
  }
  if (operation == "ra-settings-save") return report(achievements::save_ra_config(new_ra_config(), at.ra_settings()));
  if (operation == "renderer-install") {
    auto installed = updates::install_renderer_from(
        updates::release_source({std::string(updates::kRendererRepository)}), at.data(), at.launcher(), {});
    return report(installed.has_value(), installed ? std::string() : installed.error());
  }
  if (operation == "renderer-switch") {
    bool ok = false;
    std::string message;
    updates::UpdatesHost host;
    host.tell = [&](const updates::UpdateReport& told) {
      if (const auto* switched = std::get_if<updates::RendererSwitched>(&told)) {
        ok = switched->ok;
        message = switched->message;
      }
    };
    updates::switch_renderer(at.data(), host, at.launcher());
    return report(ok, message);
  }
  if (operation == "textures-flatten") {
    const auto data = at.data();
    auto outcome = relocation::flatten_textures(at.textures(), core::renderer_folder(data), data.root,
                                                relocation::file_system_flatten_ops());
    for (const auto& line : relocation::flatten_log_lines(outcome)) std::printf("%s\n", line.c_str());
    using Kind = relocation::FlattenOutcome::Kind;
    return report(outcome.kind == Kind::Flattened || outcome.kind == Kind::NoReplacements, outcome.reason);
  }
  if (operation == "old-install") {
    relocation::OldInstallContext context{.launcher_folder = at.launcher(),
                                          .local_appdata = core::path_text(at.local()),
                                          .start_menu_programs = at.start_menu(),
                                          .protected_folders = {at.data().root, at.user()},
                                          .home = at.root,
                                          .discard = platform::move_to_recycle_bin,
                                          .shortcut_name = platform::shortcut_file_name};
    auto done = relocation::remove_per_user_install(relocation::system_user_registry(), context);
    for (const auto& line : relocation::old_install_log_lines(done)) std::printf("%s\n", line.c_str());
    std::string problems;
    for (const auto& problem : done.problems) problems += problem + "\n";
    return report(done.problems.empty(), problems);
  }
  if (operation == "play-card-build" || operation == "play-card-harvest" || operation == "library-open")
    return play_card_step(at, operation);
  std::fprintf(stderr, "unknown operation %s\n", argv[1]);
  return 2;
}
