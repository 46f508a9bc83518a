/*
 * Opens a disc image, checks its primary volume descriptor, and finds and reads files of its root
 * directory. read_iso_volume comes first: it leaves the open stream and the root record in an
 * IsoVolume, which find_root_entry and then read_entry use. Disc data is fetched through read_at,
 * which moves the shared stream's position, so one volume cannot serve two threads at once.
 * Extents are sector numbers, multiplied by 2048 to give byte offsets.
 */
#include "disc/iso.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "core/text.h"
#include "disc/bytes.h"
#include "disc/io_error.h"

namespace velorum::disc {
namespace {

constexpr std::uint64_t kDescriptorOffset = 16 * kIsoSector;
constexpr std::size_t kRootRecordOffset = 156;
// Caps the buffer for a root directory whose size field is huge; entries beyond the first 1 MiB
// are not found.
constexpr std::size_t kRootReadLimit = std::size_t{1024} * 1024;

// Needs the 33 fixed bytes and at least one name byte. The length at byte 32 is checked before the
// name is cut out: a 10-byte name needs a record of at least 43 bytes.
std::optional<IsoEntry> parse_record(std::string_view rec) {
  if (rec.size() < 34) return std::nullopt;
  std::size_t n = static_cast<unsigned char>(rec[32]);
  if (rec.size() < 33 + n) return std::nullopt;
  std::string_view raw = rec.substr(33, n);
  std::string name;
  // ISO 9660 records a directory itself as the single byte 0 and its parent as the single byte 1.
  // The explicit length matters, as "\0" taken as a C string would be empty.
  if (raw == std::string_view("\0", 1)) {
    name = ".";
  } else if (raw == "\x01") {
    name = "..";
  } else {
    name = core::sanitize_utf8(raw);
  }
  return IsoEntry{std::move(name), le32(rec, 2), le32(rec, 10)};
}

bool same_name_ascii_folded(std::string_view a, std::string_view b) {
  auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
  return std::ranges::equal(a, b, [&](char x, char y) { return fold(x) == fold(y); });
}

IsoError error(IsoError::Kind kind, std::string detail) { return IsoError{kind, std::move(detail)}; }

}  // namespace

std::string IsoError::text() const {
  switch (kind) {
    case Kind::NotIso:
      return fmt::format("not a plain ISO 9660 image: {}", detail);
    case Kind::Truncated:
      return fmt::format("image is truncated: {}", detail);
    case Kind::NotFound:
      return fmt::format("{} is not on the disc", detail);
    case Kind::TooLarge:
      return fmt::format("{} is {} bytes, above the {}-byte limit", detail, size, limit);
    case Kind::Io:
      break;
  }
  return detail;
}

std::expected<std::string, std::string> read_at(std::ifstream& file, std::uint64_t offset, std::size_t count) {
  std::string buffer(count, '\0');
  // An earlier read that hit the end leaves failure flags that would block this one; errno is
  // zeroed so that an old error is not reported.
  file.clear();
  errno = 0;
  if (!file.seekg(static_cast<std::streamoff>(offset))) return std::unexpected(last_stream_error());
  // The stream retries interrupted reads itself; a short count is the end of the file.
  file.read(buffer.data(), static_cast<std::streamsize>(count));
  if (static_cast<std::size_t>(file.gcount()) != count) {
    return std::unexpected(file.eof() ? std::string("unexpected end of file") : last_stream_error());
  }
  return buffer;
}

std::expected<IsoVolume, IsoError> read_iso_volume(const std::filesystem::path& image) {
  IsoVolume volume;
  errno = 0;
  volume.file.open(image, std::ios::binary);
  if (!volume.file) return std::unexpected(error(IsoError::Kind::Io, last_stream_error()));
  std::error_code ec;
  auto length = std::filesystem::file_size(image, ec);
  if (ec) return std::unexpected(error(IsoError::Kind::Io, ec.message()));
  volume.image_bytes = length;

  auto pvd = read_at(volume.file, kDescriptorOffset, kIsoSector);
  if (!pvd) return std::unexpected(error(IsoError::Kind::Truncated, "no primary volume descriptor"));
  std::string_view d = *pvd;
  // read_at returned exactly 2048 bytes, so the fixed offsets from here on are in range.
  if (d[0] != 1 || d.substr(1, 5) != "CD001") {
    return std::unexpected(error(IsoError::Kind::NotIso, "sector 16 has no CD001 primary volume descriptor"));
  }
  if (auto block = le16(d, 128); block != kIsoSector) {
    return std::unexpected(error(IsoError::Kind::NotIso, fmt::format("logical block size {}, expected 2048", block)));
  }
  volume.volume_identifier = std::string(trim_white(core::sanitize_utf8(d.substr(40, 32))));
  // Widened before multiplying: 2,097,152 blocks already make 4 GiB, which 32 bits cannot hold.
  volume.volume_bytes = std::uint64_t{le32(d, 80)} * kIsoSector;
  auto root = parse_record(d.substr(kRootRecordOffset, 34));
  if (!root) return std::unexpected(error(IsoError::Kind::NotIso, "root directory record is malformed"));
  root->name = ".";
  volume.root = std::move(*root);
  return volume;
}

std::expected<IsoEntry, IsoError> find_root_entry(IsoVolume& volume, std::string_view name) {
  auto length = std::min<std::size_t>(volume.root.size, kRootReadLimit);
  auto data = read_at(volume.file, std::uint64_t{volume.root.extent} * kIsoSector, length);
  if (!data) return std::unexpected(error(IsoError::Kind::Truncated, "root directory"));
  std::string_view dir = *data;
  std::size_t pos = 0;
  while (pos < dir.size()) {
    std::size_t r = static_cast<unsigned char>(dir[pos]);
    if (r == 0) {
      // Records never cross a sector; the rest of this one is padding.
      pos = (pos / kIsoSector + 1) * kIsoSector;
      continue;
    }
    // A record running past the buffer ends the search, which then answers NotFound.
    if (pos + r > dir.size()) break;
    auto entry = parse_record(dir.substr(pos, r));
    // The recorded name includes its version, so callers must ask for "CORE.KZ7;1", not
    // "CORE.KZ7". A record that does not parse is stepped over by its length.
    if (entry && entry->name.size() == name.size() && same_name_ascii_folded(entry->name, name)) return *entry;
    pos += r;
  }
  return std::unexpected(error(IsoError::Kind::NotFound, std::string(name)));
}

std::expected<std::string, IsoError> read_entry(IsoVolume& volume, const IsoEntry& entry, std::uint64_t limit) {
  // Tested before read_at allocates the buffer; a size equal to the limit passes.
  if (entry.size > limit) return std::unexpected(IsoError{IsoError::Kind::TooLarge, entry.name, entry.size, limit});
  auto data = read_at(volume.file, std::uint64_t{entry.extent} * kIsoSector, entry.size);
  if (!data) return std::unexpected(error(IsoError::Kind::Truncated, fmt::format("{} data", entry.name)));
  return std::move(*data);
}

}  // namespace velorum::disc
