// Where the Linux backend keeps the user's key: a real Secret Service
// (gnome-keyring-daemon on a D-Bus session of the test's own), and the key
// file where none answers. Each protect and unprotect runs in a process of
// its own (protected_data_tool), as a later launcher start would.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "support/built_paths.h"
#include "support/crash_runner.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ToolRun {
  int code = -1;
  std::string bytes;   // what it wrote
  std::string output;  // its standard output and error
};

class KeyringSession : public test::TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    for (const auto* name : {"home", "data", "run"}) fs::create_directories(dir() / name);
    fs::permissions(dir() / "run", fs::perms::owner_all);
  }
  void TearDown() override {
    stop(keyring_);
    stop(bus_);
    TempDir::TearDown();
  }

  static void stop(std::optional<ChildProcess>& child) {
    if (!child) return;
    (void)child->terminate(0);
    (void)child->wait();
    child.reset();
  }

  // The session of a desktop: its folders, and its bus once there is one.
  std::vector<std::pair<std::string, std::string>> session_env() const {
    std::vector<std::pair<std::string, std::string>> env{{"HOME", (dir() / "home").string()},
                                                         {"XDG_DATA_HOME", (dir() / "data").string()},
                                                         {"XDG_CONFIG_HOME", (dir() / "home" / ".config").string()},
                                                         {"XDG_RUNTIME_DIR", (dir() / "run").string()}};
    if (!bus_address_.empty()) env.emplace_back("DBUS_SESSION_BUS_ADDRESS", bus_address_);
    return env;
  }

  std::optional<ChildProcess> start(const std::string& name, std::vector<std::string> command,
                                    std::vector<std::pair<std::string, std::string>> extra_env = {}) {
    auto output = OutputFile::create(dir() / (name + ".txt"));
    if (!output) {
      ADD_FAILURE() << output.error();
      return std::nullopt;
    }
    ProcessStart start{.program = command.front()};
    start.args.assign(command.begin() + 1, command.end());
    start.env_remove = {"DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL"};
    start.env_set = session_env();
    for (auto& pair : extra_env) start.env_set.push_back(std::move(pair));
    start.output = &*output;
    auto child = start_process(start);
    if (!child) {
      ADD_FAILURE() << name << ": " << child.error();
      return std::nullopt;
    }
    return std::move(*child);
  }

  // A bus that starts no service by itself: the only Secret Service on it is
  // the keyring daemon the test starts.
  void start_bus() {
    const fs::path socket = dir() / "bus";
    const fs::path config = dir() / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << socket.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    bus_ = start("bus", {"dbus-daemon", "--nofork", "--config-file=" + config.string()});
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(socket); })) << read_all(dir() / "bus.txt");
    bus_address_ = "unix:path=" + socket.string();
  }

  bool secret_service_on_bus() {
    auto asked = start(
        "name-check", {"dbus-send", "--bus=" + bus_address_, "--print-reply", "--dest=org.freedesktop.DBus",
                       "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"});
    return asked && asked->wait().value_or(1) == 0 &&
           read_all(dir() / "name-check.txt").find("boolean true") != std::string::npos;
  }

  // The keyring daemon; with a password it opens (or first makes) the login
  // keyring with it, as a desktop log-in does.
  void start_keyring(std::optional<std::string> password) {
    const std::string daemon = "exec gnome-keyring-daemon --foreground --components=secrets";
    const fs::path password_file = dir() / "password";
    if (password) std::ofstream(password_file, std::ios::trunc) << *password;
    // The shell only hands the password file to the daemon's input and
    // becomes the daemon, so ending the child ends the daemon.
    keyring_ = start("keyring", {"/bin/sh", "-c", password ? daemon + " --unlock <\"$PASSWORD_FILE\"" : daemon},
                     {{"PASSWORD_FILE", password_file.string()}});
    ASSERT_TRUE(test::wait_until([&] { return secret_service_on_bus(); })) << read_all(dir() / "keyring.txt");
  }
  void stop_keyring() {
    stop(keyring_);
    ASSERT_TRUE(test::wait_until([&] { return !secret_service_on_bus(); }));
  }

  ToolRun run_tool(const std::string& mode, const std::string& bytes) {
    const fs::path in = dir() / "tool-in", out = dir() / "tool-out";
    std::ofstream(in, std::ios::binary | std::ios::trunc) << bytes;
    fs::remove(out);
    ToolRun run;
    auto tool = start("tool", {PROTECTED_DATA_TOOL, mode, in.string(), out.string()});
    if (tool) run.code = tool->wait().value_or(-1);
    run.bytes = read_all(out);
    run.output = read_all(dir() / "tool.txt");
    return run;
  }

  std::string protect(const std::string& bytes) {
    auto run = run_tool("protect", bytes);
    EXPECT_EQ(run.code, 0) << run.output;
    return run.bytes;
  }

  fs::path key_file() const { return dir() / "data" / "velorum-keys" / "user-data.key"; }

  std::string bus_address_;
  std::optional<ChildProcess> bus_;
  std::optional<ChildProcess> keyring_;
};

constexpr char kSecretService = 1;
constexpr char kKeyFile = 2;
const std::string kToken = "0123456789abcdef0123456789abcdef";

