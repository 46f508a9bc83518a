#pragma once
// What the page reads of the controls library's records: the Controls page's
// view, the gamepad status and the events of the gamepad thread.
#include <nlohmann/json.hpp>

#include <vector>

#include "controls/actions.h"
#include "controls/pad_service.h"
#include "controls/view.h"
#include "settings/settings.h"

namespace velorum::launcher {

// {binding, id, is_default, key, name, sources, xinput}.
nlohmann::json binding_row_json(const controls::BindingRow& row);

// Copies of the rows whose `group` is the string "controls", in order.
std::vector<nlohmann::json> find_group_row(const nlohmann::json& rows);

// {controls, locked, triggers}: the rows, the flag, and the analog rows of the
// settings table (built without monitors).
nlohmann::json controls_payload(const settings::Settings& settings, const controls::Bindings& bindings, bool locked);

// {available, connected, count, error, kind, name, player_index}.
nlohmann::json pad_status_payload(const controls::PadStatus& status);

// {"sources": {name: 0..1}, "sticks": {"left": {"x", "y"}, "right": {"x", "y"}}}.
nlohmann::json pad_live_payload(const controls::PadLive& live);

}  // namespace velorum::launcher
