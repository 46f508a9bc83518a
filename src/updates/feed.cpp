/*
 * Fetches a repository's release list, picks a release from it, and downloads and checks the
 * files. The list goes from fetch_releases through parse_release_list to latest_stable_release;
 * asset_name and find_asset then lead to a download address. Downloads go either into memory or
 * straight to a new file while being hashed, and check_sha256sums compares such a digest with the
 * published sums. Errors travel as text with a prefix naming the stage, which failure_reason
 * strips again for display. No state is shared between calls.
 */
#include "updates/feed.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "core/digest.h"
#include "core/json_strict.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/process_info.h"
#include "platform/sha256.h"
#include "platform/staging.h"

#ifndef VELORUM_RELEASE_API_DEFAULT
// Applies only when the build does not define its own value.
#define VELORUM_RELEASE_API_DEFAULT "https://api.github.com"
#endif

namespace velorum::updates {

namespace {

using core::Json;

// The two prefixes keep the tags apart: neither is the beginning of the other.
constexpr std::string_view kRendererTagPrefix = "kz7gs-v";
constexpr std::string_view kLauncherTagPrefix = "v";
constexpr std::size_t kMemoryPiece = 262144;
constexpr std::size_t kFilePiece = 65536;

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// The first `limit` characters (Unicode scalar values) of valid UTF-8 text.
std::string first_characters(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. With a
    // limit of 2, "aéb" is cut at byte 3, where the third character starts, and gives "aé"; a
    // character is never split. Text at or under the limit comes back whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == limit) return std::string(text.substr(0, i));
      ++count;
    }
  }
  return std::string(text);
}

// A member that may be absent: none when it is, an error when it is given twice.
std::expected<const Json*, std::string> optional_member(const Json& object, std::string_view key) {
  if (!object.contains(key)) return nullptr;
  return core::json_member(object, key);
}

// Absent counts as false, but a null or any other type is an error.
std::expected<bool, std::string> optional_flag(const Json& object, std::string_view key) {
  auto member = optional_member(object, key);
  if (!member) return std::unexpected(member.error());
  if (!*member) return false;
  if (!(*member)->is_boolean()) return std::unexpected(fmt::format("{} must be true or false", key));
  return (*member)->get<bool>();
}

// Name and address are both required; one asset without them fails its release, and through that
// the whole list.
std::expected<ApiAsset, std::string> parse_asset(const Json& value) {
  if (!value.is_object()) return std::unexpected("an asset must be an object");
  if (core::has_repeated_key(value)) return std::unexpected("an asset gives a key twice");
  auto name = core::json_text(value, "name");
  if (!name) return std::unexpected(name.error());
  auto url = core::json_text(value, "browser_download_url");
  if (!url) return std::unexpected(url.error());
  return ApiAsset{std::move(*name), std::move(*url)};
}

// A renderer tag "kz7gs-v1.2.0" hands "1.2.0" to parse_version. The same tag read as a launcher's
// has no version, because it does not start with "v". A missing version is not an error here;
// latest_stable_release passes over such releases.
std::optional<core::Version> tag_version(std::string_view tag, bool renderer) {
  const auto prefix = renderer ? kRendererTagPrefix : kLauncherTagPrefix;
  if (!tag.starts_with(prefix)) return std::nullopt;
  return core::parse_version(tag.substr(prefix.size()));
}

