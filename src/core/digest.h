#pragma once
// SHA-256 digests as lower-case hex text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace velorum::core {

// Two lower-case hex digits per byte, in order.
std::string hex_text(std::span<const std::uint8_t> bytes);

// The error is the crypto provider's failure, never a digest.
std::expected<std::string, std::string> sha256_hex(std::string_view bytes);

// The digest of a whole file, read in large blocks; the error names the file.
std::expected<std::string, std::string> file_sha256_hex(const std::filesystem::path& file);

}  // namespace velorum::core
