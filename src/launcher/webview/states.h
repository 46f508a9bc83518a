#pragma once
// Managed states: one shared value per type, handed to command bodies, event
// handlers and threads that ask for it by type.
#include <cxxabi.h>
#include <fmt/format.h>

#include <cstdlib>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace velorum::launcher::webview {

template <class T>
std::string type_name() {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(typeid(T).name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(typeid(T).name());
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
