#pragma once
// The setup run: the preparation of the game files with its progress kept in
// the shared state and told to the program, then the renderer install when no
// usable renderer is there, then the outcome.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/folders.h"
#include "core/host.h"
#include "disc/prepare.h"
#include "disc/setup_state.h"

namespace velorum::disc {

// What the setup reaches of the shared state while it holds the state's lock.
struct SetupFields {
  SetupState& setup;
  std::optional<std::filesystem::path>& disc_path;  // the chosen image, kept with the settings
  const core::DataDirs& data_dirs;
  bool moving_game_files = false;       // a data move runs: setups wait for it
  std::function<void()> save_settings;  // writes the settings file; a failure is only logged
};

// What the setup tells the program. The copy, check and preparation report
// per whole percent of a phase; `bytes_total` is the image's size in every
// phase (0 when unknown).
struct SetupProgressed {
  std::string step;
  std::int32_t percent = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  bool operator==(const SetupProgressed&) const = default;
};
// The renderer step reached a step of the install: "listing", "downloading"
// (before its first byte) or "installing".
struct RendererStepReached {
  std::string step;
  bool operator==(const RendererStepReached&) const = default;
};
// The renderer's download, per whole percent; no total when none was announced.
struct RendererDownloaded {
  std::int64_t percent = 0;
  std::uint64_t bytes_done = 0;
  std::optional<std::uint64_t> bytes_total;
  bool operator==(const RendererDownloaded&) const = default;
};
struct RendererFailed {
  std::string message;
  bool operator==(const RendererFailed&) const = default;
};
struct RendererInstalled {
  std::string version;
  bool operator==(const RendererInstalled&) const = default;
};
// The run's end; `message` is the failure's text, empty when it succeeded.
struct SetupFinished {
  bool ok = false;
  std::string message;
  bool operator==(const SetupFinished&) const = default;
};
using SetupReport = std::variant<SetupProgressed, RendererStepReached, RendererDownloaded, RendererFailed,
                                 RendererInstalled, SetupFinished>;

// The program's side of the setup: its part of the shared state under the
// program's lock, and the reports.
using SetupHost = core::Host<SetupFields, SetupReport>;

// Success, or the message of the first unmet system requirement.
using RequirementProbe = std::function<std::expected<void, std::string>()>;

// The renderer install as the setup's renderer step uses it. The install
// reports its steps as progress phases with no counts ("listing",
// "downloading", "installing") and the bytes of its download as
// "downloading" with the bytes received (more than 0) and the announced size
// (0 when unknown).
struct RendererInstaller {
  // True when no usable renderer is installed for these data folders.
  std::function<bool(const core::DataDirs&)> needs_install;
  // The installed renderer's version text, or an error text.
  std::function<std::expected<std::string, std::string>(const core::DataDirs&, const core::ProgressFn&)> install;
};

// Everything one run needs, copied when `setup_start` accepted.
struct SetupRun {
  core::DataDirs dirs;
  std::filesystem::path image;
  PinnedIdentity identity;
  core::CancelToken cancel;
  SetupHost host;
  RendererInstaller renderer;
  FreeSpace free_space;
};

// The thread body; it reports only through its host: the shared state, its
// records and its log lines.
void run_disc_setup(const SetupRun& run);

// Keeps the shared state current per tenth of a percent and tells
// `SetupProgressed` per whole percent of a phase.
class SetupProgressReporter {
 public:
  SetupProgressReporter(const SetupHost& host, std::uint64_t image_size) : host_(host), image_size_(image_size) {}
  void report(std::string_view phase, float fraction);

 private:
  const SetupHost& host_;
  std::uint64_t image_size_;
  std::string last_phase_ = std::string(kPhaseCopying);
  std::int32_t last_permille_ = -1;
};

// The renderer step's progress: the shared state on every report, and a
// report per whole percent of the download and at each step.
class RendererProgressTracker {
 public:
  explicit RendererProgressTracker(const SetupHost& host) : host_(host) {}
  void track(const core::Progress& progress);

 private:
  const SetupHost& host_;
  std::int64_t last_percent_ = -1;
};

// The renderer step of a run whose preparation succeeded; the note for the
// player, empty when nothing needs telling.
std::string install_renderer_during_setup(const core::DataDirs& dirs, const SetupHost& host,
                                          const RendererInstaller& renderer);

}  // namespace velorum::disc
