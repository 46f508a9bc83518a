/*
 * Runs the game files move on real temporary folders and checks what is left on disk, in the
 * status and in the log. Layout names the folders and builds the input. Host supplies the
 * callbacks that the move works through and records what arrives there, so a test prepares a tree,
 * calls relocate_game_files and then reads the Host back. The choice of sources, the progress
 * reporter and the check of moved files are also tested directly, without a whole move.
 */
#include "relocation/game_files.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "relocation_test_support.h"

namespace velorum::relocation {
namespace {

using namespace test;

// The launcher around the move: the migration status, the Textures folder
// and the log as plain values.
struct Host {
  // Steps change this in place through the fields that host() hands them; a test may set it
  // beforehand to play an earlier start-up notice.
  MigrationStatus status;
  std::vector<MigrationStatus> stored;  // every change, in order
  std::optional<fs::path> textures;     // the Textures folder in use, when not the data root's
  std::vector<std::string> log;
  bool game_running = false;
  // The int is the exit code of the permission tool. The default 0 means success and leaves no
  // line in the log; the unexpected branch stands for a tool that could not be run.
  std::function<std::expected<int, std::string>(const fs::path&)> reset = [](const fs::path&) { return 0; };
  std::vector<fs::path> reset_folders;

  // The callbacks capture this, so the Host must outlive the returned table and stay at the same
  // address.
  GameFilesHost host() {
    return {.locked =
                [this](const std::function<void(GameFilesFields&)>& step) {
                  GameFilesFields fields{status, textures};
                  step(fields);
                  // Taken after the step has run, once for each call of locked, so an empty list
                  // proves that the status was never opened at all.
                  stored.push_back(status);
                },
            .tell = {},
            .log = [this](std::string_view line) { log.emplace_back(line); }};
  }
  // Returns a fresh table over the real file system with a fixed stamp. A test can replace single
  // operations in its own copy before passing it on; like host(), it points back to this Host.
  GameFilesServices services() {
    return {.game_running = [this] { return game_running; },
            .stamp = [] { return std::string("20240102-030405"); },
            .reset_permissions =
                [this](const fs::path& folder) {
                  // Recorded before the answer is asked for, so a folder whose reset fails is
                  // listed too.
                  reset_folders.push_back(folder);
                  return reset(folder);
                },
            .ops = file_system_ops()};
  }
};

// A setup check that calls a pair of folders ready when the receipt exists.
GameFilesChecks receipt_checks() {
  return {.setup_status =
              [](const fs::path& prepared, const fs::path& disc) {
                // Both files are needed: a receipt without the disc image, or the image without
                // the receipt, gives NotSetUp.
                const bool ready = fs::exists(prepared / "prepare.json") && fs::exists(disc / "game.iso");
                return SetupCheck{ready, ready ? "Ready" : "NotSetUp", disc / "game.iso"};
              },
          .read_receipt =
              [](const fs::path&) {
                return std::optional(ReceiptFacts{"ab", false});
              },
          .pinned_disc_sha256 = "ab"};
}

// Only forms paths: apart from the temporary folder, a test creates the folders it needs. The
// first member must stay first, because the paths after it are initialised from it.
struct Layout {
  TempDir dir;
  fs::path data = dir / "data";
  fs::path local = dir / "local";
  fs::path docs = dir / "Docs" / "Trackfire";
  fs::path previous = dir / "previous";

  GameFilesInput input(bool with_previous = false) const {
    return {.data_dirs = {.root = data},
            .checks = receipt_checks(),
            .local_root = local,
            .documents_folder = docs,
            .previous_data_dir = with_previous ? std::optional(previous) : std::nullopt};
  }
};

TEST(GameFiles, SourcesAreTheOldFoldersThatAreNotTheDataRoot) {
  Layout layout;
  fs::create_directories(layout.previous);
  EXPECT_TRUE(migration_sources(layout.data, std::nullopt, std::nullopt, std::nullopt).empty());
  EXPECT_TRUE(migration_sources(layout.data, layout.data, std::nullopt, layout.dir / "missing").empty());
  EXPECT_TRUE(migration_sources(layout.data, std::nullopt, std::nullopt, layout.data).empty());

  // The local folder was never created and still counts as a source, while the previous install
  // counts only when it exists, as the missing one above shows. The Documents folder adds no
  // source of its own; it supplies the Textures candidates of the first one.
  const auto sources = migration_sources(layout.data, layout.local, layout.docs, layout.previous);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].label, "from-1.2.0");
  EXPECT_EQ(sources[0].textures,
            (std::vector<fs::path>{layout.docs / "Textures",
                                   layout.dir / "Docs" / "Trackfire (moved to AppData)" / "Textures"}));
  EXPECT_EQ(sources[0].marker, core::relocation_marker_path(layout.data));
  EXPECT_EQ(sources[1].label, "from-previous-install");
  EXPECT_EQ(sources[1].marker, core::migration_marker_path(layout.data, layout.previous));
  EXPECT_TRUE(sources[1].previous_install);

