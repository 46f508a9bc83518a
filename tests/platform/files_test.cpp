// The file operations that keep data whole: whole-file replaces, folder
// exchanges, bounded appends and limited reads, on real temp folders.
#include "platform/files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <vector>

#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// Runs replaces, exchanges, rotations and reads on real files under dir() and judges them by their
// results and by what is left on disk. names() lists the folder's direct entries, so a temporary
// left behind fails a test, and text_of() turns a failed read into a marker that no test expects.
// put() writes through a plain stream, so a starting state does not rest on the code being tested.
// Two tests race threads on one path and count bad outcomes in atomics, which are checked after
// the joins. The FlushedFiles tests cover calls that return an error code, where false means
// success.
class FilesTest : public test::TempDir {
 protected:
  // Folder entries come in no defined order, so a list of several names needs an unordered
  // matcher.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir())) out.push_back(entry.path().filename().string());
    return out;
  }
  static std::string text_of(const fs::path& file) { return read_file(file).value_or("<unreadable>"); }
  static void put(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
};

// Each replace writes through a temporary of its own: writers of one file at
// once all succeed, the file is always one of their versions whole, and no
// temporary stays behind.
TEST_F(FilesTest, ConcurrentReplacesOfOneFileAllSucceed) {
#ifdef _WIN32
  // Windows refuses a rename over a file that another rename is replacing
  // that moment (access denied); only a retry of the held target rides that out.
  GTEST_SKIP() << "a replace racing another one needs the retry of a held target";
#endif
  const auto file = dir() / "shared.json";
  constexpr int kWriters = 8;
  constexpr int kEach = 50;
  std::vector<std::string> versions;
  // Each version has its own length and letter, from 4000 times 'a' to 4007 times 'h', so a cut
  // file or a mix of two writers equals none of them.
  for (int w = 0; w < kWriters; ++w) versions.push_back(std::string(4000 + w, static_cast<char>('a' + w)));
  std::atomic<int> failed{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    // w is copied because the loop goes on changing it; what is shared by reference outlives the
    // threads, which are joined below.
    writers.emplace_back([&, w] {
      for (int i = 0; i < kEach; ++i) {
        if (!replace_file(file, versions[w])) ++failed;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failed, 0);
  // Which writer comes last is not fixed, so any one whole version passes.
  EXPECT_THAT(versions, ::testing::Contains(text_of(file)));
  EXPECT_THAT(names(), ElementsAre("shared.json"));
}

TEST_F(FilesTest, ReplaceIsNotBlockedByWhatHoldsTheOldTemporaryName) {
  const auto file = dir() / "settings.toml";
  // A folder with something in it can be neither overwritten by a file nor removed by a plain
  // remove, so the replace must write under another name.
  fs::create_directories(dir() / "settings.toml.tmp" / "inside");
  ASSERT_TRUE(replace_file(file, "new"));
  EXPECT_EQ(text_of(file), "new");
  EXPECT_THAT(names(), UnorderedElementsAre("settings.toml", "settings.toml.tmp"));
}

TEST_F(FilesTest, ExchangeSwapsTwoFoldersOrChangesNothing) {
  const auto a = dir() / "prepared.tmp";
  const auto b = dir() / "prepared";
  const auto aside = dir() / "prepared.old-1";
  put(a / "file", "new");
  put(b / "file", "old");
  ASSERT_TRUE(exchange_paths(a, b, aside));
  EXPECT_EQ(text_of(a / "file"), "old");
  EXPECT_EQ(text_of(b / "file"), "new");
  EXPECT_FALSE(fs::exists(aside));

  // With one side gone the exchange must fail and leave b under its own name, not parked at aside.
  fs::remove_all(a);
  EXPECT_FALSE(exchange_paths(a, b, aside));
  EXPECT_EQ(text_of(b / "file"), "new");
  EXPECT_THAT(names(), ElementsAre("prepared"));
}

TEST_F(FilesTest, FlushFolder) {
  EXPECT_TRUE(flush_folder(dir()));
  EXPECT_FALSE(flush_folder(dir() / "missing"));
}

TEST_F(FilesTest, ReadStopsAtTheLimit) {
  put(dir() / "f", "abcdef");
  EXPECT_EQ(read_file(dir() / "f", 3), "abc");
  EXPECT_EQ(read_file(dir() / "f", 6), "abcdef");
  EXPECT_EQ(read_file(dir() / "f", 100), "abcdef");
  EXPECT_EQ(read_file(dir() / "f"), "abcdef");
}

TEST_F(FilesTest, ATailIsTheFilesEndAndARegularReadRefusesAFolder) {
  put(dir() / "log", "0123456789");
  const auto whole = read_file_tail(dir() / "log", 100);
  ASSERT_TRUE(whole) << whole.error();
  EXPECT_EQ(whole->bytes, "0123456789");
  EXPECT_TRUE(whole->whole);
  // Ten bytes asked of a ten-byte file: whole tells that nothing was left out, even when the limit
  // is exactly reached.
  const auto exact = read_file_tail(dir() / "log", 10);
  ASSERT_TRUE(exact);
  EXPECT_TRUE(exact->whole);
  const auto end = read_file_tail(dir() / "log", 4);
  ASSERT_TRUE(end);
  EXPECT_EQ(end->bytes, "6789");
  EXPECT_FALSE(end->whole);
  EXPECT_FALSE(read_file_tail(dir() / "missing", 4));

  // The same limit of 4 that gave "6789" as a tail gives the file's start here.
  EXPECT_EQ(read_regular_file(dir() / "log", 4), "0123");
  EXPECT_EQ(read_regular_file(dir() / "log", 100), "0123456789");
  EXPECT_FALSE(read_regular_file(dir() / "missing", 4));
  fs::create_directories(dir() / "folder");
  EXPECT_FALSE(read_regular_file(dir() / "folder", 4));
}

TEST_F(FilesTest, RotateMovesAFullFileOverThePreviousOne) {
  const auto log = dir() / "launcher.log";
  const auto previous = dir() / "launcher.log.1";
  EXPECT_TRUE(rotate_file(log, 10, previous)) << "nothing to rotate";
  // Nine bytes against a limit of 10: one short, so the first rotation below must leave both files
  // alone.
  put(log, "123456789");
  put(previous, "older");
  ASSERT_TRUE(rotate_file(log, 10, previous));
  EXPECT_EQ(text_of(log), "123456789") << "below the limit";
  // The tenth byte brings the file to the limit, and a size equal to the limit already rotates.
  ASSERT_TRUE(append_to_file(log, "0"));
  ASSERT_TRUE(rotate_file(log, 10, previous));
  // Rotating moves the file away and begins no new one; the next append creates it.
  EXPECT_FALSE(fs::exists(log));
  EXPECT_EQ(text_of(previous), "1234567890");
}

// Appenders that all find the file full rotate it once: the previous file is
// always a full one, never a fresh file that another appender just began.
TEST_F(FilesTest, RacingRotatorsKeepTheFullFile) {
  const auto log = dir() / "launcher.log";
  const auto previous = dir() / "launcher.log.1";
  constexpr std::uint64_t kLimit = 2000;
  // With its newline a line is 100 bytes, so 20 lines reach the limit, and the 2400 lines of all
  // threads allow up to 120 rotations.
  const std::string line(99, 'x');
  std::vector<std::thread> appenders;
  std::atomic<int> short_previous{0};
  for (int t = 0; t < 8; ++t) {
    appenders.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        (void)rotate_file(log, kLimit, previous);
        (void)append_to_file(log, line + "\n");
        // Before the first rotation there is no previous file; the error code keeps that from
        // throwing, and the sample is not counted.
        std::error_code ec;
        if (auto size = fs::file_size(previous, ec); !ec && size < kLimit) ++short_previous;
      }
    });
  }
  for (auto& t : appenders) t.join();
  EXPECT_EQ(short_previous, 0);
  // This overload throws when the file is missing, so the check also proves that a rotation took
  // place.
  EXPECT_GE(fs::file_size(previous), kLimit);
}

