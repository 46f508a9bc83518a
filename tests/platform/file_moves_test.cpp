// Renames that never replace, listings that never follow links, and the
// files of a verified copy.
#include "platform/file_moves.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

using FileMovesTest = test::TempDir;

void write_bytes(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary) << bytes; }

TEST_F(FileMovesTest, RenameNeverReplacesAFileOrAFolder) {
  write_bytes(dir() / "a", "first");
  write_bytes(dir() / "b", "second");
  // Both files are read back after the refusal, so a rename that failed but still damaged either
  // side would show. The cross_device flag must stay false, as a taken name is a different failure
  // from a move to another disk.
  auto refused = rename_no_replace(dir() / "a", dir() / "b");
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().cross_device);
  EXPECT_EQ(read_file(dir() / "a").value_or(""), "first");
  EXPECT_EQ(read_file(dir() / "b").value_or(""), "second");

  // A plain POSIX rename would put the folder over the empty one.
  fs::create_directories(dir() / "from/inner");
  fs::create_directories(dir() / "empty");
  EXPECT_FALSE(rename_no_replace(dir() / "from", dir() / "empty"));
  EXPECT_TRUE(fs::exists(dir() / "from/inner"));

  ASSERT_TRUE(rename_no_replace(dir() / "from", dir() / "free"));
  EXPECT_TRUE(fs::exists(dir() / "free/inner"));
  EXPECT_FALSE(fs::exists(dir() / "from"));
  EXPECT_FALSE(rename_no_replace(dir() / "missing", dir() / "elsewhere"));
}

TEST_F(FileMovesTest, KindsAndListingsDoNotFollowLinks) {
  write_bytes(dir() / "file", "x");
  fs::create_directories(dir() / "folder");
  EXPECT_EQ(entry_kind(dir() / "file").value(), EntryKind::File);
  EXPECT_EQ(entry_kind(dir() / "folder").value(), EntryKind::Folder);
  EXPECT_EQ(entry_kind(dir() / "none").value(), EntryKind::Missing);
  // A path that runs through a regular file counts as missing, not as an error; value() would
  // throw if entry_kind returned one.
  EXPECT_EQ(entry_kind(dir() / "file" / "below").value(), EntryKind::Missing);
  auto listed = list_folder(dir());
  ASSERT_TRUE(listed);
  // The count is taken before the link is added, so just the file and the folder are there.
  EXPECT_EQ(listed->size(), 2u);
  EXPECT_FALSE(list_folder(dir() / "none"));

  std::error_code ec;
  // The error_code overload reports a refused link without throwing, so a system that does not
  // allow links skips the rest after the checks above have run.
  fs::create_directory_symlink(dir() / "folder", dir() / "link", ec);
  if (ec) GTEST_SKIP() << "no links here: " << ec.message();
  EXPECT_EQ(entry_kind(dir() / "link").value(), EntryKind::Link);
  listed = list_folder(dir());
  ASSERT_TRUE(listed);
  for (const auto& entry : *listed) {
    if (entry.path.filename() == "link") {
      EXPECT_EQ(entry.kind, EntryKind::Link);
    }
  }
}

