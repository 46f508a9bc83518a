/*
 * Runs the library commands for saves and replays against a temporary library and reads their JSON
 * answers. Most tests send a command by name through the App, which shares its state with the
 * fixture, so a test can set a status beforehand or inspect it afterwards. Others call
 * import_blocking directly with a picker of their own, to see whether the state's lock is free
 * while the dialog is open or the chosen file is being read. Failures come back in two ways: as a
 * command error, or as a successful answer whose text tells what went wrong.
 */
#include "launcher/saves_commands.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <chrono>
#include <future>

#include "core/text.h"
#include "launcher/commands.h"
#include "launcher/webview/headless.h"
#include "platform/os_error.h"
#include "platform/shell.h"
#include "saves/session_card.h"
#include "saves_test_support.h"

#include "launcher_test_support.h"
#include "support/launcher_log.h"
#ifdef __linux__
#include "support/read_only_folder.h"
#endif

namespace velorum::launcher {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using saves::test::TempDir;
using test_support::Call;

class SavesCommands : public ::testing::Test {
 protected:
  // The checks are EXPECT because an ASSERT returns from its function, which a constructor does
  // not allow.
  SavesCommands() {
    AppState state;
    state.data_dirs.root = temp_ / "data";
    state.saves.library = saves::test::library_in(temp_.path());
    // The folders are copied before the state is moved into the shared one, and the tests build
    // their paths from this copy.
    library_ = state.saves.library;
    shared_ = std::make_shared<SharedAppState>(std::move(state));
    EXPECT_TRUE(app_.manage(shared_));
    EXPECT_TRUE(saves::write_save_folder(saves::active_folder(library_), saves::test::game_save(1)));
    EXPECT_TRUE(saves::write_save_folder(library_.saves / "Save 03", saves::test::game_save(3)));
    // mingw-w64's library cannot set a folder's time (it opens the folder as
    // a file): the test of the listed times then has nothing to compare.
    std::error_code error;
    // The times are set after both saves are written, because creating entries in a folder renews
    // its time. 1709251199 is 2024-02-29T23:59:59Z, the last second of a leap day.
    for (const auto& folder : {library_.saves / "Active" / "BASCUS-90000GAMEDATA", library_.saves / "Save 03"}) {
      fs::last_write_time(
          folder, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1709251199))), error);
      // One failure keeps the flag false for good. It is read after each call because the next
      // call overwrites error.
      times_set_ = times_set_ && !error;
    }
    // The folder inside Save 03 gets another time, 1704067200 or 2024-01-01T00:00:00Z. The list
    // shows this one for Save 03, so a save's time comes from its inner folder, not from the
    // numbered one.
    fs::last_write_time(library_.saves / "Save 03" / "BASCUS-90000GAMEDATA",
                        std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(1704067200))),
                        error);
    times_set_ = times_set_ && !error;
  }
  // The first value tells whether the command succeeded, the second is its JSON: the result, or
  // the error as a JSON string.
  std::pair<bool, std::string> call(std::string command, json args = json::object()) {
    return Call(app_, std::move(command), std::move(args)).answer();
  }

  // Declared first, so it is destroyed last, after the app and the state whose folders lie in it.
  TempDir temp_;
  bool times_set_ = true;
  saves::LibraryFolders library_;
  App app_;
  std::shared_ptr<SharedAppState> shared_;
};

