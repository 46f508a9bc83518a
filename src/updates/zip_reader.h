#pragma once
// A ZIP archive held in memory: its entries in archive order, each read
// through a byte limit with its checksum tested at the end.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velorum::updates {

struct ZipEntry {
  std::string name;        // as stored, in UTF-8 (names in the old DOS code page are converted)
  std::uint64_t size = 0;  // the uncompressed size the archive declares
  bool link = false;       // stored as a symbolic link
};

class ZipArchive {
 public:
  // The bytes must outlive the archive. The error is the reader's message.
  static std::expected<ZipArchive, std::string> open(std::string_view bytes);
  ~ZipArchive();
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  std::uint64_t size() const;
  std::expected<ZipEntry, std::string> entry(std::uint64_t index) const;
  // Opens the entry's content without reading it: an encrypted entry or an
  // unsupported compression method fails here.
  std::expected<void, std::string> check(std::uint64_t index) const;

  // Hands the entry's content to the sink piece by piece. An encrypted entry,
  // an unsupported compression method, content longer than the limit, a bad
  // checksum or a sink error ends the read with that text.
  using Sink = std::function<std::expected<void, std::string>(std::string_view piece)>;
  std::expected<void, std::string> read(std::uint64_t index, std::uint64_t limit, const Sink& sink) const;

 private:
  struct Handle;
  explicit ZipArchive(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

}  // namespace velorum::updates