TEST_F(KeyringSession, TheKeyLivesInTheUnlockedKeyringAndOutlivesItsDaemon) {
  start_bus();
  start_keyring("test keyring password");
  const std::string sealed = protect(kToken);
  ASSERT_GE(sealed.size(), 2u);
  EXPECT_EQ(sealed[1], kSecretService);
  EXPECT_FALSE(fs::exists(key_file())) << "the Secret Service was there";
  EXPECT_TRUE(fs::exists(dir() / "data" / "keyrings" / "login.keyring"));
  auto opened = run_tool("unprotect", sealed);
  EXPECT_EQ(opened.code, 0) << opened.output;
  EXPECT_EQ(opened.bytes, kToken);
  // A second protection uses the same key: both open.
  const std::string again = protect("another");
  EXPECT_EQ(run_tool("unprotect", again).bytes, "another");

  // The next log-in: the keyring is read back from its file.
  stop_keyring();
  start_keyring("test keyring password");
  opened = run_tool("unprotect", sealed);
  EXPECT_EQ(opened.code, 0) << opened.output;
  EXPECT_EQ(opened.bytes, kToken);

  // A keyring left locked is never asked to open: the key there is out of
  // reach, and new data is protected with the key file instead.
  stop_keyring();
  start_keyring(std::nullopt);
  opened = run_tool("unprotect", sealed);
  EXPECT_EQ(opened.code, 1);
  EXPECT_EQ(opened.bytes, "");
  const std::string by_file = protect(kToken);
  ASSERT_GE(by_file.size(), 2u);
  EXPECT_EQ(by_file[1], kKeyFile);
  EXPECT_EQ(run_tool("unprotect", by_file).bytes, kToken);

  // No Secret Service at all on the bus.
  stop_keyring();
  opened = run_tool("unprotect", sealed);
  EXPECT_EQ(opened.code, 1);
  EXPECT_NE(opened.output.find("not at hand"), std::string::npos) << opened.output;
  EXPECT_EQ(run_tool("unprotect", by_file).bytes, kToken);
}

TEST_F(KeyringSession, ASessionWithoutAKeyringUsesAKeyFileOnlyTheUserReads) {
  start_bus();
  start_keyring(std::nullopt);  // a fresh home: no login keyring to put the key in
  const std::string sealed = protect(kToken);
  ASSERT_GE(sealed.size(), 2u);
  EXPECT_EQ(sealed[1], kKeyFile);
  struct stat file {
  }, folder{};
  ASSERT_EQ(::stat(key_file().c_str(), &file), 0);
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &folder), 0);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_size, 32);
  EXPECT_FALSE(fs::exists(dir() / "data" / "keyrings" / "login.keyring")) << "no keyring was made unasked";
  stop_keyring();

  // Without any session bus: the same key file.
  bus_address_.clear();
  stop(bus_);
  auto opened = run_tool("unprotect", sealed);
  EXPECT_EQ(opened.code, 0) << opened.output;
  EXPECT_EQ(opened.bytes, kToken);
  const std::string second = protect("second");
  EXPECT_EQ(second[1], kKeyFile);

  // A key file that another key replaced opens nothing protected before.
  std::string other(32, '\x5a');
  fs::remove(key_file());
  std::ofstream(key_file(), std::ios::binary) << other;
  opened = run_tool("unprotect", sealed);
  EXPECT_EQ(opened.code, 1);
  EXPECT_NE(opened.output.find("does not open"), std::string::npos) << opened.output;
  // A pipe in its place is no key, and is refused at once.
  fs::remove(key_file());
  ASSERT_EQ(::mkfifo(key_file().c_str(), 0600), 0);
  opened = run_tool("unprotect", sealed);
  EXPECT_EQ(opened.code, 1);
  EXPECT_NE(opened.output.find("not a key file of this user"), std::string::npos) << opened.output;
  // A removed key file: nothing opens, and the next protection makes a new key.
  fs::remove(key_file());
  EXPECT_EQ(run_tool("unprotect", second).code, 1);
  const std::string fresh = protect("fresh");
  EXPECT_EQ(run_tool("unprotect", fresh).bytes, "fresh");
}

// The key file is written under a temporary name and linked in; a maker
// killed right before it removes that temporary leaves a second name of the
// key beside the file. The next protection removes it and keeps the key.
TEST_F(KeyringSession, AKeyFileMakerKilledBeforeItsCleanUpLeavesNoSecondCopyForLong) {
  const fs::path in = dir() / "tool-in", out = dir() / "tool-out";
  std::ofstream(in, std::ios::binary) << kToken;
  auto env = session_env();
  env.emplace_back("DBUS_SESSION_BUS_ADDRESS", "");  // no desktop session: the key file
  const velorum::test::CrashCommand maker{
      {PROTECTED_DATA_TOOL, "protect", in.string(), out.string()}, dir() / "data", env};
  const auto killed = velorum::test::run_with_kill_point(maker, 1);
  ASSERT_TRUE(killed.killed) << killed.output;
  ASSERT_NE(killed.call.find("user-data.key."), std::string::npos) << killed.call;
  auto key_folder_names = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(key_file().parent_path()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  ASSERT_EQ(key_folder_names().size(), 2u) << "the key file and its temporary";
  const std::string key = read_all(key_file());

  const std::string sealed = protect(kToken);
  ASSERT_GE(sealed.size(), 2u);
  EXPECT_EQ(sealed[1], kKeyFile);
  EXPECT_EQ(key_folder_names(), std::vector<std::string>{"user-data.key"});
  EXPECT_EQ(read_all(key_file()), key);
  EXPECT_EQ(run_tool("unprotect", sealed).bytes, kToken);
}

}  // namespace
}  // namespace velorum::platform
