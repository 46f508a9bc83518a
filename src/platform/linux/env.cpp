/*
 * Reads, sets and lists the process's environment variables, and finds the default roaming and
 * local folders through xdg_folder. The readers build on env_text, which tells an unset variable
 * from an empty one; env_folder treats both as absent.
 */
#include "platform/env.h"

#include "platform/linux/xdg.h"

#include <cstdlib>

#include "platform/lossy_utf8.h"

extern char** environ;

namespace velorum::platform {

std::optional<std::string> env_text(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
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

// Exactly "1" switches on; "true", an empty value and an unset variable all count as off.
bool env_switch(std::string_view name) { return env_text(name) == "1"; }

void set_env(std::string_view name, std::string_view value) {
  ::setenv(std::string(name).c_str(), std::string(value).c_str(), 1);
}

void unset_env(std::string_view name) { ::unsetenv(std::string(name).c_str()); }

std::vector<std::string> env_names() {
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const std::string_view name = text.substr(0, text.find('='));
    // A name that lossy_utf8 would alter is left out, so the listed names are exact.
    if (lossy_utf8(name) == name) names.emplace_back(name);
  }
  return names;
}

}  // namespace velorum::platform

namespace velorum::platform {

std::optional<std::filesystem::path> default_roaming_folder() {
  return detail::xdg_folder("XDG_CONFIG_HOME", ".config");
}
std::optional<std::filesystem::path> default_local_folder() {
  return detail::xdg_folder("XDG_DATA_HOME", ".local/share");
}

}  // namespace velorum::platform
