/*
 * Checks the building, loading and reading of PS2 memory card images, by looking at single bytes
 * as well as by round trips. SaveTree values go through card_of or format_card to a raw image,
 * load_card_image brings an image of either size to the full form with spare bytes, and
 * read_card_tree turns it back into trees. For the damage tests, bytes of a finished image are
 * changed through helpers and the reader's error text is compared. Cluster numbers in the FAT and
 * in entries count from raw cluster 41, so code that looks up data bytes with cluster_byte must
 * add 41.
 */
#include "saves/card.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include <fmt/format.h>

#include "platform/sha256.h"
#include "saves_test_support.h"

namespace velorum::saves {
namespace {

using namespace test;

std::string sha256_hex(const Bytes& bytes) {
  platform::Sha256 hash;
  hash.update(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  std::string out;
  const auto digest = hash.finish().value();
  for (auto b : digest) out += fmt::format("{:02x}", b);
  return out;
}

std::string read_error(const Bytes& card) {
  auto trees = read_card_tree(card);
  return trees ? std::string("read fine") : card_error_text(trees.error());
}

// ---- ECC ----------------------------------------------------------------------------------

// The code written out bit by bit, apart from the table-driven one under test.
std::array<std::uint8_t, 3> reference_ecc(const std::uint8_t* chunk) {
  std::uint8_t column = 0x77, line0 = 0x7F, line1 = 0x7F;
  // Each pair is a mask over the data byte and the column bit that flips when the masked bits have
  // odd parity. For a byte of 0x01 the masks 0x55, 0x33 and 0x0F match, which flips bits 0, 1 and
  // 2 and turns 0x77 into 0x70.
  const std::pair<std::uint8_t, int> masks[] = {{0x55, 0}, {0x33, 1}, {0x0F, 2}, {0xAA, 4}, {0xCC, 5}, {0xF0, 6}};
  for (int i = 0; i < 128; ++i) {
    const std::uint8_t b = chunk[i];
    for (auto [mask, bit] : masks) {
      int ones = 0;
      for (int k = 0; k < 8; ++k) ones += ((b & mask) >> k) & 1;
      if (ones % 2) column ^= static_cast<std::uint8_t>(1 << bit);
    }
    int ones = 0;
    for (int k = 0; k < 8; ++k) ones += (b >> k) & 1;
    // A byte with an even number of ones leaves the line bytes alone. With one odd byte at
    // position 5, line0 becomes 0x7F ^ (5 ^ 0x7F) = 5 and line1 becomes 0x7F ^ 5 = 0x7A.
    if (ones % 2) {
      line0 ^= static_cast<std::uint8_t>(i ^ 0x7F);
      line1 ^= static_cast<std::uint8_t>(i);
    }
  }
  return {column, line0, line1};
}

TEST(CardEcc, KnownChunks) {
  std::array<std::uint8_t, 128> chunk{};
  EXPECT_EQ(card_ecc(chunk), (std::array<std::uint8_t, 3>{0x77, 0x7F, 0x7F}));
  chunk.fill(0xFF);
  // Eight ones in a byte and four under each mask are even counts, so a chunk full of ones gives
  // the same code as a chunk of zeros.
  EXPECT_EQ(card_ecc(chunk), (std::array<std::uint8_t, 3>{0x77, 0x7F, 0x7F}));

  // One set bit: the column byte depends on the bit, the line bytes on the position.
  const std::uint8_t column_of_bit[8] = {0x70, 0x61, 0x52, 0x43, 0x34, 0x25, 0x16, 0x07};
  for (int i = 0; i < 128; ++i) {
    for (int k = 0; k < 8; ++k) {
      chunk.fill(0);
      chunk[i] = static_cast<std::uint8_t>(1 << k);
      EXPECT_EQ(card_ecc(chunk), (std::array<std::uint8_t, 3>{column_of_bit[k], static_cast<std::uint8_t>(i),
                                                              static_cast<std::uint8_t>(0x7F ^ i)}))
          << "byte " << i << " bit " << k;
    }
  }

  std::mt19937 random(20240229);
  for (int round = 0; round < 500; ++round) {
    for (auto& b : chunk) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(card_ecc(chunk), reference_ecc(chunk.data())) << "round " << round;
  }
}

TEST(CardEcc, OnlyWholeChunks) {
  const Bytes short_chunk(127), long_chunk(129);
  for (const auto* chunk : {&short_chunk, &long_chunk}) {
    try {
      (void)card_ecc(ByteView(*chunk));
      ADD_FAILURE() << "no refusal for " << chunk->size() << " bytes";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "ECC covers 128-byte chunks");
    }
  }
}

// ---- building ------------------------------------------------------------------------------

TEST(CardBuild, EmptyCardHoldsOnlyItsRoot) {
  const Bytes card = card_of({});
  // 16,384 pages of 528 bytes, 512 of data and 16 spare. Two pages form a cluster of 1,024 data
  // bytes, which gives the 8,192 clusters recorded at 0x30.
  ASSERT_EQ(card.size(), 8650752u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(card.data()), 35), "Sony PS2 Memory Card Format 1.2.0.0");
  EXPECT_EQ(u32_at(card, 0x30), 8192u);
  // The allocation area starts at raw cluster 41, and the value at 0x38 counts clusters from
  // there: 41 + 8135 = 8176 is the first raw cluster past it.
  EXPECT_EQ(u32_at(card, 0x34), 41u);
  EXPECT_EQ(u32_at(card, 0x38), 8135u);
  EXPECT_EQ(u32_at(card, 0x50), 8u);
  EXPECT_EQ(u32_at(card, 0x54), 0u);
  EXPECT_EQ(u32_at(card, 0xD0), 0xFFFFFFFFu);
  EXPECT_EQ(card[0x150], 2);
  EXPECT_EQ(card[0x151], 0x2B);
  // The superblock page carries its ECC; raw clusters 1 to 7 stay erased.
  EXPECT_EQ(card[512], card_ecc(ByteView(card.data(), 128))[0]);
  // Four chunks with three ECC bytes each fill spare bytes 512 to 523, and 524 begins the four
  // left over.
  EXPECT_EQ(card[524], 0);
  EXPECT_TRUE(std::all_of(card.begin() + kPage, card.begin() + 16 * kPage, [](auto b) { return b == 0xFF; }));
  // Raw cluster 8 lists the FAT clusters. Its 32 entries run from 9 to 40, and a FAT cluster holds
  // 256 values, so there are 32 * 256 = 8192 values and the allocation area starts right after, at
  // 41.
  for (std::uint32_t i = 0; i < 32; ++i) EXPECT_EQ(u32_at(card, cluster_byte(8, 4 * i)), 9 + i);

