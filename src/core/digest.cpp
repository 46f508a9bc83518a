/*
 * Hashes bytes or a whole file with SHA-256 and writes the digest as hex. A file is fed to the
 * hash block by block, so its size does not decide the memory used.
 */
#include "core/digest.h"

#include <fstream>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/sha256.h"

namespace velorum::core {

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high half comes first: 0xA5 gives "a5".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::expected<std::string, std::string> sha256_hex(std::string_view bytes) {
  platform::Sha256 hash;
  hash.update(bytes);
  auto digest = hash.finish();
  if (!digest) return std::unexpected(digest.error());
  return hex_text(*digest);
}

std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", path_text(file)));
  platform::Sha256 hash;
  std::vector<char> buf(1 << 20);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last block is usually short and sets the fail state, so the byte count, not the stream
    // state, decides what is hashed.
    if (in.gcount() > 0) hash.update(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end also stops the loop; only bad() tells a read error from it.
  if (in.bad()) return std::unexpected(fmt::format("cannot read {}", path_text(file)));
  auto digest = hash.finish();
  if (!digest) return std::unexpected(digest.error());
  return hex_text(*digest);
}

}  // namespace velorum::core
