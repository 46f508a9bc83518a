#pragma once
// The renderer program in the renderer folder: which version is in use and
// whether it is intact, and the install of the newest suitable release
// (download, digest checks, unpack into a staging folder, swap into a
// version folder, switch current.txt, prune older versions).
//
// The renderer folder holds current.txt (the version in use), one folder per
// installed version with the program and its sha256.txt, and, only while an
// install runs or after one failed, a ".staging-<version>" folder; a version
// being removed is first renamed to ".removing-<version>".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/progress.h"
#include "core/version.h"
#include "updates/feed.h"

namespace velorum::updates {

inline constexpr core::Version kMinimumRenderer{1, 2, 1};
inline constexpr std::uint64_t kPackageLimit = 268435456;

// What one package may unpack to: an entry longer than `entry`, or all
// entries together longer than `total`, fails the unpack.
// What a renderer package may hold. The sizes the package declares are
// checked against the limits before anything is written, and the bytes
// actually unpacked again while they are written.
struct UnpackLimits {
  std::uint64_t entry = 268435456;
  std::uint64_t total = 1073741824;
  std::uint64_t entries = 10000;
};

// "kz7-gs.exe" on Windows, "kz7-gs" on Linux.
std::string renderer_program_name();

struct InstalledRenderer {
  std::filesystem::path program;
  std::string sha256;  // 64 lower-case hex digits
  core::Version version;
  bool operator==(const InstalledRenderer&) const = default;
};

// An install reports through core::Progress: each step as its phase with no
// counts ("listing": the release list is fetched; "downloading": the
// downloads begin; "installing": the package passed its digest check and is
// unpacked and switched in), and the package's bytes as "downloading" with
// the bytes received so far (never 0) and the size the download announced
// (0 when it announced none).
inline constexpr std::string_view kStepListing = "listing";
inline constexpr std::string_view kStepDownloading = "downloading";
inline constexpr std::string_view kStepInstalling = "installing";
// True for a report of the package's bytes rather than of a step.
inline bool is_byte_count(const core::Progress& progress) { return progress.done > 0; }

std::expected<InstalledRenderer, std::string> install_latest_renderer(const ReleaseSource& source,
                                                                      const std::filesystem::path& renderer_folder,
                                                                      const core::ProgressFn& progress);

std::expected<InstalledRenderer, std::string> unpack_renderer_package(std::string_view package,
                                                                      const std::filesystem::path& staging,
                                                                      const std::filesystem::path& renderer_folder,
                                                                      core::Version version, const DigestTable& digests,
                                                                      const UnpackLimits& limits = {});

std::expected<InstalledRenderer, std::string> verify_renderer_folder(const std::filesystem::path& version_folder,
                                                                     core::Version version);

// The verified renderer in use; none when anything is missing or does not match.
std::optional<InstalledRenderer> installed_renderer(const std::filesystem::path& renderer_folder);
// True when no verified renderer is in use or its version is below the minimum.
bool renderer_needs_install(const std::filesystem::path& renderer_folder);
std::optional<core::Version> read_current_version(const std::filesystem::path& renderer_folder);
std::expected<void, std::string> prune_renderer_versions(const std::filesystem::path& renderer_folder,
                                                         std::optional<core::Version> keep,
                                                         std::optional<core::Version> keep_too);

// Replaces the target whole (a temporary of its own beside it, flushed, then
// renamed over it), once the target is known to lie inside `root`.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& root,
                                                   const std::filesystem::path& target, std::string_view bytes);

std::expected<std::string, std::string> sha256_file_hex(std::string_view bytes);

// The components of a package entry's name once "." and ".." are resolved;
// none for a name that is unsafe to unpack (a NUL, a root, a drive, or a ".."
// that climbs out of the folder).
std::optional<std::vector<std::string>> safe_entry_path(std::string_view name);

}  // namespace velorum::updates
