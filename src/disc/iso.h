#pragma once
// Reads the little of ISO 9660 that the disc setup needs: the primary volume
// descriptor and files in the root directory of a 2048-byte-sector image.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace velorum::disc {

struct IsoEntry {
  std::string name;
  std::uint32_t extent = 0;
  std::uint32_t size = 0;
};

struct IsoError {
  enum class Kind { NotIso, Truncated, NotFound, TooLarge, Io };
  Kind kind = Kind::Io;
  std::string detail;  // the detail, the name asked for, the entry's name or the system error
  std::uint64_t size = 0;
  std::uint64_t limit = 0;

  std::string text() const;
};

struct IsoVolume {
  std::string volume_identifier;
  IsoEntry root;
  std::ifstream file;
  std::uint64_t image_bytes = 0;
  std::uint64_t volume_bytes = 0;
};

inline constexpr std::uint64_t kIsoSector = 2048;

std::expected<IsoVolume, IsoError> read_iso_volume(const std::filesystem::path& image);

// Matches the recorded name byte for byte with ASCII letters folded.
std::expected<IsoEntry, IsoError> find_root_entry(IsoVolume& volume, std::string_view name);

// The entry's whole data, when it is at most `limit` bytes long.
std::expected<std::string, IsoError> read_entry(IsoVolume& volume, const IsoEntry& entry, std::uint64_t limit);

// Exactly `count` bytes from `offset`; a short file is an error (text: the system's, or "end of file").
std::expected<std::string, std::string> read_at(std::ifstream& file, std::uint64_t offset, std::size_t count);

}  // namespace velorum::disc
