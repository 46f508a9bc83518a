// The setup run: progress thinning, the renderer step and whole runs on the
// reference disc with the renderer from the stand-in release service.
#include <gtest/gtest.h>

#include <regex>

#include "core/paths.h"
#include "disc/setup_run.h"
#include "reference_disc.h"
#include "setup_host.h"
#include "support/launcher_log.h"
#include "support/renderer_site.h"
#include "updates/install.h"

namespace velorum::disc {
namespace {

namespace fs = std::filesystem;
using test::TestSetupHost;

core::Progress step(std::string_view phase) { return {phase, 0, 0}; }
// A `total` of 0 stands for a download whose size is not known.
core::Progress bytes(std::uint64_t done, std::uint64_t total) { return {"downloading", done, total}; }

// Returns the variant type, not `SetupProgressed`, so the result compares directly with entries of
// `reports()`.
SetupReport progress_event(std::string_view step, int percent, std::uint64_t done, std::uint64_t total) {
  return SetupProgressed{std::string(step), percent, done, total};
}

TEST(SetupProgress, TheStateFollowsTenthsAndTheReportWholePercents) {
  struct Step {
    std::string_view phase;
    float fraction;
    bool state_changes;
    // Empty when the step must send no report.
    std::optional<int> event_percent;
  };
  // Fractions are cut down to whole permille, not rounded. The state changes when that number
  // does, and a report goes out only when the new number is a multiple of ten: 0.125 gives 125 and
  // changes the state alone, while 0.14 gives 140 and also sends 14 %. Cutting keeps 0.9999 at
  // 999, so 100 % is not sent before the phase has ended.
  const Step steps[] = {
      {"copying", 0.0f, true, 0},       // the first report always counts
      {"copying", 0.0f, false, {}},     // nothing changed
      {"copying", 0.1234f, true, {}},   // permille 123
      {"copying", 0.1239f, false, {}},  // still 123
      {"copying", 0.125f, true, {}},    // 125
      {"copying", 0.131f, true, {}},    // jumps over 130: 13 % is never sent
      {"copying", 0.14f, true, 14},     // 140
      {"copying", 1.0f, true, 100},     // the end of a phase always
      {"checking", 0.0f, true, 0},      // a new phase
      {"checking", 0.9999f, true, {}},  // 999
      {"checking", 1.0f, true, 100},    // 1000
      {"preparing", 0.5f, true, 50},
  };
  TestSetupHost test_host;
  const SetupHost host = test_host.host();
  // The image size turns a fraction into bytes: 0.125 of 1000000 is 125000.
  SetupProgressReporter reporter(host, 1000000);
  // Set by the first row, which expects a change, before any row compares against it.
  SetupProgress last;
  for (const auto& step : steps) {
    // Leaves only this step's reports to compare. It also empties the lock records, which is why
    // the check after the loop sees one entry, from the last row.
    test_host.clear_reports();
    reporter.report(step.phase, step.fraction);
    const auto now = test_host.snapshot().progress;
    const bool copying = step.phase == "copying";
    const auto done = copying ? static_cast<std::uint64_t>(1000000.0 * static_cast<double>(step.fraction)) : 0;
    if (step.state_changes) {
      EXPECT_EQ(now.step, step.phase);
      EXPECT_EQ(now.fraction, step.fraction) << step.phase << " " << step.fraction;
      EXPECT_EQ(now.bytes_done, done);
      EXPECT_EQ(now.bytes_total, copying ? 1000000u : 0u);
    } else {
      // The whole progress stays as it was, fraction included: after 0.1239 the state still holds
      // 0.1234.
      EXPECT_EQ(now, last) << step.phase << " " << step.fraction;
    }
    last = now;
    if (step.event_percent) {
      // The report carries the image size in each phase, whereas the state's total is 0 outside
      // "copying".
      EXPECT_EQ(test_host.reports(),
                (std::vector<SetupReport>{progress_event(step.phase, *step.event_percent, done, 1000000)}))
          << step.phase << " " << step.fraction;
    } else {
      EXPECT_TRUE(test_host.reports().empty()) << step.phase << " " << step.fraction;
    }
  }
  EXPECT_EQ(test_host.told_under_lock(), std::vector<bool>{false});
}

TEST(SetupProgress, AnUnknownImageSizeGivesZeroCounts) {
  TestSetupHost test_host;
  const SetupHost host = test_host.host();
  SetupProgressReporter reporter(host, 0);
  // The percentage does not depend on the size, so 50 % is still reported.
  reporter.report("copying", 0.5f);
  EXPECT_EQ(test_host.snapshot().progress.bytes_done, 0u);
  EXPECT_EQ(test_host.snapshot().progress.bytes_total, 0u);
  EXPECT_EQ(test_host.reports(), (std::vector<SetupReport>{progress_event("copying", 50, 0, 0)}));
}

TEST(RendererProgress, ByteCountsAndStepsReachTheStateAndTheProgram) {
  TestSetupHost test_host;
  const SetupHost host = test_host.host();
  RendererProgressTracker tracker(host);
  tracker.track(step("listing"));
  tracker.track(step("downloading"));
  // A count is reported only when its whole percent is new: 1 of 1000 gives 0 and is sent, 5 gives
  // 0 again and is not, 250 gives 25 and is sent, 259 stays at 25 and is not.
  tracker.track(bytes(1, 1000));
  tracker.track(bytes(5, 1000));
  tracker.track(bytes(250, 1000));
  tracker.track(bytes(259, 1000));
  auto state = test_host.snapshot().progress;
  EXPECT_EQ(state.renderer_step, "downloading");
  // The state follows each count, including 259, which sent no report.
  EXPECT_EQ(state.bytes_done, 259u);
  EXPECT_EQ(state.bytes_total, 1000u);
  EXPECT_FLOAT_EQ(state.fraction, 0.259f);
  tracker.track(step("installing"));
  state = test_host.snapshot().progress;
  EXPECT_EQ(state.renderer_step, "installing");
  // A step that follows the download fills the bar but leaves the last byte counts standing.
  EXPECT_EQ(state.fraction, 1.0f);
  EXPECT_EQ(state.bytes_done, 259u);

  auto sent = [](int percent, std::uint64_t done) { return RendererDownloaded{percent, done, 1000}; };
  EXPECT_EQ(test_host.reports(),
            (std::vector<SetupReport>{RendererStepReached{"listing"}, RendererStepReached{"downloading"}, sent(0, 1),
                                      sent(25, 250), RendererStepReached{"installing"}}));
  // Each is told once the lock is let go, which the program may take again.
  for (bool held : test_host.told_under_lock()) EXPECT_FALSE(held);
}

TEST(RendererProgress, ADownloadWithoutATotalSendsOneByteEvent) {
  TestSetupHost test_host;
  const SetupHost host = test_host.host();
  RendererProgressTracker tracker(host);
  // No "downloading" step comes first and none is reported: a report with bytes is passed on as a
  // count, not as a step. Without a total the percent stays 0, so the second count is held back.
  tracker.track(bytes(100, 0));
  tracker.track(bytes(900, 0));
  EXPECT_EQ(test_host.reports(), (std::vector<SetupReport>{RendererDownloaded{0, 100, std::nullopt}}));
  EXPECT_EQ(test_host.snapshot().progress.bytes_total, 0u);
  EXPECT_EQ(test_host.snapshot().progress.fraction, 0.0f);
}

// Whole runs: the reference disc into a fresh data folder, the renderer from
// the stand-in service into it.
class SetupRuns : public ::testing::Test {
 protected:
  SetupRuns() : server_(dir_ / "site"), site_(server_) {
    host_->dirs.root = dir_ / "data";
    host_->setup.identity = test::reference_identity();
    // These tests call the run directly and not through `begin_setup`, so the fields that an
    // accepted start would set are filled in by hand.
    host_->setup.running = true;
    host_->setup.progress.step = "copying";
    fs::create_directories(dir_ / "launcher");
  }