// Unknown members are ignored, while known ones of the wrong type are errors. Of the optional
// members only body may be null; a null draft, prerelease or assets is refused.
std::expected<Release, std::string> parse_release(const Json& value, bool renderer) {
  if (!value.is_object()) return std::unexpected("a release must be an object");
  if (core::has_repeated_key(value)) return std::unexpected("a release gives a key twice");
  Release release;
  auto tag = core::json_text(value, "tag_name");
  if (!tag) return std::unexpected(tag.error());
  release.tag = std::move(*tag);
  auto prerelease = optional_flag(value, "prerelease");
  if (!prerelease) return std::unexpected(prerelease.error());
  release.prerelease = *prerelease;
  auto draft = optional_flag(value, "draft");
  if (!draft) return std::unexpected(draft.error());
  release.draft = *draft;
  auto body = optional_member(value, "body");
  if (!body) return std::unexpected(body.error());
  if (*body && !(*body)->is_null()) {
    if (!(*body)->is_string()) return std::unexpected("body must be a text or null");
    // The cut is made on whole characters and needs valid UTF-8, which fetch_releases has checked
    // for the replies it returns.
    release.notes = first_characters((*body)->get_ref<const std::string&>(), kNotesLimit);
  }
  auto assets = optional_member(value, "assets");
  if (!assets) return std::unexpected(assets.error());
  if (*assets) {
    if (!(*assets)->is_array()) return std::unexpected("assets must be a list");
    for (const auto& item : **assets) {
      auto asset = parse_asset(item);
      if (!asset) return std::unexpected(asset.error());
      release.assets.push_back(std::move(*asset));
    }
  }
  release.version = tag_version(release.tag, renderer);
  return release;
}

// The size limit is a parameter of its own and limits.bytes is not read here, so each caller
// decides which cap applies. Redirects are followed, so the file may come from another address
// than the one given.
platform::HttpRequest download_request(const std::string& url, const DownloadLimits& limits, std::uint64_t bytes,
                                       std::size_t piece) {
  platform::HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  request.timeout = limits.timeout;
  request.body_limit = bytes;
  request.chunk_size = piece;
  request.redirects = platform::HttpRedirects::Follow;
  return request;
}

}  // namespace

std::string release_api_base() {
  auto value = platform::env_text("VELORUM_RELEASE_API");
  // A value that is missing or only white space falls back to the built-in address.
  std::string base = value && !is_blank(*value) ? *value : std::string(VELORUM_RELEASE_API_DEFAULT);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Trailing slashes are gone by now, so fetch_releases can add "/repos" without doubling one.
  return base;
}

std::expected<std::string, std::string> fetch_releases(const ReleaseFeed& feed) {
  platform::HttpRequest request;
  request.url = fmt::format("{}/repos/{}/releases", feed.api_base, feed.repository);
  request.headers = {{"User-Agent", std::string(kUserAgent)}, {"Accept", "application/vnd.github+json"}};
  request.timeout = feed.timeout;
  request.body_limit = kReleaseListLimit;
  auto body = platform::http_fetch(request);
  if (!body) return std::unexpected(fmt::format("release list: {}", body.error().text));
  // Sanitizing changes the text only if something in it was not valid, so a difference means the
  // reply must be refused, not repaired.
  if (core::sanitize_utf8(*body) != *body) return std::unexpected("release list: the reply is not UTF-8 text");
  return std::move(*body);
}

// All or nothing: one malformed release fails the list instead of being skipped. The message
// counts from 1, so the first entry is "release 1".
std::expected<std::vector<Release>, std::string> parse_release_list(std::string_view text, bool renderer) {
  auto parsed = core::parse_json_strict(text);
  if (!parsed) return std::unexpected(fmt::format("release list: {}", parsed.error()));
  if (!parsed->is_array()) return std::unexpected("release list: expected a list of releases");
  std::vector<Release> releases;
  releases.reserve(parsed->size());
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    auto release = parse_release((*parsed)[i], renderer);
    if (!release) return std::unexpected(fmt::format("release list: release {}: {}", i + 1, release.error()));
    releases.push_back(std::move(*release));
  }
  return releases;
}

// The minimum itself is accepted, and the order of the list does not matter except between equal
// versions, where the later entry wins. With a minimum of 1.2.0, the stable versions 1.2.0 and
// 1.3.0 and a prerelease 1.4.0 give 1.3.0. The result points into the vector and is valid only
// while that is alive and unchanged; null means nothing qualifies.
const Release* latest_stable_release(const std::vector<Release>& releases, core::Version minimum) {
  const Release* best = nullptr;
  for (const auto& release : releases) {
    if (release.draft || release.prerelease || !release.version || *release.version < minimum) continue;
    if (!best || *release.version >= *best->version) best = &release;
  }
  return best;
}

