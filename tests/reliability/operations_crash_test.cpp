// The launcher's single-file and small multi-file operations killed right
// before each of their renames and removals. After every kill: nothing outside
// the operation's folders changed; the operation's files are byte for byte
// their old or their new state (the whole tree at once for a one-step commit,
// each file for an operation that commits file by file, with no kept file
// lost); and the next run succeeds and leaves exactly the new state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "controls/controls_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "crash_operations.h"
#include "platform/registry.h"
#include "saves/saves_test_support.h"
#include "settings/settings_file.h"
#include "support/built_paths.h"
#include "support/crash_runner.h"
#include "support/renderer_site.h"
#include "support/temp_dir.h"
#include "support/tree_digest.h"
#include "updates/renderer.h"

namespace velorum::test::crash {
namespace {

using ::testing::IsEmpty;

// How an operation commits: its whole tree in one step, or file by file.
enum class Commit { Whole, EachFile };

struct Operation {
  std::string name;  // the child's operation
  Commit commit = Commit::Whole;
  std::vector<std::string> folders;  // the operation's own, relative to the root
  std::function<void(const Layout&)> make_old;
  // A name (relative to the root) that is not part of the state: the work
  // files of a step that the next run does again.
  std::function<bool(const std::string&)> work_file = [](const std::string&) { return false; };
  // A sink whose files are compared by content alone (the wastebasket: its
  // names depend on what was there before).
  std::optional<std::string> sink;
  // The child's operation that the next launcher start runs before anything
  // reads the files (the save library's opening, which finishes a whole
  // staged copy or clears a partial one): a kill is checked as it leaves it.
  std::optional<std::string> settle;
  // A folder of copies taken before each replace: a step done again after a
  // kill copies what it replaces once more, so once the next run finished its
  // files are compared by their distinct contents.
  std::optional<std::string> copies;
};

// A temporary of a whole-file replace ("<name>.<8 hex>.tmp"): a kill before
// its rename leaves it beside the old file, which it never replaces, until
// the file's next replace removes it.
bool replace_temporary(const std::string& relative) {
  static const std::regex pattern(R"(.*\.[0-9a-f]{8}\.tmp)");
  return std::regex_match(relative, pattern);
}

bool under(const std::string& relative, const std::string& folder) {
  return relative == folder || relative.starts_with(folder + "/");
}

class OperationCrash : public ::testing::TestWithParam<Operation> {
 protected:
  OperationCrash() : server_(dir_ / "site"), site_(server_) {
    site_.publish({1, 2, 5}, renderer_package("renderer 1.2.5"));
  }

  fs::path root() const { return dir_ / "run"; }

  // The state the operation starts from, made afresh for each run: some of it
  // (the registry's folders) names the root.
  void prepare() const {
    fs::remove_all(root());
    const Layout at(root());
    write_text(at.elsewhere() / "notes.txt", "the player's own file");
    write_text(at.elsewhere() / "deep" / "replay.bin", std::string(5000, 'r'));
    GetParam().make_old(at);
  }

  CrashCommand command() const { return command(GetParam().name); }
  CrashCommand command(const std::string& operation) const {
    const Layout at(root());
    return {{CRASH_OPERATION, operation, root().string()},
            root(),
            {{"XDG_CONFIG_HOME", at.config_home().string()},
             {"XDG_DATA_HOME", at.share().string()},
             {"VELORUM_RELEASE_API", server_.base()}}};
  }

  // The replace temporaries anywhere under the root.
  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const auto& [path, value] : tree_digest(root()))
      if (replace_temporary(path)) found.push_back(path);
    return found;
  }

  // The tree as compared: temporaries and work files left out, the sink's
  // files by content.
  TreeDigest state() const {
    const auto& op = GetParam();
    auto digest = tree_digest(
        root(), [&](const std::string& relative) { return replace_temporary(relative) || op.work_file(relative); });
    // The registry store changes one key per write: it is compared by key.
    for (const auto& path : {std::string("config-home/velorum/registry.json")}) {
      if (!digest.contains(path)) continue;
      digest.erase(path);
      auto store = nlohmann::json::parse(read_text(root() / path), nullptr, false);
      if (!store.is_object()) digest[path] = "damaged";
      for (const auto& [key, values] : store.items()) digest[path + " " + key] = values.dump();
    }
    if (!op.sink) return digest;
    TreeDigest out;
    std::map<std::string, int> seen;
    for (const auto& [path, value] : digest) {
      if (!under(path, *op.sink)) {
        out.emplace(path, value);
      } else if (value != "folder" && !path.ends_with(".trashinfo")) {
        out.emplace(*op.sink + ": " + value + " #" + std::to_string(++seen[value]), value);
      }
    }
    return out;
  }

