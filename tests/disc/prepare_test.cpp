#include "disc/prepare.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "core/clock.h"
#include "core/delete_guard.h"
#include "core/digest.h"
#include "core/text.h"
#include "disc/copy_record.h"
#include "platform/file_lock.h"
#include "platform/file_moves.h"
#include "platform/files.h"
#include "platform/shell.h"
#include "setup_run.h"
#include "support/planted_link.h"
#include "support/tree_digest.h"

namespace velorum::disc {
namespace {

using K = SetupError::Kind;
namespace fs = std::filesystem;
using test::digest_of;
using test::names_in;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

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
  // A killed run recorded its temporary copy before it made it.
  ASSERT_TRUE(record_copies(setup.job.disc_dir, {"SCUS-90000.iso.tmp"}));
  test::write_text(setup.temporary_copy(), "left by a killed run");
  test::write_text(setup.job.staging_dir / "junk", "left by a killed run");
  auto second = setup.run();
  ASSERT_TRUE(second);
  EXPECT_FALSE(fs::exists(setup.job.prepared_dir / "from-first-run"));
  EXPECT_FALSE(fs::exists(setup.job.prepared_dir / "junk"));
  EXPECT_FALSE(fs::exists(setup.job.staging_dir));
  EXPECT_EQ(test::old_prepared_folders(setup.dir / "data"), 0);
  // The new copy took a name of its own beside the one in use, which is gone now.
  ASSERT_TRUE(second->image);
  EXPECT_TRUE(std::regex_match(second->image->file, std::regex(R"(SCUS-90000-[0-9]+\.iso)"))) << second->image->file;
  EXPECT_THAT(names_in(setup.job.disc_dir), UnorderedElementsAre(second->image->file, kCopyRecordName));
  EXPECT_THAT(read_copy_record(setup.job.disc_dir), ElementsAre(second->image->file));
  auto status = setup.status();
  EXPECT_EQ(status.kind, SetupStatus::Kind::Ready) << status.reason;
  EXPECT_EQ(status.image, setup.job.disc_dir / second->image->file);
  // The next run takes the plain name again.
  auto third = setup.run();
  ASSERT_TRUE(third);
  EXPECT_EQ(third->image->file, "SCUS-90000.iso");
  EXPECT_THAT(names_in(setup.job.disc_dir), UnorderedElementsAre("SCUS-90000.iso", kCopyRecordName));
  EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready);
}

// Copies that killed runs left go before the copy is made, each with a line
// for the log: those the setup's record lists. A look-alike name the record
// does not list is not the setup's, and a file the player put where the new
// copy would go is never written over.
TEST(PrepareGameFiles, LeftoverCopiesAreRemovedByTheRecordNotByTheName) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  const auto& disc = setup.job.disc_dir;
  ASSERT_TRUE(record_copies(disc, {"SCUS-90000-1700000000.iso", "SCUS-90000.iso.tmp"}));
  for (const char* name : {"SCUS-90000-1700000000.iso", "SCUS-90000.iso.tmp"})
    test::write_text(disc / name, "left by a killed run");
  const std::vector<std::string> players = {"SCUS-90000-2.iso", "SCUS-90000-1700000001.iso", "SCUS-90000-x.iso",
                                            "mine.iso", "SCUS-90000.iso.bak"};
  for (const auto& name : players) test::write_text(disc / name, "the player's");
  std::vector<std::string> notes;
  setup.job.note = [&](std::string_view line) { notes.emplace_back(line); };
  // The free-space query runs once the leftovers are gone.
  std::vector<std::string> seen;
  setup.job.free_space = [&](const fs::path& folder) -> std::optional<std::uint64_t> {
    seen = names_in(folder);
    return std::nullopt;
  };
  auto second = setup.run();
  ASSERT_TRUE(second) << setup_error_log_text(second.error());
  EXPECT_THAT(
      notes, UnorderedElementsAre("setup: leftover " + core::path_text(disc / "SCUS-90000-1700000000.iso") + " removed",
                                  "setup: leftover " + core::path_text(disc / "SCUS-90000.iso.tmp") + " removed",
                                  // The copy the first run made, replaced by this one.
                                  "setup: leftover " + core::path_text(disc / "SCUS-90000.iso") + " removed"));
  for (const auto& name : players) EXPECT_EQ(test::read_text(disc / name), "the player's") << name;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "SCUS-90000-1700000000.iso"), 0);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "SCUS-90000.iso.tmp"), 0);
  EXPECT_EQ(digest_of(disc / second->image->file), setup.job.pinned.disc.sha256);
  EXPECT_THAT(read_copy_record(disc), ElementsAre(second->image->file));

  // A player's file where the copy would go: the copy takes another name.
  test::write_text(disc / "SCUS-90000.iso", "the player's, under the plain name");
  auto third = setup.run();
  ASSERT_TRUE(third) << setup_error_log_text(third.error());
  EXPECT_NE(third->image->file, "SCUS-90000.iso");
  EXPECT_EQ(test::read_text(disc / "SCUS-90000.iso"), "the player's, under the plain name");
  EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready);
}

