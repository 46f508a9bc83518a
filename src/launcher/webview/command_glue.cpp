/*
 * Takes typed arguments out of a page's command call and words the errors for those that are
 * missing or of the wrong type. Each taker looks up its key, accepts the value without converting
 * between JSON types, and returns a copy or the error text, which run_command in the header sends
 * as the answer. Long commands are handed to the blocking pool here.
 */
#include "launcher/webview/command_glue.h"

namespace velorum::launcher::webview {

namespace {

std::string_view json_type_name(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return "boolean";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::number_float:
      return "floating point";
    // Signed and unsigned integers both land here.
    default:
      return "integer";
  }
}

// The value under the key, or the framework's error for a missing key.
Outcome<const nlohmann::json*> lookup(const Invocation& call, std::string_view key) {
  // Arguments that are not an object count as having no keys. A key present with null is found,
  // and is left to the taker's type check.
  if (call.args.is_object()) {
    if (auto it = call.args.find(key); it != call.args.end()) return &*it;
  }
  return std::unexpected(argument_error(call, key, fmt::format("missing required key {}", key)));
}

// The number 5 where a text is needed gives the reason: invalid type: integer `5`, expected a
// string.
std::string mismatch(const Invocation& call, std::string_view key, const nlohmann::json& value,
                     std::string_view expected) {
  return argument_error(
      call, key,
      fmt::format("invalid type: {} `{}`, expected {}", json_type_name(value), answer_text(value), expected));
}

}  // namespace

std::string argument_error(const Invocation& call, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, call.command, reason);
}

Outcome<std::string> Text::take(const Invocation& call) const {
  auto value = lookup(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) return std::unexpected(mismatch(call, key, **value, "a string"));
  return (*value)->get<std::string>();
}

Outcome<std::string> SecretText::take(const Invocation& call) const {
  auto value = lookup(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_string()) {
    // Does not go through mismatch, because that quotes the value.
    return std::unexpected(
        argument_error(call, key, fmt::format("invalid type: {}, expected a string", json_type_name(**value))));
  }
  return (*value)->get<std::string>();
}

Outcome<bool> Flag::take(const Invocation& call) const {
  auto value = lookup(call, key);
  if (!value) return std::unexpected(value.error());
  if (!(*value)->is_boolean()) return std::unexpected(mismatch(call, key, **value, "a boolean"));
  return (*value)->get<bool>();
}

Outcome<nlohmann::json> AnyValue::take(const Invocation& call) const {
  auto value = lookup(call, key);
  if (!value) return std::unexpected(value.error());
  // A JSON null passes here; only an absent key fails.
  return **value;
}

void run_long(const Invocation& call, const Glue& glue) {
  // The task copies the call and the glue because it can run after this function has returned. If
  // it cannot be queued, the error is answered here; otherwise the page's call would stay
  // unanswered.
  auto started = call.app.spawn_blocking([call, glue] { glue(call); });
  if (!started) call.responder.error(fmt::format("command {} could not start: {}", call.command, started.error()));
}

}  // namespace velorum::launcher::webview
