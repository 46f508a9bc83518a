#include "saves/session_card.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/digest.h"
#include "core/json_strict.h"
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

std::optional<FileStamp> stamp_of(const fs::path& file) {
  std::error_code error;
  FileStamp stamp;
  stamp.size = fs::file_size(file, error);
  if (!error) stamp.modified = fs::last_write_time(file, error);
  if (error) return std::nullopt;
  return stamp;
}

std::string card_file_name(const fs::path& card) { return card.has_filename() ? name_text(card) : std::string("card"); }

// A card whose read-back failed is kept under a name of its own, so that the
// copies of cards that were read back never push it out of the backups.
std::string unread_file_name(const fs::path& card) { return "unread-" + card_file_name(card); }

// <backups>/<stamp>-<file>, or <stamp>-<n>-<file>, always after the backups
// there: the oldest ones are pruned by this order, so a clock set back must
// never make the newest copy look like the oldest.
fs::path backup_name(const LibraryFolders& library, const std::string& file, const Clock& clock) {
  return next_stamped_path(library.backups, {}, "-" + file, utc_stamp_now(clock));
}

// The backups named <stamp>-<file> or <stamp>-<n>-<file>, oldest first.
std::vector<fs::path> backups_named(const LibraryFolders& library, const std::string& file) {
  return stamped_entries(library.backups, {}, "-" + file);
}

std::string sha256_of(ByteView bytes) {
  platform::Sha256 hash;
  hash.update(std::as_bytes(bytes));
  auto digest = hash.finish();
  return digest ? core::hex_text(*digest) : std::string();
}

// The backup's SHA-256, read only when it is not known yet at its stamp.
std::optional<std::string> backup_digest(SavesState& state, const fs::path& backup) {
  const auto stamp = stamp_of(backup);
  if (!stamp) return std::nullopt;
  if (auto known = state.known_backups.find(backup);
      known != state.known_backups.end() && known->second.stamp == *stamp)
    return known->second.sha256;
  auto bytes = read_bytes(backup, kCardBytes + 1);
  if (!bytes) return std::nullopt;
  std::string digest = sha256_of(*bytes);
  if (stamp_of(backup) == stamp) state.known_backups[backup] = {*stamp, digest};
  return digest;
}

// Removes the oldest backups named for `file` beyond the number kept; the
// copy that the current read-back problem names and the one just written
// always stay.
void prune_backups(SavesState& state, const std::string& file, const fs::path& written = {}) {
  auto backups = backups_named(state.library, file);
  const fs::path kept = state.harvest_problem ? state.harvest_problem->kept_copy : fs::path();
  for (std::size_t i = 0; i + kCardBackupsKept < backups.size(); ++i) {
    if (backups[i] == kept || backups[i] == written) continue;
    std::error_code ignored;
    fs::remove(backups[i], ignored);
    state.known_backups.erase(backups[i]);
  }
}

// The card's bytes kept with the backups under <stamp>-<file>, whole or not at
// all, unless a backup already holds them: that backup's path, else the new one.
std::expected<fs::path, std::string> keep_in_backups(SavesState& state, ByteView bytes, const std::string& file,
                                                     const Clock& clock) {
  // A run cut short after its new backup and before the removal of the
  // oldest one left one too many.
  prune_backups(state, file);
  const std::string digest = sha256_of(bytes);
  for (const std::string& kind : {file, file.starts_with("unread-") ? file.substr(7) : "unread-" + file})
    for (const auto& backup : backups_named(state.library, kind))
      if (backup_digest(state, backup) == digest) return backup;
  std::error_code error;
  fs::create_directories(state.library.backups, error);
  if (error) return std::unexpected(io_text(error));
  const fs::path target = backup_name(state.library, file, clock);
  fs::path partial = target;
  partial += ".copying";
  if (auto written = write_bytes_replacing(target, bytes, partial)) return std::unexpected(io_text(written));
  if (auto stamp = stamp_of(target)) state.known_backups[target] = {*stamp, digest};
  prune_backups(state, file, target);
  return target;
}

