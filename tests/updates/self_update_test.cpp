// Applying an offer against the stand-in release service: the renderer
// install with its events, and the launcher's self-update up to the start of
// its setup program, with the three ways of starting it scripted.
#include "updates/self_update.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <mutex>

#include "core/paths.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/process_info.h"
#include "support/launcher_log.h"
#include "support/launcher_site.h"

namespace velorum::updates {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::RendererSite;

using Event = UpdateReport;

const std::string kSetup = "the setup program's bytes";

// The tests set the scripted results before calling apply_update, then read what the callbacks
// recorded. Both release sites sit on the one server_, and nothing here opens a real setup
// program.
class ApplyUpdate : public ::testing::Test {
 protected:
  ApplyUpdate() : server_(dir_ / "site"), launchers_(test::launcher_site(server_)), renderers_(server_) {
    // Environment variables belong to the whole process, so the destructor removes them. Otherwise
    // a later test in the same process would still be pointed at this fixture's server and folder.
    platform::set_env("VELORUM_RELEASE_API", server_.base());
    // The folder has to exist before staging_folders() is called, because fs::directory_iterator
    // throws on a missing one.
    fs::create_directories(temp_);
    // The system's folder for temporary files, as each system finds it.
    for (auto name : {"TMPDIR", "TMP", "TEMP"}) platform::set_env(name, temp_.string());
    dirs_.root = dir_ / "data";
  }
  ~ApplyUpdate() override {
    platform::unset_env("VELORUM_RELEASE_API");
    for (auto name : {"TMPDIR", "TMP", "TEMP"}) platform::unset_env(name);
  }

  // A host whose setup starts are scripted: the elevated start fails as
  // told, the direct start and the opener as told.
  UpdatesHost reporter() {
    UpdatesHost h;
    // The lock guards the appends only. Tests read events_ without it, which relies on no report
    // arriving once apply_update has returned.
    h.tell = [this](const UpdateReport& report) {
      std::lock_guard hold(lock_);
      events_.push_back(report);
    };
    return h;
  }
  // Builds a new set of services for each call. The callbacks capture this and look up elevated_,
  // direct_, opener_ and install_dir_ when they run, so a test may change those between calls; the
  // launcher's folder is copied here.
  SelfUpdateServices host() {
    SelfUpdateServices h;
    h.exit_app = [this] { ++exits_; };
    // The three callbacks are given by position: elevated, direct, opener. The elevated one fails
    // with a number, the other two with text.
    h.starter = {[this](const platform::HeldProgram& setup,
                        const std::vector<std::string>& arguments) -> std::expected<void, std::uint32_t> {
                   tried_.push_back("elevated");
                   // Negated, so true means closed. The opener adds no entry, so closed_ lines up
                   // with tried_ only for the elevated and direct starts.
                   closed_.push_back(!platform::open_to_same_user());
      // The bytes the elevated start gets: on Linux the sealed copy's.
#ifdef _WIN32
                   started_ = {setup.path(), read_text(setup.path()), arguments};
#else
                   // Reading through the held descriptor gives the bytes of the file that is
                   // really held, whatever now lies at the path. The path is recorded only for its
                   // name and folder.
                   started_ = {setup.path(), read_text(fmt::format("/proc/self/fd/{}", setup.native())), arguments};
#endif
                   return elevated_;
                 },
                 [this](const fs::path&, const std::vector<std::string>&) -> std::expected<void, std::string> {
                   tried_.push_back("direct");
                   closed_.push_back(!platform::open_to_same_user());
                   return direct_;
                 },
                 [this](const fs::path&) -> std::expected<void, std::string> {
                   tried_.push_back("opener");
                   return opener_;
                 }};
    // Doubles as a hook. apply_update asks for the installer's folder once the setup is staged and
    // before it is started, so before_start_ can tamper with the staged file in between.
    h.install_dir = [this] {
      if (before_start_) before_start_();
      return install_dir_;
    };
    h.launcher = launcher_;
    h.opener_wait = std::chrono::milliseconds(0);
    return h;
  }

