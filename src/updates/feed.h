#pragma once
// The client side of the release feed: the list of releases of one
// repository, the newest stable release in it, its assets, downloads into
// memory or into a file, and the digests a release lists in SHA256SUMS.
// Nothing is kept between calls; every call blocks until it is done.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.h"

namespace velorum::updates {

inline constexpr std::string_view kLauncherRepository = "quillon/kz7-staticrecomp";
inline constexpr std::string_view kRendererRepository = "quillon/velorum-gs";
inline constexpr std::string_view kSumsAsset = "SHA256SUMS";
inline constexpr std::string_view kUserAgent = "Velorum-launcher";
inline constexpr std::chrono::milliseconds kFeedTimeout{6000};
inline constexpr std::chrono::milliseconds kDownloadTimeout{600000};
inline constexpr std::uint64_t kReleaseListLimit = 10485760;
inline constexpr std::uint64_t kDownloadLimit = 268435456;
inline constexpr std::size_t kNotesLimit = 6000;

// The release service's API root: the environment's VELORUM_RELEASE_API when
// it is set and not blank, else the address this build was made with.
std::string release_api_base();

struct ReleaseFeed {
  std::string repository;
  std::chrono::milliseconds timeout = kFeedTimeout;  // the whole release-list request
  std::string api_base = release_api_base();
};

struct ApiAsset {
  std::string name;
  std::string browser_download_url;
  bool operator==(const ApiAsset&) const = default;
};

struct Release {
  std::string tag;
  std::string notes;
  std::vector<ApiAsset> assets;
  std::optional<core::Version> version;
  bool prerelease = false;
  bool draft = false;
};

// What a download has received so far, and the size the reply announced.
using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

// How long a download may take and how much it may bring; the launcher's
// downloads use the defaults.
struct DownloadLimits {
  std::chrono::milliseconds timeout = kDownloadTimeout;
  std::uint64_t bytes = kDownloadLimit;
};

// How the renderer install reaches the release service.
struct ReleaseSource {
  std::function<std::expected<std::string, std::string>()> list_releases;
  std::function<std::expected<std::string, std::string>(const std::string& url)> download;
  std::function<std::expected<std::string, std::string>(const std::string& url, const DownloadProgress& progress)>
      download_with_progress;
};

ReleaseSource release_source(const ReleaseFeed& feed, const DownloadLimits& limits = {});

std::expected<std::string, std::string> fetch_releases(const ReleaseFeed& feed);
std::expected<std::vector<Release>, std::string> parse_release_list(std::string_view text, bool renderer);
const Release* latest_stable_release(const std::vector<Release>& releases, core::Version minimum);
const ApiAsset* find_asset(const Release& release, std::string_view name);
// "release {tag} on GitHub has no file {name}": what an update or an install
// names when a release lacks one of its files.
std::string missing_asset_text(const Release& release, std::string_view name);
// A failed read of the release list or a download, for the player: the
// reason after the "release list: " or "download: " mark and the address,
// which the log keeps for support.
std::string failure_reason(std::string_view error);
// The renderer's package carries this OS's name ("windows" on Windows); the
// launcher's setup program is "Velorum-Setup-{}.exe" on Windows and names the
// OS in place of ".exe" elsewhere ("Velorum-Setup-{}-linux").
std::string asset_name(bool renderer, core::Version version);

std::expected<std::string, std::string> http_download(const std::string& url, const DownloadProgress& progress,
                                                      const DownloadLimits& limits = {});
std::expected<std::string, std::string> download_text(const std::string& url, const DownloadLimits& limits = {});
// Streams the body into a file made new (never an existing file, never
// through a link; runnable by the owner), hashing it on the way; the file's SHA-256.
std::expected<std::string, std::string> download_verified(const std::string& url,
                                                          const std::filesystem::path& destination, std::uint64_t limit,
                                                          const DownloadLimits& limits = {});

// The total a Content-Length header announces, when it reads as one.
std::optional<std::uint64_t> announced_total(std::string_view content_length);

// File name -> lower-case digest; malformed lines are skipped.
using DigestTable = std::map<std::string, std::string, std::less<>>;
DigestTable sha256sums_digest(std::string_view text);
std::expected<void, std::string> check_sha256sums(std::string_view file_name, std::string_view digest,
                                                  std::string_view sums);

}  // namespace velorum::updates
