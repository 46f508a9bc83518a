#pragma once
// A private place for a downloaded program before it runs: a fresh folder
// that only this user can reach, files in it made new (never an existing
// file, never through a link), and the digest of such a file read without
// following a link.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sha256.h"

namespace velorum::platform {

// Makes a new folder in the system's folder for temporary files, named the
// prefix followed by random characters; never one that already existed, so
// nobody can have prepared it. On Linux it is the owner's alone (0700); on
// Windows the folder for temporary files is the user's own, in the profile.
std::expected<std::filesystem::path, std::string> create_private_temp_folder(std::string_view prefix);

// A file made new for writing: the creation fails when anything (a file, a
// link) already has the name. The owner's alone, and runnable by the owner
// when `program`. Errors carry the path and the system's text.
class StagedFile {
 public:
  static std::expected<StagedFile, std::string> create(const std::filesystem::path& path, bool program);
  StagedFile(StagedFile&&) noexcept;
  StagedFile& operator=(StagedFile&&) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  std::expected<void, std::string> write(std::string_view bytes);
  // Flushes the file to the disk and closes it.
  std::expected<void, std::string> finish();

 private:
  StagedFile(std::filesystem::path path, std::intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  std::filesystem::path path_;
  std::intptr_t handle_ = -1;
};

// The SHA-256 of a regular file, opened without following a link in its
// last component: a link in its place is an error, not its target's digest.
std::expected<Sha256::Digest, std::string> hash_file_no_follow(const std::filesystem::path& path);

}  // namespace velorum::platform
