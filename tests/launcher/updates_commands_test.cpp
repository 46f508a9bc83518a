// The update commands and the launch-tasks thread through the launcher's own
// glue: the shared state, the settings file, the stand-in release service.
#include <gtest/gtest.h>

#include <mutex>

#include "core/text.h"
#include "launcher/launch_tasks.h"
#include "launcher/updates_commands.h"
#include "platform/env.h"
#include "settings/settings_file.h"
#include "support/launcher_site.h"

#include "launcher_test_support.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// One event as the page would receive it, kept with the log's length so that events and log lines
// can be put in order.
struct Event {
  std::string name;
  nlohmann::json payload;
  std::size_t log_lines = 0;  // how many lines the log had when it was sent
};

class UpdatesGlue : public ::testing::Test {
 protected:
  UpdatesGlue()
      : server_(temp_.path() / "site"), launchers_(velorum::test::launcher_site(server_)), renderers_(server_) {
    platform::set_env("VELORUM_RELEASE_API", server_.base());
    auto state = state_in(temp_.path());
    state.user_dirs.config = temp_.path() / "player" / "config";
    shared_ = std::make_shared<SharedAppState>(std::move(state));
  }
  ~UpdatesGlue() override { platform::unset_env("VELORUM_RELEASE_API"); }

  core::DataDirs dirs() { return shared_->lock()->data_dirs; }
  // The sender keeps a pointer to the fixture and must not outlive it. It also locks the shared
  // state through dirs(), so code that sends an event must not be holding that lock.
  EventSender recorder() {
    return [this](std::string_view name, const nlohmann::json& payload) {
      std::lock_guard hold(lock_);
      events_.push_back({std::string(name), payload, log_texts(dirs()).size()});
    };
  }
  // A running game as the state holds one; only its presence is looked at.
  void game_runs(bool running) {
    // The pointer shares ownership of an int but carries a GameChild address, so it tests as
    // non-null and frees just the int. It must never be dereferenced.
    auto placeholder = std::make_shared<int>(0);
    shared_->lock()->game.child =
        running ? std::shared_ptr<game::GameChild>(placeholder, reinterpret_cast<game::GameChild*>(placeholder.get()))
                : nullptr;
  }

  TempFolder temp_;
  velorum::test::ReleaseStandIn server_;
  velorum::test::RendererSite launchers_;
  velorum::test::RendererSite renderers_;
  std::shared_ptr<SharedAppState> shared_;
  std::mutex lock_;
  std::vector<Event> events_;
};

TEST_F(UpdatesGlue, ASkippedVersionIsSavedWithTheSettings) {
  // A leading "v" is accepted. The values are read back from the file, which shows that the skip
  // was saved and not merely kept in memory.
  ASSERT_TRUE(skip_update("launcher", "v1.2.6", shared_));
  ASSERT_TRUE(skip_update("renderer", "1.3.0", shared_));
  const auto saved = settings::load_settings(core::settings_file_path(shared_->lock()->user_dirs)).settings;
  EXPECT_EQ(saved.skip_launcher, (core::Version{1, 2, 6}));
  EXPECT_EQ(saved.skip_renderer, (core::Version{1, 3, 0}));

  // Stream names are case-sensitive and a version needs three numbers. A refused call leaves the
  // earlier skip of 1.2.6 in place.
  EXPECT_EQ(skip_update("Launcher", "1.2.7", shared_).error(), "unknown update stream 'Launcher'");
  EXPECT_EQ(skip_update("launcher", "1.2", shared_).error(), "'1.2' is not a version");
  EXPECT_EQ(shared_->lock()->settings.skip_launcher, (core::Version{1, 2, 6}));

  // A settings file that cannot be written is logged; the skip still holds.
  write_text(temp_.path() / "a file", "x");
  shared_->lock()->user_dirs.config = temp_.path() / "a file" / "config";
  ASSERT_TRUE(skip_update("launcher", "1.2.8", shared_));
  EXPECT_EQ(shared_->lock()->settings.skip_launcher, (core::Version{1, 2, 8}));
  EXPECT_TRUE(log_texts(dirs()).back().starts_with("settings not saved: ")) << log_texts(dirs()).back();
}