// Which copies are spare, by the state of the prepared folder and of the
// setup's record: only with a receipt that names a copy that is there, and
// only what the record lists.
TEST(SpareDiscCopies, OnlyRecordedCopiesBesideTheOneAReadableReceiptNames) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& prepared, const fs::path& disc)> change;
    bool spare;
  };
  const auto receipt_with = [](std::optional<ImageReceipt> image, std::uint32_t schema) {
    Receipt receipt;
    receipt.schema_version = schema;
    receipt.image = std::move(image);
    return receipt_json(receipt).value();
  };
  const ImageReceipt plain{"SCUS-90000.iso", 4, 1, std::string(64, 'a')};
  const std::vector<Case> cases = {
      {"a readable receipt naming a copy that is there", [](const fs::path&, const fs::path&) {}, true},
      {"no prepared folder (a start-up move half-way)",
       [](const fs::path& prepared, const fs::path&) { fs::remove_all(prepared); }, false},
      {"a damaged receipt",
       [](const fs::path& prepared, const fs::path&) { test::write_text(prepared / kReceiptName, "{ damaged"); },
       false},
      {"a receipt without an image part",
       [&](const fs::path& prepared, const fs::path&) {
         test::write_text(prepared / kReceiptName, receipt_with(std::nullopt, 2));
       },
       false},
      {"a receipt of the older layout",
       [&](const fs::path& prepared, const fs::path&) {
         test::write_text(prepared / kReceiptName, receipt_with(plain, 1));
       },
       false},
      {"a receipt larger than any the setup writes",
       [&](const fs::path& prepared, const fs::path&) {
         test::write_text(prepared / kReceiptName, receipt_with(plain, 2) + std::string(kReceiptLimit, ' '));
       },
       false},
      {"a receipt naming a copy that is gone",
       [](const fs::path&, const fs::path& disc) { fs::remove(disc / "SCUS-90000.iso"); }, false},
      {"a damaged record",
       [](const fs::path&, const fs::path& disc) { test::write_text(disc / kCopyRecordName, "{ damaged"); }, false},
      {"a record naming a way out of the folder",
       [](const fs::path&, const fs::path& disc) {
         test::write_text(disc / kCopyRecordName, R"({"copies": ["SCUS-90000-1.iso", "../SCUS-90000-3.iso"]})");
       },
       false},
      {"no record (an older setup)", [](const fs::path&, const fs::path& disc) { fs::remove(disc / kCopyRecordName); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const fs::path prepared = dir / "prepared", disc = dir / "disc";
    test::write_text(prepared / kReceiptName, receipt_with(plain, 2));
    fs::create_directories(disc);
    // Recorded: the copy in use, two leftovers, and names that are not copies.
    ASSERT_TRUE(record_copies(disc, {"SCUS-90000.iso", "SCUS-90000-1.iso", "SCUS-90000-2.iso.tmp", "mine.iso",
                                     "SCUS-90000-4.iso", "SCUS-90000-5.iso"}));
    for (const char* name : {"SCUS-90000.iso", "SCUS-90000-1.iso", "SCUS-90000-2.iso.tmp", "mine.iso"})
      test::write_text(disc / name, "a copy");
    fs::create_directories(disc / "SCUS-90000-4.iso");  // a folder under a recorded name
    // Look-alikes no record lists.
    for (const char* name : {"SCUS-90000-3.iso", "SCUS-90000.iso.tmp", "SCUS-90000-1700000000.iso"})
      test::write_text(disc / name, "the player's");
    test::write_text(dir / "SCUS-90000-3.iso", "the player's, beside the disc folder");
    c.change(prepared, disc);
    std::vector<std::string> spare;
    for (const auto& copy : spare_disc_copies(disc, prepared, "SCUS-90000")) spare.push_back(copy.filename().string());
    if (c.spare) {
      EXPECT_THAT(spare, UnorderedElementsAre("SCUS-90000-1.iso", "SCUS-90000-2.iso.tmp"));
    } else {
      EXPECT_THAT(spare, ::testing::IsEmpty());
    }
  }
}

#ifndef _WIN32
// A recorded name that is now a link is not a copy: what it points at stays.
TEST(SpareDiscCopies, ALinkUnderARecordedNameIsNoCopy) {
  test::TempDir dir;
  Receipt receipt;
  receipt.image = ImageReceipt{"SCUS-90000.iso", 4, 1, std::string(64, 'a')};
  test::write_text(dir / "prepared" / kReceiptName, receipt_json(receipt).value());
  test::write_text(dir / "disc" / "SCUS-90000.iso", "in use");
  test::write_text(dir / "players.iso", "the player's");
  fs::create_symlink(dir / "players.iso", dir / "disc" / "SCUS-90000-1.iso");
  ASSERT_TRUE(record_copies(dir / "disc", {"SCUS-90000.iso", "SCUS-90000-1.iso"}));
  EXPECT_TRUE(spare_disc_copies(dir / "disc", dir / "prepared", "SCUS-90000").empty());
}
#endif

// The setup copies, replaces and removes files in its own disc folder: an
// image from there, however it is reached, is refused before anything is
// touched.
TEST(PrepareGameFiles, AnImageInsideTheLaunchersDiscFolderIsRefused) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  const fs::path disc = setup.job.disc_dir;
  fs::copy_file(test::reference_iso(), disc / "SCUS-90000-2.iso");
  fs::create_directories(disc / "mine");
  fs::copy_file(test::reference_iso(), disc / "mine" / "trackfire.iso");
  std::vector<fs::path> images = {setup.copy(), disc / "SCUS-90000-2.iso", disc / "mine" / "trackfire.iso",
                                  setup.dir / "data" / "prepared" / ".." / "disc" / "SCUS-90000-2.iso"};
#ifndef _WIN32
  fs::create_symlink(disc / "SCUS-90000-2.iso", setup.dir / "linked.iso");
  fs::create_directory_symlink(disc, setup.dir / "linked-folder");
  images.push_back(setup.dir / "linked.iso");
  images.push_back(setup.dir / "linked-folder" / "SCUS-90000-2.iso");
#endif
  const auto receipt = test::read_text(setup.job.prepared_dir / kReceiptName);
  const auto names = names_in(disc);
  for (const auto& image : images) {
    SCOPED_TRACE(image.string());
    setup.job.image_path = image;
    auto refused = setup.run();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, K::InLauncherFolder);
    EXPECT_TRUE(refused.error().is_rejection());
    EXPECT_TRUE(setup.progress.empty());
    EXPECT_EQ(test::read_text(setup.job.prepared_dir / kReceiptName), receipt);
    EXPECT_THAT(names_in(disc), UnorderedElementsAreArray(names));
  }
  // The same image beside the disc folder is the player's to set up from.
  fs::copy_file(test::reference_iso(), setup.dir / "data" / "SCUS-90000-2.iso");
  setup.job.image_path = setup.dir / "data" / "SCUS-90000-2.iso";
  EXPECT_TRUE(setup.run());
}

