#pragma once
// When the renderer is installed and what the program hears of it: one install at
// a time in the process, the start-up upkeep of version.json with the install
// of a missing renderer, and the install after a renderer switch in Settings.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/folders.h"
#include "updates/renderer.h"
#include "updates/reports.h"

namespace velorum::updates {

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
// A progress callback that reports each step as a `RendererStep`.
core::ProgressFn renderer_step_reports(UpdatesHost host);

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
// use (its steps reported, then "done"), then the update check, whose offers
// (the skipped versions aside) are reported as `UpdatesOffered` when there
// are any.
void run_launch_updates(const LaunchUpdates& run, const UpdatesHost& host);

// The install that follows a renderer switch in Settings; reports `RendererSwitched`.
void switch_renderer(const core::DataDirs& dirs, const UpdatesHost& host,
                     const std::filesystem::path& launcher = launcher_folder());

}  // namespace velorum::updates
