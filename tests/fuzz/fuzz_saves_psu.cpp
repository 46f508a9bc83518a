// A PSU file is the player's file: the parser must answer every file with a
// tree or an error, and what it accepts with names the library can write must
// go onto a card and back unchanged: the parser refuses what no card holds.
#include <cstdint>
#include <cstdlib>

#include "saves/card.h"
#include "saves/psu.h"

using namespace velorum::saves;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto psu = parse_psu_file(ByteView(data, size));
  if (!psu) return 0;
  const SaveTree& tree = psu->tree;
  if (!is_folder(tree)) std::abort();
  for (const auto& child : tree.children)
    if (is_folder(child) || child.data.size() != entry_length(child.entry)) std::abort();
  if (!check_tree_names(std::span(&tree, 1))) return 0;
  auto card = format_card(std::span(&tree, 1));
  if (!card) std::abort();
  auto back = read_card_tree(*card);
  if (!back || !trees_equal(*back, std::span(&tree, 1))) std::abort();
  return 0;
}
