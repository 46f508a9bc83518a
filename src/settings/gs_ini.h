#pragma once
// The renderer INI (kz7-gs.ini) of one game start: every row of the GS table
// written "always", the "when-set" rows changed from their default, and the
// folders the launcher supplies, in the table's order within fixed sections.
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace velorum::settings {

// Row id -> value text.
using GsValues = std::map<std::string, std::string>;

// The INI text with LF line ends, or the first refusal met: the renderer
// values by id, then the launcher values by id, then the defaults of the
// carried "when-set" rows.
std::expected<std::string, std::string> gs_ini_text(const GsValues& renderer_values, const GsValues& launcher_values);

// Every LF preceded by a CR.
std::string to_crlf(std::string_view text);

// Writes to_crlf(text) through "<path>.tmp", creating a missing folder first,
// so the path never holds a half-written INI.
std::expected<void, std::string> write_ini_file(const std::filesystem::path& path, std::string_view text);

}  // namespace velorum::settings
