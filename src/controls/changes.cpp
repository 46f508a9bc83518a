/*
 * Applies the page's changes to the controls and saves them. Each change is an edit run by
 * change_controls on a copy of the bindings; the copy replaces the live ones only after the file
 * is written, so a failure at any step leaves the bindings in memory as they were. Errors come
 * back as text for the page. No lock is taken here, so calls that share a state must not overlap.
 */
#include "controls/changes.h"

#include <fmt/format.h>

#include <utility>

#include "controls/controls_file.h"

namespace velorum::controls {

namespace {

std::string save_failure(std::string_view reason) {
  return fmt::format("The controls file could not be saved: {}", reason);
}

// A damaged file whose copy failed at start-up is copied aside before the save
// replaces it; while the copy fails, the file stays as it is.
ChangeResult keep_damaged_file(ControlsState& state) {
  if (!state.damaged_without_copy) return {};
  std::error_code error;
  // A file that is gone needs no copy, and the change goes on. exists() also returns false when
  // the lookup itself fails, so the error code tells the two apart, and a failed lookup stops the
  // save.
  if (std::filesystem::exists(*state.damaged_without_copy, error)) {
    if (auto copy = keep_damaged_copy(*state.damaged_without_copy); !copy) {
      return std::unexpected(
          save_failure(fmt::format("the damaged file could not be copied aside first: {}", copy.error())));
    }
  } else if (error) {
    return std::unexpected(save_failure(fmt::format("the damaged file could not be looked at: {}", error.message())));
  }
  // Cleared once the copy is made or the file is gone, so later changes skip this step.
  state.damaged_without_copy.reset();
  return {};
}

}  // namespace

// The order matters: the edit runs first, so a refused one touches no file, and the damaged file
// is copied aside before save_controls replaces it. A state marked newer is refused before the
// edit runs.
ChangeResult change_controls(ControlsState& state, const std::filesystem::path& file, const Edit& edit) {
  if (state.newer) return std::unexpected(std::string(kReadOnlyText));
  Bindings copy = state.bindings;
  if (auto edited = edit(copy); !edited) return std::unexpected(format_controls_error(edited.error()));
  if (auto kept = keep_damaged_file(state); !kept) return kept;
  if (auto saved = save_controls(file, copy); !saved) return std::unexpected(save_failure(saved.error()));
  state.bindings = std::move(copy);
  return {};
}

std::expected<AssignOutcome, std::string> assign_binding(ControlsState& state, const std::filesystem::path& file,
                                                         std::string_view control, std::string_view source, bool swap) {
  AssignOutcome outcome;
  auto changed = change_controls(state, file, [&](Bindings& bindings) -> ControlsResult<void> {
    auto assigned = assign_source(bindings, control, source, swap);
    if (!assigned) return std::unexpected(assigned.error());
    // An edit reports only success or an error, so the outcome leaves through the captured
    // variable. It reaches the caller only if the save succeeds too.
    outcome = *assigned;
    return {};
  });
  if (!changed) return std::unexpected(changed.error());
  return outcome;
}

ChangeResult reset_binding(ControlsState& state, const std::filesystem::path& file, std::string_view control) {
  // Tested first because default_sources returns an empty list for an unknown name, which would
  // otherwise be passed on as the new binding.
  if (!is_action(control)) return std::unexpected(fmt::format("unknown input '{}'", control));
  return change_controls(state, file,
                         [&](Bindings& bindings) { return set_binding(bindings, control, default_sources(control)); });
}

// This edit cannot fail by itself; the result still carries a read-only refusal or a failed save.
ChangeResult reset_all_bindings(ControlsState& state, const std::filesystem::path& file) {
  return change_controls(state, file, [](Bindings& bindings) -> ControlsResult<void> {
    reset_bindings(bindings);
    return {};
  });
}

// Writes the deadzone and the curve together, so the caller passes both even when one changed. The
// deadzone is a fraction, not a percentage.
ChangeResult save_trigger_options(ControlsState& state, const std::filesystem::path& file, std::string_view trigger,
                                  const TriggerOptions& options) {
  return change_controls(state, file, [&](Bindings& bindings) {
    return set_trigger_options(bindings, trigger, options.deadzone, options.curve);
  });
}

ChangeResult save_stick_deadzone(ControlsState& state, const std::filesystem::path& file, bool right_stick,
                                 float deadzone) {
  return change_controls(state, file,
                         [&](Bindings& bindings) { return set_stick_deadzone(bindings, right_stick, deadzone); });
}

ChangeResult set_analog_row(ControlsState& state, const std::filesystem::path& file, std::string_view id,
                            const settings::PageValue& value) {
  if (is_trigger_row(id)) {
    // Read from the live bindings so that the option the row does not name keeps its value. For
    // "r2_curve" the trigger is "r2": its current deadzone is taken from here, joined with the new
    // curve, and both are saved.
    const AnalogOptions current = analog_options(state.bindings);
    const std::string_view trigger = id.substr(0, 2);
    auto options = change_trigger_row(trigger == "l2" ? current.l2 : current.r2, id, value);
    if (!options) return std::unexpected(std::move(options.error()));
    return save_trigger_options(state, file, trigger, *options);
  }
  if (is_stick_row(id)) {
    auto deadzone = change_stick_row(id, value);
    if (!deadzone) return std::unexpected(std::move(deadzone.error()));
    // The id is one of two names at this point, so anything but "rstick_deadzone" means the left
    // stick.
    return save_stick_deadzone(state, file, id == "rstick_deadzone", *deadzone);
  }
  return std::unexpected(fmt::format("unknown setting '{}'", id));
}

}  // namespace velorum::controls