  // The root takes a single cluster, 0, whose value ends its chain. 0x7FFFFFFF marks a free
  // cluster; in a linked one the top bit is set and the other bits hold the next cluster.
  EXPECT_EQ(fat(card, 0), 0xFFFFFFFFu);
  for (std::uint32_t k = 1; k < 8192; ++k) ASSERT_EQ(fat(card, k), 0x7FFFFFFFu) << k;
  const Entry dot = entry_of(card, 0, 0), dotdot = entry_of(card, 0, 1);
  EXPECT_EQ(entry_name(dot), ".");
  EXPECT_EQ(entry_mode(dot), 0x8427);
  EXPECT_EQ(entry_length(dot), 2u);
  EXPECT_EQ(entry_name(dotdot), "..");
  EXPECT_EQ(entry_mode(dotdot), 0xA426);
  auto trees = read_card_tree(card);
  ASSERT_TRUE(trees);
  EXPECT_TRUE(trees->empty());
}

TEST(CardBuild, SameTreesAndClockGiveTheSameImage) {
  const std::vector<SaveTree> trees{game_save(1), replay("BASCUS-90000R0001", 2)};
  EXPECT_EQ(sha256_hex(card_of(trees, fixed_clock())), sha256_hex(card_of(trees, fixed_clock())));
  // The clock reaches the root's own two entries and nothing else.
  const Bytes a = card_of(trees, fixed_clock(1000000000)), b = card_of(trees, fixed_clock(1700000000));
  std::vector<std::size_t> differ;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) differ.push_back(i);
  ASSERT_FALSE(differ.empty());
  // Steps back from the first data byte of the root to the start of its page. An entry fills the
  // 512 data bytes of one page, so two whole pages hold "." and "..", and their spare bytes are
  // included because the ECC changes with the date.
  const std::size_t root = cluster_byte(41, 0) - cluster_byte(41, 0) % kPage;
  for (std::size_t i : differ) EXPECT_TRUE(i >= root && i < root + 2 * kPage) << i;
  // An empty card at a known time, byte for byte: the digest of the same card
  // laid out by hand, page by page, in a separate script.
  EXPECT_EQ(sha256_hex(card_of({}, fixed_clock())), "8e2ed23a5e48ab5dde45eb96fc5afe25028a9aefc5e9fd3ba94131fdcdb18c68");
}

