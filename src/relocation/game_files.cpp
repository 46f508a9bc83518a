/*
 * Brings the large data of older data folders into the data root and tells the user how it went.
 * relocate_game_files works through the sources one after another: it notes whether the game files
 * were ready, lets relocate_large_data do the move with verify_moved_game_files as its check, then
 * turns the report into log lines, permission resets and a notice. A source that could not be
 * moved does not stop the next one. The shared status is changed only inside host.with, and the
 * notices are gathered and stored at the end.
 */
#include "relocation/game_files.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/delete_guard.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/file_moves.h"
#include "relocation/markers.h"
#include "relocation/verified_copy.h"

namespace velorum::relocation {
namespace {

using ItemKind = ItemOutcome::Kind;
using ReportKind = LargeDataReport::Kind;

// Negative codes are shown as unsigned hexadecimal, the usual form of Windows status codes:
// -1073741819 becomes 0xc0000005.
std::string exit_status_text(int code) {
  if (code < 0) return fmt::format("exit code: 0x{:x}", static_cast<unsigned>(code));
  return fmt::format("exit code: {}", code);
}

// Folders that were moved by a rename keep the permissions of their old
// place; they get those of the new one.
void reset_renamed_permissions(const LargeDataReport& report, const fs::path& data_root, const GameFilesHost& host,
                               const GameFilesServices& services) {
  if (report.kind != ReportKind::Items || !services.reset_permissions) return;
  for (const auto& [name, outcome] : report.items) {
    if (outcome.kind != ItemKind::Moved || !outcome.renamed) continue;
    // For the game files outcome.to is the folder around disc and prepared, so only those two are
    // reset and not what else lies beside them.
    std::vector<fs::path> folders;
    if (name == "game files")
      folders = {outcome.to / "disc", outcome.to / "prepared"};
    else
      folders = {outcome.to};
    for (const auto& folder : folders) {
      // The data root itself is left out, as is a folder that was not there to move.
      if (!entry_exists(folder) || same_real_folder(folder, data_root)) continue;
      // A failure here is only logged, either as an error or as an exit code other than 0; the
      // move still stands.
      auto reset = services.reset_permissions(folder);
      if (!reset)
        host.note(fmt::format("permissions of {} not reset: {}", display(folder), reset.error()));
      else if (*reset != 0)
        host.note(fmt::format("permissions of {} not reset (icacls {})", display(folder), exit_status_text(*reset)));
    }
  }
}

// The pointer leads into the report, so it is valid only as long as the report; null means the
// report has no such item.
const ItemOutcome* item_named(const LargeDataReport& report, std::string_view name) {
  for (const auto& item : report.items)
    if (item.name == name) return &item.outcome;
  return nullptr;
}

// Hexadecimal digests may differ in case: AB12 and ab12 are equal here.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && core::ascii_lower(a) == core::ascii_lower(b);
}

// The folder a registry value names may be anything: only one whose large
// data this launcher moved (its marker says so) goes, through the delete
// guard, and only while it holds nothing but empty folders.
void remove_old_data_folder(const MigrationSource& source, const GameFilesHost& host) {
  if (read_marker_status(source.marker) != kMigrated) return;
  const auto shown = display(source.folder);
  if (auto refusal = core::check_delete_allowed(source.folder.parent_path(), source.folder)) {
    host.note(fmt::format("the old data folder {} is kept: {}", shown, *refusal));
    return;
  }
  if (auto removed = remove_empty_tree(source.folder); !removed)
    host.note(fmt::format("the old data folder {} is kept: {}", shown, removed.error()));
  else
    host.note(fmt::format("the old data folder {} removed", shown));
}

}  // namespace

