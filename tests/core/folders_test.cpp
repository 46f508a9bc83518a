/*
 * Tests how paths are compared by their components and how the launcher's data and user folders
 * are chosen. resolve_data_layout gets its surroundings as a FolderEnvironment and its write test
 * as a callback, so most layouts can be tried with invented drives. Where it matters whether a
 * folder exists, a temporary one is used. The layout tests lean on same_folder, so a fault in the
 * component rules can show up there too. The last two tests work on the real disk and the process
 * environment.
 */
#include "core/folders.h"

#include <gtest/gtest.h>

#include "core/text.h"
#include "platform/env.h"
#include "support/temp_dir.h"

namespace velorum::core {
namespace {

using Strings = std::vector<std::string>;

// These rules hold on other hosts as well, where fs::path takes a backslash for an ordinary
// character and cannot split such paths itself. An absolute path gives its drive or share and then
// a separate root; 'C:relative' has no root because it starts from the current folder of that
// drive. In a relative path, '..' with nothing left to remove is dropped, so 'a\\..\\..\\b' gives
// 'b'.
TEST(PathComponents, FollowTheWindowsRules) {
  struct Case {
    const char* path;
    Strings components;
  } cases[] = {
      {"C:\\Games\\Old\\..\\Data\\", {"c:", "\\", "games", "data"}},
      {"c:/games/data", {"c:", "\\", "games", "data"}},
      {"C:\\A\\.\\B\\\\C", {"c:", "\\", "a", "b", "c"}},
      {"\\\\?\\C:\\x", {"\\\\?\\c:", "\\", "x"}},
      {"\\\\Server\\Share\\Dir", {"\\\\server\\share", "\\", "dir"}},
      {"//server/share/dir", {"\\\\server\\share", "\\", "dir"}},
      {"\\\\?\\UNC\\srv\\sh\\a", {"\\\\?\\unc\\srv\\sh", "\\", "a"}},
      {"\\\\.\\COM1", {"\\\\.\\com1", "\\"}},
      {"C:relative\\x", {"c:", "relative", "x"}},
      {"a\\..\\..\\b", {"b"}},
      {"/home/u/x", {"\\", "home", "u", "x"}},
      {"", {}},
      // ".." stops at the root, as the OS does: C:\..\Users opens C:\Users.
      {"C:\\..\\Users\\P", {"c:", "\\", "users", "p"}},
      {"\\\\srv\\sh\\..\\..\\x", {"\\\\srv\\sh", "\\", "x"}},
      {"\xC3\x84PFEL\\\xC4\xB0", {"\xC3\xA4pfel", "i\xCC\x87"}},
  };
  for (const auto& c : cases) EXPECT_EQ(path_components(path_from_text(c.path)), c.components) << c.path;
}

TEST(PathComparison, SameAndInside) {
  EXPECT_TRUE(same_folder("C:\\A\\B\\", "c:/a/b"));
  // '..' is resolved in the text alone; neither folder has to exist.
  EXPECT_TRUE(same_folder("C:\\A", "C:\\A\\B\\.."));
  EXPECT_FALSE(same_folder("C:\\A", "C:\\A\\B"));
  // The '\\\\?\\' prefix is part of the first component, so two spellings of one place count as
  // different folders.
  EXPECT_FALSE(same_folder("\\\\?\\C:\\x", "C:\\x"));
  // A folder counts as inside itself; callers that need a true subfolder have to rule out
  // equality.
  EXPECT_TRUE(is_inside_folder("C:\\A", "C:\\A"));
  EXPECT_TRUE(is_inside_folder("C:\\A\\b\\c.txt", "c:\\a\\"));
  // Whole components are compared, or 'C:\\AB' would pass as inside 'C:\\A'.
  EXPECT_FALSE(is_inside_folder("C:\\AB", "C:\\A"));
  // No components at all would be a prefix of any path, so an empty folder needs its own refusal.
  EXPECT_FALSE(is_inside_folder("C:\\A", ""));
  EXPECT_FALSE(is_inside_folder("C:\\A", "C:\\A\\B"));
}

TEST(PathComparison, PathUnderText) {
  // The base matches in any letter case, but what is left keeps its own: 'Discs' is not
  // lower-cased.
  EXPECT_EQ(path_under_text("C:\\Launcher\\Discs\\game.iso", "c:\\launcher"), fs::path("Discs") / "game.iso");
#ifndef _WIN32
  // A root-led path is absolute by the host's own rules here.
  EXPECT_EQ(path_under_text("/opt/velorum/discs/a.iso", "/opt/velorum"), fs::path("discs") / "a.iso");
#endif
  // Paths outside the base, relative ones and the base itself come back unchanged. Without that
  // last rule the base would shrink to an empty path.
  for (const char* unchanged : {"D:\\Discs\\game.iso", "Discs\\game.iso", "C:\\Launcher\\", "C:\\Launcher"})
    EXPECT_EQ(path_under_text(unchanged, "C:\\Launcher"), fs::path(unchanged)) << unchanged;
}

TEST(PathComparison, ResolveAgainst) {
  // On a POSIX host fs::path sees this as relative, and a plain join would put it below the base.
  EXPECT_EQ(resolve_against("D:\\Discs\\a.iso", "C:\\L"), fs::path("D:\\Discs\\a.iso"));
  EXPECT_EQ(resolve_against("/abs/a.iso", "/base"), fs::path("/abs/a.iso"));
  EXPECT_EQ(resolve_against(fs::path("discs") / "a.iso", "/base"), fs::path("/base") / "discs" / "a.iso");
}

struct Layouts : ::testing::Test {
  test::TempDir tmp;
  // Gives the standard folders and no overrides. It returns a fresh copy, so each test can change
  // its own.
  FolderEnvironment env() const {
    FolderEnvironment e;
    e.launcher_dir = "C:\\Velorum";
    e.appdata = "C:\\Users\\P\\AppData\\Roaming";
    e.local_appdata = "C:\\Users\\P\\AppData\\Local";
    return e;
  }
  // Write tests with a fixed answer, for layouts whose folders are not to be probed.
  static bool writable(const fs::path&) { return true; }
  static bool read_only(const fs::path&) { return false; }
};

TEST_F(Layouts, StandardLayoutWithWritableLauncherFolder) {
  auto e = env();
  e.previous_data_dir = "E:\\OldInstall\\data";
  int tests = 0;
  // The callback counts its calls and checks its argument: only the folder beside the launcher is
  // probed, and only once.
  auto layout = resolve_data_layout(e, [&](const fs::path& p) {
    ++tests;
    EXPECT_EQ(p, fs::path("C:\\Velorum") / "data");
    return true;
  });
  ASSERT_TRUE(layout) << layout.error();
  EXPECT_EQ(tests, 1);
  EXPECT_EQ(layout->data.root, fs::path("C:\\Velorum") / "data");
  // The order matters, since readers are searched from first to last: the local root comes before
  // the earlier data folder.
  ASSERT_EQ(layout->data.readers.size(), 2u);
  EXPECT_TRUE(same_folder(layout->data.readers[0], "C:\\Users\\P\\AppData\\Local\\Velorum"));
  EXPECT_TRUE(same_folder(layout->data.readers[1], "E:\\OldInstall\\data"));
  EXPECT_TRUE(same_folder(layout->user_root, "C:\\Users\\P\\AppData\\Roaming\\Velorum"));
  EXPECT_EQ(layout->user_origin.kind, UserOriginKind::Standard);
  EXPECT_TRUE(layout->notes.empty());
  EXPECT_FALSE(layout->data.textures);
}

TEST_F(Layouts, DataDirOverrideAlone) {
  auto e = env();
  e.local_appdata.reset();
  e.data_dir = "D:\\X";
  e.previous_data_dir = "E:\\Old";
  e.known_documents = tmp.path();
  // The override is taken as it is, so a call to this callback is itself the failure.
  auto layout = resolve_data_layout(e, [](const fs::path&) -> bool {
    ADD_FAILURE() << "no write test with VELORUM_DATA_DIR";
    return false;
  });
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->data.root, fs::path("D:\\X"));
  EXPECT_TRUE(layout->data.readers.empty());
  EXPECT_EQ(layout->user_root, fs::path("D:\\X") / "user");
  EXPECT_EQ(layout->user_origin.kind, UserOriginKind::Override);
  EXPECT_FALSE(layout->local_root);
  EXPECT_FALSE(layout->documents_folder);
  EXPECT_FALSE(layout->previous_data_dir);
}

TEST_F(Layouts, DataAndLocalOverridesShareOneReaderAtMost) {
  auto e = env();
  e.data_dir = "D:\\X";
  e.local_dir = "D:\\Local";
  auto layout = resolve_data_layout(e, writable);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->data.readers.size(), 1u);
  EXPECT_EQ(layout->data.readers[0], fs::path("D:\\Local"));