  // What must match the new state once the next run finished: all of it for
  // a one-step commit; the files alone for an operation that goes file by
  // file, where a stop may leave an emptied folder (the old install's folder,
  // which is touched only while it holds the launcher).
  TreeDigest compared(TreeDigest digest) const {
    if (GetParam().commit == Commit::EachFile)
      std::erase_if(digest, [](const auto& e) { return e.second == "folder"; });
    if (const auto& copies = GetParam().copies) {
      TreeDigest out;
      for (const auto& [path, value] : digest) out.emplace(under(path, *copies) ? *copies + ": " + value : path, value);
      return out;
    }
    return digest;
  }

  bool in_operation(const std::string& path) const {
    const auto& op = GetParam();
    if (op.sink && path.starts_with(*op.sink + ": ")) return true;
    return std::any_of(op.folders.begin(), op.folders.end(), [&](const auto& f) { return under(path, f); });
  }

  std::pair<TreeDigest, TreeDigest> split(const TreeDigest& digest) const {
    TreeDigest inside, outside;
    for (const auto& [path, value] : digest) (in_operation(path) ? inside : outside).emplace(path, value);
    return {inside, outside};
  }

  void expect_old_or_new(const TreeDigest& old_state, const TreeDigest& new_state, const TreeDigest& now,
                         const std::string& when) const {
    const auto [old_inside, old_outside] = split(old_state);
    const auto [new_inside, new_outside] = split(new_state);
    const auto [now_inside, now_outside] = split(now);
    EXPECT_EQ(now_outside, old_outside) << when << ": outside the operation\n"
                                        << tree_difference(old_outside, now_outside);
    if (GetParam().commit == Commit::Whole) {
      EXPECT_TRUE(now_inside == old_inside || now_inside == new_inside)
          << when << "\nagainst the old state:\n"
          << tree_difference(old_inside, now_inside) << "against the new state:\n"
          << tree_difference(new_inside, now_inside);
      return;
    }
    std::map<std::string, bool> keys;
    for (const auto* d : {&old_inside, &new_inside, &now_inside})
      for (const auto& [path, value] : *d) keys[path] = true;
    auto at = [](const TreeDigest& d, const std::string& path) {
      auto it = d.find(path);
      return it == d.end() ? std::string("<none>") : it->second;
    };
    for (const auto& [path, _] : keys) {
      const auto value = at(now_inside, path);
      EXPECT_TRUE(value == at(old_inside, path) || value == at(new_inside, path))
          << when << ": " << path << " is " << value << ", neither its old nor its new self";
    }
    // A file the operation keeps (moved or not) is somewhere.
    std::vector<std::string> now_files;
    for (const auto& [path, value] : now_inside) now_files.push_back(value);
    for (const auto& [path, value] : old_inside) {
      if (value == "folder") continue;
      const bool kept =
          std::any_of(new_inside.begin(), new_inside.end(), [&](const auto& e) { return e.second == value; });
      const bool found = std::find(now_files.begin(), now_files.end(), value) != now_files.end();
      EXPECT_TRUE(!kept || found) << when << ": the content of " << path << " is lost";
    }
  }

  TempDir dir_;
  ReleaseStandIn server_;
  RendererSite site_;
};

