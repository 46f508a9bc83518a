// A renderer package is a download: any bytes may arrive. The reader must
// list and read every entry through its limit without crashing, and every
// name it accepts as safe must stay inside the folder it is unpacked into.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updates/renderer.h"
#include "updates/zip_reader.h"

using namespace velorum::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  auto archive = ZipArchive::open(bytes);
  if (!archive) return 0;
  const std::uint64_t count = archive->size();
  for (std::uint64_t i = 0; i < count && i < 64; ++i) {
    auto entry = archive->entry(i);
    if (!entry) continue;
    if (auto path = safe_entry_path(entry->name)) {
      for (const auto& part : *path) {
        if (part.empty() || part == "." || part == ".." || part.find_first_of("/\\") != std::string::npos) std::abort();
      }
    }
    std::uint64_t read = 0;
    auto done = archive->read(i, 1 << 20, [&](std::string_view piece) -> std::expected<void, std::string> {
      read += piece.size();
      return {};
    });
    if (done && read > (1u << 20)) std::abort();
  }
  return 0;
}
