/*
 * Walks the bytes once from the front, copying each well-formed UTF-8 sequence whole and putting
 * U+FFFD in place of a byte that starts none.
 */
#include "platform/lossy_utf8.h"

#include <cstdint>

namespace velorum::platform {

std::string lossy_utf8(std::string_view raw) {
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    auto c = static_cast<unsigned char>(raw[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len > 0 && i + len <= raw.size();
    for (std::size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
    if (ok && len > 1) {
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(raw[i + k]) & 0x3F);
      // Refuses overlong forms, surrogates and values past U+10FFFF: C0 80 decodes to 0, below the
      // two-byte minimum of 0x80.
      ok = cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok) {
      out.append(raw.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Skips one byte only, so E2 41 gives U+FFFD and then "A".
      ++i;
    }
  }
  return out;
}

}  // namespace velorum::platform
