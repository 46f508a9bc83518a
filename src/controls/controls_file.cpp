/*
 * Reads, checks and writes the player's bindings as text, and decides at start-up what becomes of
 * a file that cannot be used. Text passes through split_lines, cut_comment and parse_controls,
 * which stops at the first fault and otherwise lays the lists it read over the built-in bindings.
 * load_controls puts the file checks in front of that, and load_controls_at_startup turns its
 * result into a ControlsState. After a failed load the start-up path reads the file again to tell
 * a newer schema from damage. A damaged file is copied aside by keep_damaged_copy and itself left
 * in place.
 */
#include "controls/controls_file.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "controls/sources.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/files.h"
#include "settings/toml_document.h"

namespace velorum::controls {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeader = "# Velorum controls. Read by the game when it starts.";

ControlsError error_at(std::uint64_t line, std::string message) { return ControlsError{std::move(message), line}; }

// The line without its comment: a '#' outside double quotes ends it.
std::string_view cut_comment(std::string_view line) {
  bool in_quotes = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The flag flips at each quote, so in `a = "x#y" # note` the first '#' stays and the second
    // one cuts. After an unclosed quote a '#' no longer cuts.
    if (line[i] == '"') in_quotes = !in_quotes;
    if (line[i] == '#' && !in_quotes) return line.substr(0, i);
  }
  return line;
}

// The lines at each line feed, a carriage return before it dropped; no empty
// line after a final line feed.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b"; blank
  // lines in between are kept, because parse_controls counts the entries to get its line numbers.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return lines;
}

// A bare quoted string counts as a list of one, so `key = "x"` and `key = ["x"]` read the same.
ControlsResult<std::vector<std::string>> read_value(std::uint64_t line, std::string_view value) {
  if (!value.starts_with('[')) {
    auto source = read_quoted_source(line, value);
    if (!source) return std::unexpected(source.error());
    return std::vector<std::string>{std::move(*source)};
  }
  if (value.size() < 2 || !value.ends_with(']')) return std::unexpected(error_at(line, "list is not closed with ']'"));
  const std::string_view inner = value.substr(1, value.size() - 2);
  // An empty list has to be caught here: parse_source_list would take the empty text as one
  // element and refuse it for its missing quotes.
  if (core::trim_white_space(inner).empty()) return std::vector<std::string>{};
  return parse_source_list(line, inner);
}

}  // namespace

ControlsResult<std::string> read_quoted_source(std::uint64_t line, std::string_view text) {
  // The length check stops a lone quote character from passing as both the opening and the closing
  // quote.
  if (text.size() < 2 || !text.starts_with('"') || !text.ends_with('"')) {
    return std::unexpected(error_at(line, fmt::format("source must be in double quotes: {}", text)));
  }
  const std::string_view inner = text.substr(1, text.size() - 2);
  // There are no escapes in this dialect, so a quote inside the text is a fault and not part of a
  // source.
  if (inner.find('"') != std::string_view::npos) return std::unexpected(error_at(line, "strings cannot contain '\"'"));
  return std::string(inner);
}

ControlsResult<std::vector<std::string>> parse_source_list(std::uint64_t line, std::string_view inner) {
  std::vector<std::string> sources;
  for (;;) {
    // The split does not look at quotes: `"a,b"` becomes `"a` and `b"`, and the first piece is
    // refused. A comma after the last element leaves an empty piece, which is refused too.
    const std::size_t comma = inner.find(',');
    auto source = read_quoted_source(line, core::trim_white_space(inner.substr(0, comma)));
    if (!source) return std::unexpected(source.error());
    sources.push_back(std::move(*source));
    if (comma == std::string_view::npos) return sources;
    inner.remove_prefix(comma + 1);
  }
}

