/*
 * Turns two JSON documents into one pinned identity. Small readers, one for each kind of record,
 * fill a value through Fields, which keeps the first error, and finish then gives back either the
 * value or that error. Lists and the file table are walked by hand, so that an error can say which
 * entry failed. The disc document is read first, so its error is the one reported when both are
 * bad.
 */
#include "disc/identity.h"

#include <fmt/format.h>

#include "core/digest.h"
#include "core/json_strict.h"

namespace velorum::disc {
using core::has_repeated_key;
using core::Json;
using core::json_member;
using core::json_object;
using core::json_text;
using core::json_u32;
using core::json_unsigned;
using core::parse_json_strict;
namespace {

// Chains the readers of one record: the first error wins and later ones are skipped.
class Fields {
 public:
  // Only a reference is kept, so the parsed document has to outlive this object.
  explicit Fields(const Json& object) : object_(object) {}

  template <typename T>
  void u32(std::string_view key, T& out) {
    // The lookup runs even after an earlier error; take then drops its result.
    take(json_u32(object_, key), out);
  }
  void u64(std::string_view key, std::uint64_t& out) { take(json_unsigned(object_, key), out); }
  void text(std::string_view key, std::string& out) { take(json_text(object_, key), out); }

  template <typename T, typename Read>
  void nested(std::string_view key, T& out, Read read) {
    // Unlike the plain readers, this one stops before the lookup, so no nested reader runs after
    // an error. An error from the nested reader is kept as it is, without the key in front.
    if (error_) return;
    auto member = json_object(object_, key);
    if (!member) {
      error_ = member.error();
      return;
    }
    take(read(**member), out);
  }

  const std::optional<std::string>& error() const { return error_; }

 private:
  template <typename V, typename T>
  void take(std::expected<V, std::string> value, T& out) {
    // Once an error is kept, out is left alone, so a record may be half filled; finish keeps such
    // a value from getting out.
    if (error_) return;
    if (value) {
      out = std::move(*value);
    } else {
      error_ = std::move(value.error());
    }
  }

