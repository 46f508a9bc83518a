// The ZIP reader over archives made with libzip.
#include <gtest/gtest.h>

#include "support/renderer_site.h"
#include "updates/zip_reader.h"

namespace velorum::updates {
namespace {

// Builds small archives in memory and checks listing, reading and refusal. Reading hands the
// content to a callback in pieces; this helper joins them into one string and passes on an error,
// so tests can compare whole contents. Its default limit of 1048576 bytes leaves room for the
// 700000-byte entry below.
std::expected<std::string, std::string> content(const ZipArchive& archive, std::uint64_t index,
                                                std::uint64_t limit = 1 << 20) {
  std::string out;
  auto read = archive.read(index, limit, [&](std::string_view piece) -> std::expected<void, std::string> {
    out += piece;
    return {};
  });
  if (!read) return std::unexpected(read.error());
  return out;
}

TEST(ZipReader, ListsEntriesInArchiveOrderAndReadsThem) {
  const std::string big(700000, 'z');
  // The folder entry counts as well, which makes four, and indexes follow this order, not the
  // alphabet. The last entry is marked as a link.
  const auto bytes = test::make_zip({{"b.txt", "bee"}, {"dir/", ""}, {"a/big.bin", big}, {"link", "b.txt", true}});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error();
  ASSERT_EQ(archive->size(), 4u);
  EXPECT_EQ(archive->entry(0)->name, "b.txt");
  EXPECT_EQ(archive->entry(1)->name, "dir/");
  EXPECT_EQ(archive->entry(2)->name, "a/big.bin");
  EXPECT_EQ(archive->entry(2)->size, big.size());
  EXPECT_FALSE(archive->entry(0)->link);
  EXPECT_TRUE(archive->entry(3)->link);
  EXPECT_EQ(content(*archive, 0), "bee");
  EXPECT_EQ(content(*archive, 2), big);
  // An index past the end gives an empty result.
  EXPECT_FALSE(archive->entry(9));
}

TEST(ZipReader, LimitsAndSinkErrorsEndARead) {
  const auto bytes = test::make_zip({{"a", std::string(1000, 'a')}});
  auto archive = ZipArchive::open(bytes);
  ASSERT_TRUE(archive);
  // The limit is inclusive: 1000 bytes pass at 1000 and fail at 999.
  EXPECT_TRUE(content(*archive, 0, 1000));
  EXPECT_EQ(content(*archive, 0, 999).error(), "a is larger than 999 bytes");
  // An error returned by the callback ends the read and comes back unchanged.
  auto stopped = archive->read(
      0, 1000, [](std::string_view) -> std::expected<void, std::string> { return std::unexpected("stop"); });
  EXPECT_EQ(stopped.error(), "stop");
}

TEST(ZipReader, WhatIsNotAnArchiveFailsToOpen) {
  // The second text begins with a ZIP local header signature, which alone must not be enough.
  for (const std::string& bytes : {std::string(), std::string("PK\x03\x04 not really"), std::string(100, '\0')}) {
    EXPECT_FALSE(ZipArchive::open(bytes));
  }
  const auto whole = test::make_zip({{"a", "content"}});
  // A ZIP is located through the record at its end, and cutting ten bytes damages that record.
  EXPECT_FALSE(ZipArchive::open(std::string_view(whole).substr(0, whole.size() - 10)));
}

}  // namespace
}  // namespace velorum::updates
