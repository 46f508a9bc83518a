// The install runs: the start-up upkeep of version.json and the install of a
// missing renderer, the install after a renderer switch, and one install at a
// time, against the stand-in release service.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/paths.h"
#include "platform/env.h"
#include "support/launcher_log.h"
#include "support/launcher_site.h"
#include "updates/install.h"
#include "updates/version_file.h"

namespace velorum::updates {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ReleaseStandIn;
using test::RendererSite;
using test::TempDir;
using test::write_text;

using Event = UpdateReport;

class InstallRuns : public ::testing::Test {
 protected:
  InstallRuns() : server_(dir_ / "site"), site_(server_), launchers_(test::launcher_site(server_)) {
    // The update code finds the service through this variable, so it has to be set before any run.
    platform::set_env("VELORUM_RELEASE_API", server_.base());
    dirs_.root = dir_ / "data";
    fs::create_directories(launcher_);
  }
  // The variable belongs to the whole process; left set, it would send later tests to a service
  // that has stopped.
  ~InstallRuns() override { platform::unset_env("VELORUM_RELEASE_API"); }

  // The host holds a pointer to the fixture and must not outlive it. Reports are added under the
  // lock; the tests read events_ without it, once the run has returned.
  UpdatesHost recorder() {
    UpdatesHost host;
    host.tell = [this](const UpdateReport& report) {
      std::lock_guard hold(lock_);
      events_.push_back(report);
    };
    return host;
  }
  // The offers of the one report of the start-up check.
  std::vector<UpdateOffer> offered(std::size_t at) const { return std::get<UpdatesOffered>(events_.at(at)).offers; }
  // One launcher start. Reports add up over several starts, so a test clears events_ when it wants
  // those of the next start alone.
  void run(bool setup_ready, std::optional<core::Version> skip_launcher = std::nullopt,
           std::optional<core::Version> skip_renderer = std::nullopt) {
    run_launch_updates({dirs_, setup_ready, skip_launcher, skip_renderer, launcher_}, recorder());
  }
  std::vector<std::string> log() const { return test::log_lines(dirs_.root); }
  fs::path version_json() const { return launcher_ / "version.json"; }
  static Event step(std::string_view text) { return RendererStep{std::string(text)}; }

  TempDir dir_;
  ReleaseStandIn server_;
  RendererSite site_;
  RendererSite launchers_;
  core::DataDirs dirs_;
  fs::path launcher_ = dir_ / "launcher";
  std::mutex lock_;
  std::vector<Event> events_;
};

TEST_F(InstallRuns, AFirstStartWritesAFreshVersionFileAndInstallsNothingBeforeSetup) {
  // A renderer is on offer, so it is the missing setup, and not an empty release list, that keeps
  // it from being installed.
  site_.publish({1, 2, 5}, test::renderer_package());
  run(false);
  // The values are the schema, the launcher's version, the renderer's version, here none, and the
  // settings schema.
  EXPECT_EQ(read_text(version_json()), version_file_text({1, "1.2.5", std::nullopt, 7}));
  EXPECT_TRUE(events_.empty());
  EXPECT_FALSE(fs::exists(dirs_.root / "gs"));
  // The update check reads both release lists, and downloads nothing.
  EXPECT_EQ(site_.requested_paths(), (std::vector<std::string>{"/repos/quillon/kz7-staticrecomp/releases",
                                                               "/repos/quillon/velorum-gs/releases", "/requests"}));
}

// Each unreadable file is kept, a later one beside the earlier, never over it.
TEST_F(InstallRuns, AnUnreadableVersionFileIsKeptAsBadAndReplaced) {
  // The second round meets the file kept by the first, so its own copy must take the next free
  // name.
  const std::pair<std::string, std::string> rounds[] = {{"{ broken", "version.json.bad"},
                                                        {"{ broken again", "version.json.bad-2"}};
  for (const auto& [text, kept_as] : rounds) {
    write_text(version_json(), text);
    run(false);
    EXPECT_EQ(read_text(version_json()), version_file_text({1, "1.2.5", std::nullopt, 7}));
    const auto lines = log();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with("version.json: ")) << lines.back();
    EXPECT_TRUE(lines.back().ends_with(fmt::format("; kept as {} and replaced", kept_as))) << lines.back();
  }
  // Checked after both rounds, so that a second copy written over the first would be seen.
  for (const auto& [text, kept_as] : rounds) EXPECT_EQ(read_text(launcher_ / kept_as), text);
}

TEST_F(InstallRuns, AVersionFileOfANewerLauncherIsLeftAsItIs) {
  // Schema 3 is above the 1 this launcher writes. The file may hold things it does not know, so it
  // must come through byte for byte.
  const std::string newer = R"({"schema": 3, "velorum": "3.0.0"})";
  write_text(version_json(), newer);
  run(false);
  EXPECT_EQ(read_text(version_json()), newer);
  EXPECT_FALSE(fs::exists(launcher_ / "version.json.bad"));
  EXPECT_EQ(log(), std::vector<std::string>{"version.json is schema 3, newer than this launcher; left as it is"});
}

