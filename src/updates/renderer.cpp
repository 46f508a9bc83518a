/*
 * Finds, downloads, checks and unpacks a renderer release into a version folder, and answers which
 * installed version is in use and intact. An install goes from the release list through the
 * package's digest to a staging folder, a rename to the version folder and a second verification;
 * only then is current.txt rewritten, and older versions are pruned after that. The functions
 * share no memory: the renderer folder is the state, and each look at it reads current.txt and
 * hashes the program again. Targets made from entry names or versions pass the delete guard before
 * they are written or removed.
 */
#include "updates/renderer.h"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <fstream>
#include <system_error>

#include "core/delete_guard.h"
#include "core/digest.h"
#include "core/remove_tree.h"
#include "core/text.h"
#include "platform/file_moves.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "platform/sha256.h"
#include "updates/file_io.h"
#include "updates/zip_reader.h"

namespace velorum::updates {

namespace fs = std::filesystem;

namespace {

using Components = std::vector<std::string>;

// Rewritten only after the new version folder has verified, so a failure before that leaves the
// earlier version in use.
constexpr std::string_view kCurrentFile = "current.txt";
// Written into the staging folder before the rename, so a version folder never appears under its
// name without it.
constexpr std::string_view kDigestFile = "sha256.txt";
// What is read of the renderer folder on every look at it: each text holds one
// line (a version, a digest), and the program came out of a package whose
// entries are bounded; anything larger is no renderer of this launcher's.
constexpr std::size_t kTextFileLimit = 4096;
// Tied to the default limits, so a program they let through can also be hashed later. A caller
// that unpacks with a larger entry limit still meets this one in verify_renderer_folder.
constexpr std::uint64_t kProgramLimit = UnpackLimits{}.entry;

// The delete guard's answer for the target, as an error to return.
std::optional<std::string> refused(const fs::path& root, const fs::path& target) {
  // A value means no and carries the reason; an empty optional means the target may be touched.
  return core::check_delete_allowed(root, target);
}

// With no parts this is the base itself, which is why unpack_entries skips empty paths before it
// calls this.
fs::path join(const fs::path& base, const Components& parts) {
  fs::path out = base;
  for (const auto& part : parts) out /= core::path_from_text(part);
  return out;
}

// Accepts both separators, as safe_entry_path does: "bin/" and "bin\" make folders, "bin" makes a
// file.
bool is_folder_name(std::string_view name) { return name.ends_with('/') || name.ends_with('\\'); }

// The raw name is kept beside the cleaned path because only the name still shows a trailing
// separator: "bin/" and "bin" both clean to the one part "bin". The index is the entry's place in
// the archive, needed to read it.
struct Entry {
  std::uint64_t index = 0;
  std::string name;
  Components path;
};

// The folder every entry lies in, when that folder holds the program; none otherwise.
std::optional<std::string> package_root(const std::vector<Entry>& entries, const std::string& program) {
  for (const auto& entry : entries) {
    // A program at the top level settles it: nothing is stripped, even when other entries lie in
    // folders.
    if (entry.path == Components{program}) return std::nullopt;
  }
  // An entry such as "./" cleans to no parts at all and so lies in no folder.
  if (entries.empty() || entries.front().path.empty()) return std::nullopt;
  const std::string& first = entries.front().path.front();
  bool holds_program = false;
  for (const auto& entry : entries) {
    // One entry outside the first folder rules the prefix out. "r/kz7-gs" with "r/readme" gives
    // "r"; add "notes.txt" and there is none, so the program stays under "r" and the unpack later
    // fails for want of a program at the top.
    if (entry.path.empty() || entry.path.front() != first) return std::nullopt;
    holds_program = holds_program || entry.path == Components{first, program};
  }
  if (!holds_program) return std::nullopt;
  return first;
}

std::string too_large(std::string_view name, std::uint64_t limit) {
  return fmt::format("{} is larger than {} bytes", name, limit);
}

std::string unpacks_to_more(std::uint64_t limit) {
  return fmt::format("the package unpacks to more than {} bytes", limit);
}

// The entries, refused as a whole when there are too many or their declared
// sizes pass the limits.
std::expected<std::vector<Entry>, std::string> list_entries(const ZipArchive& archive, const UnpackLimits& limits) {
  // Looked at before the loop, so an oversized count never grows the list.
  if (archive.size() > limits.entries)
    return std::unexpected(fmt::format("the package has more than {} entries", limits.entries));
  std::vector<Entry> entries;
  std::uint64_t declared = 0;
  for (std::uint64_t i = 0; i < archive.size(); ++i) {
    auto entry = archive.entry(i);
    if (!entry) return std::unexpected(entry.error());
    if (entry->size > limits.entry) return std::unexpected(too_large(entry->name, limits.entry));
    // Tested after each addition, so the sum passes the total by at most one entry. With the
    // default limits four entries of 268435456 bytes make exactly 1073741824 and pass; one
    // declared byte more is refused.
    declared += entry->size;
    if (declared > limits.total) return std::unexpected(unpacks_to_more(limits.total));
    // Every entry is asked here, before the staging folder is even created, so a package refused
    // for one bad entry leaves nothing on disk.
    if (auto opened = archive.check(i); !opened) return std::unexpected(opened.error());
    auto path = safe_entry_path(entry->name);
    // A link is refused like a climbing name, since a later entry written through it could land
    // outside the staging folder.
    if (!path || entry->link) return std::unexpected(fmt::format("unsafe path in package: {}", entry->name));
    entries.push_back({i, entry->name, std::move(*path)});
  }
  return entries;
}

// The digest of the file last written at the program's place, taken while it
// was written, so the program is not read back just to hash it.
struct Unpacked {
  // Empty when no entry had exactly the program's path; the caller then hashes the staged file
  // instead.
  std::optional<std::string> program_digest;
};

// Writes the entries in archive order, so a later entry with the same path replaces an earlier
// one. The first error ends the work and leaves what was written; install_latest_renderer clears
// it.
std::expected<Unpacked, std::string> unpack_entries(const ZipArchive& archive, const std::vector<Entry>& entries,
                                                    const fs::path& staging, const fs::path& renderer_folder,
                                                    const std::optional<std::string>& prefix,
                                                    const UnpackLimits& limits) {
  const Components program{renderer_program_name()};
  Unpacked result;
  std::uint64_t unpacked = 0;
  for (const auto& entry : entries) {
    Components path = entry.path;
    // Needs no test for an empty path: package_root gives a prefix only when every entry starts
    // with it. With prefix "r", "r/bin/x" becomes "bin/x", and the folder entry "r/" becomes empty
    // and is skipped.
    if (prefix) path.erase(path.begin());
    if (path.empty()) continue;
    const fs::path target = join(staging, path);
    if (auto refusal = refused(renderer_folder, target)) return std::unexpected(*refusal);
    std::error_code ec;
    if (is_folder_name(entry.name)) {
      fs::create_directories(target, ec);
      if (ec) return std::unexpected(ec.message());
      continue;
    }
    // A zip need not list a folder before the files in it, so the parents are made here.
    fs::create_directories(target.parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    // Cleared so that a value left by an earlier call is not taken for the reason this open
    // failed.
    errno = 0;
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(last_system_error());
    // Compares the whole stripped path, so a file of the same name in a subfolder is not taken for
    // the program.
    const bool is_program = path == program;
    platform::Sha256 hash;
    auto read =
        archive.read(entry.index, limits.entry, [&](std::string_view piece) -> std::expected<void, std::string> {
          // The count runs across all entries and is tested before the write, so bytes beyond the
          // total never reach the disk, even when the archive declared smaller sizes.
          unpacked += piece.size();
          if (unpacked > limits.total) return std::unexpected(unpacks_to_more(limits.total));
          if (is_program) hash.update(piece);
          out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
          if (!out) return std::unexpected(last_system_error());
          return {};
        });
    if (!read) return std::unexpected(read.error());
    // Closing flushes what the stream still buffers. A full disk may show only here, so the stream
    // is tested again before the digest counts.
    out.close();
    if (!out) return std::unexpected(last_system_error());
    if (is_program) {
      auto digest = hash.finish();
      if (!digest) return std::unexpected(fmt::format("SHA-256: {}", digest.error()));
      result.program_digest = core::hex_text(*digest);
    }
  }
  return result;
}

// A version folder on its way out is first renamed to this prefix and its
// name, so that a stop part-way never leaves a half-removed version under a
// version's name; what such a stop left is removed by the next prune or check.
constexpr std::string_view kRemovingPrefix = ".removing-";

// Best effort: an unreadable folder ends the sweep, a refused entry is passed over, and a failed
// removal is left for the next sweep.
void remove_leftover_removals(const fs::path& renderer_folder) {
  std::error_code ec;
  fs::directory_iterator it(renderer_folder, ec);
  if (ec) return;
  for (const auto& entry : it) {
    if (!core::path_text(entry.path().filename()).starts_with(kRemovingPrefix)) continue;
    if (refused(renderer_folder, entry.path())) continue;
    (void)core::remove_tree(entry.path());
  }
}

// The newest version folder other than `in_use` whose program matches its
// recorded digest.
std::optional<core::Version> newest_other_version(const fs::path& renderer_folder, core::Version in_use);

}  // namespace

std::string renderer_program_name() { return platform::program_file_name("kz7-gs"); }

// Hashes the bytes it is handed, such as a package held in memory; it takes no path and opens no
// file.
std::expected<std::string, std::string> sha256_file_hex(std::string_view bytes) { return core::sha256_hex(bytes); }

// Splits on both separators on every platform. "a/./b/../c" gives "a", "c"; "a/.." and the empty
// name give an empty list, which is a valid answer and not a refusal.
std::optional<Components> safe_entry_path(std::string_view name) {
  // System calls that take C strings would end the name at the NUL, so the file written would not
  // be the one checked.
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  if (name.starts_with('/') || name.starts_with('\\')) return std::nullopt;
  // On Windows, joining a path that carries a drive can replace the base folder. The cast is
  // needed because isalpha is undefined for negative char values.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return std::nullopt;
  Components parts;
  std::size_t at = 0;
  // The bound includes the size so that an empty or separator-ended name gets its last, empty
  // part, which is dropped. After the final part `at` is size + 1 and the loop ends.
  while (at <= name.size()) {
    auto end = name.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = name.size();
    const auto part = name.substr(at, end - at);
    if (part == "..") {
      // Nothing is left to step out of: "a/../../b" drops "a" at the first ".." and is refused at
      // the second.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    at = end + 1;
  }
  return parts;
}

std::expected<void, std::string> write_file_atomic(const fs::path& root, const fs::path& target,
                                                   std::string_view bytes) {
  if (auto refusal = refused(root, target)) return std::unexpected(*refusal);
  return platform::replace_file(target, bytes);
}

// Checks the program against the digest stored beside it, so it detects damage since the install,
// not where the program came from. The version is only carried into the result; it is not compared
// with the folder's name.
std::expected<InstalledRenderer, std::string> verify_renderer_folder(const fs::path& version_folder,
                                                                     core::Version version) {
  const fs::path program = version_folder / renderer_program_name();
  auto digest = hash_whole(program, kProgramLimit);
  if (!digest) return std::unexpected(fmt::format("{}: {}", core::path_text(program), digest.error()));
  auto recorded = platform::read_bounded_file(version_folder / kDigestFile, kTextFileLimit);
  if (!recorded) return std::unexpected(recorded.error());
  // The file ends in a line break, hence the trim; the digits themselves must match exactly, case
  // included.
  if (*digest != trim_space(*recorded)) {
    return std::unexpected(fmt::format("{} does not match its recorded hash", renderer_program_name()));
  }
  return InstalledRenderer{program, std::move(*digest), version};
}

// A missing, oversized, badly encoded or unparsable file all give none, which
// renderer_needs_install then counts as nothing installed.
std::optional<core::Version> read_current_version(const fs::path& renderer_folder) {
  auto text = platform::read_bounded_file(renderer_folder / kCurrentFile, kTextFileLimit);
  if (!text || core::sanitize_utf8(*text) != *text) return std::nullopt;
  return core::parse_version(trim_space(*text));
}

// Hashes the whole program on every call, so it costs a full read of the file. The reason for a
// failure is dropped here; verify_renderer_folder gives it.
std::optional<InstalledRenderer> installed_renderer(const fs::path& renderer_folder) {
  auto version = read_current_version(renderer_folder);
  if (!version) return std::nullopt;
  auto verified = verify_renderer_folder(renderer_folder / core::version_text(*version), *version);
  if (!verified) return std::nullopt;
  return *verified;
}

// With the minimum at 1.2.1, an intact 1.2.0 still needs an install and an intact 1.2.1 does not.
bool renderer_needs_install(const fs::path& renderer_folder) {
  auto installed = installed_renderer(renderer_folder);
  return !installed || installed->version < kMinimumRenderer;
}

// Removes the version folders other than the two to keep. With 1.2.1, 1.3.0 and 1.4.0 present,
// keeping 1.4.0 and 1.3.0 removes 1.2.1. An empty keep value matches nothing, so with both empty
// every version goes. A refusal by the guard ends the work with an error, while a failed removal
// is ignored.
std::expected<void, std::string> prune_renderer_versions(const fs::path& renderer_folder,
                                                         std::optional<core::Version> keep,
                                                         std::optional<core::Version> keep_too) {
  auto entries = platform::list_folder(renderer_folder);
  if (!entries) return std::unexpected(entries.error());
  for (const auto& entry : *entries) {
    const auto version = core::parse_version(core::path_text(entry.path.filename()));
    if (!version || version == keep || version == keep_too) continue;
    std::error_code type_error;
    // This test follows links, so a link to a folder passes and is told apart by its kind below; a
    // plain file with a version for a name stays.
    if (!fs::is_directory(entry.path, type_error)) continue;
    if (auto refusal = refused(renderer_folder, entry.path)) return std::unexpected(*refusal);
    // A link to a folder goes in one step, itself: there is no half-removed
    // version to hide, and a rename that follows links (Wine's does) would
    // bring its target here to be removed.
    if (entry.kind != platform::EntryKind::Folder) {
      (void)core::remove_tree(entry.path);
      continue;
    }
    // The outcome of the rename picks what is removed. If it fails, for instance because a
    // non-empty folder from an earlier stop holds the name, the version is removed where it
    // stands.
    std::error_code ignored;
    const fs::path aside = renderer_folder / (std::string(kRemovingPrefix) + core::path_text(entry.path.filename()));
    fs::rename(entry.path, aside, ignored);
    (void)core::remove_tree(ignored ? entry.path : aside);
  }
  // Runs after the loop, so it also retries renamed folders whose removal has just failed.
  remove_leftover_removals(renderer_folder);
  return {};
}

// Expects a cleared staging folder inside the renderer folder: files already there would be moved
// along into the version. On failure it leaves the staging folder to its caller.
std::expected<InstalledRenderer, std::string> unpack_renderer_package(std::string_view package, const fs::path& staging,
                                                                      const fs::path& renderer_folder,
                                                                      core::Version version, const DigestTable& digests,
                                                                      const UnpackLimits& limits) {
  auto archive = ZipArchive::open(package);
  if (!archive) return std::unexpected(fmt::format("package is not a zip: {}", archive.error()));
  auto entries = list_entries(*archive, limits);
  if (!entries) return std::unexpected(entries.error());
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return std::unexpected(ec.message());
  const std::string program_name = renderer_program_name();
  const auto prefix = package_root(*entries, program_name);
  auto unpacked = unpack_entries(*archive, *entries, staging, renderer_folder, prefix, limits);
  if (!unpacked) return std::unexpected(unpacked.error());

  const fs::path staged_program = staging / program_name;
  std::error_code type_error;
  // Catches a package without the program, one with a folder of that name, and one whose wrapping
  // folder was not stripped.
  if (!fs::is_regular_file(staged_program, type_error)) {
    return std::unexpected(fmt::format("the package has no {}", program_name));
  }
  // The fallback serves a file that is there although no entry matched exactly, such as a name in
  // other capitals on a file system that ignores case.
  auto hashed = unpacked->program_digest ? std::expected<std::string, std::string>(*unpacked->program_digest)
                                         : hash_whole(staged_program, limits.entry);
  if (!hashed) return std::unexpected(fmt::format("the package has no {}", program_name));
  const std::string digest = *hashed;
  // A sums list without a line for the program is accepted; only a line that disagrees fails.
  if (auto listed = digests.find(program_name); listed != digests.end() && listed->second != digest) {
    return std::unexpected(fmt::format("{} does not match {}", program_name, kSumsAsset));
  }
  // The game starts the program; a package made on Windows carries no mode bits.
  fs::permissions(staged_program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (auto written = write_whole(staging / kDigestFile, digest + "\n"); !written)
    return std::unexpected(written.error());

  const fs::path version_folder = renderer_folder / core::version_text(version);
  if (auto refusal = refused(renderer_folder, version_folder)) return std::unexpected(*refusal);
  // Whatever is there goes, a link as itself: never what it points at.
  if (platform::entry_kind(version_folder) != platform::EntryKind::Missing) {
    // A folder cannot be renamed over one that still has contents, so a damaged copy of the same
    // version has to go first.
    if (auto removed = core::remove_tree(version_folder); !removed) {
      return std::unexpected(fmt::format("{}: {}", core::path_text(version_folder), removed.error()));
    }
  }
  fs::rename(staging, version_folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", core::path_text(version_folder), ec.message()));
  // Reads the program back from its final place; if this fails, current.txt has not been touched.
  auto verified = verify_renderer_folder(version_folder, version);
  if (!verified) return std::unexpected(verified.error());
  // Must be read before the switch: afterwards it would name the new version, and the prune would
  // remove the one just replaced.
  const auto previous = read_current_version(renderer_folder);
  if (auto switched =
          write_file_atomic(renderer_folder, renderer_folder / kCurrentFile, core::version_text(version) + "\n");
      !switched) {
    return std::unexpected(switched.error());
  }
  // Keeps the version just left beside the new one: going from 1.3.0 to 1.4.0 keeps both and
  // removes 1.2.1.
  if (auto pruned = prune_renderer_versions(renderer_folder, version, previous); !pruned) {
    return std::unexpected(pruned.error());
  }
  return *verified;
}

namespace {

std::optional<core::Version> newest_other_version(const fs::path& renderer_folder, core::Version in_use) {
  std::optional<core::Version> newest;
  std::error_code ec;
  fs::directory_iterator it(renderer_folder, ec);
  if (ec) return std::nullopt;
  for (const auto& entry : it) {
    const auto version = core::parse_version(core::path_text(entry.path().filename()));
    // Compares versions before hashing, to spare full reads: once 1.3.0 has verified, 1.2.1 is
    // passed over unread. A damaged 1.3.0 never becomes the newest, so 1.2.1 can still be chosen.
    if (!version || *version == in_use || (newest && *version <= *newest)) continue;
    if (verify_renderer_folder(entry.path(), *version)) newest = version;
  }
  return newest;
}

}  // namespace

// Writes nothing into the renderer folder until the package has matched its digest; before that it
// changes the folder only when the newest release is already installed and leftovers are pruned.
std::expected<InstalledRenderer, std::string> install_latest_renderer(const ReleaseSource& source,
                                                                      const fs::path& renderer_folder,
                                                                      const core::ProgressFn& progress) {
  auto report = [&](std::string_view step) { core::report(progress, step, 0, 0); };
  report(kStepListing);
  auto list = source.list_releases();
  if (!list) return std::unexpected(list.error());
  auto releases = parse_release_list(*list, true);
  if (!releases) return std::unexpected(releases.error());
  const Release* release = latest_stable_release(*releases, kMinimumRenderer);
  if (!release) {
    return std::unexpected(fmt::format("no stable release of {} at or above {}", kRendererRepository,
                                       core::version_text(kMinimumRenderer)));
  }
  const core::Version version = *release->version;
  // The test is equality on an intact install, so a damaged copy of this version is downloaded
  // again, and so is any other version, older or newer.
  if (auto installed = installed_renderer(renderer_folder); installed && installed->version == version) {
    // An install stopped while it pruned leaves older versions: keep the one
    // in use and the newest other that is whole, as the install would have.
    (void)prune_renderer_versions(renderer_folder, version, newest_other_version(renderer_folder, version));
    return *installed;
  }

  report(kStepDownloading);
  // The small sums file comes first, so a release without a digest for its package fails before
  // the large download.
  const ApiAsset* sums_asset = find_asset(*release, kSumsAsset);
  if (!sums_asset) return std::unexpected(missing_asset_text(*release, kSumsAsset));
  auto sums = source.download(sums_asset->browser_download_url);
  if (!sums) return std::unexpected(sums.error());
  const DigestTable digests = sha256sums_digest(core::sanitize_utf8(*sums));
  const std::string package_name = asset_name(true, version);
  const auto expected_digest = digests.find(package_name);
  // Here a missing line is an error, unlike the program's own line in unpack_renderer_package: no
  // package is unpacked without a digest to match.
  if (expected_digest == digests.end()) {
    return std::unexpected(fmt::format("{} has no line for {}", kSumsAsset, package_name));
  }
  const ApiAsset* package_asset = find_asset(*release, package_name);
  if (!package_asset) return std::unexpected(missing_asset_text(*release, package_name));
  auto package = source.download_with_progress(
      package_asset->browser_download_url, [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        // A report of zero bytes would look like the start of a step to is_byte_count, so it is
        // held back.
        if (received > 0) core::report(progress, kStepDownloading, received, total.value_or(0));
      });
  if (!package) return std::unexpected(package.error());
  if (package->size() > kPackageLimit) return std::unexpected(fmt::format("{} is larger than the limit", package_name));
  const auto package_digest = sha256_file_hex(*package);
  if (!package_digest) return std::unexpected(fmt::format("{}: SHA-256: {}", package_name, package_digest.error()));
  if (*package_digest != expected_digest->second) {
    return std::unexpected(fmt::format("{} does not match its SHA-256 (corrupt or changed download)", package_name));
  }

  report(kStepInstalling);
  std::error_code ec;
  fs::create_directories(renderer_folder, ec);
  if (ec) return std::unexpected(fmt::format("{}: {}", core::path_text(renderer_folder), ec.message()));
  // Lies inside the renderer folder so that the final rename stays within one file system; 1.4.0
  // is staged in ".staging-1.4.0".
  const fs::path staging = renderer_folder / fmt::format(".staging-{}", core::version_text(version));
  if (auto refusal = refused(renderer_folder, staging)) return std::unexpected(*refusal);
  // What cannot be cleared stays out of the unpack: a link there that the
  // system will not remove would have the package written into its target.
  if (auto cleared = core::remove_tree(staging); !cleared)
    return std::unexpected(fmt::format("{}: {}", core::path_text(staging), cleared.error()));
  auto unpacked = unpack_renderer_package(*package, staging, renderer_folder, version, digests);
  // If the failure came after the rename, the staging path no longer exists and the version folder
  // is not touched.
  if (!unpacked) (void)core::remove_tree(staging);
  return unpacked;
}

}  // namespace velorum::updates
