/*
 * Checks the typed events on their way out: a sender turns an event and its payload into a name
 * and JSON, and the callback behind it does the delivery. Recording callbacks show what was sent
 * and in what order, while the page's sender is checked through the headless webview, which hands
 * back what reached it.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/events.h"
#include "launcher/webview/headless.h"

namespace velorum::launcher {
namespace {

using nlohmann::json;

// What a sender delivered, as "name payload" lines.
struct Recorder {
  std::vector<std::string> sent;
  // The sender keeps a pointer to this Recorder, which must therefore outlive it.
  EventSender sender() {
    return [this](std::string_view name, const json& payload) {
      sent.push_back(std::string(name) + " " + payload.dump());
    };
  }
};

TEST(Events, TheProgramsOwnEventsCarryTheirPayloads) {
  struct Case {
    // A plain function pointer lets events with different payload types share one table; the
    // lambdas can convert to it because they capture nothing.
    void (*send)(const EventSender&);
    std::string sent;
  };
  const Case cases[] = {
      {[](const EventSender& s) { s.send(events::game_state, {.running = true, .message = ""}); },
       R"(game-state {"message":"","running":true})"},
      {[](const EventSender& s) { s.send(events::game_state, {.running = false, .message = "The game quit (1)."}); },
       R"(game-state {"message":"The game quit (1).","running":false})"},
      {[](const EventSender& s) { s.send(events::close_confirm, {.message = "Close?"}); },
       R"(close-confirm {"message":"Close?"})"},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    c.send(recorder.sender());
    EXPECT_EQ(recorder.sent, std::vector<std::string>{c.sent});
  }
}

TEST(Events, TheTableNamesEachEventOnce) {
  std::set<std::string_view> names;
  // insert() gives false in second for a name already seen.
  for (const auto& event : page_event_table()) EXPECT_TRUE(names.insert(event.name).second) << event.name;
  EXPECT_TRUE(is_page_event(events::renderer_progress.name));
  // One letter short: names must match in full.
  EXPECT_FALSE(is_page_event("renderer-progres"));
}

TEST(Events, ThePageGetsOnlyTheTablesEvents) {
  App app;
  // An event defined outside the table is the program's own mistake: never sent.
  const EventKind<CloseQuestion> stray{"close-asked", true, [](const CloseQuestion& q) {
                                         return json{{"message", q.message}};
                                       }};
  const auto page = page_events(app);
  page.send(stray, {.message = "lost"});
  page.send(events::close_confirm, {.message = "kept"});
  const auto sent = webview::headless::take_events(app);
  // One event out of two sends: the stray is dropped without stopping the next.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].event, "close-confirm");
  EXPECT_EQ(sent[0].payload, (json{{"message", "kept"}}));
}

TEST(Events, ASenderAfterAWaitWaitsBeforeEachEvent) {
  std::vector<std::string> order;
  const EventSender recorder = [&order](std::string_view name, const json&) { order.emplace_back(name); };
  // The wait belongs to the new sender and runs once per event, not once for all.
  const auto waiting = recorder.after([&order] { order.emplace_back("wait"); });
  waiting.send(events::pad_nav, {"left"});
  waiting.send(events::update_available, {});
  EXPECT_EQ(order, (std::vector<std::string>{"wait", "pad-nav", "wait", "update-available"}));
  // A sender with nowhere to deliver sends nothing and does not fail.
  EventSender{}.send(events::pad_nav, {"left"});
}

}  // namespace
}  // namespace velorum::launcher
