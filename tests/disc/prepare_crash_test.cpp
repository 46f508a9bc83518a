// A kill right before each rename and removal of a disc preparation, with a
// working setup in place: after every kill the launcher (once its start-up has
// run) finds a working setup, the old one or the new one, and the next run
// succeeds and leaves nothing behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/paths.h"
#include "disc/prepare.h"
#include "setup_run.h"
#include "support/built_paths.h"
#include "support/crash_runner.h"
#include "support/tree_digest.h"

namespace velorum::disc {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

using test::digest_of;
using test::names_in;

struct DataRoot {
  test::TempDir dir;
  core::DataDirs dirs{dir / "data", {}, std::nullopt};
  PinnedIdentity pinned = test::reference_identity();
  fs::path prepared = core::setup_prepared_folder(dirs);

  // What the old setup was when the run started.
  test::TreeDigest old_prepared;
  std::string old_copy;

  // A working setup of the disc's version 1.00, made by the real preparation.
  void make_old_setup() {
    fs::remove_all(dirs.root);
    auto job = make_setup_job(dirs, test::variant_iso("other-version-pinned-core"), pinned, {}, {});
    auto made = prepare_game_files(job, {});
    ASSERT_TRUE(made) << setup_error_log_text(made.error());
    old_prepared = test::tree_digest(prepared);
    old_copy = digest_of(current_setup_status(dirs, pinned).image);
  }

  // The status as the launcher sees it once its start-up has run.
  SetupStatus launcher_status() const {
    (void)restore_prepared_folder(prepared);
    return current_setup_status(dirs, pinned);
  }

  void expect_working_old_or_new_setup() const {
    auto status = launcher_status();
    ASSERT_EQ(status.kind, SetupStatus::Kind::Ready) << status.reason;
    if (status.version == "1.00") {
      EXPECT_EQ(test::tree_digest(prepared), old_prepared)
          << test::tree_difference(old_prepared, test::tree_digest(prepared));
      EXPECT_EQ(digest_of(status.image), old_copy);
    } else {
      ASSERT_EQ(status.version, "2.00");
      EXPECT_EQ(digest_of(status.image), pinned.disc.sha256);
      EXPECT_EQ(digest_of(prepared / kPreparedElfName), pinned.elf.sha256);
      EXPECT_EQ(digest_of(prepared / kPreparedCoreName), pinned.core.sha256);
    }
  }

  // The new setup alone: no staging or moved-aside folder, no other copy;
  // the record lists the copy in use alone.
  void expect_only_the_new_setup() const {
    auto status = current_setup_status(dirs, pinned);
    ASSERT_EQ(status.kind, SetupStatus::Kind::Ready) << status.reason;
    EXPECT_EQ(status.version, "2.00");
    EXPECT_THAT(names_in(dirs.root), UnorderedElementsAre("disc", "prepared", "setup.lock"));
    EXPECT_THAT(names_in(core::setup_disc_folder(dirs)),
                UnorderedElementsAre(status.image.filename().string(), kCopyRecordName));
    EXPECT_THAT(read_copy_record(core::setup_disc_folder(dirs)),
                UnorderedElementsAre(status.image.filename().string()));
    EXPECT_THAT(names_in(prepared), UnorderedElementsAre(kPreparedCoreName, kPreparedElfName, kReceiptName));
  }
};

class PrepareKills : public ::testing::TestWithParam<bool> {};

TEST_P(PrepareKills, EveryKillLeavesAWorkingSetupAndTheNextRunSucceeds) {
  const bool exchange = GetParam();
  DataRoot root;
  test::CrashCommand command{
      {PREPARE_CHILD, test::reference_iso().string(), root.dirs.root.string(), test::reference_dir().string()},
      root.dirs.root,
      {},
      {root.dir / "elsewhere"}};
  // File systems without an atomic exchange (and Windows) swap the folders by three renames.
  if (!exchange) command.env.emplace_back("VELORUM_CRASH_NO_EXCHANGE", "1");

  auto points = test::kill_at_every_point(
      command, [&] { root.make_old_setup(); },
      [&](const test::CrashRun& killed) {
        SCOPED_TRACE("killed right before: " + killed.call);
        root.expect_working_old_or_new_setup();
        auto next = test::run_with_kill_point(command, 0);
        ASSERT_EQ(next.exit_code, 0) << next.output;
        root.expect_only_the_new_setup();
      });
  ASSERT_TRUE(points) << points.error();
  // The commit's own steps were among the kill points.
  EXPECT_THAT(*points, Contains(HasSubstr("SCUS-90000.iso.tmp -> ")));
  if (exchange) {
    EXPECT_THAT(*points, Contains(HasSubstr("exchange ")));
  } else {
    EXPECT_THAT(*points, Contains(HasSubstr("prepared -> " + root.prepared.string() + ".old-")));
  }
  root.make_old_setup();
  auto whole = test::run_with_kill_point(command, 0);
  ASSERT_EQ(whole.exit_code, 0) << whole.output;
  root.expect_only_the_new_setup();
}

INSTANTIATE_TEST_SUITE_P(Swaps, PrepareKills, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Exchange" : "ThreeRenames"; });

}  // namespace
}  // namespace velorum::disc