  // The data folder again in another spelling. Kept as a reader, it would make searches visit the
  // same place twice.
  e.local_dir = "d:/x/";
  layout = resolve_data_layout(e, writable);
  ASSERT_TRUE(layout);
  EXPECT_TRUE(layout->data.readers.empty());
}

// The launcher folder is a real temporary one here, because the result depends on whether its data
// folder exists.
TEST_F(Layouts, UnwritableLauncherFolderFallsBackToLocalRoot) {
  auto e = env();
  e.launcher_dir = tmp.path();
  e.local_appdata = tmp / "local";
  e.previous_data_dir = tmp / "LOCAL" / "velorum";  // the local root in other letter case
  auto layout = resolve_data_layout(e, read_only);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->data.root, tmp / "local" / "Velorum");
  EXPECT_TRUE(layout->data.readers.empty()) << "no data folder exists, the local root is the root";
  // Falling back is no error: the layout is usable, and the note tells which folder is read and
  // which is written.
  ASSERT_EQ(layout->notes.size(), 1u);
  EXPECT_EQ(layout->notes[0], "data folder " + path_text(tmp / "data") +
                                  " cannot be written; reading it, and writing to " +
                                  path_text(tmp / "local" / "Velorum") + " instead");

  // Nothing else changes between the two calls. Once the folder exists it becomes a reader, so
  // what it holds can still be found although new files go elsewhere.
  fs::create_directories(tmp / "data");
  layout = resolve_data_layout(e, read_only);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->data.readers.size(), 1u);
  EXPECT_EQ(layout->data.readers[0], tmp / "data");
}