TEST_P(OperationCrash, EveryKillLeavesTheOldOrTheNewStateAndTheNextRunFinishes) {
  prepare();
  const TreeDigest old_state = state();
  auto reference = run_with_kill_point(command(), 0);
  ASSERT_EQ(reference.exit_code, 0) << reference.output;
  ASSERT_FALSE(reference.calls.empty()) << "the operation made no rename or removal";
  const TreeDigest new_state = state();
  ASSERT_NE(old_state, new_state) << "the operation changed nothing";
  EXPECT_THAT(temporaries(), IsEmpty()) << "after a run without a kill";

  auto points = kill_at_every_point(
      command(), [&] { prepare(); },
      [&](const CrashRun& killed) {
        const std::string when = "killed right before " + killed.call;
        if (const auto& settle = GetParam().settle) {
          auto started = run_with_kill_point(command(*settle), 0);
          ASSERT_EQ(started.exit_code, 0) << when << ", the next start:\n" << started.output;
        }
        expect_old_or_new(old_state, new_state, state(), when);
        auto next = run_with_kill_point(command(), 0);
        ASSERT_EQ(next.exit_code, 0) << when << ", the next run:\n" << next.output;
        const TreeDigest after = compared(state());
        EXPECT_EQ(after, compared(new_state)) << when << ", after the next run:\n"
                                              << tree_difference(compared(new_state), after);
        // A finished run leaves no temporary, neither its own nor the killed run's.
        EXPECT_THAT(temporaries(), IsEmpty()) << when << ", after the next run";
      });
  ASSERT_TRUE(points) << points.error();
  EXPECT_FALSE(points->empty());
}

// Files by their path under the root.
void write_tree(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) write_text(root / name, content);
}

// The settings, controls, registry, version and achievement files: one
// replace each, beside other files of their folders.
void make_user_files(const Layout& at) {
  ASSERT_TRUE(settings::save_settings_file(at.settings(), old_settings()));
  ASSERT_TRUE(controls::save_controls(at.controls(), old_bindings()));
  ASSERT_TRUE(achievements::save_ra_config(old_ra_config(), at.ra_settings()));
  write_text(at.user() / "config" / "other.toml", "kept = true\n");
}

void make_registry(const Layout& at) {
  write_text(at.config_home() / "velorum" / "registry.json",
             R"({"Software\\Velorum": {"InstallDir": "C:\\Games\\Velorum", "PreviousDataDir": "C:\\Old"},)"
             R"( "Software\\Other": {"Kept": "yes"}})");
}

// The registry store's lock file, made by the first write and kept.
bool store_lock(const std::string& relative) { return relative == "config-home/velorum/registry.json.lock"; }

void make_version_file(const Layout& at) {
  write_text(at.version_file(), updates::version_file_text(old_version_file()));
  write_text(at.launcher() / "Velorum", "the program");
}

// A renderer version put in place the way an install does it.
void install_renderer_version(const Layout& at, core::Version version) {
  const fs::path folder = core::renderer_folder(at.data());
  const std::string package = renderer_package("renderer " + core::version_text(version));
  auto done = updates::unpack_renderer_package(package, folder / ".staging", folder, version, {});
  ASSERT_TRUE(done) << done.error();
}

void make_old_renderers(const Layout& at) {
  install_renderer_version(at, {1, 2, 0});
  install_renderer_version(at, {1, 2, 1});
  make_version_file(at);
}

// An install's staging folder, a pruned version on its way out, the probe of whether the launcher's folder can
// be written, and the log (lines with the time in them): each run makes them
// anew.
bool renderer_work_file(const std::string& relative) {
  return relative.starts_with("data/gs/.staging-") || relative.starts_with("data/gs/.removing-") ||
         relative == "launcher/.version-probe" || relative == "data/logs";
}

void make_textures(const Layout& at) {
  install_renderer_version(at, {1, 2, 5});
  write_tree(at.textures(), {{"replacements/car/body.png", "new body"},
                             {"replacements/track/road.dds", std::string(3000, 'd')},
                             {"replacements/sky.png", "sky"},
                             {"replacements/kept.png", "kept in replacements"},
                             {"kept.png", "already in Textures"},
                             {"dumps/a.png", "a dump"}});
}

void make_old_install(const Layout& at) {
  write_tree(at.old_install(), {{"Velorum.exe", "MZ program"},
                                {"SDL3.dll", "MZ sdl"},
                                {"version.json", "{}"},
                                {"uninstall.exe", "MZ uninstall"},
                                {"game/kz7vulkan.exe", "MZ game"}});
  write_tree(at.start_menu() / "Trackfire", {{"Trackfire.desktop", "[Desktop Entry]"}});
  fs::create_directories(at.share());
  const std::string folder = core::path_text(at.old_install());
  nlohmann::json registry;
  registry["Software\\Velorum"]["InstallDir"] = folder;
  registry["Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velorum"]["InstallLocation"] = folder;
  registry["Software\\Other"]["Kept"] = "yes";
  write_text(at.config_home() / "velorum" / "registry.json", registry.dump(2));
}

