// SYSTEM.CNF comes from the player's image: any bytes must give a result or an
// error, and an accepted file always names a boot path of the one accepted form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disc/cnf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto cnf = velorum::disc::parse_system_cnf(std::string_view(reinterpret_cast<const char*>(data), size));
  if (cnf && (cnf->boot_path.size() != 14 || cnf->boot_path.front() != '/' || cnf->serial.size() != 10)) std::abort();
  return 0;
}