TEST_F(UpdatesGlue, TheCheckShowsSkippedVersionsToo) {
  launchers_.add(velorum::test::launcher_release({1, 2, 6}, "setup"));
  // The skip is stored first, and the requested check still has to list 1.2.6. The renderer is
  // null because none is installed in the temporary folder.
  ASSERT_TRUE(skip_update("launcher", "1.2.6", shared_));
  auto reply = check_updates(shared_);
  ASSERT_TRUE(reply);
  ASSERT_EQ((*reply)["offers"].size(), 1u);
  EXPECT_EQ((*reply)["offers"][0]["latest"], "1.2.6");
  EXPECT_EQ((*reply)["renderer"], nullptr);
}

TEST_F(UpdatesGlue, ARendererUpdateIsRefusedWhileAGameRunsAndAppliedOnceItEnded) {
  renderers_.publish({1, 2, 5}, velorum::test::renderer_package());
  const updates::SelfUpdateServices host{.launcher = temp_.path() / "launcher"};
  game_runs(true);
  EXPECT_EQ(apply_update_with(recorder(), host, "renderer", shared_).error(),
            "Close the game before updating the renderer.");
  EXPECT_EQ(apply_update_with(recorder(), host, "launcher", shared_).error(),
            "Close the game before updating Velorum.");
  // The refusal comes before any work: no event was sent and no renderer folder was created. The
  // same call succeeds once the game is gone, and its last event is the finish report.
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(dirs().root / "gs"));

  game_runs(false);
  auto reply = apply_update_with(recorder(), host, "renderer", shared_);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ((*reply)["message"], "kz7-gs 1.2.5 is ready.");
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back().name, "update-finished");
  EXPECT_TRUE(updates::installed_renderer(core::renderer_folder(dirs())));
}

TEST_F(UpdatesGlue, TheLaunchTasksMoveThenFlattenThenCheckEachReportingItsOwnWay) {
  const fs::path root = temp_.path();
  // Game data of a previous install, texture replacements for a renderer
  // that reads Textures itself, and a newer launcher on the feed.
  write_text(root / "previous" / "runtime" / "card.ps2", "CARD");
  write_text(dirs().root / "gs" / "current.txt", "1.2.1");
  write_text(dirs().root / "Textures" / "replacements" / "a.png", "A");
  launchers_.add(velorum::test::launcher_release({1, 2, 6}, "setup"));
  // The renderer feed fails: the check logs it, and still offers the launcher.
  fs::remove(server_.root() / "repos" / "quillon" / "velorum-gs" / "releases");
  fs::create_directories(root / "launcher");

  const LaunchTasks tasks{.events = recorder(), .previous_data_dir = root / "previous", .launcher = root / "launcher"};
  // Runs on the test's own thread, so the log, the files and the events can be read as soon as it
  // returns.
  check_renderer_at_launch(tasks, shared_);

  const auto log = log_texts(dirs());
  // Gives the index of the first log line with this start, or log.size() when there is none. The
  // ASSERT_LT checks therefore prove that each line exists before their order is compared.
  auto first = [&](std::string_view start) {
    const auto at =
        std::find_if(log.begin(), log.end(), [&](const std::string& line) { return line.starts_with(start); });
    return static_cast<std::size_t>(at - log.begin());
  };
  const std::size_t moved = first("large data: ");
  const std::size_t flattened = first("textures: moved 1 item(s)");
  const std::size_t checked = first("update check: renderer: ");
  ASSERT_LT(moved, log.size()) << ::testing::PrintToString(log);
  ASSERT_LT(flattened, log.size()) << ::testing::PrintToString(log);
  ASSERT_LT(checked, log.size()) << ::testing::PrintToString(log);
  EXPECT_LT(moved, flattened);
  EXPECT_LT(flattened, checked);

  // The move told the page through the migration status; the update work by its event, last.
  const auto status = shared_->lock()->migration_status;
  EXPECT_FALSE(status.running);
  EXPECT_NE(status.notice.find("Game files moved"), std::string::npos) << status.notice;
  EXPECT_EQ(read_text(dirs().root / "runtime" / "card.ps2"), "CARD");
  EXPECT_EQ(read_text(dirs().root / "Textures" / "a.png"), "A");
  // The move and the flatten send no event of their own, so the offer is the single one.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].name, "update-available");
  EXPECT_EQ(events_[0].payload["offers"][0]["latest"], "1.2.6");
  // An index compared with a count: if the check's line is at index 4, the log had at least 5
  // lines when the event was sent, so the failure was logged first.
  EXPECT_GT(events_[0].log_lines, checked);
  EXPECT_TRUE(fs::exists(root / "launcher" / "version.json"));
}

