#include "disc/prepare.h"

#include <gtest/gtest.h>

#include "core/delete_guard.h"
#include "core/digest.h"
#include "core/text.h"
#include "platform/shell.h"
#include "setup_run.h"

namespace velorum::disc {
namespace {

using K = SetupError::Kind;
namespace fs = std::filesystem;

std::string digest_of(const fs::path& file) { return core::file_sha256_hex(file).value_or("unreadable"); }

TEST(PrepareGameFiles, ReferenceDiscBecomesReadyGameFiles) {
  test::SetupRun setup;
  auto receipt = setup.run();
  ASSERT_TRUE(receipt) << setup_error_log_text(receipt.error());
  const auto& pinned = setup.job.pinned;

  EXPECT_EQ(digest_of(setup.copy()), pinned.disc.sha256);
  EXPECT_EQ(test::read_text(setup.job.prepared_dir / "SCUS_900.00"),
            test::read_text(test::reference_dir() / "reference.elf"));
  EXPECT_EQ(test::read_text(setup.job.prepared_dir / "CORE.KZ7"), test::read_text(test::reference_dir() / "CORE.KZ7"));
  EXPECT_FALSE(fs::exists(setup.temporary_copy()));
  EXPECT_FALSE(fs::exists(setup.job.staging_dir));
  EXPECT_EQ(test::old_prepared_folders(setup.dir / "data"), 0);

  EXPECT_EQ(receipt->launcher_version, "1.2.5");
  EXPECT_EQ(receipt->disc.path, core::path_text(test::reference_iso()));
  EXPECT_EQ(receipt->disc.size_bytes, pinned.disc.size_bytes);
  EXPECT_EQ(receipt->disc.sha256, pinned.disc.sha256);
  EXPECT_EQ(receipt->disc.volume_identifier, "TRACKFIRE");
  ASSERT_TRUE(receipt->image);
  EXPECT_EQ(receipt->image->file, "SCUS-90000.iso");
  EXPECT_EQ(receipt->image->sha256, pinned.disc.sha256);
  EXPECT_TRUE(receipt->qualified_dump);
  EXPECT_EQ(receipt->core, (ReceiptIdentity{pinned.core.size_bytes, pinned.core.sha256}));
  EXPECT_EQ(receipt->elf, (ReceiptIdentity{pinned.elf.size_bytes, pinned.elf.sha256}));
  EXPECT_EQ(read_receipt(setup.job.prepared_dir), receipt);

  auto status = setup.status();
  ASSERT_EQ(status.kind, SetupStatus::Kind::Ready) << status.reason;
  EXPECT_EQ(status.image, setup.copy());
  EXPECT_EQ(status.serial, "SCUS-90000");
  EXPECT_EQ(status.version, "2.00");

  // The copy is flushed once, whole, before it is used.
  ASSERT_EQ(setup.flushed.size(), 1u);
  EXPECT_EQ(setup.flushed[0], std::pair(setup.temporary_copy(), std::uintmax_t{pinned.disc.size_bytes}));
}

TEST(PrepareGameFiles, ReportsProgressInOrder) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  const auto& p = setup.progress;
  auto chunks = (setup.job.pinned.disc.size_bytes + kCopyChunk - 1) / kCopyChunk;
  ASSERT_GE(chunks, 3u) << "the reference disc spans several chunks";
  ASSERT_EQ(p.size(), 1 + chunks + 5);
  EXPECT_EQ(p[0], std::pair(std::string("copying"), 0.0));
  for (std::size_t i = 1; i <= chunks; ++i) {
    EXPECT_EQ(p[i].first, "copying");
    EXPECT_GT(p[i].second, p[i - 1].second);
  }
  EXPECT_EQ(p[chunks].second, 1.0);
  std::vector<std::pair<std::string, double>> tail(p.begin() + 1 + static_cast<std::ptrdiff_t>(chunks), p.end());
  EXPECT_EQ(tail,
            (std::vector<std::pair<std::string, double>>{
                {"checking", 0.0}, {"checking", 1.0}, {"preparing", 0.0}, {"preparing", 0.5}, {"preparing", 1.0}}));
}

TEST(PrepareGameFiles, SecondRunReplacesEverything) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  test::write_text(setup.job.prepared_dir / "from-first-run", "x");
  test::write_text(setup.temporary_copy(), "left by a killed run");
  test::write_text(setup.job.staging_dir / "junk", "left by a killed run");
  ASSERT_TRUE(setup.run());
  EXPECT_FALSE(fs::exists(setup.job.prepared_dir / "from-first-run"));
  EXPECT_FALSE(fs::exists(setup.job.prepared_dir / "junk"));
  EXPECT_FALSE(fs::exists(setup.temporary_copy()));
  EXPECT_EQ(test::old_prepared_folders(setup.dir / "data"), 0);
  EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready);
}

