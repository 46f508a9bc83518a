#pragma once
// The setup receipt "prepare.json" and the state of the prepared game files
// worked out from it without hashing anything.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "core/folders.h"
#include "disc/identity.h"

namespace velorum::disc {

struct DiscReceipt {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::string sha256;
  std::string serial;
  std::string version;
  std::string volume_identifier;
  bool operator==(const DiscReceipt&) const = default;
};

struct ImageReceipt {
  std::string file;  // a plain file name inside the disc folder
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_unix_nanos = 0;
  std::string sha256;
  bool operator==(const ImageReceipt&) const = default;
};

struct ReceiptIdentity {
  std::uint64_t size_bytes = 0;
  std::string sha256;
  bool operator==(const ReceiptIdentity&) const = default;
};

struct Receipt {
  std::uint32_t schema_version = 2;
  std::string launcher_version;
  std::string payload = "bundled";
  DiscReceipt disc;
  std::optional<ImageReceipt> image;
  bool qualified_dump = false;
  ReceiptIdentity core;
  ReceiptIdentity elf;
  std::uint64_t prepared_unix_seconds = 0;
  bool operator==(const Receipt&) const = default;
};

struct SetupStatus {
  enum class Kind { Ready, NotSetUp, Missing };
  Kind kind = Kind::NotSetUp;
  std::filesystem::path image;  // Ready
  std::string serial;           // Ready
  std::string version;          // Ready
  std::string reason;           // Missing
};

inline constexpr const char* kReceiptName = "prepare.json";
// A receipt is a few hundred bytes; a larger file is read as a damaged one.
inline constexpr std::size_t kReceiptLimit = std::size_t{64} * 1024;
inline constexpr const char* kPreparedElfName = "SCUS_900.00";
inline constexpr const char* kPreparedCoreName = "CORE.KZ7";

// The written form: two-space indent, keys in field order, no final line feed.
std::expected<std::string, std::string> receipt_json(const Receipt& receipt);
// None when "prepare.json" in the folder is missing, unreadable or malformed.
std::optional<Receipt> read_receipt(const std::filesystem::path& prepared_folder);

// True for a name that stays inside the folder it is joined to.
bool is_plain_file_name(std::string_view name);

SetupStatus read_setup_status(const std::filesystem::path& prepared_folder, const std::filesystem::path& disc_folder,
                              const PinnedIdentity& pinned);
// The status of the game files that the launcher uses (the folders of the root that has them).
SetupStatus current_setup_status(const core::DataDirs& dirs, const PinnedIdentity& pinned);
// None when the two prepared files have the pinned sizes, else why not.
std::optional<std::string> check_prepared_files(const std::filesystem::path& prepared_folder,
                                                const PinnedIdentity& pinned);

// Nanoseconds since the Unix epoch; 0 for an earlier time.
std::uint64_t unix_nanos_of(std::filesystem::file_time_type time);

}  // namespace velorum::disc
