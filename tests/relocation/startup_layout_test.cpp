/*
 * Runs the start-up folder layout over scratch folders and checks what the caller, the log and the
 * player are told. Install puts the folder variables into the environment, takes the system probes
 * and replaces those whose answers would differ between machines or runs. A test fills the old and
 * new folders, may swap a probe, then calls prepare(); a second call on the same Install acts as
 * the next start and sees what the first left on disk. The last test feeds hand-made outcomes
 * straight to the text functions and needs no folders.
 */
#include "relocation/startup_layout.h"

#include <gtest/gtest.h>

#include "relocation_test_support.h"

namespace velorum::relocation {
namespace {

using namespace test;
using Kind = RelocationOutcome::Kind;

// A launcher with its folders given by the environment, as a test install
// sets them.
struct Install {
  // The order of the members matters: the paths are built from dir, env sets its variables from
  // dir, and probes is taken once env is in force. Destruction runs backwards, so the environment
  // is put back before dir is destroyed.
  TempDir dir;
  fs::path launcher = dir / "Velorum";
  fs::path local = dir / "local";
  fs::path user = dir / "user";
  fs::path docs = dir / "Docs" / "Trackfire";
  ScopedEnv env;
  StartupProbes probes = system_probes();

  // A false flag passes nullopt, which makes ScopedEnv unset the variable instead of leaving a
  // value from the surrounding shell in place.
  explicit Install(bool with_local = true, bool with_data_dir = true)
      : env({{"VELORUM_DATA_DIR", with_data_dir ? std::optional(core::path_text(dir / "data")) : std::nullopt},
             {"VELORUM_USER_DIR", core::path_text(dir / "user")},
             {"VELORUM_LOCAL_DIR", with_local ? std::optional(core::path_text(dir / "local")) : std::nullopt},
             {"VELORUM_DOCUMENTS_DIR", core::path_text(dir / "Docs")}}) {
    // Fixed answers keep an installed copy, a running game or the clock from changing a result; a
    // test that needs another answer assigns the probe again before prepare().
    probes.install_dir = [] { return std::nullopt; };
    probes.previous_data_dir = [] { return std::nullopt; };
    probes.game_running = [] { return false; };
    probes.stamp = [] { return std::string("20240102-030405"); };
  }
  // The error text is only evaluated when the expectation fails, so a good result never has
  // error() called on it. A failure yields an empty layout, and the calling test goes on to its
  // own checks.
  StartupLayout prepare() const {
    auto prepared = prepare_data_layout(launcher, probes);
    EXPECT_TRUE(prepared) << prepared.error();
    return prepared.value_or(StartupLayout{});
  }
};

TEST(StartupLayout, InstallDirMustNameThisLauncher) {
  const fs::path launcher = fs::path("C:\\Program Files\\Velorum");
  EXPECT_TRUE(install_dir_names("C:\\Program Files\\Velorum", launcher));
  // Case, surrounding blanks and trailing separators of either kind are ignored; the next case
  // shows that a longer name with the same beginning is still another folder.
  EXPECT_TRUE(install_dir_names("  c:\\PROGRAM FILES\\velorum\\\\/ ", launcher));
  EXPECT_FALSE(install_dir_names("C:\\Program Files\\Velorum2", launcher));
  EXPECT_FALSE(install_dir_names("", launcher));

  // VELORUM_DATA_DIR is unset here, unlike in the other tests, and the previous data folder comes
  // from the probe.
  Install install(true, false);
  write_tree(install.dir / "previous", {{"gs/current.txt", "1.2.0"}});
  install.probes.previous_data_dir = [&] { return std::optional(core::path_text(install.dir / "previous")); };
  install.probes.install_dir = [&] { return std::optional(" " + core::path_text(install.launcher) + "/ "); };
  EXPECT_EQ(install.prepare().layout.previous_data_dir, install.dir / "previous");
  // The previous data folder is still on offer, but the install folder now names another launcher,
  // so the layout must drop it.
  install.probes.install_dir = [] { return std::optional<std::string>("D:\\Elsewhere"); };
  EXPECT_EQ(install.prepare().layout.previous_data_dir, std::nullopt);
}

TEST(StartupLayout, AFirstStartMovesThePlayerDataAndSaysWhere) {
  Install install;
  // Save 1 exists in both places with different content, which gives one moved file of 2 bytes
  // ("S1") and one kept-both entry.
  write_tree(install.docs, {{"Saves/Save 1/_item.hex", "S1"}});
  write_tree(install.user, {{"Saves/Save 1/_item.hex", "newer"}});
  const auto prepared = install.prepare();
  const std::string user = display(install.user);
  // An assertion, because the checks below index the four lines and would read past the end of a
  // shorter list.
  ASSERT_EQ(prepared.log_lines.size(), 4u);
  EXPECT_EQ(prepared.log_lines[0], fmt::format("folders: data {} (read also: {}), user {}",
                                               display(install.dir / "data"), display(install.local), user));
  EXPECT_EQ(prepared.log_lines[1],
            fmt::format("user data: moved 1 files (2 bytes, size and sha256 checked) to {}", user));
  EXPECT_TRUE(prepared.log_lines[2].starts_with("user data: kept both: ")) << prepared.log_lines[2];
  EXPECT_TRUE(prepared.log_lines[3].starts_with("user data: old folder ")) << prepared.log_lines[3];
  EXPECT_EQ(prepared.notice, fmt::format("Your settings, saves and replays moved to {}. 1 item(s) already existed "
                                         "there; both copies were kept.",
                                         user));
  EXPECT_FALSE(prepared.problem);
  EXPECT_EQ(prepared.user_dirs.saves, install.user / "Saves");

  // The next start finds the move done: the log says so, and the player is not told a second time.
  const auto second = install.prepare();
  EXPECT_EQ(second.log_lines.back(), fmt::format("user data: moved before; using {}", user));
  EXPECT_EQ(second.notice, std::nullopt);
}

// With no local root the "read also" list is empty, and with no old files the outcome is not worth
// a notice.
TEST(StartupLayout, NothingToMoveWithoutReaders) {
  Install install(false);
  const auto prepared = install.prepare();
  EXPECT_EQ(
      prepared.log_lines,
      (std::vector<std::string>{
          fmt::format("folders: data {} (read also: ), user {}", display(install.dir / "data"), display(install.user)),
          fmt::format("user data: nothing from 1.2.0 to move; using {}", display(install.user))}));
  EXPECT_EQ(prepared.notice, std::nullopt);
}

TEST(StartupLayout, APostponedMoveWithoutALocalRootUsesTheNewFolders) {
  Install install(false);
  write_tree(install.docs, {{"Replays/R1", "R"}});
  install.probes.game_running = [] { return true; };
  const auto prepared = install.prepare();
  EXPECT_EQ(prepared.notice, "Close Trackfire and restart Velorum to finish moving your files.");
  EXPECT_TRUE(prepared.problem);
  // With no local root to fall back on, the new user folder is handed out even though the move was
  // postponed.
  EXPECT_EQ(prepared.user_dirs.root, install.user);
  EXPECT_EQ(prepared.log_lines.back(), "user data: not moved now (Trackfire is running); the 1.2.0 places are used");
}

TEST(StartupLayout, AFailedMoveKeepsThe120PlacesInUse) {
  Install install;
  // The Documents player folder does not exist: the local root's Trackfire
  // folder is the player folder of this run.
  write_tree(install.local, {{"config/settings.toml", "x"}});
  // Staged copies are named by item index from 0. The settings file is the only item, so failing
  // "0" fails the move at its first placement.
  install.probes.ops.rename = rename_failing_for({install.user / kStagingName / "0"}, {"denied", false});
  const auto prepared = install.prepare();
  EXPECT_TRUE(prepared.problem);
  EXPECT_EQ(prepared.notice,
            "Your saves could not be moved to the new folder yet. They are safe where they were; "
            "Velorum tries again at the next start.");
  EXPECT_EQ(prepared.user_dirs.root, install.local / "Trackfire");
  EXPECT_EQ(prepared.user_dirs.saves, install.local / "Trackfire" / "Saves");
  // The old layout is not one tree: config and backups hang off the local root itself, while saves
  // sit in its Trackfire folder.
  EXPECT_EQ(prepared.user_dirs.config, install.local / "config");
  EXPECT_EQ(prepared.user_dirs.backups, install.local / "library" / "backups");
  EXPECT_EQ(prepared.user_dirs.origin.kind, core::UserOriginKind::Player);
  // The reason names the place the file was meant for, not the staged copy whose rename failed.
  EXPECT_EQ(prepared.user_dirs.origin.note,
            debug_relocation_outcome(
                {.kind = Kind::Failed,
                 .reason = fmt::format("{}: denied", display(install.user / "config" / "settings.toml"))}));
  EXPECT_TRUE(prepared.log_lines.back().starts_with("user data: WARNING the move to ")) << prepared.log_lines.back();
}

TEST(StartupLayout, DebugTextsAndNotices) {
  EXPECT_EQ(debug_relocation_outcome({}), "NothingToMove");
  // Quote, backslash and line break each come out as a two-character escape, so the text stays on
  // one line.
  EXPECT_EQ(debug_relocation_outcome({.kind = Kind::Deferred, .reason = "say \"hi\"\\\n"}),
            "Deferred(\"say \\\"hi\\\"\\\\\\n\")");
  EXPECT_EQ(debug_relocation_outcome({.kind = Kind::AlreadyMoved, .notes = {"a", "b"}}),
            "AlreadyMoved { notes: [\"a\", \"b\"] }");
  EXPECT_EQ(debug_relocation_outcome({.kind = Kind::Moved, .kept_both = {"k"}, .files = 3, .bytes = 10}),
            "Moved { files: 3, bytes: 10, kept_both: [\"k\"], notes: [] }");

  core::UserDirs dirs;
  dirs.root = fs::path("U");
  // The notice counts the kept_both entries, here 3, and drops its second sentence when there are
  // none.
  const RelocationOutcome three{.kind = Kind::Moved, .kept_both = {"a", "b", "c"}};
  EXPECT_EQ(user_data_notice(three, dirs),
            "Your settings, saves and replays moved to U. 3 item(s) already existed there; both copies were kept.");
  EXPECT_EQ(user_data_notice({.kind = Kind::Moved}, dirs), "Your settings, saves and replays moved to U.");
  EXPECT_EQ(user_data_notice({.kind = Kind::AlreadyMoved, .notes = {"x"}}, dirs), std::nullopt);
}

}  // namespace
}  // namespace velorum::relocation
