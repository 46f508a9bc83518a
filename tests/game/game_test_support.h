#pragma once
// A game start of the stand-in game program in a scratch data root.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "core/paths.h"
#include "game/session.h"
#include "platform/files.h"
#include "support/built_paths.h"
#include "support/temp_dir.h"

namespace velorum::game::test {

namespace fs = std::filesystem;
using velorum::test::TempDir;

inline SessionStart stand_in_start(const fs::path& root, EnvPairs extra = {}) {
  SessionStart start;
  start.data_dirs.root = root / "data";
  start.program = GAME_STAND_IN;
  start.elf_file = root / "data" / "prepared" / "SCUS_900.00";
  start.disc_image = root / "data" / "disc" / "Trackfire.iso";
  start.settings.values = {{"vsync", "fast"}, {"fullscreen", "on"}};
  start.renderer = {root / "data" / "gs" / "1.2.5" / "kz7-gs", std::string(64, 'b'), {1, 2, 5}};
  start.textures = root / "data" / "Textures";
  start.extra_env = std::move(extra);
  return start;
}

// The stand-in's record of what it was given, once it has written it.
inline nlohmann::json wait_for_record(const fs::path& session, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto text = platform::read_file(session / "stand-in-record.json")) return nlohmann::json::parse(*text);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // ADD_FAILURE marks the test failed but does not leave the function, so the caller still gets a
  // null JSON value.
  ADD_FAILURE() << "the stand-in game wrote no record in " << session;
  return {};
}

}  // namespace velorum::game::test
