/*
 * Builds the renderer's INI text from two maps of values and writes it to disk. gs_ini_text first
 * checks both maps against the GS table, then walks the table to decide which rows are carried and
 * with what value, and lastly groups those entries under their section headers. The first refusal
 * ends the work, so no partial text is returned. The text uses plain LF until write_ini_file
 * converts it and replaces the target.
 */
#include "settings/gs_ini.h"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/folders.h"
#include "platform/files.h"
#include "settings/gs_table.h"

namespace velorum::settings {
namespace {

// Sets the order of sections in the output. Entries are written by looping over this list, so a
// table row in a new section needs that section added here to appear.
constexpr std::array<std::string_view, 4> kSections = {"EmuCore/GS", "EmuCore", "Folders", "KZ7GS"};
constexpr std::string_view kCommentLine =
    "; kz7-gs.ini, written by the Velorum launcher for this game start; changes here are not kept.";

// The views point into the GS table's rows, which live until the program ends.
struct IniEntry {
  std::string_view section;
  std::string_view key;
  std::string value;
};

std::string ini_value(const GsRow& row, const std::string& value) {
  if (row.type != "enum") return value;
  // Values are held by choice name, but the INI needs the choice's own INI text. A name without a
  // match gives an empty value.
  auto it = std::ranges::find(row.choices, value, &GsChoice::name);
  return it != row.choices.end() ? it->ini : std::string();
}

// The checked values of one map, or the first refusal. `allowed` answers the
// refusal of a row that this map may not hold.
template <typename Allowed>
std::expected<GsValues, std::string> checked_values(const GsValues& values, Allowed allowed) {
  GsValues checked;
  for (const auto& [id, value] : values) {
    const GsRow* row = gs_table().find(id);
    if (!row) return std::unexpected(fmt::format("unknown GS setting '{}'", id));
    if (auto refusal = allowed(*row)) return std::unexpected(std::move(*refusal));
    // Keeps the normalized text instead of the input: an integer given as "007" is stored as "7".
    auto accepted = check_row_value(*row, value);
    if (!accepted) return std::unexpected(accepted.error());
    checked.emplace(id, std::move(*accepted));
  }
  return checked;
}

}  // namespace

std::expected<std::string, std::string> gs_ini_text(const GsValues& renderer_values, const GsValues& launcher_values) {
  // The two filters do not overlap: a row written "launcher" is refused among the renderer values,
  // and any other row is refused among the launcher values.
  auto renderer = checked_values(renderer_values, [](const GsRow& row) -> std::optional<std::string> {
    if (row.written == "never" || row.written == "launcher" || row.type == "path") {
      return fmt::format("{} is set by the launcher, not by a user setting", row.id);
    }
    return std::nullopt;
  });
  if (!renderer) return std::unexpected(renderer.error());
  auto launcher = checked_values(launcher_values, [](const GsRow& row) -> std::optional<std::string> {
    if (row.written != "launcher") return fmt::format("{} is not a launcher row", row.id);
    return std::nullopt;
  });
  if (!launcher) return std::unexpected(launcher.error());

  std::vector<IniEntry> entries;
  for (const auto& row : gs_table().rows) {
    if (row.section.empty() || row.key.empty()) continue;
    const std::string* value = nullptr;
    if (row.written == "when-set") {
      auto it = renderer->find(row.id);
      if (it == renderer->end()) continue;
      // The default goes through the same normalization as the chosen value, so equal settings
      // spelled differently compare as equal and the row is left out.
      auto fallback = check_row_value(row, row.default_value);
      if (!fallback) return std::unexpected(fallback.error());
      if (it->second == *fallback) continue;
      value = &it->second;
    } else if (row.written == "launcher") {
      auto it = launcher->find(row.id);
      if (it == launcher->end()) continue;
      value = &it->second;
    } else if (row.written == "always") {
      auto it = renderer->find(row.id);
      value = it != renderer->end() ? &it->second : &row.default_value;
    } else {
      continue;
    }
    entries.push_back({row.section, row.key, ini_value(row, *value)});
  }

  std::string text(kCommentLine);
  text += '\n';
  bool first = true;
  for (std::string_view section : kSections) {
    // The header waits for the section's first entry, so a section without entries leaves no
    // trace. The blank line goes before later headers, not the first.
    bool header = false;
    for (const auto& entry : entries) {
      if (entry.section != section) continue;
      if (!header) {
        text += first ? "" : "\n";
        text += fmt::format("[{}]\n", section);
        header = true;
        first = false;
      }
      text += fmt::format("{} = {}\n", entry.key, entry.value);
    }
  }
  return text;
}

// Expects LF-only input; an existing CR LF would become CR CR LF.
std::string to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::expected<void, std::string> write_ini_file(const std::filesystem::path& path, std::string_view text) {
  // A bare file name has no parent path, so there is no folder to create.
  if (path.has_parent_path()) {
    if (auto made = core::ensure_folder(path.parent_path()); !made) return made;
  }
  return platform::replace_file(path, to_crlf(text));
}

}  // namespace velorum::settings
