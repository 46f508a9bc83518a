/*
 * Writes records as JSON by appending to one string, without building a document tree. The
 * serializers put down the braces and keys in a fixed order, while the small helpers above them
 * handle commas, quoting and lists. Nested records go into the same buffer, as from a view through
 * `list` to its items. The answer_text overloads start the buffer through `whole`, which also
 * covers an absent record.
 */
#include "launcher/records.h"

#include <nlohmann/json.hpp>

#include "platform/shell.h"

namespace velorum::launcher {

namespace {

// Appends a JSON string: quotation mark and backslash escaped, the short
// escapes for \b \f \n \r \t, \u00xx for other control characters, everything
// else as it is (invalid UTF-8 replaced by U+FFFD).
void text(std::string& out, const std::string& value) {
  // -1 gives compact output and `false` leaves non-ASCII characters as UTF-8. The `replace`
  // handler matters because the default one throws on invalid UTF-8.
  out += nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The comma goes before a key, so none is left over at the end of an object; the first key must
// pass `first`. An id of "a" followed by the key "name" gives {"id":"a","name": so far. The name
// is not escaped and must therefore be a plain literal.
void key(std::string& out, std::string_view name, bool first = false) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void flag(std::string& out, bool value) { out += value ? "true" : "false"; }
void number(std::string& out, std::uint32_t value) { out += std::to_string(value); }

// `write` appends one item to the same buffer. No items give [], and two items a and b give [a,b].
template <class T, class Write>
void list(std::string& out, const std::vector<T>& items, Write write) {
  out += '[';
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    write(out, items[i]);
  }
  out += ']';
}

// An absent record becomes the bare word null, without quotation marks, and `write` is not called.
template <class T, class Write>
std::string whole(const std::optional<T>& record, Write write) {
  if (!record) return "null";
  std::string out;
  write(out, *record);
  return out;
}

}  // namespace

void serialize_library_item(std::string& out, const LibraryItem& item) {
  out += '{';
  key(out, "id", true);
  text(out, item.id);
  key(out, "name");
  text(out, item.name);
  key(out, "active");
  flag(out, item.active);
  key(out, "modified");
  text(out, item.modified);
  out += '}';
}

void serialize_library_view(std::string& out, const LibraryView& view) {
  out += '{';
  key(out, "items", true);
  list(out, view.items, serialize_library_item);
  key(out, "status");
  text(out, view.status);
  key(out, "folder");
  text(out, view.folder);
  key(out, "wastebasket");
  // This value comes from the platform and not from the record, so the same view can give
  // different text on another system.
  text(out, std::string(platform::wastebasket_name()));
  out += '}';
}

void serialize_disc_info(std::string& out, const DiscInfo& disc) {
  out += '{';
  key(out, "path", true);
  text(out, disc.path);
  key(out, "serial");
  text(out, disc.serial);
  key(out, "version");
  text(out, disc.version);
  key(out, "name");
  text(out, disc.name);
  out += '}';
}

void serialize_achievement_entry(std::string& out, const AchievementEntry& entry) {
  out += '{';
  key(out, "id", true);
  number(out, entry.id);
  key(out, "title");
  text(out, entry.title);
  key(out, "description");
  text(out, entry.description);
  key(out, "points");
  number(out, entry.points);
  key(out, "unlocked");
  flag(out, entry.unlocked);
  key(out, "unlocked_hardcore");
  flag(out, entry.unlocked_hardcore);
  key(out, "badge_name");
  text(out, entry.badge_name);
  key(out, "type_label");
  text(out, entry.type_label);
  out += '}';
}

// The totals are written as the record holds them and are not recounted from the achievements
// list.
void serialize_game_progress(std::string& out, const GameProgress& game) {
  out += '{';
  key(out, "game_id", true);
  number(out, game.game_id);
  key(out, "title");
  text(out, game.title);
  key(out, "total_achievements");
  number(out, game.total_achievements);
  key(out, "unlocked_achievements");
  number(out, game.unlocked_achievements);
  key(out, "total_points");
  number(out, game.total_points);
  key(out, "unlocked_points");
  number(out, game.unlocked_points);
  key(out, "achievements");
  list(out, game.achievements, serialize_achievement_entry);
  out += '}';
}

// Key spelling is not uniform: this record has camelCase keys such as signedIn, while its nested
// game has snake_case ones such as game_id. A reader of the JSON depends on the exact spelling, so
// it cannot be derived from the field names.
void serialize_ra_status(std::string& out, const RaStatus& status) {
  out += '{';
  key(out, "enabled", true);
  flag(out, status.enabled);
  key(out, "hardcore");
  flag(out, status.hardcore);
  key(out, "encore");
  flag(out, status.encore);
  key(out, "signedIn");
  flag(out, status.signed_in);
  key(out, "username");
  text(out, status.username);
  key(out, "displayName");
  text(out, status.display_name);
  key(out, "score");
  number(out, status.score);
  key(out, "scoreSoftcore");
  number(out, status.score_softcore);
  key(out, "game");
  // Handled here and not through `whole`, which would build a separate string; the game is
  // appended straight to the buffer.
  if (status.game) {
    serialize_game_progress(out, *status.game);
  } else {
    out += "null";
  }
  key(out, "achievementSet");
  flag(out, status.achievement_set);
  out += '}';
}

// The record is copied into an optional that is never empty, so this overload cannot answer null,
// unlike the one that takes an optional.
std::string answer_text(const LibraryView& view) { return whole(std::optional(view), serialize_library_view); }
std::string answer_text(const std::optional<LibraryView>& view) { return whole(view, serialize_library_view); }
std::string answer_text(const std::optional<DiscInfo>& disc) { return whole(disc, serialize_disc_info); }
std::string answer_text(const RaStatus& status) { return whole(std::optional(status), serialize_ra_status); }

}  // namespace velorum::launcher
