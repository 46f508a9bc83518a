/*
 * Hashes and writes whole files and trims text, returning file failures as text. Hashing passes on
 * the errors of the opened file and the hasher, while writing takes its error from errno through
 * last_system_error, so that must be read right after the failed step.
 */
#include "updates/file_io.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstddef>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "core/digest.h"
#include "platform/file_moves.h"
#include "platform/sha256.h"

namespace velorum::updates {

std::string last_system_error() {
  const int code = errno;
  // A stream can fail without setting errno; EIO stands in for 0 so that a failure is not
  // described as success.
  return std::error_code(code == 0 ? EIO : code, std::generic_category()).message();
}

std::expected<std::string, std::string> hash_whole(const std::filesystem::path& file, std::uint64_t limit) {
  auto opened = platform::InputFile::open(file);
  if (!opened) return std::unexpected(opened.error());
  // A file larger than the limit is refused unread; one that grows past it
  // while it is read, once it has.
  std::error_code size_error;
  if (const auto size = std::filesystem::file_size(file, size_error); !size_error && size > limit)
    return std::unexpected(fmt::format("larger than {} bytes", limit));
  platform::Sha256 hash;
  std::vector<std::byte> buffer(1 << 20);
  for (std::uint64_t total = 0;;) {
    auto got = opened->read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    total += *got;
    // The limit itself is allowed: with a limit of 10, 10 bytes pass and 11 fail.
    if (total > limit) return std::unexpected(fmt::format("larger than {} bytes", limit));
    hash.update(std::span<const std::byte>(buffer).first(*got));
  }
  auto digest = hash.finish();
  if (!digest) return std::unexpected(fmt::format("SHA-256: {}", digest.error()));
  return core::hex_text(*digest);
}

std::expected<void, std::string> write_whole(const std::filesystem::path& file, std::string_view bytes) {
  // Clears a code left by an earlier call, which would otherwise be reported for this write.
  errno = 0;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return std::unexpected(last_system_error());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes buffered bytes, so a full disk may show only here; the stream is tested again
  // afterwards.
  out.close();
  if (!out) return std::unexpected(last_system_error());
  return {};
}

std::string_view trim_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For "  a b " first is 2 and the last kept position is 4, so 3 characters remain.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace velorum::updates
