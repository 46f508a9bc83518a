#pragma once
// Environment variables, read as UTF-8 text on every host.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velorum::platform {

// The variable's value, or none when it is unset.
std::optional<std::string> env_text(std::string_view name);

// A variable that names a folder: unset and empty both give none.
std::optional<std::filesystem::path> env_folder(std::string_view name);

// Test switches: on only for the exact value "1".
bool env_switch(std::string_view name);

void set_env(std::string_view name, std::string_view value);

// The names of the process's environment variables, in the order the system
// keeps them; a name that is not valid Unicode is left out.
std::vector<std::string> env_names();
void unset_env(std::string_view name);

}  // namespace velorum::platform

namespace velorum::platform {

// The per-user folders that stand in for APPDATA (roaming settings) and
// LOCALAPPDATA (per-machine data) where the OS does not set them: XDG config
// and data homes on Linux; none on Windows, where the variables always exist.
std::optional<std::filesystem::path> default_roaming_folder();
std::optional<std::filesystem::path> default_local_folder();

}  // namespace velorum::platform