TEST(CardBuild, BuiltCardReadsBackEqualFromAFile) {
  TempDir temp;
  // The sizes sit on either side of a cluster boundary, 1,024 and 1,025 bytes, beside empty files,
  // an empty folder, and a nested folder with a sibling after it, which shows that reading resumes
  // in the parent.
  std::vector<SaveTree> trees{
      game_save(1),
      replay("BASCUS-90000R0001", 2),
      folder_tree("BASCUS-90000B0007",
                  {file_tree("a", pattern(1024, 3)), file_tree("b", pattern(1025, 4)),
                   folder_tree("nested", {file_tree("deep", pattern(10, 5)), file_tree("z", {})}), file_tree("c", {})}),
      folder_tree("EMPTYFOLDER", {}),
  };
  const Bytes card = card_of(trees);
  write_file(temp / "card.ps2", card);
  const std::string text = read_text(temp / "card.ps2");
  const Bytes from_disk(text.begin(), text.end());
  auto loaded = load_card_image(from_disk);
  ASSERT_TRUE(loaded);
  auto back = read_card_tree(*loaded);
  ASSERT_TRUE(back) << card_error_text(back.error());
  EXPECT_TRUE(trees_equal(*back, trees));
  // Entries keep every byte but their length and first cluster.
  for (std::size_t i = 0; i < trees.size(); ++i) {
    Entry expected = trees[i].entry, got = (*back)[i].entry;
    for (std::size_t at : {0x04, 0x10}) {
      std::memset(expected.data() + at, 0, 4);
      std::memset(got.data() + at, 0, 4);
    }
    EXPECT_EQ(expected, got) << i;
  }
}

TEST(CardBuild, ClustersOfFilesAndFolders) {
  // Folders take one cluster per two entries, their "." and ".." counted.
  struct Case {
    std::size_t children;
    std::size_t clusters;
  } folders[] = {{0, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 3}};
  for (auto [children, clusters] : folders) {
    std::vector<SaveTree> files;
    for (std::size_t i = 0; i < children; ++i) files.push_back(file_tree(fmt::format("f{}", i), {}));
    const Bytes card = card_of({folder_tree("F", files)});
    // Cluster 0 is the root and entries 0 and 1 are its "." and "..", so entry 2 is the folder.
    // Three children make five entries, which need three clusters; four make six and still fit in
    // three.
    EXPECT_EQ(chain(card, entry_cluster(entry_of(card, 0, 2))).size(), clusters) << children << " children";
    EXPECT_EQ(entry_length(entry_of(card, 0, 2)), children + 2);
  }

  const Bytes card = card_of({folder_tree(
      "F", {file_tree("empty", {}), file_tree("k1", pattern(1024, 1)), file_tree("k2", pattern(1025, 2))})});
  const std::uint32_t folder = entry_cluster(entry_of(card, 0, 2));
  const Entry empty = entry_of(card, folder, 2), k1 = entry_of(card, folder, 3), k2 = entry_of(card, folder, 4);
  // A file with no data owns no cluster: its first cluster holds the end mark, and following that
  // as a chain would be an error.
  EXPECT_EQ(entry_cluster(empty), 0xFFFFFFFFu);
  EXPECT_EQ(entry_length(empty), 0u);
  EXPECT_EQ(chain(card, entry_cluster(k1)).size(), 1u);
  EXPECT_EQ(chain(card, entry_cluster(k2)).size(), 2u);
  EXPECT_EQ(entry_length(k2), 1025u);
  // The second cluster of the 1,025-byte file is zero after its one byte.
  const std::uint32_t second = chain(card, entry_cluster(k2))[1];
  EXPECT_EQ(card[cluster_byte(41 + second, 1)], 0);
  EXPECT_EQ(card[cluster_byte(41 + second, 1023)], 0);
  // The folder's "." and ".." entries.
  const Entry dot = entry_of(card, folder, 0), dotdot = entry_of(card, folder, 1);
  // The field at 0x14 of a folder's "." gives the position of the folder's entry in its parent,
  // here 2, directly after the root's own two entries.
  EXPECT_EQ(u32_at(card, entry_byte(card, folder, 0) + 0x14), 2u);
  EXPECT_EQ(entry_cluster(dotdot), 0u);
  EXPECT_EQ(entry_mode(dot), 0x8427);
  EXPECT_EQ(entry_mode(dotdot), 0x8427);
}