// An empty result accepts the move. Files that were not ready before may be not ready afterwards,
// since the move did not cause that; only files that were ready must still pass. With digests at
// hand, the copied disc image is also compared with the receipt.
std::expected<void, std::string> verify_moved_game_files(const GameFilesChecks& checks, bool source_ready,
                                                         const fs::path& folder, const Digests& digests) {
  const SetupCheck status = checks.setup_status(folder / "prepared", folder / "disc");
  if (!status.ready) {
    if (source_ready)
      return std::unexpected(fmt::format("the moved game files do not pass the setup check: {}", status.debug));
    return {};
  }
  if (digests.empty()) return {};
  const auto receipt = checks.read_receipt(folder / "prepared");
  if (!receipt) return std::unexpected(std::string("the moved setup receipt cannot be read"));
  const fs::path image_name = status.image.filename();
  const std::string name = core::path_text(image_name);
  // Digests are looked up by the path relative to the moved folder: an image named game.iso is
  // found under disc/game.iso.
  const auto found = digests.find(fs::path("disc") / image_name);
  // The order matters: found->second may be read only once the lookup is known to have succeeded.
  if (image_name.empty() || found == digests.end() || !equal_ignoring_ascii_case(found->second, receipt->image_sha256))
    return std::unexpected(fmt::format("the copied disc image {} does not match its setup receipt (sha256)", name));
  // A qualified dump has to match the pinned digest as well; for other images the receipt alone
  // decides.
  if (receipt->qualified_dump && !equal_ignoring_ascii_case(found->second, checks.pinned_disc_sha256))
    return std::unexpected(fmt::format("the copied disc image {} does not match the pinned disc (sha256)", name));
  return {};
}

// Unknown folders are skipped, so the result can be shorter than the input. The order is kept
// because relocate_game_files later picks the first one that exists.
std::vector<fs::path> textures_folders_of(const std::vector<std::optional<fs::path>>& folders) {
  std::vector<fs::path> textures;
  for (const auto& folder : folders)
    if (folder) textures.push_back(*folder / "Textures");
  return textures;
}

std::vector<MigrationSource> migration_sources(const fs::path& data_root, const std::optional<fs::path>& local_root,
                                               const std::optional<fs::path>& documents_folder,
                                               const std::optional<fs::path>& previous_data_dir) {
  std::vector<MigrationSource> sources;
  if (local_root && !same_real_folder(*local_root, data_root)) {
    sources.push_back({.folder = *local_root,
                       .textures = textures_folders_of({documents_folder, core::moved_player_folder(documents_folder)}),
                       .marker = core::relocation_marker_path(data_root),
                       .label = "from-1.2.0"});
  }
  // The empty error only fills the place when there is no previous folder; it is not shown to
  // anyone.
  const auto previous_marker = previous_data_dir ? core::migration_marker_path(data_root, *previous_data_dir)
                                                 : std::expected<fs::path, std::string>(std::unexpected(""));
  // Without its marker name the move could not be recorded, so it would run at every start.
  if (previous_data_dir && previous_marker && is_plain_folder(*previous_data_dir) &&
      !same_real_folder(*previous_data_dir, data_root)) {
    // The previous_install mark is what lets relocate_game_files try to remove this folder after
    // the move; the source above is left without it.
    sources.push_back({.folder = *previous_data_dir,
                       .textures = {*previous_data_dir / "Textures"},
                       .marker = *previous_marker,
                       .label = "from-previous-install",
                       .previous_install = true});
  }
  return sources;
}

// The first matching case wins, with unfinished moves ahead of good news: if the textures stayed
// behind but the game files moved, only the retry notice is given, and it counts as a problem.
SourceNotice source_notice(const LargeDataReport& report, const MigrationSource& source, const fs::path& data_root) {
  switch (report.kind) {
    case ReportKind::MovedBefore:
      return {};
    case ReportKind::NotMovedNow:
      return {"Close Trackfire and restart Velorum to finish moving the game files.", true};
    case ReportKind::Items:
      break;
  }
  if (any_not_moved(report))
    return {
        "Some game files could not be moved to the install folder yet. They are used where they are, and Velorum "
        "tries again at the next start.",
        true};
  if (const auto* game = item_named(report, "game files"); game && game->kind == ItemKind::LeftInPlace)
    return {fmt::format("An older copy of the game files is still in {}. It is no longer used; you may delete it to "
                        "free space.",
                        display(source.folder)),
            false};
  if (any_moved(report)) return {fmt::format("Game files moved to {}.", display(data_root)), false};
  return {};
}

