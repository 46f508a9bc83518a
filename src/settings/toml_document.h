#pragma once
// TOML documents read into toml++ tables with the reader's faults as text,
// and the plain JSON value model that schema migrations work on.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "settings/toml_library.h"

namespace velorum::settings {

// The document's table, or the reader's description of the fault with its
// line and column.
std::expected<toml::table, std::string> parse_toml(std::string_view text);

// Tables become objects, strings, integers, floats, booleans and arrays stay
// what they are; dates and times become their TOML text.
nlohmann::json toml_to_json(const toml::table& table);

// The way back; fails on a null, which TOML cannot hold, or on a document that
// is not an object.
std::expected<toml::table, std::string> json_to_toml(const nlohmann::json& document);

// The table as TOML text in toml++'s own layout, ending in a line feed.
std::string toml_text(const toml::table& table);

}  // namespace velorum::settings
