/*
 * Reads and writes three-part release numbers, and brings JSON documents up to the schema number
 * the program expects. Checking a document sorts it into current, older or newer, or an error;
 * migration starts from that answer and runs one step per schema number, changing the document in
 * place. The new number is written only after the last step has succeeded.
 */
#include "core/version.h"

#include <charconv>

#include <fmt/format.h>

namespace velorum::core {
namespace {

std::optional<std::uint32_t> parse_part(std::string_view part) {
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  // With only digits left, overflow is what can still fail: "4294967296" is refused. Leading zeros
  // are accepted, so "01" is 1.
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> schema_number(const nlohmann::json& value) {
  // The JSON library also reports unsigned values as integers, so they are taken first; read as
  // signed, a very large one would not fit. Fractions such as 2.0 match neither branch and are
  // refused.
  if (value.is_number_unsigned()) {
    auto n = value.get<std::uint64_t>();
    if (n <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(n);
    return std::nullopt;
  }
  if (value.is_number_integer()) {
    auto n = value.get<std::int64_t>();
    if (n >= 0 && n <= 0xFFFFFFFF) return static_cast<std::uint32_t>(n);
  }
  return std::nullopt;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  std::uint32_t parts[3];
  for (int i = 0; i < 3; ++i) {
    auto dot = text.find('.');
    if ((i < 2) != (dot != std::string_view::npos)) return std::nullopt;
    auto value = parse_part(text.substr(0, dot));
    if (!value) return std::nullopt;
    parts[i] = *value;
    text = i < 2 ? text.substr(dot + 1) : std::string_view{};
  }
  return Version{parts[0], parts[1], parts[2]};
}

std::string version_text(const Version& v) { return fmt::format("{}.{}.{}", v.major, v.minor, v.patch); }

std::expected<SchemaState, std::string> check_schema(const DocumentSchema& schema, const nlohmann::json& document) {
  // A document without the key, or one that is not an object, counts as schema 0. With `first` at
  // 1 or higher and below `current`, that ends in the error below.
  std::uint32_t n = 0;
  if (document.is_object()) {
    if (auto it = document.find(schema.key); it != document.end()) {
      auto number = schema_number(*it);
      if (!number) return std::unexpected(fmt::format("{}: {} is not a schema number", schema.document, schema.key));
      n = *number;
    }
  }
  if (n > schema.current) return SchemaState{SchemaState::Kind::Newer, n};
  if (n == schema.current) return SchemaState{SchemaState::Kind::Current, n};
  if (n < schema.first)
    return std::unexpected(fmt::format("{}: schema {} is below the first schema {}", schema.document, n, schema.first));
  return SchemaState{SchemaState::Kind::Older, n};
}

std::expected<std::uint32_t, std::string> migrate_document(const DocumentSchema& schema, nlohmann::json& document) {
  auto state = check_schema(schema, document);
  if (!state) return std::unexpected(state.error());
  switch (state->kind) {
    case SchemaState::Kind::Current:
      return schema.current;
    case SchemaState::Kind::Newer:
      return std::unexpected(fmt::format("{} is schema {}; not migrated", schema.document, state->schema));
    case SchemaState::Kind::Older:
      break;
  }
  for (std::uint32_t i = state->schema; i < schema.current; ++i) {
    // The position in the list selects the step, so migrations must be in order with one for each
    // schema from `first`. With `first` 1, schema 3 uses index 2. An Older result guarantees i >=
    // first, so the subtraction cannot wrap.
    const std::size_t step = i - schema.first;
    if (step >= schema.migrations.size() || !schema.migrations[step].apply)
      return std::unexpected(fmt::format("{}: no migration from schema {}", schema.document, i));
    // Steps edit the caller's document directly; if a later one fails, the changes of earlier ones
    // remain.
    if (auto done = schema.migrations[step].apply(document); !done)
      return std::unexpected(fmt::format("{} migration {} -> {}: {}", schema.document, i, i + 1, done.error()));
  }
  // Indexing by key throws on JSON values such as arrays or strings, so this is tested after the
  // steps have run.
  if (!document.is_object()) return std::unexpected(fmt::format("{}: the document is not a table", schema.document));
  document[schema.key] = schema.current;
  return state->schema;
}

}  // namespace velorum::core
