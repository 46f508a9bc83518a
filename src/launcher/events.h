#pragma once
// The events the program sends to the page: one table, as the commands have
// one. Each event is one typed definition in events.cpp: its name, whether the
// page listens to it, and the writer of its payload from the record it
// carries. Code sends a record through its event (`sender.send(events::
// game_state, record)`); no name travels as a string. The page's list
// (js/events.js) is made from the table, the page listens only to names on
// it, and the test page_event_list fails when the page listens for an event
// off it or a source names one outside the table.
#include <nlohmann/json.hpp>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "controls/pad_service.h"
#include "disc/setup_run.h"
#include "launcher/command_names.h"
#include "updates/reports.h"

namespace velorum::launcher {

template <class Record>
struct EventKind {
  std::string_view name;
  // False for the events the page follows by polling `app_state` instead;
  // they are sent all the same, for a page that wants them.
  bool page_listens;
  nlohmann::json (*payload)(const Record&);
};

// The records of the program's own events.
struct GameStateChanged {
  bool running = false;
  // Empty as the game starts; why it ended, or empty, as it ends.
  std::string message;
};
struct CloseQuestion {
  std::string message;
};

// "renderer-progress" is told by the setup's renderer install and by the
// update work alike.
using RendererProgress = std::variant<disc::RendererStepReached, disc::RendererDownloaded, disc::RendererFailed,
                                      disc::RendererInstalled, updates::RendererStep>;

// The table's events, defined in events.cpp.
namespace events {
extern const EventKind<CloseQuestion> close_confirm;
extern const EventKind<GameStateChanged> game_state;
extern const EventKind<controls::PadLive> pad_live;
extern const EventKind<controls::PadNav> pad_nav;
extern const EventKind<controls::PadStatus> pad_status;
extern const EventKind<RendererProgress> renderer_progress;
extern const EventKind<updates::RendererSwitched> renderer_switched;
extern const EventKind<disc::SetupFinished> setup_finished;
extern const EventKind<disc::SetupProgressed> setup_progress;
extern const EventKind<updates::UpdatesOffered> update_available;
extern const EventKind<updates::UpdateFinished> update_finished;
}  // namespace events

// One line of the table as the page's list sees it.
struct PageEvent {
  std::string_view name;
  bool page_listens;
};

std::span<const PageEvent> page_event_table();
bool is_page_event(std::string_view name);

// Where the events go: the page of an application, or a test's recorder.
class EventSender {
 public:
  // Delivers one event by the table's name with its payload.
  using Deliver = std::function<void(std::string_view event, const nlohmann::json& payload)>;

  EventSender() = default;
  template <class F>
  requires std::is_constructible_v<Deliver, F> EventSender(F deliver)
      : deliver_(std::move(deliver)) {}  // NOLINT(google-explicit-constructor)

  template <class Record>
  void send(const EventKind<Record>& kind, const std::type_identity_t<Record>& record) const {
    if (deliver_) deliver_(kind.name, kind.payload(record));
  }

  // The same sender, running `wait` before each event it delivers.
  EventSender after(std::function<void()> wait) const;

 private:
  Deliver deliver_;
};

// Sends events to the page of this application. A name off the table is the
// program's own mistake: said on stderr, never sent. A failure to send is
// dropped: the page misses that one event and the launcher goes on.
EventSender page_events(const App& app);

// Each library's reports as the page's events: the disc setup's as
// "setup-progress", "renderer-progress" and "setup-finished"; the gamepad
// thread's as "pad-status", "pad-live" and "pad-nav"; the update work's as
// "renderer-progress", "update-available", "renderer-switched" and
// "update-finished".
void send_setup_event(const EventSender& sender, const disc::SetupReport& report);
void send_pad_report(const EventSender& sender, const controls::PadReport& report);
void send_update_report(const EventSender& sender, const updates::UpdateReport& report);

// The page's event list file (js/events.js), made from the table.
std::string page_event_script();

}  // namespace velorum::launcher