TEST(PrepareGameFiles, CancelDuringTheCopyLeavesTheEarlierSetup) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  auto earlier_receipt = test::read_text(setup.job.prepared_dir / "prepare.json");
  setup.on_progress = [&](const core::Progress& report) {
    if (report.phase == "copying" && report.done > 0) setup.job.cancel.cancel();
  };
  auto second = setup.run();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, K::Cancelled);
  EXPECT_FALSE(fs::exists(setup.temporary_copy()));
  EXPECT_FALSE(fs::exists(setup.job.staging_dir));
  EXPECT_EQ(test::read_text(setup.job.prepared_dir / "prepare.json"), earlier_receipt);
  EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready);
  EXPECT_LT(setup.progress.back().second, 1.0);
}

TEST(PrepareGameFiles, FreeSpaceMustCoverTheImageAndTheMargin) {
  auto needed = fs::file_size(test::reference_iso()) + kFreeSpaceMargin;
  for (auto [free, passes] :
       {std::pair<std::optional<std::uint64_t>, bool>{needed, true}, {needed - 1, false}, {std::nullopt, true}}) {
    test::SetupRun setup;
    fs::path asked;
    setup.job.free_space = [&](const fs::path& folder) {
      asked = folder;
      return free;
    };
    auto receipt = setup.run();
    EXPECT_EQ(asked, setup.job.disc_dir);
    EXPECT_EQ(receipt.has_value(), passes);
    if (!passes) {
      ASSERT_FALSE(receipt);
      EXPECT_EQ(receipt.error().kind, K::NoSpace);
      EXPECT_EQ(receipt.error().needed, needed);
      EXPECT_EQ(receipt.error().free, needed - 1);
      EXPECT_TRUE(setup.progress.empty());
    }
  }
}

TEST(PrepareGameFiles, ChangedByteOutsideTheCheckedFilesIsNotKnownGood) {
  test::SetupRun setup(test::variant_iso("changed-padding-byte"));
  auto receipt = setup.run();
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().kind, K::NotKnownGood);
  EXPECT_FALSE(fs::exists(setup.temporary_copy()));
  EXPECT_FALSE(fs::exists(setup.job.prepared_dir));
}

TEST(PrepareGameFiles, OtherVersionWithThePinnedCoreIsPreparedUnqualified) {
  test::SetupRun setup(test::variant_iso("other-version-pinned-core"));
  auto receipt = setup.run();
  ASSERT_TRUE(receipt) << setup_error_log_text(receipt.error());
  EXPECT_FALSE(receipt->qualified_dump);
  EXPECT_EQ(receipt->disc.version, "1.00");
  auto status = setup.status();
  EXPECT_EQ(status.kind, SetupStatus::Kind::Ready);
  EXPECT_EQ(status.version, "1.00");
}

TEST(PrepareGameFiles, ImageThatGrowsAfterTheCheckIsIncomplete) {
  test::TempDir source;
  auto image = source / "disc.iso";
  fs::copy_file(test::variant_iso("other-version-pinned-core"), image);
  test::SetupRun setup(image);
  // The free-space query runs between the check and the copy.
  setup.job.free_space = [&](const fs::path&) -> std::optional<std::uint64_t> {
    std::ofstream(image, std::ios::binary | std::ios::app) << "more";
    return std::nullopt;
  };
  auto receipt = setup.run();
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().kind, K::Incomplete);
}

TEST(PrepareGameFiles, RefusedImageTouchesNothing) {
  test::SetupRun setup(test::variant_iso("region-sles"));
  auto receipt = setup.run();
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().kind, K::WrongDisc);
  EXPECT_FALSE(fs::exists(setup.dir / "data"));
  EXPECT_EQ(setup.status().kind, SetupStatus::Kind::NotSetUp);
}

TEST(PrepareGameFiles, FailedFlushFailsTheRun) {
  test::SetupRun setup;
  setup.job.flush_file = [](const fs::path&) -> std::expected<void, std::string> {
    return std::unexpected(std::string("device lost"));
  };
  auto receipt = setup.run();
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().kind, K::IoFailed);
  EXPECT_EQ(receipt.error().detail, "device lost");
  EXPECT_FALSE(fs::exists(setup.temporary_copy()));
}