TEST_F(SavesCommands, ListsAreAnsweredAsThePageReadsThem) {
  if (!times_set_) GTEST_SKIP() << "the folders' times could not be set here";
  // The temporary that lock() returns lives until the end of this statement, so the lock is free
  // again when the command runs.
  shared_->lock()->saves.saves_status = "Save 03 will be used the next time you play.";
  const auto [ok, text] = call("saves_list");
  ASSERT_TRUE(ok) << text;
  // Doubled braces are how fmt writes single ones. The folder and the wastebasket name go in
  // already dumped as JSON, so the backslashes of a Windows path are escaped. The active save
  // comes first and is named after its inner folder, not "Active".
  EXPECT_EQ(text,
            fmt::format(R"({{"items":[{{"id":"BASCUS-90000GAMEDATA","name":"Active save","active":true,)"
                        R"("modified":"2024-02-29T23:59:59Z"}},{{"id":"Save 03","name":"Save 03","active":false,)"
                        R"("modified":"2024-01-01T00:00:00Z"}}],"status":"Save 03 will be used the next time )"
                        R"(you play.","folder":{},"wastebasket":{}}})",
                        json(library_.saves.string()).dump(), json(std::string(platform::wastebasket_name())).dump()));
  EXPECT_EQ(call("replays_list").second, fmt::format(R"({{"items":[],"status":"","folder":{},"wastebasket":{}}})",
                                                     json(library_.replays.string()).dump(),
                                                     json(std::string(platform::wastebasket_name())).dump()));
}

TEST_F(SavesCommands, ActivationAndDeletionAnswerTheListOrTheirError) {
  auto activated = call("saves_activate", {{"id", "Save 03"}});
  ASSERT_TRUE(activated.first) << activated.second;
  EXPECT_EQ(json::parse(activated.second)["status"], "Save 03 will be used the next time you play.");
  // The save that was active is now listed under the next number, 04, and not under the name Save
  // 03 that has just become free.
  EXPECT_EQ(json::parse(activated.second)["items"][1]["id"], "Save 04");

  // An unknown id is a command error, so the page gets a sentence in place of the list.
  EXPECT_EQ(call("saves_activate", {{"id", "Save 99"}}),
            std::pair(false, json("That save is not in the library any more.").dump()));
  EXPECT_EQ(call("replays_delete", {{"id", "nothing"}}),
            std::pair(false, json("That item is not in the library any more.").dump()));
  // Refusing to delete the active save is a successful answer, and only its status tells of the
  // refusal. The id still fits after the activation, since Save 03 holds a folder of the same
  // name.
  auto refused = call("saves_delete", {{"id", "BASCUS-90000GAMEDATA"}});
  ASSERT_TRUE(refused.first);
  EXPECT_EQ(json::parse(refused.second)["status"], "The active save cannot be deleted. Activate another save first.");
  EXPECT_EQ(call("saves_activate", json::object()).second,
            json("invalid args `id` for command `saves_activate`: missing required key id").dump());
}

TEST_F(SavesCommands, ImportShowsTheDialogWithoutTheLockThenImportsUnderIt) {
  std::string title;
  webview::FileFilter filter;
  bool lock_was_free = false;
  // The picker keeps what it was asked for and tries the lock while the import waits for its
  // return value. The attempt needs a second thread, because this one is busy inside the import.
  const FilePicker cancelled = [&](const std::string& t, const webview::FileFilter& f) -> std::optional<fs::path> {
    title = t;
    filter = f;
    // Another thread can take the lock while the dialog is open.
    auto other = std::async(std::launch::async, [this] { return shared_->lock()->saves.saves_status; });
    lock_was_free = other.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    return std::nullopt;
  };
  // A status set beforehand shows that a cancelled dialog leaves the state alone.
  shared_->lock()->saves.replays_status = "before";
  auto none = import_blocking(cancelled, shared_, saves::LibraryKind::Replays);
  ASSERT_TRUE(none);
  // Cancelling is no error: the import succeeds with a null value, which keeps it apart from an
  // import that failed.
  EXPECT_TRUE(none->is_null());
  EXPECT_TRUE(lock_was_free);
  EXPECT_EQ(title, "Import from a memory card or save file");
  EXPECT_EQ(filter.name, "Save or card");
  EXPECT_EQ(filter.extensions, (std::vector<std::string>{"psu", "ps2", "mcd", "bin", "card"}));
  EXPECT_EQ(shared_->lock()->saves.replays_status, "before");

  const fs::path card = temp_ / "picked" / "memory.mcd";
  saves::test::write_file(card, saves::test::card_of({saves::test::replay("BASCUS-90000R0004", 4)}));
  const FilePicker chosen = [&](const std::string&, const webview::FileFilter&) { return std::optional(card); };
  auto view = import_blocking(chosen, shared_, saves::LibraryKind::Replays);
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["status"], "Added BASCUS-90000R0004.");
  EXPECT_EQ((*view)["items"][0]["id"], "BASCUS-90000R0004");
  // The sentence is both returned in the view and stored in the state, where the next listing
  // finds it.
  EXPECT_EQ(shared_->lock()->saves.replays_status, "Added BASCUS-90000R0004.");
}

