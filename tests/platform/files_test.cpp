#include "platform/files.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace velorum::platform {
namespace {

using FlushedFiles = test::TempDir;

TEST_F(FlushedFiles, WriteCreatesOrTruncatesAndReadStopsAtItsLimit) {
  const auto file = dir() / "card.tmp";
  ASSERT_FALSE(write_file_flushed(file, "a longer first version"));
  ASSERT_FALSE(write_file_flushed(file, "short"));
  EXPECT_EQ(read_file(file).value_or(""), "short");

  EXPECT_EQ(read_file_prefix(file, 100).value_or("?"), "short");
  EXPECT_EQ(read_file_prefix(file, 5).value_or("?"), "short");
  EXPECT_EQ(read_file_prefix(file, 3).value_or("?"), "sho");
  EXPECT_EQ(read_file_prefix(file, 0).value_or("?"), "");

  ASSERT_FALSE(write_file_flushed(file, std::string(200000, 'x')));
  EXPECT_EQ(read_file_prefix(file, 70000).value_or("").size(), 70000u);
}

TEST_F(FlushedFiles, FailuresGiveTheSystemsCode) {
  EXPECT_TRUE(write_file_flushed(dir() / "missing" / "file", "x"));
  auto missing = read_file_prefix(dir() / "missing.bin", 10);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().value(), 0);
  EXPECT_TRUE(write_file_flushed(dir(), "a folder is no file"));
}

}  // namespace
}  // namespace velorum::platform
