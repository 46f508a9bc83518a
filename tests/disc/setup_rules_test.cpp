// The rules of the setup commands and the page's view of the setup state.
#include <gtest/gtest.h>

#include "core/paths.h"
#include "core/text.h"
#include "disc/setup_rules.h"
#include "reference_disc.h"
#include "setup_host.h"
#include "setup_run.h"
#include "support/launcher_log.h"

namespace velorum::disc {
namespace {

namespace fs = std::filesystem;
using test::TestSetupHost;

// Checks how the setup commands accept or refuse a disc image or a start, and how the setup state
// is turned into what the page shows. The command tests fill in a `TestSetupHost`, pass its
// callbacks to a command, then read back the fields, the count of saves and the log file in a
// temporary data folder. Refusals differ in what they leave behind: some become the stored outcome
// and a log line, others are only returned. The last tests call the text, view and readiness
// functions directly, without a host.
class SetupCommands : public ::testing::Test {
 protected:
  // The identity comes from the generated disc's own documents, so `reference.iso` is accepted
  // whatever identity the build carries.
  SetupCommands() {
    host_->dirs.root = dir_ / "data";
    host_->setup.identity = test::reference_identity();
  }
  std::vector<std::string> log() const { return test::log_lines(host_->dirs.root); }
  // The callbacks keep a plain pointer to `*host_`, so the returned host must not outlive the
  // fixture.
  SetupHost host() const { return host_->host(); }
  test::TempDir dir_;
  std::shared_ptr<TestSetupHost> host_ = std::make_shared<TestSetupHost>();
};

TEST_F(SetupCommands, AnAcceptedImageIsKeptAndClearsAnEarlierOutcome) {
  host_->setup.outcome = {SetupOutcome::Kind::Rejected, "earlier"};
  auto info = check_chosen_disc(host(), test::reference_iso());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->path, core::path_text(test::reference_iso()));
  EXPECT_EQ(info->serial, "SCUS-90000");
  EXPECT_EQ(info->version, "2.00");
  EXPECT_EQ(info->name, "Trackfire · USA · v2.00");
  EXPECT_EQ(host_->disc_path, test::reference_iso());
  EXPECT_EQ(host_->setup.outcome, SetupOutcome{});
  // Accepting stores the new path and asks for one settings save; a refusal leaves the path alone
  // and asks for none.
  EXPECT_EQ(host_->saves, 1);
  EXPECT_EQ(log(), std::vector<std::string>{"disc accepted: SCUS-90000 v2.00 (" +
                                            core::path_text(test::reference_iso()) + ")"});
  // Written once the lock is let go, as every line of the setup.
  EXPECT_EQ(host_->logged_under_lock(), std::vector<bool>{false});
}

TEST_F(SetupCommands, ARefusedImageKeepsTheLastAcceptedOne) {
  // A marker path that must survive the refusal; the image under test is a different one.
  host_->disc_path = "/discs/accepted.iso";
  const auto image = test::variant_iso("region-sles");
  auto refused = check_chosen_disc(host(), image);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("This disc is not supported yet.")) << refused.error();
  EXPECT_EQ(host_->disc_path, fs::path("/discs/accepted.iso"));
  EXPECT_EQ(host_->setup.outcome, (SetupOutcome{SetupOutcome::Kind::Rejected, refused.error()}));
  EXPECT_EQ(host_->saves, 0);
  EXPECT_EQ(log(), std::vector<std::string>{"disc rejected (" + core::path_text(image) + "): " + refused.error()});
  EXPECT_EQ(host_->logged_under_lock(), std::vector<bool>{false});
}

TEST_F(SetupCommands, AnImageInTheLaunchersOwnDiscFolderIsRefused) {
  // The name differs from `SCUS-90000.iso`, the name of the prepared copy, so it is the folder
  // that causes the refusal. The content is the reference image, which is accepted from elsewhere.
  const fs::path image = core::setup_disc_folder(host_->dirs) / "SCUS-90000-2.iso";
  fs::create_directories(image.parent_path());
  fs::copy_file(test::reference_iso(), image);
  auto refused = check_chosen_disc(host(), image);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "This file is in the folder where Velorum keeps its own copy of the disc. Please choose your disc image "
            "from another folder.");
  EXPECT_FALSE(host_->disc_path);
  EXPECT_EQ(host_->setup.outcome, (SetupOutcome{SetupOutcome::Kind::Rejected, refused.error()}));
  EXPECT_EQ(log(), std::vector<std::string>{"disc rejected (" + core::path_text(image) + "): " + refused.error()});
}

