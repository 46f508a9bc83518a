// Every file the launcher reads at start-up or on a command, with a named
// pipe (Linux) or a 1 GiB file in its place: each read answers at once with
// its ordinary error or defaults. A pipe nobody writes to would hold an open
// or a read for good; a huge file, read whole, would cost its size in memory
// and seconds of the start-up or of every state poll.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "achievements/config.h"
#include "controls/controls_file.h"
#include "core/digest.h"
#include "core/paths.h"
#include "disc/receipt.h"
#include "launcher/about.h"
#include "launcher/app_state.h"
#include "platform/file_moves.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "relocation/markers.h"
#include "relocation/textures.h"
#include "saves/library.h"
#include "settings/settings_file.h"
#include "updates/renderer.h"
#include "updates/version_file.h"

#ifndef _WIN32
#include "platform/env.h"
#include "platform/linux/registry_file.h"
#endif

#include "launcher_test_support.h"

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using namespace test_support;

// Huge runs on each platform, while Pipe is added to the run only outside Windows, where mkfifo
// exists.
enum class Hostile { Pipe, Huge };

// The bytes the process has read so far, all threads together (Linux), for
// telling a capped read from a whole one; none elsewhere.
std::optional<std::uint64_t> bytes_read_so_far() {
#ifdef _WIN32
  return std::nullopt;
#else
  // The rchar counter of /proc/self/io grows with what read calls return, even when no disk is
  // touched, so reading the zeros of a sparse file counts in full.
  const auto io = platform::read_file("/proc/self/io");
  if (!io) return std::nullopt;
  const auto at = io->find("rchar: ");
  // Without a counter the test skips its check on the number of bytes and still checks the
  // answers.
  if (at == std::string::npos) return std::nullopt;
  // The label "rchar: " is 7 characters long, so the text from at + 7 starts with the digits, and
  // stoull stops at the end of that line.
  return std::stoull(io->substr(at + 7));
#endif
}

// Puts the hostile file in place, its folder made.
void put(Hostile kind, const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::error_code ignored;
  // install_renderer may already have written a good file at this path, and mkfifo fails on a path
  // that exists. A file that was not there is no error here.
  fs::remove(file, ignored);
  if (kind == Hostile::Huge) {
    // resize_file needs an existing file, so an empty one is made first and then stretched to
    // 1,073,741,824 bytes.
    write_text(file, "");
    fs::resize_file(file, std::uintmax_t{1} << 30);  // sparse: no disk is spent
    return;
  }
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
#endif
}

// A reader still blocked on the pipe gets its end: a writer comes and goes.
void let_go(const fs::path& file) {
#ifndef _WIN32
  // Opening a pipe for writing would itself wait for a reader. With O_NONBLOCK it fails at once
  // when nobody reads, which leaves fd negative and nothing to close.
  const int fd = ::open(file.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) ::close(fd);
#else
  (void)file;
#endif
}

// One read under test: where the hostile file goes, how to run the read, and the text expected for
// each kind of file.
struct Row {
  std::string name;
  fs::path file;
  // The read as the launcher does it, and what it answered.
  std::function<std::string()> read;
  // The two answers can differ: a read of the first 8 MiB fails on a pipe but yields 8388608 bytes
  // from the huge file, and a plain open refuses the pipe but takes the huge file.
  std::string pipe_answer;
  std::string huge_answer;
};

// Holds a data folder and a player folder under one scratch folder. The test body empties that
// folder after each row, so a row must not count on files left by an earlier one.
class HostileReads : public ::testing::Test {
 protected:
  HostileReads() {
    data_.root = temp_.path() / "data";
    user_ = player_dirs(temp_.path());
    fs::create_directories(data_.root);
    fs::create_directories(user_.saves);
  }

  fs::path gs() const { return core::renderer_folder(data_); }

