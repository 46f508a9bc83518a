// The renderer settings table is read from a document built into the program;
// a release with a damaged document must be refused by the validation, never
// crash it. Whatever validates must answer every value check.
#include <cstdint>
#include <string>

#include "settings/gs_table.h"

using namespace velorum::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto rows = validate_gs_table(text);
  if (!rows) return 0;
  for (const auto& row : *rows) {
    (void)row_control(row);
    (void)row_page(row);
    for (const char* value : {"", "0", "1", "-1", "0.5", "on", "off", "1e9", "99999999999999999999"})
      (void)check_row_value(row, value);
  }
  return 0;
}