  // Lists everything directly inside temp_, whatever its name, so an empty result means the update
  // left nothing there at all.
  std::vector<fs::path> staging_folders() const {
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(temp_)) folders.push_back(entry.path());
    return folders;
  }
  // The log grows over all updates of one test, since they share dirs_.root. That is why later
  // checks look at its last lines and not at the whole.
  std::vector<std::string> log() const { return test::log_lines(dirs_.root); }

  // Members are built in the order they are declared: temp_, launcher_ and server_ need dir_, and
  // both sites need server_. Moving dir_ or server_ below its users would hand them an unbuilt
  // object.
  test::TempDir dir_;
  fs::path temp_ = dir_ / "tmp";
  fs::path launcher_ = dir_ / "Program Files" / "Velorum";
  test::ReleaseStandIn server_;
  RendererSite launchers_;
  RendererSite renderers_;
  core::DataDirs dirs_;
  std::mutex lock_;
  std::vector<Event> events_;
  int exits_ = 0;
  std::vector<std::string> tried_;
  // Whether each start ran with the launcher closed to its own user.
  std::vector<bool> closed_;
  struct Started {
    fs::path program;
    std::string bytes;
    std::vector<std::string> arguments;
  };
  // Filled by the elevated start alone. When that start fails and the direct one takes over, this
  // still shows what the elevated one was given.
  std::optional<Started> started_;
  // A default std::expected<void, E> holds success, so a start works unless a test sets an error
  // for it.
  std::expected<void, std::uint32_t> elevated_;
  std::expected<void, std::string> direct_;
  std::expected<void, std::string> opener_;
  std::optional<std::string> install_dir_;
  std::function<void()> before_start_;
};

TEST_F(ApplyUpdate, ALauncherUpdateStagesVerifiesStartsTheSetupAndEndsTheLauncher) {
  launchers_.add(test::launcher_release({1, 2, 4}, "old"));
  // The running version is 1.2.5, so 1.2.4 is too old and 1.2.6 is the one to take. 1.3.0 is
  // higher but marked as a prerelease, so it must be passed over.
  launchers_.add(test::launcher_release({1, 2, 6}, kSetup));
  launchers_.add({"v1.3.0", true, false, {}, ""});
  // A failure other than a declined prompt moves on to the direct start, which succeeds here by
  // default, so the opener is not tried.
  elevated_ = std::unexpected(5u);
  // The installer's folder, as the registry may write it.
  install_dir_ = " " + core::ascii_lower(core::path_text(launcher_)) + "\\ ";

  auto reply = apply_update("launcher", false, dirs_, reporter(), host());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "Velorum 1.2.6 setup started.");
  EXPECT_EQ(exits_, 1);
  // The finished event carries a fixed text, while the version number appears only in the reply.
  EXPECT_EQ(events_, (std::vector<Event>{RendererStep{"downloading-launcher"},
                                         UpdateFinished{ReleaseStream::Launcher, true, "Setup started."}}));
  EXPECT_EQ(tried_, (std::vector<std::string>{"elevated", "direct"}));
  // Closed to the user's other programs from staging until the setup started (Linux).
#ifdef _WIN32
  EXPECT_EQ(closed_, (std::vector<bool>{false, false}));
#else
  EXPECT_EQ(closed_, (std::vector<bool>{true, true}));
#endif
  EXPECT_TRUE(platform::open_to_same_user());

  // The setup ran from a fresh private folder, with the launcher's own folder text.
  ASSERT_TRUE(started_);
  // The 1.2.4 release holds "old", so these bytes also prove that the right release was
  // downloaded.
  EXPECT_EQ(started_->bytes, kSetup);
  EXPECT_EQ(started_->program.filename(), asset_name(false, {1, 2, 6}));
  const fs::path folder = started_->program.parent_path();
  EXPECT_EQ(folder.parent_path(), temp_);
  EXPECT_TRUE(folder.filename().string().starts_with("Velorum-update-")) << folder;
  // The installer's folder was lower-cased, padded with spaces and given a trailing backslash, and
  // still counted as the same one. The argument takes its text from launcher_, and the space in
  // "Program Files" does not split it.
  EXPECT_EQ(started_->arguments, (std::vector<std::string>{"/S", "/UPDATE", "/D=" + core::path_text(launcher_)}));
