/*
 * Checks how remove_per_user_install clears away an earlier per-user install: program folder,
 * Start-menu shortcuts and registry keys. Registry stands in for the user's registry and Profile
 * for the folders, with discarded items kept in a folder that can be read back. Data flows from a
 * registry value to a folder, which must pass several checks before its files are discarded; the
 * keys go last, and only when nothing was held back. The remaining tests cover the path
 * comparisons behind those checks and the environment variables that turn the removal off.
 */
#include "relocation/old_install.h"

#include <gtest/gtest.h>

#include <map>

#include "relocation_test_support.h"

namespace velorum::relocation {
namespace {

using namespace test;

constexpr std::string_view kVelorum = "Software\\Velorum";
// The two keys name the folder under different values: InstallLocation here, InstallDir in the
// program's own key.
constexpr std::string_view kUninstall = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velorum";

// The per-user registry as a table of keys and values.
struct Registry {
  // The transparent comparison lets keys be looked up by string_view. The inner maps lack it, so a
  // value's name is turned into a string first.
  std::map<std::string, std::map<std::string, std::string>, std::less<>> keys;
  std::vector<std::string> deleted;

  // The functions work on this object through a captured pointer, so the Registry must stay in
  // place while the returned table is used.
  UserRegistry table() {
    return {.read_text = [this](std::string_view key, std::string_view name) -> std::optional<std::string> {
              auto k = keys.find(key);
              if (k == keys.end()) return std::nullopt;
              auto v = k->second.find(std::string(name));
              if (v == k->second.end()) return std::nullopt;
              return v->second;
            },
            .key_exists = [this](std::string_view key) { return keys.contains(key); },
            .delete_tree = [this](std::string_view key) -> std::expected<void, std::string> {
              // Noted in order of deletion, so a test can tell a key that was removed from one
              // that never existed.
              deleted.emplace_back(key);
              keys.erase(keys.find(key));
              return {};
            }};
  }
};

// One scratch profile: the old install, the running launcher, the start menu
// and a wastebasket folder that keeps what is discarded.
struct Profile {
  // Must stay the first member: the paths below are initialised from it in order of declaration,
  // and old in turn needs local.
  TempDir dir;
  fs::path local = dir / "Local";
  fs::path old = local / "Programs" / "Velorum";
  fs::path launcher = dir / "Program Files" / "Velorum";
  fs::path menu = dir / "Start Menu" / "Programs";
  fs::path bin = dir / "wastebasket";

