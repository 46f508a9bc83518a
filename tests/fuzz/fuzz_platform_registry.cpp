// The user's registry file on Linux is a plain file anyone may edit: any bytes
// may be in it. Reads never fail loudly, and a value once written reads back
// as written whatever the file held before (a damaged file is set aside).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/linux/registry_file.h"
#include "platform/process_info.h"
#include "platform/registry.h"

namespace fs = std::filesystem;
using namespace velorum::platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Every write is flushed: in memory when the system has a memory file
  // system, so the fuzzer is not held up by the disk.
  static const fs::path folder = (fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path()) /
                                 ("velorum-fuzz-registry-" + std::to_string(current_process_id()));
  static const fs::path file = [] {
    fs::create_directories(folder);
    set_registry_file(RegistryHive::User, folder / "registry.json");
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    });
    return folder / "registry.json";
  }();
  std::error_code ec;
  fs::remove(folder / "registry.json.bad", ec);
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  (void)read_user_registry_text("Software\\Velorum", "InstallDir");
  (void)user_registry_key_exists("Software\\Velorum");
  if (!write_registry_string(RegistryHive::User, "software\\velorum", "installdir", "D:\\Velorum")) std::abort();
  if (read_user_registry_text("Software\\Velorum", "InstallDir") != "D:\\Velorum") std::abort();
  if (!user_registry_key_exists("SOFTWARE\\VELORUM")) std::abort();
  if (!delete_user_registry_tree("Software")) std::abort();
  if (user_registry_key_exists("Software\\Velorum")) std::abort();
  return 0;
}
