// Chunked copies between open files and the flush of a written file.
#include "platform/file_copy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_moves.h"
#include "platform/files.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

using ChunkCopyTest = test::TempDir;

void write_bytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

// The bytes are copied into a string because the view is local and ends with this call. A failed
// view is recorded as a test failure and gives an empty string, so the caller carries on to its
// own comparison without touching a missing view.
std::string view_target(ChunkCopy& files, std::uint64_t offset, std::size_t length) {
  auto view = files.view_target(offset, length);
  EXPECT_TRUE(view) << (view ? "" : view.error());
  if (!view) return {};
  return {reinterpret_cast<const char*>(view->bytes().data()), view->bytes().size()};
}

// Chunks copied in order, each seen in place while the next one is copied;
// the chunks start off the system's page boundaries.
TEST_F(ChunkCopyTest, CopiesChunksAndShowsThemInPlace) {
  // At 1,000,000 bytes a chunk, this length makes three full chunks and a tail of 7 bytes, so the
  // last copy comes back short and ends the loop.
  std::string bytes(3 * 1000 * 1000 + 7, '\0');
  // The pattern repeats every 2048 bytes, which does not divide the chunk size, so neighbouring
  // chunks differ and one shown at the wrong offset would not match.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 >> 3);
  write_bytes(dir() / "from", bytes);
  write_bytes(dir() / "to", "an older, longer file that the copy truncates");
  auto files = ChunkCopy::open(dir() / "from", dir() / "to");
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(files->source_length(), bytes.size());

  constexpr std::size_t kChunk = 1000 * 1000;
  std::string seen;
  std::uint64_t offset = 0;
  for (;;) {
    auto copied = files->copy(offset, kChunk);
    ASSERT_TRUE(copied) << copied.error().text;
    std::thread viewer;
    // The start of the previous chunk is captured by value because offset moves on while the
    // thread may still be running. The thread appends to seen by reference, so nothing else may
    // use seen until the join.
    if (offset > 0) viewer = std::thread([&, at = offset - kChunk] { seen += view_target(*files, at, kChunk); });
    offset += *copied;
    // Joining first keeps the chunks in order and leaves seen free for the append below. With
    // offset at 3,000,000, the thread adds the chunk from 2,000,000 and the append then adds the
    // final 7 bytes.
    if (viewer.joinable()) viewer.join();
    if (*copied < kChunk) {
      seen += view_target(*files, offset - *copied, *copied);
      break;
    }
  }
  EXPECT_EQ(offset, bytes.size());
  EXPECT_EQ(seen, bytes);
  // A copy starting at the end of the source succeeds with zero bytes; the fallback of 99 makes an
  // error fail the check as well.
  EXPECT_EQ(files->copy(offset, kChunk).value_or(99), 0u);
  ASSERT_TRUE(files->close());
  EXPECT_EQ(fs::file_size(dir() / "to"), bytes.size());
  EXPECT_TRUE(flush_file_to_disk(dir() / "to"));
}

TEST_F(ChunkCopyTest, MissingSourceFailsAndCreatesNothing) {
  auto files = ChunkCopy::open(dir() / "missing", dir() / "to");
  ASSERT_FALSE(files);
  EXPECT_FALSE(files.error().empty());
  EXPECT_FALSE(fs::exists(dir() / "to"));
}

TEST_F(ChunkCopyTest, FlushOfAMissingFileFails) {
  auto flushed = flush_file_to_disk(dir() / "missing");
  ASSERT_FALSE(flushed);
  EXPECT_NE(flushed.error().find("missing"), std::string::npos) << flushed.error();

  // The flush of many files together names a missing one too.
  fs::create_directories(dir() / "a");
  write_bytes(dir() / "a" / "one", "1");
  write_bytes(dir() / "two", "2");
  const std::vector<fs::path> written{dir() / "a" / "one", dir() / "two"};
  EXPECT_TRUE(flush_files_to_disk(written));
  EXPECT_TRUE(flush_files_to_disk({}));
  // The missing file comes second, after one that can be flushed, so the error has to name the
  // file that failed and not simply the first in the list.
  const std::vector<fs::path> with_missing{dir() / "two", dir() / "gone"};
  auto together = flush_files_to_disk(with_missing);
  ASSERT_FALSE(together);
  EXPECT_NE(together.error().find("gone"), std::string::npos) << together.error();
}

}  // namespace
}  // namespace velorum::platform
