#pragma once
// Trees, cards, a fixed clock and library folders shared by the saves tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "saves/card.h"
#include "saves/folder.h"
#include "saves/library.h"
#include "support/temp_dir.h"

namespace velorum::saves::test {

namespace fs = std::filesystem;
using velorum::test::TempDir;

// 2024-02-29 23:59:59 UTC, then one second later at each call, so stamps and
// dates are known and two writes never share a stamp unless a test wants it.
inline Clock stepping_clock(std::int64_t start = 1709251199) {
  auto next = std::make_shared<std::int64_t>(start);
  return [next] { return std::chrono::system_clock::time_point(std::chrono::seconds((*next)++)); };
}

inline Clock fixed_clock(std::int64_t seconds = 1709251199) {
  return [seconds] { return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)); };
}

inline Ps2Time date(std::uint8_t day, std::uint8_t second = 0) {
  return ps2_time(std::chrono::system_clock::time_point(std::chrono::seconds(1704067200 + day * 86400 + second)));
}

inline Bytes pattern(std::size_t size, std::uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

inline SaveTree file_tree(std::string_view name, Bytes data, std::uint8_t day = 1) {
  auto entry = new_entry(name, 0x8497, date(day), date(day, 30));
  EXPECT_TRUE(entry) << name;
  return {*entry, {}, std::move(data)};
}

inline SaveTree folder_tree(std::string_view name, std::vector<SaveTree> children, std::uint8_t day = 1) {
  auto entry = new_entry(name, 0x8427, date(day), date(day, 45));
  EXPECT_TRUE(entry) << name;
  // Bytes the card keeps as they are: attributes and the reserved tail.
  entry->at(0x20) = 0x11;
  entry->at(0x1FF) = 0x5A;
  return {*entry, std::move(children), {}};
}

// The game's save folder: an icon, the save data and an empty file.
inline SaveTree game_save(std::uint32_t seed, std::size_t size = 5000) {
  return folder_tree(kGameSaveName, {file_tree("icon.sys", pattern(964, seed)),
                                     file_tree("BASCUS-90000", pattern(size, seed + 1)), file_tree("empty", {})});
}

inline SaveTree replay(std::string_view name, std::uint32_t seed, std::size_t size = 3000) {
  return folder_tree(name,
                     {file_tree("icon.sys", pattern(964, seed)), file_tree("replay.dat", pattern(size, seed + 7))});
}

inline bool same(const SaveTree& a, const SaveTree& b) { return trees_equal(std::span(&a, 1), std::span(&b, 1)); }

inline Bytes card_of(const std::vector<SaveTree>& trees, const Clock& clock = fixed_clock()) {
  auto card = format_card(trees, clock);
  EXPECT_TRUE(card) << (card ? "" : card_error_text(card.error()));
  return card ? *card : Bytes();
}

inline void write_file(const fs::path& file, ByteView bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void write_text(const fs::path& file, std::string_view text) {
  write_file(file, ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

inline std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline LibraryFolders library_in(const fs::path& root) {
  auto opened = open_library_folders({root / "Saves", root / "Replays", root / "backups"});
  EXPECT_TRUE(opened);
  return opened ? *opened : LibraryFolders{};
}

// Every file below a folder with its bytes: a whole-tree picture to compare.
inline std::map<std::string, std::string> tree_files(const fs::path& root) {
  std::map<std::string, std::string> files;
  std::error_code error;
  if (!fs::exists(root, error)) return files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto relative = it->path().lexically_relative(root).generic_string();
    files[relative] = it->is_directory() ? std::string("<dir>") : read_text(it->path());
  }
  return files;
}

}  // namespace velorum::saves::test
