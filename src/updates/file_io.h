#pragma once
// Whole-file reads and writes whose failures carry the system's own text,
// for the messages of the renderer folder and version.json.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velorum::updates {

// The system's text of the last failed file call on this thread.
std::string last_system_error();

// Errors are the system's text alone; the caller says which file.
std::expected<std::string, std::string> read_whole(const std::filesystem::path& file);
std::expected<void, std::string> write_whole(const std::filesystem::path& file, std::string_view bytes);
// The SHA-256 of the whole file as lower-case hex, read in large pieces.
std::expected<std::string, std::string> hash_whole(const std::filesystem::path& file);

// The text with white space at both ends removed.
std::string_view trim_space(std::string_view text);

}  // namespace velorum::updates