#ifndef _WIN32
  // The folder must have exactly the owner's three rights. For the file only the group's and
  // others' bits are checked, and the owner's are left open.
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(started_->program).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none);
#endif
  EXPECT_EQ(log(),
            (std::vector<std::string>{"Velorum 1.2.6 setup verified; starting it",
                                      "setup arguments: /S /UPDATE /D=" + core::path_text(launcher_),
                                      "the elevated start of the setup failed (Win32 error 5); trying a direct start",
                                      "setup started (OutsideJob)"}));

  // Another update gets a folder of its own; without the installer's folder
  // the setup shows its pages.
  install_dir_ = core::path_text(dir_ / "elsewhere");
  elevated_ = {};
  ASSERT_TRUE(apply_update("launcher", false, dirs_, reporter(), host()));
  // The first folder is still there, because a started setup needs its file after the launcher has
  // gone. That makes two folders at the end of this test.
  EXPECT_NE(started_->program.parent_path(), folder);
  EXPECT_TRUE(started_->arguments.empty());
  // The arguments are logged just before the line about the start, so they are the last line but
  // one.
  EXPECT_EQ(log()[log().size() - 2], "setup arguments: none (interactive)");
  EXPECT_EQ(log().back(), "setup started (Elevated)");
  EXPECT_EQ(staging_folders().size(), 2u);
}

TEST_F(ApplyUpdate, ASetupChangedAfterItsCheckIsNeverStarted) {
  launchers_.add(test::launcher_release({1, 2, 6}, kSetup));
  // The staged file is overwritten after it has passed its first check, so only a second check
  // just before the start can notice. The digest is compared again there, and the reply is the
  // same as for a bad download.
  before_start_ = [this] {
    for (const auto& folder : staging_folders()) test::write_text(folder / asset_name(false, {1, 2, 6}), "changed");
  };
  auto reply = apply_update("launcher", false, dirs_, reporter(), host());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Velorum could not be updated: " + asset_name(false, {1, 2, 6}) +
                               " does not match its SHA-256 (corrupt or changed download).");
  EXPECT_TRUE(tried_.empty());
  EXPECT_EQ(exits_, 0);
  EXPECT_TRUE(staging_folders().empty());
  // Restoring kill-on-close shows that it had already been lifted for the start, and that a
  // refusal at this late point undoes it.
  EXPECT_EQ(log().back(), "kill-on-close restored after the setup did not start");
}

