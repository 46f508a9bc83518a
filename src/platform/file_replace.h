#pragma once
// The steps of a whole-file replace, for replace_file and for the test
// programs that stop a writer between them. A writer holds its temporary from
// the moment it makes it until the temporary is renamed or removed, in a way
// the sweep of stale temporaries honours: so the temporaries a killed writer
// left are removed by the file's next replace, and a live writer's never are.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/files.h"

namespace velorum::platform::detail {

class FileReplace {
 public:
  // Makes the temporary "<name>.<8 hex digits>.tmp" beside `file`, under a
  // fresh name that no other writer shares, and holds it.
  static std::expected<FileReplace, std::string> begin(const std::filesystem::path& file, Access access);

  FileReplace(FileReplace&& other) noexcept
      : file_(std::move(other.file_)),
        temporary_(std::move(other.temporary_)),
        handle_(std::exchange(other.handle_, -1)) {}
  FileReplace& operator=(FileReplace&&) = delete;
  FileReplace(const FileReplace&) = delete;
  FileReplace& operator=(const FileReplace&) = delete;
  // A temporary that was not renamed over the file is removed.
  ~FileReplace();

  const std::filesystem::path& temporary() const { return temporary_; }

  std::expected<void, std::string> write(std::string_view bytes);

  // Flushes the temporary to disk, renames it over the file and flushes the
  // folder; then removes the file's stale temporaries (best effort, never a
  // failure of the replace).
  std::expected<void, std::string> commit();

 private:
  FileReplace(std::filesystem::path file, std::filesystem::path temporary, std::intptr_t handle)
      : file_(std::move(file)), temporary_(std::move(temporary)), handle_(handle) {}

  std::filesystem::path file_;
  std::filesystem::path temporary_;
  std::intptr_t handle_;  // the open temporary (a descriptor, or a Windows handle); -1 once closed
};

// A random name beside `file` as its replace temporaries have:
// "<name>.<8 lowercase hex digits>.tmp".
std::filesystem::path fresh_temporary_name(const std::filesystem::path& file);

// The entries beside `file` named as its replace temporaries are, exactly
// "<name>.<8 lowercase hex digits>.tmp".
std::vector<std::filesystem::path> replace_temporaries(const std::filesystem::path& file);

// Removes those of the file's temporaries whose writer is gone; a live
// writer's stay. Failures are ignored: a temporary that stays is tried again
// by the next replace.
void remove_stale_temporaries(const std::filesystem::path& file);

}  // namespace velorum::platform::detail
