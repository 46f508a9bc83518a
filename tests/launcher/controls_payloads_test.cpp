// What the page reads of the controls library's records: the Controls view,
// the gamepad status and the gamepad thread's events, byte for byte.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "controls/edits.h"
#include "launcher/controls_payloads.h"
#include "launcher/events.h"

namespace velorum::launcher {
namespace {

using nlohmann::json;

TEST(BindingRowJson, MembersInKeyOrder) {
  // The dump can be compared as text because the JSON library keeps object members sorted by key.
  // With no key bound, "key" is null and not left out.
  const json row = binding_row_json(controls::binding_rows(controls::default_bindings())[12]);  // l3
  EXPECT_EQ(row.dump(),
            R"({"binding":"L3","id":"l3","is_default":true,"key":null,"name":"L3","sources":["xinput:LThumb"],)"
            R"("xinput":"LThumb"})");
}

TEST(FindGroupRow, KeepsTheControlsRowsInOrder) {
  // Besides the two matches, the rows hold another group, no group, a bare number and a group that
  // is an array; each is passed over without an error.
  const json rows = json::parse(R"([{"id":"a","group":"controls"},{"id":"b","group":"graphics"},{"id":"c"},
    3, {"id":"d","group":["controls"]}, {"id":"e","group":"controls"}])");
  const auto found = find_group_row(rows);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["id"], "a");
  EXPECT_EQ(found[1]["id"], "e");
  EXPECT_TRUE(find_group_row(json::array()).empty());
  // An object in place of the array counts as no rows.
  EXPECT_TRUE(find_group_row(json::object()).empty());
}

TEST(ControlsPayload, TheViewFromTheMap) {
  controls::Bindings bindings = controls::default_bindings();
  // One stored deadzone shows up in two forms: 0.2 becomes deadzone=0.200 in the source text of l2
  // and 20.0, a percentage, in the trigger row.
  ASSERT_TRUE(controls::set_trigger_options(bindings, "l2", 0.2f, controls::Curve::Cubic));
  // The flag picks the right stick: its row reads 25.0 while the left one stays at 24.0.
  ASSERT_TRUE(controls::set_stick_deadzone(bindings, true, 0.25f));
  const json view = controls_payload(settings::Settings{}, bindings, true);
  EXPECT_EQ(view["locked"], true);
  ASSERT_EQ(view["controls"].size(), 16u);
  EXPECT_EQ(view["controls"][10]["sources"][0], "xinput:LT | deadzone=0.200 curve=cubic");
  std::vector<std::string> ids;
  for (const auto& row : view["triggers"]) {
    ids.push_back(row["id"]);
    EXPECT_EQ(row["group"], "controls");
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"l2_deadzone", "l2_curve", "r2_deadzone", "r2_curve", "lstick_deadzone",
                                           "rstick_deadzone"}));
  EXPECT_EQ(view["triggers"][0]["current"], 20.0);
  EXPECT_EQ(view["triggers"][1]["current"], "cubic");
  EXPECT_EQ(view["triggers"][2]["current"], 11.8);
  EXPECT_EQ(view["triggers"][4]["current"], 24.0);
  EXPECT_EQ(view["triggers"][5]["current"], 25.0);
  std::vector<std::string> keys;
  // Iteration runs in key order, so this list also proves that the view has no further members.
  for (const auto& [key, value] : view.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"controls", "locked", "triggers"}));
}

TEST(PadStatusPayload, TheSevenKeysInSortedOrder) {
  EXPECT_EQ(pad_status_payload(controls::pad_status(false, 0, std::nullopt, "starting")).dump(),
            R"({"available":false,"connected":false,"count":0,"error":"starting","kind":"","name":"",)"
            R"("player_index":null})");
  // A connected pad may have no player index, which is sent as null; the last value, 7, is not
  // sent at all.
  EXPECT_EQ(
      pad_status_payload(controls::pad_status(true, 2, platform::PadInfo{"Pad", "ps5", std::nullopt, 7}, "")).dump(),
      R"({"available":true,"connected":true,"count":2,"error":"","kind":"ps5","name":"Pad","player_index":null})");
  EXPECT_EQ(pad_status_payload(controls::pad_status(true, 1, platform::PadInfo{"Pad", "", 3, 7}, ""))["player_index"],
            3);
}

TEST(PadLivePayload, EverySourceAsAFractionAndBothSticks) {
  controls::PadInputs inputs;
  for (const auto* source : {"xinput:B", "xinput:A", "xinput:LT"}) inputs.levels.emplace(source, 0);
  // Levels are divided by 255: 255 gives 1.0 and 51 gives 0.2.
  inputs.levels["xinput:A"] = 255;
  inputs.levels["xinput:LT"] = 51;
  // Sticks are divided by 32767, so -32768 would come out just below -1 and is held at -1.0; 16384
  // gives slightly more than a half.
  inputs.left_x = -32768;
  inputs.left_y = 32767;
  inputs.right_x = 16384;
  inputs.right_y = -1;
  const json live = pad_live_payload(controls::pad_live(inputs));
  EXPECT_EQ(live["sources"], (json{{"xinput:A", 1.0}, {"xinput:B", 0.0}, {"xinput:LT", 0.2}}));
  EXPECT_EQ(live["sticks"],
            (json{{"left", {{"x", -1.0}, {"y", 1.0}}}, {"right", {{"x", 16384.0 / 32767.0}, {"y", -1.0 / 32767.0}}}}));
  // With no reading at all, the members are still there: an empty object and zeros.
  EXPECT_EQ(pad_live_payload(controls::PadLive{}).dump(),
            R"({"sources":{},"sticks":{"left":{"x":0.0,"y":0.0},"right":{"x":0.0,"y":0.0}}})");
}

TEST(PadReports, EachIsItsEventOnThePagesList) {
  const std::pair<controls::PadReport, std::string> cases[] = {
      {controls::pad_status(true, 0, std::nullopt, ""),
       R"(pad-status {"available":true,"connected":false,"count":0,"error":"","kind":"","name":"",)"
       R"("player_index":null})"},
      {controls::PadLive{{{"xinput:A", 1.0}}, {0.5, 0.0}, {}},
       R"(pad-live {"sources":{"xinput:A":1.0},"sticks":{"left":{"x":0.5,"y":0.0},"right":{"x":0.0,"y":0.0}}})"},
      {controls::PadNav{"left"}, R"(pad-nav {"name":"left"})"},
  };
  for (const auto& [report, sent] : cases) {
    std::vector<std::string> events;
    send_pad_report(
        [&events](std::string_view name, const json& payload) {
          events.push_back(std::string(name) + " " + payload.dump());
          // The page's sender drops names outside the event table, so a report under such a name
          // would never arrive.
          EXPECT_TRUE(is_page_event(name)) << name;
        },
        report);
    // Comparing with a list of one also rules out a second event for the same report.
    EXPECT_EQ(events, std::vector<std::string>{sent});
  }
}

}  // namespace
}  // namespace velorum::launcher