  // An installed renderer 2.4.1 whose files are all good.
  void install_renderer() const {
    // The checksum file holds the digest of exactly the text written as the program, so the three
    // files agree. When put then replaces one of them, "not installed" can only come from that
    // replacement.
    write_text(gs() / "current.txt", "2.4.1\n");
    write_text(gs() / "2.4.1" / updates::renderer_program_name(), "renderer program");
    write_text(gs() / "2.4.1" / "sha256.txt", core::sha256_hex("renderer program").value() + "\n");
  }

  std::string renderer_answer() const {
    const auto installed = updates::installed_renderer(gs());
    return installed ? core::version_text(installed->version) : "not installed";
  }

  std::string about_answer() const {
    // The about command gets a state of its own on each call. A failed command answers with "error
    // " in front, so it cannot pass for the expected "not installed".
    auto shared = std::make_shared<SharedAppState>(state());
    auto about = about_info(shared);
    return about ? (*about)["kz7gs"].get<std::string>() : "error " + about.error();
  }

  AppState state() const {
    AppState state;
    state.data_dirs = data_;
    state.user_dirs = user_;
    state.setup.identity = disc::load_pinned_identity().value();
    return state;
  }

  std::vector<Row> rows() {
    // The local is captured by value in the receipt row, since that read runs long after rows()
    // has returned. The other reads capture the fixture, which outlives them.
    const fs::path prepared = core::prepared_folder(data_);
    return {
        {"settings.toml at start-up", core::settings_file_path(user_),
         [this] {
           // The loaded settings are compared as a whole with a default-built Settings, so a
           // single value taken from the hostile file would turn the answer into "settings".
           return settings::load_settings(core::settings_file_path(user_)).settings == settings::Settings{}
                      ? "defaults"
                      : "settings";
         },
         "defaults", "defaults"},
        {"controls.toml at start-up", user_.controls_file,
         [this] {
           return controls::load_controls_at_startup(user_.controls_file, data_).bindings ==
                          controls::default_bindings()
                      ? "defaults"
                      : "bindings";
         },
         "defaults", "defaults"},
        {"prepare.json at start-up", prepared / disc::kReceiptName,
         [prepared] { return disc::read_receipt(prepared) ? "receipt" : "none"; }, "none", "none"},
        {"prepare.json on the state poll", prepared / disc::kReceiptName,
         [this] {
           // This row goes through the command dispatcher as a page's call would, with a fresh
           // App. Call::answer waits up to 30 s, longer than the 20 s of the test body, so a
           // blocked read is reported and released there first.
           App app;
           EXPECT_TRUE(app.manage(std::make_shared<SharedAppState>(state())));
           Call call(app, "app_state");
           const auto [ok, text] = call.answer();
           return ok ? nlohmann::json::parse(text)["setup"]["state"].get<std::string>() : "error";
         },
         "files_missing", "files_missing"},
        {"Saves/.activating at start-up", user_.saves / ".activating",
         [this] {
           // The pipe makes the activation fail, while the huge file in the same place lets it
           // finish as "done".
           return saves::finish_activation({user_.saves, user_.replays, user_.backups}) ? "done" : "error";
         },
         "error", "done"},
        {"version.json at start-up", data_.root / "version.json",
         [this] { return updates::read_version_file(data_.root / "version.json") ? "read" : "damaged"; }, "damaged",
         "damaged"},
        {"gs/current.txt on the about command", gs() / "current.txt", [this] { return about_answer(); },
         "not installed", "not installed"},
        {"gs/current.txt for the textures at start-up", gs() / "current.txt",
         [this] { return relocation::renderer_version_in_use(gs()) ? "version" : "none"; }, "none", "none"},
        {"gs/<version>/sha256.txt", gs() / "2.4.1" / "sha256.txt", [this] { return renderer_answer(); },
         "not installed", "not installed"},
        {"gs/<version>/kz7-gs", gs() / "2.4.1" / updates::renderer_program_name(), [this] { return renderer_answer(); },
         "not installed", "not installed"},
        {"a relocation marker at start-up", data_.root / "move.json",
         [this] { return relocation::read_marker_status(data_.root / "move.json") ? "status" : "none"; }, "none",
         "none"},
        {"retroachievements.toml on a command", user_.config / "retroachievements.toml",
         [this] {
           return achievements::is_signed_in(achievements::load_ra_config(user_.config / "retroachievements.toml"))
                      ? "signed in"
                      : "signed out";
         },
         "signed out", "signed out"},
        {"a card or save file of the library", user_.saves / "Active" / "card.ps2",
         [this] {
           std::vector<std::uint8_t> bytes;
           // The limit of 8 << 20 is 8,388,608 bytes. The row expects exactly that count from the
           // 1 GiB file, which shows that the read stops at the limit.
           const auto error = platform::read_file_prefix_into(user_.saves / "Active" / "card.ps2", 8 << 20, bytes);
           return error ? "error" : std::to_string(bytes.size());
         },
         "error", std::to_string(8 << 20)},
        {"a file a relocation copies", data_.root / "textures" / "a.png",
         [this] { return platform::InputFile::open(data_.root / "textures" / "a.png") ? "open" : "error"; }, "error",
         "open"},
#ifndef _WIN32
        {"the registry store at start-up", temp_.path() / "registry.json",
         [this] {
           // The user hive is pointed at the scratch file inside the read itself, so the lookup on
           // the next line goes to the hostile file.
           platform::set_registry_file(platform::RegistryHive::User, temp_.path() / "registry.json");
           return platform::registry_install_dir() ? "value" : "none";
         },
         "none", "none"},
        {"user-dirs.dirs at start-up", temp_.path() / "xdg" / "user-dirs.dirs",
         [this] {
           // The variable leads the lookup to the xdg folder that holds the hostile file. A
           // documents folder is still expected for both kinds, so an unusable user-dirs.dirs must
           // not leave the launcher without one.
           platform::set_env("XDG_CONFIG_HOME", (temp_.path() / "xdg").string());
           return platform::documents_folder() ? "folder" : "none";
         },
         "folder", "folder"},
#endif
    };
  }

