/*
 * Exercises the calls behind the saves and replays lists: showing them, activating a save,
 * deleting an item and importing files. They work on one SavesState, which holds the library
 * folders and a status line for each of the two lists. A successful action changes the disk,
 * stores its sentence in the status line of the list that asked, and answers that list afresh.
 * Some refusals come back as errors and others as an ordinary view whose status explains them, and
 * the tests fix which is which.
 */
#include "saves/views.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "platform/env.h"
#include "platform/os_error.h"
#include "platform/shell.h"
#include "saves_test_support.h"
#ifdef __linux__
#include "support/read_only_folder.h"
#endif

namespace velorum::saves {
namespace {

using namespace test;

// The constructor changes an environment variable of the whole process and the destructor puts it
// back, so these tests must not run at the same time within one process.
class LibraryViews : public ::testing::Test {
 protected:
  LibraryViews() {
    state_.library = library_in(temp_ / "Trackfire");
    // The wastebasket of this test, on the same disk as the library.
    previous_data_home_ = platform::env_text("XDG_DATA_HOME");
    // On a freedesktop system the trash lies in $XDG_DATA_HOME/Trash, so deleted items land in
    // temp_/share/Trash and not in the trash of whoever runs the tests.
    platform::set_env("XDG_DATA_HOME", core_path(temp_ / "share"));
  }
  ~LibraryViews() override {
    // A variable that was not set before is removed again, because leaving it set to some text
    // would be a different state for the tests that follow.
    if (previous_data_home_)
      platform::set_env("XDG_DATA_HOME", *previous_data_home_);
    else
      platform::unset_env("XDG_DATA_HOME");
  }
  static std::string core_path(const fs::path& p) { return p.string(); }

  // ASSERT_TRUE leaves just this helper. A failed write marks the test as failed, but the calling
  // code goes on.
  void store(const fs::path& parent, const SaveTree& tree) { ASSERT_TRUE(write_save_folder(parent, tree, clock_)); }
  // The gap between Save 02 and Save 05 is useful: it shows whether a new save takes a free number
  // or the one after the highest.
  void fill() {
    store(active_folder(state_.library), game_save(1));
    store(state_.library.saves / "Save 02", game_save(2));
    store(state_.library.saves / "Save 05", game_save(5));
    store(state_.library.replays, replay("BASCUS-90000R0001", 1));
  }
  // The order of the view is kept, so comparing the result also checks the sorting.
  static std::vector<std::string> ids(const LibraryView& view) {
    std::vector<std::string> out;
    for (const auto& item : view.items) out.push_back(item.id);
    return out;
  }

  TempDir temp_;
  SavesState state_;
  Clock clock_ = stepping_clock();
  std::optional<std::string> previous_data_home_;
};

TEST_F(LibraryViews, ListsShowTheActiveSaveFirst) {
  fill();
  // A message from an earlier action must still appear when the list is merely shown again.
  state_.saves_status = "earlier message";
  auto view = saves_view(state_);
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ(view->items.size(), 3u);
  // The active save has its folder name as id but a fixed display name. For a stored save, id and
  // name are both the Save NN folder.
  EXPECT_EQ(view->items[0].id, "BASCUS-90000GAMEDATA");
  EXPECT_EQ(view->items[0].name, "Active save");
  EXPECT_TRUE(view->items[0].active);
  // The time of the save folder itself, not of the Save NN folder around it.
  const auto modified = fs::last_write_time(state_.library.saves / "Save 02" / "BASCUS-90000GAMEDATA");
  EXPECT_EQ(view->items[1], (LibraryItem{"Save 02", "Save 02", false, iso_utc_time(modified)}));
  // Twenty characters is the length of YYYY-MM-DDThh:mm:ssZ: 10 for the date, 1 for the T, 8 for
  // the time and 1 for the Z.
  EXPECT_EQ(view->items[1].modified.size(), 20u);
  EXPECT_EQ(view->items[2].id, "Save 05");
  EXPECT_EQ(view->status, "earlier message");
  EXPECT_EQ(view->folder, state_.library.saves.string());

  auto replays = replays_view(state_);
  ASSERT_TRUE(replays);
  EXPECT_EQ(ids(*replays), (std::vector<std::string>{"BASCUS-90000R0001"}));
  EXPECT_EQ(replays->items[0].modified.size(), 20u);
  EXPECT_EQ(replays->folder, state_.library.replays.string());

  fs::remove_all(state_.library.replays);
  // A plain file where the replays folder should be has to give an error, not an empty list.
  write_text(state_.library.replays, "not a folder");
  EXPECT_FALSE(replays_view(state_));
}

TEST_F(LibraryViews, ActivationAnswersTheListAndSaysWhatIsNext) {
  fill();
  auto view = saves_activate(state_, "Save 02");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->status, "Save 02 will be used the next time you play.");
  // Save 02 becomes the active save and leaves its old place. The save that was active before is
  // kept as Save 06, one after the highest number, not in the free slot 02.
  EXPECT_EQ(ids(*view), (std::vector<std::string>{"BASCUS-90000GAMEDATA", "Save 05", "Save 06"}));
  EXPECT_TRUE(same(*read_save_folder(active_folder(state_.library) / "BASCUS-90000GAMEDATA"), game_save(2)));