TEST_F(InstallRuns, TheFileIsBroughtUpToDateOnlyWhenSomethingChanged) {
  site_.publish({1, 2, 1}, test::renderer_package());
  // Puts renderer 1.2.1 in place first, so that the start below has an installed version to
  // record.
  ASSERT_TRUE(install_renderer_from(site_.source(), dirs_, launcher_, {}));
  // Wrong in two places: an older launcher version and no renderer. One start corrects both, to
  // 1.2.5 and 1.2.1.
  write_text(version_json(), R"({"schema":1,"velorum":"1.2.4","kz7gs":null,"settings_schema":7})");
  run(false);
  EXPECT_EQ(read_text(version_json()), version_file_text({1, "1.2.5", "1.2.1", 7}));
  EXPECT_EQ(log().back(), "version.json says Velorum 1.2.4, the program is 1.2.5; using 1.2.5");

  // The values are right but the keys stand in another order. Comparing the text, and not the
  // values, shows that the file was not written again.
  const std::string same = R"({"velorum":"1.2.5","kz7gs":"1.2.1","settings_schema":7,"schema":1})";
  write_text(version_json(), same);
  run(false);
  EXPECT_EQ(read_text(version_json()), same);

  // Without a verified renderer the recorded one stays.
  fs::remove(dirs_.root / "gs" / "current.txt");
  // The recorded 1.2.0 differs from the 1.2.1 installed earlier. With current.txt gone the record
  // can neither be confirmed nor corrected, so it stays and is not set to null.
  write_text(version_json(), R"({"schema":1,"velorum":"1.2.5","kz7gs":"1.2.0","settings_schema":7})");
  run(false);
  EXPECT_EQ(parse_version_file(read_text(version_json())).value().renderer, "1.2.0");
}

TEST_F(InstallRuns, AStartAfterSetupInstallsAMissingRendererAndRecordsIt) {
  site_.publish({1, 2, 5}, test::renderer_package());
  run(true);
  // The whole list is compared, so byte counts must not show up as events of their own.
  EXPECT_EQ(events_, (std::vector<Event>{step("listing"), step("downloading"), step("installing"), step("done")}));
  EXPECT_EQ(read_text(version_json()), version_file_text({1, "1.2.5", "1.2.5", 7}));
  EXPECT_EQ(log().back(), "kz7-gs 1.2.5 ready");
  ASSERT_TRUE(installed_renderer(core::renderer_folder(dirs_)));

  // The second start finds the renderer in place and nothing newer to offer, so it reports nothing
  // at all.
  events_.clear();
  run(true);
  EXPECT_TRUE(events_.empty());
}

TEST_F(InstallRuns, AFailedStartInstallIsOnlyLogged) {
  // The release has its package but no SHA256SUMS. Without a digest to check against, the install
  // must stop.
  site_.add({"kz7gs-v1.2.5", false, false, {{asset_name(true, {1, 2, 5}), "x"}}, ""});
  run(true);
  // The reports end at "downloading", with no step or event for the failure; only the log tells of
  // it.
  EXPECT_EQ(events_, (std::vector<Event>{step("listing"), step("downloading")}));
  EXPECT_EQ(log().back(), "kz7-gs not installed at launch: release kz7gs-v1.2.5 on GitHub has no file SHA256SUMS");
  // The version file is still written, without a renderer, so a failed install does not hold up
  // its upkeep.
  EXPECT_EQ(read_text(version_json()), version_file_text({1, "1.2.5", std::nullopt, 7}));
}

TEST_F(InstallRuns, TheStartUpCheckOffersWhatIsNewerAndNotSkipped) {
  site_.publish({1, 2, 5}, test::renderer_package());
  // 1.2.6 is one above the running 1.2.5, so the launcher has an offer from the first start on.
  launchers_.add(test::launcher_release({1, 2, 6}, "setup"));
  // Before setup no renderer is installed: its offer is never sent.
  run(false);
  ASSERT_EQ(events_.size(), 1u);
  ASSERT_TRUE(std::holds_alternative<UpdatesOffered>(events_[0]));
  ASSERT_EQ(offered(0).size(), 1u);
  EXPECT_EQ(offered(0)[0].stream, ReleaseStream::Launcher);
  EXPECT_EQ(offered(0)[0].latest, (core::Version{1, 2, 6}));

  // After setup: installed, then offered when a newer one is out.
  events_.clear();
  run(true);
  // Guards the next line: with fewer than two events, size() - 2 would wrap round to a huge index.
  ASSERT_GE(events_.size(), 2u);
  EXPECT_EQ(events_[events_.size() - 2], step("done"));
  EXPECT_TRUE(std::holds_alternative<UpdatesOffered>(events_.back()));
  // An installed renderer is not replaced at start-up. 1.3.0 is only offered, and the single event
  // below shows that no install step ran.
  site_.publish({1, 3, 0}, test::renderer_package());
  events_.clear();
  run(true);
  ASSERT_EQ(events_.size(), 1u);
  const auto offers = offered(0);
  ASSERT_EQ(offers.size(), 2u);
  EXPECT_EQ(offers[0].stream, ReleaseStream::Launcher);
  // An offer carries the installed version, the new one, the release notes and the name of the
  // file to download.
  EXPECT_EQ(offers[1], (UpdateOffer{ReleaseStream::Renderer, core::Version{1, 2, 5}, core::Version{1, 3, 0},
                                    "notes of kz7gs-v1.3.0", asset_name(true, {1, 3, 0})}));

  // Skipped versions are not offered again at start-up; a newer one is.
  events_.clear();
  // Both newest versions are skipped. An empty offer list is not sent, so there is no event.
  run(true, core::Version{1, 2, 6}, core::Version{1, 3, 0});
  EXPECT_TRUE(events_.empty());
  // Skipping covers the named version only: 1.2.7 is offered although 1.2.6 is still skipped.
  launchers_.add(test::launcher_release({1, 2, 7}, "setup"));
  run(true, core::Version{1, 2, 6}, core::Version{1, 3, 0});
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(offered(0)[0].latest, (core::Version{1, 2, 7}));
}

