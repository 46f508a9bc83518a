#pragma once
// Managed states: one shared value per type, handed to command bodies, event
// handlers and threads that ask for it by type.
#include <fmt/format.h>

#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

namespace velorum::launcher::webview {}  // namespace velorum::launcher::webview

// Outside the project's namespaces, so that the compiler spells a type in
// full: inside them it leaves out the namespaces the two share.
namespace velorum_type_names {
template <class T>
constexpr std::string_view signature() {
  return __PRETTY_FUNCTION__;
}
}  // namespace velorum_type_names

namespace velorum::launcher::webview {

// The type's name as the source spells it, for the error texts. The compiler
// writes it into a function's own signature ("... [with T = name; ...]" from
// GCC, "... [T = name]" from Clang), so no ABI library is needed.
template <class T>
constexpr std::string_view type_name() {
  constexpr std::string_view signature = velorum_type_names::signature<T>();
  constexpr std::string_view marker = "T = ";
  constexpr auto start = signature.find(marker) + marker.size();
  constexpr auto end = signature.find_first_of(";]", start);
  return signature.substr(start, end - start);
}

class StateRegistry {
 public:
  // Managing one type twice is a programming error, reported as such.
  template <class T>
  std::expected<void, std::string> manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    if (!values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second) {
      return std::unexpected(fmt::format("state for type '{}' is already being managed", type_name<T>()));
    }
    return {};
  }

  template <class T>
  std::shared_ptr<T> find() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  template <class T>
  std::expected<std::shared_ptr<T>, std::string> get() const {
    if (auto value = find<T>()) return value;
    return std::unexpected(fmt::format("state() called before manage() for {}", type_name<T>()));
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace velorum::launcher::webview