TEST(UpdatePayloads, OffersAndTheCheckReplyAsThePageReadsThem) {
  const updates::UpdateOffer launcher{
      updates::ReleaseStream::Launcher, core::Version{1, 2, 5}, {1, 2, 6}, "n", "Velorum-Setup-1.2.6.exe"};
  const updates::UpdateOffer renderer{updates::ReleaseStream::Renderer, std::nullopt, {1, 3, 0}, "", "kz7-gs.zip"};
  EXPECT_EQ(offer_payload(renderer), nlohmann::json::parse(R"({"stream": "renderer", "installed": null,
    "latest": "1.3.0", "notes": "", "package": "kz7-gs.zip", "update": false})"));
  EXPECT_EQ(offers_payload({launcher}), nlohmann::json::parse(R"([{"stream": "launcher",
    "installed": "1.2.5", "latest": "1.2.6", "notes": "n", "package": "Velorum-Setup-1.2.6.exe", "update": true}])"));
  EXPECT_EQ(check_updates_reply({{}, {}, true, core::Version{1, 2, 5}, std::nullopt}).dump(),
            R"({"errors":[],"launcher":"1.2.5","offers":[],"renderer":null,"upToDate":true})");
  EXPECT_EQ(check_updates_reply({{launcher}, {"e"}, false, core::Version{1, 2, 5}, core::Version{1, 2, 1}}),
            (nlohmann::json{{"offers", offers_payload({launcher})},
                            {"errors", {"e"}},
                            {"upToDate", false},
                            {"launcher", "1.2.5"},
                            {"renderer", "1.2.1"}}));
}

// Each expected text is the event name, a space and the payload with its keys in sorted order.
// Comparing the whole list shows that one report sends exactly one event.
TEST(UpdatePayloads, EachReportIsItsEventWithItsPayload) {
  const updates::UpdateOffer offer{updates::ReleaseStream::Launcher, core::Version{1, 2, 5}, {1, 2, 6}, "n", "p"};
  const std::pair<updates::UpdateReport, std::string> cases[] = {
      {updates::RendererStep{"downloading-launcher"}, R"(renderer-progress {"step":"downloading-launcher"})"},
      {updates::UpdatesOffered{{offer}},
       R"(update-available {"offers":[{"installed":"1.2.5","latest":"1.2.6","notes":"n","package":"p",)"
       R"("stream":"launcher","update":true}]})"},
      {updates::RendererSwitched{true, "GSdx installed successfully"},
       R"(renderer-switched {"message":"GSdx installed successfully","ok":true,"renderer":"pcsx2"})"},
      {updates::UpdateFinished{updates::ReleaseStream::Renderer, false, "no"},
       R"(update-finished {"message":"no","ok":false,"stream":"renderer"})"},
      {updates::UpdateFinished{updates::ReleaseStream::Launcher, true, "Setup started."},
       R"(update-finished {"message":"Setup started.","ok":true,"stream":"launcher"})"},
  };
  for (const auto& [report, sent] : cases) {
    std::vector<std::string> events;
    const auto host = updates_host([&events](std::string_view name, const nlohmann::json& payload) {
      events.push_back(std::string(name) + " " + payload.dump());
      // The name must also be one that is_page_event accepts, so a renamed event fails here even
      // if its payload is right.
      EXPECT_TRUE(is_page_event(name)) << name;
    });
    host.report(report);
    EXPECT_EQ(events, std::vector<std::string>{sent});
  }
}

}  // namespace
}  // namespace velorum::launcher