ControlsResult<Bindings> parse_controls(std::string_view text) {
  bool in_bindings = false;
  bool schema_seen = false;
  std::uint64_t number = 0;
  // Holds just what the text lists. The built-in bindings are kept out until the end, so that the
  // duplicate check below does not take a default for an earlier line.
  Bindings read;
  for (const std::string_view raw : split_lines(text)) {
    const std::string_view line = core::trim_white_space(cut_comment(raw));
    // Counted before blank lines are skipped, so the number in an error matches the line in the
    // file, starting at 1.
    ++number;
    if (line.empty()) continue;
    if (line.starts_with('[')) {
      if (line.size() < 2 || !line.ends_with(']')) return std::unexpected(error_at(number, "malformed table header"));
      const std::string_view name = line.substr(1, line.size() - 2);
      if (name != "bindings") return std::unexpected(error_at(number, fmt::format("unknown table '{}'", name)));
      in_bindings = true;
      continue;
    }
    // Only the first '=' splits the line, which leaves those in source options alone: `l2 = "x |
    // deadzone=0.100"` has the key `l2` and keeps `deadzone=0.100` in its value.
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return std::unexpected(error_at(number, "expected 'key = value'"));
    const std::string_view key = core::trim_white_space(line.substr(0, equals));
    const std::string_view value = core::trim_white_space(line.substr(equals + 1));
    // The schema line must come before [bindings]; after that header, keys are looked up as
    // actions.
    if (!in_bindings) {
      if (key != "schema") {
        return std::unexpected(error_at(number, fmt::format("unknown key '{}' outside [bindings]", key)));
      }
      // This compares text, not numbers, so `01`, `+1` and `"1"` are refused along with other
      // schemas.
      if (value != "1") return std::unexpected(error_at(number, "schema must be exactly 1"));
      schema_seen = true;
      continue;
    }
    if (!is_action(key)) return std::unexpected(error_at(number, fmt::format("unknown input '{}'", key)));
    if (read.contains(key)) return std::unexpected(error_at(number, fmt::format("input '{}' appears twice", key)));
    auto sources = read_value(number, value);
    if (!sources) return std::unexpected(sources.error());
    if (auto valid = validate_binding(number, key, is_stick_action(key), *sources); !valid) {
      return std::unexpected(valid.error());
    }
    read.emplace(key, std::move(*sources));
  }
  if (!schema_seen) return std::unexpected(error_at(0, "schema = 1 is required"));
  Bindings bindings = default_bindings();
  // A listed action replaces its built-in list whole, without merging; actions the text leaves out
  // keep their defaults.
  for (auto& [action, sources] : read) bindings[action] = std::move(sources);
  return bindings;
}

LoadedControls load_controls(const fs::path& file) {
  std::error_code status_error;
  if (fs::status(file, status_error).type() == fs::file_type::not_found) return ControlsMissing{};
  // Asking for one byte more than the limit is what shows a file to be too large: 1048576 bytes
  // pass, 1048577 do not.
  auto text = platform::read_regular_file(file, kControlsFileLimit + 1);
  // The platform's text already names the file.
  if (!text) return ControlsLoadError{text.error()};
  if (text->size() > kControlsFileLimit)
    return ControlsLoadError{
        fmt::format("{}: the file is larger than {} bytes", core::path_text(file), kControlsFileLimit)};
  // Text that sanitizing would change is refused instead of repaired, so that no altered source
  // gets into the map.
  if (core::sanitize_utf8(*text) != *text) {
    return ControlsLoadError{fmt::format("{}: the file is not UTF-8 text", core::path_text(file))};
  }
  auto parsed = parse_controls(*text);
  if (!parsed)
    return ControlsLoadError{fmt::format("{}: {}", core::path_text(file), format_controls_error(parsed.error()))};
  return std::move(*parsed);
}

std::string write_controls(const Bindings& bindings) {
  std::string text = fmt::format("{}\nschema = {}\n\n[bindings]\n", kHeader, kControlsSchema);
  // Going by kActions and not by the map gives a fixed line order. An action without an entry is
  // written as an empty list, since leaving its line out would bring the built-in sources back at
  // the next read.
  for (const std::string_view action : kActions) {
    const auto it = bindings.find(action);
    std::vector<std::string> quoted;
    if (it != bindings.end()) {
      for (const std::string& source : it->second) quoted.push_back(fmt::format("\"{}\"", source));
    }
    text += fmt::format("{} = [{}]\n", action, fmt::join(quoted, ", "));
  }
  return text;
}

std::expected<void, std::string> save_controls(const fs::path& file, const Bindings& bindings) {
  // A bare file name has no folder to create.
  if (file.has_parent_path()) {
    if (auto created = core::ensure_folder(file.parent_path()); !created) return std::unexpected(created.error());
  }
  return platform::replace_file(file, write_controls(bindings));
}

namespace {

// Every copy's name begins so; the time follows.
std::string damaged_copy_prefix() { return fmt::format("{}.bak-corrupt-", "controls.toml"); }

}  // namespace

std::string damaged_copy_name(std::uint64_t unix_seconds) {
  return fmt::format("{}{}", damaged_copy_prefix(), unix_seconds);
}

