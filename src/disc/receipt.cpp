/*
 * Turns a Receipt into JSON and back, and judges from it whether the prepared game files and the
 * disc copy can be used. A setup run writes the text from receipt_json into the prepared folder;
 * read_receipt later accepts it whole or not at all. read_setup_status builds on that, comparing
 * the recorded or pinned sizes and the copy's modification time with the files on disk. It hashes
 * nothing, so a change that keeps both size and time goes unnoticed.
 */
#include "disc/receipt.h"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_strict.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/files.h"

namespace velorum::disc {
using core::has_repeated_key;
using core::Json;
using core::json_object;
using core::json_text;
using core::json_unsigned;
using core::parse_json_strict;
namespace {

using Ordered = nlohmann::ordered_json;

Ordered identity_json(const ReceiptIdentity& id) {
  return Ordered{{"size_bytes", id.size_bytes}, {"sha256", id.sha256}};
}

// Reading rules of the receipt: every listed key once, the right types, and no
// key at all given twice in one of its objects.
class ReceiptReader {
 public:
  // Once a read fails this stays false. Later reads still run and failed ones give zero, empty or
  // null, so the caller can fill a whole Receipt and test once at the end.
  bool ok() const { return ok_; }

  const Json* object(const Json& parent, std::string_view key) {
    auto member = json_object(parent, key);
    if (!member || has_repeated_key(**member)) return fail<const Json*>(nullptr);
    return *member;
  }
  std::uint64_t number(const Json& parent, std::string_view key, std::uint64_t max = UINT64_MAX) {
    return value(json_unsigned(parent, key, max), std::uint64_t{0});
  }
  std::string text(const Json& parent, std::string_view key) { return value(json_text(parent, key), std::string()); }

  ReceiptIdentity identity(const Json& parent, std::string_view key) {
    // When the object is missing or malformed, object() has already recorded the failure, so the
    // empty identity never reaches a caller of read_receipt.
    const Json* j = object(parent, key);
    if (!j) return {};
    return {number(*j, "size_bytes"), text(*j, "sha256")};
  }

 private:
  template <typename T>
  T fail(T fallback) {
    ok_ = false;
    return fallback;
  }
  template <typename T>
  T value(std::expected<T, std::string> v, T fallback) {
    if (!v) return fail(std::move(fallback));
    return std::move(*v);
  }
  bool ok_ = true;
};

std::optional<std::uint64_t> file_length(const std::filesystem::path& file) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;
  return size;
}

}  // namespace

// Converts from the file clock, whose epoch differs between platforms, to Unix time. Times before
// 1970 become 0. The setup run and the status check both use this function, so the two values they
// compare are rounded alike.
std::uint64_t unix_nanos_of(std::filesystem::file_time_type time) {
  auto since_epoch = std::chrono::file_clock::to_sys(time).time_since_epoch();
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

// The length 4 keeps the NUL in the set of refused characters. "a-1.iso" passes, while "../a.iso",
// "C:a.iso" and an empty name do not.
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos;
}

