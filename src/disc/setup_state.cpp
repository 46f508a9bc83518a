/*
 * Turns the stored setup state and the status of the prepared files into the texts and the single
 * state name the page shows. The file status is worked out afresh from the data folders on each
 * query, not kept in the state. `setup_view` takes that status as an argument and reads no files
 * itself, which suits a caller holding the lock.
 */
#include "disc/setup_state.h"

#include <fmt/format.h>

#include "core/text.h"

namespace velorum::disc {

namespace {

// Only backslashes and quotes are escaped: C:\a is written as "C:\\a", while a line feed passes
// unchanged.
std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

SetupOutcome outcome_of(const SetupError& error) {
  return SetupOutcome{error.is_rejection() ? SetupOutcome::Kind::Rejected : SetupOutcome::Kind::Failed,
                      setup_error_message(error)};
}

std::string game_files_missing_message(std::string_view reason) {
  return fmt::format("Game files missing ({}). Choose your disc image again.", reason);
}

std::string disc_display_name(std::string_view version) { return fmt::format("Trackfire · USA · v{}", version); }

SetupStatus current_setup_status(const SetupState& setup, const core::DataDirs& dirs) {
  return current_setup_status(dirs, setup.identity);
}

bool is_setup_ready(const SetupState& setup, const core::DataDirs& dirs) {
  // `running` is tested first, so the files are not looked at while a run goes on.
  return !setup.running && current_setup_status(setup, dirs).kind == SetupStatus::Kind::Ready;
}

std::string debug_setup_status(const SetupStatus& status) {
  switch (status.kind) {
    case SetupStatus::Kind::NotSetUp:
      return "NotSetUp";
    case SetupStatus::Kind::Missing:
      // Doubled braces are how fmt writes a literal brace.
      return fmt::format("Missing {{ reason: {} }}", debug_quoted(status.reason));
    case SetupStatus::Kind::Ready:
      break;
  }
  return fmt::format("Ready {{ image: {}, serial: {}, version: {} }}", debug_quoted(core::path_text(status.image)),
                     debug_quoted(status.serial), debug_quoted(status.version));
}

SetupView setup_view(const SetupState& setup, const SetupStatus& status,
                     const std::optional<std::filesystem::path>& disc_path) {
  // A path that ends in a separator has no file name and gives an empty one, as does no choice at
  // all.
  const std::string file_name = disc_path && disc_path->has_filename() ? core::path_text(disc_path->filename()) : "";
  std::string state = "needed";
  std::string problem;
  std::string disc_name = file_name;
  using Kind = SetupOutcome::Kind;
  // The order decides what wins. A run hides everything else, and usable game files come before
  // the last outcome, so rejecting another disc after a good setup still shows "done" with no
  // problem text. The file status's own reason is used only when no outcome is stored.
  if (setup.running) {
    state = "checking";
  } else if (status.kind == SetupStatus::Kind::Ready) {
    state = "done";
    disc_name = disc_display_name(status.version);
  } else if (setup.outcome.kind == Kind::Rejected) {
    state = "wrong_disc";
    problem = setup.outcome.text;
  } else if (setup.outcome.kind == Kind::Failed) {
    state = "failed";
    problem = setup.outcome.text;
  } else if (setup.outcome.kind == Kind::Finished) {
    // The last run succeeded, yet the files are no longer Ready, so they went missing or changed
    // since.
    state = "files_missing";
    problem = "Game files missing. Choose your disc image again.";
  } else if (status.kind == SetupStatus::Kind::Missing) {
    state = "files_missing";
    problem = game_files_missing_message(status.reason);
  }
  const auto& progress = setup.progress;
  // The note is taken from a Finished outcome whatever the state, so a missing renderer is still
  // mentioned beside "done". `begin_setup` resets the outcome, which empties the note during the
  // next run.
  return SetupView{.state = state,
                   .step = progress.step.empty() ? std::string("copying") : progress.step,
                   .fraction = progress.fraction,
                   .bytes_done = progress.bytes_done,
                   .bytes_total = progress.bytes_total,
                   .renderer_step = progress.renderer_step,
                   .disc_name = disc_name,
                   .problem = problem,
                   .note = setup.outcome.kind == Kind::Finished ? setup.outcome.text : std::string()};
}

}  // namespace velorum::disc
