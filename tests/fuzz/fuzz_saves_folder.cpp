// A stored save folder is files on disk the player can edit, and a folder
// chosen for import is anything at all: both readers must answer with a tree
// or an error, and never read outside the folder. An input is a list of files
// laid out under one folder: a path length byte, the path (letters, digits,
// ". _ -" and "/" only, no ".."), a 2-byte data length and the data. A stored
// folder that reads must write and read back equal.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process_info.h"
#include "saves/folder.h"

namespace fs = std::filesystem;
using namespace velorum::saves;

namespace {

bool safe_path(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.back() == '/' || path.find("..") != std::string::npos) return false;
  for (char c : path) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '_' || c == '-' || c == '/';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path root =
      fs::temp_directory_path() / ("velorum-fuzz-folder-" + std::to_string(velorum::platform::current_process_id()));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  const fs::path folder = root / "IN" / "BASCUS-90000GAMEDATA";
  fs::create_directories(folder);
  for (std::size_t at = 0; at < size;) {
    const std::size_t name_length = data[at++];
    if (at + name_length + 2 > size) break;
    const std::string path(reinterpret_cast<const char*>(data + at), name_length);
    at += name_length;
    const std::size_t length = std::min<std::size_t>(data[at] | (data[at + 1] << 8), size - at - 2);
    at += 2;
    if (safe_path(path)) {
      const fs::path file = folder / path;
      fs::create_directories(file.parent_path(), ignored);
      std::ofstream(file, std::ios::binary)
          .write(reinterpret_cast<const char*>(data + at), static_cast<std::streamsize>(length));
    }
    at += length;
  }
  (void)read_folder_tree(folder);
  if (auto tree = read_save_folder(folder)) {
    auto written = write_save_folder(root / "OUT", *tree);
    if (!written) std::abort();
    auto back = read_save_folder(*written);
    if (!back || !trees_equal(std::span(&*back, 1), std::span(&*tree, 1))) std::abort();
  }
  fs::remove_all(root, ignored);
  return 0;
}
