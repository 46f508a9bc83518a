#include "platform/env.h"

#include "platform/linux/xdg.h"

#include <cstdlib>

namespace velorum::platform {

std::optional<std::string> env_text(std::string_view name) {
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> env_folder(std::string_view name) {
  auto value = env_text(name);
  if (!value || value->empty()) return std::nullopt;
  return std::filesystem::path(*value);
}

bool env_switch(std::string_view name) { return env_text(name) == "1"; }

void set_env(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

}  // namespace velorum::platform

namespace velorum::platform {

std::optional<std::filesystem::path> default_roaming_folder() {
  return detail::xdg_folder("XDG_CONFIG_HOME", ".config");
}
std::optional<std::filesystem::path> default_local_folder() {
  return detail::xdg_folder("XDG_DATA_HOME", ".local/share");
}

}  // namespace velorum::platform
