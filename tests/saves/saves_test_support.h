#pragma once
// Trees, cards, a fixed clock and library folders shared by the saves tests.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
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

// ---- the card's layout, as a test reads and patches it without the reader ------------------
// Raw patches make the cards a player brings from other games, which the
// builder refuses to make.

constexpr std::size_t kPage = 528;

inline std::size_t cluster_byte(std::uint32_t raw, std::size_t offset) {
  return (2 * static_cast<std::size_t>(raw) + offset / 512) * kPage + offset % 512;
}
inline std::uint32_t u32_at(const Bytes& card, std::size_t at) {
  return card[at] | (card[at + 1] << 8) | (card[at + 2] << 16) | (static_cast<std::uint32_t>(card[at + 3]) << 24);
}
inline void put_u32(Bytes& card, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) card[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t fat(const Bytes& card, std::uint32_t k) {
  return u32_at(card, cluster_byte(9 + k / 256, (k % 256) * 4));
}
inline void set_fat(Bytes& card, std::uint32_t k, std::uint32_t v) {
  put_u32(card, cluster_byte(9 + k / 256, (k % 256) * 4), v);
}
inline std::vector<std::uint32_t> chain(const Bytes& card, std::uint32_t first) {
  std::vector<std::uint32_t> out{first};
  for (std::uint32_t v = fat(card, first); v != 0xFFFFFFFF; v = fat(card, v & 0x7FFFFFFF))
    out.push_back(v & 0x7FFFFFFF);
  return out;
}
// Byte offset of entry n of the directory starting at allocation cluster `first`.
inline std::size_t entry_byte(const Bytes& card, std::uint32_t first, std::size_t n) {
  return cluster_byte(41 + chain(card, first).at(n / 2), (n % 2) * 512);
}
inline Entry entry_of(const Bytes& card, std::uint32_t first, std::size_t n) {
  Entry e;
  std::memcpy(e.data(), card.data() + entry_byte(card, first, n), 512);
  return e;
}
inline void set_entry_field(Bytes& card, std::uint32_t first, std::size_t n, std::size_t field, std::uint32_t v) {
  put_u32(card, entry_byte(card, first, n) + field, v);
}
inline void set_entry_name_at(Bytes& card, std::uint32_t first, std::size_t n, std::string_view name) {
  std::uint8_t* p = card.data() + entry_byte(card, first, n) + 0x40;
  std::memset(p, 0, 32);
  std::memcpy(p, name.data(), std::min<std::size_t>(name.size(), 32));
}

// Calls `visit` with the byte offset of every entry of the card but "." and
// "..", folders before their children.
inline void each_card_entry(const Bytes& card, const std::function<void(std::size_t)>& visit, std::uint32_t first = 0,
                            std::uint32_t count = 0) {
  if (first == 0 && count == 0) count = entry_length(entry_of(card, 0, 0));
  for (std::size_t n = 2; n < count; ++n) {
    const Entry e = entry_of(card, first, n);
    visit(entry_byte(card, first, n));
    if (is_folder(e)) each_card_entry(card, visit, entry_cluster(e), entry_length(e));
  }
}

// Gives every entry named `from` the raw name `to` and, when asked, the mode.
inline void patch_entries(Bytes& card, std::string_view from, std::string_view to,
                          std::optional<std::uint16_t> mode = std::nullopt) {
  std::vector<std::size_t> found;
  each_card_entry(card, [&](std::size_t at) {
    Entry e;
    std::memcpy(e.data(), card.data() + at, 512);
    if (entry_name(e) == from) found.push_back(at);
  });
  EXPECT_FALSE(found.empty()) << from;
  for (std::size_t at : found) {
    std::memset(card.data() + at + 0x40, 0, 32);
    std::memcpy(card.data() + at + 0x40, to.data(), std::min<std::size_t>(to.size(), 32));
    if (mode) {
      card[at] = static_cast<std::uint8_t>(*mode);
      card[at + 1] = static_cast<std::uint8_t>(*mode >> 8);
    }
  }
}

// ---- PSU files ----------------------------------------------------------------------------

// Bytes added by resizing and copying: the same through vector::insert draws
// a false overflow warning from mingw-w64's GCC 12 at -O3.
inline void append_bytes(Bytes& out, ByteView bytes) {
  if (bytes.empty()) return;
  const std::size_t at = out.size();
  out.resize(at + bytes.size());
  std::memcpy(out.data() + at, bytes.data(), bytes.size());
}

inline void append_entry(Bytes& out, Entry e, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) e[4 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  append_bytes(out, e);
}

inline Entry named(std::string_view name, std::uint16_t mode) {
  Entry e{};
  e[0] = static_cast<std::uint8_t>(mode);
  e[1] = static_cast<std::uint8_t>(mode >> 8);
  std::memcpy(e.data() + 0x40, name.data(), name.size());
  return e;
}

// A PSU file of the folder's entry, "." and "..", then each file padded to 1 KiB.
inline Bytes psu_of(const SaveTree& folder, bool pad_last = true) {
  Bytes out;
  append_entry(out, folder.entry, static_cast<std::uint32_t>(folder.children.size() + 2));
  append_entry(out, named(".", 0x8427), 0);
  append_entry(out, named("..", 0x8427), 0);
  for (std::size_t i = 0; i < folder.children.size(); ++i) {
    const SaveTree& file = folder.children[i];
    append_entry(out, file.entry, static_cast<std::uint32_t>(file.data.size()));
    append_bytes(out, file.data);
    if (pad_last || i + 1 < folder.children.size()) out.resize(out.size() + (1024 - file.data.size() % 1024) % 1024);
  }
  return out;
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

// ---- cards used by other games --------------------------------------------------------------

// A raw name put over a placeholder after the card is built (the builder
// refuses these names), and the mode to give the entry when it changes.
struct Patch {
  std::string placeholder;
  std::string name;
  std::optional<std::uint16_t> mode;
};

struct CardCase {
  std::string what;
  std::vector<SaveTree> trees;
  std::vector<Patch> patches;
  std::vector<std::string> added;    // what the library adds
  std::vector<std::string> skipped;  // what the report names as not taken
};

inline Bytes patched_card(const CardCase& c) {
  Bytes card = card_of(c.trees);
  for (const auto& patch : c.patches) patch_entries(card, patch.placeholder, patch.name, patch.mode);
  return card;
}

inline std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

inline const std::string kUnknown = "\xEF\xBF\xBD";  // U+FFFD, for a byte that is not text

// The player's own game save and replay beside what another game keeps on the
// same card: each foreign entry is skipped and the player's are taken.
inline std::vector<CardCase> foreign_cases() {
  const std::vector<SaveTree> own{game_save(1), replay("BASCUS-90000R0001", 2)};
  const auto with = [&](std::vector<SaveTree> foreign) {
    foreign.insert(foreign.end(), own.begin(), own.end());
    return foreign;
  };
  const std::vector<std::string> taken{"Save 01", "BASCUS-90000R0001"};
  const auto skipped = [](std::string name) { return std::vector{name + ": not a Trackfire save"}; };
  const auto file = [](std::string_view name) { return file_tree(name, pattern(3000, 9)); };
  return {
      {"Shift-JIS folder name",
       with({folder_tree("FOREIGN", {file("x")})}),
       {{"FOREIGN", "\x82\xa0", {}}},
       taken,
       skipped(kUnknown + kUnknown)},
      {"Shift-JIS file name",
       with({folder_tree("BESLES-50000", {file("PLACEHOLDER")})}),
       {{"PLACEHOLDER", "\x82\xa0.DAT", {}}},
       taken,
       skipped("BESLES-50000")},
      {"device name",
       with({folder_tree("BESLES-50000", {file("PLACEHOLDER")})}),
       {{"PLACEHOLDER", "con", {}}},
       taken,
       skipped("BESLES-50000")},
      {"name ending in a blank",
       with({folder_tree("BESLES-50000", {file("PLACEHOLDER")})}),
       {{"PLACEHOLDER", "save ", {}}},
       taken,
       skipped("BESLES-50000")},
      {"folder name ending in a blank",
       with({folder_tree("PLACEHOLDER", {})}),
       {{"PLACEHOLDER", "SAVE ", {}}},
       taken,
       skipped("SAVE ")},
      {"file names equal but for case",
       with({folder_tree("BESLES-50000", {file("F1"), file("F2")})}),
       {{"F1", "A.DAT", {}}, {"F2", "a.dat", {}}},
       taken,
       skipped("BESLES-50000")},
      {"a path as a folder name",
       with({folder_tree("PLACEHOLDER", {})}),
       {{"PLACEHOLDER", "../BASCUS-90000R0001", {}}},
       taken,
       skipped("../BASCUS-90000R0001")},
      {"characters Windows refuses",
       with({folder_tree("PLACEHOLDER", {file("F1")})}),
       {{"PLACEHOLDER", "BESLES<1>", {}}, {"F1", "what?", {}}},
       taken,
       skipped("BESLES<1>")},
      {"the save's name in other letter case",
       with({folder_tree("PLACEHOLDER", {file("F1")})}),
       {{"PLACEHOLDER", "Bascus-90000GameData", {}}},
       taken,
       skipped("Bascus-90000GameData")},
      {"a file with the save's name",
       with({file("PLACEHOLDER")}),
       {{"PLACEHOLDER", std::string(kGameSaveName), {}}},
       taken,
       skipped(std::string(kGameSaveName))},
      {"a file with the replay's name",
       with({file("PLACEHOLDER")}),
       {{"PLACEHOLDER", "BASCUS-90000R0001", {}}},
       taken,
       skipped("BASCUS-90000R0001")},
      {"a file with a replay's name, alone",
       {file("PLACEHOLDER")},
       {{"PLACEHOLDER", "BASCUS-90000B0003", {}}},
       {},
       skipped("BASCUS-90000B0003")},
      {"a folder marked as a file",
       with({folder_tree("PLACEHOLDER", {})}),
       {{"PLACEHOLDER", "BASCUS-90000R0009", 0x8497}},
       taken,
       skipped("BASCUS-90000R0009")},
  };
}

}  // namespace velorum::saves::test
