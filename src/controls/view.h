#pragma once
// What the Controls page shows: one row per button with its labels, built
// from the map.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "controls/actions.h"

namespace velorum::controls {

struct BindingRow {
  std::string id;
  std::string name;
  std::string binding;               // the short label of the first source, or "-"
  std::vector<std::string> sources;  // as the map holds them
  std::optional<std::string> xinput;
  std::optional<std::string> key;
  bool is_default = false;
  bool operator==(const BindingRow&) const = default;
};

// The sixteen buttons in page order.
std::vector<BindingRow> binding_rows(const Bindings& bindings);
nlohmann::json binding_row_json(const BindingRow& row);

// The display name of a button id; none for any other id.
std::optional<std::string_view> control_display_name(std::string_view id);
std::string source_label(const std::optional<std::string>& first_source);
// The name of the first source of the family ("xinput" or "key").
std::optional<std::string> binding_entries(const std::vector<std::string>& sources, std::string_view family);
bool is_rebindable_control(std::string_view id);

}  // namespace velorum::controls