TEST_F(SetupCommands, ChoosingWaitsForARunOrAMoveWithoutAnyTrace) {
  host_->setup.running = true;
  EXPECT_EQ(check_can_choose(host()).error(), "Setup is already running.");
  EXPECT_EQ(check_chosen_disc(host(), test::reference_iso()).error(), "Setup is already running.");
  // Cleared before `moving` is set, so that each of the two conditions is shown to block the
  // choice on its own.
  host_->setup.running = false;
  EXPECT_TRUE(check_can_choose(host()));
  host_->moving = true;
  EXPECT_EQ(check_chosen_disc(host(), test::reference_iso()).error(),
            "Velorum is moving its game files to the install folder. Wait until it has finished.");
  // Unlike a rejected image, a choice made at the wrong moment stores no outcome and writes no log
  // line.
  EXPECT_EQ(host_->setup.outcome, SetupOutcome{});
  EXPECT_FALSE(host_->disc_path);
  EXPECT_TRUE(log().empty());
}

TEST_F(SetupCommands, AnUnmetRequirementRefusesFirstAndBecomesTheOutcome) {
  host_->requirements = std::unexpected("No graphics card with Vulkan was found.");
  // Two reasons to refuse now hold at once. Getting the requirement's text back, and not "Setup is
  // already running.", shows that the probe is consulted first.
  host_->setup.running = true;
  auto refused = begin_setup(host(), host_->probe());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No graphics card with Vulkan was found.");
  EXPECT_EQ(host_->setup.outcome, (SetupOutcome{SetupOutcome::Kind::Failed, refused.error()}));
  EXPECT_EQ(log(), std::vector<std::string>{"system requirement not met: No graphics card with Vulkan was found."});
  EXPECT_EQ(host_->logged_under_lock(), std::vector<bool>{false});
  // Called after the log checks, so nothing it may write can disturb the expected single line.
  EXPECT_EQ(check_cpu_requirement(host(), host_->probe()).error(), refused.error());
}

TEST_F(SetupCommands, StartRefusalsInTheirOrder) {
  const std::string earlier_notice = "a notice";
  host_->setup.last_notice = earlier_notice;
  EXPECT_EQ(begin_setup(host(), host_->probe()).error(), "Choose your disc image first.");
  host_->disc_path = test::reference_iso();
  host_->moving = true;
  EXPECT_EQ(begin_setup(host(), host_->probe()).error(),
            "Velorum is moving its game files to the install folder. Wait until it has finished.");
  // `moving` is still true here, so this answer shows that a run in progress is reported ahead of
  // a move.
  host_->setup.running = true;
  EXPECT_EQ(begin_setup(host(), host_->probe()).error(), "Setup is already running.");
  // These refusals are only returned: no log line, and the earlier notice stays. An unmet
  // requirement, in contrast, is logged and stored.
  EXPECT_TRUE(log().empty());
  EXPECT_EQ(host_->setup.last_notice, earlier_notice);
}

TEST_F(SetupCommands, AnAcceptedStartResetsTheFieldsAndDropsAnEarlierCancel) {
  host_->disc_path = test::reference_iso();
  host_->setup.outcome = {SetupOutcome::Kind::Failed, "earlier"};
  // Each field differs from its starting value, so a field that the start forgot to reset would
  // show up in the comparison below.
  host_->setup.progress = {"renderer", "failed", 5, 10, 0.5f};
  host_->setup.last_notice = "kept";
  cancel_setup(host());
  // Cancelling marks the token the state holds at that moment. The start has to put a new token in
  // its place, or the new run would begin already cancelled.
  const auto earlier = host_->setup.cancel;
  EXPECT_TRUE(earlier.cancelled());

  auto run = begin_setup(host(), host_->probe());
  ASSERT_TRUE(run) << run.error();
  EXPECT_TRUE(host_->setup.running);
  EXPECT_EQ(host_->setup.outcome, SetupOutcome{});
  EXPECT_EQ(host_->setup.progress, (SetupProgress{"copying", "", 0, 0, 0.0f}));
  EXPECT_EQ(host_->setup.last_notice, "kept");
  EXPECT_FALSE(run->cancel.cancelled());
  EXPECT_TRUE(run->cancel.same_as(host_->setup.cancel));
  EXPECT_EQ(run->image, test::reference_iso());
  EXPECT_EQ(run->identity, host_->setup.identity);
  EXPECT_EQ(run->dirs.root, host_->dirs.root);

  // The run and the state share one token, so a cancel that goes through the state reaches the
  // run.
  cancel_setup(host());
  EXPECT_TRUE(run->cancel.cancelled());
}

