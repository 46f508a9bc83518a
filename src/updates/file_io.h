#pragma once
// Whole-file writes and hashes whose failures carry the system's own text,
// for the messages of the renderer folder and version.json.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velorum::updates {

// The system's text of the last failed file call on this thread.
std::string last_system_error();

// Errors are the system's text alone; the caller says which file.
std::expected<void, std::string> write_whole(const std::filesystem::path& file, std::string_view bytes);
// The SHA-256 of the whole file as lower-case hex, read in large pieces: only
// a regular file (platform::InputFile), of at most `limit` bytes, else the
// error "larger than {limit} bytes".
std::expected<std::string, std::string> hash_whole(const std::filesystem::path& file, std::uint64_t limit);

// The text with white space at both ends removed.
std::string_view trim_space(std::string_view text);

}  // namespace velorum::updates
