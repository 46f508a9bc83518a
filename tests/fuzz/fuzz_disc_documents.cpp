// The identity documents are built in, but the setup receipt is a file in the
// player's data folder that anyone can change: both readers must take any text,
// and a receipt that reads must write back to the same receipt.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "disc/identity.h"
#include "disc/receipt.h"
#include "platform/process_info.h"

namespace fs = std::filesystem;
using namespace velorum::disc;

namespace {

void write(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path folder =
      fs::temp_directory_path() / ("velorum-fuzz-receipt-" + std::to_string(velorum::platform::current_process_id()));
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto split = text.find('\0');
  (void)parse_pinned_identity(text.substr(0, split), split == std::string_view::npos ? text : text.substr(split + 1));

  fs::create_directories(folder);
  write(folder / kReceiptName, text);
  if (auto receipt = read_receipt(folder)) {
    if (receipt->image && !is_plain_file_name(receipt->image->file)) std::abort();
    auto json = receipt_json(*receipt);
    if (!json) std::abort();
    write(folder / kReceiptName, *json);
    if (read_receipt(folder) != receipt) std::abort();
  }
  return 0;
}