TEST(CardBuild, TheWholeAllocationAreaIsUsedAndNoMore) {
  // The root's two clusters and a file of the 8,133 clusters left fill the card.
  const auto fill = [](std::size_t bytes) { return format_card(std::vector{file_tree("big", Bytes(bytes, 7))}); };
  // The area has 8,135 clusters. The root holds three entries and so takes two, leaving 8,133 of
  // 1,024 bytes. 8134 is then the last cluster used and must end the chain, with 8135 still free.
  auto full = fill(8133 * 1024);
  ASSERT_TRUE(full);
  auto back = read_card_tree(*full);
  ASSERT_TRUE(back) << card_error_text(back.error());
  EXPECT_EQ((*back)[0].data.size(), 8133u * 1024);
  EXPECT_EQ(fat(*full, 8134), 0xFFFFFFFFu);
  EXPECT_EQ(fat(*full, 8135), 0x7FFFFFFFu);
  auto over = fill(8133 * 1024 + 1);
  ASSERT_FALSE(over);
  EXPECT_EQ(card_error_text(over.error()), "the save does not fit on an 8 MB card");
}

TEST(CardBuild, RefusesTreesNoCardCanHold) {
  SaveTree bad_name = file_tree("ok", {});
  set_entry_name(bad_name.entry, "..");
  SaveTree deep = file_tree("leaf", {});
  for (int i = 0; i < 65; ++i) deep = folder_tree("d", {deep});
  struct Case {
    std::vector<SaveTree> trees;
    std::string text;
  } cases[] = {
      {{bad_name}, "name cannot be stored on a card: .."},
      {{file_tree("same", {}), file_tree("SAME", {})}, "corrupt card: two entries named same in one folder"},
      {{deep}, "corrupt card: folders nested deeper than 64"},
  };
  // Building compares names without regard to case, so same and SAME clash, although the reader
  // accepts such pairs on existing cards.
  for (const auto& c : cases) {
    auto card = format_card(c.trees);
    ASSERT_FALSE(card) << c.text;
    EXPECT_EQ(card_error_text(card.error()), c.text);
  }
}

// ---- loading -----------------------------------------------------------------------------

TEST(CardLoad, BothSizesLoad) {
  const Bytes card = card_of({game_save(1), replay("BASCUS-90000R0002", 9)});
  // Drops the 16 spare bytes of each page, which gives the smaller form of the image: 16,384 * 512
  // = 8,388,608 bytes.
  Bytes plain;
  for (std::size_t page = 0; page < 16384; ++page)
    plain.insert(plain.end(), card.begin() + page * kPage, card.begin() + page * kPage + 512);
  ASSERT_EQ(plain.size(), 8388608u);
  auto loaded = load_card_image(plain);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->size(), card.size());
  // The data comes back page for page; the spare bytes are made anew: the
  // ECCs, or erased spare bytes for a page that is all 0xFF.
  for (std::size_t page = 0; page < 16384; ++page) {
    const auto* got = loaded->data() + page * kPage;
    ASSERT_TRUE(std::equal(got, got + 512, card.data() + page * kPage)) << page;
    const bool erased = std::all_of(got, got + 512, [](auto b) { return b == 0xFF; });
    // The !erased in the condition skips the loop for an erased page. For others the four codes
    // lie at 512, 515, 518 and 521.
    for (int c = 0; c < 4 && !erased; ++c) {
      const auto ecc = card_ecc(ByteView(got + 128 * c, 128));
      ASSERT_TRUE(std::equal(ecc.begin(), ecc.end(), got + 512 + 3 * c)) << page;
    }
    if (erased) {
      ASSERT_TRUE(std::all_of(got + 512, got + kPage, [](auto b) { return b == 0xFF; })) << page;
    }
  }
  auto trees = read_card_tree(*loaded);
  ASSERT_TRUE(trees);
  EXPECT_TRUE(trees_equal(*trees, std::vector{game_save(1), replay("BASCUS-90000R0002", 9)}));

  struct Case {
    Bytes image;
    std::string text;
  } refusals[] = {
      {Bytes(8388608, 0xFF), "not a PS2 memory card: superblock magic missing"},
      {Bytes(8650752, 0xFF), "not a PS2 memory card: superblock magic missing"},
      {Bytes(8650751, 0), "not a PS2 card image: 8650751 bytes"},
      {Bytes(), "not a PS2 card image: 0 bytes"},
  };
  for (const auto& c : refusals) {
    auto result = load_card_image(c.image);
    ASSERT_FALSE(result);
    EXPECT_EQ(card_error_text(result.error()), c.text);
  }
  Bytes other_version = card;
  other_version[32] = '1';  // "1.2.0.1"
  // The version digits belong to the magic, so a card with another version is refused as if it
  // were no card.
  EXPECT_EQ(load_card_image(other_version).error().kind, CardError::Kind::NoMagic);
}

