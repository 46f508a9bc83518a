/*
 * Defines every event sent to the page and carries typed records to it. A library's report is a
 * variant: `send_report` opens it, `event_of` picks the event for the record inside, and the
 * sender writes the payload and passes it on with the event's name. `page_events` makes the sender
 * for a real page, which checks the name against the listing before it emits. The same listing is
 * printed as the page's own script, so both sides work from one table.
 */
#include "launcher/events.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <utility>

#include "launcher/controls_payloads.h"
#include "launcher/updates_commands.h"

namespace velorum::launcher {

namespace {

using nlohmann::json;

// The payload writers of the events written nowhere else; the pad status and
// live state and the update offers are written in their subsystem's file,
// beside the command replies that use them too.

json close_confirm_payload(const CloseQuestion& question) { return {{"message", question.message}}; }

// A brace list whose items are all pairs starting with a string becomes a JSON object, which is
// why these writers need no explicit type.
json game_state_payload(const GameStateChanged& change) {
  return {{"running", change.running}, {"message", change.message}};
}

json pad_nav_payload(const controls::PadNav& nav) { return {{"name", nav.name}}; }

// One event covers five record types, and the `step` key tells the page which shape it has. The
// visitor needs an overload for each of them, so a new alternative in `RendererProgress` calls for
// a writer here.
json renderer_progress_payload(const RendererProgress& progress) {
  struct Writer {
    json operator()(const disc::RendererStepReached& step) const { return {{"step", step.step}}; }
    json operator()(const updates::RendererStep& step) const { return {{"step", step.step}}; }
    json operator()(const disc::RendererDownloaded& d) const {
      // This step name is fixed here, as are "failed" and "done" below; the two step records bring
      // their own text. When the total size is unknown, `bytesTotal` is null, so the page must be
      // ready to show progress without it.
      return {{"step", "downloading"},
              {"percent", d.percent},
              {"bytesDone", d.bytes_done},
              {"bytesTotal", d.bytes_total ? json(*d.bytes_total) : json(nullptr)}};
    }
    json operator()(const disc::RendererFailed& failed) const {
      return {{"step", "failed"}, {"message", failed.message}};
    }
    json operator()(const disc::RendererInstalled& done) const { return {{"step", "done"}, {"version", done.version}}; }
  };
  return std::visit(Writer{}, progress);
}

json renderer_switched_payload(const updates::RendererSwitched& record) {
  return {{"ok", record.ok}, {"renderer", "pcsx2"}, {"message", record.message}};
}

json setup_finished_payload(const disc::SetupFinished& end) { return {{"ok", end.ok}, {"message", end.message}}; }

json setup_progress_payload(const disc::SetupProgressed& p) {
  return {{"step", p.step}, {"percent", p.percent}, {"bytesDone", p.bytes_done}, {"bytesTotal", p.bytes_total}};
}

json update_available_payload(const updates::UpdatesOffered& record) {
  return {{"offers", offers_payload(record.offers)}};
}

json update_finished_payload(const updates::UpdateFinished& record) {
  return {{"stream", updates::stream_text(record.stream)}, {"ok", record.ok}, {"message", record.message}};
}

}  // namespace

// The table: every event the program sends, its name, whether the page
// listens (`setup-progress` and `setup-finished` it follows by polling
// `app_state`), and its payload writer.
namespace events {
// A new event needs a definition here, a declaration in the header and a place in `kEvents` below.
// Left out of `kEvents`, it would compile, but `page_events` would refuse to send it.
const EventKind<CloseQuestion> close_confirm{"close-confirm", true, close_confirm_payload};
const EventKind<GameStateChanged> game_state{"game-state", true, game_state_payload};
const EventKind<controls::PadLive> pad_live{"pad-live", true, pad_live_payload};
const EventKind<controls::PadNav> pad_nav{"pad-nav", true, pad_nav_payload};
const EventKind<controls::PadStatus> pad_status{"pad-status", true, pad_status_payload};
// The record is the variant itself, so the payload writer gets any of the five renderer records
// through this one event.
const EventKind<RendererProgress> renderer_progress{"renderer-progress", true, renderer_progress_payload};
const EventKind<updates::RendererSwitched> renderer_switched{"renderer-switched", true, renderer_switched_payload};
const EventKind<disc::SetupFinished> setup_finished{"setup-finished", false, setup_finished_payload};
const EventKind<disc::SetupProgressed> setup_progress{"setup-progress", false, setup_progress_payload};
const EventKind<updates::UpdatesOffered> update_available{"update-available", true, update_available_payload};
const EventKind<updates::UpdateFinished> update_finished{"update-finished", true, update_finished_payload};
}  // namespace events

namespace {

// Reduces events of different record types to one array of name and flag, its size taken from the
// number of arguments. It copies from the definitions above, so the listing has to stay below them
// in this file.
template <class... Records>
std::array<PageEvent, sizeof...(Records)> listing(const EventKind<Records>&... kinds) {
  return {PageEvent{kinds.name, kinds.page_listens}...};
}

// In the order of the page's list.
const auto kEvents =
    listing(events::close_confirm, events::game_state, events::pad_live, events::pad_nav, events::pad_status,
            events::renderer_progress, events::renderer_switched, events::setup_finished, events::setup_progress,
            events::update_available, events::update_finished);

}  // namespace

std::span<const PageEvent> page_event_table() { return kEvents; }

// The whole name must match, case included; "pad" doesn't match "pad-live".
bool is_page_event(std::string_view name) {
  return std::ranges::any_of(kEvents, [name](const PageEvent& event) { return event.name == name; });
}

// The new sender holds its own copy of the delivery function, so this one is unchanged and may go
// away first. Calls can be chained, and the wait added last runs first: `s.after(a).after(b)` runs
// b, then a, then delivers.
EventSender EventSender::after(std::function<void()> wait) const {
  return EventSender([deliver = deliver_, wait = std::move(wait)](std::string_view event, const json& payload) {
    // By now `send` has already written the payload, so it shows the record as it was before the
    // wait. The wait runs on the sending thread and holds it up.
    if (wait) wait();
    if (deliver) deliver(event, payload);
  });
}

EventSender page_events(const App& app) {
  // The application handle is captured by value, so the sender can outlive the caller's reference.
  return EventSender([app](std::string_view event, const json& payload) {
    if (!is_page_event(event)) {
      // A `string_view` need not end in a zero byte, so the length is passed along with the text.
      std::fprintf(stderr, "velorum: event %.*s is not on the page's event list; not sent\n",
                   static_cast<int>(event.size()), event.data());
      return;
    }
    try {
      // The failure is caught here so that it doesn't reach the thread that reported the event,
      // such as the gamepad thread.
      app.emit(event, payload);
    } catch (const std::exception&) {
      // The page misses this one event; the launcher goes on.
    }
  });
}

namespace {

// The event of each library record, for the reports that are a variant.
const EventKind<disc::SetupProgressed>& event_of(const disc::SetupProgressed&) { return events::setup_progress; }
const EventKind<disc::SetupFinished>& event_of(const disc::SetupFinished&) { return events::setup_finished; }
const EventKind<controls::PadStatus>& event_of(const controls::PadStatus&) { return events::pad_status; }
const EventKind<controls::PadLive>& event_of(const controls::PadLive&) { return events::pad_live; }
const EventKind<controls::PadNav>& event_of(const controls::PadNav&) { return events::pad_nav; }
const EventKind<updates::UpdatesOffered>& event_of(const updates::UpdatesOffered&) { return events::update_available; }
const EventKind<updates::RendererSwitched>& event_of(const updates::RendererSwitched&) {
  return events::renderer_switched;
}
const EventKind<updates::UpdateFinished>& event_of(const updates::UpdateFinished&) { return events::update_finished; }
// Takes the records that fit in `RendererProgress` and have no overload of their own above. `send`
// doesn't deduce its record type from the second argument, so the plain record converts to the
// variant there.
template <class Record>
requires std::is_constructible_v<RendererProgress, const Record&>
const EventKind<RendererProgress>& event_of(const Record&) { return events::renderer_progress; }

template <class Report>
void send_report(const EventSender& sender, const Report& report) {
  // The event is chosen by the record's type at compile time, so a report alternative without a
  // matching `event_of` stops the build instead of being lost at run time.
  std::visit([&sender](const auto& record) { sender.send(event_of(record), record); }, report);
}

}  // namespace

void send_setup_event(const EventSender& sender, const disc::SetupReport& report) { send_report(sender, report); }
void send_pad_report(const EventSender& sender, const controls::PadReport& report) { send_report(sender, report); }
void send_update_report(const EventSender& sender, const updates::UpdateReport& report) { send_report(sender, report); }

// The text must equal the checked-in script, so any change to the wording or spacing here means
// running the tool again.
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
  // Counts down to decide on the comma: with eleven events the first line sees 10 left and gets
  // one, the last sees 0 and gets none.
  std::size_t left = kEvents.size();
  for (const auto& event : kEvents) {
    // Names are written as quoted JSON strings, since a hyphen isn't allowed in a bare JavaScript
    // key. The first line reads `"close-confirm": true,` after its indent.
    out +=
        fmt::format("  {}: {}{}\n", json(event.name).dump(), event.page_listens ? "true" : "false", --left ? "," : "");
  }
  out += "};\n}(this));\n";
  return out;
}

}  // namespace velorum::launcher