  // The data root reached through a link is the data root all the same: its
  // folders must never be moved into themselves.
  fs::create_directories(layout.data);
  // With an error code a refused link does not throw, and the test ends as skipped after the
  // checks above have run.
  std::error_code ec;
  fs::create_directory_symlink(layout.data, layout.dir / "alias", ec);
  if (ec) GTEST_SKIP() << "no links here";
  EXPECT_TRUE(migration_sources(layout.data, layout.dir / "alias", std::nullopt, layout.dir / "alias").empty());
  // The same folder spelled differently, which a plain comparison of the path text would miss.
  EXPECT_TRUE(migration_sources(layout.data, layout.data / ".", std::nullopt, std::nullopt).empty());
}

TEST(GameFiles, WithoutASourceTheStatusIsNotTouched) {
  Layout layout;
  Host host{.status = {.notice = "from the start-up"}};
  GameFilesInput input = layout.input();
  // The Documents folder is still set, so this also shows that it does not start a move by itself.
  input.local_root.reset();
  relocate_game_files(input, host.host(), host.services());
  EXPECT_TRUE(host.stored.empty());
  EXPECT_TRUE(host.log.empty());
}

TEST(GameFiles, AMoveRunsWithProgressAndEndsWithItsNotice) {
  Layout layout;
  write_tree(layout.local, {{"disc/game.iso", "ISO"}, {"prepared/prepare.json", "{}"}, {"gs/current.txt", "1.2.1"}});
  write_tree(layout.previous, {{"runtime/card.ps2", "CARD"}});
  Host host{.status = {.notice = "Your settings, saves and replays moved to U."}};
  relocate_game_files(layout.input(true), host.host(), host.services());

  ASSERT_FALSE(host.stored.empty());
  EXPECT_TRUE(host.stored.front().running);
  // The start-up notice is replaced by one sentence for each of the two sources. Comparing the
  // whole status also proves that running and problem are back at their defaults.
  EXPECT_EQ(host.status, (MigrationStatus{.notice = fmt::format("Game files moved to {}. Game files moved to {}.",
                                                                display(layout.data), display(layout.data))}));
  EXPECT_EQ(read_text(layout.data / "runtime/card.ps2"), "CARD");
  EXPECT_FALSE(fs::exists(layout.previous)) << "the emptied previous install goes";
  // Resets follow the order of the moves: three folders from the local source, then the one from
  // the previous install.
  EXPECT_EQ(host.reset_folders, (std::vector<fs::path>{layout.data / "disc", layout.data / "prepared",
                                                       layout.data / "gs", layout.data / "runtime"}));
  ASSERT_EQ(host.log.size(), 4u);
  EXPECT_EQ(host.log[0], fmt::format("large data: game files moved to {} (renamed)", display(layout.data)));
  EXPECT_EQ(host.log[3], fmt::format("the old data folder {} removed", display(layout.previous)));

  // Both sources moved before: the notice of the start-up stays.
  Host second{.status = {.notice = "kept", .problem = true}};
  relocate_game_files(layout.input(true), second.host(), second.services());
  EXPECT_EQ(second.status, (MigrationStatus{.notice = "kept", .problem = true}));
  // One line, not two: the first run removed the previous install's folder, so only the local
  // source is left to find its marker.
  EXPECT_EQ(second.log, std::vector<std::string>{"large data: moved before"});
}

