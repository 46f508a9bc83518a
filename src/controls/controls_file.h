#pragma once
// controls.toml: the player's controls, shared with the game. A small dialect
// of its own that is also valid TOML: a header comment, `schema = 1`, and one
// table `bindings` with one line per action listing quoted source texts.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "controls/actions.h"
#include "controls/controls_state.h"
#include "controls/error.h"
#include "core/folders.h"

namespace velorum::controls {

inline constexpr int kControlsSchema = 1;
// The largest controls file read: a real one is a few hundred bytes.
inline constexpr std::size_t kControlsFileLimit = std::size_t{1024} * 1024;

// The built-in bindings with every action the text lists replaced by its list;
// the first fault, with its file line, otherwise.
ControlsResult<Bindings> parse_controls(std::string_view text);

// One list element: a source between double quotes. `line` only goes into the error.
ControlsResult<std::string> read_quoted_source(std::uint64_t line, std::string_view text);
// The text between the brackets of a non-empty list, split at every comma.
ControlsResult<std::vector<std::string>> parse_source_list(std::uint64_t line, std::string_view inner);

struct ControlsMissing {};
struct ControlsLoadError {
  std::string text;  // "{path}: {reason}"
};
using LoadedControls = std::variant<ControlsMissing, Bindings, ControlsLoadError>;

LoadedControls load_controls(const std::filesystem::path& file);

// The file text: all twenty actions in file order, line feeds only.
std::string write_controls(const Bindings& bindings);

// Creates the folder, writes "controls.toml.tmp" beside the file and renames it
// over the file, so a reader sees the old or the new file whole.
std::expected<void, std::string> save_controls(const std::filesystem::path& file, const Bindings& bindings);

// The start-up policy: missing -> built-in bindings; read -> its bindings; from a
// newer launcher (TOML with an integer schema of 2 or more) -> built-in bindings,
// read-only, the file untouched; damaged -> a copy beside it, built-in bindings.
// Notes go to the launcher log of `log_dirs`.
ControlsState load_controls_at_startup(const std::filesystem::path& file, const core::DataDirs& log_dirs);

// The name of the copy of a damaged file made at `unix_seconds`.
std::string damaged_copy_name(std::uint64_t unix_seconds);

// What keep_damaged_copy kept: the copy, and whether it holds the whole file.
// A file larger than kControlsFileLimit is never read whole: its copy holds its
// first kControlsFileLimit bytes.
struct DamagedCopy {
  std::filesystem::path path;
  bool whole = true;
};

// Keeps a damaged controls file aside, in its own folder: a copy already there
// with the same bytes serves (any start may find the same damaged file), else
// a new one under the name for the current time. The copy, or its failure.
std::expected<DamagedCopy, std::string> keep_damaged_copy(const std::filesystem::path& file);

// The variable that hands the game its controls file: ("KZ7_CONTROLS_FILE", the
// path as text) while the file exists, none otherwise.
std::optional<std::pair<std::string, std::string>> game_controls_variable(const core::UserDirs& dirs);

}  // namespace velorum::controls
