/*
 * Carries one accepted run from the preparation through the renderer step to its recorded end.
 * `run_disc_setup` wraps `run_steps`, and both success and failure leave through `finish`, which
 * clears `running`. Progress callbacks pass through two small filters that write the shared state
 * under the lock and then report to the program less often, once the lock is released. A failed
 * preparation ends the run, while a failed renderer install only adds a note to a successful one.
 */
#include "disc/setup_run.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>

#include "core/text.h"

namespace velorum::disc {

namespace {

constexpr std::string_view kRendererNote =
    "GSdx could not be downloaded, so the game cannot start yet. Velorum tries again at the next start.";

// x truncated toward zero and held inside the integer's range; NaN gives 0.
template <class Int, class Float>
Int saturate(Float x) {
  // NaN compares false with both limits, so without this test it would reach the cast, which is
  // undefined for it.
  if (std::isnan(x)) return 0;
  if (x <= static_cast<Float>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  // The largest value can round up when converted: for a 32-bit integer and a float, 2147483647
  // becomes 2147483648. Testing with >= therefore keeps that value out of the cast, where it would
  // overflow.
  if (x >= static_cast<Float>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  return static_cast<Int>(x);
}

// `running` is cleared in the same locked step that stores the outcome, so no reader sees an ended
// run without its result. The report follows after the lock, when the state it announces is
// already in place.
void finish(const SetupRun& run, SetupFinished finished, const std::function<void(SetupState&)>& change) {
  run.host.with([&](SetupFields& fields) {
    fields.setup.running = false;
    change(fields.setup);
  });
  run.host.report(std::move(finished));
}

void fail_run(const SetupRun& run, const SetupError& error) {
  run.host.note(fmt::format("setup stopped: {}", setup_error_log_text(error)));
  const SetupOutcome outcome = outcome_of(error);
  finish(run, SetupFinished{false, outcome.text}, [&](SetupState& setup) { setup.outcome = outcome; });
}

void run_steps(const SetupRun& run) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(run.image, ec);
  // An unreadable size does not stop the run here; it becomes 0, and the byte counts of the
  // preparation then stay 0.
  const std::uint64_t image_size = ec ? 0 : size;
  SetupJob job = make_setup_job(run.dirs, run.image, run.identity, run.cancel, run.free_space);
  job.note = [&run](std::string_view line) { run.host.note(line); };
  SetupProgressReporter reporter(run.host, image_size);
  auto prepared = prepare_game_files(job, [&reporter](const core::Progress& progress) {
    reporter.report(progress.phase, static_cast<float>(progress.fraction()));
  });
  if (!prepared) {
    fail_run(run, prepared.error());
    return;
  }
  const Receipt& receipt = *prepared;
  run.host.note(fmt::format("setup complete: {} v{} image {} (qualified dump: {}) elf {}", receipt.disc.serial,
                            receipt.disc.version, receipt.image ? receipt.image->file : std::string("?"),
                            receipt.qualified_dump, receipt.elf.sha256));
  const std::string note = install_renderer_during_setup(run.dirs, run.host, run.renderer);
  // `ok` is true even when the renderer is missing, because the game files are prepared. The note
  // then marks the renderer step as failed; an empty note marks it done and also clears the last
  // notice.
  finish(run, SetupFinished{true, ""}, [&](SetupState& setup) {
    setup.progress.renderer_step = note.empty() ? "done" : "failed";
    setup.last_notice = note;
    setup.outcome = SetupOutcome{SetupOutcome::Kind::Finished, note};
  });
}

}  // namespace

void SetupProgressReporter::report(std::string_view phase, float fraction) {
  const auto permille = saturate<std::int32_t>(fraction * 1000.0f);
  // Drops repeats within the same tenth of a percent, sparing the lock. The starting value of -1
  // lets a first report at 0 through, and a new phase passes even at an equal fraction.
  if (phase == last_phase_ && permille == last_permille_) return;
  last_phase_ = std::string(phase);
  last_permille_ = permille;
  const bool copying = phase == kPhaseCopying;
  // Computed in double because a float holds only about seven digits, too few for an image of
  // several gigabytes. For example, 4,000,000,000 bytes at 0.25 give 1,000,000,000.
  const std::uint64_t bytes_done =
      copying ? saturate<std::uint64_t>(static_cast<double>(image_size_) * static_cast<double>(fraction)) : 0;
  const std::uint64_t bytes_total = copying ? image_size_ : 0;
  host_.with([&](SetupFields& fields) {
    auto& progress = fields.setup.progress;
    progress.step = std::string(phase);
    progress.fraction = fraction;
    progress.bytes_done = bytes_done;
    progress.bytes_total = bytes_total;
  });
  // A fraction of 0.25 gives 250 and is told as 25 percent; 0.125 gives 125 and only updates the
  // shared state.
  if (fraction >= 1.0f || permille % 10 == 0) {
    host_.report(SetupProgressed{std::string(phase), permille / 10, bytes_done, image_size_});
  }
}

void RendererProgressTracker::track(const core::Progress& progress) {
  std::optional<SetupReport> told;
  host_.with([&](SetupFields& fields) {
    auto& state = fields.setup.progress;
    // A count above 0 marks a download report; a step change comes without counts and falls
    // through to the code below.
    if (progress.done > 0) {
      // A byte count of the download; a total of 0 means none was announced.
      const bool known = progress.total > 0;
      state.renderer_step = "downloading";
      state.bytes_done = progress.done;
      state.bytes_total = progress.total;
      // 50 of 200 bytes give 0.25, told as 25 percent. With no announced total the percentage
      // stays 0, so only the first byte count is told, while the shared state still follows each
      // one.
      state.fraction = known ? static_cast<float>(progress.done) / static_cast<float>(progress.total) : 0.0f;
      const auto percent = saturate<std::int64_t>(state.fraction * 100.0f);
      if (percent != last_percent_) {
        last_percent_ = percent;
        told = RendererDownloaded{percent, progress.done,
                                  known ? std::optional<std::uint64_t>(progress.total) : std::nullopt};
      }
      return;
    }
    state.renderer_step = std::string(progress.phase);
    if (progress.phase == "installing") state.fraction = 1.0f;
    told = RendererStepReached{std::string(progress.phase)};
  });
  // Told once the lock is let go: the program's side may take it again.
  if (told) host_.report(*told);
}

std::string install_renderer_during_setup(const core::DataDirs& dirs, const SetupHost& host,
                                          const RendererInstaller& renderer) {
  if (!renderer.needs_install(dirs)) {
    host.note("GSdx already installed; setup keeps it");
    return {};
  }
  // Clears the counts left by the preparation, so the page does not show them as the download's
  // until the installer first reports.
  host.with([](SetupFields& fields) {
    auto& progress = fields.setup.progress;
    progress.step = "renderer";
    progress.renderer_step = "listing";
    progress.bytes_done = 0;
    progress.bytes_total = 0;
    progress.fraction = 0.0f;
  });
  RendererProgressTracker tracker(host);
  auto installed = renderer.install(dirs, [&tracker](const core::Progress& progress) { tracker.track(progress); });
  if (!installed) {
    // The installer's own error text goes to the log and the report; the player gets the fixed
    // note instead.
    host.note(fmt::format("GSdx not installed during setup: {}", installed.error()));
    host.report(RendererFailed{installed.error()});
    return std::string(kRendererNote);
  }
  host.report(RendererInstalled{*installed});
  return {};
}

// An exception leaving a thread body would end the whole program. Caught here, it becomes a failed
// outcome and `running` is cleared, so setup can be started again.
void run_disc_setup(const SetupRun& run) {
  try {
    run_steps(run);
  } catch (const std::exception& e) {
    fail_run(run, setup_error(SetupError::Kind::IoFailed, e.what()));
  } catch (...) {
    fail_run(run, setup_error(SetupError::Kind::IoFailed, "the setup stopped unexpectedly"));
  }
}

}  // namespace velorum::disc
