/*
 * Tests the guard that is asked before a path is deleted: no answer allows it, a text refuses it
 * and gives the reason. Folders registered with protect_player_folder belong to no object, so they
 * can stay in force after the test that added them. The last test therefore registers its folder
 * on drive Q:, which no other case uses.
 */
#include "core/delete_guard.h"

#include <gtest/gtest.h>

namespace velorum::core {
namespace {

enum class Verdict { Allowed, Player, UserData, SaveFile };

// Sorts a refusal by phrases in its text. Whatever matches neither phrase counts as SaveFile, so a
// reworded message shows up here as a wrong verdict.
Verdict verdict(const std::optional<std::string>& answer) {
  if (!answer) return Verdict::Allowed;
  if (answer->find("player's Trackfire folder") != std::string::npos) return Verdict::Player;
  if (answer->find("is user data") != std::string::npos) return Verdict::UserData;
  return Verdict::SaveFile;
}

// Player folders are refused whatever the root is, while user data and save files are looked for
// below it. Names are compared whole and without case, so 'Velorum2' is free. For save files the
// end of the name decides: 'copy.PS2' is refused and 'a.ps2.txt' is not. A bare '.mcd' counts too,
// although std::filesystem sees no extension in it.
TEST(DeleteGuard, RootAndNameRules) {
  // Has to run before the loop, as the Velorum rows depend on it; the Trackfire rows are
  // recognised by folder name alone.
  protect_player_folder("C:\\Users\\P\\AppData\\Roaming\\Velorum");
  struct Case {
    const char* root;
    const char* target;
    Verdict expected;
  } cases[] = {
      {"D:\\Data", "C:\\Users\\P\\AppData\\Roaming\\Velorum\\config\\settings.toml", Verdict::Player},
      {"C:\\Users", "C:\\Users\\P\\AppData\\Roaming\\velorum\\", Verdict::Player},
      {"D:\\Data", "C:\\Users\\P\\AppData\\Roaming\\Velorum2", Verdict::Allowed},
      {"D:\\Data", "D:\\Games\\Trackfire", Verdict::Player},
      {"D:\\Data", "D:\\Games\\TRACKFIRE\\Saves\\x", Verdict::Player},
      {"D:\\Data", "D:\\Games\\Trackfire\\config", Verdict::Allowed},
      {"D:\\Data", "D:\\Data", Verdict::Allowed},
      {"D:\\Data", "E:\\Other\\file.txt", Verdict::Allowed},
      {"D:\\Data", "D:\\Data\\gs\\1.2.3", Verdict::Allowed},
      {"D:\\Data", "D:\\Data\\Runtime\\x", Verdict::UserData},
      {"D:\\Data", "D:\\Data\\gs\\old\\SAVES", Verdict::UserData},
      {"D:\\Data", "D:\\Data\\logs\\copy.PS2", Verdict::SaveFile},
      {"D:\\Data", "D:\\Data\\logs\\.mcd", Verdict::SaveFile},
      {"D:\\Data", "D:\\Data\\logs\\a.ps2.txt", Verdict::Allowed},
      {"d:/data/", "D:\\DATA\\runtime", Verdict::UserData},
      // ".." cannot climb past the root to reach a protected folder.
      {"D:\\Data", "C:\\..\\Users\\P\\AppData\\Roaming\\Velorum\\Saves", Verdict::Player},
      {"C:\\Users\\P\\AppData\\Roaming", "C:\\..\\..\\Users\\P\\AppData\\Roaming\\Velorum", Verdict::Player},
      {"D:\\Data", "D:\\Data\\..\\..\\Data\\disc", Verdict::UserData},
  };
  for (const auto& c : cases)
    EXPECT_EQ(verdict(check_delete_allowed(c.root, c.target)), c.expected) << c.root << " | " << c.target;
}

TEST(DeleteGuard, RefusalTexts) {
  // The path is quoted as the caller wrote it, not in the folded form used for comparing.
  EXPECT_EQ(check_delete_allowed("D:\\Data", "D:\\Data\\runtime"),
            "refused: D:\\Data\\runtime is user data (saves, cards, replays or the disc copy)");
  EXPECT_EQ(check_delete_allowed("D:\\Data", "D:\\Data\\x.sav"),
            "refused: D:\\Data\\x.sav is a memory card or save file");
  EXPECT_EQ(check_player_folder("D:\\Trackfire"),
            "refused: D:\\Trackfire is in the player's Trackfire folder (saves and replays)");
}

TEST(DeleteGuard, ProtectingTwiceAndEmptyEntries) {
  protect_player_folder("Q:\\Player");
  protect_player_folder("q:/PLAYER/");
  // An empty entry has no components and would be a prefix of any path, so keeping it would block
  // every deletion.
  protect_player_folder("");
  EXPECT_TRUE(check_player_folder("Q:\\Player\\x"));
  EXPECT_FALSE(check_player_folder("Q:\\Other")) << "an empty entry protects nothing";
  // A share is one component, in lower case but with its slashes as written, and the root follows
  // it separately.
  EXPECT_EQ(guard_components("//Server/Share/X"), (std::vector<std::string>{"//server/share", "\\", "x"}));
}

}  // namespace
}  // namespace velorum::core
