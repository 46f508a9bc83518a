#pragma once
// Release numbers, and documents that carry a schema number of their own.
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velorum::core {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// The launcher's own version: the log, the about box, version.json, the update
// check, the setup receipt and the achievement service's User-Agent all use it.
inline constexpr Version kLauncherVersion{1, 2, 5};

std::optional<Version> parse_version(std::string_view text);
std::string version_text(const Version& version);

struct Migration {
  std::uint32_t from = 0;
  std::function<std::expected<void, std::string>(nlohmann::json&)> apply;
};

struct DocumentSchema {
  std::string document;
  std::string key;
  std::vector<Migration> migrations;
  std::uint32_t first = 0;
  std::uint32_t current = 0;
};

struct SchemaState {
  enum class Kind { Current, Older, Newer };
  Kind kind = Kind::Current;
  std::uint32_t schema = 0;  // the document's number
  bool operator==(const SchemaState&) const = default;
};

std::expected<SchemaState, std::string> check_schema(const DocumentSchema& schema, const nlohmann::json& document);

// Brings an older document forward step by step; answers the schema it had.
std::expected<std::uint32_t, std::string> migrate_document(const DocumentSchema& schema, nlohmann::json& document);

}  // namespace velorum::core
