#include "disc/copy.h"

#include <gtest/gtest.h>

#include <fstream>

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include "core/digest.h"
#include "support/temp_dir.h"

namespace velorum::disc {
namespace {

namespace fs = std::filesystem;

std::string pattern(std::size_t size, unsigned seed = 7919) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * seed) >> 5);
  return bytes;
}

// A flush that counts its calls.
struct Flushes {
  int count = 0;
  FlushFile operator()() {
    return [this](const fs::path&) -> std::expected<void, std::string> {
      ++count;
      return {};
    };
  }
};

// Sizes around the chunk boundaries of the copy, and beyond how far the reader
// runs ahead of the hasher and the writer.
TEST(CopyAndHash, CopiesAndHashesEveryLength) {
  test::TempDir dir;
  const core::CancelToken cancel;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, kCopyChunk / 8, kCopyChunk - 1, kCopyChunk, kCopyChunk + 1,
                           3 * kCopyChunk + kCopyChunk / 8 + 5, 20 * kCopyChunk + 3}) {
    auto bytes = pattern(size);
    test::write_text(dir / "from", bytes);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    Flushes flushes;
    auto copied = copy_and_hash(
        dir / "from", dir / "to", cancel,
        [&](const core::Progress& report) {
          EXPECT_EQ(report.phase, kCopyingPhase);
          reports.emplace_back(report.done, report.total);
        },
        flushes());
    ASSERT_TRUE(copied) << size;
    EXPECT_EQ(copied->source_bytes, size);
    EXPECT_EQ(copied->copied_bytes, size);
    EXPECT_EQ(copied->sha256, core::sha256_hex(bytes).value()) << size;
    EXPECT_EQ(test::read_text(dir / "to"), bytes) << size;
    EXPECT_EQ(flushes.count, 1);
    // One report per chunk, each a whole chunk further, the last one at the end.
    ASSERT_EQ(reports.size(), (size + kCopyChunk - 1) / kCopyChunk) << size;
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i], std::pair(std::min<std::uint64_t>((i + 1) * kCopyChunk, size), std::uint64_t{size}));
    }
  }
}

// The source is rewritten in place while it is copied (a player's tool still
// writing the image): whichever bytes the copy got, its digest is of the copy.
TEST(CopyAndHash, TheDigestIsOfTheBytesWrittenWhileTheSourceChanges) {
  test::TempDir dir;
  const std::size_t size = 20 * kCopyChunk + 11;
  test::write_text(dir / "from", pattern(size));
  const core::CancelToken cancel;
  bool rewritten = false;
  auto copied = copy_and_hash(dir / "from", dir / "to", cancel,
                              [&](const core::Progress&) {
                                if (rewritten) return;
                                rewritten = true;
                                std::fstream source(dir / "from", std::ios::in | std::ios::out | std::ios::binary);
                                auto other = pattern(size, 104729);
                                source.write(other.data(), static_cast<std::streamsize>(other.size()));
                                ASSERT_TRUE(source.flush());
                              },
                              {});
  ASSERT_TRUE(copied) << copied.error().detail;
  EXPECT_EQ(copied->copied_bytes, size);
  auto copy = test::read_text(dir / "to");
  EXPECT_NE(copy, pattern(size, 104729)) << "the first chunk was copied before the rewrite";
  EXPECT_EQ(copied->sha256, core::sha256_hex(copy).value());
}

// The copy stops at the chunk after the one that saw the cancel, and is not flushed.
TEST(CopyAndHash, CancelStopsBetweenChunks) {
  test::TempDir dir;
  test::write_text(dir / "from", pattern(kCopyChunk * 12));
  const core::CancelToken cancel;
  int reports = 0;
  Flushes flushes;
  auto copied = copy_and_hash(
      dir / "from", dir / "to", cancel,
      [&](const core::Progress&) {
        ++reports;
        cancel.cancel();
      },
      flushes());
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().cancelled);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(flushes.count, 0);
  EXPECT_EQ(fs::file_size(dir / "to"), kCopyChunk);
}

TEST(CopyAndHash, CancelBeforeTheFirstChunkCopiesNothing) {
  test::TempDir dir;
  test::write_text(dir / "from", std::string(kCopyChunk * 2, 'x'));
  const core::CancelToken cancel;
  cancel.cancel();
  auto copied = copy_and_hash(dir / "from", dir / "to", cancel, {}, {});
  ASSERT_FALSE(copied);
  EXPECT_TRUE(copied.error().cancelled);
  EXPECT_EQ(fs::file_size(dir / "to"), 0u);
}

// A source that cannot be opened, or read (a folder: Linux opens it and fails
// the first read), ends the copy with the system's text and no flush.
TEST(CopyAndHash, SourceThatCannotBeReadFails) {
  test::TempDir dir;
  fs::create_directories(dir / "folder");
  const core::CancelToken cancel;
  for (const char* source : {"missing", "folder"}) {
    Flushes flushes;
    auto copied = copy_and_hash(dir / source, dir / "to", cancel, {}, flushes());
    ASSERT_FALSE(copied) << source;
    EXPECT_FALSE(copied.error().cancelled) << source;
    EXPECT_FALSE(copied.error().detail.empty()) << source;
    EXPECT_EQ(flushes.count, 0) << source;
  }
}

TEST(CopyAndHash, FailedFlushFailsTheCopy) {
  test::TempDir dir;
  test::write_text(dir / "from", pattern(kCopyChunk + 1));
  const core::CancelToken cancel;
  auto copied = copy_and_hash(
      dir / "from", dir / "to", cancel, {},
      [](const fs::path&) -> std::expected<void, std::string> { return std::unexpected("the disk went away"); });
  ASSERT_FALSE(copied);
  EXPECT_FALSE(copied.error().cancelled);
  EXPECT_EQ(copied.error().detail, "the disk went away");
}

#ifndef _WIN32
// The system takes part of a chunk and then refuses the rest (here the file
// size limit of the process, as a full disk would): the copy fails with the
// system's text, after the chunks before it were copied whole.
TEST(CopyAndHash, ShortWriteFails) {
  test::TempDir dir;
  test::write_text(dir / "from", pattern(kCopyChunk * 5));
  const rlim_t limit = 2 * kCopyChunk + 100;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit lower = before;
  lower.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  const core::CancelToken cancel;
  Flushes flushes;
  std::uint64_t reported = 0;
  auto copied = copy_and_hash(
      dir / "from", dir / "to", cancel, [&](const core::Progress& report) { reported = report.done; }, flushes());
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_FALSE(copied);
  EXPECT_FALSE(copied.error().cancelled);
  EXPECT_NE(copied.error().detail.find("too large"), std::string::npos) << copied.error().detail;
  EXPECT_EQ(flushes.count, 0);
  EXPECT_EQ(reported, 2 * kCopyChunk);
  EXPECT_EQ(fs::file_size(dir / "to"), limit);
}
#endif

}  // namespace
}  // namespace velorum::disc