// A copy of a card file that could not be read whole, with the backups.
std::expected<fs::path, std::string> copy_to_backups(const LibraryFolders& library, const fs::path& card,
                                                     const std::string& file, const Clock& clock) {
  std::error_code error;
  fs::create_directories(library.backups, error);
  if (error) return std::unexpected(io_text(error));
  const fs::path target = backup_name(library, file, clock);
  fs::path partial = target;
  partial += ".copying";
  fs::copy_file(card, partial, fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(io_text(error));
  if (auto flushed = platform::flush_file_to_disk(partial); !flushed) return std::unexpected(flushed.error());
  fs::rename(partial, target, error);
  if (error) return std::unexpected(io_text(error));
  return target;
}

// The card with the backups: from its bytes when they were read, else copied as a file.
std::expected<fs::path, std::string> back_up_card(SavesState& state, const fs::path& card, const Bytes* bytes,
                                                  const std::string& file, const Clock& clock) {
  if (bytes) return keep_in_backups(state, *bytes, file, clock);
  auto copy = copy_to_backups(state.library, card, file, clock);
  if (copy) prune_backups(state, file, *copy);
  return copy;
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

// Whether the active save is still the one the card went out with.
LibraryResult<bool> active_is(const LibraryFolders& library, const CardBase& base) {
  if (!active_save_name(library)) return !base.active.has_value();
  if (!base.active) return false;
  auto active = read_tree(active_folder(library) / kGameSaveName);
  if (!active) return std::unexpected(active.error());
  return save_digest(*active) == *base.active;
}

// What the card about to go out holds as its game save; unknown when the
// active save cannot be read (the read-back then works as it always did).
std::optional<CardBase> card_base_of(const LibraryFolders& library) {
  if (!active_save_name(library)) return CardBase{};
  auto active = read_tree(active_folder(library) / kGameSaveName);
  if (!active) return std::nullopt;
  return CardBase{save_digest(*active)};
}

// Files beside the card, each written whole (a replace through a temporary)
// and read only when it is a small regular file:
// - card.harvested: the SHA-256 of the card whose read-back after its game
//   was done. The start before the next game reads back only a card without
//   one, so a save the player chose after a game is never undone by that
//   game's card.
// - card.built: the SHA-256 of the card as the last game start built it. A
//   card no game has played on holds nothing the library lacks: the next
//   start neither reads it back (that would bring back a replay the player
//   deleted since) nor keeps it with the backups.
// - card.base: what the card was built with (CardBase), so that a card left
//   by a game whose launcher was killed reads back as it would have in that
//   launcher: the save the player chose since stays active.
// - card.unread: a read-back that failed (HarvestProblem), so that a launcher
//   started again still tells where the card's copy is.
fs::path beside_card(const fs::path& card, std::string_view extension) {
  fs::path file = card;
  file.replace_extension(extension);
  return file;
}
fs::path harvested_marker(const fs::path& card) { return beside_card(card, "harvested"); }
fs::path built_marker(const fs::path& card) { return beside_card(card, "built"); }
fs::path base_record(const fs::path& card) { return beside_card(card, "base"); }
fs::path unread_record(const fs::path& card) { return beside_card(card, "unread"); }

// Larger than any record written here.
constexpr std::size_t kRecordLimit = std::size_t{64} * 1024;

void remove_quietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

// A record written whole; one that cannot be written is removed, so that no
// older one stands for it (an unknown base or problem is the safe side).
void keep_record(const fs::path& file, const nlohmann::json& record) {
  const std::string text = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!platform::replace_file(file, text)) remove_quietly(file);
}

std::optional<nlohmann::json> read_record(const fs::path& file) {
  auto text = platform::read_regular_file(file, kRecordLimit);
  if (!text) return std::nullopt;
  auto record = core::parse_json_strict(*text);
  if (!record || !record->is_object()) return std::nullopt;
  return std::move(*record);
}

bool is_digest(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void keep_base(const fs::path& card, const std::optional<CardBase>& base) {
  if (!base) return remove_quietly(base_record(card));
  nlohmann::json active = nullptr;
  if (base->active) active = *base->active;
  keep_record(base_record(card), {{"active_save", active}});
}

std::optional<CardBase> read_base(const fs::path& card) {
  const auto record = read_record(base_record(card));
  if (!record) return std::nullopt;
  const auto active = core::json_member(*record, "active_save");
  if (!active) return std::nullopt;
  if ((*active)->is_null()) return CardBase{};
  if (!(*active)->is_string() || !is_digest((*active)->get<std::string>())) return std::nullopt;
  return CardBase{(*active)->get<std::string>()};
}

// The kept copy is recorded by its name in the backups folder, where every
// copy is made, and so follows the library when its folder moves.
void keep_problem(const SavesState& state, const fs::path& card) {
  const auto& problem = state.harvest_problem;
  if (!problem) return remove_quietly(unread_record(card));
  std::string kept;
  if (problem->kept_copy.parent_path() == state.library.backups)
    kept = core::strict_path_text(problem->kept_copy.filename()).value_or("");
  keep_record(
      unread_record(card),
      {{"error", problem->error}, {"kept_copy", kept}, {"told", problem->told}, {"replaced", problem->replaced}});
}

std::optional<HarvestProblem> read_problem(const LibraryFolders& library, const fs::path& card) {
  const auto record = read_record(unread_record(card));
  if (!record) return std::nullopt;
  const auto error = core::json_text(*record, "error");
  const auto kept = core::json_text(*record, "kept_copy");
  const auto told = core::json_member(*record, "told");
  const auto replaced = core::json_member(*record, "replaced");
  if (!error || !kept || !told || !(*told)->is_boolean() || !replaced || !(*replaced)->is_boolean())
    return std::nullopt;
  const fs::path name = core::path_from_text(*kept);
  if (!kept->empty() && (name != name.filename() || name == "." || name == "..")) return std::nullopt;
  const fs::path kept_copy = kept->empty() ? fs::path() : library.backups / name;
  return HarvestProblem{*error, failed_card_message(*error, card, kept_copy), kept_copy, (*told)->get<bool>(),
                        (*replaced)->get<bool>()};
}

// Asked only when this run has no stamp of the card's read-back (a launcher
// started again since): the marks left beside the card tell, the one of the
// last read-back after a game and the one of the last card built.
bool already_harvested(const fs::path& card) {
  std::vector<std::string> marks;
  for (const auto& mark : {harvested_marker(card), built_marker(card)})
    if (auto text = platform::read_regular_file(mark, 128)) marks.push_back(std::move(*text));
  if (marks.empty()) return false;
  auto file = read_input_file(card, kCardBytes);
  if (!file || file->bytes.size() != file->size) return false;
  const std::string digest = sha256_of(file->bytes);
  return !digest.empty() && std::find(marks.begin(), marks.end(), digest) != marks.end();
}

// The hash of one save: its name, mode, dates, data and children, each of
// variable length with its length before it.
void hash_save(platform::Sha256& hash, const SaveTree& save) {
  const auto number = [&](std::uint64_t n) {
    std::array<std::uint8_t, 8> bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    hash.update(std::as_bytes(std::span(bytes)));
  };
  const std::string name = entry_name(save.entry);
  number(name.size());
  hash.update(name);
  number(entry_mode(save.entry));
  for (std::size_t at : {0x08, 0x18}) hash.update(std::as_bytes(std::span(save.entry).subspan(at, 8)));
  number(save.data.size());
  hash.update(std::as_bytes(std::span(save.data)));
  number(save.children.size());
  for (const auto& child : save.children) hash_save(hash, child);
}

// Notes a failed read-back in the state and beside the card, keeping one
// copy of the card (the copy made for this card when it failed before).
void note_failed_card(SavesState& state, const fs::path& card, const Bytes* bytes, const std::string& error, bool told,
                      const Clock& clock) {
  fs::path kept =
      state.harvest_problem && !state.harvest_problem->replaced ? state.harvest_problem->kept_copy : fs::path();
  if (kept.empty() || !exists_any(kept)) {
    auto copy = back_up_card(state, card, bytes, unread_file_name(card), clock);
    kept = copy ? *copy : fs::path();
  }
  state.harvest_problem = HarvestProblem{error, failed_card_message(error, card, kept), kept, told, false};
  state.saves_status = state.harvest_problem->message;
  keep_problem(state, card);
}

// The card's game save stored beside the save the player chose while the
// card was out: the saves status line says where it went.
void tell_stored_game_save(SavesState& state, const Report& report) {
  const auto stored = std::find_if(report.added.begin(), report.added.end(),
                                   [](const std::string& name) { return name.starts_with("Save "); });
  if (stored != report.added.end())
    state.saves_status =
        fmt::format("The last game's save was stored as {}; the save you chose stays active.", *stored);
}

// The card file's bytes; one larger than any card is not read whole.
std::expected<Bytes, std::string> read_card_file(const fs::path& card) {
  auto file = read_input_file(card, kCardBytes);
  if (!file) return std::unexpected(file.error());
  if (file->bytes.size() != file->size)
    return std::unexpected(card_error_text({CardError::Kind::WrongSize, file->size, {}}));
  return std::move(file->bytes);
}

// The read-back of the card: its bytes when they could be read, and the report or why it failed.
struct ReadBack {
  std::optional<Bytes> bytes;
  std::expected<Report, std::string> report;
};

ReadBack read_back(const LibraryFolders& library, const fs::path& card, const Clock& clock,
                   const CardBase* base = nullptr) {
  auto bytes = read_card_file(card);
  if (!bytes) return {std::nullopt, std::unexpected(bytes.error())};
  auto report = harvest_card_image(library, *bytes, clock, base);
  if (!report) return {std::move(*bytes), std::unexpected(library_error_text(report.error()))};
  return {std::move(*bytes), std::move(*report)};
}

// Writes card.tmp and renames it over the card.
LibraryResult<void> replace_card(const fs::path& card, ByteView bytes) {
  fs::path temporary = card;
  temporary.replace_extension("tmp");
  if (auto error = write_bytes_replacing(card, bytes, temporary)) return std::unexpected(library_io(error));
  return {};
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
    if (auto copy = copy_to_backups(library, card, card_file_name(card), clock); !copy)
      return std::unexpected(library_io_text(copy.error()));
  return replace_card(card, bytes);
}

LibraryResult<Report> harvest_card_image(const LibraryFolders& library, ByteView bytes, const Clock& clock,
                                         const CardBase* base) {
  Bytes converted;
  auto card = card_image_of(bytes, converted);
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
        // Named after every earlier backup, so that the newest one is found
        // as the newest above even with a clock set back.
        const fs::path backup = next_stamped_path(library.saves / ".backup", name + "-", "", utc_stamp_now(clock));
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
  return read_back(library, card, clock, base).report;
}

std::expected<Report, std::string> harvest_card(SavesState& state, const fs::path& card, const Clock& clock) {
  state.harvested_card.reset();
  state.harvested_mark.reset();
  if (!exists_any(card)) return Report{};
  const CardBase* base = state.card_base ? &*state.card_base : nullptr;
  const auto chosen_meanwhile = base ? active_is(state.library, *base) : LibraryResult<bool>(true);
  const auto before = stamp_of(card);
  auto back = read_back(state.library, card, clock, base);
  if (!back.report) {
    note_failed_card(state, card, back.bytes ? &*back.bytes : nullptr, back.report.error(), false, clock);
    return back.report;
  }
  if (state.harvest_problem) {
    state.harvest_problem.reset();
    keep_problem(state, card);
  }
  const std::string digest = sha256_of(*back.bytes);
  if (!digest.empty()) state.harvested_mark = CardMark{harvested_marker(card), digest};
  // The card goes to the backups now, after its game, and not at the next
  // game start, which then has only its new card to write.
  if (auto kept = keep_in_backups(state, *back.bytes, card_file_name(card), clock);
      kept && before && stamp_of(card) == before)
    state.harvested_card = HarvestedCard{card, *before};
  if (chosen_meanwhile && !*chosen_meanwhile) tell_stored_game_save(state, *back.report);
  return back.report;
}

void write_card_mark(const CardMark& mark) {
  // Without the mark, or with one that matches no card, the next game start
  // reads the card back once more: what the library holds is kept all the
  // same (see harvest_card_image), so a mark that was not written costs only
  // that.
  (void)platform::replace_file(mark.file, mark.text);
}

void restore_card_records(SavesState& state, const fs::path& card) {
  state.card_base = read_base(card);
  state.harvest_problem = read_problem(state.library, card);
}

std::string save_digest(const SaveTree& save) {
  platform::Sha256 hash;
  hash_save(hash, save);
  auto digest = hash.finish();
  return digest ? core::hex_text(*digest) : std::string();
}

std::expected<void, std::string> build_play_card(SavesState& state, const fs::path& card, const Clock& clock) {
  const auto stamp = exists_any(card) ? stamp_of(card) : std::nullopt;
  const bool harvested =
      (stamp && state.harvested_card && state.harvested_card->file == card && state.harvested_card->stamp == *stamp) ||
      (stamp && !state.harvested_card && already_harvested(card));
  if (exists_any(card) && !harvested) {
    // A card whose earlier read-back did not happen reaches the library
    // first, read back as it would have been right after its game.
    const CardBase* base = state.card_base ? &*state.card_base : nullptr;
    const auto chosen_meanwhile = base ? active_is(state.library, *base) : LibraryResult<bool>(true);
    auto back = read_back(state.library, card, clock, base);
    const Bytes* bytes = back.bytes ? &*back.bytes : nullptr;
    if (!back.report) {
      const auto& problem = state.harvest_problem;
      if (!problem || !problem->told || problem->replaced) {
        note_failed_card(state, card, bytes, back.report.error(), true, clock);
        return std::unexpected(state.harvest_problem->message + " Press Play again to start with a fresh card.");
      }
    } else if (chosen_meanwhile && !*chosen_meanwhile) {
      tell_stored_game_save(state, *back.report);
    }
    const std::string file = back.report ? card_file_name(card) : unread_file_name(card);
    if (auto kept = back_up_card(state, card, bytes, file, clock); !kept)
      return std::unexpected(library_error_text(library_io_text(kept.error())));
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
  state.harvested_card.reset();
  // The saves of a card that failed stay told of until a read-back succeeds.
  // Noted before the card is replaced: a kill in between then only tells of
  // the failed card once more, where the other way round a later card that
  // failed would pass for this one.
  if (state.harvest_problem && !state.harvest_problem->replaced) {
    state.harvest_problem->replaced = true;
    keep_problem(state, card);
  }
  // Marked before it takes the old card's place, whose own marks stay as they
  // are: a kill on either side of the rename leaves a card the next start
  // knows for what it is.
  if (const std::string digest = sha256_of(*bytes); !digest.empty()) write_card_mark({built_marker(card), digest});
  if (auto written = replace_card(card, *bytes); !written) return std::unexpected(library_error_text(written.error()));
  // The base, after the card: a game plays only on a card whose build has
  // ended, so a base a kill left behind belongs to a card that is marked.
  state.card_base = card_base_of(state.library);
  keep_base(card, state.card_base);
  return {};
}

}  // namespace velorum::saves