// What the page's notice at an import's end reads from: what came in and
// what was skipped, or the failure; the log keeps an import that brought
// nothing in.
TEST_F(SavesCommands, TheImportAnswerSaysWhatCameInOrWhyNothingDid) {
  const fs::path picked = temp_ / "picked";
  saves::test::write_file(picked / "mixed.ps2", saves::test::card_of({saves::test::replay("BASCUS-90000R0004", 4),
                                                                      saves::test::folder_tree("FOREIGN", {})}));
  saves::test::write_file(picked / "foreign.ps2", saves::test::card_of({saves::test::folder_tree("OTHER", {})}));
  saves::test::write_text(picked / "notes.txt", "laps");
  // The cases share one library and depend on their order. The first adds the replay from
  // mixed.ps2; the second reads the same card, finds the replay there already and adds 0.
  struct Case {
    std::string file;
    json outcome;
    bool logged;
  } cases[] = {
      {"mixed.ps2",
       {{"failed", false},
        {"added", 1},
        {"skipped", "Skipped: FOREIGN: not a Trackfire save."},
        {"message", "Added BASCUS-90000R0004. Skipped: FOREIGN: not a Trackfire save."}},
       false},
      {"mixed.ps2",
       {{"failed", false},
        {"added", 0},
        {"skipped", "Skipped: FOREIGN: not a Trackfire save."},
        {"message", "Already in the library. Skipped: FOREIGN: not a Trackfire save."}},
       true},
      {"foreign.ps2",
       {{"failed", false},
        {"added", 0},
        {"skipped", "Skipped: OTHER: not a Trackfire save."},
        {"message", "Skipped: OTHER: not a Trackfire save."}},
       true},
      {"notes.txt",
       {{"failed", true}, {"added", 0}, {"skipped", ""}, {"message", "'.txt' is not a save or card file"}},
       true},
  };
  for (const auto& c : cases) {
    webview::headless::answer_file_dialogs(app_, {picked / c.file});
    // Even the file that cannot be read gives a successful command. The failure is told by the
    // import object and repeated in the status.
    const auto [ok, text] = call("replays_import");
    ASSERT_TRUE(ok) << text;
    const auto answer = json::parse(text);
    EXPECT_EQ(answer["import"], c.outcome) << c.file;
    EXPECT_EQ(answer["status"], c.outcome["message"]) << c.file;
    const auto lines = velorum::test::log_lines(temp_ / "data");
    const std::string line = fmt::format("import of {} brought nothing in: {}", core::path_text(picked / c.file),
                                         c.outcome["message"].get<std::string>());
    // The comparison works both ways: the line must be the newest in the log when nothing came in,
    // and must not be when something did. The first case skips a folder but adds a replay, so it
    // is not logged.
    EXPECT_EQ(!lines.empty() && lines.back() == line, c.logged) << c.file;
  }
}

