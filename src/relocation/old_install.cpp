/*
 * Clears away an earlier per-user install in a fixed order: program folders first, then Start-menu
 * shortcuts, then registry keys. Candidate folders come from two registry values and the default
 * place under the local application data, and each must pass several checks before a file in it is
 * discarded. Two flags link the stages: touched lets the shortcuts go, and held_back keeps the
 * keys. The keys go last because they name the folder that a later start has to find again.
 * remove_per_user_install reaches the registry, the wastebasket and the shortcut names through
 * functions it is given, and remove_old_user_install supplies the platform's.
 */
#include "relocation/old_install.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/folders.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/file_moves.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace velorum::relocation {
namespace {

using platform::EntryKind;

constexpr std::string_view kVelorumKey = "Software\\Velorum";
constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velorum";
// The files that mark a folder as the launcher's go last, after the game
// folder: a removal stopped part-way leaves a folder that still shows it is
// the launcher's, so the next start finishes it.
constexpr std::array<const char*, 4> kProgramFiles = {"SDL3.dll", "NOTICE.md", "LICENSE.txt", "version.json"};
// holds_launcher looks for these same two names, so a change here has to be made there too.
constexpr std::array<const char*, 2> kMarkerFiles = {"Velorum.exe", "uninstall.exe"};
constexpr std::array<const char*, 2> kShortcuts = {"Trackfire", "Uninstall Trackfire"};

// Strips any characters of the set `what` from both ends. The result points into `text` and must
// not outlive it; text made up only of such characters gives an empty view.
std::string_view trim(std::string_view text, std::string_view what) {
  const auto first = text.find_first_not_of(what);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(what) - first + 1);
}

constexpr std::string_view kBlanks = " \t\r\n\v\f";

// An entry that cannot be examined counts as Other, which is not Missing: the checks below then
// treat it as present, but never as a file or folder they know.
EntryKind kind_of(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  return kind ? *kind : EntryKind::Other;
}

// One of the two files is enough, since a removal that stopped between them leaves just one.
bool holds_launcher(const fs::path& folder) {
  return kind_of(folder / "Velorum.exe") == EntryKind::File || kind_of(folder / "uninstall.exe") == EntryKind::File;
}

// Resolves links in the part of the path that exists and keeps the rest; on an error the path is
// used as given.
fs::path real_path(const fs::path& path) {
  std::error_code ec;
  auto real = fs::weakly_canonical(path, ec);
  return ec ? path : real;
}

// A drive root, the home folder, or a folder that is, lies in or holds one of
// the launcher's own folders: a value in the user's registry may name any of
// them, and nothing of theirs may go to the wastebasket.
bool forbidden(const fs::path& folder, const OldInstallContext& context) {
  // "C:\" has nothing after its root, so it stops here.
  const fs::path real = real_path(folder);
  if (!real.has_relative_path() || real.parent_path() == real) return true;
  // Only the home folder itself is refused, not what lies in it: per-user programs are normally
  // installed below it.
  if (context.home && same_real_folder(folder, *context.home)) return true;
  return std::any_of(context.protected_folders.begin(), context.protected_folders.end(), [&](const fs::path& kept) {
    return !kept.empty() && (same_real_folder(folder, kept) || real_inside(folder, kept) || real_inside(kept, folder));
  });
}

std::string could_not_remove(const fs::path& path, const std::string& error) {
  return fmt::format("{} could not be removed ({}); retried at the next start", display(path), error);
}

}  // namespace

UserRegistry system_user_registry() {
  return {platform::read_user_registry_text, platform::user_registry_key_exists, platform::delete_user_registry_tree};
}