  SetupRun make_run(const fs::path& image = test::reference_iso()) {
    // The run gets the host's own cancel token, so cancelling one cancels the other.
    SetupRun run{host_->dirs, image, test::reference_identity(), host_->setup.cancel, host_->host()};
    run.renderer.needs_install = [](const core::DataDirs& dirs) {
      return updates::renderer_needs_install(core::renderer_folder(dirs));
    };
    run.renderer.install = [this](const core::DataDirs& dirs,
                                  const core::ProgressFn& progress) -> std::expected<std::string, std::string> {
      auto installed = updates::install_renderer_from(site_.source(), dirs, dir_ / "launcher", progress);
      if (!installed) return std::unexpected(installed.error());
      return core::version_text(installed->version);
    };
    return run;
  }
  std::vector<std::string> log() const { return test::log_lines(host_->dirs.root); }
  // The renderer step's reports, which each name a step but the byte counts.
  std::vector<SetupReport> renderer_reports() {
    std::vector<SetupReport> out;
    for (const auto& report : host_->reports()) {
      // Works by exclusion: a report of any kind other than these two counts as the renderer's.
      if (!std::holds_alternative<SetupProgressed>(report) && !std::holds_alternative<SetupFinished>(report))
        out.push_back(report);
    }
    return out;
  }