TEST_F(Layouts, Errors) {
  auto e = env();
  e.local_appdata.reset();
  e.appdata.reset();
  auto layout = resolve_data_layout(e, read_only);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(),
            path_text(fs::path("C:\\Velorum") / "data") + " cannot be written and LOCALAPPDATA is not set");

  // A writable data folder makes the missing LOCALAPPDATA harmless, so the next gap, APPDATA, is
  // the one reported.
  layout = resolve_data_layout(e, writable);
  ASSERT_FALSE(layout);
  EXPECT_EQ(layout.error(), "APPDATA is not set and VELORUM_USER_DIR is not given");

  // An override for the user folder removes the need for APPDATA, which is still unset here.
  e.user_dir = "U:\\Me";
  layout = resolve_data_layout(e, writable);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->user_root, fs::path("U:\\Me"));
  EXPECT_EQ(layout->user_origin.kind, UserOriginKind::Override);
}

TEST_F(Layouts, DocumentsPlayerFolder) {
  auto e = env();
  e.known_documents = tmp.path();
  auto layout = resolve_data_layout(e, writable);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->documents_folder, tmp / "Trackfire");

  // A documents folder that is missing or relative leaves the player folder empty without failing
  // the whole layout.
  for (const fs::path& bad : {tmp / "missing", fs::path("relative\\docs")}) {
    e.known_documents = bad;
    layout = resolve_data_layout(e, writable);
    ASSERT_TRUE(layout);
    EXPECT_FALSE(layout->documents_folder) << bad;
  }

  // The override wins over the bad folder still set from the loop, and it is used without asking
  // whether it exists.
  e.documents_dir = "Z:\\NotChecked";
  layout = resolve_data_layout(e, writable);
  EXPECT_EQ(layout->documents_folder, fs::path("Z:\\NotChecked") / "Trackfire");
}

