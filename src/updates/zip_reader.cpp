/*
 * Reads ZIP entries out of a byte buffer through a table of libzip functions that is filled once,
 * by direct address or from the shared library. Opening an archive fetches the table, and the
 * handle keeps a pointer to it beside the libzip object for the later calls. Checking and reading
 * share one helper that refuses encrypted entries and opens the content. Reading then streams it
 * in pieces to the caller's sink under a byte limit.
 */
#include "updates/zip_reader.h"

#include <fmt/format.h>
#include <zip.h>

#include <vector>

#include "platform/shared_library.h"

namespace velorum::updates {

namespace {

// The libzip entry points the reader calls. Where libzip is a shared library
// (Linux) it is loaded with the first archive, not at start: only an install
// or an update opens one. The Windows build links it statically.
// clang-format off
#define VELORUM_ZIP_FUNCTIONS(X)                                                                   \
  X(zip_error_init) X(zip_error_fini) X(zip_error_strerror) X(zip_source_buffer_create)            \
  X(zip_source_free) X(zip_open_from_source) X(zip_discard) X(zip_get_num_entries) X(zip_stat_init) \
  X(zip_stat_index) X(zip_strerror) X(zip_file_get_external_attributes) X(zip_fopen_index)         \
  X(zip_fread) X(zip_fclose) X(zip_file_strerror)
// clang-format on

struct Zip {
// NOLINTNEXTLINE(bugprone-macro-parentheses): the argument names the member.
#define VELORUM_ZIP_SLOT(name) decltype(&::name) name = nullptr;
  // Gives one function pointer for each listed name, typed from libzip's own declaration, so a
  // slot cannot differ in signature from its function.
  VELORUM_ZIP_FUNCTIONS(VELORUM_ZIP_SLOT)
#undef VELORUM_ZIP_SLOT
};

// The bound entry points, or why the archive reader cannot run.
const std::expected<Zip, std::string>& zip() {
  // The static keeps the outcome, failure included: a load that failed is reported again to later
  // callers, not retried.
  static const std::expected<Zip, std::string> loaded = []() -> std::expected<Zip, std::string> {
    Zip z;
#ifdef ZIP_STATIC
#define VELORUM_ZIP_TAKE(name) z.name = &::name;
    VELORUM_ZIP_FUNCTIONS(VELORUM_ZIP_TAKE)
#undef VELORUM_ZIP_TAKE
#else
    auto library = platform::SharedLibrary::open("libzip.so.4");
    if (!library) return std::unexpected("the archive reader could not be loaded: " + library.error());
#define VELORUM_ZIP_BIND(name) \
  if (!library->bind(z.name, #name)) return std::unexpected("the archive reader could not be loaded: no " #name);
    // The first missing symbol returns from the lambda, so callers get a complete table or an
    // error.
    VELORUM_ZIP_FUNCTIONS(VELORUM_ZIP_BIND)
#undef VELORUM_ZIP_BIND
#endif
    return z;
  }();
  return loaded;
}
#undef VELORUM_ZIP_FUNCTIONS

constexpr std::size_t kReadPiece = std::size_t{256} * 1024;
// The file type bits of a Unix mode and their value for a symbolic link, in octal.
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixLink = 0120000;

// Copies the message, because libzip's text belongs to the error object that the callers finish
// right afterwards.
std::string error_text(const Zip& z, zip_error_t* error) {
  const char* text = z.zip_error_strerror(error);
  return text ? std::string(text) : std::string("unknown ZIP error");
}

}  // namespace

// Owns the libzip archive and discards it without writing anything back. The destructor calls
// through z, so z has to be set whenever archive is.
struct ZipArchive::Handle {
  const Zip* z = nullptr;
  zip_t* archive = nullptr;
  ~Handle() {
    if (archive) z->zip_discard(archive);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// The destructor and the moves are defined here because unique_ptr needs the complete Handle to
// delete it, and the header only declares that type.
ZipArchive::~ZipArchive() = default;
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;

std::expected<ZipArchive, std::string> ZipArchive::open(std::string_view bytes) {
  // The reader takes nothing at all for an empty archive; a package is never empty.
  if (bytes.empty()) return std::unexpected("Not a zip archive");
  const auto& z = zip();
  if (!z) return std::unexpected(z.error());
  zip_error_t error;
  z->zip_error_init(&error);
  // The 0 tells libzip not to free the buffer; it reads the caller's bytes in place.
  zip_source_t* source = z->zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    auto text = error_text(*z, &error);
    z->zip_error_fini(&error);
    return std::unexpected(text);
  }
  zip_t* archive = z->zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    // An opened archive takes over the source, so it is freed by hand only when opening failed.
    z->zip_source_free(source);
    auto text = error_text(*z, &error);
    z->zip_error_fini(&error);
    return std::unexpected(text);
  }
  z->zip_error_fini(&error);
  auto handle = std::make_unique<Handle>();
  // The table lives in a function's static, so this pointer stays good when the archive is moved.
  handle->z = &*z;
  handle->archive = archive;
  return ZipArchive(std::move(handle));
}

std::uint64_t ZipArchive::size() const {
  const zip_int64_t count = handle_->z->zip_get_num_entries(handle_->archive, 0);
  // A negative count cast to unsigned would become a huge number of entries.
  return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

std::expected<ZipEntry, std::string> ZipArchive::entry(std::uint64_t index) const {
  const Zip& z = *handle_->z;
  zip_t* archive = handle_->archive;
  zip_stat_t stat;
  z.zip_stat_init(&stat);
  if (z.zip_stat_index(archive, index, 0, &stat) != 0) return std::unexpected(std::string(z.zip_strerror(archive)));
  ZipEntry entry;
  entry.name = stat.name ? stat.name : "";
  // The valid bits tell which fields libzip filled in, so a size of 0 can also mean that none is
  // known.
  entry.size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (z.zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 && system == ZIP_OPSYS_UNIX) {
    // For entries made on Unix the upper 16 bits hold the file mode: 0120777 masked with 0170000
    // gives 0120000, a link. Entries from other systems keep link false.
    entry.link = ((attributes >> 16) & kUnixTypeMask) == kUnixLink;
  }
  return entry;
}

namespace {

struct FileCloser {
  const Zip* z;
  void operator()(zip_file_t* file) const { z->zip_fclose(file); }
};
using OpenFile = std::unique_ptr<zip_file_t, FileCloser>;

struct Opened {
  OpenFile file;
  std::string name;
  std::uint64_t declared = 0;
  // Tells a declared size of 0 from an unknown one.
  bool sized = false;
};

std::expected<Opened, std::string> open_entry(const Zip& z, zip_t* archive, std::uint64_t index) {
  zip_stat_t stat;
  z.zip_stat_init(&stat);
  if (z.zip_stat_index(archive, index, 0, &stat) != 0) return std::unexpected(std::string(z.zip_strerror(archive)));
  Opened opened{OpenFile(nullptr, FileCloser{&z})};
  opened.name = stat.name ? stat.name : "";
  opened.sized = (stat.valid & ZIP_STAT_SIZE) != 0;
  opened.declared = opened.sized ? stat.size : 0;
  // Tested before opening, so that the error names encryption as the reason.
  if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
    return std::unexpected(fmt::format("{} is encrypted", opened.name));
  }
  opened.file.reset(z.zip_fopen_index(archive, index, 0));
  if (!opened.file) return std::unexpected(fmt::format("{}: {}", opened.name, z.zip_strerror(archive)));
  return opened;
}

}  // namespace

std::expected<void, std::string> ZipArchive::check(std::uint64_t index) const {
  auto opened = open_entry(*handle_->z, handle_->archive, index);
  if (!opened) return std::unexpected(opened.error());
  return {};
}

std::expected<void, std::string> ZipArchive::read(std::uint64_t index, std::uint64_t limit, const Sink& sink) const {
  auto opened = open_entry(*handle_->z, handle_->archive, index);
  if (!opened) return std::unexpected(opened.error());
  const std::string& name = opened->name;
  // Refuses on the declared size before the sink has seen a byte. The loop below still counts the
  // real bytes, since the size may be absent or wrong.
  if (opened->sized && opened->declared > limit) {
    return std::unexpected(fmt::format("{} is larger than {} bytes", name, limit));
  }
  zip_file_t* file = opened->file.get();
  std::vector<char> buffer(kReadPiece);
  std::uint64_t total = 0;
  for (;;) {
    // Reading on until 0 also matters for the checksum, which libzip tests when it reaches the end
    // of the content.
    const zip_int64_t got = handle_->z->zip_fread(file, buffer.data(), buffer.size());
    if (got < 0) return std::unexpected(fmt::format("{}: {}", name, handle_->z->zip_file_strerror(file)));
    if (got == 0) break;
    total += static_cast<std::uint64_t>(got);
    // Tested before the piece is handed on, so the sink gets at most limit bytes. With a limit of
    // 300000 and full pieces of 262144, the second brings the total to 524288 and is refused. The
    // sink then already holds the first piece, so a caller must treat its output as incomplete on
    // error.
    if (total > limit) return std::unexpected(fmt::format("{} is larger than {} bytes", name, limit));
    if (auto taken = sink(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !taken) return taken;
  }
  return {};
}

}  // namespace velorum::updates
