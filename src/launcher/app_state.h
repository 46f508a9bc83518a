#pragma once
// The launcher's one shared state, behind one lock, shared by reference count.
//
// Each subsystem declares the record of its own part of the state in its own
// library (a `SetupState` in src/disc, a `SavesState` in src/saves, ...) and
// `AppState` holds one member of each, so a change to one subsystem's fields
// does not touch this file's neighbours.
//
// Lock order (see docs/architecture.md, "Threads and locks"):
// - `SharedAppState`'s mutex guards every field of `AppState`, including the
//   file work that goes with a change (settings and controls saves, library
//   changes, the card built before a game and read back after it). Downloads,
//   the disc copy, file dialogs, network requests and waits run without it.
// - `GameChild` has its own mutex. Its handle is copied out under the
//   `AppState` lock, which is released before the `GameChild` is locked: the
//   two are never held together.
// - `LifecycleState` is locked alone, and `handle_launcher_action` is never
//   called with the `AppState` lock held.
// - The one-renderer-install-at-a-time lock comes before the `AppState` lock:
//   the disc setup's renderer step keeps its progress in `AppState` while the
//   install holds its lock, and no install starts with the `AppState` lock held.
// - The gamepad service and the list of protected player folders are leaf
//   locks: nothing else is taken while one of them is held.
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "achievements/achievements_state.h"
#include "controls/controls_state.h"
#include "core/folders.h"
#include "disc/setup_state.h"
#include "game/game_state.h"
#include "relocation/relocation_state.h"
#include "saves/saves_state.h"
#include "settings/settings.h"
#include "updates/install.h"

namespace velorum::launcher {

struct AppState {
  core::UserDirs user_dirs;
  core::DataDirs data_dirs;
  settings::Settings settings;
  saves::SavesState saves;
  controls::ControlsState controls;
  disc::SetupState setup;
  relocation::MigrationStatus migration_status;
  game::GameState game;
  achievements::AchievementsState achievements;
};

// The record and its lock in one allocation. std::mutex carries no mark of a
// holder that failed part-way: the next user works on the state as it was left.
class SharedAppState {
 public:
  explicit SharedAppState(AppState state) : state_(std::move(state)) {}

  class Locked {
   public:
    explicit Locked(SharedAppState& owner) : lock_(owner.mutex_), state_(owner.state_) {}
    AppState* operator->() const { return &state_; }
    AppState& operator*() const { return state_; }

   private:
    std::unique_lock<std::mutex> lock_;
    AppState& state_;
  };

  Locked lock() { return Locked(*this); }

 private:
  std::mutex mutex_;
  AppState state_;
};

// Whether a game runs from this data root: the one this launcher started, or
// one that holds the session lock without it (its launcher was killed and
// the game outlived it). The lock is asked without the state's lock held.
bool game_runs(SharedAppState& shared);

// The folder of the running program, or "." when it cannot be had.
using updates::launcher_folder;

// Builds the state at start-up, before any window; its failures end the start.
std::expected<AppState, std::string> load_app_state(const core::DataDirs& data_dirs, const core::UserDirs& user_dirs,
                                                    const std::optional<std::filesystem::path>& local_root);

// Writes the settings file. A failure is logged and answered with the text the
// page shows; the caller decides what to keep. The caller holds the lock.
std::expected<void, std::string> save_settings(const AppState& state);

}  // namespace velorum::launcher