  const Json& object_;
  std::optional<std::string> error_;
};

template <typename T>
std::expected<T, std::string> finish(const Fields& fields, T value) {
  // Call this after the last read: an error that comes later would go unseen.
  if (const auto& error = fields.error()) return std::unexpected(*error);
  return value;
}

std::expected<IdentityJson, std::string> read_identity(const Json& j) {
  IdentityJson v;
  Fields f(j);
  f.u64("size_bytes", v.size_bytes);
  f.text("sha256", v.sha256);
  return finish(f, std::move(v));
}

std::expected<SystemJson, std::string> read_system(const Json& j) {
  SystemJson v;
  Fields f(j);
  f.text("boot_path", v.boot_path);
  f.text("serial", v.serial);
  f.text("version", v.version);
  f.text("video_mode", v.video_mode);
  return finish(f, std::move(v));
}

std::expected<ProgramHeader, std::string> read_program_header(const Json& j) {
  ProgramHeader v;
  Fields f(j);
  f.u32("type", v.type);
  f.u32("file_offset", v.file_offset);
  f.u32("virtual_address", v.virtual_address);
  f.u32("physical_address", v.physical_address);
  f.u32("file_size", v.file_size);
  f.u32("memory_size", v.memory_size);
  f.u32("flags", v.flags);
  f.u32("alignment", v.alignment);
  return finish(f, v);
}

std::expected<CoreRecord, std::string> read_record(const Json& j) {
  CoreRecord v;
  Fields f(j);
  f.u32("core_target_address", v.core_target_address);
  f.u32("size_bytes", v.size_bytes);
  f.u32("inflated_payload_offset", v.inflated_payload_offset);
  f.text("payload_sha256", v.payload_sha256);
  f.nested("reference_program_header", v.reference_program_header, read_program_header);
  return finish(f, std::move(v));
}

std::expected<std::vector<CoreRecord>, std::string> read_records(const Json& j) {
  auto member = json_member(j, "records");
  if (!member) return std::unexpected(member.error());
  // An empty list passes here; split_core_records is what refuses a count of zero.
  if (!(*member)->is_array()) return std::unexpected(std::string("records must be a list"));
  std::vector<CoreRecord> records;
  for (const auto& item : **member) {
    auto record = read_record(item);
    // Records accepted so far number the same as the index of the current item, so a bad third
    // item is reported as records[2].
    if (!record) return std::unexpected(fmt::format("records[{}]: {}", records.size(), record.error()));
    records.push_back(std::move(*record));
  }
  return records;
}

struct DiscJson {
  IdentityJson disc;
  // Optional, so that a missing entry can be told from one that was read.
  std::optional<IdentityJson> core;
  SystemJson system;
};

std::expected<DiscJson, std::string> read_disc_document(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc) return std::unexpected(doc.error());
  DiscJson v;
  Fields f(*doc);
  f.nested("disc", v.disc, read_identity);
  f.nested("system", v.system, read_system);
  // Errors of the fixed fields return before the file table is touched, as that part reports
  // outside Fields.
  if (const auto& error = f.error()) return std::unexpected(*error);
  auto files = json_object(*doc, "files");
  if (!files) return std::unexpected(files.error());
  // Every entry must be well formed although only CORE.KZ7 is kept.
  for (const auto& [name, item] : (*files)->items()) {
    // The byte 0xFF does not occur in valid UTF-8, so no properly encoded file name is skipped.
    // The repeat itself is reported after the loop, which means a malformed entry is reported
    // first.
    if (name.starts_with('\xff')) continue;  // the repeated-key mark
    auto identity = read_identity(item);
    if (!identity) return std::unexpected(fmt::format("files {}: {}", name, identity.error()));
    // The match is exact, with the leading slash and the ISO 9660 version suffix; any other
    // spelling leaves core unset, and parse_pinned_identity then fails.
    if (name == "/CORE.KZ7;1") v.core = std::move(*identity);
  }
  if (has_repeated_key(**files)) return std::unexpected(std::string("files lists an entry twice"));
  return v;
}

std::expected<NativeJson, std::string> read_native_document(std::string_view text) {
  auto doc = parse_json_strict(text);
  if (!doc) return std::unexpected(doc.error());
  NativeJson v;
  Fields f(*doc);
  f.u64("native_elf_size", v.native_elf_size);
  f.text("native_elf_sha256", v.native_elf_sha256);
  f.u32("entry_address", v.entry_address);
  if (const auto& error = f.error()) return std::unexpected(*error);
  // The records are read apart from Fields, whose error has to be checked first to keep the rule
  // that the first one wins.
  auto records = read_records(*doc);
  if (!records) return std::unexpected(records.error());
  v.records = std::move(*records);
  return v;
}

}  // namespace

std::expected<PinnedIdentity, std::string> parse_pinned_identity(std::string_view disc_document,
                                                                 std::string_view native_document) {
  auto disc = read_disc_document(disc_document);
  if (!disc) return std::unexpected(fmt::format("usa-v2.00.json: {}", disc.error()));
  auto native = read_native_document(native_document);
  if (!native) return std::unexpected(fmt::format("usa-v2.00-native.json: {}", native.error()));
  auto& core = disc->core;
  if (!core) return std::unexpected(std::string("usa-v2.00.json has no CORE.KZ7 entry"));
  // The ELF's size and digest are copied, not moved, because native goes into the result whole and
  // unpack_core reads both from there.
  IdentityJson elf{native->native_elf_size, native->native_elf_sha256};
  return PinnedIdentity{std::move(disc->disc), std::move(*core), std::move(elf), std::move(disc->system),
                        std::move(*native)};
}

std::expected<PinnedIdentity, std::string> load_pinned_identity() {
  // The documents are parsed anew on every call; a caller that needs the identity often should
  // keep the result.
  return parse_pinned_identity(embedded_disc_document(), embedded_native_document());
}

std::string digest_hex(const platform::Sha256::Digest& digest) { return core::hex_text(digest); }

}  // namespace velorum::disc