// Names must match exactly, case included, and the first match wins. The pointer belongs to the
// release passed in.
const ApiAsset* find_asset(const Release& release, std::string_view name) {
  for (const auto& asset : release.assets) {
    if (asset.name == name) return &asset;
  }
  return nullptr;
}

// These names must agree letter for letter with the published files, as find_asset compares them
// exactly.
std::string asset_name(bool renderer, core::Version version) {
  if (renderer) return fmt::format("kz7-gs-{}-{}-x64.zip", core::version_text(version), platform::os_file_tag());
  const std::string_view os = platform::os_file_tag();
  if (os == "windows") return fmt::format("Velorum-Setup-{}.exe", core::version_text(version));
  // Elsewhere the same release's setup program names its OS in place of ".exe".
  return fmt::format("Velorum-Setup-{}-{}", core::version_text(version), os);
}

// Reads the header as a plain decimal count and gives none for anything doubtful, so the total is
// then just unknown and the download goes on.
std::optional<std::uint64_t> announced_total(std::string_view content_length) {
  for (char c : content_length) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return std::nullopt;
  }
  // from_chars takes no plus sign, so one is removed first: "+512" gives 512, while "++512" still
  // fails. A minus sign fails too, because the target is unsigned.
  if (content_length.starts_with('+')) content_length.remove_prefix(1);
  if (content_length.empty()) return std::nullopt;
  std::uint64_t total = 0;
  const auto end = content_length.data() + content_length.size();
  const auto parsed = std::from_chars(content_length.data(), end, total);
  // Refuses a number followed by other characters as well as one that does not fit 64 bits.
  if (parsed.ec != std::errc() || parsed.ptr != end) return std::nullopt;
  return total;
}

std::expected<std::string, std::string> http_download(const std::string& url, const DownloadProgress& progress,
                                                      const DownloadLimits& limits) {
  std::string bytes;
  std::optional<std::uint64_t> total;
  auto done = platform::http_exchange(
      download_request(url, limits, limits.bytes, kMemoryPiece),
      [&](const platform::HttpReplyHead& head) -> std::expected<void, std::string> {
        if (head.content_length) total = announced_total(*head.content_length);
        // Memory is set aside ahead only for a total within the limit, so a header claiming an
        // enormous size cannot force a huge allocation. The announced size is otherwise just
        // passed to progress; the request's body_limit is the actual cap.
        if (total && *total <= limits.bytes) bytes.reserve(static_cast<std::size_t>(*total));
        return {};
      },
      [&](std::string_view piece) -> std::expected<void, std::string> {
        bytes.append(piece);
        if (progress) progress(bytes.size(), total);
        return {};
      });
  if (!done) return std::unexpected(fmt::format("download: {}", done.error().text));
  return bytes;
}

std::expected<std::string, std::string> download_text(const std::string& url, const DownloadLimits& limits) {
  return http_download(url, {}, limits);
}

// Writes and hashes the same pieces in one pass, so the file need not be read again. The digest is
// returned, not compared: the caller still has to hold it against the expected one, as
// check_sha256sums does. The cap is limit; from limits only the timeout is used.
std::expected<std::string, std::string> download_verified(const std::string& url,
                                                          const std::filesystem::path& destination, std::uint64_t limit,
                                                          const DownloadLimits& limits) {
  // Empty until the reply's head arrives, so a request that fails earlier creates no file. The
  // piece handler relies on the head handler having run first.
  std::optional<platform::StagedFile> file;
  std::optional<std::string> file_error;
  platform::Sha256 hash;
  // Keeps a copy of the file's error outside the exchange, so it can be told apart from a network
  // failure afterwards.
  auto file_failure = [&](std::string text) {
    file_error = std::move(text);
    return std::unexpected(*file_error);
  };
  auto done = platform::http_exchange(
      download_request(url, limits, limit, kFilePiece),
      [&](const platform::HttpReplyHead&) -> std::expected<void, std::string> {
        // Made new: whatever already has the name (a file, a link someone
        // placed) fails the download instead of being written through.
        auto created = platform::StagedFile::create(destination, true);
        if (!created) return file_failure(created.error());
        file.emplace(std::move(*created));
        return {};
      },
      [&](std::string_view piece) -> std::expected<void, std::string> {
        hash.update(piece);
        if (auto written = file->write(piece); !written) return file_failure(written.error());
        return {};
      });
  // Must come before the check of done: a handler that failed has also ended the exchange, and a
  // disk fault should be reported in its own words without the "download: " prefix.
  if (file_error) return std::unexpected(*file_error);
  if (!done) return std::unexpected(fmt::format("download: {}", done.error().text));
  if (!file) {
    // A reply without a head never made the file; a body-less reply did.
    return std::unexpected(fmt::format("download: {}: no reply", url));
  }
  // The file has to be finished successfully before its digest is given out.
  if (auto finished = file->finish(); !finished) return std::unexpected(finished.error());
  auto digest = hash.finish();
  if (!digest) return std::unexpected(fmt::format("SHA-256: {}", digest.error()));
  return core::hex_text(*digest);
}

