#pragma once
// A settings file in a scratch folder. The user's key for protected data is
// kept there too: on Linux the tests run without a desktop session, so the
// platform keeps it in a key file under XDG_DATA_HOME.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/env.h"
#include "support/temp_dir.h"

namespace velorum::achievements {

class ConfigFile : public ::testing::Test {
 protected:
  ConfigFile() {
    platform::set_env("XDG_DATA_HOME", (dir_ / "keys").string());
    platform::unset_env("DBUS_SESSION_BUS_ADDRESS");
  }
  void write(const std::string& text) const { test::write_text(file_, text); }
  std::string read() const { return test::read_text(file_); }

  test::TempDir dir_;
  std::filesystem::path file_ = dir_ / "config" / "retroachievements.toml";
};

}  // namespace velorum::achievements