// The library before a game's card steps: an active save, two replays and a
// card backup of an earlier game; the card the game left: a changed save, one
// replay as it was and a new one, beside other games' folders. The same state
// serves a game's end (the read-back) and the next game's start after a
// launcher that ended mid-game (the read-back, the old card kept with the
// backups, the new card).
void make_play_card(const Layout& at) {
  using saves::test::game_save;
  using saves::test::replay;
  const auto library = at.library();
  const auto clock = saves::test::fixed_clock(1709000000);
  ASSERT_TRUE(saves::write_save_folder(saves::active_folder(library), game_save(1), clock));
  ASSERT_TRUE(saves::write_save_folder(library.replays, replay("BASCUS-90000R0001", 1), clock));
  ASSERT_TRUE(saves::write_save_folder(library.replays, replay("BASCUS-90000R0002", 2), clock));
  write_text(library.backups / "20240227-020000-card.ps2", "an earlier game's card");
  // The card is one other games used too: a folder no disk can name, with
  // two files equal but for case, and the save's name in other letter case.
  using saves::test::file_tree;
  using saves::test::folder_tree;
  auto card =
      saves::test::card_of({folder_tree("FOREIGN", {file_tree("F1", {1}), file_tree("F2", {2})}), game_save(2),
                            replay("BASCUS-90000R0001", 1), replay("BASCUS-90000R0003", 3), folder_tree("TWIN", {})});
  saves::test::patch_entries(card, "FOREIGN", "\x82\xa0");
  saves::test::patch_entries(card, "F1", "A.DAT");
  saves::test::patch_entries(card, "F2", "a.dat");
  saves::test::patch_entries(card, "TWIN", "Bascus-90000GameData");
  write_text(at.card(), std::string(card.begin(), card.end()));
  write_text(at.data().root / "runtime" / "ra_cache" / "badge.png", "a badge");
}

// A save folder's staging copy and a list being written, which the library's
// opening settles; the card's temporary and a card backup's partial copy.
bool play_card_work_file(const std::string& relative) {
  return relative.find("/.staging-") != std::string::npos || relative.ends_with(".writing-in-progress") ||
         relative.ends_with(".copying") || relative == "data/runtime/card.tmp";
}

// A game's card step: the library and the card, checked as the next start's
// opening of the library leaves them.
Operation play_card_operation(std::string name) {
  return {
      .name = std::move(name),
      .commit = Commit::EachFile,
      .folders = {"user/Saves", "user/Replays", "user/backups", "data/runtime/card.ps2", "data/runtime/card.harvested",
                  "data/runtime/card.built", "data/runtime/card.base", "data/runtime/card.unread"},
      .make_old = make_play_card,
      .work_file = play_card_work_file,
      .settle = "library-open",
      .copies = "user/backups"};
}

void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

const Operation kOperations[] = {
    {.name = "settings-save", .folders = {"user/config/settings.toml"}, .make_old = make_user_files},
    {.name = "controls-save", .folders = {"user/controls.toml"}, .make_old = make_user_files},
    {.name = "ra-settings-save", .folders = {"user/config/retroachievements.toml"}, .make_old = make_user_files},
    {.name = "registry-write", .folders = {"config-home/velorum"}, .make_old = make_registry, .work_file = store_lock},
    {.name = "version-file", .folders = {"launcher/version.json"}, .make_old = make_version_file},
    {.name = "renderer-install",
     .commit = Commit::EachFile,
     .folders = {"data", "launcher/version.json"},
     .make_old = make_version_file,
     .work_file = renderer_work_file},
    {.name = "renderer-switch",
     .commit = Commit::EachFile,
     .folders = {"data", "launcher/version.json"},
     .make_old = make_old_renderers,
     .work_file = renderer_work_file},
    {.name = "textures-flatten", .commit = Commit::EachFile, .folders = {"data/Textures"}, .make_old = make_textures},
    {.name = "old-install",
     .commit = Commit::EachFile,
     .folders = {"local", "menu", "config-home/velorum"},
     .make_old = make_old_install,
     .work_file = store_lock,
     .sink = "share/Trash"},
    play_card_operation("play-card-build"),
    play_card_operation("play-card-harvest"),
};

INSTANTIATE_TEST_SUITE_P(Operations, OperationCrash, ::testing::ValuesIn(kOperations), [](const auto& info) {
  std::string name;
  for (char c : info.param.name)
    if (c != '-') name += c;
  return name;
});

}  // namespace
}  // namespace velorum::test::crash
