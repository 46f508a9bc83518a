#include "launcher/pads.h"

#include "core/log.h"
#include "launcher/app_state.h"
#include "launcher/events.h"

namespace velorum::launcher {

namespace {

class AppPadHost final : public controls::PadHost {
 public:
  explicit AppPadHost(App app) : app_(std::move(app)) {}
  void emit(std::string_view event, const nlohmann::json& payload) override { page_events(app_)(event, payload); }
  void log(std::string_view line) override { log_pad_line(app_, line); }

 private:
  App app_;
};

}  // namespace

void log_pad_line(const App& app, std::string_view line) {
  auto shared = app.state<SharedAppState>();
  if (!shared) return;
  const core::DataDirs dirs = shared->lock()->data_dirs;
  core::append_log_line(dirs, line);
}

void start_pad_service(App& app, const PadSourceMaker& make_source) {
  auto service = controls::start_pad_service(std::make_shared<AppPadHost>(app), make_source());
  (void)app.manage(std::make_shared<controls::PadService>(std::move(service)));
}

void set_pads_active(const App& app, bool active) {
  if (auto pads = app.state<controls::PadService>()) pads->set_active(active);
}

}  // namespace velorum::launcher
