// The page files of a build without a Brotli decoder (the Windows
// cross-build): the packer stored each file whole.
#include <fmt/format.h>

#include "launcher/webview/page_table.h"

namespace velorum::launcher::webview {

std::expected<std::string, std::string> decompress(const PageFile& file) {
  if (file.compressed.size() != file.size) return std::unexpected(fmt::format("page file {} is damaged", file.path));
  return std::string(file.compressed);
}

}  // namespace velorum::launcher::webview
