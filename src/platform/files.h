#pragma once
// File operations whose exact OS behaviour matters: appends that never mix
// lines, whole-file replaces and folder exchanges that survive a crash, and
// who may open what the launcher makes.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/os_error.h"

namespace velorum::platform {

// Who may open a file or folder that the launcher makes. Shared: what the
// system gives by default (on Linux 0644 files and 0755 folders, less the
// umask). Private: the owner alone (0600 files in 0700 folders), for files that
// hold an account or a token. Windows gives both the ACL inherited from the
// folder, which in the user's profile is the user's own.
enum class Access { Shared, Private };

// Appends the bytes with one write at the file's end, creating the file when
// missing. Others may read, write, rename and delete the file meanwhile.
std::expected<void, std::string> append_to_file(const std::filesystem::path& file, std::string_view bytes);

// When the file has reached `limit` bytes, renames it to `previous`, replacing
// that, so that an appended file stays bounded and its last full part is kept.
// Appenders in other threads and processes may race: the file is renamed once.
std::expected<void, std::string> rotate_file(const std::filesystem::path& file, std::uint64_t limit,
                                             const std::filesystem::path& previous);

// Writes the bytes to a temporary file of its own in the file's folder, flushes
// it to disk, renames it over the file and flushes the folder, so a crash leaves
// either the old or the new file, and concurrent writers never share a temporary.
// Once replaced, it removes the file's temporaries that writers which are gone
// (killed before their rename) left behind; a live writer's are never touched.
std::expected<void, std::string> replace_file(const std::filesystem::path& file, std::string_view bytes,
                                              Access access = Access::Shared);

// Creates the folder with every missing folder above it. With Private, the
// folders made are the owner's alone, and so is the folder itself when it
// already exists (its parents are left as they are).
std::expected<void, std::string> create_folders(const std::filesystem::path& folder, Access access = Access::Shared);

// Swaps two existing files or folders of one parent: afterwards `a` holds what
// `b` held and `b` what `a` held. One atomic step where the file system has one
// (Linux); elsewhere three renames through `aside`, a free name beside them, so
// that a crash in between can leave `b` missing and its former content under
// `aside`. On failure nothing has changed.
std::expected<void, std::string> exchange_paths(const std::filesystem::path& a, const std::filesystem::path& b,
                                                const std::filesystem::path& aside);

// The three renames of exchange_paths where there is no atomic exchange,
// each through `rename` (an error code, empty for success), so that a failing
// step can be tried. Each failure undoes the steps before it as far as it can;
// when an undo fails too, `b` may hold what `a` held, with its former content
// under `aside`: a caller that cleans up asks what `b` holds first.
using RenameStep = std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)>;
std::expected<void, std::string> exchange_by_renames(const std::filesystem::path& a, const std::filesystem::path& b,
                                                     const std::filesystem::path& aside, const RenameStep& rename);

enum class Exchanged { Done, Unsupported };
// The atomic exchange alone; Unsupported where the file system has none.
std::expected<Exchanged, std::string> exchange_atomically(const std::filesystem::path& a,
                                                          const std::filesystem::path& b);

// Flushes what was written to the file down to the disk.
std::expected<void, std::string> flush_file_to_disk(const std::filesystem::path& file);

// Flushes a folder's entries (names made, renamed or removed in it) to the disk.
std::expected<void, std::string> flush_folder(const std::filesystem::path& folder);

// The file as bytes, at most `limit` of them from its start.
std::expected<std::string, std::string> read_file(const std::filesystem::path& file,
                                                  std::size_t limit = std::numeric_limits<std::size_t>::max());

// Creates or truncates the file, writes the bytes and flushes them to disk.
// The error is the system's own code.
std::error_code write_file_flushed(const std::filesystem::path& file, std::string_view bytes);

// Which files a read takes. RegularOnly: like read_regular_file, only a
// regular file, opened without waiting; any other kind is the error EINVAL
// (Windows: ERROR_INVALID_FUNCTION). Any: a pipe or a device too, waited on,
// for a file the player chose, read where a wait holds nothing else up.
enum class FileKinds { RegularOnly, Any };

// The file's bytes from its start, at most `limit` of them, so a caller that
// expects a small file never reads a huge one whole.
std::expected<std::string, std::error_code> read_file_prefix(const std::filesystem::path& file, std::uint64_t limit,
                                                             FileKinds kinds = FileKinds::RegularOnly);
// The same into a byte buffer, read straight into it: `out` ends up holding
// the bytes read.
std::error_code read_file_prefix_into(const std::filesystem::path& file, std::uint64_t limit,
                                      std::vector<std::uint8_t>& out, FileKinds kinds = FileKinds::RegularOnly);

// Like read_file, for a file another program or the player may have put in
// place: opened without waiting (a pipe never holds the caller up) and read
// only when it is a regular file ("{path}: not a regular file" otherwise).
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& file, std::size_t limit);

// read_regular_file of a file that is never larger than `limit` bytes: a
// larger one is the error "{path}: larger than {limit} bytes", read no further
// than one byte past the limit.
std::expected<std::string, std::string> read_bounded_file(const std::filesystem::path& file, std::size_t limit);

// The last `limit` bytes of a file, for a caller that needs only its end (a
// log that may have grown huge). `whole` tells that they are all of it.
struct FileTail {
  std::string bytes;
  bool whole = true;
};
std::expected<FileTail, std::string> read_file_tail(const std::filesystem::path& file, std::uint64_t limit);

}  // namespace velorum::platform
