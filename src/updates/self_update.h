#pragma once
// Applying an offer: the renderer through a renderer install, the launcher
// itself by downloading its setup program from the newest stable release,
// checking it against the release's SHA256SUMS, letting it outlive the
// launcher's job, starting it and ending the launcher.
//
// The setup program is staged in a folder made fresh for each update, with
// a random name, that only this user can reach; the file is made new there
// (never through a link). Before it starts it is held so that nobody can
// change it any more (platform::HeldProgram) and its digest is read again from
// what is held; the elevated start runs exactly that.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folders.h"
#include "platform/setup_start.h"
#include "updates/install.h"

namespace velorum::updates {

inline constexpr std::uint64_t kSetupLimit = 4294967296;
inline constexpr std::string_view kStagingPrefix = "Velorum-update";

// What a launcher update reaches outside itself besides its host (which hears
// its steps and its end); the defaults are the real ones.
struct SelfUpdateServices {
  // Asks the application to exit with code 0.
  std::function<void()> exit_app;
  platform::SetupStarter starter = platform::system_setup_starter();
  std::function<std::optional<std::string>()> install_dir;  // the installer's InstallDir; none: platform's
  std::filesystem::path launcher = launcher_folder();
  // How long a start through the desktop's opener gets before the launcher ends.
  std::chrono::milliseconds opener_wait{3000};
};

// "/S", "/UPDATE", "/D={launcher folder}" when the installer's folder is the
// launcher's (white space, trailing separators and ASCII case aside); else
// none, and the setup shows its pages.
std::vector<std::string> silent_setup_arguments(const std::filesystem::path& launcher,
                                                const std::optional<std::string>& install_dir);

// Downloads, verifies and starts the setup program; on success the exit has
// been asked for and the message is "Velorum {} setup started.".
std::expected<std::string, std::string> apply_launcher_update(const core::DataDirs& dirs, const UpdatesHost& host,
                                                              const SelfUpdateServices& services);

// The command's body once the shared state was looked at: refuses while a
// game runs, then updates the stream. The message of a done update, or an error.
std::expected<std::string, std::string> apply_update(std::string_view stream, bool game_running,
                                                     const core::DataDirs& dirs, const UpdatesHost& host,
                                                     const SelfUpdateServices& services);

}  // namespace velorum::updates
