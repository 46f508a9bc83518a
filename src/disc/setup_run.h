#pragma once
// The setup run: the preparation of the game files with its progress kept in
// the shared state and sent to the page, then the renderer install when no
// usable renderer is there, then the outcome.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/folders.h"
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

// The launcher's side of the setup: the shared state, the page and the
// system's requirement check.
class SetupHost {
 public:
  virtual ~SetupHost() = default;
  // Runs `body` with the shared state's lock held.
  virtual void locked(const std::function<void(SetupFields&)>& body) = 0;
  // Sends an event to the page; a failure to send is dropped.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
  // Success, or the message of the first unmet system requirement.
  virtual std::expected<void, std::string> probe_requirements() = 0;
};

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
  std::shared_ptr<SetupHost> host;
  RendererInstaller renderer;
  FreeSpace free_space;
};

// The thread body; it reports only through the shared state, the log and events.
void run_disc_setup(const SetupRun& run);

// Keeps the shared state current per tenth of a percent and sends
// `setup-progress` per whole percent of a phase.
class SetupProgressReporter {
 public:
  SetupProgressReporter(SetupHost& host, std::uint64_t image_size) : host_(host), image_size_(image_size) {}
  void report(std::string_view phase, float fraction);

 private:
  SetupHost& host_;
  std::uint64_t image_size_;
  std::string last_phase_ = std::string(kPhaseCopying);
  std::int32_t last_permille_ = -1;
};

// The renderer step's progress: the shared state on every report, and
// `renderer-progress` per whole percent of the download and at each step.
class RendererProgressTracker {
 public:
  explicit RendererProgressTracker(SetupHost& host) : host_(host) {}
  void track(const core::Progress& progress);

 private:
  SetupHost& host_;
  std::int64_t last_percent_ = -1;
};

// The renderer step of a run whose preparation succeeded; the note for the
// player, empty when nothing needs telling.
std::string install_renderer_during_setup(const core::DataDirs& dirs, SetupHost& host,
                                          const RendererInstaller& renderer);

}  // namespace velorum::disc
