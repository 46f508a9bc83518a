/*
 * Turns the records of the controls library into the JSON the page reads. The Controls view joins
 * two sources: the binding rows, and those rows of the settings table that belong to the
 * "controls" group. The gamepad writers each turn one record into one object and keep no state.
 * Optional values are written as null, so the page finds the same keys whatever is set.
 */
#include "launcher/controls_payloads.h"

#include <utility>

#include "controls/edits.h"
#include "launcher/settings_payloads.h"

namespace velorum::launcher {

namespace {

using nlohmann::json;

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

json stick_json(const controls::StickPosition& stick) { return json{{"x", stick.x}, {"y", stick.y}}; }

}  // namespace

json binding_row_json(const controls::BindingRow& row) {
  return json{{"binding", row.binding},
              {"id", row.id},
              {"is_default", row.is_default},
              {"key", optional_text(row.key)},
              {"name", row.name},
              {"sources", row.sources},
              {"xinput", optional_text(row.xinput)}};
}

// Anything but an array gives an empty result, and elements that aren't objects are passed over,
// so odd input leads to fewer rows and not to an exception.
std::vector<json> find_group_row(const json& rows) {
  std::vector<json> found;
  if (!rows.is_array()) return found;
  for (const json& row : rows) {
    if (!row.is_object()) continue;
    const auto group = row.find("group");
    // The order of the tests matters: `get_ref` throws on a value that isn't a string, so the type
    // is checked first.
    if (group != row.end() && group->is_string() && group->get_ref<const std::string&>() == "controls") {
      found.push_back(row);
    }
  }
  return found;
}

json controls_payload(const settings::Settings& settings, const controls::Bindings& bindings, bool locked) {
  // Made an array at once, as a default json value would reach the page as null when there are no
  // rows.
  json controls = json::array();
  for (const controls::BindingRow& row : controls::binding_rows(bindings)) controls.push_back(binding_row_json(row));
  // The analog options come from the bindings, while the other rows are built from `settings`.
  const json table = settings_rows(settings, controls::analog_options(bindings), {});
  json triggers = json::array();
  if (const auto rows = table.find("rows"); rows != table.end()) {
    // The rows are copies made for this loop, so moving them out leaves `table` untouched.
    for (json& row : find_group_row(*rows)) triggers.push_back(std::move(row));
  }
  return json{{"controls", std::move(controls)}, {"locked", locked}, {"triggers", std::move(triggers)}};
}

json pad_status_payload(const controls::PadStatus& status) {
  return json{
      {"available", status.available},
      {"connected", status.connected},
      {"count", status.count},
      {"error", status.error},
      {"kind", status.kind},
      {"name", status.name},
      {"player_index", status.player_index ? json(*status.player_index) : json(nullptr)},
  };
}

json pad_live_payload(const controls::PadLive& live) {
  // An explicit object, so a report without sources is written as {} and not as null.
  json sources = json::object();
  for (const auto& [source, value] : live.sources) sources[source] = value;
  return json{
      {"sources", std::move(sources)},
      {"sticks", {{"left", stick_json(live.left)}, {"right", stick_json(live.right)}}},
  };
}

}  // namespace velorum::launcher
