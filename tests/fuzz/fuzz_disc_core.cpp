// CORE.KZ7 and its inflated payload come from the player's image: the decoder,
// the record split and the rebuild must refuse anything but the pinned layout.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disc/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto pinned = velorum::disc::load_pinned_identity();
  if (!pinned) std::abort();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto elf = velorum::disc::unpack_core(bytes, pinned->native);
  if (elf && elf->size() != pinned->native.native_elf_size) std::abort();
  // The same bytes read as an already inflated payload.
  auto segments = velorum::disc::split_core_records(bytes, pinned->native);
  if (segments && segments->size() != pinned->native.records.size()) std::abort();
  return 0;
}