using FlushedFiles = test::TempDir;

TEST_F(FlushedFiles, WriteCreatesOrTruncatesAndReadStopsAtItsLimit) {
  const auto file = dir() / "card.tmp";
  ASSERT_FALSE(write_file_flushed(file, "a longer first version"));
  // Shorter than the first text on purpose: without truncation the old text's end would still
  // follow "short".
  ASSERT_FALSE(write_file_flushed(file, "short"));
  EXPECT_EQ(read_file(file).value_or(""), "short");

  // Both reads, into text and into a byte buffer, give the same bytes.
  auto prefix = [&](std::uint64_t limit) {
    // Filled beforehand, so a read that appended to the buffer instead of replacing its content
    // would show.
    std::vector<std::uint8_t> bytes{1, 2, 3};
    EXPECT_FALSE(read_file_prefix_into(file, limit, bytes));
    const std::string text = read_file_prefix(file, limit).value_or("?");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text) << limit;
    return text;
  };
  EXPECT_EQ(prefix(100), "short");
  EXPECT_EQ(prefix(5), "short");
  EXPECT_EQ(prefix(3), "sho");
  // A limit of zero is a successful read of nothing, not an error.
  EXPECT_EQ(prefix(0), "");

  ASSERT_FALSE(write_file_flushed(file, std::string(200000, 'x')));
  EXPECT_EQ(prefix(70000).size(), 70000u);
  EXPECT_EQ(prefix(200001).size(), 200000u);
}

TEST_F(FlushedFiles, FailuresGiveTheSystemsCode) {
  EXPECT_TRUE(write_file_flushed(dir() / "missing" / "file", "x"));
  auto missing = read_file_prefix(dir() / "missing.bin", 10);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().value(), 0);
  std::vector<std::uint8_t> bytes{1};
  EXPECT_EQ(read_file_prefix_into(dir() / "missing.bin", 10, bytes), missing.error());
  // A failed read empties the buffer, so a caller cannot take old bytes for the file's.
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(write_file_flushed(dir(), "a folder is no file"));
}

}  // namespace
}  // namespace velorum::platform
