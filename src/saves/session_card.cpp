#include "saves/session_card.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/files.h"
#include "platform/sha256.h"
#include "saves/files.h"

namespace velorum::saves {

namespace {

bool exists_any(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

LibraryResult<SaveTree> read_tree(const fs::path& folder) {
  auto tree = read_save_folder(folder);
  if (!tree) return std::unexpected(library_folder(tree.error()));
  return std::move(*tree);
}

// <backups>/<stamp>-<card name>, or <stamp>-<n>-<card name> when that is taken.
fs::path backup_name(const LibraryFolders& library, const fs::path& card, const Clock& clock) {
  const std::string file = card.has_filename() ? name_text(card) : std::string("card");
  const std::string stamp = utc_stamp_now(clock);
  fs::path wanted = library.backups / fmt::format("{}-{}", stamp, file);
  for (unsigned n = 2; exists_any(wanted); ++n) wanted = library.backups / fmt::format("{}-{}-{}", stamp, n, file);
  return wanted;
}

// A copy of the card with the backups, whole or not at all.
std::expected<fs::path, std::string> copy_to_backups(const LibraryFolders& library, const fs::path& card,
                                                     const Clock& clock) {
  std::error_code error;
  fs::create_directories(library.backups, error);
  if (error) return std::unexpected(io_text(error));
  const fs::path target = backup_name(library, card, clock);
  fs::path partial = target;
  partial += ".copying";
  fs::copy_file(card, partial, fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(io_text(error));
  if (auto flushed = platform::flush_file_to_disk(partial); !flushed) return std::unexpected(flushed.error());
  fs::rename(partial, target, error);
  if (error) return std::unexpected(io_text(error));
  return target;
}

// Whether the newest backup of the game save already holds `save`: a
// read-back done again after one cut short keeps the replaced save once.
bool newest_backup_holds(const LibraryFolders& library, const SaveTree& save) {
  const std::string name = entry_name(save.entry);
  const auto newest = newest_stamped(library.saves / ".backup", name + "-");
  if (!newest) return false;
  auto kept = read_save_folder(*newest / name);
  return kept && trees_equal(std::span(&*kept, 1), std::span(&save, 1));
}

std::string failed_card_message(const std::string& error, const fs::path& card, const fs::path& kept) {
  const std::string where = kept.empty() ? fmt::format("The card stays at {}", core::path_text(card))
                                         : fmt::format("A copy of the card is kept at {}", core::path_text(kept));
  return fmt::format(
      "The saves of the last game could not be brought into the library: {}. {}: Import save on the Saves tab brings "
      "its saves back.",
      error, where);
}

// Notes a failed read-back in the state, keeping one copy of the card (the
// copy made for this card when it failed before).
void note_failed_card(SavesState& state, const fs::path& card, const std::string& error, bool told,
                      const Clock& clock) {
  fs::path kept =
      state.harvest_problem && !state.harvest_problem->replaced ? state.harvest_problem->kept_copy : fs::path();
  if (kept.empty() || !exists_any(kept)) {
    auto copy = copy_to_backups(state.library, card, clock);
    kept = copy ? *copy : fs::path();
  }
  state.harvest_problem = HarvestProblem{error, failed_card_message(error, card, kept), kept, told, false};
  state.saves_status = state.harvest_problem->message;
}

// Whether the active save is still the one the card went out with.
LibraryResult<bool> active_is(const LibraryFolders& library, const CardBase& base) {
  if (!active_save_name(library)) return !base.active.has_value();
  if (!base.active) return false;
  auto active = read_tree(active_folder(library) / kGameSaveName);
  if (!active) return std::unexpected(active.error());
  return trees_equal(std::span(&*active, 1), std::span(&*base.active, 1));
}

// What the card about to go out holds as its game save; unknown when the
// active save cannot be read (the read-back then works as it always did).
std::optional<CardBase> card_base_of(const LibraryFolders& library) {
  if (!active_save_name(library)) return CardBase{};
  auto active = read_tree(active_folder(library) / kGameSaveName);
  if (!active) return std::nullopt;
  return CardBase{std::move(*active)};
}

// Beside the card: the digest of the card whose read-back after its game was
// done. The start before the next game reads back only a card without one, so
// a save the player chose after a game is never undone by that game's card.
fs::path harvested_marker(const fs::path& card) {
  fs::path marker = card;
  marker.replace_extension("harvested");
  return marker;
}

std::optional<std::string> card_digest(const fs::path& card) {
  auto file = read_input_file(card, kCardBytes);
  if (!file || file->bytes.size() != file->size) return std::nullopt;
  platform::Sha256 hash;
  hash.update(std::string_view(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size()));
  auto digest = hash.finish();
  if (!digest) return std::nullopt;
  std::string hex;
  for (auto byte : *digest) hex += fmt::format("{:02x}", byte);
  return hex;
}

void mark_harvested(const fs::path& card) {
  // Without the mark the next start reads the card back once more, as before.
  if (const auto digest = card_digest(card)) (void)platform::replace_file(harvested_marker(card), *digest);
}

bool already_harvested(const fs::path& card) {
  const auto marked = platform::read_regular_file(harvested_marker(card), 128);
  return marked && card_digest(card) == *marked;
}

}  // namespace

LibraryResult<Bytes> build_card_image(const LibraryFolders& library, std::span<const std::string> replay_names,
                                      const Clock& clock) {
  std::vector<SaveTree> trees;
  if (active_save_name(library)) {
    auto active = read_tree(active_folder(library) / kGameSaveName);
    if (!active) return std::unexpected(active.error());
    trees.push_back(std::move(*active));
  }
  for (const auto& name : replay_names) {
    const fs::path folder = library.replays / name;
    std::error_code ignored;
    if (!fs::is_directory(folder, ignored)) return std::unexpected(not_in_library(name));
    auto replay = read_tree(folder);
    if (!replay) return std::unexpected(replay.error());
    trees.push_back(std::move(*replay));
  }
  auto bytes = format_card(trees, clock);
  if (!bytes) return std::unexpected(library_card(bytes.error()));
  // The bytes as built are the bytes a load of the written file gives: read them back in place.
  auto back = read_card_tree(*bytes);
  if (!back) return std::unexpected(library_card(back.error()));
  if (!trees_equal(*back, trees))
    return std::unexpected(library_card(card_corrupt("built card does not read back identical")));
  return std::move(*bytes);
}

LibraryResult<void> write_card_file(const LibraryFolders& library, const fs::path& card, ByteView bytes,
                                    const Clock& clock) {
  if (exists_any(card))
    if (auto copy = copy_to_backups(library, card, clock); !copy) return std::unexpected(library_io_text(copy.error()));
  fs::path temporary = card;
  temporary.replace_extension("tmp");
  if (auto error = write_bytes(temporary, bytes)) return std::unexpected(library_io(error));
  std::error_code error;
  fs::rename(temporary, card, error);
  if (error) return std::unexpected(library_io(error));
  return {};
}

LibraryResult<Report> harvest_card_image(const LibraryFolders& library, ByteView bytes, const Clock& clock,
                                         const CardBase* base) {
  auto card = load_card_image(bytes);
  if (!card) return std::unexpected(library_card(card.error()));
  auto trees = read_card_tree(*card);
  if (!trees) return std::unexpected(library_card(trees.error()));
  // The game's save and the replays are held to the name rule before any of
  // them is written; whatever else the card holds is only named in the report.
  if (auto ok = check_saves_to_write(*trees); !ok) return std::unexpected(ok.error());
  Report report;
  for (const auto& tree : *trees) {
    const std::string name = entry_name(tree.entry);
    if (save_kind(tree) != SaveKind::GameSave) {
      if (auto ok = import_save_tree(library, tree, report, clock); !ok) return std::unexpected(ok.error());
      continue;
    }
    if (base) {
      auto same = active_is(library, *base);
      if (!same) return std::unexpected(same.error());
      if (!*same) {
        if (auto ok = import_save_tree(library, tree, report, clock); !ok) return std::unexpected(ok.error());
        continue;
      }
    }
    const fs::path active = active_folder(library) / kGameSaveName;
    std::error_code error;
    if (fs::is_directory(active, error)) {
      auto old = read_tree(active);
      if (!old) return std::unexpected(old.error());
      if (trees_equal(std::span(&*old, 1), std::span(&tree, 1))) {
        report.unchanged.push_back(name);
        continue;
      }
      if (!newest_backup_holds(library, *old)) {
        const fs::path backup =
            unused_path(library.saves / ".backup" / fmt::format("{}-{}", name, utc_stamp_now(clock)));
        fs::create_directories(backup, error);
        if (error) return std::unexpected(library_io(error));
        if (auto kept = write_save_folder(backup, *old, clock); !kept)
          return std::unexpected(library_folder(kept.error()));
      }
      report.replaced_active = true;
    }
    if (auto written = write_save_folder(active_folder(library), tree, clock); !written)
      return std::unexpected(library_folder(written.error()));
    report.added.push_back(name);
  }
  return report;
}

std::expected<Report, std::string> harvest_card(const LibraryFolders& library, const fs::path& card, const Clock& clock,
                                                const CardBase* base) {
  if (!exists_any(card)) return Report{};
  auto file = read_input_file(card, kCardBytes);
  if (!file) return std::unexpected(file.error());
  if (file->bytes.size() != file->size)
    return std::unexpected(card_error_text({CardError::Kind::WrongSize, file->size, {}}));
  auto report = harvest_card_image(library, file->bytes, clock, base);
  if (!report) return std::unexpected(library_error_text(report.error()));
  return std::move(*report);
}

std::expected<Report, std::string> harvest_card(SavesState& state, const fs::path& card, const Clock& clock) {
  const CardBase* base = state.card_base ? &*state.card_base : nullptr;
  const auto chosen_meanwhile = base ? active_is(state.library, *base) : LibraryResult<bool>(true);
  auto report = harvest_card(state.library, card, clock, base);
  if (!report) {
    note_failed_card(state, card, report.error(), false, clock);
    return report;
  }
  state.harvest_problem.reset();
  if (exists_any(card)) mark_harvested(card);
  if (chosen_meanwhile && !*chosen_meanwhile) {
    const auto stored = std::find_if(report->added.begin(), report->added.end(),
                                     [](const std::string& name) { return name.starts_with("Save "); });
    if (stored != report->added.end())
      state.saves_status =
          fmt::format("The last game's save was stored as {}; the save you chose stays active.", *stored);
  }
  return report;
}

std::expected<void, std::string> build_play_card(SavesState& state, const fs::path& card, const Clock& clock) {
  if (exists_any(card) && !already_harvested(card)) {
    // A card whose earlier read-back did not happen reaches the library first.
    const CardBase* base = state.card_base ? &*state.card_base : nullptr;
    if (auto harvested = harvest_card(state.library, card, clock, base); !harvested) {
      const auto& problem = state.harvest_problem;
      if (!problem || !problem->told || problem->replaced) {
        note_failed_card(state, card, harvested.error(), true, clock);
        return std::unexpected(state.harvest_problem->message + " Press Play again to start with a fresh card.");
      }
    }
  }
  auto names = list_replays(state.library);
  if (!names) return std::unexpected(library_error_text(names.error()));
  auto bytes = build_card_image(state.library, *names, clock);
  if (!bytes) {
    if (bytes.error().kind == LibraryError::Kind::Card && bytes.error().card.kind == CardError::Kind::DoesNotFit)
      return std::unexpected(std::string(kCardFullText));
    return std::unexpected(fmt::format("the memory card could not be built: {}", library_error_text(bytes.error())));
  }
  std::error_code error;
  if (card.has_parent_path()) fs::create_directories(card.parent_path(), error);
  if (error) return std::unexpected(fmt::format("runtime folder: {}", io_text(error)));
  if (auto written = write_card_file(state.library, card, *bytes, clock); !written)
    return std::unexpected(library_error_text(written.error()));
  // The saves of a card that failed stay told of until a read-back succeeds.
  if (state.harvest_problem) state.harvest_problem->replaced = true;
  state.card_base = card_base_of(state.library);
  return {};
}

}  // namespace velorum::saves