  state_.saves_status = "untouched";
  // Activating the save that is already active succeeds without doing anything, so the earlier
  // status stays.
  auto again = saves_activate(state_, "BASCUS-90000GAMEDATA");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, "untouched");
  EXPECT_EQ(saves_activate(state_, "Save 99").error(), "That save is not in the library any more.");
  // A replay's id gets the same refusal as an unknown one, and neither error writes to the status
  // line.
  EXPECT_EQ(saves_activate(state_, "BASCUS-90000R0001").error(), "That save is not in the library any more.");
  EXPECT_EQ(state_.saves_status, "untouched");
}

#ifdef __linux__
// A failure names what could not be done and where, then the system's text.
TEST_F(LibraryViews, AFailedActivationSaysWhatAndWhereBeforeTheSystemsText) {
  // The library has to be filled before the folder is locked, since filling it writes into that
  // same folder.
  fill();
  velorum::test::ReadOnlyFolder locked(state_.library.saves);
  // Some accounts, such as root, write in spite of the permission bits. The refusal cannot be
  // provoked there, so the test is skipped.
  if (!locked.holds()) GTEST_SKIP() << "this machine writes into read-only folders";
  auto refused = saves_activate(state_, "Save 02");
  ASSERT_FALSE(refused);
  const std::string start =
      fmt::format("Could not make Save 02 the save of the next play in {}: ", state_.library.saves.string());
  // Only the start and the end of the text are compared, which leaves the wording between them
  // open.
  EXPECT_TRUE(refused.error().starts_with(start)) << refused.error();
  EXPECT_TRUE(refused.error().ends_with(": Permission denied")) << refused.error();
}
#endif

TEST_F(LibraryViews, DeletionGoesToTheWastebasketWhicheverTabAsks) {
  fill();
  // Refusing to delete the active save is an ordinary answer with a status, and the list keeps its
  // three items.
  auto active = delete_library_item(state_, "BASCUS-90000GAMEDATA", LibraryKind::Saves);
  ASSERT_TRUE(active);
  EXPECT_EQ(active->status, "The active save cannot be deleted. Activate another save first.");
  EXPECT_EQ(active->items.size(), 3u);

  // A replay deleted from the Saves tab: the message goes to the saves line.
  auto replay_gone = delete_library_item(state_, "BASCUS-90000R0001", LibraryKind::Saves);
  ASSERT_TRUE(replay_gone) << replay_gone.error();
  // The wastebasket by this system's name: the Trash on Linux, the Recycle Bin on Windows.
  const auto moved = [](std::string_view name) {
    return fmt::format("{} moved to the {}.", name, platform::wastebasket_name());
  };
  EXPECT_EQ(replay_gone->status, moved("BASCUS-90000R0001"));
  EXPECT_EQ(state_.saves_status, moved("BASCUS-90000R0001"));
  EXPECT_FALSE(fs::exists(state_.library.replays / "BASCUS-90000R0001"));
  // The desktop Trash of this test, where the system has one (not the Recycle Bin).
  const fs::path trash = temp_ / "share" / "Trash" / "files";
  const bool desktop_trash = fs::exists(trash);
  if (desktop_trash) {
    // The replay's folder is moved as a whole, so its files can be found under the same names in
    // the trash.
    EXPECT_TRUE(fs::exists(trash / "BASCUS-90000R0001" / "_item.hex"));
  }

  auto save_gone = delete_library_item(state_, "Save 05", LibraryKind::Replays);
  ASSERT_TRUE(save_gone);
  EXPECT_EQ(state_.replays_status, moved("Save 05"));
  // The only replay was deleted in the previous step, so the list is empty even though saves
  // remain.
  EXPECT_TRUE(save_gone->items.empty());  // the replays list
  EXPECT_FALSE(fs::exists(state_.library.saves / "Save 05"));
  if (desktop_trash) {
    // For a stored save the surrounding Save 05 folder goes to the trash too, not just the game
    // folder inside it.
    EXPECT_TRUE(fs::exists(trash / "Save 05" / "BASCUS-90000GAMEDATA" / "_item.hex"));
  }

  EXPECT_EQ(delete_library_item(state_, "Save 05", LibraryKind::Saves).error(),
            "That item is not in the library any more.");
  // delete_rules is given an item that names no folder in the library, as a list that is out of
  // date might, and it must refuse it by name.
  EXPECT_EQ(delete_rules(state_.library, {"Save 77", "Save 77", false, ""}).error(),
            "Save 77 is not in the library any more");
}

