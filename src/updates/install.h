#pragma once
// When the renderer is installed and how the page hears of it: one install at
// a time in the process, the start-up upkeep of version.json with the install
// of a missing renderer, and the install after a renderer switch in Settings.
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/folders.h"
#include "updates/renderer.h"

namespace velorum::updates {

// Sends one event with its payload to the page; a failure to send is dropped.
using EmitFn = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// The folder of the running program, or "." when it cannot be had.
std::filesystem::path launcher_folder();

// Where version.json lives for the launcher in this folder; a note about it is logged.
std::filesystem::path load_version_file(const core::DataDirs& dirs,
                                        const std::filesystem::path& launcher = launcher_folder());

// Installs the newest renderer release into the data root's renderer folder,
// records it in version.json and logs "kz7-gs {} ready". Installs wait for
// each other; the progress callback runs on this thread while the install
// holds its lock, so it may take the shared state's lock but never the
// reverse. Never call it with the shared state's lock held.
std::expected<InstalledRenderer, std::string> install_renderer(const core::DataDirs& dirs,
                                                               const core::ProgressFn& progress);
// The same from a given release source, for the launcher in the given folder.
std::expected<InstalledRenderer, std::string> install_renderer_from(const ReleaseSource& source,
                                                                    const core::DataDirs& dirs,
                                                                    const std::filesystem::path& launcher,
                                                                    const core::ProgressFn& progress);

// "listing", "downloading" or "installing"; none for a byte count.
std::optional<std::string_view> renderer_step_text(const core::Progress& progress);
// A progress callback that sends each step as `renderer-progress` {step}.
core::ProgressFn renderer_step_events(EmitFn emit);

// What the start-up update work was given, copied once under the shared
// state's lock before the run: a setup that finishes meanwhile changes nothing.
struct LaunchUpdates {
  core::DataDirs dirs;
  bool setup_ready = false;
  std::optional<core::Version> skip_launcher;
  std::optional<core::Version> skip_renderer;
  std::filesystem::path launcher = launcher_folder();
};

// The start-up update work: version.json brought up to date, the renderer
// installed when the game files are set up and no acceptable renderer is in
// use, then the update check, whose offers (the skipped versions aside) go to
// the page as `update-available` when there are any.
void run_launch_updates(const LaunchUpdates& run, const EmitFn& emit);

// The install that follows a renderer switch in Settings; sends `renderer-switched`.
void switch_renderer(const core::DataDirs& dirs, const EmitFn& emit,
                     const std::filesystem::path& launcher = launcher_folder());

}  // namespace velorum::updates