// The run holds the setup lock from before it touches the disc folder to its
// end, and waits for one that a clean-up or another launcher's setup holds.
TEST(PrepareGameFiles, ARunHoldsTheSetupLockAndWaitsForIt) {
  test::SetupRun setup;
  setup.job.lock_file = setup.dir / "data" / "setup.lock";
  fs::create_directories(setup.dir / "data");
  std::optional<platform::FileLock> other{wait_for_setup_lock(setup.job.lock_file, {}).value()};
  // Cancelled while it waits: nothing is made.
  std::thread cancel([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    setup.job.cancel.cancel();
  });
  auto cancelled = setup.run();
  cancel.join();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, K::Cancelled);
  EXPECT_TRUE(setup.progress.empty());
  EXPECT_TRUE(names_in(setup.job.disc_dir).empty());

  // Let go while it waits: the run goes on, holding the lock throughout.
  setup.job.cancel = core::CancelToken{};
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    other.reset();
  });
  std::vector<bool> held_while_running;
  setup.on_progress = [&](const core::Progress&) {
    held_while_running.push_back(!platform::try_lock_file(setup.job.lock_file).has_value());
  };
  auto done = setup.run();
  release.join();
  ASSERT_TRUE(done) << setup_error_log_text(done.error());
  EXPECT_THAT(held_while_running, ::testing::Each(true));
  EXPECT_TRUE(platform::try_lock_file(setup.job.lock_file)) << "let go at the end";

  // Never let go: the run gives up after a while with a clear reason.
  auto held = try_setup_lock(setup.job.lock_file);
  ASSERT_TRUE(held);
  auto refused = wait_for_setup_lock(setup.job.lock_file, {}, std::chrono::milliseconds(100));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the game files in " + core::path_text(setup.dir / "data") + " are held by a setup under way");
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
  EXPECT_THAT(names_in(setup.job.disc_dir), UnorderedElementsAre("SCUS-90000.iso", kCopyRecordName));
  EXPECT_THAT(read_copy_record(setup.job.disc_dir), ElementsAre("SCUS-90000.iso"));

  // A first setup cancelled leaves the disc folder as empty as it found it.
  test::SetupRun first;
  first.on_progress = [&](const core::Progress& report) {
    if (report.phase == "copying" && report.done > 0) first.job.cancel.cancel();
  };
  ASSERT_FALSE(first.run());
  EXPECT_THAT(names_in(first.job.disc_dir), ::testing::IsEmpty());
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
  // Folders under every name the new copy can take in the next few minutes.
  const auto now = core::unix_seconds();
  for (auto t = now; t < now + 300; ++t) {
    fs::create_directories(setup.job.disc_dir / fmt::format("SCUS-90000-{}.iso", t) / "blocks-the-name");
  }
  auto second = setup.run();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, K::IoFailed);
  EXPECT_EQ(test::read_text(setup.job.prepared_dir / "prepare.json"), earlier_receipt);
  EXPECT_FALSE(fs::exists(setup.job.staging_dir));
  EXPECT_FALSE(fs::exists(setup.temporary_copy()));
  EXPECT_EQ(test::old_prepared_folders(setup.dir / "data"), 0);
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

