/*
 * Settles which folders this run uses, has the one-time move of player data carried out, and turns
 * its outcome into user folders, log lines and a notice. `prepare_data_layout` works in a fixed
 * order: environment, layout, move, then the texts, as each step needs the result of the one
 * before. A layout that cannot be resolved is the one error handed to the caller. A move that
 * failed or was put off still gives a usable result, with `problem` set and the old places in use
 * when a local root is known.
 */
#include "relocation/startup_layout.h"

#include <fmt/format.h>

#include "core/clock.h"
#include "core/text.h"
#include "platform/file_moves.h"
#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace velorum::relocation {
namespace {

using Kind = RelocationOutcome::Kind;

// The result is a view into the argument, so it must not outlive that text. Text of blanks alone
// gives an empty view; the early return keeps `npos` out of the length sum below.
std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string comparable_folder(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.remove_suffix(1);
  return core::ascii_lower(t);
}

// An empty list gives "[]"; the comma goes before each text but the first.
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) out += (i ? ", " : "") + core::quoted_text(texts[i]);
  return out + "]";
}

std::string joined_paths(const std::vector<fs::path>& paths) {
  std::string out;
  for (const auto& path : paths) out += (out.empty() ? "" : ", ") + display(path);
  return out;
}

// `entry_kind` tells of the entry itself, so a link to a folder is not `Folder` there and needs
// the second question, which follows links. The error code keeps a missing or unreadable path from
// throwing: it is then simply no folder.
bool is_folder(const fs::path& path) {
  auto kind = platform::entry_kind(path);
  if (kind && *kind == platform::EntryKind::Folder) return true;
  std::error_code ec;
  return fs::is_directory(path, ec);  // a link to a folder serves as the player folder too
}

}  // namespace

bool install_dir_names(std::string_view install_dir, const fs::path& launcher_folder) {
  return comparable_folder(install_dir) == comparable_folder(core::path_text(launcher_folder));
}

// The list of programs is static because the `game_running` function outlives this call and uses
// it without capturing it.
StartupProbes system_probes() {
  // By the names the programs have on this system ("kz7vulkan.exe" on
  // Windows, "kz7vulkan" on Linux).
  static const std::vector<std::string> programs = {platform::program_file_name("kz7vulkan"),
                                                    platform::program_file_name("kz7-gs")};
  return {.documents = platform::documents_folder(),
          .install_dir = platform::registry_install_dir,
          .previous_data_dir = platform::registry_previous_data_dir,
          .can_write = core::can_write_folder,
          .game_running = [] { return platform::any_process_running(programs); },
          .stamp = [] { return core::utc_stamp(); },
          .ops = file_system_ops()};
}

std::expected<StartupLayout, std::string> prepare_data_layout(const fs::path& launcher_folder) {
  return prepare_data_layout(launcher_folder, system_probes());
}

std::expected<StartupLayout, std::string> prepare_data_layout(const fs::path& launcher_folder,
                                                              const StartupProbes& probes) {
  auto environment = core::read_folder_environment(launcher_folder, probes.documents);
  // The previous data folder in the registry belongs to one installed copy. It is taken over only
  // when the installer's folder is this launcher's own; otherwise a second copy run from elsewhere
  // would pick up the data folder of the installed one.
  if (const auto install_dir = probes.install_dir(); install_dir && install_dir_names(*install_dir, launcher_folder)) {
    if (const auto previous = probes.previous_data_dir())
      environment.previous_data_dir = core::path_from_text(*previous);
  }
  // This must come after the previous data folder is filled in, as the layout is worked out from
  // the finished environment.
  auto layout = core::resolve_data_layout(environment, probes.can_write);
  if (!layout) return std::unexpected(layout.error());

  StartupLayout result{.layout = *layout};
  result.log_lines = layout->notes;
  result.log_lines.push_back(fmt::format("folders: data {} (read also: {}), user {}", display(layout->data.root),
                                         joined_paths(layout->data.readers), display(layout->user_root)));
  // The target is fixed before the move and is used for the log, the notice and the folders of
  // this run, so that the three agree on the place.
  const core::UserDirs target = core::user_root_dirs(*layout);
  const RelocationRequest request{.legacy = {layout->local_root, layout->documents_folder},
                                  .target = target,
                                  .data_root = layout->data.root,
                                  .stamp = probes.stamp(),
                                  .game_running = probes.game_running};
  const RelocationOutcome outcome = relocate_user_data(request, probes.ops);
  for (auto& line : user_data_log_lines(outcome, target)) result.log_lines.push_back(std::move(line));
  result.notice = user_data_notice(outcome, target);
  // Both kinds leave the player's files in their old places. The next step depends on this flag to
  // choose the folders.
  result.problem = outcome.kind == Kind::Deferred || outcome.kind == Kind::Failed;

  // After a failed or deferred move the files are still in the old layout, so this run must read
  // and write there, or the player would seem to have lost the saves. Without a local root there
  // is no such layout to build, and the target serves.
  if (!result.problem || !layout->local_root) {
    result.user_dirs = target;
  } else {
    const fs::path& local = *layout->local_root;
    // The documents folder wins when it exists, also as a link; otherwise the player folder is the
    // one under the local root.
    const fs::path player = layout->documents_folder && is_folder(*layout->documents_folder) ? *layout->documents_folder
                                                                                             : local / "Trackfire";
    result.user_dirs = core::player_user_dirs(local, player, debug_relocation_outcome(outcome));
  }
  return result;
}