TEST_F(LibraryViews, ImportTakesCardsPsuFilesAndFolders) {
  const fs::path card = temp_ / "picked" / "CARD.PS2";
  // The card holds one save, one replay and one folder that is neither, so a single import has to
  // add two items and skip the third.
  write_file(card, card_of({game_save(3), replay("BASCUS-90000R0002", 2), folder_tree("FOREIGN", {})}));
  auto first = import_into_library(state_, card, LibraryKind::Replays, clock_);
  ASSERT_TRUE(first) << first.error();
  const std::string added = "Added Save 01, BASCUS-90000R0002. Skipped: FOREIGN: not a Trackfire save.";
  EXPECT_EQ(first->view.status, added);
  // The outcome repeats the result as separate parts: not failed, two items added, the text about
  // skipped entries, and the full sentence.
  EXPECT_EQ(first->outcome, (ImportOutcome{false, 2, "Skipped: FOREIGN: not a Trackfire save.", added}));
  EXPECT_EQ(state_.replays_status, added);
  // The import was asked for from the replays tab, so the saves line stays empty although Save 01
  // was added as well.
  EXPECT_TRUE(state_.saves_status.empty());
  EXPECT_EQ(ids(first->view), (std::vector<std::string>{"BASCUS-90000R0002"}));

  // Nothing new came in: no failure, but nothing added either.
  auto second = import_into_library(state_, card, LibraryKind::Saves, clock_);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->view.status, "Already in the library. Skipped: FOREIGN: not a Trackfire save.");
  EXPECT_EQ(second->outcome.added, 0u);
  EXPECT_FALSE(second->outcome.failed);

  // When a folder is picked, the entries inside it are what gets imported, here one replay folder.
  write_text(temp_ / "picked" / "folder" / "BASCUS-90000R0009" / "r.dat", "laps");
  auto folder = import_into_library(state_, temp_ / "picked" / "folder", LibraryKind::Replays, clock_);
  EXPECT_EQ(folder->view.status, "Added BASCUS-90000R0009.");
  EXPECT_EQ(folder->outcome, (ImportOutcome{false, 1, "", "Added BASCUS-90000R0009."}));
}