// ---- reading damaged and hostile cards ----------------------------------------------------

TEST(CardRead, DamagedCardsGiveTheirErrors) {
  const Bytes good =
      card_of({folder_tree("BASCUS-90000R0001", {file_tree("a", pattern(3000, 1)), file_tree("b", pattern(10, 2))}),
               folder_tree("SECOND", {file_tree("c", pattern(10, 3))})});
  // This local hides the replay() helper for the rest of the test. It is the first cluster of the
  // first folder, in which entry 2 is file a and entry 3 is file b.
  const std::uint32_t replay = entry_cluster(entry_of(good, 0, 2));
  // File a has 3,000 bytes and so three clusters. The cases below count on these being file_a,
  // file_a + 1 and file_a + 2, as laid out on a fresh card.
  const std::uint32_t file_a = entry_cluster(entry_of(good, replay, 2));
  const std::uint32_t second = entry_cluster(entry_of(good, 0, 3));

  // The length 0xFFFFFFFF tests the rounding up to clusters: in 32 bits, 0xFFFFFFFF + 1023 wraps
  // to 1022, which divides down to no clusters at all, and the short chain would go unnoticed.
  struct Case {
    std::string what;
    std::function<void(Bytes&)> damage;
    std::string text;
  } cases[] = {
      {"free cluster in a chain", [&](Bytes& c) { set_fat(c, file_a + 1, 0x7FFFFFFF); },
       fmt::format("corrupt card: chain reaches unused cluster {}", file_a + 1)},
      {"odd value in a chain", [&](Bytes& c) { set_fat(c, file_a, 5); },
       fmt::format("corrupt card: chain reaches unused cluster {}", file_a)},
      {"chain that loops", [&](Bytes& c) { set_fat(c, file_a + 2, 0x80000000 | file_a); }, "corrupt card: chain loops"},
      {"two files on one chain", [&](Bytes& c) { set_entry_field(c, replay, 3, 0x10, file_a); },
       fmt::format("corrupt card: cluster {} belongs to two chains", file_a)},
      {"folder that holds itself",
       [&](Bytes& c) {
         // Entry 3 is file b. Its first cluster now points at the folder it lies in, and the mode
         // 0x8427, the one a folder's "." carries, makes the reader descend into it.
         set_entry_field(c, replay, 3, 0x10, replay);
         put_u32(c, entry_byte(c, replay, 3), 0x8427);
       },
       "corrupt card: folder b contains itself"},
      {"folder that holds the root",
       [&](Bytes& c) {
         set_entry_field(c, second, 2, 0x10, 0);
         put_u32(c, entry_byte(c, second, 2), 0x8427);
       },
       "corrupt card: folder c contains itself"},
      {"file longer than its chain", [&](Bytes& c) { set_entry_field(c, replay, 3, 0x04, 0xFFFFFFFF); },
       "corrupt card: chain shorter than its recorded length"},
      {"folder with more entries than its chain", [&](Bytes& c) { set_entry_field(c, 0, 2, 0x04, 0xFFFFFFFF); },
       "corrupt card: chain shorter than its recorded length"},
      {"root with more entries than its chain", [&](Bytes& c) { set_entry_field(c, 0, 0, 0x04, 0xFFFFFFFF); },
       "corrupt card: chain shorter than its recorded length"},
      {"chain in the backup blocks", [&](Bytes& c) { set_entry_field(c, replay, 3, 0x10, 8135); },
       "corrupt card: chain entry 8135 outside the allocation area"},
      {"empty file's cluster as data", [&](Bytes& c) { set_entry_field(c, replay, 3, 0x10, 0xFFFFFFFF); },
       "corrupt card: chain entry 4294967295 outside the allocation area"},
      {"indirect FAT list outside", [](Bytes& c) { put_u32(c, 0x50, 8192); },
       "corrupt card: indirect FAT list outside the card"},
      {"FAT cluster outside", [](Bytes& c) { put_u32(c, cluster_byte(8, 0), 9000); },
       "corrupt card: cluster 9000 outside the card"},
      {"root without \".\"", [](Bytes& c) { set_entry_name_at(c, 0, 0, "x"); },
       "corrupt card: root directory lacks its \".\" entry"},
      {"name \"..\" in a folder", [&](Bytes& c) { set_entry_name_at(c, replay, 3, ".."); }, "read fine"},
      {"entry that does not exist",
       [&](Bytes& c) {
         // 0x0497 is the file mode 0x8497 without the top bit, which marks an entry as existing.
         // The reader passes over such an entry, so its name does not matter.
         put_u32(c, entry_byte(c, replay, 3), 0x0497);
         set_entry_name_at(c, replay, 3, "..");
       },
       "read fine"},
  };
  for (const auto& c : cases) {
    Bytes card = good;
    c.damage(card);
    EXPECT_EQ(read_error(card), c.text) << c.what;
  }
  EXPECT_EQ(read_error(Bytes(100)), "not a PS2 card image: 100 bytes");
}

