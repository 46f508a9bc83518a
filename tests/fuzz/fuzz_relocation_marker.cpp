// A move marker is a file on the player's disk that anything may have
// written or cut short. Whatever the reader accepts must give a status and a
// pending list without failing, and be written back to a text that reads the
// same document.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "relocation/markers.h"

using namespace velorum::relocation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto document = parse_json_text(text);
  if (!document) return 0;
  (void)marker_status(*document);
  (void)pending_folders(*document);
  auto again = parse_json_text(marker_text(*document));
  if (!again || *again != *document) std::abort();
  return 0;
}
