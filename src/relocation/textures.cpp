/*
 * Lifts the entries of the replacements folder one level up by renaming them one at a time, then
 * removes the folder if it ended up empty. `flatten_textures_lines` is the start-up entry: it
 * checks where the textures folder really lies, runs `flatten_textures` and turns the outcome into
 * log lines. No marker is kept, since the state on disk is the record: what a stopped run left
 * behind is found again by the next one. Names already taken are left alone, and moves already
 * made are not undone.
 */
#include "relocation/textures.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/delete_guard.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/file_moves.h"
#include "platform/files.h"

namespace velorum::relocation {
namespace {

using Kind = FlattenOutcome::Kind;
using platform::EntryKind;

// Compared with "<", so 1.2.1 itself already counts as new enough, while 1.2.0 does not.
constexpr core::Version kFlatRenderer{1, 2, 1};
// current.txt holds one version; anything larger names none.
constexpr std::size_t kCurrentFileLimit = 4096;

std::string_view trim(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// `fs::remove` takes away a single entry and fails on a folder that still holds something, so a
// file that slipped in at the last moment is not lost. A folder already gone is no error.
std::expected<void, std::string> remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove(folder, ec);
  if (ec) return std::unexpected(io_text(ec));
  return {};
}

}  // namespace

FlattenOps file_system_flatten_ops(std::function<bool()> game_running) {
  return {rename_entry, remove_folder, std::move(game_running)};
}

// A missing or unreadable file and text that is no version all give no value, which the caller
// treats as a reason to wait. The trim lets the file end in a line break.
std::optional<core::Version> renderer_version_in_use(const fs::path& renderer_folder) {
  auto text = platform::read_bounded_file(renderer_folder / "current.txt", kCurrentFileLimit);
  if (!text) return std::nullopt;
  return core::parse_version(trim(*text));
}

FlattenOutcome flatten_textures(const fs::path& textures, const fs::path& renderer_folder, const fs::path& data_root,
                                const FlattenOps& ops) {
  // The version comes first: an older renderer still reads the replacements folder, and moving its
  // items would take the textures away from it.
  const auto version = renderer_version_in_use(renderer_folder);
  if (!version) return {.kind = Kind::NotNow, .reason = "no kz7-gs version in use"};
  if (*version < kFlatRenderer)
    return {.kind = Kind::NotNow, .reason = fmt::format("kz7-gs {} is in use", core::version_text(*version))};

  const fs::path replacements = textures / "replacements";
  auto kind = platform::entry_kind(replacements);
  // An unreadable folder may hold something, so the game is asked about then too; a missing folder
  // spares the look through the processes. The order also means that a read error met while the
  // game runs is reported as the game running.
  if ((!kind || *kind != EntryKind::Missing) && ops.game_running && ops.game_running())
    return {.kind = Kind::GameRunning};
  if (!kind) return {.kind = Kind::Failed, .reason = fmt::format("{}: {}", display(replacements), kind.error())};
  if (*kind == EntryKind::Missing) return {.kind = Kind::NoReplacements};
  // Entries reached through a link lie in some other folder, and renaming them would empty that
  // one.
  if (*kind == EntryKind::Link)
    return {.kind = Kind::Skipped, .reason = fmt::format("{} is a junction or link", display(replacements))};
  if (*kind != EntryKind::Folder)
    return {.kind = Kind::Skipped, .reason = fmt::format("{} is not a folder", display(replacements))};

  auto entries = platform::list_folder(replacements);
  if (!entries) return {.kind = Kind::Failed, .reason = fmt::format("{}: {}", display(replacements), entries.error())};
  // A fixed order makes the log, and the point at which a stopped run ends, the same for the same
  // folder.
  std::sort(entries->begin(), entries->end(), [](const auto& a, const auto& b) { return a.path < b.path; });

  FlattenOutcome outcome{.kind = Kind::Flattened};
  for (const auto& entry : *entries) {
    if (!entry.path.has_filename()) continue;
    const fs::path destination = textures / entry.path.filename();
    auto there = platform::entry_kind(destination);
    // A destination that cannot be looked at counts as taken. With "roads" in both places the item
    // stays where it is and its name is logged; the loop goes on with the next.
    if (!there || *there != EntryKind::Missing) {
      outcome.kept.push_back(core::path_text(entry.path.filename()));
      continue;
    }
    // The guard is asked about the place written to, within the data root. A refusal ends the
    // loop, unlike a taken name, which concerns one item alone.
    if (auto refusal = core::check_delete_allowed(data_root, destination)) {
      outcome.stopped = *refusal;
      break;
    }
    if (auto moved = ops.rename(entry.path, destination); !moved) {
      outcome.stopped = fmt::format("{} to {}: {}", display(entry.path), display(destination), moved.error().text);
      break;
    }
    ++outcome.moved;
  }
  // After a stop or a kept name the folder still has something in it, so there is nothing to
  // remove.
  if (outcome.stopped || !outcome.kept.empty()) return outcome;
  // Listed afresh instead of taken as empty, as something may have been added since the first
  // listing.
  auto left = platform::list_folder(replacements);
  if (!left || !left->empty()) return outcome;
  if (auto refusal = core::check_delete_allowed(data_root, replacements)) {
    outcome.stopped = fmt::format("{}: {}", display(replacements), *refusal);
  } else if (auto removed = ops.remove_empty_folder(replacements); !removed) {
    outcome.stopped = fmt::format("{}: {}", display(replacements), removed.error());
  } else {
    outcome.removed = true;
  }
  return outcome;
}

// A flattening that changed nothing and met no obstacle gives no lines. With 3 items moved and 1
// kept there are two: the count, then the kept name.
std::vector<std::string> flatten_log_lines(const FlattenOutcome& outcome) {
  switch (outcome.kind) {
    case Kind::NotNow:
      return {
          fmt::format("textures: not flattened ({}); replacements stays in use until kz7-gs 1.2.1", outcome.reason)};
    case Kind::GameRunning:
      return {"textures: not flattened now (Trackfire is running); the next start tries again"};
    case Kind::NoReplacements:
      return {};
    case Kind::Skipped:
      return {fmt::format("textures: replacements skipped: {}", outcome.reason)};
    case Kind::Failed:
      return {fmt::format("textures: replacements not flattened: {}", outcome.reason)};
    case Kind::Flattened:
      break;
  }
  std::vector<std::string> lines;
  if (outcome.moved > 0)
    lines.push_back(fmt::format("textures: moved {} item(s) from replacements into Textures", outcome.moved));
  for (const auto& name : outcome.kept)
    lines.push_back(fmt::format("textures: {} already exists in Textures; it stays in replacements", name));
  if (outcome.stopped)
    lines.push_back(
        fmt::format("textures: flatten stopped, the rest stays in replacements; it runs again at the next start: {}",
                    *outcome.stopped));
  if (outcome.removed) lines.push_back("textures: removed the empty replacements folder");
  return lines;
}

// `real_inside` is asked because the textures folder can still stand for one outside the data
// root. Flattening it then would rename files in the player's Documents.
std::vector<std::string> flatten_textures_lines(const core::DataDirs& dirs, const FlattenOps& ops) {
  const fs::path textures = core::textures_folder(dirs);
  if (!real_inside(textures, dirs.root))
    return {"textures: not flattened (the folder is still in Documents until its move succeeds)"};
  return flatten_log_lines(flatten_textures(textures, core::renderer_folder(dirs), dirs.root, ops));
}

}  // namespace velorum::relocation