TEST(CardRead, NamesAreReadAsTheyStand) {
  // A card used by other games: names no folder on disk can take, read back
  // byte for byte; only what the library writes is held to the name rule.
  Bytes card = card_of({folder_tree("FOREIGN1", {file_tree("f1", pattern(10, 1)), file_tree("f2", pattern(10, 2))}),
                        folder_tree("FOREIGN2", {}), replay("BASCUS-90000R0001", 3)});
  // format_card refuses names like these, so they are patched into the image afterwards. A.DAT and
  // a.dat would be turned down as a pair that differs in case alone.
  patch_entries(card, "FOREIGN1", "\x82\xa0");
  patch_entries(card, "f1", "A.DAT");
  patch_entries(card, "f2", "a.dat");
  patch_entries(card, "FOREIGN2", "../BASCUS-90000R0001");
  auto trees = read_card_tree(card);
  ASSERT_TRUE(trees) << card_error_text(trees.error());
  ASSERT_EQ(trees->size(), 3u);
  EXPECT_EQ(std::memcmp((*trees)[0].entry.data() + 0x40, "\x82\xa0\0", 3), 0);
  EXPECT_EQ(entry_name((*trees)[0].children[0].entry), "A.DAT");
  EXPECT_EQ(entry_name((*trees)[0].children[1].entry), "a.dat");
  EXPECT_EQ(entry_name((*trees)[1].entry), "../BASCUS-90000R0001");
  EXPECT_TRUE(same((*trees)[2], replay("BASCUS-90000R0001", 3)));
  EXPECT_FALSE(check_tree_names(*trees));
}

TEST(CardRead, FolderNestingIsBounded) {
  SaveTree deep = file_tree("leaf", Bytes(1024, 0));
  for (int i = 0; i < 64; ++i) deep = folder_tree("d", {deep});
  const Bytes card = card_of({deep});
  EXPECT_EQ(read_error(card), "read fine");
  // One level more, made by hand: the innermost file, all zero bytes, read as
  // a folder of two entries that do not exist.
  Bytes deeper = card;
  std::uint32_t folder = entry_cluster(entry_of(deeper, 0, 2));
  for (int i = 1; i < 64; ++i) folder = entry_cluster(entry_of(deeper, folder, 2));
  const std::size_t leaf = entry_byte(deeper, folder, 2);
  put_u32(deeper, leaf, 0x8427);
  put_u32(deeper, leaf + 0x04, 2);
  EXPECT_EQ(read_error(deeper), "corrupt card: folders nested deeper than 64");
}

