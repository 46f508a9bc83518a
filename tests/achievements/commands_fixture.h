/*
 * Wires a host whose locked steps all run under one test-owned mutex, so commands on several
 * threads meet in the same state, settings file and data folder. Replies are queued or left
 * standing on the service before a command runs, since its requests are answered from them. Tests
 * then judge a command by its answer, the stored config, the generation counter, the launcher log
 * and the requests the service saw.
 */
#pragma once
// The achievement commands' steps with a shared state and lock of their own,
// against the stand-in service that KZ7_RA_HOST names.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "achievements/commands.h"
#include "config_fixture.h"
#include "core/paths.h"
#include "support/ra_stand_in.h"

namespace velorum::achievements {

inline constexpr const char* kPatch = R"({"Success":true,"PatchData":{"ID":9,"Title":"Trackfire","Achievements":[
  {"ID":1,"Title":"Green Flag","Description":"Finish a race","Points":5,"Flags":3,"BadgeName":"b1"},
  {"ID":2,"Title":"Podium","Description":"Finish third or better","Points":10,"Flags":3,"BadgeName":"b2"}]}})";

// The body is itself JSON dumped to a string, so a test can lift out ["body"] and pair it with a
// hold.
inline nlohmann::json login_reply(std::string_view user, std::string_view token, int score = 100) {
  return {{"body",
           nlohmann::json{{"Success", true}, {"User", user}, {"Token", token}, {"Score", score}, {"SoftcoreScore", 5}}
               .dump()}};
}

class Commands : public ConfigFile {
 protected:
  Commands() {
    platform::set_env("KZ7_RA_HOST", service_.base());
    data_dirs_.root = dir_ / "data";
    // An identity of the tests' own: the build may name none.
    state_.game = RaGame{9, "0123456789abcdef0123456789abcdef"};
    // A step must not call generation() or start another command on its own thread: mutex_ is not
    // recursive.
    host_.locked = [this](const std::function<void(RaShared&)>& step) {
      std::lock_guard hold(mutex_);
      RaShared shared{state_, file_, data_dirs_};
      step(shared);
    };
  }
  ~Commands() override { platform::unset_env("KZ7_RA_HOST"); }

  // Unlocks one of the two achievements in kPatch, so a fetched game counts 1.
  void serve_progress() const {
    service_.standing("patch", {{"body", kPatch}});
    service_.standing("startsession", {{"body", R"({"Success":true,"Unlocks":[{"ID":1}]})"}});
  }
  std::uint64_t generation() {
    std::lock_guard hold(mutex_);
    return state_.achievements_generation;
  }
  // Cuts each line after its first "] ", leaving just the message to compare.
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::istringstream text(test::read_text(core::logs_folder(data_dirs_) / "launcher.log"));
    for (std::string line; std::getline(text, line);) lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
  }
  std::expected<RaStatus, std::string> sign_in(std::string_view user = "ana", std::string_view password = "pw") {
    return ra_login(host_, user, password);
  }

  test::RaStandIn service_{dir_ / "service"};
  std::mutex mutex_;
  AchievementsState state_;
  core::DataDirs data_dirs_;
  RaHost host_;
};

}  // namespace velorum::achievements
