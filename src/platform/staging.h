#pragma once
// A private place for a downloaded program before it runs: a fresh folder
// that only this user can reach, files in it made new (never an existing
// file, never through a link), and the program held unchangeable from its
// check until it has started.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sha256.h"

namespace velorum::platform {

// Makes a new folder in the system's folder for temporary files, named the
// prefix followed by random characters; never one that already existed, so
// nobody can have prepared it. On Linux it is the owner's alone (0700); on
// Windows the folder for temporary files is the user's own, in the profile.
std::expected<std::filesystem::path, std::string> create_private_temp_folder(std::string_view prefix);

// The folders of that form (the prefix, '-' and the random part) in the
// system's folder for temporary files that belong to this user, links never
// among them: on Linux the ones this user owns in the shared folder; on
// Windows the folder is the user's own.
std::vector<std::filesystem::path> own_private_temp_folders(std::string_view prefix);

namespace detail {
// Each backend: whether the entry is such a folder of this user's, given the
// random part of its name.
bool own_private_temp_folder(const std::filesystem::path& folder, std::string_view random_part);
}  // namespace detail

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

// A staged program held from its check until it has started, so that what
// starts is exactly what was checked, however long an elevation prompt waits
// and whatever another program of the same user does to the staged file
// meanwhile. On Linux the program is copied into a sealed file in memory,
// which nobody can change any more, and the digest is read from that copy;
// the elevated start runs the copy. On Windows the file is held open without
// write or delete sharing (and its folder without delete sharing), so it can
// be neither changed, replaced nor renamed away, and the digest is read
// through that handle. Not followed through a link in its last component.
class HeldProgram {
 public:
  static std::expected<HeldProgram, std::string> hold(const std::filesystem::path& path);
  HeldProgram(HeldProgram&& other) noexcept
      : path_(std::move(other.path_)),
        digest_(other.digest_),
        handle_(std::exchange(other.handle_, -1)),
        folder_(std::exchange(other.folder_, -1)) {}
  HeldProgram& operator=(HeldProgram&& other) noexcept {
    if (this != &other) {
      release();
      path_ = std::move(other.path_);
      digest_ = other.digest_;
      handle_ = std::exchange(other.handle_, -1);
      folder_ = std::exchange(other.folder_, -1);
    }
    return *this;
  }
  HeldProgram(const HeldProgram&) = delete;
  HeldProgram& operator=(const HeldProgram&) = delete;
  ~HeldProgram() { release(); }

  // The staged file's path, for the starts that run as the user.
  const std::filesystem::path& path() const { return path_; }
  // The SHA-256 of exactly the bytes that an elevated start runs.
  const Sha256::Digest& digest() const { return digest_; }
  // Linux: the sealed copy's descriptor; Windows: the file's handle.
  std::intptr_t native() const { return handle_; }

 private:
  HeldProgram() = default;
  void release();
  std::filesystem::path path_;
  Sha256::Digest digest_{};
  std::intptr_t handle_ = -1;
  std::intptr_t folder_ = -1;  // Windows: the folder's handle
};

}  // namespace velorum::platform
