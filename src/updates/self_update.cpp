/*
 * Updates the launcher by starting the setup program of its newest stable release, and routes a
 * player's update request to that or to the renderer install. The launcher's path goes from the
 * release list to a private staged download, a check against the release's sums, a second check on
 * the held file, the start, a report and the call to exit. Kill-on-close is lifted from the job
 * before the start; when the start fails it is put back and the staged folder removed. Errors
 * return as sentences for the player, while details such as the list's address go to the log.
 */
#include "updates/self_update.h"

#include <fmt/format.h>

#include <thread>

#include "core/digest.h"
#include "core/log.h"
#include "core/remove_tree.h"
#include "core/text.h"
#include "platform/job.h"
#include "platform/lossy_utf8.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/staging.h"
#include "updates/offers.h"

namespace velorum::updates {

namespace fs = std::filesystem;

namespace {

// White space at both ends, then every trailing separator, dropped; ASCII
// capitals made small.
std::string normalised_folder(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  // For blank text the search gives npos, and substr with it would throw, so an empty view is used
  // instead.
  text = first == std::string_view::npos ? std::string_view{} : text.substr(first);
  while (!text.empty() && kSpace.find(text.back()) != std::string_view::npos) text.remove_suffix(1);
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.remove_suffix(1);
  return core::ascii_lower(text);
}

// For the log line only: arguments are joined without quotes, so this text must not be used as a
// command line.
std::string arguments_text(const std::vector<std::string>& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += (text.empty() ? "" : " ") + argument;
  return text;
}

// Used on failure paths, where a failed removal must not replace the error being returned.
void remove_quietly(const fs::path& path) { (void)core::remove_tree(path); }

// A failed launcher update in one sentence: that Velorum was not updated,
// then what failed, naming the release or the file, and the reason once.
std::unexpected<std::string> not_updated(std::string_view why) {
  // The reason is given without a full stop, which is added here. Returning std::unexpected lets
  // functions with different result types return this directly.
  return std::unexpected(fmt::format("Velorum could not be updated: {}.", why));
}

// The staged setup program, downloaded into a private folder and checked
// against the release's SHA256SUMS.
struct StagedSetup {
  // Nothing removes this folder by itself: once stage_setup succeeds, its caller has to. After a
  // successful start it stays, since the setup was started from it.
  fs::path folder;
  fs::path program;
  std::string digest;
};

// On each failure after the folder is made it is removed here, so the caller has something to
// clean up only on success.
std::expected<StagedSetup, std::string> stage_setup(const Release& release, const std::string& package,
                                                    const ApiAsset& asset, const std::string& sums,
                                                    const core::DataDirs& dirs, const UpdatesHost& host) {
  auto folder = platform::create_private_temp_folder(kStagingPrefix);
  if (!folder) return not_updated(folder.error());
  const fs::path program = *folder / package;
  host.report(RendererStep{"downloading-launcher"});
  auto digest = download_verified(asset.browser_download_url, program, kSetupLimit);
  if (!digest) {
    remove_quietly(*folder);
    return not_updated(fmt::format("{} could not be downloaded ({})", package, failure_reason(digest.error())));
  }
  // The download gives the digest of what was written; this is where it is compared with the
  // release's list.
  if (auto checked = check_sha256sums(package, *digest, sums); !checked) {
    remove_quietly(*folder);
    return not_updated(checked.error());
  }
  core::append_log_line(dirs,
                        fmt::format("Velorum {} setup verified; starting it", core::version_text(*release.version)));
  return StagedSetup{*folder, program, *digest};
}

// The staged program held unchangeable until it has started, its digest read
// from exactly what is held: what runs is what was checked, whatever another
// program does to the staged file while the elevation prompt waits.
std::expected<platform::HeldProgram, std::string> hold_checked(const StagedSetup& staged, const std::string& package,
                                                               const std::string& sums) {
  auto held = platform::HeldProgram::hold(staged.program);
  if (!held) return not_updated(held.error());
  // Uses the same sums text as stage_setup but a digest read from the held file, so a file changed
  // between the two checks is refused here.
  if (auto checked = check_sha256sums(package, core::hex_text(held->digest()), sums); !checked)
    return not_updated(checked.error());
  return held;
}

}  // namespace

// An empty list means the setup runs with its own questions. With the launcher in
// "C:\Apps\Velorum" and "c:\apps\velorum\" registered, the folders match and the silent arguments
// are given.
std::vector<std::string> silent_setup_arguments(const fs::path& launcher,
                                                const std::optional<std::string>& install_dir) {
  if (!install_dir) return {};
  const std::string folder = core::path_text(launcher);
  // A registered install elsewhere is not the copy that is running, so that one is not silently
  // updated in its place.
  if (normalised_folder(*install_dir) != normalised_folder(folder)) return {};
  // Passes the launcher's folder as it is spelled, not the lower-cased form used for the
  // comparison.
  return {"/S", "/UPDATE", "/D=" + folder};
}

// Blocks through the downloads and the start. Its failures come back only as the returned error;
// the host gets UpdateFinished only once the setup has started.
std::expected<std::string, std::string> apply_launcher_update(const core::DataDirs& dirs, const UpdatesHost& host,
                                                              const SelfUpdateServices& services) {
  const auto text = fetch_releases(ReleaseFeed{std::string(kLauncherRepository)});
  // Folds a failed fetch and a failed parse into one result, so both take the same error branch
  // below.
  const auto releases = text ? parse_release_list(*text, false)
                             : std::expected<std::vector<Release>, std::string>(std::unexpected(text.error()));
  if (!releases) {
    // The list's address stays in the log, for support.
    core::append_log_line(dirs, fmt::format("launcher update: {}", releases.error()));
    return not_updated(
        fmt::format("the release list of Velorum on GitHub could not be read ({})", failure_reason(releases.error())));
  }
  const Release* release = latest_stable_release(*releases, kMinimumLauncher);
  if (!release) return not_updated("GitHub has no stable Velorum release");
  const core::Version version = *release->version;
  // Comes before the package is looked for, so an old release that lacks one still reads as up to
  // date. Nothing failed, hence no not_updated.
  if (version <= core::kLauncherVersion) return std::unexpected("Velorum is up to date.");
  const std::string package = asset_name(false, version);
  const ApiAsset* asset = find_asset(*release, package);
  if (!asset) return not_updated(missing_asset_text(*release, package));
  const ApiAsset* sums_asset = find_asset(*release, kSumsAsset);
  if (!sums_asset) return not_updated(missing_asset_text(*release, kSumsAsset));
  auto sums_bytes = download_text(sums_asset->browser_download_url);
  if (!sums_bytes)
    return not_updated(fmt::format("{} of release {} could not be downloaded ({})", kSumsAsset, release->tag,
                                   failure_reason(sums_bytes.error())));
  const std::string sums = platform::lossy_utf8(*sums_bytes);

  // From staging until the setup has started, no other program of the user
  // may trace the launcher or open its descriptors (the sealed copy's among
  // them) through the system.
  const platform::ClosedToSameUser closed;
  auto staged = stage_setup(*release, package, *asset, sums, dirs, host);
  if (!staged) return std::unexpected(staged.error());

  // Has to come before the start: Windows ends the processes of a kill-on-close job when its last
  // handle closes, and the launcher exits soon after. A failure here does not stop the update.
  if (auto dropped = platform::drop_job_kill_on_close(); !dropped) {
    core::append_log_line(
        dirs, fmt::format("kill-on-close not cleared ({}); the setup is started outside the job", dropped.error()));
  }
  // A lookup supplied by the services takes the place of the registry.
  const auto install_dir = services.install_dir ? services.install_dir() : platform::registry_install_dir();
  const auto arguments = silent_setup_arguments(services.launcher, install_dir);
  core::append_log_line(dirs, fmt::format("setup arguments: {}", arguments.empty() ? std::string("none (interactive)")
                                                                                   : arguments_text(arguments)));

  std::expected<platform::SetupStartMode, std::string> started;
  // `held` lives to the end of the whole if and else, so the file stays held until the start call
  // has returned.
  if (auto held = hold_checked(*staged, package, sums); !held) {
    started = std::unexpected(held.error());
  } else {
    started = platform::start_setup_with_fallbacks(
        *held, arguments, services.starter, [&dirs](std::string_view line) { core::append_log_line(dirs, line); });
  }
  if (!started) {
    // The launcher goes on running after a failed start, so its job gets the old behaviour back.
    if (auto restored = platform::restore_job_kill_on_close(); restored) {
      core::append_log_line(dirs, "kill-on-close restored after the setup did not start");
    } else {
      core::append_log_line(dirs, fmt::format("kill-on-close not restored ({})", restored.error()));
    }
    remove_quietly(staged->folder);
    return std::unexpected(started.error());
  }
  const auto mode = *started;
  // Indexed by the enum's value: the names must keep the order of SetupStartMode, and a new mode
  // needs a name here.
  static constexpr std::string_view kModeNames[] = {"Elevated", "OutsideJob", "Explorer"};
  core::append_log_line(dirs, fmt::format("setup started ({})", kModeNames[static_cast<int>(mode)]));
  // Only this mode waits; the pause comes before the report and the exit, so the launcher is still
  // running during it.
  if (mode == platform::SetupStartMode::Explorer) std::this_thread::sleep_for(services.opener_wait);
  // Reported before exit_app, which may end the program before anything after it runs.
  host.report(UpdateFinished{ReleaseStream::Launcher, true, "Setup started."});
  if (services.exit_app) services.exit_app();
  return fmt::format("Velorum {} setup started.", core::version_text(version));
}

// Both streams refuse while the game runs, before any download and with no report to the host. The
// renderer's outcome is both reported and returned, with the same message.
std::expected<std::string, std::string> apply_update(std::string_view stream, bool game_running,
                                                     const core::DataDirs& dirs, const UpdatesHost& host,
                                                     const SelfUpdateServices& services) {
  // An unknown name gives an empty optional, which equals neither stream and so falls through to
  // the last line. "Launcher" with a capital ends there too.
  const auto which = parse_stream(stream);
  if (which == ReleaseStream::Renderer) {
    if (game_running) return std::unexpected("Close the game before updating the renderer.");
    auto installed = install_renderer_from(release_source(ReleaseFeed{std::string(kRendererRepository)}), dirs,
                                           services.launcher, renderer_step_reports(host));
    if (!installed) {
      const std::string message = fmt::format("kz7-gs could not be updated: {}.", failure_reason(installed.error()));
      host.report(UpdateFinished{ReleaseStream::Renderer, false, message});
      return std::unexpected(message);
    }
    std::string message = fmt::format("kz7-gs {} is ready.", core::version_text(installed->version));
    host.report(UpdateFinished{ReleaseStream::Renderer, true, message});
    return message;
  }
  if (which == ReleaseStream::Launcher) {
    if (game_running) return std::unexpected("Close the game before updating Velorum.");
    return apply_launcher_update(dirs, host, services);
  }
  return std::unexpected(fmt::format("unknown update stream '{}'", stream));
}

}  // namespace velorum::updates
