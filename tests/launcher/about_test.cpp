/*
 * Builds an application state inside a temporary folder, asks the launcher for its about answer
 * and compares it key by key, first with no renderer on disk, then with one whose digest matches,
 * then with one whose bytes have changed. The order of those writes matters, since each about_info
 * call judges what is on disk at that moment. A second test makes the folder-opening functions
 * fail and compares their error text.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "core/digest.h"
#include "core/paths.h"
#include "launcher/about.h"
#include "launcher/app_state.h"
#include "platform/files.h"

#include "launcher_test_support.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test_support;

TEST(About, AnswersItsKeysInOrderWithTheVerifiedRenderer) {
  TempFolder temp;
  AppState state = state_in(temp.path());
  // The state is passed as an lvalue, so the local one stays usable and state.data_dirs can be
  // read further down without taking the lock.
  auto shared = std::make_shared<SharedAppState>(state);
  auto about = about_info(shared);
  ASSERT_TRUE(about);
  std::vector<std::string> keys;
  for (const auto& [key, value] : about->items()) keys.push_back(key);
  // Comparing vectors checks the order as well as the names. The order is not alphabetical, so an
  // answer held in a plain nlohmann::json object, which sorts its keys, would fail here.
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "licenses", "discPath", "version", "velorum", "kz7gs", "gameFiles",
                                            "dataFolder", "savesFolder"}));
  EXPECT_TRUE((*about)["text"].get<std::string>().starts_with("Velorum 1.2.5\n\nVelorum is an unofficial fan project"));
  // With no disc chosen the key stays in the answer and holds null.
  EXPECT_EQ((*about)["discPath"], nullptr);
  const auto licences = (*about)["licenses"].get<std::string>();
#ifdef _WIN32
  // Five paragraphs; on Windows the web view is the system's WebView2 and the
  // renderer is its .exe.
  EXPECT_TRUE(
      licences.starts_with("Velorum is free software under the MIT licence.\n\nThe launcher interface is "
                           "built with the web-view application framework (under the MIT or Apache-2.0 "
                           "licence) and runs in Microsoft Edge WebView2"))
      << licences;
  EXPECT_NE(licences.find("It is the kz7-gs.exe program, downloaded only when it is selected"), std::string::npos)
      << licences;
  EXPECT_EQ(licences.find("WebKitGTK"), std::string::npos) << licences;
#else
  // Five paragraphs; on Linux the web view's is WebKitGTK's, from the
  // distribution, and nothing names the Windows runtime.
  EXPECT_TRUE(
      licences.starts_with("Velorum is free software under the MIT licence.\n\nThe launcher interface is "
                           "built with Velorum's own web-view code and runs in WebKitGTK"))
      << licences;
  EXPECT_NE(licences.find("distribution's package"), std::string::npos) << licences;
  EXPECT_EQ(licences.find("WebView2"), std::string::npos) << licences;
  // The renderer's program by its Linux name: no Windows program names on Linux.
  EXPECT_NE(licences.find("It is the kz7-gs program, downloaded only when it is selected"), std::string::npos)
      << licences;
  EXPECT_EQ(licences.find(".exe"), std::string::npos) << licences;
#endif
  std::size_t paragraphs = 1;
  // Counts separators, starting from one paragraph: four blank lines give 5. Stepping by 2 moves
  // past the pair just found, which would otherwise be found again without end.
  for (std::size_t at = 0; (at = licences.find("\n\n", at)) != std::string::npos; at += 2) ++paragraphs;
  EXPECT_EQ(paragraphs, 5u);
  EXPECT_EQ((*about)["version"], "1.2.5");
  EXPECT_EQ((*about)["velorum"], "1.2.5");
  EXPECT_EQ((*about)["kz7gs"], "not installed");
  EXPECT_EQ((*about)["dataFolder"], (temp.path() / "data").string());
  EXPECT_EQ((*about)["savesFolder"], (temp.path() / "player").string());
  EXPECT_EQ((*about)["gameFiles"], core::disc_folder(state.data_dirs).string());

  const fs::path gs = temp.path() / "data" / "gs";
  // The space and the CRLF around the number must be trimmed, because the text names the folder
  // 2.4.1 and is also the answer expected for kz7gs.
  write_text(gs / "current.txt", " 2.4.1\r\n");
  write_text(gs / "2.4.1" / updates::renderer_program_name(), "renderer program");
  write_text(gs / "2.4.1" / "sha256.txt", core::sha256_hex("renderer program").value() + "\n");
  // The lock is a temporary and ends with this statement, before about_info runs. The image itself
  // is never created, so discPath repeats the setting whether or not the file exists.
  shared->lock()->settings.disc_path = temp.path() / "Trackfire \"US\".iso";
  about = about_info(shared);
  EXPECT_EQ((*about)["kz7gs"], "2.4.1");
  EXPECT_EQ((*about)["discPath"], (temp.path() / "Trackfire \"US\".iso").string());

  // sha256.txt still holds the digest of the earlier bytes. The mismatch alone turns the answer
  // back to "not installed", which also shows that the check is made anew on this call.
  write_text(gs / "2.4.1" / updates::renderer_program_name(), "damaged program");
  EXPECT_EQ((*about_info(shared))["kz7gs"], "not installed");
}

TEST(About, AFolderThatCannotBeMadeIsAnsweredWithTheBareSystemText) {
  TempFolder temp;
  // A regular file stands where a parent folder is needed, so making a folder beneath it fails
  // with ENOTDIR.
  write_text(temp.path() / "file", "");
  AppState state = state_in(temp.path() / "file");
  auto shared = std::make_shared<SharedAppState>(state);
  // The loop variable takes one function pointer type from the list, so a function with another
  // signature cannot simply be added here.
  for (auto open : {open_player_folder, open_log_folder, open_saves_folder, open_replays_folder, open_textures_folder,
                    open_game_files_folder}) {
    const auto answer = open(shared);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), platform::system_error_text(ENOTDIR));
  }
}

}  // namespace
}  // namespace velorum::launcher
