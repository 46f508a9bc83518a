#pragma once
// The file work the library shares: error texts, bounded reads and flushed
// writes of byte buffers, and names of folder entries as text.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"
#include "saves/card.h"

namespace velorum::saves {

namespace fs = std::filesystem;

// The system's text for an error (platform::OsError::text).
std::string io_text(const std::error_code& error);

// At most `limit` bytes from the file's start. Only a regular file is read
// (platform::FileKinds) unless the player chose the file and it is read off
// the app-state lock.
std::expected<Bytes, std::error_code> read_bytes(const fs::path& file, std::uint64_t limit,
                                                 platform::FileKinds kinds = platform::FileKinds::RegularOnly);
// A file read only when it is no larger than `limit`: `size` is the file's
// whole size, `bytes` empty when it is larger.
struct InputFile {
  Bytes bytes;
  std::uint64_t size = 0;
};
std::expected<InputFile, std::error_code> read_input_bytes(
    const fs::path& file, std::uint64_t limit, platform::FileKinds kinds = platform::FileKinds::RegularOnly);
// The same with a read failure as "{path}: {system text}".
std::expected<InputFile, std::string> read_input_file(const fs::path& file, std::uint64_t limit,
                                                      platform::FileKinds kinds = platform::FileKinds::RegularOnly);

// Creates or truncates the file and flushes the bytes to disk.
std::error_code write_bytes(const fs::path& file, ByteView bytes);
// Writes "<name>.<suffix>" beside the file, flushed, then renames it over the
// file, so a reader finds the old bytes or the new ones.
std::error_code write_bytes_replacing(const fs::path& file, ByteView bytes, const fs::path& temporary);

// The last name of the path as text; bytes that are not text become U+FFFD.
std::string name_text(const fs::path& path);
// The same, or none when the name is not valid text.
std::optional<std::string> exact_name_text(const fs::path& path);

// The newest of the stamped names in `folder` that next_stamped_path gives
// "<prefix><UTC stamp>": the stamp, then "-<n>" for the n-th of one second.
// Nothing when there is none.
std::optional<fs::path> newest_stamped(const fs::path& folder, std::string_view prefix);
// Every name of `folder` made the same way with `suffix` after it, oldest first.
std::vector<fs::path> stamped_entries(const fs::path& folder, std::string_view prefix, std::string_view suffix);
// A free name "<prefix><stamp><suffix>" of `folder` that stamped_entries puts
// after every name there: with a clock set back, the newest stamp there with
// the next copy number ("-<n>") in place of the given one. So these names
// keep the order they were made in, whatever the clock says.
fs::path next_stamped_path(const fs::path& folder, std::string_view prefix, std::string_view suffix,
                           const std::string& stamp);

}  // namespace velorum::saves
