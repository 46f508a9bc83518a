#pragma once
// The events the program sends to the page: one table, as the commands have
// one. The page's list (js/events.js) is made from it, the page listens only
// to names on it, and the test page_event_list fails when the page listens
// for, or the program sends, an event off it.
#include <nlohmann/json.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "disc/setup_run.h"
#include "launcher/command_names.h"

namespace velorum::launcher {

struct PageEvent {
  std::string_view name;
  // False for the events the page follows by polling `app_state` instead;
  // they are sent all the same, for a page that wants them.
  bool page_listens;
};

std::span<const PageEvent> page_event_table();
bool is_page_event(std::string_view name);

// Sends one event with its payload to the page; a failure to send is dropped.
using EventSender = std::function<void(std::string_view event, const nlohmann::json& payload)>;

// Sends events to the page of this application. A name off the table is the
// program's own mistake: said on stderr, never sent. A failure to send is
// dropped: the page misses that one event and the launcher goes on.
EventSender page_events(const App& app);

// The disc setup's reports as the page's events "setup-progress",
// "renderer-progress" and "setup-finished", sent through `emit`.
void send_setup_event(const EventSender& emit, const disc::SetupReport& report);

// The page's event list file (js/events.js), made from the table.
std::string page_event_script();

}  // namespace velorum::launcher