TEST(UserDirsConstructors, Table) {
  DataLayout layout;
  layout.user_root = "R";
  layout.user_origin = {UserOriginKind::Override, {}};
  auto a = user_root_dirs(layout);
  EXPECT_EQ(a.origin.kind, UserOriginKind::Override);
  EXPECT_EQ(a.saves, fs::path("R") / "Saves");
  EXPECT_EQ(a.replays, fs::path("R") / "Replays");
  EXPECT_EQ(a.config, fs::path("R") / "config");
  EXPECT_EQ(a.controls_file, fs::path("R") / "controls.toml");
  EXPECT_EQ(a.backups, fs::path("R") / "backups");

  // The player's own folder takes the saves, while configuration, controls and backups stay under
  // the base folder. The third argument becomes the detail stored with the origin.
  auto b = player_user_dirs("Base", "Docs", "kept in the old place");
  EXPECT_EQ(b.origin, (UserOrigin{UserOriginKind::Player, "kept in the old place"}));
  EXPECT_EQ(b.root, fs::path("Docs"));
  EXPECT_EQ(b.saves, fs::path("Docs") / "Saves");
  EXPECT_EQ(b.config, fs::path("Base") / "config");
  EXPECT_EQ(b.controls_file, fs::path("Base") / "controls.toml");
  EXPECT_EQ(b.backups, fs::path("Base") / "library" / "backups");

  // Moves the root, replays and backups to the new folder but takes the configuration and controls
  // paths over from b. Backups change shape too, from 'library/backups' under the base to
  // 'backups' under the new root.
  auto c = user_dirs_for_folder(b, "Other", {UserOriginKind::Standard, {}});
  EXPECT_EQ(c.root, fs::path("Other"));
  EXPECT_EQ(c.replays, fs::path("Other") / "Replays");
  EXPECT_EQ(c.config, b.config);
  EXPECT_EQ(c.controls_file, b.controls_file);
  EXPECT_EQ(c.backups, fs::path("Other") / "backups");
}

TEST(WriteProbe, RealFolders) {
  test::TempDir tmp;
  const auto nested = tmp / "a" / "b";
  // The probe creates missing parent folders, so asking whether a folder can be written also makes
  // it.
  EXPECT_TRUE(can_write_folder(nested));
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(fs::is_empty(nested)) << "the probe file is removed";

  // A file where a parent folder should be makes creation fail even for an account that ignores
  // permission bits.
  test::write_text(tmp / "file", "x");
  EXPECT_FALSE(can_write_folder(tmp / "file" / "sub"));
  EXPECT_TRUE(ensure_folder(nested));
  EXPECT_FALSE(ensure_folder(tmp / "file" / "sub"));
}

TEST(FolderEnvironmentRead, EmptyVariablesCountAsUnset) {
  // One variable is empty and another is removed; both have to read as unset, or an empty override
  // would name an empty path.
  platform::set_env("VELORUM_DATA_DIR", "");
  platform::set_env("VELORUM_USER_DIR", "U");
  platform::unset_env("VELORUM_LOCAL_DIR");
  platform::set_env("APPDATA", "AppDataRoaming");
  auto e = read_folder_environment("L", fs::path("Docs"));
  EXPECT_EQ(e.launcher_dir, fs::path("L"));
  EXPECT_FALSE(e.data_dir);
  EXPECT_EQ(e.user_dir, fs::path("U"));
  EXPECT_FALSE(e.local_dir);
  EXPECT_EQ(e.appdata, fs::path("AppDataRoaming"));
  EXPECT_EQ(e.known_documents, fs::path("Docs"));
  EXPECT_FALSE(e.previous_data_dir);
  // The environment belongs to the whole process, so an override left set could reach tests that
  // run later.
  platform::unset_env("VELORUM_DATA_DIR");
  platform::unset_env("VELORUM_USER_DIR");
}

}  // namespace
}  // namespace velorum::core
