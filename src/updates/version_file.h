#pragma once
// version.json: which launcher and which renderer are installed, and the
// settings schema of the launcher that wrote it. It lies in the launcher's
// folder when that can be written, else in the data root.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/version.h"

namespace velorum::updates {

inline constexpr std::uint32_t kVersionFileSchema = 1;
inline constexpr std::uint32_t kSettingsSchema = 7;

struct VersionFile {
  std::uint32_t schema = kVersionFileSchema;
  std::string launcher;                 // "velorum"
  std::optional<std::string> renderer;  // "kz7gs"
  std::uint32_t settings_schema = kSettingsSchema;
  bool operator==(const VersionFile&) const = default;
};

struct VersionFileError {
  std::string text;
  bool newer = false;  // written by a newer launcher: it is left as it is
};

struct VersionFileLocation {
  std::filesystem::path path;
  std::optional<std::string> note;
};

VersionFileLocation version_file_location(const std::filesystem::path& launcher_folder,
                                          const std::filesystem::path& fallback_folder);
// None when there is no file.
std::expected<std::optional<VersionFile>, VersionFileError> read_version_file(const std::filesystem::path& path);
std::expected<VersionFile, VersionFileError> parse_version_file(std::string_view text);
std::string version_file_text(const VersionFile& file);
std::expected<void, std::string> write_version_file(const std::filesystem::path& path,
                                                    const std::filesystem::path& root, const VersionFile& file);
VersionFile new_version_file(std::string_view launcher_version, std::uint32_t settings_schema);

struct Reconciled {
  std::string launcher;
  std::optional<std::string> note;
};
Reconciled reconcile_program_version(const std::optional<VersionFile>& file, std::string_view running);

// None when nothing would change.
std::optional<VersionFile> with_renderer_version(const VersionFile& file, std::string_view running,
                                                 std::optional<core::Version> renderer);
std::expected<void, std::string> record_renderer_version(const std::filesystem::path& path,
                                                         const std::filesystem::path& root, core::Version renderer,
                                                         std::string_view running);

}  // namespace velorum::updates
