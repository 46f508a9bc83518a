#pragma once
// The web-view framework's commands: the glue every command shares: take the arguments in order (page data by
// key, state handles by type), stop at the first that cannot be taken, run the
// body, and turn its outcome into the call's one answer.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "launcher/webview/app.h"
#include "launcher/webview/states.h"

namespace velorum::launcher::webview {

// A body's outcome: its result, or one line of error text.
template <class T>
using Outcome = std::expected<T, std::string>;

// The JSON text of a result. Objects a body builds itself are nlohmann::json,
// whose keys come out in ascending byte order; invalid UTF-8 becomes U+FFFD.
inline std::string answer_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
// A record whose keys keep the order they were written in.
inline std::string answer_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- arguments ----------------------------------------------------------------

std::string argument_error(const Invocation& call, std::string_view key, std::string_view reason);

// Page data: the value under the key, of the JSON type the command needs.
// `json_type` names that type in the page's command list (js/commands.js).
struct Text {
  std::string_view key;
  static constexpr std::string_view json_type = "string";
  using value_type = std::string;
  Outcome<std::string> take(const Invocation& call) const;
};
// A text the player keeps secret: a value of the wrong type is named by its
// type alone, so the error text never repeats it.
struct SecretText {
  std::string_view key;
  static constexpr std::string_view json_type = "string";
  using value_type = std::string;
  Outcome<std::string> take(const Invocation& call) const;
};
struct Flag {
  std::string_view key;
  static constexpr std::string_view json_type = "boolean";
  using value_type = bool;
  Outcome<bool> take(const Invocation& call) const;
};
struct AnyValue {
  std::string_view key;
  static constexpr std::string_view json_type = "any";
  using value_type = nlohmann::json;
  Outcome<nlohmann::json> take(const Invocation& call) const;
};

// The application handle: always there.
struct AppArg {
  using value_type = App;
  Outcome<App> take(const Invocation& call) const { return call.app; }
};

// A managed state, named by its argument key in the error text.
template <class S>
struct StateArg {
  std::string_view key;
  using value_type = std::shared_ptr<S>;
  Outcome<std::shared_ptr<S>> take(const Invocation& call) const {
    if (auto state = call.app.state<S>()) return state;
    return std::unexpected(
        fmt::format("state not managed for field `{}` on command `{}`: {} was never handed to the application", key,
                    call.command, type_name<S>()));
  }
};

// ---- answers --------------------------------------------------------------------

template <class T>
void send_outcome(const Invocation& call, const Outcome<T>& outcome) {
  if (!outcome) {
    call.responder.error(outcome.error());
  } else if constexpr (std::is_void_v<T>) {
    call.responder.ok("null");
  } else {
    call.responder.ok(answer_text(*outcome));
  }
}

// Takes every argument, left to right, stopping at the first failure.
template <class... Taken>
Outcome<std::tuple<Taken...>> take_arguments(const Invocation&, std::tuple<Taken...>&& taken) {
  return std::move(taken);
}

template <class... Taken, class First, class... Rest>
Outcome<std::tuple<Taken..., typename First::value_type, typename Rest::value_type...>> take_arguments(
    const Invocation& call, std::tuple<Taken...>&& taken, const First& first, const Rest&... rest) {
  auto value = first.take(call);
  if (!value) return std::unexpected(std::move(value.error()));
  return take_arguments(call, std::tuple_cat(std::move(taken), std::tuple(std::move(*value))), rest...);
}

// Runs a body for the call and answers it. An exception never crosses a body:
// it becomes the error answer.
template <class Body, class... Takers>
void run_command(const Invocation& call, const Body& body, const Takers&... takers) {
  auto arguments = take_arguments(call, std::tuple<>(), takers...);
  if (!arguments) {
    call.responder.error(arguments.error());
    return;
  }
  try {
    send_outcome(call, std::apply(body, std::move(*arguments)));
  } catch (const std::exception& e) {
    call.responder.error(fmt::format("command {} failed: {}", call.command, e.what()));
  } catch (...) {
    call.responder.error(fmt::format("command {} failed", call.command));
  }
}

enum class Kind { Plain, Long };

// One argument that the page sends: its key and the JSON type it must have.
struct PageArgument {
  std::string_view key;
  std::string_view json_type;
  bool operator==(const PageArgument&) const = default;
};

// What the dispatcher runs for a command, and the page arguments it takes, in
// order; the page's command list is made from these.
struct Glue {
  std::function<void(const Invocation&)> run;
  std::vector<PageArgument> arguments;
  void operator()(const Invocation& call) const { run(call); }
};

template <class Taker>
void note_page_argument(std::vector<PageArgument>& arguments, const Taker& taker) {
  if constexpr (requires { Taker::json_type; }) arguments.push_back({taker.key, Taker::json_type});
}

template <class Body, class... Takers>
Glue command(Body body, Takers... takers) {
  Glue glue{[body = std::move(body), takers...](const Invocation& call) { run_command(call, body, takers...); }, {}};
  (note_page_argument(glue.arguments, takers), ...);
  return glue;
}

// Hands a command to the blocking pool; the UI thread is free at once.
void run_long(const Invocation& call, const Glue& glue);

}  // namespace velorum::launcher::webview