// A copy that cannot take its final name must not cost the working setup.
TEST(PrepareGameFiles, FailedMoveOfTheCopyKeepsTheWorkingSetup) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  auto earlier_receipt = test::read_text(setup.job.prepared_dir / "prepare.json");
  auto earlier_copy = setup.dir / "earlier.iso";
  fs::rename(setup.copy(), earlier_copy);
  fs::create_directories(setup.copy() / "blocks-the-name");
  auto second = setup.run();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, K::IoFailed);
  EXPECT_EQ(test::read_text(setup.job.prepared_dir / "prepare.json"), earlier_receipt);
  EXPECT_FALSE(fs::exists(setup.job.staging_dir));
  EXPECT_FALSE(fs::exists(setup.temporary_copy()));
  EXPECT_EQ(test::old_prepared_folders(setup.dir / "data"), 0);
  fs::remove_all(setup.copy());
  fs::rename(earlier_copy, setup.copy());
  EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready);
}

TEST(PrepareGameFiles, DeleteGuardProtectsPlayerFolders) {
  test::SetupRun setup;
  test::write_text(setup.job.staging_dir / "photo.png", "the player's");
  core::protect_player_folder(setup.job.staging_dir);
  auto receipt = setup.run();
  ASSERT_FALSE(receipt);
  EXPECT_EQ(receipt.error().kind, K::IoFailed);
  EXPECT_TRUE(receipt.error().detail.starts_with("refused: ")) << receipt.error().detail;
  EXPECT_EQ(test::read_text(setup.job.staging_dir / "photo.png"), "the player's");
}

// With the real free-space query and flush of the system.
TEST(PrepareGameFiles, LauncherJobUsesTheWritableDataRoot) {
  test::TempDir dir;
  core::DataDirs dirs{dir / "data", {dir / "older"}, std::nullopt};
  auto job = make_setup_job(dirs, test::reference_iso(), test::reference_identity(), core::CancelToken{},
                            platform::free_disk_space);
  EXPECT_EQ(job.disc_dir, dir / "data" / "disc");
  EXPECT_EQ(job.prepared_dir, dir / "data" / "prepared");
  EXPECT_EQ(job.staging_dir, dir / "data" / "prepared.tmp");
  EXPECT_EQ(job.launcher_version, "1.2.5");
  EXPECT_EQ(current_setup_status(dirs, job.pinned).kind, SetupStatus::Kind::NotSetUp);
  ASSERT_TRUE(prepare_game_files(job, {}));
  auto status = current_setup_status(dirs, job.pinned);
  EXPECT_EQ(status.kind, SetupStatus::Kind::Ready) << status.reason;
}

struct SwapFolders {
  test::TempDir dir;
  fs::path staging = dir / "prepared.tmp";
  fs::path prepared = dir / "prepared";
  SwapFolders() {
    test::write_text(staging / "file", "new");
    test::write_text(prepared / "file", "old");
  }
};

TEST(SwapInPrepared, ReplacesTheFolderAndRemovesOldOnes) {
  SwapFolders f;
  test::write_text(f.dir / "prepared.old-100" / "file", "stale");
  ASSERT_TRUE(swap_in_prepared(f.staging, f.prepared));
  EXPECT_EQ(test::read_text(f.prepared / "file"), "new");
  EXPECT_FALSE(fs::exists(f.staging));
  EXPECT_EQ(test::old_prepared_folders(f.dir.path()), 0);
}

TEST(SwapInPrepared, FailedMoveOfStagingPutsTheOldFolderBack) {
  SwapFolders f;
  fs::remove_all(f.staging);
  auto swapped = swap_in_prepared(f.staging, f.prepared);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().kind, K::IoFailed);
  EXPECT_EQ(test::read_text(f.prepared / "file"), "old");
  EXPECT_EQ(test::old_prepared_folders(f.dir.path()), 0);
}

TEST(SwapInPrepared, FailureAfterTheSwapRestoresTheOldFolder) {
  SwapFolders f;
  bool called = false;
  auto swapped = swap_in_prepared(f.staging, f.prepared, [&]() -> std::expected<void, SetupError> {
    called = true;
    EXPECT_EQ(test::read_text(f.prepared / "file"), "new");
    return std::unexpected(setup_error(K::IoFailed, "no"));
  });
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(called);
  EXPECT_EQ(swapped.error().detail, "no");
  EXPECT_EQ(test::read_text(f.prepared / "file"), "old");
  EXPECT_EQ(test::read_text(f.staging / "file"), "new");
  EXPECT_EQ(test::old_prepared_folders(f.dir.path()), 0);
}

TEST(SwapInPrepared, WorksWithoutAnEarlierFolder) {
  SwapFolders f;
  fs::remove_all(f.prepared);
  ASSERT_TRUE(swap_in_prepared(f.staging, f.prepared));
  EXPECT_EQ(test::read_text(f.prepared / "file"), "new");
}

}  // namespace
}  // namespace velorum::disc
