/*
 * Gathers the about texts, version strings and folder paths into one JSON answer, and opens the
 * launcher's folders on the desktop. about_info builds its whole answer under a single lock of the
 * shared state. The open commands each give open_state_folder a small function that picks one
 * path; the path is copied under the lock, and open_in_explorer then works without it, so slow
 * disk or desktop work holds up nobody else who needs the state. Nothing here changes the state.
 */
#include "launcher/about.h"

#include <fmt/format.h>

#include <system_error>

#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/webview_texts.h"
#include "updates/renderer.h"

namespace velorum::launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLegalNotice =
    "Velorum is an unofficial fan project. It is not affiliated with, endorsed by or sponsored by Halvard "
    "Interactive, the publisher of Trackfire, or by Cinderline Studios, its developer.\n\n"
    "Trackfire, KZ7, the Trackfire logo, the game's emblem and its cover artwork are trademarks or protected works "
    "of Halvard Interactive and/or Cinderline Studios, used here only to identify the game. No game "
    "data is included in the source repository: you need your own copy of Trackfire, USA edition, version 2.00, to "
    "play.";

// The web view's paragraph, second, is the system's own (platform::webview_texts).
constexpr std::string_view kLicensesFirst = "Velorum is free software under the MIT licence.";
// The one {} is filled by about_info with the renderer's program name. The text is passed through
// fmt::runtime, so the compiler does not check it: a second placeholder or an unescaped brace
// would only show as an exception when the about information is asked for.
constexpr std::string_view kLicensesRest =
    "The typefaces Roboto and Roboto Condensed (Apache-2.0) are part of the launcher.\n\n"
    "GSdx is the GS renderer of the PCSX2 project (https://pcsx2.net), under GPL-3.0-or-later. It is the {} "
    "program, downloaded only when it is selected, and runs in its own process; it is not part of Velorum's MIT "
    "code. Its source and licence are in the kz7-gs release.\n\n"
    "The other libraries the launcher is built with are those listed with the launcher's source; paraLLEl-GS "
    "(LGPL-3.0-or-later) is a separate library and not part of the launcher's interface.";

using FolderOf = fs::path (*)(const AppState&);

// The lock is held only while the path is copied.
Outcome<void> open_state_folder(const std::shared_ptr<SharedAppState>& shared, FolderOf folder_of) {
  // The temporary lock object lives until the semicolon and folder_of returns by value, so the
  // path is already a copy of its own when the mutex is released.
  const fs::path folder = folder_of(*shared->lock());
  return open_in_explorer(folder);
}

}  // namespace

Outcome<nlohmann::ordered_json> about_info(const std::shared_ptr<SharedAppState>& shared) {
  // Held until the return, because disc_path below is a reference into the state. The mutex is not
  // recursive, so nothing called from here may lock the shared state again.
  auto state = shared->lock();
  const auto renderer = updates::installed_renderer(core::renderer_folder(state->data_dirs));
  const std::string version = core::version_text(core::kLauncherVersion);
  nlohmann::ordered_json about;
  about["text"] = fmt::format("Velorum {}\n\n{}", version, kLegalNotice);
  // The renderer's program is named as this system names it.
  about["licenses"] = fmt::format("{}\n\n{}\n\n{}", kLicensesFirst, platform::webview_texts().licence,
                                  fmt::format(fmt::runtime(kLicensesRest), updates::renderer_program_name()));
  // The key is present even without a disc: an unset path becomes null, so the page can tell it
  // from an empty text.
  const auto& disc_path = state->settings.disc_path;
  about["discPath"] = disc_path ? nlohmann::ordered_json(core::path_text(*disc_path)) : nlohmann::ordered_json(nullptr);
  about["version"] = version;
  about["velorum"] = version;
  // No usable answer from installed_renderer is not an error here; it becomes a plain text in the
  // version's place.
  about["kz7gs"] = renderer ? core::version_text(renderer->version) : std::string("not installed");
  about["gameFiles"] = core::path_text(core::disc_folder(state->data_dirs));
  about["dataFolder"] = core::path_text(state->data_dirs.root);
  // This is the root of the player's folders, the one open_player_folder opens; open_saves_folder
  // uses user_dirs.saves instead.
  about["savesFolder"] = core::path_text(state->user_dirs.root);
  return about;
}

// The lambda captures nothing, which is what lets it convert to the plain function pointer
// FolderOf; one that captured a variable would not compile here.
Outcome<void> open_player_folder(const std::shared_ptr<SharedAppState>& shared) {
  return open_state_folder(shared, [](const AppState& s) { return s.user_dirs.root; });
}

Outcome<void> open_log_folder(const std::shared_ptr<SharedAppState>& shared) {
  return open_state_folder(shared, [](const AppState& s) { return core::logs_folder(s.data_dirs); });
}

Outcome<void> open_saves_folder(const std::shared_ptr<SharedAppState>& shared) {
  return open_state_folder(shared, [](const AppState& s) { return s.user_dirs.saves; });
}

Outcome<void> open_replays_folder(const std::shared_ptr<SharedAppState>& shared) {
  return open_state_folder(shared, [](const AppState& s) { return s.user_dirs.replays; });
}

Outcome<void> open_textures_folder(const std::shared_ptr<SharedAppState>& shared) {
  return open_state_folder(shared, [](const AppState& s) { return core::textures_folder(s.data_dirs); });
}

Outcome<void> open_game_files_folder(const std::shared_ptr<SharedAppState>& shared) {
  return open_state_folder(shared, [](const AppState& s) { return core::disc_folder(s.data_dirs); });
}

std::expected<void, std::string> open_in_explorer(const fs::path& folder) {
  std::error_code error;
  // A folder that already exists is no error. The error_code form reports a failed creation as a
  // value, so it comes back as the system's text instead of an exception.
  fs::create_directories(folder, error);
  if (error) return std::unexpected(platform::system_error_text(error.value()));
  if (auto opened = platform::open_with_desktop(core::path_text(folder)); !opened) {
    return std::unexpected(fmt::format("could not open {}: {}", core::path_text(folder), opened.error()));
  }
  return {};
}

}  // namespace velorum::launcher
