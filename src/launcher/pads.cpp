/*
 * Connects the gamepad service to the application: reports go to the page's events, and log lines
 * go to the launcher log. The running service is kept as managed state, where set_pads_active
 * finds it.
 */
#include "launcher/pads.h"

#include "core/log.h"
#include "launcher/app_state.h"
#include "launcher/events.h"

namespace velorum::launcher {

void log_pad_line(const App& app, std::string_view line) {
  auto shared = app.state<SharedAppState>();
  if (!shared) return;
  const core::DataDirs dirs = shared->lock()->data_dirs;
  core::append_log_line(dirs, line);
}

void start_pad_service(App& app, const PadSourceMaker& make_source) {
  controls::PadHost host;
  // The event sender and the application handle are captured by value, because the callbacks
  // outlive this call.
  host.tell = [events = page_events(app)](const controls::PadReport& report) { send_pad_report(events, report); };
  host.log = [app](std::string_view line) { log_pad_line(app, line); };
  auto service = controls::start_pad_service(std::move(host), make_source());
  (void)app.manage(std::make_shared<controls::PadService>(std::move(service)));
}

void set_pads_active(const App& app, bool active) {
  if (auto pads = app.state<controls::PadService>()) pads->set_active(active);
}

}  // namespace velorum::launcher
