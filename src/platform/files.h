#pragma once
// File operations whose exact OS behaviour matters: appends that never mix
// lines, and whole-file replaces that survive a crash.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace velorum::platform {

// Appends the bytes with one write at the file's end, creating the file when
// missing. Others may read, write, rename and delete the file meanwhile.
std::expected<void, std::string> append_to_file(const std::filesystem::path& file, std::string_view bytes);

// Writes the bytes to "<file>.tmp", flushes it to disk, renames it over the
// file and flushes the folder, so a crash leaves either the old or the new file.
std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view bytes);

// Flushes what was written to the file down to the disk.
std::expected<void, std::string> flush_file_to_disk(const std::filesystem::path& file);

// The whole file as bytes.
std::expected<std::string, std::string> read_file(const std::filesystem::path& file);

// Creates or truncates the file, writes the bytes and flushes them to disk.
// The error is the system's own code.
std::error_code write_file_flushed(const std::filesystem::path& file, std::string_view bytes);

// The file's bytes from its start, at most `limit` of them, so a caller that
// expects a small file never reads a huge one whole.
std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& file, std::uint64_t limit);

// The OS's text for an error number, in one fixed form: "{message} (os error {n})".
std::string system_error_text(int code);

}  // namespace velorum::platform
