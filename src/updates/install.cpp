/*
 * Installs the renderer and keeps version.json in step with what is installed, at start-up and
 * after a switch in Settings. Both paths go through install_renderer_from, which holds one
 * process-wide lock while it installs, records the version and logs. At start-up the order
 * matters: version.json is put right first, then a missing renderer is installed, and the update
 * check comes last so that it sees the result. Trouble with version.json is logged and does not
 * stop the work. Progress and results reach the program through the host's report calls.
 */
#include "updates/install.h"

#include <fmt/format.h>

#include <mutex>

#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/file_moves.h"
#include "platform/process_info.h"
#include "updates/offers.h"
#include "updates/version_file.h"

namespace velorum::updates {

namespace fs = std::filesystem;

namespace {

// The function-local static gives the process a single mutex, created on first use in a way that
// is safe between threads.
std::mutex& renderer_install_lock() {
  static std::mutex lock;
  return lock;
}

// The renderer repository of the release service this launcher is set to.
ReleaseSource renderer_source() { return release_source(ReleaseFeed{std::string(kRendererRepository)}); }

std::string running_version() { return core::version_text(core::kLauncherVersion); }

// The folder that holds version.json is the delete guard's root for it.
fs::path guard_root(const fs::path& location, const core::DataDirs& dirs) {
  // A location without a folder part has no parent to guard, so the data root is used instead.
  return location.has_parent_path() ? location.parent_path() : dirs.root;
}

// Sorts version.json into four cases: written by something newer, damaged, absent, or readable.
// The first is left untouched, the next two end in a fresh file, and the last is rewritten only
// when with_renderer_version returns an updated one.
void keep_version_file(const core::DataDirs& dirs, const fs::path& launcher) {
  const fs::path location = load_version_file(dirs, launcher);
  const fs::path root = guard_root(location, dirs);
  const std::string running = running_version();
  auto read = read_version_file(location);
  if (!read) {
    if (read.error().newer) {
      core::append_log_line(dirs, fmt::format("{}; left as it is", read.error().text));
      return;
    }
    // An earlier damaged file keeps its place; this one goes beside it.
    fs::path first = location;
    // Replaces the extension, so version.json becomes version.json.bad.
    first.replace_extension("json.bad");
    const auto kept = platform::rename_aside(location, first);
    core::append_log_line(dirs, fmt::format("{}; kept as {} and replaced", read.error().text,
                                            core::path_text(kept.value_or(first).filename())));
    // Written after the rename, because the new file takes the same path and would otherwise
    // replace the damaged one before it was set aside.
    if (auto written = write_version_file(location, root, new_version_file(running, kSettingsSchema)); !written) {
      core::append_log_line(dirs, fmt::format("version.json not written: {}", written.error()));
    }
    return;
  }
  // A successful read that holds no value is the case without a file, which is no error and needs
  // no log line unless the write fails.
  if (!*read) {
    if (auto written = write_version_file(location, root, new_version_file(running, kSettingsSchema)); !written) {
      core::append_log_line(dirs, fmt::format("version.json not written: {}", written.error()));
    }
    return;
  }
  if (auto note = reconcile_program_version(*read, running).note) core::append_log_line(dirs, *note);
  const auto installed = installed_renderer(core::renderer_folder(dirs));
  // The renderer folder is asked what is really installed, and an empty version is passed on when
  // it holds none.
  const auto updated =
      with_renderer_version(**read, running, installed ? std::optional(installed->version) : std::nullopt);
  if (updated) {
    if (auto written = write_version_file(location, root, *updated); !written) {
      core::append_log_line(dirs, fmt::format("version.json not updated: {}", written.error()));
    }
  }
}

}  // namespace

fs::path launcher_folder() {
  // A program path without a folder part also gives ".", not an empty path.
  const auto program = platform::current_program_path();
  return program && program->has_parent_path() ? program->parent_path() : fs::path(".");
}

fs::path load_version_file(const core::DataDirs& dirs, const fs::path& launcher) {
  auto location = version_file_location(launcher, dirs.root);
  if (location.note) core::append_log_line(dirs, *location.note);
  return location.path;
}

std::expected<InstalledRenderer, std::string> install_renderer_from(const ReleaseSource& source,
                                                                    const core::DataDirs& dirs,
                                                                    const fs::path& launcher,
                                                                    const core::ProgressFn& progress) {
  // Held until the function returns, so recording the version is covered too. The mutex is not
  // recursive: a progress callback that starts another install on this thread would deadlock.
  std::lock_guard hold(renderer_install_lock());
  auto installed = install_latest_renderer(source, core::renderer_install_folder(dirs), progress);
  // A failed install leaves here before version.json is touched, so the version recorded earlier
  // stays.
  if (!installed) return installed;
  const fs::path location = load_version_file(dirs, launcher);
  // The renderer is already in place by now, so a failure to record it is logged and the install
  // still counts as a success.
  if (auto recorded =
          record_renderer_version(location, guard_root(location, dirs), installed->version, running_version());
      !recorded) {
    core::append_log_line(dirs, fmt::format("version.json not updated: {}", recorded.error()));
  }
  core::append_log_line(dirs, fmt::format("kz7-gs {} ready", core::version_text(installed->version)));
  return installed;
}

std::expected<InstalledRenderer, std::string> install_renderer(const core::DataDirs& dirs,
                                                               const core::ProgressFn& progress) {
  return install_renderer_from(renderer_source(), dirs, launcher_folder(), progress);
}

std::optional<std::string_view> renderer_step_text(const core::Progress& progress) {
  // Byte counts are sorted out first; a phase that is neither a byte count nor one of the three
  // steps also gives none.
  if (is_byte_count(progress)) return std::nullopt;
  for (auto step : {kStepListing, kStepDownloading, kStepInstalling}) {
    if (progress.phase == step) return step;
  }
  return std::nullopt;
}

core::ProgressFn renderer_step_reports(UpdatesHost host) {
  // The callback owns its host, so it can outlive the caller's copy; the step text is likewise
  // copied into each report.
  return [host = std::move(host)](const core::Progress& progress) {
    if (auto step = renderer_step_text(progress)) host.report(RendererStep{std::string(*step)});
  };
}

void run_launch_updates(const LaunchUpdates& run, const UpdatesHost& host) {
  keep_version_file(run.dirs, run.launcher);
  if (run.setup_ready && renderer_needs_install(core::renderer_folder(run.dirs))) {
    auto installed = install_renderer_from(renderer_source(), run.dirs, run.launcher, renderer_step_reports(host));
    if (installed) {
      host.report(RendererStep{"done"});
    } else {
      // A failed install at launch goes to the log without a report to the host, and the update
      // check still runs.
      core::append_log_line(run.dirs, fmt::format("kz7-gs not installed at launch: {}", installed.error()));
    }
  }
  // Runs after the install, so a renderer installed a moment ago is compared by its new version
  // and not offered again.
  const UpdateCheck check = check_for_updates(run.dirs, run.skip_launcher, run.skip_renderer);
  if (auto offers = keep_installed_offers(check.offers); !offers.empty()) {
    host.report(UpdatesOffered{std::move(offers)});
  }
}

void switch_renderer(const core::DataDirs& dirs, const UpdatesHost& host, const fs::path& launcher) {
  auto installed = install_renderer_from(renderer_source(), dirs, launcher, renderer_step_reports(host));
  if (installed) {
    host.report(RendererSwitched{true, "GSdx installed successfully"});
    return;
  }
  // The log gets the failure as well as the player, since the reported text is worded for the
  // player and ends in advice.
  core::append_log_line(dirs, fmt::format("GSdx not installed after the switch in Settings: {}", installed.error()));
  host.report(RendererSwitched{
      false, fmt::format("GSdx could not be installed ({}). The game cannot start until GSdx is installed: "
                         "check your internet connection and choose GSdx again to retry.",
                         installed.error())});
}

}  // namespace velorum::updates
