#pragma once
// The values the installer records for the launcher, and the keys an old
// per-user install left behind.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velorum::platform {

enum class RegistryHive { Machine, User };

// A value of "Software\Velorum" in the machine-wide store, trailing NUL
// characters dropped; none when missing, of another type or too long.
std::optional<std::string> read_registry_string(std::string_view name);

// "InstallDir" / "PreviousDataDir" when present and not blank, untrimmed.
std::optional<std::string> registry_install_dir();
std::optional<std::string> registry_previous_data_dir();

// The per-user store, for the removal of an old per-user install.
std::optional<std::string> read_user_registry_text(std::string_view key, std::string_view name);
bool user_registry_key_exists(std::string_view key);
std::expected<void, std::string> delete_user_registry_tree(std::string_view key);

// Writes a string value, making the key when missing (installers and tests).
std::expected<void, std::string> write_registry_string(RegistryHive hive, std::string_view key, std::string_view name,
                                                       std::string_view value);

}  // namespace velorum::platform
