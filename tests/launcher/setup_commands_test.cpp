// The setup commands through the launcher's own glue: the shared state, the
// settings file, the real requirement check and the setup thread.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <thread>

#include "core/text.h"
#include "disc/setup_rules.h"
#include "launcher/events.h"
#include "launcher/setup_commands.h"
#include "launcher/updates_commands.h"
#include "platform/env.h"
#include "settings/settings_file.h"
#include "support/renderer_site.h"

#include "launcher_test_support.h"
#include "support/built_paths.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

fs::path reference_iso() { return fs::path(VELORUM_REFERENCE_DISC_DIR) / "reference.iso"; }

// Gives each test a shared state inside its own temporary folder, with the pinned disc identity
// loaded, since the setup commands work on that state and not on arguments.
class SetupGlue : public ::testing::Test {
 protected:
  SetupGlue() {
    auto state = state_in(temp_.path());
    state.user_dirs.config = temp_.path() / "player" / "config";
    state.setup.identity = disc::load_pinned_identity().value();
    shared_ = std::make_shared<SharedAppState>(std::move(state));
  }
  // The variable belongs to the whole process, so a driver chosen by one test would otherwise
  // still be in force for the next.
  ~SetupGlue() override { platform::unset_env("VK_ICD_FILENAMES"); }

  nlohmann::json snapshot() { return app_state(shared_).value(); }
  // Asks every 20 ms and gives up with false after 60 seconds. The state is locked only while the
  // condition is read, never during the sleep, so the setup thread can get at it to finish.
  bool wait_for_run_end() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!shared_->lock()->setup.running) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TempFolder temp_;
  std::shared_ptr<SharedAppState> shared_;
  App app_;
};

TEST_F(SetupGlue, AFirstStartAnswersTheEmptySnapshot) {
  // A copy, so that the state is no longer locked when snapshot() asks for it.
  const auto data = shared_->lock()->data_dirs;
  auto expected = nlohmann::json::parse(R"({
    "game_files": "",
    "game_running": false,
    "migration": {"bytes_done": 0, "bytes_total": 0, "item": "", "notice": "", "problem": false, "running": false},
    "setup": {"bytes_done": 0, "bytes_total": 0, "disc_name": "", "note": "", "problem": "", "progress": 0.0,
              "renderer_step": "", "state": "needed", "step": "copying"},
    "visual_page": null})");
  // This path depends on the temporary folder, so it is filled in after the fixed text is parsed.
  expected["game_files"] = core::path_text(data.root / "disc");
  EXPECT_EQ(snapshot(), expected);
  // Keys in ascending byte order, as the page's other answers.
  EXPECT_TRUE(answer_text(snapshot()).starts_with(R"({"game_files":)"));
  // A progress that is no number reads as none.
  shared_->lock()->setup.progress.fraction = std::numeric_limits<float>::quiet_NaN();
  // The value itself has to be null. A NaN left in the JSON would still count as a number and
  // become null only when written out as text.
  EXPECT_TRUE(snapshot()["setup"]["progress"].is_null());
}

// The keys come as path, serial, version, name. An ordinary JSON object here would sort them and
// put name first, so the exact text is compared.
TEST(SetupPage, AnAcceptedImageIsAnsweredInItsOrder) {
  EXPECT_EQ(
      disc_info_answer({"/discs/Trackfire.iso", "SCUS-90000", "2.00", "Trackfire · USA · v2.00"}).dump(),
      R"({"path":"/discs/Trackfire.iso","serial":"SCUS-90000","version":"2.00","name":"Trackfire · USA · v2.00"})");
}

