#pragma once
// File operations whose exact OS behaviour matters: appends that never mix
// lines, and whole-file replaces that survive a crash.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/os_error.h"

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

}  // namespace velorum::platform
