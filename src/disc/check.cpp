/*
 * Decides whether a chosen file is the supported disc through a chain of checks that stops at the
 * first failure: name and open tests, then the ISO volume, SYSTEM.CNF, and the digest of one game
 * file. A failure travels as a SetupError, a kind plus the fields which that kind uses. One
 * function turns it into the player's text and another adds technical detail for the log. The
 * entry point for setup puts a folder test ahead of the chain.
 */
#include "disc/check.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <type_traits>

#include <fmt/format.h>

#include "core/delete_guard.h"
#include "core/digest.h"
#include "core/text.h"
#include "disc/cnf.h"
#include "platform/os_error.h"

namespace velorum::disc {
namespace {

// Only `text` is folded, so `lower` must already be lower-case. Different lengths compare unequal.
bool equals_ascii_folded(std::string_view text, std::string_view lower) {
  return std::ranges::equal(text, lower,
                            [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b; });
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The extension test; none when the name is a plain .iso.
std::optional<SetupError> extension_error(const std::filesystem::path& image) {
  // The dot is found in the system's own form of the name: there, bytes or
  // units that are not valid text stay apart from a real U+FFFD character.
  const auto file_name = image.filename();
  const auto& name = file_name.native();
  using Char = std::remove_cvref_t<decltype(name)>::value_type;
  auto dot = name.rfind(static_cast<Char>('.'));
  // A leading dot does not start an extension, so a file named just ".iso" is refused.
  if (dot == name.npos || dot == 0) return SetupError{SetupError::Kind::NotIsoFile};
  auto ext = core::strict_path_text(std::filesystem::path(name.substr(dot + 1)));
  // The extension stays unset here, which makes the message fall back to its general wording.
  if (!ext) return SetupError{SetupError::Kind::NotIsoFile};
  if (equals_ascii_folded(*ext, "iso")) return std::nullopt;
  SetupError e{SetupError::Kind::NotIsoFile};
  e.extension = std::move(*ext);
  return e;
}

SetupError wrong_disc(WrongDiscReason reason) {
  SetupError e{SetupError::Kind::WrongDisc};
  e.reason = std::move(reason);
  return e;
}

// Decimal gigabytes, not 1024-based: 4,700,000,000 bytes reads "4.7 GB".
std::string gigabytes(std::uint64_t bytes) {
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1'000'000'000.0);
}

}  // namespace

SetupError setup_error(SetupError::Kind kind, std::string detail) {
  SetupError e{kind};
  e.detail = std::move(detail);
  return e;
}

SetupError setup_error_from_io(const std::error_code& error) {
  return setup_error(SetupError::Kind::IoFailed, platform::OsError::from(error).text());
}

// A read failure is a failed run, while other ISO errors reject the chosen image; `is_rejection`
// separates the two by kind.
SetupError setup_error_from_iso(const IsoError& error) {
  return setup_error(error.kind == IsoError::Kind::Io ? SetupError::Kind::IoFailed : SetupError::Kind::NotPlainIso,
                     error.text());
}

SetupError setup_error_from_core(const CoreError& error) {
  return setup_error(SetupError::Kind::PrepareFailed, error.text());
}

SetupError setup_error_from_json(std::string_view message) {
  return setup_error(SetupError::Kind::PrepareFailed, std::string(message));
}

WrongDiscReason wrong_disc_reason(std::string_view serial, std::string_view volume_identifier) {
  using K = WrongDiscReason::Kind;
  // Tested before the region, so a matching volume name wins whatever the serial is. The name is
  // upper-cased first so that "Redux" matches too. No value is stored, as the message for this
  // case has fixed text.
  if (serial == "SCUS-90001" || ascii_upper(volume_identifier).find("REDUX") != std::string::npos) {
    return {K::OtherEdition, {}};
  }
  static constexpr std::array<std::string_view, 12> kOtherRegions = {"SCES", "SLES", "SCED", "SLED", "SCPS", "SLPS",
                                                                     "SCAJ", "SLAJ", "SCKA", "SLKA", "PAPX", "PBPX"};
  // The four-letter prefix decides: "SLES-12345" is another region. A serial shorter than four
  // characters goes on to OtherDisc.
  if (serial.size() >= 4 && std::ranges::find(kOtherRegions, serial.substr(0, 4)) != kOtherRegions.end()) {
    return {K::OtherRegion, std::string(serial)};
  }
  return {K::OtherDisc, std::string(serial)};
}

// The order of the checks decides which message the player gets, because the first failure is
// returned. A later check may rely on what the earlier ones established.
std::expected<DiscCheck, SetupError> check_disc_image(const std::filesystem::path& image,
                                                      const PinnedIdentity& pinned) {
  using K = SetupError::Kind;
  if (auto e = extension_error(image)) return std::unexpected(*e);
  std::error_code ec;
  // The error_code form reports a missing or unreachable file as false instead of throwing;
  // folders are refused here too.
  if (!std::filesystem::is_regular_file(image, ec)) return std::unexpected(SetupError{K::CannotOpen});
  // A temporary stream, closed at once, that only tests whether the file can be opened for
  // reading.
  if (!std::ifstream(image, std::ios::binary)) return std::unexpected(SetupError{K::CannotOpen});

  auto volume = read_iso_volume(image);
  if (!volume) return std::unexpected(setup_error_from_iso(volume.error()));
  auto cnf_entry = find_root_entry(*volume, "SYSTEM.CNF;1");
  if (!cnf_entry) return std::unexpected(SetupError{K::NotPs2Disc});
  auto cnf_bytes = read_entry(*volume, *cnf_entry, kSystemCnfLimit);
  if (!cnf_bytes) return std::unexpected(SetupError{K::Incomplete});
  auto cnf = parse_system_cnf(*cnf_bytes);
  if (!cnf) return std::unexpected(setup_error(K::NotPlainIso, cnf.error()));
  // Comes before the size checks, so a cut-off image of another game is reported as the wrong disc
  // and not as incomplete.
  if (cnf->boot_path != pinned.system.boot_path || cnf->serial != pinned.system.serial) {
    return std::unexpected(wrong_disc(wrong_disc_reason(cnf->serial, volume->volume_identifier)));
  }
  // A version other than the pinned one is only recorded here; whether it is accepted depends on
  // the game code below.
  DiscCheck check{cnf->serial,         cnf->version,
                  cnf->video_mode,     volume->volume_identifier,
                  volume->image_bytes, cnf->version == pinned.system.version};
  // The image holds less than its volume declares, so it was cut short. Extra bytes at the end
  // pass this test.
  if (volume->image_bytes < volume->volume_bytes) return std::unexpected(SetupError{K::Incomplete});

  auto core_entry = find_root_entry(*volume, "CORE.KZ7;1");
  if (!core_entry) return std::unexpected(SetupError{K::Incomplete});
  auto core = read_entry(*volume, *core_entry, kCoreReadLimit);
  if (!core) return std::unexpected(SetupError{K::Incomplete});
  auto core_digest = core::sha256_hex(*core);
  if (!core_digest) return std::unexpected(setup_error(K::IoFailed, core_digest.error()));
  bool core_matches = core->size() == pinned.core.size_bytes && *core_digest == pinned.core.sha256;
  if (!core_matches) {
    // Different code under the pinned version means an altered dump. Under another version it is
    // taken as a different release, and the version goes into the reason. Another version with
    // identical code passes.
    if (check.pinned_version) return std::unexpected(SetupError{K::NotKnownGood});
    return std::unexpected(wrong_disc({WrongDiscReason::Kind::OtherGameCode, check.version}));
  }
  // The exact size is known only for the pinned version, so others skip this comparison.
  if (check.pinned_version && check.size_bytes != pinned.disc.size_bytes) {
    return std::unexpected(SetupError{K::Incomplete});
  }
  return check;
}

// Needs the fields that belong to the kind: `extension` for NotIsoFile, `reason` for WrongDisc,
// `needed` and `free` for NoSpace. `detail` is never shown to the player.
std::string setup_error_message(const SetupError& error) {
  using K = SetupError::Kind;
  switch (error.kind) {
    case K::NotIsoFile:
      if (!error.extension) return "Please choose a plain .iso file.";
      // A compressed image gets its own advice; the test ignores case, so ".CHD" matches as well.
      if (equals_ascii_folded(*error.extension, "chd")) {
        return "This image is compressed (.chd). Please convert it to a plain .iso.";
      }
      return fmt::format("Please use a plain .iso file. A .{} file is not supported. Convert it to a plain .iso first.",
                         *error.extension);
    case K::CannotOpen:
      return "That file could not be opened. Check that it is still there and try again.";
    case K::InLauncherFolder:
      return "This file is in the folder where Velorum keeps its own copy of the disc. Please choose your disc image "
             "from another folder.";
    case K::NotPlainIso:
      return "This file is not a plain 2048-byte-sector .iso image.";
    case K::NotPs2Disc:
      return "This is not a PlayStation 2 disc image.";
    case K::WrongDisc: {
      using R = WrongDiscReason::Kind;
      std::string why;
      switch (error.reason.kind) {
        case R::OtherEdition:
          why = "This looks like Trackfire Redux or KZ7 Online (SCUS-90001).";
          break;
        case R::OtherRegion:
          why = fmt::format("This disc is {}, another region.", error.reason.value);
          break;
        case R::OtherGameCode:
          why = fmt::format("This SCUS-90000 disc (version {}) has different game code.", error.reason.value);
          break;
        case R::OtherDisc:
          why = fmt::format("This disc is {}.", error.reason.value);
          break;
      }
      return "This disc is not supported yet. Velorum supports Trackfire (USA, SCUS-90000). " + why;
    }
    case K::Incomplete:
      return "This copy is incomplete or modified. Please re-dump your disc.";
    case K::NotKnownGood:
      return "This dump differs from the known good v2.00 disc (damaged or patched). Please re-dump your disc.";
    case K::NoSpace:
      return fmt::format(
          "Not enough free space to copy the game files: {} needed, {} free. Free up space and try again.",
          gigabytes(error.needed), gigabytes(error.free));
    case K::Cancelled:
      return "Setup was cancelled. Nothing was changed.";
    // Both leave the switch for the shared text at the end, which is why `setup_error_log_text`
    // appends the detail for them.
    case K::PrepareFailed:
    case K::IoFailed:
      break;
  }
  return "Preparing the game files failed. Your disc was not changed. Please report this with the log.";
}

std::string setup_error_log_text(const SetupError& error) {
  using K = SetupError::Kind;
  auto text = setup_error_message(error);
  if (error.kind == K::NotPlainIso || error.kind == K::PrepareFailed || error.kind == K::IoFailed) {
    return text + ": " + error.detail;
  }
  return text;
}

bool lies_in_folder(const std::filesystem::path& file, const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The path as spelled and the path with links resolved are both followed. The first catches a
  // link that sits in the folder and points elsewhere, the second a link outside that points into
  // it.
  std::vector<fs::path> ways{fs::absolute(file, ec)};
  // Resolving fails for a file that does not exist; then only the spelled path is followed.
  if (auto real = fs::canonical(file, ec); !ec) ways.push_back(std::move(real));
  for (const auto& way : ways) {
    // Starts at the parent, so the folder does not count as lying in itself.
    for (fs::path above = way.parent_path(); !above.empty(); above = above.parent_path()) {
      // An error makes this false and the climb goes on, so a folder that cannot be compared is
      // left to the name test below.
      if (fs::equivalent(above, folder, ec)) return true;
      // The parent of a root is the root itself, so without this the loop would never end.
      if (above == above.parent_path()) break;
    }
  }
  const auto inner = core::guard_components(ways.front());
  const auto outer = core::guard_components(fs::absolute(folder, ec));
  // The folder's components must be a strict prefix of the file's. The size test also keeps
  // std::equal from reading past the end of `inner`.
  return outer.size() < inner.size() && std::equal(outer.begin(), outer.end(), inner.begin());
}

std::expected<DiscCheck, SetupError> check_setup_image(const std::filesystem::path& image,
                                                       const std::filesystem::path& disc_dir,
                                                       const PinnedIdentity& pinned) {
  // Runs before the image is examined, so even a perfect disc image is refused when it lies there.
  if (lies_in_folder(image, disc_dir)) return std::unexpected(SetupError{SetupError::Kind::InLauncherFolder});
  return check_disc_image(image, pinned);
}

}  // namespace velorum::disc