TEST_F(InstallRuns, AFailedFeedIsLoggedAndTheOtherStreamIsStillOffered) {
  // Takes away the launcher's release list on the service, so that only this one of the two feeds
  // fails.
  fs::remove(server_.root() / "repos" / std::string(kLauncherRepository) / "releases");
  site_.publish({1, 2, 5}, test::renderer_package());
  // Installs 1.2.5 first; the second start then has something to compare 1.3.0 with.
  run(true);
  site_.publish({1, 3, 0}, test::renderer_package());
  events_.clear();
  run(true);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(offered(0)[0].stream, ReleaseStream::Renderer);
  EXPECT_TRUE(log().back().starts_with("update check: launcher: release list: ")) << log().back();
}

TEST_F(InstallRuns, ARendererSwitchReportsItsResult) {
  // A stable release, but 1.2.0 is below the lowest version accepted, 1.2.1, so it counts as none.
  site_.add({"kz7gs-v1.2.0", false, false, {}, ""});
  switch_renderer(dirs_, recorder(), launcher_);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_.back(),
            (Event{RendererSwitched{false,
                                    "GSdx could not be installed (no stable release of quillon/velorum-gs at or above "
                                    "1.2.1). The game cannot start until GSdx is installed: check your internet "
                                    "connection and choose GSdx again to retry."}}));
  // The log gets the bare cause, while the message for the player adds what to do next.
  EXPECT_EQ(
      log().back(),
      "GSdx not installed after the switch in Settings: no stable release of quillon/velorum-gs at or above 1.2.1");

  // Choosing the renderer again after a failure works as soon as a fitting release is out; the
  // failed try leaves nothing behind that blocks it.
  site_.publish({1, 2, 5}, test::renderer_package());
  events_.clear();
  switch_renderer(dirs_, recorder(), launcher_);
  EXPECT_EQ(events_.back(), (Event{RendererSwitched{true, "GSdx installed successfully"}}));
}

TEST_F(InstallRuns, InstallsRunOneAtATime) {
  // 2 << 20 is 2,097,152 bytes. The larger package makes the first install last longer, so the two
  // threads are more likely to meet.
  site_.publish({1, 2, 5}, test::renderer_package(std::string(2 << 20, 'p')));
  std::mutex order_lock;
  std::vector<std::pair<int, std::string>> order;
  auto install_as = [&](int who) {
    return install_renderer_from(site_.source(), dirs_, launcher_, [&, who](const core::Progress& p) {
      // How many byte counts arrive is not fixed, so only the named phases are kept; their number
      // can then be checked exactly.
      if (is_byte_count(p)) return;
      // Both threads report into the same list.
      std::lock_guard hold(order_lock);
      order.emplace_back(who, std::string(p.phase));
    });
  };
  // Each thread writes only its own result, and both are read after the joins, so they need no
  // lock.
  std::expected<InstalledRenderer, std::string> first, second;
  std::thread a([&] { first = install_as(1); });
  std::thread b([&] { second = install_as(2); });
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  // One whole install, then the other one finds it in place.
  ASSERT_EQ(order.size(), 4u);
  // Either thread may come first, so the entries are compared with each other and not with 1 or 2.
  // The first three are one install's listing, downloading and installing; the fourth is the
  // other's listing, after which it has nothing left to do.
  EXPECT_EQ(order[0].first, order[1].first);
  EXPECT_EQ(order[1].first, order[2].first);
  EXPECT_NE(order[3].first, order[0].first);
  EXPECT_EQ(order[3].second, "listing");
}

TEST(InstallSteps, StepTextsForThePage) {
  EXPECT_EQ(renderer_step_text({"listing"}), "listing");
  EXPECT_EQ(renderer_step_text({"downloading"}), "downloading");
  EXPECT_EQ(renderer_step_text({"installing"}), "installing");
  // The same phase with byte counts gives no text, so the page gets one step for a download and
  // not one for every block. An unknown phase gives none either.
  EXPECT_FALSE(renderer_step_text({"downloading", 5, 10}));
  EXPECT_FALSE(renderer_step_text({"other"}));
  EXPECT_NE(launcher_folder(), fs::path());
}

}  // namespace
}  // namespace velorum::updates