std::expected<std::string, std::string> receipt_json(const Receipt& r) {
  Ordered doc;
  doc["schema_version"] = r.schema_version;
  doc["launcher_version"] = r.launcher_version;
  doc["payload"] = r.payload;
  doc["disc"] = Ordered{{"path", r.disc.path},       {"size_bytes", r.disc.size_bytes},
                        {"sha256", r.disc.sha256},   {"serial", r.disc.serial},
                        {"version", r.disc.version}, {"volume_identifier", r.disc.volume_identifier}};
  if (r.image) {
    doc["image"] = Ordered{{"file", r.image->file},
                           {"size_bytes", r.image->size_bytes},
                           {"modified_unix_nanos", r.image->modified_unix_nanos},
                           {"sha256", r.image->sha256}};
  } else {
    // Written as null rather than left out; read_receipt treats null and an absent key alike, as
    // no image.
    doc["image"] = nullptr;
  }
  doc["qualified_dump"] = r.qualified_dump;
  doc["core"] = identity_json(r.core);
  doc["elf"] = identity_json(r.elf);
  doc["prepared_unix_seconds"] = r.prepared_unix_seconds;
  // dump throws on text that is not valid UTF-8, which a path could contain; the caller gets that
  // as an error value instead.
  try {
    return doc.dump(2);
  } catch (const Ordered::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

std::optional<Receipt> read_receipt(const std::filesystem::path& prepared_folder) {
  auto text = platform::read_bounded_file(prepared_folder / kReceiptName, kReceiptLimit);
  if (!text) return std::nullopt;
  auto doc = parse_json_strict(*text);
  if (!doc || !doc->is_object() || has_repeated_key(*doc)) return std::nullopt;
  ReceiptReader in;
  Receipt r;
  // The maximum passed here is what makes the narrowing cast lossless.
  r.schema_version = static_cast<std::uint32_t>(in.number(*doc, "schema_version", UINT32_MAX));
  r.launcher_version = in.text(*doc, "launcher_version");
  r.payload = in.text(*doc, "payload");
  if (const Json* d = in.object(*doc, "disc")) {
    r.disc = {in.text(*d, "path"),   in.number(*d, "size_bytes"), in.text(*d, "sha256"),
              in.text(*d, "serial"), in.text(*d, "version"),      in.text(*d, "volume_identifier")};
  }
  // No image is acceptable here and is left for callers to judge. An image that is present but
  // malformed fails the whole receipt.
  if (auto it = doc->find("image"); it != doc->end() && !it->is_null()) {
    if (const Json* i = in.object(*doc, "image")) {
      r.image = ImageReceipt{in.text(*i, "file"), in.number(*i, "size_bytes"), in.number(*i, "modified_unix_nanos"),
                             in.text(*i, "sha256")};
      // The name is joined to the disc folder: it must not lead anywhere else.
      if (!is_plain_file_name(r.image->file)) return std::nullopt;
    }
  }
  // This key may be absent, which leaves the default of Receipt; a value that is not a boolean
  // rejects the receipt.
  if (auto it = doc->find("qualified_dump"); it != doc->end()) {
    if (!it->is_boolean()) return std::nullopt;
    r.qualified_dump = it->get<bool>();
  }
  r.core = in.identity(*doc, "core");
  r.elf = in.identity(*doc, "elf");
  r.prepared_unix_seconds = in.number(*doc, "prepared_unix_seconds");
  // The one test for all reads above, so it must stay after the last of them.
  if (!in.ok()) return std::nullopt;
  return r;
}

// Gives the first problem found, the ELF before the core file, or none when both have their pinned
// sizes.
std::optional<std::string> check_prepared_files(const std::filesystem::path& prepared_folder,
                                                const PinnedIdentity& pinned) {
  for (auto [name, expected] :
       {std::pair{kPreparedElfName, pinned.elf.size_bytes}, std::pair{kPreparedCoreName, pinned.core.size_bytes}}) {
    auto size = file_length(prepared_folder / name);
    if (!size) return fmt::format("{} is missing", name);
    if (*size != expected) return fmt::format("{} has size {}, expected {}", name, *size, expected);
  }
  return std::nullopt;
}

SetupStatus read_setup_status(const std::filesystem::path& prepared_folder, const std::filesystem::path& disc_folder,
                              const PinnedIdentity& pinned) {
  auto missing = [](std::string reason) {
    return SetupStatus{SetupStatus::Kind::Missing, {}, {}, {}, std::move(reason)};
  };
  std::error_code ec;
  if (!std::filesystem::exists(prepared_folder / kReceiptName, ec)) {
    // With no receipt, either folder being there means a setup was begun or damaged, reported as
    // Missing; with neither, the answer is NotSetUp.
    bool anything = std::filesystem::exists(prepared_folder, ec) || std::filesystem::exists(disc_folder, ec);
    return anything ? missing("the game files are incomplete") : SetupStatus{SetupStatus::Kind::NotSetUp};
  }
  auto receipt = read_receipt(prepared_folder);
  if (!receipt) return missing("the setup record is damaged");
  // Must come before the image is dereferenced below.
  if (!receipt->image || receipt->schema_version < 2)
    return missing("this version keeps its own copy of the disc image");
  if (auto reason = check_prepared_files(prepared_folder, pinned)) return missing(*reason);
  const auto& image = *receipt->image;
  auto copy = disc_folder / core::path_from_text(image.file);
  auto size = file_length(copy);
  auto modified = std::filesystem::last_write_time(copy, ec);
  // ec tells only about the modification time here, because last_write_time resets it on success
  // and file_length keeps its own.
  if (!size || ec) return missing(fmt::format("{} is missing", image.file));
  // The time must match to the nanosecond, so merely touching the copy, or restoring it with a new
  // time, counts as a change. The rename to the final name during setup keeps the time, which is
  // why it can be recorded beforehand.
  if (*size != image.size_bytes || unix_nanos_of(modified) != image.modified_unix_nanos) {
    return missing(fmt::format("{} has changed", image.file));
  }
  // Serial and version come from the receipt; the image is not opened to confirm them.
  return SetupStatus{SetupStatus::Kind::Ready, copy, receipt->disc.serial, receipt->disc.version, {}};
}

// Nothing is cached: each call looks at the disk again, so a status taken before a setup run must
// be asked for anew afterwards.
SetupStatus current_setup_status(const core::DataDirs& dirs, const PinnedIdentity& pinned) {
  return read_setup_status(core::prepared_folder(dirs), core::disc_folder(dirs), pinned);
}

}  // namespace velorum::disc
