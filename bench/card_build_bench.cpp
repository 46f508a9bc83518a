// Times the memory card of a game session built and read back in memory (the
// card build, the read of its folders and their comparison with the source,
// as every game start does) for a library holding
// 3 MB of saves, beside a plain copy of the card's bytes, and prints the two
// medians and their ratio. Used by bench/card_build.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <fmt/format.h>

#include "saves/card.h"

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

}  // namespace

int main() {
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
  return 0;
}
