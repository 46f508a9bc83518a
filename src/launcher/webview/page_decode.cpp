/*
 * Returns a page file's bytes, copied as stored or decompressed with Brotli, and fails when their
 * length differs from the table's.
 */
#include <brotli/decode.h>
#include <fmt/format.h>

#include "launcher/webview/page_table.h"

namespace velorum::launcher::webview {

std::expected<std::string, std::string> decompress(const PageFile& file) {
  if (file.whole) {
    if (file.compressed.size() != file.size) return std::unexpected(fmt::format("page file {} is damaged", file.path));
    return std::string(file.compressed);
  }
  std::string out(file.size, '\0');
  // Holds the room available going in and the bytes written coming out. A longer stream fails for
  // lack of room; a shorter one shows in this count.
  size_t size = out.size();
  const auto result =
      BrotliDecoderDecompress(file.compressed.size(), reinterpret_cast<const uint8_t*>(file.compressed.data()), &size,
                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
    return std::unexpected(fmt::format("page file {} is damaged", file.path));
  }
  return out;
}

}  // namespace velorum::launcher::webview
