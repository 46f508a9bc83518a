/*
 * Parses JSON while a callback watches depth and keys, then reads members with checks on presence,
 * type and range. The parser keeps one value per key, so repeated names are stored inside the
 * object itself under a reserved key. The readers all go through json_member, which consults that
 * entry, so a repeat is an error only when the repeated key is read.
 */
#include "core/json_strict.h"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace velorum::core {
namespace {

// A key no parsed document can hold: parsed keys are always valid UTF-8.
const std::string kRepeatedKeys = "\xff repeated";

}  // namespace

std::expected<Json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth) {
  // Thrown from the parser's callback, which is how a parse is ended early.
  struct TooDeep {};
  // One level per open object; lists push none, so the last level belongs to the object whose keys
  // are being read.
  struct Level {
    std::set<std::string> seen;
    std::vector<std::string> repeated;
  };
  std::vector<Level> levels;
  auto note_keys = [&levels, max_depth](int depth, Json::parse_event_t event, Json& parsed) {
    // The depth given is that of the container the new one opens in.
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    // The outermost container reports depth 0, so with max_depth 64 depths 0 to 63 pass and the
    // 65th level is refused.
    if (opens && static_cast<std::size_t>(depth) >= max_depth) throw TooDeep{};
    switch (event) {
      case Json::parse_event_t::object_start:
        levels.emplace_back();
        break;
      case Json::parse_event_t::key:
        // For {"a":1,"a":2} the second insert fails and "a" goes on the repeated list.
        if (!levels.back().seen.insert(parsed.get<std::string>()).second) {
          levels.back().repeated.push_back(parsed.get<std::string>());
        }
        break;
      case Json::parse_event_t::object_end:
        // At this event parsed is the finished object, and what is added here stays in the result.
        // Code that walks all its keys will meet this entry too.
        if (!levels.back().repeated.empty()) parsed[kRepeatedKeys] = levels.back().repeated;
        levels.pop_back();
        break;
      default:
        break;
    }
    // Returning false would make the parser discard the value.
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), note_keys);
  } catch (const Json::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const TooDeep&) {
    return std::unexpected(fmt::format("nested deeper than {} levels", max_depth));
  }
}

bool has_repeated_key(const Json& object) { return object.is_object() && object.contains(kRepeatedKeys); }

// The pointer leads into object, so it is valid only while that object lives unchanged.
std::expected<const Json*, std::string> json_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::unexpected(fmt::format("expected an object holding {}", key));
  auto it = object.find(key);
  if (it == object.end()) return std::unexpected(fmt::format("missing key {}", key));
  if (auto marks = object.find(kRepeatedKeys); marks != object.end()) {
    for (const auto& name : *marks) {
      if (name.get<std::string>() == key) return std::unexpected(fmt::format("key {} is given twice", key));
    }
  }
  return &*it;
}

std::expected<std::uint64_t, std::string> json_unsigned(const Json& object, std::string_view key, std::uint64_t max) {
  auto member = json_member(object, key);
  if (!member) return std::unexpected(member.error());
  const Json& v = **member;
  // The parser stores whole numbers without a minus sign as unsigned, so -1, 1.0 and "1" are all
  // refused, as is a number too large for 64 bits, which becomes floating point.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) {
    return std::unexpected(fmt::format("{} must be a whole number from 0 to {}", key, max));
  }
  return v.get<std::uint64_t>();
}

std::expected<std::uint32_t, std::string> json_u32(const Json& object, std::string_view key) {
  auto v = json_unsigned(object, key, UINT32_MAX);
  if (!v) return std::unexpected(v.error());
  // The limit passed above ensures that the cast loses nothing.
  return static_cast<std::uint32_t>(*v);
}

std::expected<std::string, std::string> json_text(const Json& object, std::string_view key) {
  auto member = json_member(object, key);
  if (!member) return std::unexpected(member.error());
  if (!(*member)->is_string()) return std::unexpected(fmt::format("{} must be a text", key));
  return (*member)->get<std::string>();
}

std::expected<const Json*, std::string> json_object(const Json& object, std::string_view key) {
  auto member = json_member(object, key);
  // A lookup error skips this test and is returned as it stands.
  if (member && !(*member)->is_object()) return std::unexpected(fmt::format("{} must be an object", key));
  return member;
}

}  // namespace velorum::core