TEST(CardRead, ChainsEndAtTheLastAllocatableClusterWhateverTheSuperblockSays) {
  // A card the game filled: a file moved to other clusters of the card.
  const SaveTree save = game_save(4, 2000);
  const Bytes built = card_of({save});
  const std::uint32_t folder = entry_cluster(entry_of(built, 0, 2));
  const std::size_t at = entry_byte(built, folder, 3);  // the save data, two clusters
  const std::uint32_t old_first = u32_at(built, at + 0x10);
  // The file's two clusters moved to `first` and the one after it.
  const auto moved = [&](std::uint32_t first) {
    Bytes card = built;
    for (std::uint32_t j = 0; j < 2; ++j) {
      // Data is copied as two halves because spare bytes lie between the pages of a cluster. A
      // target past raw cluster 8191 is not on the card and gets no data: for first = 8150, the
      // second cluster would be 41 + 8151 = 8192.
      if (41 + first + j < 8192)
        for (std::size_t half = 0; half < 2; ++half)
          std::memcpy(card.data() + cluster_byte(41 + first + j, half * 512),
                      built.data() + cluster_byte(41 + old_first + j, half * 512), 512);
      set_fat(card, old_first + j, 0x7FFFFFFF);
    }
    set_fat(card, first, 0x80000000 | (first + 1));
    if (first + 1 < 8192) set_fat(card, first + 1, 0xFFFFFFFF);
    put_u32(card, at + 0x10, first);
    return card;
  };
  // Allocation cluster 8,135 is raw cluster 8,176, the first of the backup
  // erase blocks: past the last cluster a card holds saves in.
  const struct {
    std::uint32_t first;
    std::string text;
  } cases[] = {
      {8133, "read fine"},
      {8134, "corrupt card: chain entry 8135 outside the allocation area"},
      {8135, "corrupt card: chain entry 8135 outside the allocation area"},
      {8149, "corrupt card: chain entry 8149 outside the allocation area"},
      {8150, "corrupt card: chain entry 8150 outside the allocation area"},
  };
  // From 8133 the file ends on 8134, the last cluster allowed. From 8134 the first cluster is
  // valid and the error names the next, 8135; from 8135 on, the first one is already outside.
  for (const auto& c : cases) EXPECT_EQ(read_error(moved(c.first)), c.text) << c.first;
  const Bytes card = moved(8133);
  auto back = read_card_tree(card);
  ASSERT_TRUE(back) << card_error_text(back.error());
  EXPECT_TRUE(same((*back)[0], save));

  // What the superblock says of its own layout is not what the reader goes by:
  // the fixed layout bounds every read.
  struct Field {
    std::size_t at;
    std::uint32_t value;
  } fields[] = {{0x38, 0},      {0x38, 5}, {0x38, 8094}, {0x38, 0xFFFFFFFF}, {0x30, 0},
                {0x30, 100000}, {0x34, 0}, {0x34, 9000}, {0x3C, 77},         {0x40, 0xFFFFFFFF}};
  // The file now occupies clusters 8133 and 8134, so a reader that took the end of the area from
  // 0x38 would cut it off at 0, 5 or 8094. Each value goes into its own copy of the card.
  for (auto [field, value] : fields) {
    Bytes odd = card;
    put_u32(odd, field, value);
    auto trees = read_card_tree(odd);
    ASSERT_TRUE(trees) << std::hex << field << " = " << value << ": " << card_error_text(trees.error());
    EXPECT_TRUE(same(trees->at(0), save)) << std::hex << field;
  }
}

// ---- names, entries and comparison --------------------------------------------------------

TEST(CardNames, OneRuleForEveryName) {
  // COM, CONSOLE and COM10 pass because a reserved device name is matched as a whole and not as a
  // prefix. The last name has 32 characters, the full width of the field; the refused list has one
  // of 33.
  for (std::string_view good : {"BASCUS-90000GAMEDATA", "icon.sys", "a b", "COM", "CONSOLE", "COM10", "_item.hex2",
                                "x.y.z", ".hidden", "12345678901234567890123456789012"}) {
    EXPECT_TRUE(check_card_name(good)) << good;
  }
  // Case and extension make no difference for device names: Aux, con.txt and com9.sys are refused.
  // The element type is spelled out because the list mixes literals with a string_view, and could
  // not be deduced.
  for (std::string_view bad : std::initializer_list<std::string_view>{"",
                                                                      "123456789012345678901234567890123",
                                                                      "caf\xc3\xa9",
                                                                      "a/b",
                                                                      "a\\b",
                                                                      "c:",
                                                                      ".",
                                                                      "..",
                                                                      "x.",
                                                                      "x ",
                                                                      std::string_view("\x01", 1),
                                                                      "a\x7f",
                                                                      "CON",
                                                                      "con.txt",
                                                                      "Aux",
                                                                      "LPT1",
                                                                      "com9.sys",
                                                                      "CONIN$",
                                                                      "_ITEM.HEX",
                                                                      "_children.txt",
                                                                      "a<b",
                                                                      "a>b",
                                                                      "say \"hi\"",
                                                                      "a|b",
                                                                      "what?",
                                                                      "*.dat"}) {
    auto checked = check_card_name(bad);
    ASSERT_FALSE(checked) << bad;
    EXPECT_EQ(checked.error().kind, CardError::Kind::BadName) << bad;
  }
  EXPECT_FALSE(new_entry("a/b", 0x8497, {}, {}));
  EXPECT_EQ(card_error_text(check_card_name("tab\there").error()), "name cannot be stored on a card: tab\\x09here");
}

