/*
 * Writes and reads the small JSON records that a move leaves behind, and words the note for a
 * retired folder. Reading goes in layers: the file is read up to a size limit, its text is parsed
 * strictly, and single fields are then picked out with a check of their type. On the reading side
 * a failure comes back as an empty optional without a reason, so a damaged record looks the same
 * as an absent one; writing returns the reason.
 */
#include "relocation/markers.h"

#include <fmt/format.h>

#include "core/json_strict.h"
#include "core/text.h"
#include "platform/files.h"

namespace velorum::relocation {
namespace {

// Markers are a few hundred bytes; a larger file is not one of ours.
constexpr std::size_t kMarkerLimit = std::size_t{1} << 20;

// Each object is checked on its own, so the walk goes down through members and list elements to
// reach a repeat at any depth. A plain value ends it with false.
bool any_repeated_key(const nlohmann::json& value) {
  if (value.is_object()) {
    if (core::has_repeated_key(value)) return true;
    for (const auto& [key, member] : value.items())
      if (any_repeated_key(member)) return true;
  } else if (value.is_array()) {
    for (const auto& member : value)
      if (any_repeated_key(member)) return true;
  }
  return false;
}

}  // namespace

std::expected<void, std::string> write_migration_marker(const fs::path& marker, const nlohmann::json& document) {
  // A bare file name has no parent, and there is then no folder to make.
  if (marker.has_parent_path()) {
    if (auto made = make_folders(marker.parent_path()); !made)
      return std::unexpected(fmt::format("{}: {}", display(marker.parent_path()), made.error()));
  }
  const std::string text = marker_text(document);
  // The platform's replace writes a temporary beside the marker, flushes it
  // and renames it over, so a crash leaves the old marker or the new one.
  if (auto written = platform::replace_file(marker, text); !written) return std::unexpected(written.error());
  return {};
}

std::optional<nlohmann::json> read_json_file(const fs::path& file) {
  auto text = platform::read_bounded_file(file, kMarkerLimit);
  if (!text) return std::nullopt;
  return parse_json_text(*text);
}

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  auto parsed = core::parse_json_strict(text);
  if (!parsed || any_repeated_key(*parsed)) return std::nullopt;
  return std::move(*parsed);
}

std::optional<std::string> read_marker_status(const fs::path& marker) {
  auto document = read_json_file(marker);
  if (!document) return std::nullopt;
  return marker_status(*document);
}

std::optional<std::string> marker_status(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  auto status = document.find("status");
  // The type is checked first because get<std::string> throws on a number or null.
  if (status == document.end() || !status->is_string()) return std::nullopt;
  return status->get<std::string>();
}

std::optional<std::vector<fs::path>> pending_folders(const nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  auto pending = document.find("rename_pending");
  if (pending == document.end() || !pending->is_array()) return std::nullopt;
  std::vector<fs::path> folders;
  // Elements that are not text are skipped: ["C:\\A", 5] gives one folder. An empty list gives an
  // empty vector, which is not the same as none.
  for (const auto& entry : *pending)
    if (entry.is_string()) folders.push_back(core::path_from_text(entry.get<std::string>()));
  return folders;
}

std::string marker_text(const nlohmann::json& document) {
  // nlohmann's objects are ordered maps: the keys come out in byte order.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string readme_text(const core::UserDirs& target, const fs::path& data_root) {
  return fmt::format(
      "Velorum 1.2.1 moved the files of this folder.\r\n"
      "\r\n"
      "- Saves and replays: {}\r\n"
      "- Custom textures: {}\r\n"
      "\r\n"
      "The launcher now uses those folders. This folder is the old copy, kept for safety: nothing in it was "
      "deleted.\r\n"
      "Once your saves show in the launcher (Saves page), you may delete this folder.\r\n",
      display(target.root), display(data_root / "Textures"));
}

}  // namespace velorum::relocation