  // Declared first so that the scratch folder exists before the constructor body derives the other
  // paths from it.
  TempFolder temp_;
  core::DataDirs data_;
  core::UserDirs user_;
};

TEST_F(HostileReads, EveryStartUpAndCommandReadAnswersAtOnce) {
  std::vector<Hostile> kinds{Hostile::Huge};
#ifndef _WIN32
  kinds.push_back(Hostile::Pipe);
#endif
  for (const Hostile kind : kinds) {
    for (const auto& row : rows()) {
      SCOPED_TRACE(fmt::format("{} in place of {}", kind == Hostile::Pipe ? "a pipe" : "1 GiB", row.name));
      // The good renderer goes in before the hostile file. In the other order it would overwrite
      // the hostile file in the rows for current.txt, sha256.txt and the program, and a write to a
      // pipe without a reader would block.
      install_renderer();
      put(kind, row.file);
      const auto before = bytes_read_so_far();
      // The read gets a thread of its own, so the test can time it and go on when it blocks.
      auto answer = std::async(std::launch::async, row.read);
      if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "still waiting after 20 s";
        // Both get() below and the destructor of a future from std::async wait for the thread, so
        // without this a blocked read would hang the whole test run instead of failing one row.
        let_go(row.file);
      }
      EXPECT_EQ(answer.get(), kind == Hostile::Pipe ? row.pipe_answer : row.huge_answer);
      // The second count is taken after get(), when the read has ended. The bound is 16,777,216
      // bytes, twice the largest prefix read of 8 MiB, while a whole read would add 1,073,741,824.
      if (const auto after = bytes_read_so_far(); before && after && kind == Hostile::Huge) {
        EXPECT_LT(*after - *before, std::uint64_t{16} << 20) << "bytes read";
      }
      std::error_code ignored;
      // Clears the hostile file and the renderer along with whatever the read wrote, then makes
      // again the two folders the constructor had made, so the next row starts from the same
      // state.
      fs::remove_all(temp_.path(), ignored);
      fs::create_directories(data_.root);
      fs::create_directories(user_.saves);
    }
  }
}

}  // namespace
}  // namespace velorum::launcher