// Reads lines of 64 hex digits, a space and a file name, and skips those of another form without
// an error. If a name appears twice, the last line wins.
DigestTable sha256sums_digest(std::string_view text) {
  DigestTable table;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r' || line.back() == '\f' ||
                             line.back() == '\v')) {
      line.remove_suffix(1);
    }
    // The first space must be at index 64, right after the digest, which also ensures that both
    // substr calls below stay in range.
    const auto space = line.find(' ');
    if (space != 64) continue;
    const auto digest = line.substr(0, 64);
    bool hex = true;
    // The cast matters: isxdigit is undefined for the negative values a plain char can have.
    for (char c : digest) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    if (!hex) continue;
    // The rest may begin with a second space or the "*" of binary mode, so " name.zip" and
    // "*name.zip" both become "name.zip".
    auto name = line.substr(65);
    while (!name.empty() && (name.front() == ' ' || name.front() == '*')) name.remove_prefix(1);
    if (name.empty()) continue;
    // Digests are stored in lower case so that sums written in capitals still match.
    table.insert_or_assign(std::string(name), core::ascii_lower(digest));
  }
  return table;
}

// A file without a line in the sums is a failure, not a pass. The comparison is exact and the
// table holds lower case, so digest must be lower case as well.
std::expected<void, std::string> check_sha256sums(std::string_view file_name, std::string_view digest,
                                                  std::string_view sums) {
  const auto table = sha256sums_digest(sums);
  const auto entry = table.find(file_name);
  if (entry == table.end()) return std::unexpected(fmt::format("{} has no line for {}", kSumsAsset, file_name));
  if (entry->second != digest) {
    return std::unexpected(fmt::format("{} does not match its SHA-256 (corrupt or changed download)", file_name));
  }
  return {};
}

std::string missing_asset_text(const Release& release, std::string_view name) {
  return fmt::format("release {} on GitHub has no file {}", release.tag, name);
}

// Removes at most one stage prefix and then a leading address, so "download: ", an address and ":
// no reply" leave "no reply". Text without these parts comes back unchanged.
std::string failure_reason(std::string_view error) {
  for (std::string_view mark : {"release list: ", "download: "}) {
    if (error.starts_with(mark)) {
      error.remove_prefix(mark.size());
      break;
    }
  }
  if (error.starts_with("http://") || error.starts_with("https://")) {
    // The search starts after "://" and looks for a colon followed by a space, so the colon before
    // a port number does not end the address early.
    const auto end = error.find(": ", error.find("://") + 3);
    if (end != std::string_view::npos) error.remove_prefix(end + 2);
  }
  return std::string(error);
}

// The callables capture feed and limits by value, so they can be kept after the arguments are
// gone.
ReleaseSource release_source(const ReleaseFeed& feed, const DownloadLimits& limits) {
  return ReleaseSource{
      [feed] { return fetch_releases(feed); },
      [limits](const std::string& url) { return download_text(url, limits); },
      [limits](const std::string& url, const DownloadProgress& progress) {
        return http_download(url, progress, limits);
      },
  };
}

}  // namespace velorum::updates
