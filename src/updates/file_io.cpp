#include "updates/file_io.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <system_error>
#include <vector>

#include "core/digest.h"
#include "platform/sha256.h"

namespace velorum::updates {

std::string last_system_error() {
  const int code = errno;
  return std::error_code(code == 0 ? EIO : code, std::generic_category()).message();
}

namespace {

// Hands the file's content to `take` in pieces of up to 1 MiB; errors are the system's text.
std::expected<void, std::string> read_pieces(const std::filesystem::path& file,
                                             const std::function<void(std::string_view)>& take) {
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(last_system_error());
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) {
    return std::unexpected(std::make_error_code(std::errc::is_a_directory).message());
  }
  std::vector<char> buffer(1 << 20);
  while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
    take(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (in.bad()) return std::unexpected(last_system_error());
  return {};
}

}  // namespace

std::expected<std::string, std::string> read_whole(const std::filesystem::path& file) {
  std::string bytes;
  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (!ec) bytes.reserve(static_cast<std::size_t>(size));
  auto read = read_pieces(file, [&](std::string_view piece) { bytes.append(piece); });
  if (!read) return std::unexpected(read.error());
  return bytes;
}

std::expected<std::string, std::string> hash_whole(const std::filesystem::path& file) {
  platform::Sha256 hash;
  auto read = read_pieces(file, [&](std::string_view piece) { hash.update(piece); });
  if (!read) return std::unexpected(read.error());
  auto digest = hash.finish();
  if (!digest) return std::unexpected(fmt::format("SHA-256: {}", digest.error()));
  return core::hex_text(*digest);
}

std::expected<void, std::string> write_whole(const std::filesystem::path& file, std::string_view bytes) {
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(last_system_error());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return std::unexpected(last_system_error());
  return {};
}

std::string_view trim_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace velorum::updates
