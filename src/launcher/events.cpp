#include "launcher/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <variant>

namespace velorum::launcher {

namespace {

constexpr std::array kEvents{
    PageEvent{"close-confirm", true},     PageEvent{"game-state", true},      PageEvent{"pad-live", true},
    PageEvent{"pad-nav", true},           PageEvent{"pad-status", true},      PageEvent{"renderer-progress", true},
    PageEvent{"renderer-switched", true}, PageEvent{"setup-finished", false}, PageEvent{"setup-progress", false},
    PageEvent{"update-available", true},  PageEvent{"update-finished", true},
};

}  // namespace

std::span<const PageEvent> page_event_table() { return kEvents; }

bool is_page_event(std::string_view name) {
  return std::ranges::any_of(kEvents, [name](const PageEvent& event) { return event.name == name; });
}

EventSender page_events(const App& app) {
  return [app](std::string_view event, const nlohmann::json& payload) {
    if (!is_page_event(event)) {
      std::fprintf(stderr, "velorum: event %.*s is not on the page's event list; not sent\n",
                   static_cast<int>(event.size()), event.data());
      return;
    }
    try {
      app.emit(event, payload);
    } catch (const std::exception&) {
      // The page misses this one event; the launcher goes on.
    }
  };
}

void send_setup_event(const EventSender& emit, const disc::SetupReport& report) {
  struct Writer {
    const EventSender& emit;
    void operator()(const disc::SetupProgressed& p) const {
      emit("setup-progress",
           {{"step", p.step}, {"percent", p.percent}, {"bytesDone", p.bytes_done}, {"bytesTotal", p.bytes_total}});
    }
    void operator()(const disc::RendererStepReached& step) const { emit("renderer-progress", {{"step", step.step}}); }
    void operator()(const disc::RendererDownloaded& d) const {
      emit("renderer-progress",
           {{"step", "downloading"},
            {"percent", d.percent},
            {"bytesDone", d.bytes_done},
            {"bytesTotal", d.bytes_total ? nlohmann::json(*d.bytes_total) : nlohmann::json(nullptr)}});
    }
    void operator()(const disc::RendererFailed& failed) const {
      emit("renderer-progress", {{"step", "failed"}, {"message", failed.message}});
    }
    void operator()(const disc::RendererInstalled& done) const {
      emit("renderer-progress", {{"step", "done"}, {"version", done.version}});
    }
    void operator()(const disc::SetupFinished& end) const {
      emit("setup-finished", {{"ok", end.ok}, {"message", end.message}});
    }
  };
  std::visit(Writer{emit}, report);
}

std::string page_event_script() {
  std::string out =
      "// The events the launcher sends, each with whether the page listens to it (the others it\n"
      "// follows by polling app_state). KZ7.backend.listen refuses any other name.\n"
      "// Made from the event table of src/launcher/events.cpp; after a change there, run\n"
      "//   build/linux/tools/page_contract/page_contract events > src/launcher/ui/js/events.js\n"
      "// The test page_event_list fails while the two differ.\n"
      "(function(root) {\n"
      "'use strict';\n"
      "var KZ7 = root.KZ7 = root.KZ7 || {};\n"
      "\n"
      "KZ7.EVENTS = {\n";
  std::size_t left = kEvents.size();
  for (const auto& event : kEvents) {
    out += fmt::format("  {}: {}{}\n", nlohmann::json(event.name).dump(), event.page_listens ? "true" : "false",
                       --left ? "," : "");
  }
  out += "};\n}(this));\n";
  return out;
}

}  // namespace velorum::launcher
