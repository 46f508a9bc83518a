// A PSU file is the player's file: the parser must answer every file with a
// tree or an error, and what it accepts must go onto a card and back unchanged.
#include <cstdint>
#include <cstdlib>

#include "saves/card.h"
#include "saves/psu.h"

using namespace velorum::saves;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto tree = parse_psu_file(ByteView(data, size));
  if (!tree) return 0;
  if (!is_folder(*tree) || !check_tree_names(std::span(&*tree, 1))) std::abort();
  for (const auto& child : tree->children)
    if (is_folder(child) || child.data.size() != entry_length(child.entry)) std::abort();
  if (auto card = format_card(std::span(&*tree, 1))) {
    auto back = read_card_tree(*card);
    if (!back || !trees_equal(*back, std::span(&*tree, 1))) std::abort();
  }
  return 0;
}
