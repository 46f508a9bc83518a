/*
 * Gives data moves their renames, reads and folder comparisons on the real file system, as thin
 * layers over the platform and core helpers. Moves take the rename and the open from the table of
 * file_system_ops; the other functions are called directly. Failures come back as values carrying
 * the system's text.
 */
#include "relocation/file_ops.h"

#include <fmt/format.h>

#include "core/folders.h"
#include "core/remove_tree.h"
#include "core/text.h"
#include "platform/file_moves.h"
#include "platform/files.h"
#include "platform/os_error.h"

namespace velorum::relocation {
namespace {

class PlatformReader final : public SourceReader {
 public:
  explicit PlatformReader(platform::InputFile file) : file_(std::move(file)) {}
  std::expected<std::size_t, std::string> read(std::span<std::byte> buffer) override { return file_.read(buffer); }

 private:
  platform::InputFile file_;
};

// The path with its existing part resolved through links; the spelling as
// given when even that fails.
fs::path real_path(const fs::path& path) {
  std::error_code ec;
  auto real = fs::weakly_canonical(path, ec);
  return ec ? path : real;
}

}  // namespace

std::expected<std::unique_ptr<SourceReader>, std::string> open_for_reading(const fs::path& file) {
  auto opened = platform::InputFile::open(file);
  if (!opened) return std::unexpected(opened.error());
  return std::make_unique<PlatformReader>(std::move(*opened));
}

std::expected<void, IoError> rename_entry(const fs::path& from, const fs::path& to) {
  auto moved = platform::rename_no_replace(from, to);
  if (!moved) return std::unexpected(IoError{moved.error().text, moved.error().cross_device});
  return {};
}

RelocationOps file_system_ops() { return {rename_entry, open_for_reading}; }

std::string io_text(const std::error_code& error) { return platform::OsError::from(error).text(); }

std::string display(const fs::path& path) { return core::path_text(path); }

// Goes from the cheapest test to the widest: spelling, then the identity on disk, which needs
// existing entries, then the resolved paths, which also work when the last parts do not exist yet.
bool same_real_folder(const fs::path& a, const fs::path& b) {
  if (core::same_folder(a, b)) return true;
  std::error_code ec;
  if (fs::equivalent(a, b, ec) && !ec) return true;
  return core::same_folder(real_path(a), real_path(b));
}

// Either test is enough, so a path spelled below the folder counts as inside even when a link
// leads it elsewhere.
bool real_inside(const fs::path& path, const fs::path& folder) {
  return core::is_inside_folder(path, folder) || core::is_inside_folder(real_path(path), real_path(folder));
}

std::expected<void, std::string> make_folders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!ec) return {};
  // The folder may be there despite the error, for example when another program made it meanwhile.
  // The second code keeps the first error for the message.
  std::error_code probe;
  if (fs::is_directory(folder, probe)) return {};
  return std::unexpected(io_text(ec));
}

bool entry_exists(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  // A failed look counts as something there, so the path is not taken for free; is_plain_folder
  // answers false in the same case.
  return !kind || *kind != platform::EntryKind::Missing;
}

bool is_plain_folder(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  return kind && *kind == platform::EntryKind::Folder;
}

void remove_tree(const fs::path& path) { (void)core::remove_tree(path); }

}  // namespace velorum::relocation