TEST(SwapInPrepared, ExchangesTheFolders) {
  SwapFolders f;
  ASSERT_TRUE(swap_in_prepared(f.staging, f.prepared));
  EXPECT_EQ(test::read_text(f.prepared / "file"), "new");
  EXPECT_EQ(test::read_text(f.staging / "file"), "old");
  EXPECT_EQ(test::old_prepared_folders(f.dir.path()), 0);
}

TEST(SwapInPrepared, FailureChangesNothing) {
  SwapFolders f;
  fs::remove_all(f.staging);
  auto swapped = swap_in_prepared(f.staging, f.prepared);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().kind, K::IoFailed);
  EXPECT_EQ(test::read_text(f.prepared / "file"), "old");
  EXPECT_EQ(test::old_prepared_folders(f.dir.path()), 0);
}

TEST(SwapInPrepared, WorksWithoutAnEarlierFolder) {
  SwapFolders f;
  fs::remove_all(f.prepared);
  ASSERT_TRUE(swap_in_prepared(f.staging, f.prepared));
  EXPECT_EQ(test::read_text(f.prepared / "file"), "new");
  EXPECT_FALSE(fs::exists(f.staging));
}

// Where the exchange is three renames (Windows), any of them and any undo
// can fail. Whatever state that leaves, the run's clean-up removes no copy of
// the disc that `prepared` names, and the next run leaves a working setup.
TEST(SwapInPrepared, InjectedRenameFailuresNeverCostTheCopyThatPreparedNames) {
  struct Case {
    const char* what;
    std::vector<int> failing;  // the rename calls that fail, counted from 1
  };
  const Case cases[] = {
      {"the first rename", {1}},
      {"the second rename", {2}},
      {"the second rename and its undo", {2, 3}},
      {"the third rename", {3}},
      {"the third rename and its undo", {3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::SetupRun setup;
    ASSERT_TRUE(setup.run());
    int call = 0;
    setup.job.exchange = [&](const fs::path& a, const fs::path& b, const fs::path& aside) {
      return platform::exchange_by_renames(a, b, aside, [&](const fs::path& from, const fs::path& to) {
        if (std::ranges::find(c.failing, ++call) != c.failing.end())
          return std::make_error_code(std::errc::permission_denied);
        std::error_code ec;
        fs::rename(from, to, ec);
        return ec;
      });
    };
    auto second = setup.run();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, K::IoFailed);
    // Whichever prepared folder stands there, its copy is there too.
    if (fs::exists(setup.job.prepared_dir)) {
      EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready);
    }

    setup.job.exchange = platform::exchange_paths;
    setup.job.free_space = [](const fs::path&) -> std::optional<std::uint64_t> { return 0; };
    EXPECT_FALSE(setup.run()) << "a next run that fails early still puts things right first";
    EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready) << setup.status().reason;
    setup.job.free_space = {};
    ASSERT_TRUE(setup.run());
    EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready);
    EXPECT_EQ(test::old_prepared_folders(setup.dir / "data"), 0);
  }
}

