#include "updates/zip_reader.h"

#include <fmt/format.h>
#include <zip.h>

#include <vector>

namespace velorum::updates {

namespace {

constexpr std::size_t kReadPiece = std::size_t{256} * 1024;
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixLink = 0120000;

std::string error_text(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text ? std::string(text) : std::string("unknown ZIP error");
}

}  // namespace

struct ZipArchive::Handle {
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive) zip_discard(archive);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ZipArchive::~ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;

std::expected<ZipArchive, std::string> ZipArchive::open(std::string_view bytes) {
  // The reader takes nothing at all for an empty archive; a package is never empty.
  if (bytes.empty()) return std::unexpected("Not a zip archive");
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    auto text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    auto text = error_text(&error);
    zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_error_fini(&error);
  auto handle = std::make_unique<Handle>();
  handle->archive = archive;
  return ZipArchive(std::move(handle));
}

std::uint64_t ZipArchive::size() const {
  const zip_int64_t count = zip_get_num_entries(handle_->archive, 0);
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::expected<ZipEntry, std::string> ZipArchive::entry(std::uint64_t index) const {
  zip_t* archive = handle_->archive;
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return std::unexpected(std::string(zip_strerror(archive)));
  ZipEntry entry;
  entry.name = stat.name ? stat.name : "";
  entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
    entry.link = ((attributes >> 16) & kUnixTypeMask) == kUnixLink;
  }
  return entry;
}

namespace {

struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using OpenFile = std::unique_ptr<zip_file_t, FileCloser>;

struct Opened {
  OpenFile file;
  std::string name;
  std::uint64_t declared = 0;
  bool sized = false;
};

std::expected<Opened, std::string> open_entry(zip_t* archive, std::uint64_t index) {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, index, 0, &stat) != 0) return std::unexpected(std::string(zip_strerror(archive)));
  Opened opened;
  opened.name = stat.name ? stat.name : "";
  opened.sized = (stat.valid & ZIP_STAT_SIZE) != 0;
  opened.declared = opened.sized ? stat.size : 0;
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(fmt::format("{} is encrypted", opened.name));
  }
  opened.file.reset(zip_fopen_index(archive, index, 0));
  if (!opened.file) return std::unexpected(fmt::format("{}: {}", opened.name, zip_strerror(archive)));
  return opened;
}

}  // namespace

std::expected<void, std::string> ZipArchive::check(std::uint64_t index) const {
  auto opened = open_entry(handle_->archive, index);
  if (!opened) return std::unexpected(opened.error());
  return {};
}

std::expected<void, std::string> ZipArchive::read(std::uint64_t index, std::uint64_t limit, const Sink& sink) const {
  auto opened = open_entry(handle_->archive, index);
  if (!opened) return std::unexpected(opened.error());
  const std::string& name = opened->name;
  if (opened->sized && opened->declared > limit) {
    return std::unexpected(fmt::format("{} is larger than {} bytes", name, limit));
  }
  zip_file_t* file = opened->file.get();
  std::vector<char> buffer(kReadPiece);
  std::uint64_t total = 0;
  for (;;) {
    const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(fmt::format("{}: {}", name, zip_file_strerror(file)));
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    if (total > limit) return std::unexpected(fmt::format("{} is larger than {} bytes", name, limit));
    if (auto taken = sink(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !taken) return taken;
  }
  return {};
}

}  // namespace velorum::updates
