#include "disc/copy.h"

#include <gtest/gtest.h>

#include "core/digest.h"
#include "support/temp_dir.h"

namespace velorum::disc {
namespace {

namespace fs = std::filesystem;

// Sizes around the slot and chunk boundaries of the copy.
TEST(CopyAndHash, CopiesAndHashesEveryLength) {
  test::TempDir dir;
  const std::atomic<bool> cancel{false};
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kCopyChunk / 8, kCopyChunk - 1, kCopyChunk, kCopyChunk + 1,
                           3 * kCopyChunk + kCopyChunk / 8 + 5}) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 5);
    test::write_text(dir / "from", bytes);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    int flushes = 0;
    auto copied = copy_and_hash(
        dir / "from", dir / "to", cancel,
        [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); },
        [&](const fs::path&) -> std::expected<void, std::string> {
          ++flushes;
          return {};
        });
    ASSERT_TRUE(copied) << size;
    EXPECT_EQ(copied->source_bytes, size);
    EXPECT_EQ(copied->copied_bytes, size);
    EXPECT_EQ(copied->sha256, core::sha256_hex(bytes)) << size;
    EXPECT_EQ(test::read_text(dir / "to"), bytes) << size;
    EXPECT_EQ(flushes, 1);
    EXPECT_EQ(reports.size(), (size + kCopyChunk - 1) / kCopyChunk) << size;
    if (!reports.empty()) {
      EXPECT_EQ(reports.back(), std::pair(std::uint64_t{size}, std::uint64_t{size}));
    }
  }
}

TEST(CopyAndHash, MissingSourceFails) {
  test::TempDir dir;
  const std::atomic<bool> cancel{false};
  auto copied = copy_and_hash(dir / "missing", dir / "to", cancel, {}, {});
  ASSERT_FALSE(copied);
  EXPECT_FALSE(copied.error().cancelled);
  EXPECT_FALSE(copied.error().detail.empty());
}

TEST(CopyAndHash, CancelBeforeTheFirstPieceCopiesNothing) {
  test::TempDir dir;
  test::write_text(dir / "from", std::string(kCopyChunk * 2, 'x'));
  const std::atomic<bool> cancel{true};
  auto copied = copy_and_hash(dir / "from", dir / "to", cancel, {}, {});
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().cancelled);
  EXPECT_EQ(fs::file_size(dir / "to"), 0u);
}

}  // namespace
}  // namespace velorum::disc
