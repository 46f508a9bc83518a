// A memory-card image is the player's file (an import) or the game's (the
// read-back after a game): loading and reading must answer every image with
// trees or an error, within the card's own size. Full images are too large to
// mutate well, so an input is a base card and a list of byte patches over it:
// byte 0 picks the base (0: with saves and no spare bytes, the slow one, so
// rarely; 1 to 7: empty; 8 to 15: with saves, modulo 16), then records of a
// 3-byte offset, a length byte and that many bytes. Names are read as they
// stand; whatever reads back, differs from the base's own trees and passes
// the library's check of what it would write must build again from the saves
// the library takes and read back equal.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "saves/card.h"
#include "saves/library.h"

using namespace velorum::saves;

namespace {

SaveTree file(std::string_view name, std::size_t size, std::uint8_t fill) {
  return {*new_entry(name, 0x8497, {}, {}), {}, Bytes(size, fill)};
}

SaveTree folder(std::string_view name, std::vector<SaveTree> children) {
  return {*new_entry(name, 0x8427, {}, {}), std::move(children), {}};
}

std::vector<Bytes>& bases() {
  static std::vector<Bytes> images = [] {
    const Clock clock = [] { return std::chrono::system_clock::time_point(); };
    const std::vector<SaveTree> trees{
        folder("BASCUS-90000GAMEDATA", {file("icon.sys", 964, 1), file("data", 3000, 2), file("empty", 0, 0)}),
        folder("BASCUS-90000R0001", {file("replay", 1025, 3), folder("sub", {file("x", 10, 4)})}),
    };
    Bytes with_saves = *format_card(trees, clock);
    Bytes plain;
    plain.reserve(kPlainCardBytes);
    for (std::size_t page = 0; page < kPages; ++page)
      plain.insert(plain.end(), with_saves.begin() + page * kPageBytes, with_saves.begin() + page * kPageBytes + 512);
    return std::vector<Bytes>{*format_card({}, clock), with_saves, plain};
  }();
  return images;
}

std::size_t base_of(std::uint8_t selector) {
  const unsigned n = selector % 16;
  return n == 0 ? 2 : n < 8 ? 0 : 1;
}

const std::vector<SaveTree>& base_trees(std::size_t base) {
  static const std::vector<std::vector<SaveTree>> trees = [] {
    std::vector<std::vector<SaveTree>> all;
    for (std::size_t b = 0; b < 2; ++b) all.push_back(*read_card_tree(bases()[b]));
    all.push_back(all[1]);
    return all;
  }();
  return trees[base];
}

void check(const std::vector<SaveTree>& trees, std::size_t base) {
  if (trees_equal(trees, base_trees(base))) return;  // built and read once already
  if (!check_saves_to_write(trees)) return;
  std::vector<SaveTree> taken;
  for (const auto& tree : trees)
    if (save_kind(tree) != SaveKind::Foreign) taken.push_back(tree);
  auto rebuilt = format_card(taken);
  // Every name of what the library takes has passed the rule the builder holds it to.
  if (!rebuilt && rebuilt.error().kind == CardError::Kind::BadName) std::abort();
  if (rebuilt) {
    auto back = read_card_tree(*rebuilt);
    if (!back || !trees_equal(*back, taken)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)load_card_image(ByteView(data, size));
  if (size == 0) return 0;
  // The base is patched in place and put back afterwards: copying a whole
  // card for every input would be most of the work.
  const std::size_t base = base_of(data[0]);
  Bytes& image = bases()[base];
  std::vector<std::pair<std::size_t, std::uint8_t>> undo;
  for (std::size_t at = 1; at + 4 <= size;) {
    const std::size_t offset = (data[at] | (data[at + 1] << 8) | (data[at + 2] << 16)) % image.size();
    const std::size_t length = data[at + 3];
    at += 4;
    for (std::size_t i = 0; i < length && at < size; ++i, ++at) {
      const std::size_t where = (offset + i) % image.size();
      undo.emplace_back(where, image[where]);
      image[where] = data[at];
    }
  }
  if (image.size() == kPlainCardBytes) {
    if (auto card = load_card_image(image)) {
      if (card->size() != kCardBytes) std::abort();
      if (auto trees = read_card_tree(*card)) check(*trees, base);
    }
  } else if (std::equal(image.begin(), image.begin() + 35, "Sony PS2 Memory Card Format 1.2.0.0")) {
    if (auto trees = read_card_tree(image)) check(*trees, base);
  }
  for (auto it = undo.rbegin(); it != undo.rend(); ++it) image[it->first] = it->second;
  return 0;
}
