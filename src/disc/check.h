#pragma once
// Whether a chosen file is a plain image of the one supported disc, and the
// one error type of the whole disc setup with its user and log texts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "disc/elf.h"
#include "disc/identity.h"
#include "disc/iso.h"

namespace velorum::disc {

struct DiscCheck {
  std::string serial;
  std::string version;
  std::string video_mode;
  std::string volume_identifier;
  std::uint64_t size_bytes = 0;
  bool pinned_version = false;
};

struct WrongDiscReason {
  enum class Kind { OtherEdition, OtherRegion, OtherGameCode, OtherDisc };
  Kind kind = Kind::OtherDisc;
  std::string value;  // the serial, or the version for OtherGameCode
  bool operator==(const WrongDiscReason&) const = default;
};

struct SetupError {
  enum class Kind {
    // Rejections: the chosen image is not usable.
    NotIsoFile,
    CannotOpen,
    InLauncherFolder,  // the launcher's own disc folder, whose files its clean-ups may remove
    NotPlainIso,
    NotPs2Disc,
    WrongDisc,
    Incomplete,
    NotKnownGood,
    // Failures: the run stopped before it finished.
    NoSpace,
    Cancelled,
    PrepareFailed,
    IoFailed,
  };
  Kind kind = Kind::IoFailed;
  std::optional<std::string> extension;  // NotIsoFile
  std::string detail;                    // NotPlainIso, PrepareFailed, IoFailed
  WrongDiscReason reason;                // WrongDisc
  std::uint64_t needed = 0;              // NoSpace
  std::uint64_t free = 0;                // NoSpace

  bool is_rejection() const { return kind <= Kind::NotKnownGood; }
};

inline constexpr std::uint64_t kSystemCnfLimit = 4096;
inline constexpr std::uint64_t kCoreReadLimit = 16ull * 1024 * 1024;

std::expected<DiscCheck, SetupError> check_disc_image(const std::filesystem::path& image, const PinnedIdentity& pinned);
// The same for an image to set up from: never one inside the launcher's own
// disc folder (`InLauncherFolder`), whose copies the setup replaces and removes.
std::expected<DiscCheck, SetupError> check_setup_image(const std::filesystem::path& image,
                                                       const std::filesystem::path& disc_dir,
                                                       const PinnedIdentity& pinned);
// Whether the file lies in the folder or below it, by the file system (other
// spellings, letter case, a link to the file or to a folder on its way) and
// by the names.
bool lies_in_folder(const std::filesystem::path& file, const std::filesystem::path& folder);
WrongDiscReason wrong_disc_reason(std::string_view serial, std::string_view volume_identifier);

// The text the player sees.
std::string setup_error_message(const SetupError& error);
// The text for the log: the player's text, with the detail where there is one.
std::string setup_error_log_text(const SetupError& error);

SetupError setup_error(SetupError::Kind kind, std::string detail = {});
SetupError setup_error_from_io(const std::error_code& error);
SetupError setup_error_from_iso(const IsoError& error);
SetupError setup_error_from_core(const CoreError& error);
SetupError setup_error_from_json(std::string_view message);

}  // namespace velorum::disc
