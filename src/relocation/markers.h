#pragma once
// The small JSON files that record a finished move beside the data it moved,
// and the README.txt left in a retired 1.2.0 player folder.
#include <expected>
#include <optional>
#include <string>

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

// The text of the marker's "status", or none.
std::optional<std::string> read_marker_status(const fs::path& marker);

// The seven CR LF lines that tell the player where the files of a retired
// folder went.
std::string readme_text(const core::UserDirs& target, const fs::path& data_root);

}  // namespace velorum::relocation