TEST_F(ApplyUpdate, EveryFailedLauncherUpdateIsAnErrorReplyThatLeavesNothingBehind) {
  const std::string package = asset_name(false, {1, 2, 6});
  // Each arrange runs after the loop has reset the site and the scripted results, so it states
  // only what differs from an empty site where every start succeeds.
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;  // exact, or the start of it when it ends in "..."
  };
  // This removes the list file itself, not just its entries. The loop's write_list() puts it back
  // for the next case.
  const std::vector<Case> cases = {
      {"no release list", [&] { fs::remove(server_.root() / "repos" / std::string(kLauncherRepository) / "releases"); },
       "Velorum could not be updated: the release list of Velorum on GitHub could not be read (HTTP status 404)."},
      {"only prereleases and old ones",
       [&] {
         // Neither counts, for different reasons: 0.9.0 is not marked as a prerelease but is too
         // old, and 1.0.0 is marked as one.
         launchers_.add({"v0.9.0", false, false, {}, ""});
         launchers_.add({"v1.0.0", true, false, {}, ""});
       },
       "Velorum could not be updated: GitHub has no stable Velorum release."},
      {"the newest stable is this version",
       [&] {
         launchers_.add(test::launcher_release({1, 2, 5}, kSetup));
         launchers_.add({"v1.3.0", true, false, {}, ""});
       },
       "Velorum is up to date."},
      {"no package",
       [&] {
         launchers_.add({"v1.2.6", false, false, {{"SHA256SUMS", "x"}}, ""});
       },
       "Velorum could not be updated: release v1.2.6 on GitHub has no file " + package + "."},
      {"no SHA256SUMS",
       [&] {
         launchers_.add({"v1.2.6", false, false, {{package, kSetup}}, ""});
       },
       "Velorum could not be updated: release v1.2.6 on GitHub has no file SHA256SUMS."},
      {"SHA256SUMS does not download",
       [&] {
         auto release = test::launcher_release({1, 2, 6}, kSetup);
         launchers_.add(release);
         // Removed after the release was added, so the list still names the file and only its
         // download fails. In the case before, the list does not name it at all.
         fs::remove(server_.root() / "assets" / "v1.2.6" / "SHA256SUMS");
       },
       "Velorum could not be updated: SHA256SUMS of release v1.2.6 could not be downloaded (HTTP status 404)."},
      {"the package does not download",
       [&] {
         auto release = test::launcher_release({1, 2, 6}, kSetup);
         release.url_prefix = "/cut";
         launchers_.add(release);
       },
       "Velorum could not be updated: " + package + " could not be downloaded (..."},
      {"a digest that differs",
       [&] {
         auto release = test::launcher_release({1, 2, 6}, kSetup);
         // Index 1 is the SHA256SUMS entry, so this depends on launcher_release putting the
         // package first. The line names the right file with the digest of other bytes.
         release.assets[1].second = test::sums_line("other bytes", package);
         launchers_.add(release);
       },
       "Velorum could not be updated: " + package + " does not match its SHA-256 (corrupt or changed download)."},
      {"no line for the package",
       [&] {
         auto release = test::launcher_release({1, 2, 6}, kSetup);
         // The reverse of the case before: the digest is right, but it stands under another file's
         // name, so the lookup by name finds nothing.
         release.assets[1].second = test::sums_line(kSetup, "another-file");
         launchers_.add(release);
       },
       "Velorum could not be updated: SHA256SUMS has no line for " + package + "."},
      {"the administrator prompt declined",
       [&] {
         launchers_.add(test::launcher_release({1, 2, 6}, kSetup));
         // A declined prompt must end the update. The direct start would succeed here, so falling
         // through to it would turn the reply into a success and fail the test.
         elevated_ = std::unexpected(platform::kElevationDeclined);
       },
       "The administrator prompt was declined, so Velorum was not updated."},
      {"no way starts it",
       [&] {
         launchers_.add(test::launcher_release({1, 2, 6}, kSetup));
         // With all three starts failing, the reply carries the text of the last one tried, the
         // opener; the direct start's "denied" does not appear in it.
         elevated_ = std::unexpected(2u);
         direct_ = std::unexpected(std::string("denied"));
         opener_ = std::unexpected(std::string("no opener"));
       },
       "could not start the setup: no opener"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    launchers_.releases().clear();
    // Clearing the entries changes only memory; the served list has to be written again, or the
    // next case would see the previous one's releases.
    launchers_.write_list();
    elevated_ = {};
    direct_ = {};
    opener_ = {};
    events_.clear();
    c.arrange();
    auto reply = apply_update("launcher", false, dirs_, reporter(), host());
    ASSERT_FALSE(reply);
    // The rest of such a message varies with the transfer error. Cutting the three dots from
    // "could not be downloaded (..." leaves a prefix that ends in the opening bracket.
    if (c.error.ends_with("...")) {
      EXPECT_TRUE(reply.error().starts_with(c.error.substr(0, c.error.size() - 3))) << reply.error();
    } else {
      EXPECT_EQ(reply.error(), c.error);
    }
    // The player reads no address; the log keeps it.
    EXPECT_EQ(reply.error().find("http"), std::string::npos) << reply.error();
    EXPECT_EQ(exits_, 0);
    // A failed launcher update is told through the reply alone, though steps may have been
    // reported before it. A failed renderer update does send a finished event.
    for (const auto& event : events_) EXPECT_FALSE(std::holds_alternative<UpdateFinished>(event));
    EXPECT_TRUE(staging_folders().empty());
    // A launcher that carries on is open to its user again.
    EXPECT_TRUE(platform::open_to_same_user());
  }
  // Depends on the last case in the table being one that got as far as starting the setup. A case
  // added after it that fails earlier may end the log with another line.
  EXPECT_EQ(log().back(), "kill-on-close restored after the setup did not start");
}