namespace {

// A copy of a damaged file in the folder that holds exactly these bytes: the
// first by name, if any. Copies are compared by size first, and only copies
// the launcher would itself make (no larger than the read cap) are read.
std::optional<fs::path> equal_damaged_copy(const fs::path& folder, std::string_view bytes) {
  const std::string prefix = damaged_copy_prefix();
  std::vector<fs::path> same_size;
  std::error_code error;
  // The error-code forms keep a folder that cannot be listed from throwing; the search then ends
  // with what it has found so far.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (!core::path_text(it->path().filename()).starts_with(prefix)) continue;
    std::error_code entry_error;
    // is_regular_file follows links, so symlinks need a check of their own.
    if (!it->is_regular_file(entry_error) || it->is_symlink(entry_error)) continue;
    if (it->file_size(entry_error) == bytes.size() && !entry_error) same_size.push_back(it->path());
  }
  // Directory order is unspecified; sorting makes the choice among equal copies repeatable.
  std::ranges::sort(same_size);
  for (const auto& copy : same_size) {
    // A failed read holds no text and compares unequal, so an unreadable copy is passed over.
    if (platform::read_regular_file(copy, kControlsFileLimit + 1) == std::string(bytes)) return copy;
  }
  return std::nullopt;
}

}  // namespace

std::expected<DamagedCopy, std::string> keep_damaged_copy(const fs::path& file) {
  auto bytes = platform::read_regular_file(file, kControlsFileLimit + 1);
  if (!bytes) return std::unexpected(bytes.error());
  const bool whole = bytes->size() <= kControlsFileLimit;
  // Cut before the search, so that an oversized file still matches the shortened copy an earlier
  // start made of it.
  if (!whole) bytes->resize(kControlsFileLimit);
  // For a bare file name the parent path is empty and could not be listed, so the current folder
  // is named outright.
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  if (auto equal = equal_damaged_copy(folder, *bytes)) return DamagedCopy{std::move(*equal), whole};
  const fs::path copy = folder / damaged_copy_name(core::unix_seconds());
  if (auto written = platform::replace_file(copy, *bytes); !written) return std::unexpected(written.error());
  return DamagedCopy{copy, whole};
}

ControlsState load_controls_at_startup(const fs::path& file, const core::DataDirs& log_dirs) {
  ControlsState state;
  auto loaded = load_controls(file);
  // A freshly made state already holds the built-in bindings, so a missing file needs nothing more
  // and writes no log line.
  if (std::holds_alternative<ControlsMissing>(loaded)) return state;
  if (auto* bindings = std::get_if<Bindings>(&loaded)) {
    state.bindings = std::move(*bindings);
    return state;
  }
  const std::string& error = std::get<ControlsLoadError>(loaded).text;
  std::string again = platform::read_regular_file(file, kControlsFileLimit + 1).value_or("");
  // Content that is too large or not UTF-8 is emptied, so no schema is found in it and the file
  // goes on to be treated as damaged.
  if (again.size() > kControlsFileLimit || core::sanitize_utf8(again) != again) again.clear();
  const auto document = settings::parse_toml(again);
  if (document) {
    // The strict parser above refuses a newer file with an ordinary error, so the schema is looked
    // up here with a full TOML parser. `schema = 2` sets `newer`; `schema = 1` with a faulty line,
    // or `schema = "2"`, goes on to the copy.
    if (const auto schema = (*document)["schema"].value_exact<std::int64_t>(); schema && *schema >= 2) {
      core::append_log_line(log_dirs,
                            fmt::format("controls: {}; the file is from a newer launcher and is kept", error));
      state.newer = true;
      return state;
    }
  }
  std::error_code status_error;
  // The file may have gone since the load. Without it there is nothing to copy, and
  // damaged_without_copy stays unset.
  const auto status = fs::status(file, status_error);
  if (status_error || status.type() == fs::file_type::not_found) {
    core::append_log_line(log_dirs, fmt::format("controls: {}; built-in bindings used", error));
    return state;
  }
  if (auto copy = keep_damaged_copy(file)) {
    core::append_log_line(log_dirs,
                          copy->whole ? fmt::format("controls: {}; copy kept at {}", error, core::path_text(copy->path))
                                      : fmt::format("controls: {}; a copy of its first {} bytes kept at {}", error,
                                                    kControlsFileLimit, core::path_text(copy->path)));
  } else {
    // Without its copy the player's file must not be replaced: the first save
    // tries the copy again and stops when it still fails.
    core::append_log_line(log_dirs, fmt::format("controls: {}; the file could not be copied aside ({}) and is kept "
                                                "until a copy can be made",
                                                error, copy.error()));
    state.damaged_without_copy = file;
  }
  return state;
}

std::optional<std::pair<std::string, std::string>> game_controls_variable(const core::UserDirs& dirs) {
  const fs::path file = core::controls_file_path(dirs);
  std::error_code error;
  // With an error code exists does not throw; a failed check gives false and so no variable.
  if (!fs::exists(file, error)) return std::nullopt;
  return std::pair<std::string, std::string>{"KZ7_CONTROLS_FILE", core::path_text(file)};
}

}  // namespace velorum::controls
