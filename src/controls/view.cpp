/*
 * Builds the page's rows by walking a fixed button table and looking each id up in the bindings. A
 * button's source list yields a short label for its first source and the names of its first xinput
 * and key sources, and a finished row can then be turned into JSON. The same table decides which
 * ids have a display name and so may be rebound.
 */
#include "controls/view.h"

#include <algorithm>
#include <array>
#include <utility>

#include "controls/edits.h"
#include "controls/sources.h"

namespace velorum::controls {

namespace {

using nlohmann::json;

// The order here is the row order, and ids are matched byte for byte.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kButtonNames = {{
    {"dpad_up", "D-pad up"},
    {"dpad_right", "D-pad right"},
    {"dpad_down", "D-pad down"},
    {"dpad_left", "D-pad left"},
    {"cross", "Cross"},
    {"circle", "Circle"},
    {"square", "Square"},
    {"triangle", "Triangle"},
    {"l1", "L1"},
    {"r1", "R1"},
    {"l2", "L2"},
    {"r2", "R2"},
    {"l3", "L3"},
    {"r3", "R3"},
    {"select", "Select"},
    {"start", "Start"},
}};

// A name without an entry is shown unchanged, so "A" stays "A".
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kShortLabels = {{
    {"Back", "Select"},
    {"LThumb", "L3"},
    {"RThumb", "R3"},
    {"DpadUp", "Up"},
    {"DpadDown", "Down"},
    {"DpadLeft", "Left"},
    {"DpadRight", "Right"},
    {"Backspace", "Bksp"},
}};

// Null marks a missing value and keeps it apart from an empty text.
json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

}  // namespace

// The returned view points at a string literal, so it stays valid after the call.
std::optional<std::string_view> control_display_name(std::string_view id) {
  const auto it = std::ranges::find(kButtonNames, id, &std::pair<std::string_view, std::string_view>::first);
  return it == kButtonNames.end() ? std::nullopt : std::optional(it->second);
}

bool is_rebindable_control(std::string_view id) { return control_display_name(id).has_value(); }

// Cuts after the first colon, then looks for a shorter wording: "xinput:LThumb" gives "L3",
// "key:Enter" gives "Enter".
std::string source_label(const std::optional<std::string>& first_source) {
  if (!first_source) return "-";
  const std::string& source = *first_source;
  const std::size_t colon = source.find(':');
  const std::string_view name =
      colon == std::string::npos ? std::string_view(source) : std::string_view(source).substr(colon + 1);
  const auto it = std::ranges::find(kShortLabels, name, &std::pair<std::string_view, std::string_view>::first);
  return std::string(it == kShortLabels.end() ? name : it->second);
}

// None means that no source has the family; an empty text means that the input is the bare family,
// without a colon. Options are dropped first, so "xinput:RY | invert=true" gives "RY".
std::optional<std::string> binding_entries(const std::vector<std::string>& sources, std::string_view family) {
  const auto it = std::ranges::find_if(sources, [&](const std::string& s) { return source_family(s) == family; });
  if (it == sources.end()) return std::nullopt;
  const std::string input = source_input(*it);
  const std::size_t colon = input.find(':');
  return colon == std::string::npos ? std::string() : input.substr(colon + 1);
}

std::vector<BindingRow> binding_rows(const Bindings& bindings) {
  std::vector<BindingRow> rows;
  for (const auto& [id, name] : kButtonNames) {
    BindingRow row;
    row.id = id;
    row.name = name;
    // Without an entry in the map the sources stay empty, which makes the label "-" and leaves
    // both family names unset.
    if (const auto* sources = binding_sources(bindings, id)) row.sources = *sources;
    row.binding = source_label(row.sources.empty() ? std::nullopt : std::optional(row.sources.front()));
    row.xinput = binding_entries(row.sources, "xinput");
    row.key = binding_entries(row.sources, "key");
    row.is_default = is_default_binding(bindings, id);
    rows.push_back(std::move(row));
  }
  return rows;
}

json binding_row_json(const BindingRow& row) {
  return json{{"binding", row.binding},
              {"id", row.id},
              {"is_default", row.is_default},
              {"key", optional_text(row.key)},
              {"name", row.name},
              {"sources", row.sources},
              {"xinput", optional_text(row.xinput)}};
}

}  // namespace velorum::controls
