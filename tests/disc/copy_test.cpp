#include "disc/copy.h"

#include <gtest/gtest.h>

#include "core/digest.h"
#include "support/temp_dir.h"

namespace velorum::disc {
namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
  return bytes;
}

class CopyWays : public ::testing::TestWithParam<CopyWay> {};
INSTANTIATE_TEST_SUITE_P(CopyAndHash, CopyWays, ::testing::Values(CopyWay::InSystem, CopyWay::ThroughBuffers));

// Sizes around the slot and chunk boundaries of the copy, and one beyond how
// far the copy runs ahead of the hash.
TEST_P(CopyWays, CopiesAndHashesEveryLength) {
  test::TempDir dir;
  const core::CancelToken cancel;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kCopyChunk / 8, kCopyChunk - 1, kCopyChunk, kCopyChunk + 1,
                           3 * kCopyChunk + kCopyChunk / 8 + 5, 20 * kCopyChunk + 3}) {
    auto bytes = pattern(size);
    test::write_text(dir / "from", bytes);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    int flushes = 0;
    auto copied = copy_and_hash(
        dir / "from", dir / "to", cancel,
        [&](const core::Progress& report) {
          EXPECT_EQ(report.phase, kCopyingPhase);
          reports.emplace_back(report.done, report.total);
        },
        [&](const fs::path&) -> std::expected<void, std::string> {
          ++flushes;
          return {};
        },
        GetParam());
    ASSERT_TRUE(copied) << size;
    EXPECT_EQ(copied->source_bytes, size);
    EXPECT_EQ(copied->copied_bytes, size);
    EXPECT_EQ(copied->sha256, core::sha256_hex(bytes).value()) << size;
    EXPECT_EQ(test::read_text(dir / "to"), bytes) << size;
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(reports.size(), (size + kCopyChunk - 1) / kCopyChunk) << size;
    if (!reports.empty()) {
      EXPECT_EQ(reports.back(), std::pair(std::uint64_t{size}, std::uint64_t{size}));
    }
  }
}

// The copy stops at the chunk after the one that saw the cancel, and is not flushed.
TEST_P(CopyWays, CancelStopsBetweenChunks) {
  test::TempDir dir;
  test::write_text(dir / "from", pattern(kCopyChunk * 3));
  const core::CancelToken cancel;
  int reports = 0;
  auto copied = copy_and_hash(
      dir / "from", dir / "to", cancel,
      [&](const core::Progress&) {
        ++reports;
        cancel.cancel();
      },
      [](const fs::path&) -> std::expected<void, std::string> {
        ADD_FAILURE() << "flushed a cancelled copy";
        return {};
      },
      GetParam());
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().cancelled);
  EXPECT_EQ(reports, 1);
  EXPECT_LT(fs::file_size(dir / "to"), kCopyChunk * 3);
}

TEST_P(CopyWays, MissingSourceFails) {
  test::TempDir dir;
  const core::CancelToken cancel;
  auto copied = copy_and_hash(dir / "missing", dir / "to", cancel, {}, {}, GetParam());
  ASSERT_FALSE(copied);
  EXPECT_FALSE(copied.error().cancelled);
  EXPECT_FALSE(copied.error().detail.empty());
}

TEST_P(CopyWays, CancelBeforeTheFirstPieceCopiesNothing) {
  test::TempDir dir;
  test::write_text(dir / "from", std::string(kCopyChunk * 2, 'x'));
  const core::CancelToken cancel;
  cancel.cancel();
  auto copied = copy_and_hash(dir / "from", dir / "to", cancel, {}, {}, GetParam());
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().cancelled);
  EXPECT_EQ(fs::file_size(dir / "to"), 0u);
}

// Where the system cannot copy between two file systems (a memory one and the
// temp folder's, on Linux), the copy goes through buffers instead.
TEST(CopyAndHash, CopiesBetweenFileSystems) {
  const fs::path memory = "/dev/shm";
  if (!fs::is_directory(memory)) GTEST_SKIP() << "no memory file system";
  test::TempDir dir;
  auto from = memory / dir.path().filename();
  auto bytes = pattern(kCopyChunk + 17);
  test::write_text(from, bytes);
  const core::CancelToken cancel;
  auto copied = copy_and_hash(from, dir / "to", cancel, {}, {});
  fs::remove(from);
  ASSERT_TRUE(copied) << copied.error().detail;
  EXPECT_EQ(copied->sha256, core::sha256_hex(bytes).value());
  EXPECT_EQ(test::read_text(dir / "to"), bytes);
}

}  // namespace
}  // namespace velorum::disc
