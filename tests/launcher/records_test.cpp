/*
 * Compares the JSON that answer_text makes of the launcher's records as exact text, so key order,
 * spacing and escapes all count, not just the values. The records go from library listings and
 * disc information to an achievements status with a game nested in it, and an optional record
 * without a value becomes null. The expected texts are mostly raw strings, where a backslash is
 * one that the output really holds.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "launcher/records.h"
#include "platform/shell.h"

namespace velorum::launcher {
namespace {

TEST(Records, LibraryViewKeepsItsKeyOrderAndEscapes) {
  // The wastebasket is named as this system names it.
  const std::string bin = fmt::format(R"("wastebasket":"{}")", platform::wastebasket_name());
  // The folder holds single backslashes, since this is an ordinary literal; the raw string below
  // shows each of them doubled by the JSON escaping.
  const LibraryView empty{{}, "", "C:\\Users\\P\\Saves"};
  EXPECT_EQ(answer_text(empty), R"({"items":[],"status":"","folder":"C:\\Users\\P\\Saves",)" + bin + "}");

  const LibraryView view{
      {{"BASCUS-90000GAMEDATA", "Active save", true, "2026-01-31T10:11:12Z"}, {"Été \"2\"", "Été \"2\"", false, ""}},
      "line\none\ttab\x1f",
      "/home/p/Saves"};
  EXPECT_EQ(answer_text(view),
            R"({"items":[{"id":"BASCUS-90000GAMEDATA","name":"Active save","active":true,)"
            R"("modified":"2026-01-31T10:11:12Z"},{"id":"Été \"2\"","name":"Été \"2\"","active":false,)"
            R"("modified":""}],"status":"line\none\ttab\u001f","folder":"/home/p/Saves",)" +
                bin + "}");
  EXPECT_EQ(answer_text(std::optional<LibraryView>()), "null");
}

TEST(Records, DiscInfoOrNull) {
  EXPECT_EQ(answer_text(std::optional<DiscInfo>({"/d/Trackfire.iso", "SCUS-90000", "2.00", "Trackfire · USA · v2.00"})),
            R"({"path":"/d/Trackfire.iso","serial":"SCUS-90000","version":"2.00","name":"Trackfire · USA · v2.00"})");
  EXPECT_EQ(answer_text(std::optional<DiscInfo>()), "null");
}

TEST(Records, RaStatusMixesItsKeyStylesAndNestsTheGame) {
  // A status nobody has filled in still has achievementSet true, while its other flags are false
  // and its game is null.
  RaStatus signed_out;
  EXPECT_EQ(answer_text(signed_out),
            R"({"enabled":false,"hardcore":false,"encore":false,"signedIn":false,"username":"",)"
            R"("displayName":"","score":0,"scoreSoftcore":0,"game":null,"achievementSet":true})");

  // The score is the largest unsigned 32-bit value; passed through a signed 32-bit type it would
  // come out as -1. The outer keys are mostly camel case, those inside the game use underscores.
  RaStatus status{true, true, false, true, "racer", "Racer", 4294967295u, 12, GameProgress{}};
  status.game->game_id = 1234;
  status.game->title = "Trackfire";
  status.game->total_achievements = 2;
  status.game->unlocked_achievements = 1;
  status.game->total_points = 15;
  status.game->unlocked_points = 5;
  status.game->achievements = {{1, "First", "Win \\ once", 5, true, false, "b1", "Progression"},
                               {2, "Second", "", 10, false, false, "b2", ""}};
  EXPECT_EQ(answer_text(status),
            R"({"enabled":true,"hardcore":true,"encore":false,"signedIn":true,"username":"racer",)"
            R"("displayName":"Racer","score":4294967295,"scoreSoftcore":12,"game":{"game_id":1234,)"
            R"("title":"Trackfire","total_achievements":2,"unlocked_achievements":1,"total_points":15,)"
            R"("unlocked_points":5,"achievements":[{"id":1,"title":"First","description":"Win \\ once",)"
            R"("points":5,"unlocked":true,"unlocked_hardcore":false,"badge_name":"b1","type_label":"Progression"},)"
            R"({"id":2,"title":"Second","description":"","points":10,"unlocked":false,"unlocked_hardcore":false,)"
            R"("badge_name":"b2","type_label":""}]},"achievementSet":true})");
}

}  // namespace
}  // namespace velorum::launcher
