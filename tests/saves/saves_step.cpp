// One save-library operation in a program of its own, for the tests that kill
// it part-way: saves_step <operation> <root> [argument]. The library lies in
// <root>/Trackfire (Saves, Replays, backups), the card at
// <root>/data/runtime/card.ps2, an older library in <root>/local. The clock
// is fixed, so every run writes the same bytes.
//   build | harvest         the session card before and after a game
//   game-end                the read-back as a game's end runs it: a failed
//                           one is told, not a failure of the step
//   import <file>           a card image, PSU file or folder into the library
//   activate <id> | delete <id>
//   start                   the library's start-up: the move of an older
//                           library, the folders opened, interrupted writes settled
// And for the window tests, which import cards the way a player does:
//   card <file> <seed> [replay...]   a card image at <file> with a game save
//                                    whose bytes follow from the seed, and the
//                                    replays named
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/paths.h"
#include "saves/card.h"
#include "saves/library.h"
#include "saves/session_card.h"
#include "saves/startup.h"
#include "saves/views.h"

namespace fs = std::filesystem;
using namespace velorum;
using namespace velorum::saves;

namespace {

SaveTree sample_entry(std::string_view name, std::uint16_t mode, const Clock& clock) {
  auto entry = new_entry(name, mode, ps2_time(clock()), ps2_time(clock()));
  return {entry ? *entry : Entry{}, {}, {}};
}

SaveTree sample_file(std::string_view name, std::size_t size, std::uint32_t seed, const Clock& clock) {
  auto file = sample_entry(name, 0x8497, clock);
  std::mt19937 random(seed);
  file.data.resize(size);
  for (auto& b : file.data) b = static_cast<std::uint8_t>(random());
  return file;
}

SaveTree sample_folder(std::string_view name, std::vector<SaveTree> children, const Clock& clock) {
  auto folder = sample_entry(name, 0x8427, clock);
  folder.children = std::move(children);
  return folder;
}

int write_sample_card(const fs::path& file, std::uint32_t seed, const std::vector<std::string>& replays,
                      const Clock& clock) {
  std::vector<SaveTree> trees{sample_folder(
      kGameSaveName, {sample_file("icon.sys", 964, seed, clock), sample_file("BASCUS-90000", 5000, seed + 1, clock)},
      clock)};
  for (const auto& name : replays)
    trees.push_back(sample_folder(
        name, {sample_file("icon.sys", 964, seed + 2, clock), sample_file("replay.dat", 3000, seed + 3, clock)},
        clock));
  auto card = format_card(trees, clock);
  if (!card) {
    std::fprintf(stderr, "%s\n", card_error_text(card.error()).c_str());
    return 1;
  }
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(card->data()), static_cast<std::streamsize>(card->size()));
  out.close();
  return out.fail() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: saves_step build|harvest|game-end|import|activate|delete|start ROOT [ARGUMENT]\n");
    return 2;
  }
  const std::string operation = argv[1];
  const fs::path root = argv[2];
  const std::string argument = argc > 3 ? argv[3] : "";
  const Clock clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1709251199)); };
  if (operation == "card" && argc > 3)
    return write_sample_card(root, static_cast<std::uint32_t>(std::strtoul(argument.c_str(), nullptr, 10)),
                             std::vector<std::string>(argv + 4, argv + argc), clock);
  core::DataDirs data{.root = root / "data"};
  core::UserDirs user{.origin = {},
                      .root = root / "Trackfire",
                      .saves = root / "Trackfire" / "Saves",
                      .replays = root / "Trackfire" / "Replays",
                      .config = root / "config",
                      .controls_file = root / "config" / "controls.toml",
                      .backups = root / "Trackfire" / "backups"};
  SavesState state;
  state.library = {user.saves, user.replays, user.backups};
  const fs::path card = core::memory_card_path(data);
  // As the launcher's start-up knows the card's records.
  restore_card_records(state, card);

  std::string outcome = "done";
  bool ok = true;
  if (operation == "build") {
    auto built = build_play_card(state, card, clock);
    ok = built.has_value();
    if (!ok) outcome = built.error();
  } else if (operation == "harvest" || operation == "game-end") {
    auto report = harvest_card(state, card, clock);
    if (state.harvested_mark) write_card_mark(*state.harvested_mark);
    ok = report.has_value() || operation == "game-end";
    outcome = report ? debug_report(*report) : report.error();
  } else if (operation == "import") {
    auto report = import_path(state.library, argument, clock);
    ok = report.has_value();
    outcome = ok ? import_summary(*report) : report.error();
  } else if (operation == "activate") {
    auto done = activate_save(state.library, argument);
    ok = done.has_value();
    if (!ok) outcome = library_error_text(done.error());
  } else if (operation == "delete") {
    auto view = delete_library_item(state, argument, LibraryKind::Replays);
    ok = view.has_value();
    outcome = ok ? state.replays_status : view.error();
  } else if (operation == "start") {
    auto opened = open_save_library(data, user, root / "local", clock);
    ok = opened.has_value();
    if (ok)
      for (const auto& line : opened->lines) std::printf("%s\n", line.c_str());
    else
      outcome = opened.error();
  } else {
    std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
    return 2;
  }
  std::printf("%s\n", outcome.c_str());
  return ok ? 0 : 1;
}