  // Holds copies of the paths, and the discard function has its own copy of bin. The scratch
  // folder itself still belongs to the Profile, which has to outlive any use of the context.
  OldInstallContext context() const {
    return {.launcher_folder = launcher,
            .local_appdata = core::path_text(local),
            .start_menu_programs = menu,
            .protected_folders = {dir / "Program Files" / "Velorum" / "data", dir / "Roaming" / "Velorum"},
            .home = dir.path(),
            .discard = [bin = bin](const fs::path& path) -> std::expected<void, std::string> {
              fs::create_directories(bin);
              std::error_code ec;
              // Only the last part of the path is kept. A file lands directly in the wastebasket,
              // while a folder such as game arrives whole with its contents.
              fs::rename(path, bin / path.filename(), ec);
              if (ec) return std::unexpected(ec.message());
              return {};
            },
            .shortcut_name = [](std::string_view title) { return std::string(title) + ".lnk"; }};
  }
};

// Seven files, of which six lie at the top and one in the game folder.
const Tree kOldInstall = {{"Velorum.exe", "MZ"},       {"SDL3.dll", "MZ"},     {"NOTICE.md", "n"},
                          {"LICENSE.txt", "l"},        {"version.json", "{}"}, {"uninstall.exe", "MZ"},
                          {"game/kz7vulkan.exe", "MZ"}};

TEST(OldInstall, RemovesProgramFilesShortcutsAndKeysIntoTheWastebasket) {
  Profile profile;
  write_tree(profile.old, kOldInstall);
  write_tree(profile.menu / "Trackfire", {{"Trackfire.lnk", "L"}});
  Registry registry;
  // The same folder in quotes, with blanks and a trailing "/": handled once.
  registry.keys[std::string(kVelorum)]["InstallDir"] = "  \"" + core::path_text(profile.old) + "/\" ";
  registry.keys[std::string(kUninstall)]["InstallLocation"] = core::path_text(profile.old);

  const auto report = remove_per_user_install(registry.table(), profile.context());
  // The streamed message is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  // The exact list also fixes the order, with the uninstall key before the program's own key, and
  // shows that two values naming one folder give a single entry.
  EXPECT_EQ(old_install_log_lines(report),
            (std::vector<std::string>{
                fmt::format("old per-user install: removed the program folder {}", display(profile.old)),
                fmt::format("old per-user install: removed 1 Start-menu shortcut(s) in {}",
                            display(profile.menu / "Trackfire")),
                fmt::format("old per-user install: removed HKCU\\{}", kUninstall),
                fmt::format("old per-user install: removed HKCU\\{}", kVelorum)}));
  EXPECT_FALSE(fs::exists(profile.old));
  EXPECT_FALSE(fs::exists(profile.menu / "Trackfire"));
  EXPECT_EQ(read_tree(profile.bin), (Tree{{"Velorum.exe", "MZ"},
                                          {"SDL3.dll", "MZ"},
                                          {"NOTICE.md", "n"},
                                          {"LICENSE.txt", "l"},
                                          {"version.json", "{}"},
                                          {"uninstall.exe", "MZ"},
                                          {"game/kz7vulkan.exe", "MZ"},
                                          {"Trackfire.lnk", "L"}}))
      << "everything goes to the wastebasket, nothing is deleted";
}

TEST(OldInstall, OtherFilesStayAndDataHoldsEverythingBack) {
  Profile profile;
  write_tree(profile.old, kOldInstall);
  write_tree(profile.old, {{"readme.txt", "mine"}});
  Registry registry;
  registry.keys[std::string(kVelorum)]["InstallDir"] = core::path_text(profile.old);
  auto report = remove_per_user_install(registry.table(), profile.context());
  EXPECT_EQ(report.removed.front(),
            fmt::format("the program files in {} (other files there are kept)", display(profile.old)));
  EXPECT_EQ(read_tree(profile.old), (Tree{{"readme.txt", "mine"}}));

  Profile with_data;
  write_tree(with_data.old, kOldInstall);
  // One file below data is enough to stop the removal, although every program file is there as
  // well.
  write_tree(with_data.old, {{"data/saves.bin", "S"}});
  Registry kept;
  kept.keys[std::string(kVelorum)]["InstallDir"] = core::path_text(with_data.old);
  report = remove_per_user_install(kept.table(), with_data.context());
  EXPECT_EQ(report.problems, std::vector<std::string>{
                                 fmt::format("{} holds a data folder; it is left as it is", display(with_data.old))});
  // The seven program files and the one in data make eight, so nothing was taken before the data
  // folder was noticed.
  EXPECT_EQ(read_tree(with_data.old).size(), kOldInstall.size() + 1);
  EXPECT_TRUE(kept.deleted.empty()) << "the keys stay while anything is held back";
}

TEST(OldInstall, TheLaunchersOwnFilesGoLastSoAStoppedRemovalIsFinishedNextTime) {
  Profile profile;
  write_tree(profile.old, kOldInstall);
  Registry registry;
  registry.keys[std::string(kVelorum)]["InstallDir"] = core::path_text(profile.old);
  auto context = profile.context();
  std::vector<std::string> order;
  // A copy of the working function is needed because the next statement replaces the one in the
  // context, and the replacement still calls it.
  const auto discard = context.discard;
  context.discard = [&](const fs::path& path) -> std::expected<void, std::string> {
    order.push_back(path.filename().string());
    if (path.filename() == "game") return std::unexpected("in use");
    return discard(path);
  };
  auto report = remove_per_user_install(registry.table(), context);
  // The list ends at game: after the refusal nothing more is discarded, so Velorum.exe and
  // uninstall.exe are never reached.
  EXPECT_EQ(order, (std::vector<std::string>{"SDL3.dll", "NOTICE.md", "LICENSE.txt", "version.json", "game"}));
  EXPECT_EQ(read_tree(profile.old),
            (Tree{{"Velorum.exe", "MZ"}, {"uninstall.exe", "MZ"}, {"game/kz7vulkan.exe", "MZ"}}));
  EXPECT_TRUE(registry.deleted.empty());

  // The next start still knows the folder for the launcher's and finishes it.
  order.clear();
  // A fresh context has the plain discard function again, as if the file in use had been released
  // in the meantime.
  report = remove_per_user_install(registry.table(), profile.context());
  EXPECT_TRUE(report.problems.empty()) << report.problems.front();
  EXPECT_FALSE(fs::exists(profile.old));
  EXPECT_EQ(registry.deleted, std::vector<std::string>{std::string(kVelorum)});
}

TEST(OldInstall, AFolderWithoutTheLauncherIsNotTouchedButTheKeysGo) {
  Profile profile;
  // Velorum.exe is missing, and that file is what marks a folder as the old install; a DLL and a
  // game folder do not suffice.
  write_tree(profile.old, {{"SDL3.dll", "MZ"}, {"game/x", "y"}});
  write_tree(profile.menu / "Trackfire", {{"Uninstall Trackfire.lnk", "L"}});
  Registry registry;
  registry.keys[std::string(kUninstall)]["InstallLocation"] = core::path_text(profile.old);
  const auto report = remove_per_user_install(registry.table(), profile.context());
  EXPECT_EQ(read_tree(profile.old).size(), 2u);
  EXPECT_EQ(registry.deleted, std::vector<std::string>{std::string(kUninstall)});
  // The shortcut is the first entry because no program folder was removed ahead of it.
  EXPECT_EQ(report.removed.front(), fmt::format("1 Start-menu shortcut(s) in {}", display(profile.menu / "Trackfire")));
}

TEST(OldInstall, NothingItReadsFromTheRegistryIsTrusted) {
  Profile profile;
  // Each place holds the program, as a value naming it might claim.
  const std::vector<fs::path> places = {profile.launcher, profile.launcher / "sub", profile.dir.path(),
                                        profile.dir / "Roaming", profile.dir / "Roaming" / "Velorum" / "Saves"};
  for (const auto& place : places) write_tree(place, {{"Velorum.exe", "MZ"}, {"game/keep", "K"}});
  // Only the keys may go; no folder is touched.
  auto no_folder_touched = [&](std::string value) {
    Registry registry;
    registry.keys[std::string(kVelorum)]["InstallDir"] = std::move(value);
    // The loop takes the member straight from the returned report, which keeps the whole temporary
    // alive until the loop ends.
    for (const auto& removed : remove_per_user_install(registry.table(), profile.context()).removed)
      EXPECT_TRUE(removed.starts_with("HKCU\\")) << removed;
  };
  for (const auto& place : places) {
    no_folder_touched(core::path_text(place));
    EXPECT_EQ(read_text(place / "game" / "keep"), "K") << display(place);
    EXPECT_TRUE(fs::exists(place / "Velorum.exe")) << display(place);
  }
  // A relative path is refused too, even though the old install does lie in Programs/Velorum below
  // the local folder.
  no_folder_touched("Programs/Velorum");

  std::error_code ec;
  // The link's own path is neither the home folder nor a protected one; only following it shows
  // that it leads to the home folder.
  fs::create_directory_symlink(profile.dir.path(), profile.dir / "link", ec);
  if (ec) GTEST_SKIP() << "no links here";
  no_folder_touched(core::path_text(profile.dir / "link"));
  EXPECT_TRUE(fs::exists(profile.dir / "Velorum.exe"));
}

TEST(OldInstall, FolderTexts) {
  // Lower case, backslashes and no trailing separator make two spellings of a folder compare as
  // equal text.
  EXPECT_EQ(normalised_folder_text(fs::path("C:/Users/Me/AppData/")), "c:\\users\\me\\appdata");
  EXPECT_TRUE(same_or_inside(fs::path("C:\\A\\B"), fs::path("c:/a")));
  EXPECT_TRUE(same_or_inside(fs::path("C:\\A"), fs::path("c:/a/")));
  // The comparison respects whole folder names: the text C:\AB begins with C:\A, but the folder is
  // not inside it.
  EXPECT_FALSE(same_or_inside(fs::path("C:\\AB"), fs::path("C:\\A")));
  // An empty folder text contains nothing, although every text begins with the empty one.
  EXPECT_FALSE(same_or_inside(fs::path("C:\\A"), fs::path("")));
}

TEST(OldInstall, OverriddenFoldersLeaveTheProfileAlone) {
  for (const char* name : {"VELORUM_DATA_DIR", "VELORUM_USER_DIR"}) {
    for (const char* value : {"", "D:\\Games"}) {
      // Both variables are cleared and then one is set, so a value from the tester's own
      // environment cannot decide the result.
      ScopedEnv env({{"VELORUM_DATA_DIR", std::nullopt}, {"VELORUM_USER_DIR", std::nullopt}, {name, value}});
      if (!platform::env_text(name)) continue;  // Windows cannot hold an empty variable
      // An override counts as soon as the variable exists, even when its value is empty.
      EXPECT_TRUE(remove_old_user_install(fs::path("anywhere"), {}).empty()) << name << "=" << value;
    }
  }
}

}  // namespace
}  // namespace velorum::relocation