#ifdef __linux__
// The import the page calls, run on the launcher's pool, into a Saves folder
// that cannot be written: a failure the answer and the log tell, never a
// finished import.
TEST_F(SavesCommands, AnImportIntoAReadOnlySavesFolderIsToldAsAFailureAndLogged) {
  const fs::path card = temp_ / "picked" / "card.ps2";
  saves::test::write_file(card, saves::test::card_of({saves::test::game_save(7)}));
  webview::headless::answer_file_dialogs(app_, {card});
  // The card is written before the folder is locked. The lock has to reach every thread, as the
  // import does not run on this one, and it ends with the test body, before the fixture's folder
  // goes away.
  velorum::test::ReadOnlyFolder locked(library_.saves, velorum::test::ReadOnlyFolder::Reach::EveryThread);
  if (!locked.holds()) GTEST_SKIP() << "this machine writes into read-only folders";
  std::error_code refused;
  // Trying to create a folder proves that writing is refused here and yields the system's own
  // error, from which the expected sentence is built instead of from a fixed text.
  fs::create_directory(library_.saves / "probe", refused);
  ASSERT_TRUE(refused);

  const auto [ok, text] = call("saves_import");
  ASSERT_TRUE(ok) << text;
  const auto answer = json::parse(text);
  const std::string sentence = fmt::format("Could not import card.ps2 into {}: {}.", library_.saves.string(),
                                           platform::OsError::from(refused).text());
  EXPECT_EQ(answer["import"], json({{"failed", true}, {"added", 0}, {"skipped", ""}, {"message", sentence}}));
  EXPECT_EQ(answer["status"], sentence);
  // The two saves of the fixture are still listed, so the failed import left no third entry.
  EXPECT_EQ(answer["items"].size(), 2u);
  EXPECT_EQ(velorum::test::log_lines(temp_ / "data").back(),
            fmt::format("import of {} brought nothing in: {}", card.string(), sentence));
}
#endif

#ifndef _WIN32
// A named pipe holds the import in its read; Windows has no such file.
TEST_F(SavesCommands, TheChosenFileIsReadWithoutTheLock) {
  const fs::path pipe = temp_ / "slow.ps2";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const FilePicker chosen = [&](const std::string&, const webview::FileFilter&) { return std::optional(pipe); };
  // The import needs its own thread: it blocks on the pipe until this one opens it and sends the
  // card.
  auto import =
      std::async(std::launch::async, [&] { return import_blocking(chosen, shared_, saves::LibraryKind::Replays); });
  // Opened for writing once the import reads it: the import now waits for
  // the bytes, and the launcher's state is free meanwhile.
  const int writer = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  auto other = std::async(std::launch::async, [this] { return shared_->lock()->saves.replays_status; });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto card = saves::test::card_of({saves::test::replay("BASCUS-90000R0004", 4)});
  // The write blocks whenever the pipe is full, so a card larger than the pipe's buffer gets
  // through only while the import is reading.
  EXPECT_EQ(::write(writer, card.data(), card.size()), static_cast<ssize_t>(card.size()));
  ::close(writer);
  // The import sees the end of the file only when the writer is closed, so waiting for its result
  // before that would never end.
  auto view = import.get();
  ASSERT_TRUE(view);
  EXPECT_EQ((*view)["status"], "Added BASCUS-90000R0004.");
}
#endif

TEST_F(SavesCommands, AListingFailureIsTheCommandsError) {
  // A plain file in the folder's place makes the listing itself fail. A missing folder would be a
  // different case.
  fs::remove_all(library_.replays);
  saves::test::write_text(library_.replays, "a file");
  const auto [ok, text] = call("replays_list");
  // Here the command fails, unlike an import that went wrong, because there is no list to answer
  // with.
  EXPECT_FALSE(ok);
#ifdef _WIN32
  // On Windows only the start of a hexadecimal error code is looked for, not the words of the
  // message.
  const std::string_view system_reason = "(0x";
#else
  const std::string_view system_reason = ": Not a directory";
#endif
  EXPECT_TRUE(json::parse(text).get<std::string>().find(system_reason) != std::string::npos) << text;
}

}  // namespace
}  // namespace velorum::launcher