TEST(SetupPage, TheSetupsReportsAreThePagesEvents) {
  struct Case {
    disc::SetupReport report;
    std::string name;
    std::string payload;
  };
  // One report of each kind, with the variants that change the payload. The step of a renderer
  // event comes from the kind of report, such as "downloading" or "failed". A download of unknown
  // size has null for bytesTotal and 0 percent, so the page must not divide by the total.
  const Case cases[] = {
      {disc::SetupProgressed{"copying", 14, 140000, 1000000}, "setup-progress",
       R"({"bytesDone":140000,"bytesTotal":1000000,"percent":14,"step":"copying"})"},
      {disc::SetupProgressed{"preparing", 100, 0, 0}, "setup-progress",
       R"({"bytesDone":0,"bytesTotal":0,"percent":100,"step":"preparing"})"},
      {disc::RendererStepReached{"listing"}, "renderer-progress", R"({"step":"listing"})"},
      {disc::RendererDownloaded{25, 250, 1000}, "renderer-progress",
       R"({"bytesDone":250,"bytesTotal":1000,"percent":25,"step":"downloading"})"},
      {disc::RendererDownloaded{0, 100, std::nullopt}, "renderer-progress",
       R"({"bytesDone":100,"bytesTotal":null,"percent":0,"step":"downloading"})"},
      {disc::RendererFailed{"release kz7gs-v1.2.5 on GitHub has no file SHA256SUMS"}, "renderer-progress",
       R"({"message":"release kz7gs-v1.2.5 on GitHub has no file SHA256SUMS","step":"failed"})"},
      {disc::RendererInstalled{"1.2.5"}, "renderer-progress", R"({"step":"done","version":"1.2.5"})"},
      {disc::SetupFinished{true, ""}, "setup-finished", R"({"message":"","ok":true})"},
      {disc::SetupFinished{false, "Setup was cancelled. Nothing was changed."}, "setup-finished",
       R"({"message":"Setup was cancelled. Nothing was changed.","ok":false})"},
  };
  for (const auto& c : cases) {
    // Collects whatever is sent, and the comparison with a list of one shows that a report causes
    // exactly one event, not none and not two.
    std::vector<std::pair<std::string, std::string>> sent;
    send_setup_event(
        [&](std::string_view name, const nlohmann::json& payload) { sent.emplace_back(name, payload.dump()); },
        c.report);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{c.name, c.payload}})) << c.payload;
    // The name must also be among the events the page is known to accept.
    EXPECT_TRUE(is_page_event(c.name)) << c.name;
  }
}

TEST_F(SetupGlue, TheSharedStateIsWhatTheSetupSees) {
  shared_->lock()->migration_status.running = true;
  // The host is made once and must follow the shared state as it changes: the same host refuses
  // while game files are being moved and accepts once the flag is cleared.
  const auto host = setup_host(std::nullopt, shared_);
  EXPECT_EQ(disc::check_chosen_disc(host, reference_iso()).error(), disc::kMovingGameFiles);
  shared_->lock()->migration_status.running = false;
  auto info = disc::check_chosen_disc(host, reference_iso());
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(shared_->lock()->settings.disc_path, reference_iso());
  // The accepted image is saved with the settings.
  const auto saved = settings::load_settings(core::settings_file_path(shared_->lock()->user_dirs));
  EXPECT_EQ(saved.settings.disc_path, reference_iso());
  EXPECT_EQ(snapshot()["setup"]["disc_name"], "reference.iso");
}

// A refusal sets the state and the problem but does not touch the accepted image. After a good
// choice the second refusal still shows reference.iso, while the first, with nothing accepted
// before, shows an empty name.
TEST_F(SetupGlue, TheSnapshotFollowsTheChoiceOfAnImage) {
  const auto host = setup_host(std::nullopt, shared_);
  const auto other = fs::path(VELORUM_REFERENCE_DISC_DIR) / "variants" / "other-disc.iso";
  auto refused = disc::check_chosen_disc(host, other);
  ASSERT_FALSE(refused);
  auto setup = snapshot()["setup"];
  EXPECT_EQ(setup["state"], "wrong_disc");
  EXPECT_EQ(setup["problem"], refused.error());
  EXPECT_EQ(setup["disc_name"], "");

  ASSERT_TRUE(disc::check_chosen_disc(host, reference_iso()));
  setup = snapshot()["setup"];
  EXPECT_EQ(setup["state"], "needed");
  EXPECT_EQ(setup["problem"], "");
  EXPECT_EQ(setup["disc_name"], "reference.iso");

  ASSERT_FALSE(disc::check_chosen_disc(host, other));
  setup = snapshot()["setup"];
  EXPECT_EQ(setup["state"], "wrong_disc");
  EXPECT_EQ(setup["disc_name"], "reference.iso");
}