TEST_F(ApplyUpdate, TheCommandRefusesWhileAGameRunsAndNamesAnUnknownStream) {
  // Both streams have a newer version on offer, so a refusal that did not work would show up as
  // events, a tried start or an installed renderer.
  launchers_.add(test::launcher_release({1, 2, 6}, kSetup));
  renderers_.publish({1, 2, 5}, test::renderer_package());
  // Each entry is the stream and whether a game is running, then the error. Names are matched with
  // their case, and "Launcher" with a game running shows that an unknown name is reported ahead of
  // the game.
  const std::pair<std::pair<std::string, bool>, std::string> refusals[] = {
      {{"launcher", true}, "Close the game before updating Velorum."},
      {{"renderer", true}, "Close the game before updating the renderer."},
      {{"Renderer", false}, "unknown update stream 'Renderer'"},
      {{"Launcher", true}, "unknown update stream 'Launcher'"},
  };
  for (const auto& [arguments, error] : refusals) {
    auto reply = apply_update(arguments.first, arguments.second, dirs_, reporter(), host());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), error);
  }
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(tried_.empty());
  EXPECT_FALSE(fs::exists(dirs_.root / "gs"));
}

TEST_F(ApplyUpdate, ARendererUpdateInstallsAndReportsItsOutcome) {
  // The package is listed without a SHA256SUMS, so the update must stop before it installs
  // anything.
  renderers_.add({"kz7gs-v1.2.5", false, false, {{asset_name(true, {1, 2, 5}), "x"}}, ""});
  auto failed = apply_update("renderer", false, dirs_, reporter(), host());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "kz7-gs could not be updated: release kz7gs-v1.2.5 on GitHub has no file SHA256SUMS.");
  // The event repeats the reply's text word for word. Only the last event is compared, as steps
  // may come before it.
  EXPECT_EQ(events_.back(), (Event{UpdateFinished{ReleaseStream::Renderer, false, failed.error()}}));

  // The incomplete release has the same version as the one published next, so it is taken out
  // first to leave a single 1.2.5.
  renderers_.releases().clear();
  renderers_.publish({1, 2, 5}, test::renderer_package());
  events_.clear();
  auto reply = apply_update("renderer", false, dirs_, reporter(), host());
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, "kz7-gs 1.2.5 is ready.");
  EXPECT_EQ(events_,
            (std::vector<Event>{RendererStep{"listing"}, RendererStep{"downloading"}, RendererStep{"installing"},
                                UpdateFinished{ReleaseStream::Renderer, true, "kz7-gs 1.2.5 is ready."}}));
  EXPECT_TRUE(installed_renderer(core::renderer_folder(dirs_)));
  // A renderer update leaves the launcher running; only a started launcher setup asks it to end.
  EXPECT_EQ(exits_, 0);
}

TEST(SilentSetupArguments, OnlyForTheInstallersOwnFolder) {
  const fs::path launcher = "C:\\program files\\velorum";
  // Case, outer spaces and trailing slashes of either kind are ignored. "Velorum2" begins with the
  // launcher's folder, so it catches a comparison that looks only at the start of the text.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"C:\\Program Files\\Velorum\\", true},
      {"  C:\\PROGRAM FILES\\VELORUM//  ", true},
      {"C:\\Program Files\\Velorum2", false},
      {std::nullopt, false},
  };
  for (const auto& [install_dir, silent] : cases) {
    // Without a match the list is empty, which makes the setup interactive. With one, /D= repeats
    // the launcher's lower-case path and not the installer's spelling.
    const std::vector<std::string> expected =
        silent ? std::vector<std::string>{"/S", "/UPDATE", "/D=" + core::path_text(launcher)}
               : std::vector<std::string>{};
    EXPECT_EQ(silent_setup_arguments(launcher, install_dir), expected) << install_dir.value_or("none");
  }
}

}  // namespace
}  // namespace velorum::updates
