#include "saves/psu.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fmt/format.h>

#include "saves_test_support.h"

namespace velorum::saves {
namespace {

using namespace test;

std::string parse_error(const Bytes& bytes) {
  auto psu = parse_psu_file(bytes);
  return psu ? std::string("parsed") : card_error_text(psu.error());
}

// The mode of the entry that starts `block` 512-byte blocks into the file.
void set_mode(Bytes& b, std::size_t block, std::uint16_t mode) {
  b[block * 512] = static_cast<std::uint8_t>(mode);
  b[block * 512 + 1] = static_cast<std::uint8_t>(mode >> 8);
}

TEST(PsuFile, ReadsTheFolderAndItsFiles) {
  const SaveTree save =
      folder_tree(kGameSaveName, {file_tree("icon.sys", pattern(964, 1)), file_tree("empty", {}),
                                  file_tree("data", pattern(1000, 2)), file_tree("k", pattern(2048, 3))});
  Bytes bytes = psu_of(save);
  bytes.insert(bytes.end(), 100, 0xAB);  // what follows the last record is not looked at
  auto psu = parse_psu_file(bytes);
  ASSERT_TRUE(psu) << card_error_text(psu.error());
  EXPECT_TRUE(same(psu->tree, save));
  EXPECT_TRUE(psu->deleted.empty());
  EXPECT_EQ(entry_length(psu->tree.entry), 6u);  // the entries as read, byte for byte
  EXPECT_EQ(entry_length(psu->tree.children[2].entry), 1000u);

  auto bare = parse_psu_file(psu_of(folder_tree("EMPTY", {})));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->tree.children.empty());
}

TEST(PsuFile, DeletedFilesAreLeftOutAndNamed) {
  const SaveTree save =
      folder_tree(kGameSaveName, {file_tree("icon.sys", pattern(964, 1)), file_tree("old.dat", pattern(1500, 2)),
                                  file_tree("data", pattern(10, 3))});
  Bytes bytes = psu_of(save);
  set_mode(bytes, 6, 0x0497);  // old.dat after icon.sys and its padding, its data still in place
  auto psu = parse_psu_file(bytes);
  ASSERT_TRUE(psu) << card_error_text(psu.error());
  EXPECT_TRUE(same(psu->tree, folder_tree(kGameSaveName, {save.children[0], save.children[2]})));
  EXPECT_EQ(psu->deleted, (std::vector<std::string>{"old.dat"}));

  // A deleted entry is no file of the save: its name is not held to the rule
  // and may repeat a kept one.
  Bytes twin = bytes;
  std::memcpy(twin.data() + 6 * 512 + 0x40, "DATA\0\0\0", 7);
  psu = parse_psu_file(twin);
  ASSERT_TRUE(psu);
  EXPECT_EQ(psu->deleted, (std::vector<std::string>{"DATA"}));
}

TEST(PsuFile, AFolderNoCardCanHoldIsRefusedBeforeItsRecordsAreKept) {
  // Thirty thousand empty files: small as a file, but 15,001 clusters of
  // folder entries on a card of 8,135.
  SaveTree many = folder_tree("BASCUS-90000R0001", {});
  for (int i = 0; i < 30000; ++i) many.children.push_back(file_tree(fmt::format("f{}", i), {}));
  EXPECT_EQ(parse_error(psu_of(many)), "the save does not fit on an 8 MB card");
  // The count alone refuses it, before the records are read.
  Bytes head = psu_of(folder_tree("BASCUS-90000R0001", {}));
  head[4] = 0x32;  // 30,002 entries, none of them in the file
  head[5] = 0x75;
  EXPECT_EQ(parse_error(head), "the save does not fit on an 8 MB card");

  // The most entries that fit: the folder's clusters and the card's root fill the card.
  SaveTree full = folder_tree("BASCUS-90000R0001", {});
  for (int i = 0; i < 2 * 8133 - 2; ++i) full.children.push_back(file_tree(fmt::format("f{}", i), {}));
  EXPECT_EQ(parse_error(psu_of(full)), "parsed");
  full.children.push_back(file_tree("one more", {}));
  EXPECT_EQ(parse_error(psu_of(full)), "the save does not fit on an 8 MB card");

  // Data beyond what a card holds, though the file is within the import's limit.
  const SaveTree big = folder_tree("BASCUS-90000R0001", {file_tree("a", Bytes(8132 * 1024, 1))});
  EXPECT_EQ(parse_error(psu_of(big)), "the save does not fit on an 8 MB card");
  const SaveTree fits = folder_tree("BASCUS-90000R0001", {file_tree("a", Bytes(8131 * 1024, 1))});
  EXPECT_EQ(parse_error(psu_of(fits)), "parsed");
}

TEST(PsuFile, RecordBoundaries) {
  const SaveTree save = folder_tree("F", {file_tree("zero", {}), file_tree("last", pattern(1000, 1))});
  // An empty file takes no data: the next entry follows it at once.
  const Bytes exact = psu_of(save, false);
  EXPECT_EQ(exact.size(), 5 * 512 + 1000u);
  EXPECT_EQ(parse_error(exact), "parsed");
  EXPECT_EQ(parse_error(psu_of(save)), "parsed");
  Bytes one_short = exact;
  one_short.pop_back();
  EXPECT_EQ(parse_error(one_short), "corrupt card: psu: file data past the end");

  Bytes two_dots = psu_of(save);
  std::memcpy(two_dots.data() + 1024 + 0x40, ".\0", 2);
  EXPECT_EQ(parse_error(two_dots), "parsed");
}

TEST(PsuFile, DamagedFilesGiveTheirReasons) {
  const SaveTree save = folder_tree("F", {file_tree("a", pattern(10, 1)), file_tree("b", pattern(10, 2))});
  const Bytes good = psu_of(save);
  const auto name_at = [](Bytes& b, std::size_t offset, std::string_view name) {
    std::memset(b.data() + offset + 0x40, 0, 32);
    std::memcpy(b.data() + offset + 0x40, name.data(), name.size());
  };
  struct Case {
    std::string what;
    std::function<void(Bytes&)> damage;
    std::string text;
  } cases[] = {
      {"511 bytes", [](Bytes& b) { b.resize(511); }, "corrupt card: psu: too short"},
      {"a file first", [&](Bytes& b) { set_mode(b, 0, 0x8497); }, "corrupt card: psu: the first entry is not a folder"},
      {"count 1", [](Bytes& b) { b[4] = 1; }, "corrupt card: psu: folder entry count below 2"},
      {"count past the records", [](Bytes& b) { b[4] = 9; }, "corrupt card: psu: entry past the end"},
      {"no \".\"", [&](Bytes& b) { name_at(b, 512, "x"); }, "corrupt card: psu: missing \".\" or \"..\" entry"},
      {"nested folder",
       [&](Bytes& b) {
         set_mode(b, 3, 0x8427);
         b[3 * 512 + 4] = 0;
       },
       "corrupt card: psu: nested folder"},
      {"data past the end", [](Bytes& b) { b[3 * 512 + 5] = 0x40; }, "corrupt card: psu: file data past the end"},
      {"a deleted folder", [&](Bytes& b) { set_mode(b, 0, 0x0427); },
       "corrupt card: psu: the folder is marked deleted"},
      {"a deleted file with data past the end",
       [&](Bytes& b) {
         set_mode(b, 3, 0x0497);
         b[3 * 512 + 5] = 0x40;
       },
       "corrupt card: psu: file data past the end"},
      // Names are taken as they stand; the import holds what it writes to the rule.
      {"folder name \"..\"", [&](Bytes& b) { name_at(b, 0, ".."); }, "parsed"},
      {"file name with a path", [&](Bytes& b) { name_at(b, 3 * 512, "..\\x"); }, "parsed"},
      {"file name twice", [&](Bytes& b) { name_at(b, 4 * 512 + 1024, "A"); }, "parsed"},
  };
  for (const auto& c : cases) {
    Bytes bytes = good;
    c.damage(bytes);
    EXPECT_EQ(parse_error(bytes), c.text) << c.what;
  }
}

}  // namespace
}  // namespace velorum::saves
