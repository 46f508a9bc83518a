/*
 * Moves documents between TOML text, toml++ tables and JSON values, and reports failures as text.
 * Reading goes through parse_toml and then toml_to_json; the way back is json_to_toml and then
 * toml_text. Both conversions recurse through nested tables and arrays. The round trip is not
 * exact: a date or time becomes a JSON string and returns to TOML as a quoted string.
 */
#include "settings/toml_document.h"

#include <limits>
#include <sstream>

#include <fmt/format.h>

namespace velorum::settings {
namespace {

std::string describe(const toml::parse_error& error) {
  return fmt::format("{} (line {}, column {})", error.description(), error.source().begin.line,
                     error.source().begin.column);
}

// Uses the library's own stream output, which gives dates and times in TOML notation.
template <typename T>
std::string streamed(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// Calls itself for each table entry and array element, so the depth of recursion follows the
// nesting of the document. A node of no type becomes null, which json_to_toml would refuse.
nlohmann::json node_to_json(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::table: {
      auto object = nlohmann::json::object();
      for (auto&& [key, value] : *node.as_table()) object[std::string(key.str())] = node_to_json(value);
      return object;
    }
    case toml::node_type::array: {
      auto array = nlohmann::json::array();
      for (const auto& element : *node.as_array()) array.push_back(node_to_json(element));
      return array;
    }
    case toml::node_type::string:
      return node.as_string()->get();
    case toml::node_type::integer:
      return node.as_integer()->get();
    case toml::node_type::floating_point:
      return node.as_floating_point()->get();
    case toml::node_type::boolean:
      return node.as_boolean()->get();
    case toml::node_type::date:
      return streamed(node.as_date()->get());
    case toml::node_type::time:
      return streamed(node.as_time()->get());
    case toml::node_type::date_time:
      return streamed(node.as_date_time()->get());
    case toml::node_type::none:
      break;
  }
  return nullptr;
}

// Where a converted value goes: under a key of a table, or at the end of an array.
struct TableSlot {
  // Both members are references, so a slot must be used while its table and key are alive; convert
  // puts its value before it returns.
  toml::table& table;
  const std::string& key;
  template <typename T>
  void operator()(T&& value) {
    table.insert_or_assign(key, std::forward<T>(value));
  }
};
struct ArraySlot {
  toml::array& array;
  template <typename T>
  void operator()(T&& value) {
    array.push_back(std::forward<T>(value));
  }
};

// Declared ahead because object_to_table and convert call each other.
template <typename Slot>
std::expected<void, std::string> convert(const nlohmann::json& value, Slot put);

std::expected<toml::table, std::string> object_to_table(const nlohmann::json& object) {
  toml::table table;
  for (const auto& [key, value] : object.items()) {
    auto done = convert(value, TableSlot{table, key});
    // Each level puts its key in front, so a null at b inside a reads "a: b: a null value has no
    // TOML form". Array elements add no index; their error passes through unchanged.
    if (!done) return std::unexpected(fmt::format("{}: {}", key, done.error()));
  }
  return table;
}

// Puts exactly one value into the slot on success and none on failure. A nested table or array is
// built completely before it is put, so a fault deep inside leaves no half-filled child behind.
template <typename Slot>
std::expected<void, std::string> convert(const nlohmann::json& value, Slot put) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      auto table = object_to_table(value);
      if (!table) return std::unexpected(table.error());
      put(std::move(*table));
      return {};
    }
    case nlohmann::json::value_t::array: {
      toml::array array;
      for (const auto& element : value) {
        auto done = convert(element, ArraySlot{array});
        if (!done) return done;
      }
      put(std::move(array));
      return {};
    }
    case nlohmann::json::value_t::string:
      put(value.get<std::string>());
      return {};
    case nlohmann::json::value_t::boolean:
      put(value.get<bool>());
      return {};
    case nlohmann::json::value_t::number_integer:
      put(value.get<std::int64_t>());
      return {};
    // The JSON parser stores non-negative integers as unsigned, so an ordinary 7 comes this way
    // too. toml++ holds integers as signed 64-bit: 9223372036854775807 passes, and one more is
    // refused here because the cast would turn it negative.
    case nlohmann::json::value_t::number_unsigned: {
      auto n = value.get<std::uint64_t>();
      if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(fmt::format("the integer {} is too large for TOML", n));
      }
      put(static_cast<std::int64_t>(n));
      return {};
    }
    case nlohmann::json::value_t::number_float:
      put(value.get<double>());
      return {};
    // Null ends here as an error, so a key is not silently dropped.
    default:
      return std::unexpected(std::string("a null value has no TOML form"));
  }
}

}  // namespace

// toml++ throws or returns a result depending on how it is built; both branches give the caller
// the same table or the same error text.
std::expected<toml::table, std::string> parse_toml(std::string_view text) {
#if TOML_EXCEPTIONS
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    return std::unexpected(describe(error));
  }
#else
  auto result = toml::parse(text);
  if (!result) return std::unexpected(describe(result.error()));
  return std::move(result).table();
#endif
}

nlohmann::json toml_to_json(const toml::table& table) { return node_to_json(table); }

std::expected<toml::table, std::string> json_to_toml(const nlohmann::json& document) {
  // The check comes first because items() would also walk an array, using the indexes as keys.
  if (!document.is_object()) return std::unexpected(std::string("the document is not a table"));
  return object_to_table(document);
}

std::string toml_text(const toml::table& table) {
  std::ostringstream out;
  out << toml::toml_formatter{table} << '\n';
  return out.str();
}

}  // namespace velorum::settings