// Works on the text alone, without asking the disk: "C:/Games/Velorum/" becomes
// "c:\games\velorum". Two spellings of one folder then compare equal, but a link and its target do
// not.
std::string normalised_folder_text(const fs::path& path) {
  std::string text = core::path_text(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return core::lower_case(text);
}

// Tells whether `a` is `b` or lies below it, by text.
bool same_or_inside(const fs::path& a, const fs::path& b) {
  const std::string inner = normalised_folder_text(a);
  const std::string outer = normalised_folder_text(b);
  // A lone "/" loses its only separator and ends up empty; as a prefix it would match everything.
  if (outer.empty()) return false;
  // The separator after the prefix matters: "c:\older" starts with "c:\old" but is not inside it.
  return inner == outer || (inner.starts_with(outer) && inner.size() > outer.size() && inner[outer.size()] == '\\');
}

OldInstallReport remove_per_user_install(const UserRegistry& registry, const OldInstallContext& context) {
  std::vector<fs::path> candidates;
  // The first spelling of a folder is kept and later ones are dropped, so a folder named by both
  // registry values and the default place is handled once.
  auto add = [&candidates](const fs::path& folder) {
    const std::string text = normalised_folder_text(folder);
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const fs::path& c) { return normalised_folder_text(c) == text; }))
      candidates.push_back(folder);
  };
  for (const auto& [key, name] : {std::pair{kVelorumKey, std::string_view("InstallDir")},
                                  std::pair{kUninstallKey, std::string_view("InstallLocation")}}) {
    const auto value = registry.read_text(key, name);
    if (!value || trim(*value, kBlanks).empty()) continue;
    // Blanks go before quotes, because a quote behind a blank would not be at the end yet: `
    // "C:\Old\" ` becomes `C:\Old\`, and the loop below then takes the last separator.
    std::string_view folder = trim(trim(*value, kBlanks), "\"");
    // "C:\Old\" names the folder "C:\Old"; a bare root keeps its separator.
    while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/') && folder[folder.size() - 2] != ':')
      folder.remove_suffix(1);
    add(core::path_from_text(folder));
  }
  // The default place is tried even when the registry names no folder.
  if (context.local_appdata) add(core::path_from_text(*context.local_appdata) / "Programs" / "Velorum");

  // Keys that are still there open the shortcut stage on their own, so a start that finds the
  // folder already gone can still finish the rest.
  const bool registry_present = registry.key_exists(kUninstallKey) || registry.key_exists(kVelorumKey);
  bool touched = registry_present;
  bool held_back = false;
  OldInstallReport report;
  for (const auto& folder : candidates) {
    // A relative path would depend on the current folder, and a folder without a launcher file is
    // not known to be ours. Neither is reported as a problem.
    if (!core::is_absolute_path(folder) || kind_of(folder) != EntryKind::Folder || !holds_launcher(folder)) continue;
    // Neither folder may hold the other, or the running launcher could lose its own files. The
    // text comparison is backed by one of real paths, which sees through links.
    if (same_or_inside(context.launcher_folder, folder) || same_or_inside(folder, context.launcher_folder) ||
        real_inside(context.launcher_folder, folder) || real_inside(folder, context.launcher_folder))
      continue;
    if (forbidden(folder, context)) {
      report.problems.push_back(fmt::format(
          "{} is a drive root, the home folder or holds the launcher's folders; it is left as it is", display(folder)));
      held_back = true;
      continue;
    }
    // Anything named "data" keeps the whole folder, also when its kind cannot be determined.
    if (kind_of(folder / "data") != EntryKind::Missing) {
      report.problems.push_back(fmt::format("{} holds a data folder; it is left as it is", display(folder)));
      held_back = true;
      continue;
    }
    // `kept` covers this folder alone, while held_back stays set for the rest of the run and keeps
    // the registry keys.
    bool kept = false;
    auto discard = [&](const fs::path& path) {
      if (auto gone = context.discard(path); !gone) {
        report.problems.push_back(could_not_remove(path, gone.error()));
        held_back = kept = true;
      }
    };
    // A failure here does not stop the other files. If SDL3.dll cannot be discarded, the remaining
    // program files and the game folder are still tried, but both marker files stay and the next
    // start recognises the folder.
    for (const char* name : kProgramFiles)
      if (kind_of(folder / name) != EntryKind::Missing) discard(folder / name);
    if (kind_of(folder / "game") == EntryKind::Folder) discard(folder / "game");
    // `kept` is tested again for each name, so a Velorum.exe that could not be discarded leaves
    // uninstall.exe in place too.
    for (const char* name : kMarkerFiles)
      if (!kept && kind_of(folder / name) != EntryKind::Missing) discard(folder / name);
    std::error_code ec;
    // fs::remove takes a folder only when it is empty, so files that are not on the lists keep it
    // there.
    if (fs::remove(folder, ec) && !ec)
      report.removed.push_back(fmt::format("the program folder {}", display(folder)));
    else if (!held_back)
      report.removed.push_back(fmt::format("the program files in {} (other files there are kept)", display(folder)));
    touched = true;
  }

  if (touched && context.start_menu_programs) {
    const fs::path menu = *context.start_menu_programs / "Trackfire";
    int count = 0;
    for (const char* title : kShortcuts) {
      const fs::path shortcut = menu / core::path_from_text(context.shortcut_name(title));
      if (kind_of(shortcut) != EntryKind::File) continue;
      // A shortcut that could not be discarded is just not counted; it does not hold back the
      // keys.
      if (context.discard(shortcut)) ++count;
    }
    std::error_code ec;
    // Only an empty menu folder goes, so shortcuts of the player's own stay. The error is ignored.
    if (kind_of(menu) == EntryKind::Folder) fs::remove(menu, ec);
    if (count > 0) report.removed.push_back(fmt::format("{} Start-menu shortcut(s) in {}", count, display(menu)));
  }

  // After a hold-back the keys stay, since InstallDir and InstallLocation may be all that leads
  // the next start to a folder outside the default place.
  if (registry_present && !held_back) {
    for (std::string_view key : {kUninstallKey, kVelorumKey}) {
      // One existing key is enough to get here, so the other may be missing.
      if (!registry.key_exists(key)) continue;
      if (auto deleted = registry.delete_tree(key); deleted)
        report.removed.push_back(fmt::format("HKCU\\{}", key));
      else
        report.problems.push_back(fmt::format("HKCU\\{} could not be removed: {}", key, deleted.error()));
    }
  }
  return report;
}

