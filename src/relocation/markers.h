#pragma once
// The small JSON files that record a finished move beside the data it moved,
// and the README.txt left in a retired 1.2.0 player folder.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/folders.h"
#include "relocation/file_ops.h"

namespace velorum::relocation {

// The only status a marker is written with.
inline constexpr std::string_view kMigrated = "migrated";

// Writes the document, keys in byte order, two-space indented, with no line
// feed at the end, through a temporary file renamed over the marker. The
// marker's folder is made when missing. A failure names the path that failed.
std::expected<void, std::string> write_migration_marker(const fs::path& marker, const nlohmann::json& document);

// The document, or none when the file is missing, unreadable, not JSON or
// holds a key twice.
std::optional<nlohmann::json> read_json_file(const fs::path& file);

// The document of a marker's text: none when it is not JSON or holds a key
// twice.
std::optional<nlohmann::json> parse_json_text(std::string_view text);

// The text of the marker's "status", or none.
std::optional<std::string> read_marker_status(const fs::path& marker);
std::optional<std::string> marker_status(const nlohmann::json& document);

// The text elements of the player-data marker's "rename_pending", as folders;
// none when it is missing or not a list.
std::optional<std::vector<fs::path>> pending_folders(const nlohmann::json& document);

// The marker's text as written.
std::string marker_text(const nlohmann::json& document);

// The seven CR LF lines that tell the player where the files of a retired
// folder went.
std::string readme_text(const core::UserDirs& target, const fs::path& data_root);

}  // namespace velorum::relocation
