#pragma once
// The disc setup's part of the shared state, what the page reads of it, and
// the two questions other subsystems ask: is the game set up, and in what
// state are its files.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/folders.h"
#include "core/progress.h"
#include "disc/check.h"
#include "disc/identity.h"
#include "disc/receipt.h"

namespace velorum::disc {

// The refusal of a setup or a game start while the game files are being moved.
inline constexpr std::string_view kMovingGameFiles =
    "Velorum is moving its game files to the install folder. Wait until it has finished.";

// What the player is told of game files found missing, with the status's reason.
std::string game_files_missing_message(std::string_view reason);

// The result of the last setup attempt.
struct SetupOutcome {
  enum class Kind { None, Rejected, Failed, Finished };
  Kind kind = Kind::None;
  std::string text;  // the user's message; for Finished the note of the renderer step
  bool operator==(const SetupOutcome&) const = default;
};

// A refused image or a failed run, as the outcome the page shows.
SetupOutcome outcome_of(const SetupError& error);

// The progress of the current or last run.
struct SetupProgress {
  std::string step;           // "copying", "checking", "preparing", "renderer"; empty before the first run
  std::string renderer_step;  // "listing", "downloading", "installing", "done", "failed", or empty
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  float fraction = 0.0f;
  bool operator==(const SetupProgress&) const = default;
};

// Held by the shared state and read and written under its lock, except the
// cancel flag, which the run reads without it.
struct SetupState {
  PinnedIdentity identity;
  SetupOutcome outcome;
  SetupProgress progress;
  std::string last_notice;  // the note of the last run whose preparation succeeded; others write it too
  // Each accepted start gets a fresh token, so a cancel asked while no run
  // goes on never stops the next one.
  core::CancelToken cancel;
  bool running = false;
};

// The answer to an accepted image.
struct DiscInfo {
  std::string path;
  std::string serial;
  std::string version;
  std::string name;
};

// "Trackfire · USA · v{version}".
std::string disc_display_name(std::string_view version);

// The status of the game files the launcher would use (the data root first,
// then the older read-only roots).
SetupStatus current_setup_status(const SetupState& setup, const core::DataDirs& dirs);
// No run goes on and the game files are Ready. Reads the receipt and the disc folder.
bool is_setup_ready(const SetupState& setup, const core::DataDirs& dirs);
// The status as the diagnostic text of messages: `Missing { reason: "..." }`.
std::string debug_setup_status(const SetupStatus& status);

// The setup as the page shows it: its state, progress, problem and note.
struct SetupView {
  std::string state;  // "needed", "checking", "done", "wrong_disc", "failed" or "files_missing"
  std::string step;   // the progress's step, "copying" before the first run
  float fraction = 0.0f;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  std::string renderer_step;
  std::string disc_name;  // the chosen image's file name, or the game's name once set up
  std::string problem;
  std::string note;  // the renderer step's note of a finished run
};

// The view of the launcher state snapshot, read under the shared state's lock.
SetupView setup_view(const SetupState& setup, const SetupStatus& status,
                     const std::optional<std::filesystem::path>& disc_path);

}  // namespace velorum::disc
