#pragma once
// Strict reading of small JSON documents (the disc identity, the setup receipt,
// release and service replies, markers): every field that is read must be
// present once, with the right type and range.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velorum::core {

using Json = nlohmann::json;

// No document read here nests deeper than a few levels; a deeper one is
// refused while it is parsed, before it takes memory level by level.
inline constexpr std::size_t kJsonMaxDepth = 64;

// One JSON value with only white space after it, nested at most `max_depth`
// levels of objects and lists. A key repeated within one object is
// remembered (the parser itself would keep only the last value).
std::expected<Json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth = kJsonMaxDepth);

// True when any key of this object (not of nested ones) appeared twice.
bool has_repeated_key(const Json& object);

// The member under key: absent, repeated or of another kind is an error that
// names the key.
std::expected<const Json*, std::string> json_member(const Json& object, std::string_view key);
std::expected<std::uint64_t, std::string> json_unsigned(const Json& object, std::string_view key,
                                                        std::uint64_t max = UINT64_MAX);
std::expected<std::uint32_t, std::string> json_u32(const Json& object, std::string_view key);
std::expected<std::string, std::string> json_text(const Json& object, std::string_view key);
std::expected<const Json*, std::string> json_object(const Json& object, std::string_view key);

}  // namespace velorum::core