TEST(SetupStatusText, DebugTextsNameTheVariantAndItsFields) {
  EXPECT_EQ(debug_setup_status({SetupStatus::Kind::NotSetUp}), "NotSetUp");
  SetupStatus missing{SetupStatus::Kind::Missing};
  // Holds both characters that need escaping: each quote gains a backslash, and the single
  // backslash at the end becomes two.
  missing.reason = "the \"disc\" copy is gone\\";
  EXPECT_EQ(debug_setup_status(missing), R"(Missing { reason: "the \"disc\" copy is gone\\" })");
  SetupStatus ready{SetupStatus::Kind::Ready, "/d/SCUS-90000.iso", "SCUS-90000", "2.00"};
  EXPECT_EQ(debug_setup_status(ready),
            R"(Ready { image: "/d/SCUS-90000.iso", serial: "SCUS-90000", version: "2.00" })");
}

TEST(SetupSnapshot, TheFirstMatchingRuleGivesStateProblemAndDiscName) {
  SetupStatus missing{SetupStatus::Kind::Missing};
  missing.reason = "disc copy missing";
  const SetupStatus statuses[] = {
      {SetupStatus::Kind::NotSetUp}, {SetupStatus::Kind::Ready, "/d/SCUS-90000.iso", "SCUS-90000", "2.00"}, missing};
  // The values index `statuses`, so both must keep the same order.
  enum Status { NotSetUp, Ready, Missing };
  const std::optional<fs::path> chosen = fs::path("/discs/Trackfire.iso");
  using K = SetupOutcome::Kind;
  struct Case {
    bool running;
    K kind;
    const char* text;
    Status status;
    const char* state;
    const char* problem;
    const char* disc_name;
    const char* note;
  };
  // The rows go from the strongest rule to the weakest. A run in progress wins even over a ready
  // setup; a ready setup hides an old rejection; then come the rejected and failed outcomes with
  // their own text as the problem. A finished outcome without ready files means files are missing,
  // as does the status Missing, whose reason is added in brackets. Only with none of these is the
  // state "needed". A finished outcome's text appears as the note, not as the problem.
  const Case cases[] = {
      {true, K::Rejected, "r", Ready, "checking", "", "Trackfire.iso", ""},
      {false, K::Rejected, "r", Ready, "done", "", "Trackfire · USA · v2.00", ""},
      {false, K::Finished, "note", Ready, "done", "", "Trackfire · USA · v2.00", "note"},
      {false, K::Rejected, "r", NotSetUp, "wrong_disc", "r", "Trackfire.iso", ""},
      {false, K::Failed, "f", Missing, "failed", "f", "Trackfire.iso", ""},
      {false, K::Finished, "", NotSetUp, "files_missing", "Game files missing. Choose your disc image again.",
       "Trackfire.iso", ""},
      {false, K::None, "", Missing, "files_missing",
       "Game files missing (disc copy missing). Choose your disc image again.", "Trackfire.iso", ""},
      {false, K::None, "", NotSetUp, "needed", "", "Trackfire.iso", ""},
  };
  for (const auto& c : cases) {
    SetupState setup;
    setup.running = c.running;
    setup.outcome = {c.kind, c.text};
    const auto view = setup_view(setup, statuses[c.status], chosen);
    EXPECT_EQ(view.state, c.state) << view.state;
    EXPECT_EQ(view.problem, c.problem) << view.state;
    EXPECT_EQ(view.disc_name, c.disc_name) << view.state;
    EXPECT_EQ(view.note, c.note) << view.state;
  }
}

TEST(SetupSnapshot, AFirstStartAnswersTheEmptySetup) {
  const auto view = setup_view(SetupState{}, {SetupStatus::Kind::NotSetUp}, std::nullopt);
  EXPECT_EQ(view.state, "needed");
  EXPECT_EQ(view.step, "copying");
  EXPECT_EQ(view.fraction, 0.0f);
  EXPECT_EQ(view.bytes_done, 0u);
  EXPECT_EQ(view.bytes_total, 0u);
  EXPECT_EQ(view.renderer_step, "");
  EXPECT_EQ(view.disc_name, "");
  EXPECT_EQ(view.problem, "");
  EXPECT_EQ(view.note, "");
}

TEST(SetupReady, NoSetupIsReadyWhileARunGoesOn) {
  test::TempDir dir;
  test::SetupRun prepared;
  ASSERT_TRUE(prepared.run());
  // The same folder that `prepared` wrote into, so the disc copy and the prepared files are found
  // there.
  core::DataDirs dirs{prepared.dir / "data"};
  SetupState setup;
  setup.identity = test::reference_identity();
  EXPECT_TRUE(is_setup_ready(setup, dirs));
  // Only the flag changes; the files on disk are still complete.
  setup.running = true;
  EXPECT_FALSE(is_setup_ready(setup, dirs));
  EXPECT_FALSE(is_setup_ready(SetupState{.identity = test::reference_identity()}, core::DataDirs{dir / "data"}));
}

}  // namespace
}  // namespace velorum::disc