void MoveProgressReporter::operator()(const core::Progress& progress) {
  // Thousandths, with an unknown total of 0 counted as 0 instead of dividing by it. 1500 of 6000
  // bytes gives 250, and so does 1505, so the second call returns without touching the shared
  // status.
  const std::uint64_t permille = progress.total == 0 ? 0 : progress.done * 1000 / progress.total;
  if (permille == last_permille_) return;
  last_permille_ = permille;
  host_->with([&](GameFilesFields& fields) {
    auto& status = fields.status;
    status.item = std::string(progress.phase);
    status.bytes_done = progress.done;
    status.bytes_total = progress.total;
  });
}

void relocate_game_files(const GameFilesInput& input, const GameFilesHost& host, const GameFilesServices& services) {
  const fs::path& data_root = input.data_dirs.root;
  const auto sources = migration_sources(data_root, input.local_root, input.documents_folder, input.previous_data_dir);
  // Left before running is set, so a start with nothing to move does not change the status.
  if (sources.empty()) return;
  host.with([](GameFilesFields& fields) { fields.status.running = true; });

  std::vector<std::string> notices;
  bool problem = false;
  for (const auto& source : sources) {
    // Has to be asked before the move, because afterwards the files may no longer be in the source
    // folder.
    const bool source_ready = input.checks.setup_status(source.folder / "prepared", source.folder / "disc").ready;
    const LargeDataRequest request{
        .textures = source.textures,
        .marker = source.marker,
        .source = source.folder,
        .data_root = data_root,
        .label = source.label,
        .stamp = services.stamp(),
        .verifier =
            [&checks = input.checks, source_ready](const fs::path& folder, const Digests& digests) {
              return verify_moved_game_files(checks, source_ready, folder, digests);
            },
        .game_running = services.game_running};
    // A new reporter for each source, so that its first progress is stored even when the last
    // source ended on the same thousandth.
    MoveProgressReporter reporter(host);
    const LargeDataReport report =
        relocate_large_data(request, services.ops, [&reporter](const core::Progress& p) { reporter(p); });
    for (const auto& line : large_data_log_lines(report)) host.note(line);

    reset_renamed_permissions(report, data_root, host, services);
    if (report.kind == ReportKind::Items) {
      if (const auto* textures = item_named(report, "textures"); textures && textures->kind == ItemKind::NotMoved) {
        // Textures that did not move stay in use where they are: the first listed folder that
        // really exists is stored, or none.
        auto kept = std::find_if(source.textures.begin(), source.textures.end(), is_plain_folder);
        const auto folder = kept != source.textures.end() ? std::optional(*kept) : std::nullopt;
        host.with([&](GameFilesFields& fields) { fields.textures = folder; });
      }
    }
    // While an item is still waiting to be moved, the old folder is needed for the next try.
    if (source.previous_install && !any_not_moved(report)) remove_old_data_folder(source, host);
    const SourceNotice notice = source_notice(report, source, data_root);
    if (!notice.notice.empty()) notices.push_back(notice.notice);
    problem = problem || notice.problem;
  }

  // Notice, cleared progress and the end of running are set in one call, so they are seen
  // together.
  host.with([&](GameFilesFields& fields) {
    auto& status = fields.status;
    // Without a new notice the one already in the status stays; several are joined with single
    // spaces.
    if (!notices.empty()) {
      status.notice.clear();
      for (const auto& notice : notices) status.notice += (status.notice.empty() ? "" : " ") + notice;
    }
    status.item.clear();
    status.bytes_done = 0;
    status.bytes_total = 0;
    status.running = false;
    // Only ever set here, so a problem recorded earlier is not wiped by a run that went well.
    if (problem) status.problem = true;
  });
}

}  // namespace velorum::relocation