// The first line gives the outcome, the later ones its details. A move with two kept copies and
// one note gives four lines: the move, two "kept both", one note.
std::vector<std::string> user_data_log_lines(const RelocationOutcome& outcome, const core::UserDirs& dirs) {
  const std::string root = display(dirs.root);
  std::vector<std::string> lines;
  switch (outcome.kind) {
    case Kind::NothingToMove:
      lines.push_back(fmt::format("user data: nothing from 1.2.0 to move; using {}", root));
      break;
    case Kind::AlreadyMoved:
      lines.push_back(fmt::format("user data: moved before; using {}", root));
      for (const auto& note : outcome.notes) lines.push_back(fmt::format("user data: {}", note));
      break;
    case Kind::Deferred:
      lines.push_back(fmt::format("user data: not moved now ({}); the 1.2.0 places are used", outcome.reason));
      break;
    case Kind::Moved:
      lines.push_back(fmt::format("user data: moved {} files ({} bytes, size and sha256 checked) to {}", outcome.files,
                                  outcome.bytes, root));
      for (const auto& kept : outcome.kept_both) lines.push_back(fmt::format("user data: kept both: {}", kept));
      for (const auto& note : outcome.notes) lines.push_back(fmt::format("user data: {}", note));
      break;
    case Kind::Failed:
      lines.push_back(
          fmt::format("user data: WARNING the move to {} failed and was undone; the 1.2.0 places are used and the "
                      "move runs again at the next start: {}",
                      root, outcome.reason));
      break;
  }
  return lines;
}

// No value means that the player has nothing to be told: nothing was moved in this run. Details
// such as notes and failure reasons go to the log instead.
std::optional<std::string> user_data_notice(const RelocationOutcome& outcome, const core::UserDirs& dirs) {
  switch (outcome.kind) {
    case Kind::NothingToMove:
    case Kind::AlreadyMoved:
      return std::nullopt;
    case Kind::Deferred:
      return "Close Trackfire and restart Velorum to finish moving your files.";
    case Kind::Moved:
      if (outcome.kept_both.empty())
        return fmt::format("Your settings, saves and replays moved to {}.", display(dirs.root));
      // The number counts kept items, not files: one save folder that met a different one of the
      // same name is 1, however many files it holds.
      return fmt::format(
          "Your settings, saves and replays moved to {}. {} item(s) already existed there; both copies "
          "were kept.",
          display(dirs.root), outcome.kept_both.size());
    case Kind::Failed:
      return "Your saves could not be moved to the new folder yet. They are safe where they were; Velorum tries again "
             "at the next start.";
  }
  return std::nullopt;
}

// The doubled braces are fmt's escape for single ones, so a move of 3 files with 120 bytes and
// empty lists reads "Moved { files: 3, bytes: 120, kept_both: [], notes: [] }".
// `prepare_data_layout` hands this text on with the old folders.
std::string debug_relocation_outcome(const RelocationOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::NothingToMove:
      return "NothingToMove";
    case Kind::AlreadyMoved:
      return fmt::format("AlreadyMoved {{ notes: {} }}", quoted_list(outcome.notes));
    case Kind::Deferred:
      return fmt::format("Deferred({})", core::quoted_text(outcome.reason));
    case Kind::Moved:
      return fmt::format("Moved {{ files: {}, bytes: {}, kept_both: {}, notes: {} }}", outcome.files, outcome.bytes,
                         quoted_list(outcome.kept_both), quoted_list(outcome.notes));
    case Kind::Failed:
      return fmt::format("Failed({})", core::quoted_text(outcome.reason));
  }
  return {};
}

}  // namespace velorum::relocation
