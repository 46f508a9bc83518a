// The image is the player's file: the ISO reader and the whole disc check must
// answer every image with a result or an error, reading only what they may.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "disc/check.h"
#include "disc/iso.h"
#include "platform/process_info.h"

namespace fs = std::filesystem;
using namespace velorum::disc;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto pinned = load_pinned_identity();
  static const fs::path image =
      fs::temp_directory_path() / ("velorum-fuzz-" + std::to_string(velorum::platform::current_process_id()) + ".iso");
  if (!pinned) std::abort();
  std::ofstream(image, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (auto volume = read_iso_volume(image)) {
    if (volume->image_bytes != size) std::abort();
    for (const char* name : {"SYSTEM.CNF;1", "CORE.KZ7;1"}) {
      auto entry = find_root_entry(*volume, name);
      if (!entry) continue;
      auto bytes = read_entry(*volume, *entry, kCoreReadLimit);
      if (bytes && bytes->size() != entry->size) std::abort();
    }
  }
  (void)check_disc_image(image, *pinned);
  return 0;
}
