#include "saves/psu.h"

#include <gtest/gtest.h>

#include <cstring>

#include "saves_test_support.h"

namespace velorum::saves {
namespace {

using namespace test;

void append_entry(Bytes& out, Entry e, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) e[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  out.insert(out.end(), e.begin(), e.end());
}

Entry named(std::string_view name, std::uint16_t mode) {
  Entry e{};
  e[0] = static_cast<std::uint8_t>(mode);
  e[1] = static_cast<std::uint8_t>(mode >> 8);
  std::memcpy(e.data() + 0x40, name.data(), name.size());
  return e;
}

// A PSU file of the folder's entry, "." and "..", then each file padded to 1 KiB.
Bytes psu_of(const SaveTree& folder, bool pad_last = true) {
  Bytes out;
  append_entry(out, folder.entry, static_cast<std::uint32_t>(folder.children.size() + 2));
  append_entry(out, named(".", 0x8427), 0);
  append_entry(out, named("..", 0x8427), 0);
  for (std::size_t i = 0; i < folder.children.size(); ++i) {
    const SaveTree& file = folder.children[i];
    append_entry(out, file.entry, static_cast<std::uint32_t>(file.data.size()));
    out.insert(out.end(), file.data.begin(), file.data.end());
    if (pad_last || i + 1 < folder.children.size()) out.resize(out.size() + (1024 - file.data.size() % 1024) % 1024);
  }
  return out;
}

std::string parse_error(const Bytes& bytes) {
  auto tree = parse_psu_file(bytes);
  return tree ? std::string("parsed") : card_error_text(tree.error());
}

TEST(PsuFile, ReadsTheFolderAndItsFiles) {
  const SaveTree save =
      folder_tree(kGameSaveName, {file_tree("icon.sys", pattern(964, 1)), file_tree("empty", {}),
                                  file_tree("data", pattern(1000, 2)), file_tree("k", pattern(2048, 3))});
  Bytes bytes = psu_of(save);
  bytes.insert(bytes.end(), 100, 0xAB);  // what follows the last record is not looked at
  auto tree = parse_psu_file(bytes);
  ASSERT_TRUE(tree) << card_error_text(tree.error());
  EXPECT_TRUE(same(*tree, save));
  EXPECT_EQ(entry_length(tree->entry), 6u);  // the entries as read, byte for byte
  EXPECT_EQ(entry_length(tree->children[2].entry), 1000u);

  auto bare = parse_psu_file(psu_of(folder_tree("EMPTY", {})));
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->children.empty());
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
  const auto mode_at = [](Bytes& b, std::size_t record, std::uint16_t mode) {
    b[record * 512] = static_cast<std::uint8_t>(mode);
    b[record * 512 + 1] = static_cast<std::uint8_t>(mode >> 8);
  };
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
      {"a file first", [&](Bytes& b) { mode_at(b, 0, 0x8497); }, "corrupt card: psu: the first entry is not a folder"},
      {"count 1", [](Bytes& b) { b[4] = 1; }, "corrupt card: psu: folder entry count below 2"},
      {"count past the records", [](Bytes& b) { b[4] = 9; }, "corrupt card: psu: entry past the end"},
      {"no \".\"", [&](Bytes& b) { name_at(b, 512, "x"); }, "corrupt card: psu: missing \".\" or \"..\" entry"},
      {"nested folder",
       [&](Bytes& b) {
         mode_at(b, 3, 0x8427);
         b[3 * 512 + 4] = 0;
       },
       "corrupt card: psu: nested folder"},
      {"data past the end", [](Bytes& b) { b[3 * 512 + 5] = 0x40; }, "corrupt card: psu: file data past the end"},
      {"folder name \"..\"", [&](Bytes& b) { name_at(b, 0, ".."); }, "name cannot be stored on a card: .."},
      {"file name with a path", [&](Bytes& b) { name_at(b, 3 * 512, "..\\x"); },
       "name cannot be stored on a card: ..\\x"},
      {"file name twice", [&](Bytes& b) { name_at(b, 4 * 512 + 1024, "A"); },
       "corrupt card: two entries named a in one folder"},
  };
  for (const auto& c : cases) {
    Bytes bytes = good;
    c.damage(bytes);
    EXPECT_EQ(parse_error(bytes), c.text) << c.what;
  }
}

}  // namespace
}  // namespace velorum::saves