// Removals are listed before problems, whatever order they happened in.
std::vector<std::string> old_install_log_lines(const OldInstallReport& report) {
  std::vector<std::string> lines;
  lines.reserve(report.removed.size() + report.problems.size());
  for (const auto& text : report.removed) lines.push_back(fmt::format("old per-user install: removed {}", text));
  for (const auto& text : report.problems) lines.push_back(fmt::format("old per-user install: {}", text));
  return lines;
}

std::vector<std::string> remove_old_user_install(const fs::path& launcher_folder,
                                                 const std::vector<fs::path>& protected_folders) {
  // With either variable set, nothing is looked up or removed, and the empty list leaves nothing
  // to log.
  if (platform::env_text("VELORUM_DATA_DIR") || platform::env_text("VELORUM_USER_DIR")) return {};
  OldInstallContext context{.launcher_folder = launcher_folder,
                            .start_menu_programs = platform::start_menu_programs_folder(),
                            .protected_folders = protected_folders,
                            .home = platform::home_folder(),
                            .discard = platform::move_to_recycle_bin,
                            .shortcut_name = platform::shortcut_file_name};
  // An empty LOCALAPPDATA counts as unset; joined with "Programs" it would give a relative path,
  // which is skipped as a candidate.
  if (auto local = platform::env_text("LOCALAPPDATA"); local && !local->empty()) {
    context.local_appdata = *local;
  } else if (auto folder = platform::default_local_folder()) {
    context.local_appdata = core::path_text(*folder);  // where the OS has no LOCALAPPDATA
  }
  return old_install_log_lines(remove_per_user_install(system_user_registry(), context));
}

}  // namespace velorum::relocation
