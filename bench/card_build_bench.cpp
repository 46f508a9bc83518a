// Times the memory card of a game session built and read back in memory (the
// card build, the read of its folders and their comparison with the source,
// as every game start does) for a library holding 3 MB of saves, beside a
// plain copy of the card's bytes, and prints the two medians and their ratio.
// Given a folder, it then times the card work of a game start as the player
// gets it, on that folder's disk: the same library, the card the last game
// left already read back by the game's watcher, then `build_play_card` (what
// it reads, keeps and writes, its flushes included); beside it, in the same
// rounds, the least a start can do: one write of the card's bytes with its
// flush. Used by bench/card_build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "platform/files.h"
#include "saves/card.h"
#include "saves/session_card.h"

using namespace velorum::saves;

namespace {

SaveTree file(std::string_view name, std::size_t size, std::mt19937& random) {
  Bytes data(size);
  for (auto& b : data) b = static_cast<std::uint8_t>(random());
  return {*new_entry(name, 0x8497, {}, {}), {}, std::move(data)};
}

// An active save and replays of a few hundred kilobytes each: 3 MB in all.
std::vector<SaveTree> library_of_3mb() {
  std::mt19937 random(3);
  std::vector<SaveTree> trees;
  trees.push_back({*new_entry("BASCUS-90000GAMEDATA", 0x8427, {}, {}),
                   {file("icon.sys", 964, random), file("BASCUS-90000", 262144 - 964, random)},
                   {}});
  for (int i = 0; i < 11; ++i) {
    trees.push_back({*new_entry(fmt::format("BASCUS-90000R{:04}", i + 1), 0x8427, {}, {}),
                     {file("icon.sys", 964, random), file("replay.dat", 262144 - 964, random)},
                     {}});
  }
  return trees;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::error_code write_flushed(const std::filesystem::path& file, const Bytes& bytes) {
  return velorum::platform::write_file_flushed(
      file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

int play_card_work(const std::filesystem::path& root, std::vector<SaveTree> trees) {
  SavesState state;
  state.library = {root / "Saves", root / "Replays", root / "backups"};
  const Clock clock = system_clock();
  if (!open_library_folders(state.library) || !write_save_folder(active_folder(state.library), trees[0], clock)) {
    fmt::print(stderr, "cannot make the library in {}\n", root.string());
    return 1;
  }
  for (std::size_t i = 1; i < trees.size(); ++i)
    if (!write_save_folder(state.library.replays, trees[i], clock)) return 1;
  const std::filesystem::path card = root / "runtime" / "card.ps2";
  std::filesystem::create_directories(card.parent_path());

  std::vector<double> play_ms, floor_ms;
  for (std::size_t round = 0; round < 21; ++round) {
    // The game saves: the active save changes, and the watcher reads the card back.
    trees[0].children[1].data[round] ^= 0xFF;
    auto left = format_card(trees, clock);
    if (!left || write_flushed(card, *left)) return 1;
    if (auto harvested = harvest_card(state, card, clock); !harvested) {
      fmt::print(stderr, "read-back failed: {}\n", harvested.error());
      return 1;
    }
    auto start = std::chrono::steady_clock::now();
    if (auto built = build_play_card(state, card, clock); !built) {
      fmt::print(stderr, "game start failed: {}\n", built.error());
      return 1;
    }
    play_ms.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    if (write_flushed(root / "plain.ps2", *left)) return 1;
    floor_ms.push_back(ms_since(start));
  }
  std::size_t backups = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(state.library.backups)) ++backups;
  const double play = median(play_ms), plain = median(floor_ms);
  fmt::print("card work of a game start, the card already read back: {:.1f} ms (median of {})\n", play, play_ms.size());
  fmt::print("one write of the card's {} bytes with its flush: {:.1f} ms\n", kCardBytes, plain);
  fmt::print("card backups after {} games: {} (at most {} kept)\n", play_ms.size(), backups, kCardBackupsKept);
  fmt::print("ratio: {:.2f}\n", play / plain);
  fmt::print("target: under 50 ms: {}\n", play < 50 ? "met" : "MISSED");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto trees = library_of_3mb();
  std::size_t bytes = 0;
  for (const auto& tree : trees)
    for (const auto& child : tree.children) bytes += child.data.size();
  const Clock clock = [] { return std::chrono::system_clock::time_point(); };
  std::vector<double> build_ms, copy_ms;
  Bytes copy(kCardBytes);
  for (int round = 0; round < 31; ++round) {
    auto start = std::chrono::steady_clock::now();
    auto card = format_card(trees, clock);
    auto back = card ? read_card_tree(*card) : CardResult<std::vector<SaveTree>>(std::unexpected(card.error()));
    if (!back || !trees_equal(*back, trees)) {
      fmt::print(stderr, "the card did not read back\n");
      return 1;
    }
    build_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());

    start = std::chrono::steady_clock::now();
    std::memcpy(copy.data(), card->data(), card->size());
    copy_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (copy[round] != (*card)[round]) return 1;
  }
  const double build = median(build_ms), plain = median(copy_ms);
  fmt::print("saves on the card: {} bytes in {} folders\n", bytes, trees.size());
  fmt::print("card built and read back: {:.2f} ms (median of {})\n", build, build_ms.size());
  fmt::print("plain copy of the card's {} bytes: {:.2f} ms\n", kCardBytes, plain);
  fmt::print("ratio: {:.1f}\n", build / plain);
  fmt::print("target: under 50 ms: {}\n", build < 50 ? "met" : "MISSED");
  return argc > 1 ? play_card_work(argv[1], trees) : 0;
}
