#pragma once
// The Controls page's commands: the controls view, binding edits and resets,
// and the binding capture through the gamepad service's channel.
#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "controls/pad_service.h"
#include "launcher/app_state.h"
#include "launcher/command_names.h"

namespace velorum::launcher {

Outcome<nlohmann::json> get_controls(const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::json> assign_binding(const std::string& control, const std::string& source, bool swap,
                                       const std::shared_ptr<SharedAppState>& shared);
Outcome<void> reset_binding(const std::string& control, const std::shared_ptr<SharedAppState>& shared);
Outcome<nlohmann::json> reset_all_bindings(const std::shared_ptr<SharedAppState>& shared);

// Long: waits, with no time limit, for the gamepad service to answer. Without
// a running gamepad service (`pads` none) the capture ends as cancelled at once.
Outcome<nlohmann::json> capture_binding(const std::string& control, const std::shared_ptr<controls::PadService>& pads);
Outcome<void> cancel_capture(const std::shared_ptr<controls::PadService>& pads);

// The last gamepad status; never fails.
Outcome<nlohmann::json> pad_status(const std::shared_ptr<controls::PadService>& pads);

// The gamepad service when the application has one, none otherwise.
struct OptionalPads {
  using value_type = std::shared_ptr<controls::PadService>;
  Outcome<value_type> take(const Invocation& call) const { return call.app.state<controls::PadService>(); }
};

}  // namespace velorum::launcher
