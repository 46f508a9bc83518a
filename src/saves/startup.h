#pragma once
// The save library at start-up: which folders it uses, protecting the player
// folder, the one-time move of an older library and opening the folders, with
// one retry in a fallback player folder inside the data root.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/folders.h"
#include "saves/library.h"
#include "saves/migration.h"

namespace velorum::saves {

struct OpenedLibrary {
  core::UserDirs user_dirs;  // the folders in use, possibly the fallback's
  LibraryFolders library;
  std::vector<std::string> lines;     // for the launcher log, in order
  std::optional<std::string> notice;  // the saves list's first status line
};

struct StartedLibrary {
  LibraryFolders library;
  std::optional<std::string> notice;
};

std::expected<StartedLibrary, std::string> migrate_library_at_start(const core::UserDirs& user_dirs,
                                                                    const std::optional<fs::path>& local_root,
                                                                    std::vector<std::string>& lines,
                                                                    const Clock& clock = system_clock(),
                                                                    const CopyFile& copy_file = plain_file_copy());

std::expected<OpenedLibrary, std::string> open_save_library(const core::DataDirs& data_dirs,
                                                            const core::UserDirs& user_dirs,
                                                            const std::optional<fs::path>& local_root,
                                                            const Clock& clock = system_clock(),
                                                            const CopyFile& copy_file = plain_file_copy());

}  // namespace velorum::saves
