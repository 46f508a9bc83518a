#include "relocation/large_data.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/folders.h"
#include "core/paths.h"
#include "core/text.h"
#include "relocation/markers.h"
#include "relocation/verified_copy.h"

namespace velorum::relocation {
namespace {

using Kind = ItemOutcome::Kind;
using platform::EntryKind;

ItemOutcome not_moved(std::string reason) { return {.kind = Kind::NotMoved, .reason = std::move(reason)}; }
ItemOutcome left_in_place(std::string reason) { return {.kind = Kind::LeftInPlace, .reason = std::move(reason)}; }

std::expected<void, std::string> make_folder(const fs::path& folder) {
  if (auto made = make_folders(folder); !made)
    return std::unexpected(fmt::format("{}: {}", display(folder), made.error()));
  return {};
}

// Reports an item's copy as {item, bytes before + bytes so far, total}.
core::ProgressFn item_progress(const core::ProgressFn& progress, const std::string& item, std::uint64_t before,
                               std::uint64_t total) {
  if (!progress) return {};
  return [progress, item, before, total](const core::Progress& p) {
    core::report(progress, item, before + p.done, total);
  };
}

// Removes the old copy once its copy is in place: only the files that were
// copied and are unchanged since.
void remove_old_copy(const fs::path& source, const CopySummary& copied, std::vector<std::string>& notes) {
  auto removal = remove_copied_files(source, copied);
  if (!removal.kept.empty())
    notes.push_back(fmt::format("the old copy {} was not fully removed: {}", display(source), removal.kept.front()));
}

constexpr const char* kVerifiedRecord = "verified.json";

// A verified copy of game files in the temporary folder, and where it came from.
struct VerifiedGameFiles {
  fs::path source;
  std::vector<std::pair<std::string, CopySummary>> copies;  // per folder name
  std::uint64_t bytes = 0;
};

// A relative path that names something inside its folder.
bool stays_inside(const fs::path& relative) {
  if (relative.empty() || core::is_absolute_path(relative) || relative.has_root_name()) return false;
  return std::none_of(relative.begin(), relative.end(), [](const fs::path& part) { return part == ".."; });
}

nlohmann::json record_of(const VerifiedGameFiles& move) {
  nlohmann::json folders = nlohmann::json::object();
  for (const auto& [name, copy] : move.copies) {
    nlohmann::json files = nlohmann::json::array();
    for (const auto& file : copy.copied) {
      files.push_back({{"path", core::path_text(file.relative)},
                       {"size", file.size},
                       {"modified_ns", file.modified ? nlohmann::json(file.modified->time_since_epoch().count())
                                                     : nlohmann::json(nullptr)}});
    }
    folders[name] = {{"files", std::move(files)}, {"skipped", copy.skipped}};
  }
  return {{"schema", 1}, {"source", display(move.source)}, {"bytes", move.bytes}, {"folders", std::move(folders)}};
}

std::optional<VerifiedGameFiles> read_record(const fs::path& file) {
  const auto document = read_json_file(file);
  if (!document || !document->is_object()) return std::nullopt;
  try {
    VerifiedGameFiles move{.source = core::path_from_text(document->at("source").get<std::string>()),
                           .bytes = document->at("bytes").get<std::uint64_t>()};
    for (const auto& [name, folder] : document->at("folders").items()) {
      if (name != "disc" && name != "prepared") return std::nullopt;
      CopySummary copy;
      for (const auto& file : folder.at("files")) {
        CopiedFile copied{.relative = core::path_from_text(file.at("path").get<std::string>()),
                          .size = file.at("size").get<std::uint64_t>()};
        // A path that climbs out of its folder is not one this move wrote.
        if (!stays_inside(copied.relative)) return std::nullopt;
        if (const auto& modified = file.at("modified_ns"); !modified.is_null())
          copied.modified = platform::FileTime(std::chrono::nanoseconds(modified.get<std::int64_t>()));
        copy.copied.push_back(std::move(copied));
      }
      copy.skipped = folder.at("skipped").get<std::vector<std::string>>();
      copy.files = copy.copied.size();
      move.copies.emplace_back(name, std::move(copy));
    }
    return move;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// The copied files of one folder whose placed copy is still there with its
// size: only those may go from the old place.
CopySummary placed_files(const CopySummary& copy, const fs::path& placed) {
  CopySummary kept = copy;
  std::erase_if(kept.copied, [&](const CopiedFile& file) {
    std::error_code ec;
    const auto size = fs::file_size(placed / file.relative, ec);
    const auto kind = platform::entry_kind(placed / file.relative);
    return ec || size != file.size || !kind || *kind != EntryKind::File;
  });
  return kept;
}

// Renames each verified folder from the temporary folder into the data root,
// then removes the old copy and the temporary folder. Each step is one that a
// later start can repeat or skip, so it also finishes a move that was stopped
// anywhere after its record was written. Placed folders go back when a
// placement fails; the record goes only after them.
ItemOutcome place_verified_game_files(const fs::path& root, const VerifiedGameFiles& move) {
  const fs::path temporary = root / kGameFilesTemporary;
  for (std::size_t i = 0; i < move.copies.size(); ++i) {
    const std::string& name = move.copies[i].first;
    if (!entry_exists(temporary / name)) continue;  // placed by an earlier start
    std::string why;
    if (auto emptied = remove_empty_tree(root / name); !emptied)
      why = fmt::format("{}: {}", display(root / name), emptied.error());
    else if (auto moved = rename_entry(temporary / name, root / name); !moved)
      why = fmt::format("{}: {}", display(root / name), moved.error().text);
    else
      continue;
    // Back to where the record expects them, also those an earlier start
    // placed: the old copy is whole, and stays the one in use.
    for (std::size_t j = i; j-- > 0;) {
      const std::string& back = move.copies[j].first;
      if (entry_exists(temporary / back)) continue;
      if (auto returned = rename_entry(root / back, temporary / back); !returned)
        return not_moved(fmt::format("{}; {} could not go back: {}", why, display(root / back), returned.error().text));
    }
    remove_tree(temporary);
    return not_moved(why);
  }
  ItemOutcome moved{.kind = Kind::Moved, .to = root, .bytes = move.bytes};
  for (const auto& [name, copy] : move.copies) {
    moved.notes.insert(moved.notes.end(), copy.skipped.begin(), copy.skipped.end());
    remove_old_copy(move.source / name, placed_files(copy, root / name), moved.notes);
  }
  // The record first: a temporary folder without one is a partial copy.
  std::error_code ec;
  fs::remove(temporary / kVerifiedRecord, ec);
  remove_tree(temporary);
  return moved;
}

// Finishes the copied move of game files from `source` that an earlier start
// left with its record, or removes the partial copy one left without; none
// when no copied move from there was under way. A move from another old
// folder is left to that folder's turn, which comes first at every start.
std::optional<ItemOutcome> finish_interrupted_game_files(const fs::path& root, const fs::path& source) {
  const fs::path temporary = root / kGameFilesTemporary;
  if (!entry_exists(temporary)) return std::nullopt;
  auto move = is_plain_folder(temporary) ? read_record(temporary / kVerifiedRecord) : std::nullopt;
  if (!move) {
    remove_tree(temporary);
    return std::nullopt;
  }
  if (!same_real_folder(move->source, source)) return std::nullopt;
  return place_verified_game_files(root, *move);
}

ItemOutcome move_folder(const fs::path& source, const fs::path& target, const std::string& item,
                        const RelocationOps& ops, const core::ProgressFn& progress) {
  if (auto removed = remove_empty_tree(target); !removed)
    return not_moved(fmt::format("{}: {}", display(target), removed.error()));
  if (auto made = make_folder(target.parent_path()); !made) return not_moved(made.error());
  auto renamed = ops.rename(source, target);
  if (renamed) return {.kind = Kind::Moved, .to = target, .renamed = true};
  if (!renamed.error().cross_device)
    return not_moved(fmt::format("{} -> {}: {}", display(source), display(target), renamed.error().text));

  const fs::path temporary = core::sibling_path(target, fmt::format(".{}.migrating", display(target.filename())));
  remove_tree(temporary);
  auto copied = copy_verified(source, temporary, ops.open, item_progress(progress, item, 0, tree_size(source)));
  if (!copied) {
    remove_tree(temporary);
    return not_moved(copied.error());
  }
  if (auto placed = rename_entry(temporary, target); !placed) {
    remove_tree(temporary);
    return not_moved(fmt::format("{}: {}", display(target), placed.error().text));
  }
  ItemOutcome moved{.kind = Kind::Moved, .to = target, .bytes = copied->bytes};
  moved.notes = copied->skipped;
  remove_old_copy(source, *copied, moved.notes);
  return moved;
}

ItemOutcome move_folder_item(const LargeDataRequest& request, const char* name, const std::string& item, bool merging,
                             const RelocationOps& ops, const core::ProgressFn& progress) {
  const fs::path source = request.source / name;
  if (!has_files(source)) return {};
  fs::path target = request.data_root / name;
  if (has_files(target)) {
    if (!merging)
      return left_in_place(fmt::format("{} already has it; the older copy in {} is not used and may be deleted",
                                       display(target), display(source)));
    target = request.data_root / "logs" / request.label / name;
    if (has_files(target)) return left_in_place(fmt::format("{} already has it", display(target)));
  }
  return move_folder(source, target, item, ops, progress);
}

ItemOutcome move_game_files(const LargeDataRequest& request, const RelocationOps& ops,
                            const core::ProgressFn& progress) {
  static constexpr std::array<const char*, 2> kNames = {"disc", "prepared"};
  const fs::path& root = request.data_root;
  if (!has_files(request.source / "disc") && !has_files(request.source / "prepared")) return {};
  // A start killed between the two renames left one folder here and the
  // other there: this start moves the other one. Only a folder held on both
  // sides is data already in place.
  const bool on_both_sides = std::any_of(kNames.begin(), kNames.end(), [&](const char* name) {
    return has_files(request.source / name) && has_files(root / name);
  });
  const bool resumed = !on_both_sides && (has_files(root / "disc") || has_files(root / "prepared"));
  if (on_both_sides)
    return left_in_place(fmt::format("{} already has game files; the older copy in {} is not used and may be deleted",
                                     display(root), display(request.source)));
  std::vector<const char*> names;
  for (const char* name : kNames)
    if (!resumed || has_files(request.source / name)) names.push_back(name);
  for (const char* name : names) {
    if (auto removed = remove_empty_tree(root / name); !removed)
      return not_moved(fmt::format("{}: {}", display(root / name), removed.error()));
  }
  if (auto made = make_folder(root); !made) return not_moved(made.error());

  std::vector<const char*> renamed;
  std::optional<IoError> failure;
  const char* failed_name = nullptr;
  for (const char* name : names) {
    if (!entry_exists(request.source / name)) continue;
    if (auto moved = ops.rename(request.source / name, root / name); !moved) {
      failure = moved.error();
      failed_name = name;
      break;
    }
    renamed.push_back(name);
  }
  auto rename_back = [&] {
    for (auto it = renamed.rbegin(); it != renamed.rend(); ++it) (void)ops.rename(root / *it, request.source / *it);
  };
  if (!failure) {
    auto verified = request.verifier ? request.verifier(root, {}) : std::expected<void, std::string>{};
    if (verified) return {.kind = Kind::Moved, .to = root, .renamed = true};
    rename_back();
    return not_moved(verified.error());
  }
  rename_back();
  if (!failure->cross_device || !renamed.empty())
    return not_moved(fmt::format("{} -> {}: {}", display(request.source / failed_name), display(root), failure->text));

  const fs::path temporary = root / kGameFilesTemporary;
  if (auto other = read_record(temporary / kVerifiedRecord))
    return not_moved(fmt::format("the game files copied from {} are not in place yet", display(other->source)));
  remove_tree(temporary);
  std::uint64_t total = 0;
  for (const char* name : names) total += tree_size(request.source / name);
  const std::string item = "game files";
  Digests digests;
  VerifiedGameFiles move{.source = request.source};
  for (const char* name : names) {
    if (!entry_exists(request.source / name)) continue;
    auto copied = copy_verified(request.source / name, temporary / name, ops.open,
                                item_progress(progress, item, move.bytes, total));
    if (!copied) {
      remove_tree(temporary);
      return not_moved(copied.error());
    }
    move.bytes += copied->bytes;
    for (const auto& [relative, digest] : copied->digests) digests[fs::path(name) / relative] = digest;
    move.copies.emplace_back(name, std::move(*copied));
  }
  if (request.verifier) {
    if (auto verified = request.verifier(temporary, digests); !verified) {
      remove_tree(temporary);
      return not_moved(verified.error());
    }
  }
  // From this record on, the copy is the game files: a start that finds it
  // places what is still waiting and removes the old copy, whatever step a
  // kill or a power cut stopped this one at. Without it, the temporary folder
  // is a partial copy and goes.
  if (auto recorded = write_migration_marker(temporary / kVerifiedRecord, record_of(move)); !recorded) {
    remove_tree(temporary);
    return not_moved(recorded.error());
  }
  return place_verified_game_files(root, move);
}

ItemOutcome move_textures(const LargeDataRequest& request, const RelocationOps& ops, const core::ProgressFn& progress) {
  auto source = std::find_if(request.textures.begin(), request.textures.end(), has_files);
  if (source == request.textures.end()) return {};
  const fs::path target = request.data_root / "Textures";
  if (has_files(target))
    return left_in_place(fmt::format("{} already has textures; {} is not used", display(target), display(*source)));
  return move_folder(*source, target, "textures", ops, progress);
}

}  // namespace

LargeDataReport relocate_large_data(const LargeDataRequest& request, const RelocationOps& ops,
                                    const core::ProgressFn& progress) {
  using ReportKind = LargeDataReport::Kind;
  if (read_marker_status(request.marker) == kMigrated) return {.kind = ReportKind::MovedBefore};
  static constexpr std::array<const char*, 6> kFolders = {"disc", "prepared", "gs", "runtime", "sessions", "logs"};
  // A copied move of game files that an earlier start did not finish is
  // finished first, even when its old place has nothing left to move.
  const bool interrupted = entry_exists(request.data_root / kGameFilesTemporary);
  const bool anything = interrupted ||
                        std::any_of(kFolders.begin(), kFolders.end(),
                                    [&](const char* name) { return has_files(request.source / name); }) ||
                        std::any_of(request.textures.begin(), request.textures.end(), has_files);
  if (!anything) return {};
  if (request.game_running && request.game_running())
    return {.kind = ReportKind::NotMovedNow, .reason = "Trackfire is running"};

  LargeDataReport report;
  auto finished = finish_interrupted_game_files(request.data_root, request.source);
  report.items.push_back({"game files", finished ? std::move(*finished) : move_game_files(request, ops, progress)});
  report.items.push_back({"kz7-gs", move_folder_item(request, "gs", "kz7-gs", false, ops, progress)});
  for (const char* name : {"runtime", "sessions", "logs"})
    report.items.push_back({name, move_folder_item(request, name, name, true, ops, progress)});
  report.items.push_back({"textures", move_textures(request, ops, progress)});
  if (any_not_moved(report)) return report;

  nlohmann::json units = nlohmann::json::array();
  for (const auto& line : large_data_log_lines(report)) units.push_back(line);
  const nlohmann::json marker = {{"schema", 1},
                                 {"status", kMigrated},
                                 {"at_utc", request.stamp},
                                 {"from", display(request.source)},
                                 {"units", units}};
  (void)write_migration_marker(request.marker, marker);
  return report;
}

std::vector<std::string> large_data_log_lines(const LargeDataReport& report) {
  switch (report.kind) {
    case LargeDataReport::Kind::MovedBefore:
      return {"large data: moved before"};
    case LargeDataReport::Kind::NotMovedNow:
      return {fmt::format("large data: not moved now ({})", report.reason)};
    case LargeDataReport::Kind::Items:
      break;
  }
  std::vector<std::string> lines;
  for (const auto& [name, outcome] : report.items) {
    switch (outcome.kind) {
      case Kind::Absent:
        break;
      case Kind::Moved: {
        std::string line =
            fmt::format("large data: {} moved to {} ({})", name, display(outcome.to),
                        outcome.renamed ? std::string("renamed")
                                        : fmt::format("copied {} bytes (size and sha256 checked)", outcome.bytes));
        for (const auto& note : outcome.notes) line += fmt::format("; {}", note);
        lines.push_back(std::move(line));
        break;
      }
      case Kind::LeftInPlace:
        lines.push_back(fmt::format("large data: {} left in place: {}", name, outcome.reason));
        break;
      case Kind::NotMoved:
        lines.push_back(
            fmt::format("large data: WARNING {} not moved, the old place stays in use: {}", name, outcome.reason));
        break;
    }
  }
  return lines;
}

bool any_moved(const LargeDataReport& report) {
  return report.kind == LargeDataReport::Kind::Items &&
         std::any_of(report.items.begin(), report.items.end(),
                     [](const LargeDataItem& item) { return item.outcome.kind == Kind::Moved; });
}

bool any_not_moved(const LargeDataReport& report) {
  return report.kind == LargeDataReport::Kind::Items &&
         std::any_of(report.items.begin(), report.items.end(),
                     [](const LargeDataItem& item) { return item.outcome.kind == Kind::NotMoved; });
}

}  // namespace velorum::relocation