// A run removes the staging folder and the moved-aside prepared folders: a
// link planted at either name, or inside such a folder, goes itself and the
// player's folder it points at keeps every file. Under Wine the link cannot
// be removed; it stays, its target whole, and a blocked staging name fails
// the run.
TEST(PrepareGameFiles, ALinkAtOrInAFolderARunRemovesGoesItselfAndItsTargetStaysWhole) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  const fs::path data = setup.dir / "data";
  const fs::path player = setup.dir / "player";
  test::fill_player_folder(player);
  const auto before = test::tree_digest(player);
  for (const auto kind : test::link_kinds()) {
    for (const fs::path& folder : {setup.job.staging_dir, data / "prepared.old-5"}) {
      for (const bool in_folder : {false, true}) {
        SCOPED_TRACE(
            fmt::format("a {} {} {}", test::link_kind_name(kind), in_folder ? "in" : "at", core::path_text(folder)));
        test::remove_tree(folder);
        const fs::path link = in_folder ? folder / "sub" / "planted" : folder;
        fs::create_directories(link.parent_path());
        test::PlantedLinks links(setup.dir.path());
        ASSERT_TRUE(links.plant(link, player, kind));

        const auto second = setup.run();
        EXPECT_EQ(test::tree_difference(before, test::tree_digest(player)), "");
        if (test::folder_links_removable()) {
          ASSERT_TRUE(second) << setup_error_log_text(second.error());
          EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready);
          EXPECT_EQ(platform::entry_kind(setup.job.staging_dir), platform::EntryKind::Missing);
        }
      }
    }
  }
}

// What a swap cut short by a kill leaves: the working prepared folder moved
// aside, no "prepared" beside it.
TEST(RestorePreparedFolder, PutsTheNewestMovedAsideFolderBack) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  const auto data = setup.dir / "data";
  fs::rename(setup.job.prepared_dir, data / "prepared.old-200");
  test::write_text(data / "prepared.old-100" / "file", "older");
  test::write_text(data / "prepared.old-x" / "file", "not one of ours");
  EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Missing);

  auto note = restore_prepared_folder(setup.job.prepared_dir);
  ASSERT_TRUE(note);
  EXPECT_EQ(*note, "setup: the prepared game files were put back from " + core::path_text(data / "prepared.old-200"));
  EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready);
  EXPECT_FALSE(restore_prepared_folder(setup.job.prepared_dir)) << "nothing to do once prepared is there";

  // A run cleans up the rest: moved-aside folders go once prepared is back.
  ASSERT_TRUE(setup.run());
  EXPECT_EQ(test::old_prepared_folders(data), 1);
  EXPECT_TRUE(fs::exists(data / "prepared.old-x"));
}

// A run that finds the working setup moved aside puts it back before it
// removes anything, so a run that then fails still leaves it working.
TEST(RestorePreparedFolder, ARunPutsItBackBeforeItFails) {
  test::SetupRun setup;
  ASSERT_TRUE(setup.run());
  fs::rename(setup.job.prepared_dir, setup.dir / "data" / "prepared.old-1");
  setup.job.free_space = [](const fs::path&) -> std::optional<std::uint64_t> { return 0; };
  auto second = setup.run();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, K::NoSpace);
  EXPECT_EQ(setup.status().kind, SetupStatus::Kind::Ready);
  EXPECT_EQ(test::old_prepared_folders(setup.dir / "data"), 0);
}

}  // namespace
}  // namespace velorum::disc