// The previous install's data folder comes from the registry and may name
// any folder: it goes only when its marker proves that the launcher moved its
// large data away, through the delete guard, and only while it holds nothing
// but empty folders.
TEST(GameFiles, APreviousInstallFolderGoesOnlyWhenItsMarkerSaysItWasMoved) {
  struct Case {
    const char* what;
    const char* folder;  // its name
    Tree files;          // the previous install's data
    std::vector<std::string> empty;
    const char* kept_why;  // what the log says, or none when it goes
  };
  // The checks below look at the files first: a row without files must stay and log nothing, and
  // needs at least one entry in its list of empty folders. Otherwise a reason means the folder
  // stays and the log says why, and an empty string means it goes. The last row is emptied by the
  // move as well, yet its name alone keeps it.
  const std::vector<Case> cases = {
      {"only empty folders, nothing ever moved from it", "previous", {}, {"Projects/2024", "Music"}, nullptr},
      {"moved, then left empty", "previous", {{"runtime/card.ps2", "CARD"}}, {"Projects"}, ""},
      {"moved, a file of its own left",
       "previous",
       {{"runtime/card.ps2", "CARD"}, {"notes.txt", "mine"}},
       {},
       "is not empty"},
      {"moved, a player's folder by its name", "Trackfire", {{"runtime/card.ps2", "CARD"}}, {}, "refused: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Layout layout;
    const fs::path previous = layout.dir / c.folder;
    write_tree(previous, c.files);
    for (const auto& folder : c.empty) fs::create_directories(previous / folder);
    GameFilesInput input = layout.input();
    // Leaves the previous install as the only source, so the last log line is about it.
    input.local_root.reset();
    input.previous_data_dir = previous;
    Host host;
    relocate_game_files(input, host.host(), host.services());
    const std::string removed = fmt::format("the old data folder {} removed", display(previous));
    if (c.files.empty()) {
      EXPECT_TRUE(fs::is_directory(previous / c.empty.front()));
      EXPECT_TRUE(host.log.empty()) << host.log.front();
    } else if (c.kept_why && *c.kept_why) {
      EXPECT_TRUE(fs::exists(previous));
      // Must stop the test here, since back() on an empty log is undefined.
      ASSERT_FALSE(host.log.empty());
      EXPECT_TRUE(host.log.back().starts_with(fmt::format("the old data folder {} is kept: ", display(previous))))
          << host.log.back();
      EXPECT_NE(host.log.back().find(c.kept_why), std::string::npos) << host.log.back();
    } else {
      EXPECT_FALSE(fs::exists(previous));
      ASSERT_FALSE(host.log.empty());
      EXPECT_EQ(host.log.back(), removed);
    }
  }
}

TEST(GameFiles, ARunningGamePostponesTheMove) {
  Layout layout;
  write_tree(layout.local, {{"gs/current.txt", "1.2.1"}});
  Host host{.game_running = true};
  relocate_game_files(layout.input(), host.host(), host.services());
  EXPECT_EQ(host.status,
            (MigrationStatus{.notice = "Close Trackfire and restart Velorum to finish moving the game files.",
                             .problem = true}));
  EXPECT_TRUE(fs::exists(layout.local / "gs/current.txt"));
}

TEST(GameFiles, TexturesThatCouldNotMoveStayInUseFromDocuments) {
  Layout layout;
  write_tree(layout.docs, {{"Textures/car.png", "PNG"}});
  Host host;
  GameFilesServices services = host.services();
  // Only the rename is replaced; the other operations still work on the real folders.
  services.ops.rename = rename_failing_for({layout.docs / "Textures"});
  relocate_game_files(layout.input(), host.host(), services);
  ASSERT_TRUE(host.textures);
  EXPECT_EQ(*host.textures, layout.docs / "Textures");
  EXPECT_TRUE(host.status.problem);
  EXPECT_EQ(host.status.notice,
            "Some game files could not be moved to the install folder yet. They are used where they are, and Velorum "
            "tries again at the next start.");
}

TEST(GameFiles, PermissionResetFailuresAreOnlyLogged) {
  for (const auto& [answer, line] : std::vector<std::pair<std::expected<int, std::string>, std::string>>{
           {5, "(icacls exit code: 5)"},
           {-1073741819, "(icacls exit code: 0xc0000005)"},
           {std::unexpected(std::string("icacls.exe not found")), ": icacls.exe not found"}}) {
    Layout layout;
    write_tree(layout.local, {{"gs/current.txt", "1.2.1"}});
    Host host{.reset = [answer](const fs::path&) { return answer; }};
    relocate_game_files(layout.input(), host.host(), host.services());
    ASSERT_EQ(host.log.size(), 2u);
    // An exit code follows after a space, a message directly after "reset". The negative code is
    // expected as its unsigned 32-bit value in hex: 4294967296 - 1073741819 = 3221225477, which is
    // 0xc0000005.
    EXPECT_EQ(host.log[1], fmt::format("permissions of {} not reset{}", display(layout.data / "gs"),
                                       line.starts_with(":") ? line : " " + line));
    // The move itself succeeded, so the player is not shown a problem.
    EXPECT_FALSE(host.status.problem);
  }
}

TEST(GameFiles, ProgressIsStoredWhenItsThousandthsChange) {
  Host host;
  const GameFilesHost table = host.host();
  // One reporter takes the whole series, because it compares each report with what it stored
  // before.
  MoveProgressReporter report(table);
  // A total of zero must not be divided by. This first report is stored as the start, its repeat
  // is not.
  report({"game files", 0, 0});
  report({"game files", 0, 0});
  report({"game files", 9, 10'000});  // still 0 thousandths
  // 10 of 10'000 is 1 thousandth and is stored; 19 still rounds down to 1 and is dropped; 20 gives
  // 2. With the first report that makes three.
  report({"game files", 10, 10'000});
  report({"game files", 19, 10'000});
  report({"game files", 20, 10'000});
  ASSERT_EQ(host.stored.size(), 3u);
  EXPECT_EQ(host.stored[1], (MigrationStatus{.item = "game files", .bytes_done = 10, .bytes_total = 10'000}));
  EXPECT_EQ(host.stored[2], (MigrationStatus{.item = "game files", .bytes_done = 20, .bytes_total = 10'000}));
}

TEST(GameFiles, MovedGameFilesAreChecked) {
  TempDir dir;
  write_tree(dir.path(), {{"disc/game.iso", "ISO"}, {"prepared/prepare.json", "{}"}});
  // Keyed by the path relative to the data root. The upper case matters: the receipts say "ab", so
  // the matching row passes only if case is ignored.
  const Digests copied = {{fs::path("disc") / "game.iso", "AB"}};
  struct Case {
    const char* what;
    bool ready;
    bool source_ready;
    Digests digests;
    std::optional<ReceiptFacts> receipt;
    std::string pinned;
    // Empty when the check must pass. Without digests, as after a rename, a missing receipt is
    // accepted; with them the same missing receipt is an error. A set-up that was not ready at the
    // source may stay so. In the last row the receipt agrees with the copy, so only the pinned
    // value "ef" can refuse it.
    std::string error;
  } cases[] = {
      {"renamed and ready", true, true, {}, std::nullopt, "ab", ""},
      {"copied and matching", true, true, copied, ReceiptFacts{"ab", true}, "AB", ""},
      {"not ready, source not ready either", false, false, copied, std::nullopt, "", ""},
      {"not ready after the move",
       false,
       true,
       {},
       std::nullopt,
       "",
       "the moved game files do not pass the setup check: NotSetUp"},
      {"no receipt", true, true, copied, std::nullopt, "ab", "the moved setup receipt cannot be read"},
      {"receipt differs", true, true, copied, ReceiptFacts{"cd", false}, "ab",
       "the copied disc image game.iso does not match its setup receipt (sha256)"},
      {"no image record", true, true, copied, ReceiptFacts{"", false}, "ab",
       "the copied disc image game.iso does not match its setup receipt (sha256)"},
      {"qualified dump not the pinned disc", true, true, copied, ReceiptFacts{"ab", true}, "ef",
       "the copied disc image game.iso does not match the pinned disc (sha256)"},
  };
  for (const auto& c : cases) {
    // The callbacks refer to the current row, so the checks are built anew in each round.
    const GameFilesChecks checks{.setup_status =
                                     [&](const fs::path&, const fs::path& disc) {
                                       return SetupCheck{c.ready, c.ready ? "Ready" : "NotSetUp", disc / "game.iso"};
                                     },
                                 .read_receipt = [&](const fs::path&) { return c.receipt; },
                                 .pinned_disc_sha256 = c.pinned};
    const auto verified = verify_moved_game_files(checks, c.source_ready, dir.path(), c.digests);
    // Success is turned into an empty string, so one comparison covers both results and shows the
    // wrong message when it fails.
    EXPECT_EQ(verified ? std::string() : verified.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace velorum::relocation
