/*
 * Answers the Controls page by applying binding edits to the shared state and returning the view
 * that results. The view and edit commands hold the state's lock from start to end, so a returned
 * view shows the bindings as that very command left them. Capture works apart from this: it talks
 * to the gamepad service through its command queue and takes no state lock, so other commands can
 * go on while it waits for a press.
 */
#include "launcher/controls_commands.h"

#include <fmt/format.h>

#include "controls/capture.h"
#include "controls/changes.h"
#include "controls/view.h"
#include "core/paths.h"
#include "launcher/settings_payloads.h"

namespace velorum::launcher {

namespace {

// Reads several fields of the state, so the caller must hold the lock while it runs.
nlohmann::json view_of(const AppState& state) {
  return controls_payload(state.settings, state.controls.bindings, state.controls.newer);
}

}  // namespace

Outcome<nlohmann::json> get_controls(const std::shared_ptr<SharedAppState>& shared) {
  auto state = shared->lock();
  return view_of(*state);
}

Outcome<nlohmann::json> assign_binding(const std::string& control, const std::string& source, bool swap,
                                       const std::shared_ptr<SharedAppState>& shared) {
  auto state = shared->lock();
  auto outcome =
      controls::assign_binding(state->controls, core::controls_file_path(state->user_dirs), control, source, swap);
  // A refused or failed edit returns its error text alone, without a view.
  if (!outcome) return std::unexpected(outcome.error());
  nlohmann::json view = view_of(*state);
  // The key is present in either case: the value when a swap took place, null when none did.
  view["swapped_with"] = outcome->swapped_with ? nlohmann::json(*outcome->swapped_with) : nlohmann::json(nullptr);
  view["unchanged"] = outcome->unchanged;
  return view;
}

// Unlike the other two edits this returns no view, just success or the error.
Outcome<void> reset_binding(const std::string& control, const std::shared_ptr<SharedAppState>& shared) {
  auto state = shared->lock();
  return controls::reset_binding(state->controls, core::controls_file_path(state->user_dirs), control);
}

Outcome<nlohmann::json> reset_all_bindings(const std::shared_ptr<SharedAppState>& shared) {
  auto state = shared->lock();
  if (auto reset = controls::reset_all_bindings(state->controls, core::controls_file_path(state->user_dirs)); !reset) {
    return std::unexpected(reset.error());
  }
  return view_of(*state);
}

Outcome<nlohmann::json> capture_binding(const std::string& control, const std::shared_ptr<controls::PadService>& pads) {
  // Checked before anything is queued, so a control that cannot be rebound never starts a capture.
  if (!controls::is_rebindable_control(control)) return std::unexpected(fmt::format("'{}' cannot be rebound", control));
  // The caller's `pads` pointer keeps the queue alive for the whole wait.
  auto answer = controls::wait_capture_blocking(controls::request_capture(pads ? &pads->commands : nullptr));
  if (!answer) return std::unexpected(answer.error());
  // The captured source is reported but not stored; storing it takes a separate `assign_binding`
  // call.
  return nlohmann::json{{"control", control}, {"source", *answer}};
}

Outcome<void> cancel_capture(const std::shared_ptr<controls::PadService>& pads) {
  // Nobody reading the queue is fine: then no capture is held either.
  if (pads) (void)pads->commands.send(controls::CancelCommand{});
  // Success here doesn't say that a capture was running or has already ended.
  return {};
}

Outcome<nlohmann::json> pad_status(const std::shared_ptr<controls::PadService>& pads) { return pads->current_status(); }

}  // namespace velorum::launcher