TEST_F(SetupGlue, WithoutVulkanTheStartIsRefusedAndTheStateSaysWhy) {
  // Names a driver file that does not exist, so the Vulkan loader finds no driver to start.
  platform::set_env("VK_ICD_FILENAMES", "/nonexistent/icd.json");
  // Without a chosen image the start would be refused for that reason first and never reach the
  // Vulkan check.
  shared_->lock()->settings.disc_path = reference_iso();
  auto refused = setup_start(app_, shared_);
  ASSERT_FALSE(refused);
  if (vulkan_answers()) {
    EXPECT_TRUE(refused.error().starts_with("Vulkan did not start on this PC")) << refused.error();
  }
  // The same sentence has to show up in three places: the answer to the caller, the problem in the
  // snapshot and the last line of the log.
  const auto json = snapshot();
  EXPECT_EQ(json["setup"]["state"], "failed");
  EXPECT_EQ(json["setup"]["problem"], refused.error());
  EXPECT_EQ(log_texts(shared_->lock()->data_dirs).back(), "system requirement not met: " + refused.error());
}

TEST_F(SetupGlue, AStartedSetupRunsOnItsThreadAndEndsDone) {
  // Points the Vulkan loader at the driver built for the tests, so the requirement check can pass
  // without a graphics card.
  platform::set_env("VK_ICD_FILENAMES", VELORUM_VULKAN_STAND_IN);
  if (!vulkan_answers()) GTEST_SKIP() << "no Vulkan device answers here: the setup stops at the requirement check";
  // A usable renderer is in place, so the run keeps it and needs no service.
  test::TempDir site_dir;
  test::ReleaseStandIn server(site_dir / "site");
  test::RendererSite site(server);
  site.publish({1, 2, 5}, test::renderer_package());
  fs::create_directories(temp_.path() / "launcher");
  ASSERT_TRUE(updates::install_renderer_from(site.source(), shared_->lock()->data_dirs, temp_.path() / "launcher", {}));

  // A start with no image is refused and leaves no run behind, because the next start succeeds
  // once the path is set.
  EXPECT_EQ(setup_start(app_, shared_).error(), "Choose your disc image first.");
  shared_->lock()->settings.disc_path = reference_iso();
  ASSERT_TRUE(setup_start(app_, shared_));
  auto during = snapshot()["setup"];
  EXPECT_EQ(during["state"], "checking");
  EXPECT_EQ(during["disc_name"], "reference.iso");
  EXPECT_EQ(during["problem"], "");
  // Only one run at a time: the second start is turned down while the first is still on its
  // thread.
  EXPECT_EQ(setup_start(app_, shared_).error(), "Setup is already running.");
  // The results below are written by the setup thread, so they may be read only after running has
  // gone back to false.
  ASSERT_TRUE(wait_for_run_end());
  const auto json = snapshot();
  EXPECT_EQ(json["setup"]["state"], "done") << json;
  // While the setup ran this was the file name; after it ends the name of the recognised disc
  // takes its place.
  EXPECT_EQ(json["setup"]["disc_name"], "Trackfire · USA · v2.00");
  EXPECT_EQ(json["setup"]["renderer_step"], "done");
  EXPECT_EQ(json["setup"]["note"], "");
  {
    // The inner block lets go of the state before setup_cancel needs it.
    auto state = shared_->lock();
    EXPECT_TRUE(disc::is_setup_ready(state->setup, state->data_dirs));
  }
  // A cancel while no run goes on is dropped by the next start.
  EXPECT_TRUE(setup_cancel(shared_));
  // With no run to stop, the cancel mark simply stays set.
  EXPECT_TRUE(shared_->lock()->setup.cancel.cancelled());
}

TEST_F(SetupGlue, ARendererSwitchBeforeSetupStartsNothing) {
  start_renderer_switch(app_, shared_);
  // Nothing should happen, so there is no event to wait for. The pause gives a wrongly started
  // thread time to leave a gs folder or a log line behind.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(shared_->lock()->data_dirs.root / "gs"));
  EXPECT_TRUE(log_texts(shared_->lock()->data_dirs).empty());
}

}  // namespace
}  // namespace velorum::launcher