// A damaged file set aside takes the first name when it is free, else the
// number after the highest one there: never an earlier copy's name.
TEST_F(FileMovesTest, AFileSetAsideNeverTakesAnEarlierCopysName) {
  // Gaps are not filled: with f.bad and f.bad-7 there, the next name is f.bad-8 and not f.bad-2.
  // In the last row the suffixes are a letter, nothing, a number with text after it, a second dash
  // and a nineteen-digit number. None of them counts, so f.bad alone makes the next number 2.
  const struct {
    std::vector<std::string> there;
    std::string kept_as;
  } cases[] = {
      {{}, "f.bad"},
      {{"f.bad"}, "f.bad-2"},
      {{"f.bad", "f.bad-2"}, "f.bad-3"},
      {{"f.bad", "f.bad-7"}, "f.bad-8"},
      {{"f.bad-7"}, "f.bad"},
      // Not copies' numbers: left out of the count, and never replaced.
      {{"f.bad", "f.bad-x", "f.bad-", "f.bad-2.txt", "f.bad--3", "f.bad-1234567890123456789"}, "f.bad-2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept_as);
    // Each row starts from an empty folder, since a name left by the row before would change the
    // number chosen.
    fs::remove_all(dir() / "c");
    fs::create_directories(dir() / "c");
    // Each earlier copy holds its own name as content, so the loop after the rename can tell if
    // any of them was replaced or swapped.
    for (const auto& name : c.there) write_bytes(dir() / "c" / name, "earlier " + name);
    write_bytes(dir() / "c" / "f", "damaged");
    auto kept = rename_aside(dir() / "c" / "f", dir() / "c" / "f.bad");
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(*kept, dir() / "c" / c.kept_as);
    EXPECT_EQ(read_file(*kept).value_or(""), "damaged");
    EXPECT_EQ(entry_kind(dir() / "c" / "f").value(), EntryKind::Missing);
    for (const auto& name : c.there) EXPECT_EQ(read_file(dir() / "c" / name).value_or(""), "earlier " + name);
  }
  // Uses the folder left by the last row. A missing source must fail without leaving anything
  // under the new name.
  EXPECT_FALSE(rename_aside(dir() / "c" / "none", dir() / "c" / "none.bad"));
  EXPECT_EQ(entry_kind(dir() / "c" / "none.bad").value(), EntryKind::Missing);
}

TEST_F(FileMovesTest, RemovingAnEntryTakesAFileOrAnEmptyFolderButNoFullOne) {
  write_bytes(dir() / "file", "x");
  fs::create_directories(dir() / "empty");
  fs::create_directories(dir() / "full");
  write_bytes(dir() / "full" / "inside", "kept");
  EXPECT_TRUE(remove_entry(dir() / "file"));
  EXPECT_TRUE(remove_entry(dir() / "empty"));
  // A folder with content is refused and not emptied; the file inside is read back at the end to
  // prove it.
  EXPECT_FALSE(remove_entry(dir() / "full"));
  EXPECT_FALSE(remove_entry(dir() / "none"));
  EXPECT_EQ(entry_kind(dir() / "file").value(), EntryKind::Missing);
  EXPECT_EQ(entry_kind(dir() / "empty").value(), EntryKind::Missing);
  EXPECT_EQ(read_file(dir() / "full" / "inside").value_or(""), "kept");
}

TEST_F(FileMovesTest, NewFilesKeepTheGivenModifiedTime) {
  auto file = NewFile::create(dir() / "copy");
  ASSERT_TRUE(file) << file.error();
  const std::string bytes = "payload";
  ASSERT_TRUE(file->write(std::as_bytes(std::span(bytes))));
  ASSERT_TRUE(file->flush_to_disk());
  // The quarter second checks that the time keeps its fraction and is not cut to whole seconds. It
  // is set after the write, because writing would move the modified time again, and read back
  // after the close to show that closing leaves it alone.
  const FileTime when{std::chrono::seconds(1'234'567'890) + std::chrono::microseconds(250'000)};
  ASSERT_TRUE(file->set_modified_time(when));
  ASSERT_TRUE(file->close());
  auto time = modified_time(dir() / "copy");
  ASSERT_TRUE(time);
  EXPECT_EQ(*time, when);

  auto input = InputFile::open(dir() / "copy");
  ASSERT_TRUE(input);
  // The buffer is longer than the 7 bytes of payload, so the read returns a short count and only
  // that many bytes are compared.
  std::string back(32, '\0');
  auto got = input->read(std::as_writable_bytes(std::span(back)));
  ASSERT_TRUE(got);
  EXPECT_EQ(back.substr(0, *got), bytes);
  EXPECT_EQ(input->length().value_or(0), bytes.size());
  EXPECT_FALSE(InputFile::open(dir() / "none"));
}

// A disc image is longer than 32 bits can count; the file stays sparse.
TEST_F(FileMovesTest, InputFileLengthBeyondFourGibibytes) {
  write_bytes(dir() / "large", "");
  // The value is widened before the shift, since 5 << 30 does not fit a 32-bit int. The length is
  // 5,368,709,123 bytes; cut to 32 bits it would read as 1,073,741,827, so a narrowed length fails
  // the comparison.
  const std::uint64_t large = (std::uint64_t{5} << 30) + 3;
  fs::resize_file(dir() / "large", large);
  auto input = InputFile::open(dir() / "large");
  ASSERT_TRUE(input) << input.error();
  EXPECT_EQ(input->length().value_or(0), large);
}

TEST_F(FileMovesTest, FlushOfAMissingFileFails) {
  auto flushed = flush_file_to_disk(dir() / "missing");
  ASSERT_FALSE(flushed);
  EXPECT_NE(flushed.error().find("missing"), std::string::npos) << flushed.error();

  // The flush of many files together names a missing one too.
  fs::create_directories(dir() / "a");
  write_bytes(dir() / "a" / "one", "1");
  write_bytes(dir() / "two", "2");
  const std::vector<fs::path> written{dir() / "a" / "one", dir() / "two"};
  EXPECT_TRUE(flush_files_to_disk(written));
  // An empty list has nothing to flush and counts as success.
  EXPECT_TRUE(flush_files_to_disk({}));
  // The file that exists is listed first, so an error that always named the first entry would be
  // caught.
  const std::vector<fs::path> with_missing{dir() / "two", dir() / "gone"};
  auto together = flush_files_to_disk(with_missing);
  ASSERT_FALSE(together);
  EXPECT_NE(together.error().find("gone"), std::string::npos) << together.error();
}

}  // namespace
}  // namespace velorum::platform