// What was chosen cannot be imported: one sentence naming the file and why,
// in the status line and as the outcome's message, and nothing changes.
TEST_F(LibraryViews, AFailedImportNamesTheFileAndWhy) {
  struct Case {
    std::string file;
    std::string content;
    std::string status;
  } cases[] = {
      {"save.txt", "x", "'.txt' is not a save or card file"},
      {"noextension", "x", "'.' is not a save or card file"},
      {".ps2", "x", "'.' is not a save or card file"},
      {"trailing.", "x", "'.' is not a save or card file"},
      {"small.mcd", "x", "Could not import small.mcd: not a PS2 card image: 1 bytes."},
      {"broken.psu", "x", "Could not import broken.psu: corrupt card: psu: too short."},
      {"blank.bin", std::string(8388608, '\xff'),
       "Could not import blank.bin: not a PS2 memory card: superblock magic missing."},
  };
  for (const auto& c : cases) {
    write_text(temp_ / "picked" / c.file, c.content);
    auto imported = import_into_library(state_, temp_ / "picked" / c.file, LibraryKind::Saves, clock_);
    // A failed import still answers a view. The failure shows in the outcome, whose count of added
    // items is 0.
    ASSERT_TRUE(imported) << c.file;
    EXPECT_EQ(imported->view.status, c.status) << c.file;
    EXPECT_EQ(imported->outcome, (ImportOutcome{true, 0, "", c.status})) << c.file;
  }
  // Larger than any card or PSU file: refused before it is read.
  write_text(temp_ / "picked" / "huge.card", "");
  // resize_file gives the file its size without the test having to build the content in memory.
  fs::resize_file(temp_ / "picked" / "huge.card", 8650753);
  EXPECT_EQ(import_into_library(state_, temp_ / "picked" / "huge.card", LibraryKind::Saves, clock_)->view.status,
            "Could not import huge.card: not a PS2 card image: 8650753 bytes.");
  write_text(temp_ / "picked" / "huge.psu", "");
  // One byte above the limit of 16 * 1024 * 1024 = 16777216 named in the message.
  fs::resize_file(temp_ / "picked" / "huge.psu", 16 * 1024 * 1024 + 1);
  EXPECT_EQ(import_into_library(state_, temp_ / "picked" / "huge.psu", LibraryKind::Saves, clock_)->view.status,
            "Could not import huge.psu: corrupt card: psu: larger than 16777216 bytes.");

  // The system's reason once, without its number.
  const fs::path missing = temp_ / "picked" / "gone.psu";
  auto unreadable = import_into_library(state_, missing, LibraryKind::Saves, clock_);
  ASSERT_TRUE(unreadable);
  // The expected reason is produced by the same OsError code, so the comparison does not depend on
  // the wording of one system.
  const std::string reason = platform::OsError::from(std::make_error_code(std::errc::no_such_file_or_directory)).text();
  // A file that cannot be read is named by its full path, while one that was read and refused is
  // named by its file name alone.
  EXPECT_EQ(unreadable->view.status, fmt::format("Could not read {}: {}.", missing.string(), reason));
  EXPECT_TRUE(unreadable->outcome.failed);
  EXPECT_EQ(state_.saves_status, unreadable->view.status);
}

#ifdef __linux__
// The library's own folder refuses the write: the sentence says into which
// folder, and the system's reason once.
TEST_F(LibraryViews, AnImportIntoAReadOnlyFolderSaysWhichFolder) {
  fill();
  const fs::path card = temp_ / "picked" / "card.ps2";
  // The card lies outside the library, so locking the saves folder stops the writing but not the
  // reading of the card.
  write_file(card, card_of({game_save(7)}));
  velorum::test::ReadOnlyFolder locked(state_.library.saves);
  if (!locked.holds()) GTEST_SKIP() << "this machine writes into read-only folders";
  std::error_code refused;
  // This attempt is expected to fail. It collects the error code the system gives for this folder,
  // from which the expected sentence is built.
  fs::create_directory(state_.library.saves / "probe", refused);
  auto imported = import_into_library(state_, card, LibraryKind::Saves, clock_);
  ASSERT_TRUE(imported) << imported.error();
  const std::string sentence = fmt::format("Could not import card.ps2 into {}: {}.", state_.library.saves.string(),
                                           platform::OsError::from(refused).text());
  EXPECT_EQ(imported->outcome, (ImportOutcome{true, 0, "", sentence}));
  EXPECT_EQ(imported->view.status, sentence);
  // The list is still answered and shows the saves from before, with no trace of the one that
  // could not be written.
  EXPECT_EQ(ids(imported->view), (std::vector<std::string>{"BASCUS-90000GAMEDATA", "Save 02", "Save 05"}));
}
#endif

// Names are given for what was added and for what was skipped, but not for what was already there.
// Added names are joined by commas and skipped ones by semicolons, since a skipped entry carries
// its own reason. Parts without content are left out.
TEST(ImportSummary, SentencesInOrder) {
  EXPECT_EQ(import_summary({}), "Nothing to import.");
  EXPECT_EQ(import_summary({{"Save 01"}, {}, {}, true}), "Added Save 01.");
  EXPECT_EQ(import_summary({{}, {"a", "b"}, {}, false}), "Already in the library.");
  EXPECT_EQ(import_summary({{"x", "y"}, {"z"}, {"p: not a Trackfire save", "q: not a Trackfire save"}, false}),
            "Added x, y. Already in the library. Skipped: p: not a Trackfire save; q: not a Trackfire save.");
}

}  // namespace
}  // namespace velorum::saves
