// version.json may be edited by hand or written by another launcher. Whatever
// the reader accepts must write back to text that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "updates/version_file.h"

using namespace velorum::updates;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto file = parse_version_file(text);
  if (!file) return 0;
  const std::string written = version_file_text(*file);
  auto again = parse_version_file(written);
  if (!again || *again != *file || version_file_text(*again) != written) std::abort();
  return 0;
}