  // The order matters: `server_` is built on a folder in `dir_`, and `site_` on `server_`.
  test::TempDir dir_;
  test::ReleaseStandIn server_;
  test::RendererSite site_;
  std::shared_ptr<TestSetupHost> host_ = std::make_shared<TestSetupHost>();
};

TEST_F(SetupRuns, ASuccessfulRunPreparesTheFilesAndInstallsTheRenderer) {
  site_.publish({1, 2, 5}, test::renderer_package());
  run_disc_setup(make_run());
  const auto setup = host_->snapshot();
  EXPECT_FALSE(setup.running);
  EXPECT_EQ(setup.outcome, (SetupOutcome{SetupOutcome::Kind::Finished, ""}));
  // The state ends on "renderer", although the last `SetupProgressed` below is for "preparing":
  // the renderer step sends reports of its own kinds.
  EXPECT_EQ(setup.progress.step, "renderer");
  EXPECT_EQ(setup.progress.renderer_step, "done");
  EXPECT_EQ(setup.last_notice, "");
  EXPECT_EQ(current_setup_status(setup, host_->dirs).kind, SetupStatus::Kind::Ready);
  EXPECT_TRUE(updates::installed_renderer(core::renderer_folder(host_->dirs)));

  const auto progress = host_->reports_of<SetupProgressed>();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(SetupReport(progress.front()), progress_event("copying", 0, 0, fs::file_size(test::reference_iso())));
  EXPECT_EQ(progress.back().step, "preparing");
  EXPECT_EQ(progress.back().percent, 100);
  const auto renderer = renderer_reports();
  // Listing, downloading, at least one byte count, installing and installed. The number of counts
  // can vary, so the closing entries are looked up from the end.
  ASSERT_GE(renderer.size(), 5u);
  EXPECT_EQ(renderer[0], SetupReport(RendererStepReached{"listing"}));
  EXPECT_EQ(renderer[1], SetupReport(RendererStepReached{"downloading"}));
  EXPECT_EQ(renderer[renderer.size() - 2], SetupReport(RendererStepReached{"installing"}));
  EXPECT_EQ(renderer.back(), SetupReport(RendererInstalled{"1.2.5"}));
  EXPECT_EQ(host_->reports().back(), SetupReport(SetupFinished{true, ""}));

  const auto lines = log();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex("setup complete: SCUS-90000 v2\\.00 image SCUS-90000\\.iso "
                                                    "\\(qualified dump: true\\) elf [0-9a-f]{64}")))
      << lines[0];
  // This line does not pass through the host's log callback: the log has at least two lines, but
  // the callback recorded one.
  EXPECT_EQ(lines.back(), "kz7-gs 1.2.5 ready");
  // The run's own line, written with the lock let go.
  EXPECT_EQ(host_->logged_under_lock(), std::vector<bool>{false});
}

TEST_F(SetupRuns, AUsableRendererIsKept) {
  site_.publish({1, 2, 5}, test::renderer_package());
  // Installs the same release beforehand, so `needs_install` finds a usable renderer and the run
  // has nothing to fetch.
  ASSERT_TRUE(updates::install_renderer_from(site_.source(), host_->dirs, dir_ / "launcher", {}));
  run_disc_setup(make_run());
  const auto setup = host_->snapshot();
  // The step never moves on to "renderer", yet the renderer step is marked done.
  EXPECT_EQ(setup.progress.step, "preparing");
  EXPECT_EQ(setup.progress.renderer_step, "done");
  EXPECT_TRUE(renderer_reports().empty());
  EXPECT_EQ(log().back(), "GSdx already installed; setup keeps it");
  EXPECT_EQ(host_->logged_under_lock(), (std::vector<bool>{false, false}));
}

