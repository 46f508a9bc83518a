#pragma once
// The records that commands answer with, each with its one fixed JSON form:
// keys in the listed order, every key present, compact UTF-8.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velorum::launcher {

struct LibraryItem {
  std::string id;
  std::string name;
  bool active = false;
  std::string modified;  // YYYY-MM-DDTHH:MM:SSZ, or empty when unknown
};

struct LibraryView {
  std::vector<LibraryItem> items;
  std::string status;
  std::string folder;
};

struct DiscInfo {
  std::string path;
  std::string serial;
  std::string version;
  std::string name;
};

struct AchievementEntry {
  std::uint32_t id = 0;
  std::string title;
  std::string description;
  std::uint32_t points = 0;
  bool unlocked = false;
  bool unlocked_hardcore = false;
  std::string badge_name;
  std::string type_label;
};

struct GameProgress {
  std::uint32_t game_id = 0;
  std::string title;
  std::uint32_t total_achievements = 0;
  std::uint32_t unlocked_achievements = 0;
  std::uint32_t total_points = 0;
  std::uint32_t unlocked_points = 0;
  std::vector<AchievementEntry> achievements;
};

struct RaStatus {
  bool enabled = false;
  bool hardcore = false;
  bool encore = false;
  bool signed_in = false;
  std::string username;
  std::string display_name;
  std::uint32_t score = 0;
  std::uint32_t score_softcore = 0;
  std::optional<GameProgress> game;
  bool achievement_set = true;  // false: this build names no achievement set for the game
};

// Each appends the record's JSON text to the buffer.
void serialize_library_item(std::string& out, const LibraryItem& item);
void serialize_library_view(std::string& out, const LibraryView& view);
void serialize_disc_info(std::string& out, const DiscInfo& disc);
void serialize_achievement_entry(std::string& out, const AchievementEntry& entry);
void serialize_game_progress(std::string& out, const GameProgress& game);
void serialize_ra_status(std::string& out, const RaStatus& status);

// Whole answers for the dispatcher; an absent record is null.
std::string answer_text(const LibraryView& view);
std::string answer_text(const std::optional<LibraryView>& view);
std::string answer_text(const std::optional<DiscInfo>& disc);
std::string answer_text(const RaStatus& status);

}  // namespace velorum::launcher