TEST(CardNames, FullLengthNameFillsItsField) {
  const std::string name(32, 'N');
  const Bytes card = card_of({file_tree(name, pattern(5, 1))});
  // The name field is 32 bytes from 0x40, so a full-length name leaves no room for a closing zero
  // and the reader must stop at the end of the field.
  EXPECT_EQ(card[entry_byte(card, 0, 2) + 0x40 + 31], 'N');
  auto back = read_card_tree(card);
  ASSERT_TRUE(back);
  EXPECT_EQ(entry_name((*back)[0].entry), name);

  Entry e{};
  std::memcpy(e.data() + 0x40, "ab\xff", 3);
  // The byte 0xFF cannot occur in UTF-8 and is replaced by U+FFFD, which is EF BF BD. The stored
  // byte cannot be recovered from the returned text.
  EXPECT_EQ(entry_name(e), "ab\xef\xbf\xbd");
  EXPECT_EQ(check_entry_size(Bytes(511)).error(), card_corrupt("directory entry is not 512 bytes"));
  EXPECT_TRUE(check_entry_size(Bytes(512)));
}

TEST(CardTrees, EqualityLooksAtNamesModesDatesDataAndChildren) {
  const SaveTree base = game_save(1);
  SaveTree other_length = base;
  std::memset(other_length.entry.data() + 0x04, 0x33, 4);  // length, cluster and attributes do not count
  std::memset(other_length.entry.data() + 0x10, 0x33, 4);
  other_length.entry[0x20] = 0x77;
  EXPECT_TRUE(same(base, other_length));

  // Order counts as well: swapping two children makes the trees differ. The appended zero byte
  // checks the data length, which would be missed if files were compared as zero-padded clusters.
  const std::function<void(SaveTree&)> changes[] = {
      [](SaveTree& t) { set_entry_name(t.entry, "OTHER"); },
      [](SaveTree& t) { t.entry[0] ^= 1; },
      [](SaveTree& t) { t.entry[0x09] ^= 1; },
      [](SaveTree& t) { t.entry[0x1F] ^= 1; },
      [](SaveTree& t) { t.children[1].data.back() ^= 1; },
      [](SaveTree& t) { t.children[2].data.push_back(0); },
      [](SaveTree& t) { t.children.pop_back(); },
      [](SaveTree& t) { std::swap(t.children[0], t.children[1]); },
  };
  for (std::size_t i = 0; i < std::size(changes); ++i) {
    SaveTree changed = base;
    changes[i](changed);
    EXPECT_FALSE(same(base, changed)) << "change " << i;
  }
}

TEST(CardTime, DatesInThePs2Form) {
  using namespace std::chrono;
  // 1709251199 is 2024-02-29 23:59:59 UTC. After a zero byte come second, minute, hour, day and
  // month, then the year with its low byte first: 0x07E8 = 2024.
  EXPECT_EQ(ps2_time(system_clock::time_point(seconds(1709251199))), (Ps2Time{0, 59, 59, 23, 29, 2, 0xE8, 0x07}));
  // A time before 1970 is held at the first second of 1970 (0x07B2), so a clock that is set wrong
  // gives no negative or wrapped date.
  EXPECT_EQ(ps2_time(system_clock::time_point(seconds(-5))), (Ps2Time{0, 0, 0, 0, 1, 1, 0xB2, 0x07}));
  EXPECT_EQ(utc_stamp_now(fixed_clock(-5)), "19700101-000000");
  EXPECT_EQ(utc_stamp_now(fixed_clock()), "20240229-235959");
}

}  // namespace
}  // namespace velorum::saves