TEST_F(SetupRuns, AFailedRendererInstallIsANoteOfAFinishedSetup) {
  // This release lacks the file SHA256SUMS, so the installation fails once the release has been
  // found.
  site_.add({"kz7gs-v1.2.5", false, false, {}, ""});
  run_disc_setup(make_run());
  const std::string note =
      "GSdx could not be downloaded, so the game cannot start yet. Velorum tries again at the next start.";
  const auto setup = host_->snapshot();
  EXPECT_EQ(setup.outcome, (SetupOutcome{SetupOutcome::Kind::Finished, note}));
  EXPECT_EQ(setup.progress.renderer_step, "failed");
  EXPECT_EQ(setup.last_notice, note);
  const auto reports = host_->reports();
  ASSERT_GE(reports.size(), 2u);
  // The exact cause goes to this report and to the log, while the outcome and the notice carry the
  // friendlier text. The closing report still says success, with an empty text.
  EXPECT_EQ(reports[reports.size() - 2],
            SetupReport(RendererFailed{"release kz7gs-v1.2.5 on GitHub has no file SHA256SUMS"}));
  EXPECT_EQ(reports.back(), SetupReport(SetupFinished{true, ""}));
  EXPECT_EQ(log().back(), "GSdx not installed during setup: release kz7gs-v1.2.5 on GitHub has no file SHA256SUMS");
  EXPECT_EQ(host_->logged_under_lock(), (std::vector<bool>{false, false}));
}

TEST_F(SetupRuns, FailedRunsBecomeRejectedOrFailedOutcomes) {
  struct Case {
    std::string what;
    fs::path image;
    std::function<void(SetupRun&)> change;
    SetupOutcome::Kind kind;
    // Compared as a prefix, so an empty text matches any message and the row checks only the kind.
    std::string message;
  };
  const Case cases[] = {
      {"cancelled", test::reference_iso(), [](SetupRun& run) { run.cancel.cancel(); }, SetupOutcome::Kind::Failed,
       "Setup was cancelled. Nothing was changed."},
      {"another disc", test::variant_iso("other-disc"), {}, SetupOutcome::Kind::Rejected, ""},
      {"modified", test::variant_iso("changed-padding-byte"), {}, SetupOutcome::Kind::Rejected, ""},
      {"no space", test::reference_iso(),
       [](SetupRun& run) { run.free_space = [](const fs::path&) { return std::optional<std::uint64_t>(1000); }; },
       SetupOutcome::Kind::Failed, "Not enough free space"},
  };
  for (const auto& c : cases) {
    // The run before has cleared this flag.
    host_->setup.running = true;
    host_->clear_reports();
    auto run = make_run(c.image);
    // The token from `make_run` is shared with the host. Cancelling it in the first row would also
    // cancel the runs of all later rows.
    run.cancel = core::CancelToken{};
    if (c.change) c.change(run);
    run_disc_setup(run);
    const auto setup = host_->snapshot();
    EXPECT_FALSE(setup.running) << c.what;
    EXPECT_EQ(setup.outcome.kind, c.kind) << c.what << ": " << setup.outcome.text;
    EXPECT_TRUE(setup.outcome.text.starts_with(c.message)) << c.what << ": " << setup.outcome.text;
    EXPECT_EQ(host_->reports().back(), SetupReport(SetupFinished{false, setup.outcome.text})) << c.what;
    // The log file keeps growing over the rows, unlike the host's records, so only its last line
    // belongs to this run.
    EXPECT_EQ(log().back(), "setup stopped: " + setup.outcome.text) << c.what;
    EXPECT_EQ(host_->logged_under_lock(), std::vector<bool>{false}) << c.what;
    EXPECT_NE(current_setup_status(setup, host_->dirs).kind, SetupStatus::Kind::Ready) << c.what;
    // The rows share one data folder, so anything a failed run left there would show here.
    EXPECT_FALSE(fs::exists(host_->dirs.root / "prepared")) << c.what;
  }
}

}  // namespace
}  // namespace velorum::disc
