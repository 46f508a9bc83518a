#pragma once
// settings.toml: the exact text the launcher writes, the tolerant reader, the
// schema steps that bring older files forward, and what is done with a file
// that cannot be used (left alone, moved aside as .bad without ever replacing
// an earlier one, or copied aside).
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/version.h"
#include "settings/settings.h"

namespace velorum::settings {

struct SettingsFileError {
  enum class Kind { InvalidToml, NewerSchema, Io };
  Kind kind = Kind::Io;
  std::string message;       // the reader's or the OS's text
  std::uint32_t schema = 0;  // NewerSchema only
  std::string text() const;
};

// Settings read from a file, and one note per line for the launcher log.
struct LoadedSettings {
  Settings settings;
  std::vector<std::string> notes;
};

inline constexpr std::uint32_t kSettingsSchema = 7;
// The launcher writes a settings file of well under 4 KiB, and no hand edit
// makes one of a megabyte; a larger file is not read at all, so that a huge or
// wrong file cannot hold the start-up up for seconds before any window.
inline constexpr std::size_t kSettingsFileLimit = std::size_t{1024} * 1024;

const core::DocumentSchema& settings_schema();

// Never fails: every problem ends in the defaults and a note.
LoadedSettings load_settings(const std::filesystem::path& file);
std::expected<LoadedSettings, SettingsFileError> parse_settings(std::string_view text);
std::string write_settings_file(const Settings& settings);
// Writes the whole file through a temporary beside it, flushed before the rename.
std::expected<void, SettingsFileError> save_settings_file(const std::filesystem::path& file, const Settings& settings);

// The text as a TOML basic string, quotes included; control characters as \uXXXX.
std::string toml_string(std::string_view text);

}  // namespace velorum::settings
