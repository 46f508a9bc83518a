/*
 * Checks how a save tree is written to disk, read back, imported from a plain folder and repaired
 * after a cut-short write, with real files in a temporary folder for each test. Trees are built in
 * memory, written through a hidden staging copy that takes the save's place, then read again and
 * compared. Failures are compared by error text or error kind, so the wording of the messages is
 * part of what is tested. The crash tests set up by hand the disk state that a stopped write would
 * leave, then run the repair or the next write over it.
 */
#include "saves/folder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/file_moves.h"
#include "support/planted_link.h"
#include "support/tree_digest.h"

#include "saves_test_support.h"

namespace velorum::saves {
namespace {

using namespace test;

// Folds success and failure into one string, so a table can hold "read fine" beside error messages
// and check both with a single comparison.
std::string error_text(const FolderResult<SaveTree>& result) {
  return result ? std::string("read fine") : folder_error_text(result.error());
}

// The tests below pick children by position: 0 is icon.sys, 1 the empty file, 2 the folder sub
// with inner in it, 3 Zed. The order is deliberately not alphabetical, so a writer or reader that
// sorted the list would be noticed. Adding a child anywhere but at the end breaks those tests.
SaveTree stored_example() {
  return folder_tree(kGameSaveName,
                     {file_tree("icon.sys", pattern(964, 1)), file_tree("empty", {}),
                      folder_tree("sub", {file_tree("inner", pattern(2000, 2))}), file_tree("Zed", pattern(3, 3))});
}

TEST(StoredFolder, WritesTheStoredFormAndReadsItBack) {
  TempDir temp;
  const SaveTree tree = stored_example();
  auto written = write_save_folder(temp.path(), tree);
  ASSERT_TRUE(written) << folder_error_text(written.error());
  const fs::path folder = temp / std::string(kGameSaveName);
  EXPECT_EQ(*written, folder);

  // The entry is 512 bytes at two hex digits each, so the file is exactly 1024 characters, with no
  // newline at the end.
  EXPECT_EQ(read_text(folder / "_item.hex"), hex_encode(tree.entry));
  EXPECT_EQ(read_text(folder / "_item.hex").size(), 1024u);
  // One line per child, in tree order: kind, tab, name, tab, the child's whole entry in hex. The
  // order lives in this list because a directory listing would not keep it.
  EXPECT_EQ(read_text(folder / "_children.txt"),
            fmt::format("file\ticon.sys\t{}\nfile\tempty\t{}\ndir\tsub\t{}\nfile\tZed\t{}\n",
                        hex_encode(tree.children[0].entry), hex_encode(tree.children[1].entry),
                        hex_encode(tree.children[2].entry), hex_encode(tree.children[3].entry)));
  // A file without data must still be created, since the list names it and a listed file that is
  // absent fails the read.
  EXPECT_TRUE(fs::is_regular_file(folder / "empty"));
  EXPECT_EQ(fs::file_size(folder / "empty"), 0u);
  // The 11 characters are "file", a tab, "inner" and a tab (4 + 1 + 5 + 1), which shows that a
  // nested folder gets a list of its own.
  EXPECT_EQ(read_text(folder / "sub" / "_children.txt").substr(0, 11), "file\tinner\t");
  EXPECT_FALSE(fs::exists(temp / ".staging-BASCUS-90000GAMEDATA"));

  auto back = read_save_folder(folder);
  ASSERT_TRUE(back) << folder_error_text(back.error());
  EXPECT_TRUE(same(*back, tree));
  EXPECT_EQ(back->entry, tree.entry);
}

// The fixed clock gives every round the same stamp, which forces the name clash. Round 0 finds
// nothing to move, round 1 moves copy 0 aside under the plain stamp, and round 2 moves copy 1
// aside, where the taken name gets "-2". Copy 2 stays in place.
TEST(StoredFolder, EarlierCopiesMoveAsideUnderTheirStamp) {
  TempDir temp;
  const Clock clock = fixed_clock();
  SaveTree tree = stored_example();
  for (int round = 0; round < 3; ++round) {
    // The first byte of icon.sys carries the round number, so each copy can be told apart later.
    tree.children[0].data[0] = static_cast<std::uint8_t>(round);
    ASSERT_TRUE(write_save_folder(temp.path(), tree, clock));
  }
  const fs::path replaced = temp / ".replaced";
  EXPECT_EQ(read_save_folder(replaced / "BASCUS-90000GAMEDATA-20240229-235959")->children[0].data[0], 0);
  EXPECT_EQ(read_save_folder(replaced / "BASCUS-90000GAMEDATA-20240229-235959-2")->children[0].data[0], 1);
  EXPECT_EQ(read_save_folder(temp / std::string(kGameSaveName))->children[0].data[0], 2);
  // The two entries are the current save and .replaced. The iterator lists dot names too, so a
  // staging copy left behind would make it three.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
}

TEST(StoredFolder, HandWrittenFilesReadAsTheWriterMeantThem) {
  TempDir temp;
  const SaveTree tree = folder_tree("F", {file_tree("a", pattern(10, 1))});
  const std::string item = hex_encode(tree.entry), child = hex_encode(tree.children[0].entry);
  const fs::path folder = temp / "F";
  // The data file is written once and stays good. The cases rewrite just the two text files, so a
  // failure comes from the text under test.
  write_file(folder / "a", tree.children[0].data);

  std::string upper = item;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each bad case carries one fault. Cutting the item to 1022 digits gives 511 whole bytes and so
  // a size error, while 1023 digits fail earlier as odd-length hex. Putting "zz" over the first
  // two digits keeps the length right, leaving the bad digit as the sole fault. The twin case
  // expects the name clash to be reported although no file "A" was written.
  struct Case {
    std::string item_hex, children, result;
  } cases[] = {
      {item + "\n", "file\ta\t" + child + "\n", "read fine"},
      {"  " + upper + " \r\n", "\r\nfile\ta\t" + child + "\r\n\r\n", "read fine"},
      {item, "file\ta\t" + child + "\tanything after a third tab\n", "read fine"},
      {item.substr(0, 1022), "", "corrupt card: directory entry is not 512 bytes"},
      {item.substr(0, 1023), "", "folder layout: odd-length hex"},
      {"zz" + item.substr(2), "", "folder layout: bad hex digit"},
      {item, "file\ta\n", "folder layout: child line without an entry"},
      {item, "file a " + child + "\n", "folder layout: child line without a name"},
      {item, "FILE\ta\t" + child + "\n", "folder layout: unknown child kind FILE"},
      {item, "file\ta\t" + child.substr(1) + "\n", "folder layout: odd-length hex"},
      {item, "dir\t..\t" + child + "\n", "name cannot be stored on a card: .."},
      {item, "file\t../../etc/passwd\t" + child + "\n", "name cannot be stored on a card: ../../etc/passwd"},
      {item, "file\ta\t" + child + "\nfile\tA\t" + child + "\n", "corrupt card: two entries named a in one folder"},
      {item, "file\tmissing\t" + child + "\n", "the system's text"},
  };
  for (const auto& c : cases) {
    write_text(folder / "_item.hex", c.item_hex);
    write_text(folder / "_children.txt", c.children);
    auto result = read_save_folder(folder);
    // The wording for a missing file comes from the operating system and differs between systems,
    // so this case checks the error kind alone.
    if (c.result == "the system's text") {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().kind, FolderError::Kind::Io);
      continue;
    }
    EXPECT_EQ(error_text(result), c.result) << c.item_hex.substr(0, 8) << " / " << c.children;
  }
  // The folder's own entry obeys the name rule too.
  SaveTree dots = tree;
  // The child list is emptied below, so the folder's own name is the one thing left to refuse.
  set_entry_name(dots.entry, "..");
  write_text(folder / "_item.hex", hex_encode(dots.entry));
  write_text(folder / "_children.txt", "");
  EXPECT_EQ(error_text(read_save_folder(folder)), "name cannot be stored on a card: ..");
}

TEST(StoredFolder, BadTreesWriteNothing) {
  TempDir temp;
  // The bad name sits one folder down, on inner within sub, so a check of the top level alone
  // would let it through.
  SaveTree bad = stored_example();
  set_entry_name(bad.children[2].children[0].entry, "a:b");
  // "empty" becomes ICON.SYS beside icon.sys. The two differ in letter case alone, which counts as
  // the same name.
  SaveTree twins = stored_example();
  set_entry_name(twins.children[1].entry, "ICON.SYS");
  // Refused on every system, so a library never holds what another cannot open.
  SaveTree windows_refuses = stored_example();
  set_entry_name(windows_refuses.children[1].entry, "what?");
  for (const auto* tree : {&bad, &twins, &windows_refuses}) {
    auto written = write_save_folder(temp / "parent", *tree);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, FolderError::Kind::Card);
    // The parent did not exist beforehand. Its absence now shows that a refused tree leaves not
    // even an empty folder behind.
    EXPECT_FALSE(fs::exists(temp / "parent"));
  }
}

// A plain folder has no stored entries, so the reader makes them up from names and kinds. Of the
// six things created here three are passed over: the two dot names and _pcsx2_superblock.
TEST(PlainFolder, BecomesATreeWithFreshEntries) {
  TempDir temp;
  const fs::path folder = temp / "BASCUS-90000GAMEDATA";
  write_text(folder / "b.dat", "bee");
  write_text(folder / "A.dat", "ay");
  write_text(folder / ".hidden", "skip");
  write_text(folder / "_pcsx2_superblock", "skip");
  write_text(folder / "sub" / "x", "ex");
  fs::create_directories(folder / ".git");

  auto tree = read_folder_tree(folder);
  ASSERT_TRUE(tree) << folder_error_text(tree.error());
  EXPECT_EQ(entry_name(tree->entry), "BASCUS-90000GAMEDATA");
  EXPECT_EQ(entry_mode(tree->entry), 0x8427);
  ASSERT_EQ(tree->children.size(), 3u);
  EXPECT_EQ(entry_name(tree->children[0].entry), "A.dat");  // capitals sort first
  EXPECT_EQ(entry_name(tree->children[1].entry), "b.dat");
  EXPECT_EQ(entry_name(tree->children[2].entry), "sub");
  EXPECT_EQ(entry_mode(tree->children[0].entry), 0x8497);
  EXPECT_EQ(tree->children[1].data, Bytes({'b', 'e', 'e'}));
  EXPECT_EQ(tree->children[2].children.size(), 1u);
  // The expected entry is spelled out byte by byte: the mode 0x8497 with its low byte first, the
  // name at 0x40, and zero everywhere else. Comparing the whole entry catches any stray date or
  // length the reader might fill in.
  Entry expected{};
  expected[0] = 0x97;
  expected[1] = 0x84;
  std::copy_n("A.dat", 5, expected.begin() + 0x40);
  EXPECT_EQ(tree->children[0].entry, expected);  // zero dates, zero length and cluster

  // What a card cannot hold fails the read.
  struct Case {
    std::string file;
    std::string text;
  } cases[] = {
      {"caf\xc3\xa9", "name cannot be stored on a card: caf\xc3\xa9"},
      {std::string(33, 'n'), "name cannot be stored on a card: " + std::string(33, 'n')},
      {"NUL", "name cannot be stored on a card: NUL"},
      {"trailing.", "name cannot be stored on a card: trailing."},
      {"what?", "name cannot be stored on a card: what?"},
      {"a<b>", "name cannot be stored on a card: a<b>"},
  };
  // Only names the system keeps as they are: device names, trailing dots and
  // names differing in letter case alone exist only where the system allows them.
  const auto listed = [&](const fs::path& file) {
    // Compares with the names actually listed. An existence check would not do, because a system
    // that drops a trailing dot or ignores letter case answers yes for a name it did not keep.
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename() == file.filename()) return true;
    return false;
  };
  for (const auto& c : cases) {
    const fs::path file = folder / core::path_from_text(c.file);
    write_text(file, "x");
    if (listed(file)) {
      EXPECT_EQ(error_text(read_folder_tree(folder)), c.text);
    }
    // The file may not exist under this name here, so a failed removal is ignored. Removing it
    // matters where it does exist, or the next case would meet two bad names.
    std::error_code ignored;
    fs::remove(file, ignored);
  }
  write_text(folder / "a.DAT", "twin");
  // Both spellings are listed only where letter case tells files apart. Elsewhere the write above
  // landed in A.dat itself and there are no twins to test.
  if (listed(folder / "a.DAT") && listed(folder / "A.dat")) {
    EXPECT_EQ(error_text(read_folder_tree(folder)), "corrupt card: two entries named a.dat in one folder");
  }
  fs::remove(folder / "a.DAT");
  // Where letter case is ignored, removing a.DAT took A.dat with it, so the file is put back for
  // the check that follows.
  write_text(folder / "A.dat", "ay");

  // More data than a card holds is never read whole.
  write_text(folder / "huge", "");
  // Grows the empty file to one byte over 8135 KiB, 8330241 bytes, without building that much data
  // in the test.
  fs::resize_file(folder / "huge", 8135 * 1024 + 1);
  EXPECT_EQ(error_text(read_folder_tree(folder)), "the save does not fit on an 8 MB card");
}

// The link leads back to the folder that holds it, so LOOP/again/again/... has the same contents
// at every level and a walk without a bound would not end.
TEST(PlainFolder, LinkLoopsEndAtTheDepthBound) {
  TempDir temp;
  const fs::path folder = temp / "LOOP";
  write_text(folder / "file", "x");
  std::error_code error;
  fs::create_directory_symlink(folder, folder / "again", error);
  // Making links can need rights the test's user lacks, which says nothing about the reader, so
  // the test is skipped.
  if (error) GTEST_SKIP() << "no folder links here: " << error.message();
  // The depth bound, or the system's own limit on links, ends the walk.
  auto result = read_folder_tree(folder);
  ASSERT_FALSE(result);
  EXPECT_TRUE(error_text(result) == "folder layout: folders nested deeper than 64" ||
              result.error().kind == FolderError::Kind::Io)
      << error_text(result);
}

// A staging copy as the library begins one: its marker first.
void begin_staging(const fs::path& staging, std::string_view target) {
  // The marker holds the name of the save the copy is for. It is what sets the library's own
  // staging copy apart from a player's folder with a similar name.
  write_text(staging / std::string(kStagingMarkerName), target);
}

TEST(InterruptedWrites, AreFinishedOrClearedAfterACrash) {
  TempDir temp;
  const SaveTree old_tree = stored_example();
  SaveTree new_tree = stored_example();
  // Flipping one byte makes the new tree differ from the old, so the read at the end of each case
  // shows which of the two survived.
  new_tree.children[0].data[0] ^= 0xFF;
  const fs::path target = temp / "p" / std::string(kGameSaveName);
  const fs::path staging = temp / "p" / ".staging-BASCUS-90000GAMEDATA";
  const std::string finished = "save library: the interrupted write of " + core::path_text(target) + " finished";
  const std::string removed = "save library: leftover " + core::path_text(staging) + " removed";

  // The rule in the table: a staging copy takes the save's place when it is whole and the save
  // itself is gone. If the old save is still there, the copy is dropped even when whole, and the
  // old save stays.
  struct Case {
    std::string what;
    bool old_in_place, staging_whole;
    const SaveTree* expected;
    std::string line;
  } cases[] = {
      {"old copy moved aside, new copy whole", false, true, &new_tree, finished},
      {"new copy cut short", true, false, &old_tree, removed},
      {"new copy whole, old one still in place", true, true, &old_tree, removed},
  };
  for (const auto& c : cases) {
    fs::remove_all(temp / "p");
    ASSERT_TRUE(write_save_folder(temp / "p", old_tree));
    begin_staging(staging, kGameSaveName);
    ASSERT_TRUE(write_folder_files(staging, new_tree));
    // A copy without its child list does not count as whole, which is how the test imitates a
    // write stopped halfway.
    if (!c.staging_whole) fs::remove(staging / "_children.txt");
    // Imitates a crash between the two moves: the old save has left its place and the new copy has
    // not yet taken it.
    if (!c.old_in_place) fs::rename(target, temp / "p" / "aside");
    auto lines = finish_interrupted_writes(temp / "p");
    ASSERT_TRUE(lines) << c.what;
    EXPECT_EQ(*lines, std::vector<std::string>{c.line}) << c.what;
    EXPECT_FALSE(fs::exists(staging)) << c.what;
    // The marker must not travel into the finished save along with the renamed copy.
    EXPECT_FALSE(fs::exists(target / std::string(kStagingMarkerName))) << c.what;
    auto back = read_save_folder(target);
    ASSERT_TRUE(back) << c.what;
    EXPECT_TRUE(same(*back, *c.expected)) << c.what;
  }
  // A first write cut short leaves nothing behind.
  fs::remove_all(temp / "p");
  begin_staging(staging, kGameSaveName);
  // An item file of one byte is far from a full entry, and there is no old save to fall back on,
  // so clearing the copy leaves the parent empty.
  write_text(staging / "_item.hex", "00");
  ASSERT_TRUE(finish_interrupted_writes(temp / "p"));
  EXPECT_TRUE(fs::is_empty(temp / "p"));
  // A parent folder that does not exist counts as nothing to repair, not as an error.
  EXPECT_TRUE(finish_interrupted_writes(temp / "nothing-here"));

  // A write cut short right after its copy took its place: the marker goes.
  ASSERT_TRUE(write_save_folder(temp / "p", old_tree));
  write_text(target / std::string(kStagingMarkerName), kGameSaveName);
  ASSERT_TRUE(finish_interrupted_writes(temp / "p"));
  EXPECT_FALSE(fs::exists(target / std::string(kStagingMarkerName)));
  EXPECT_TRUE(same(*read_save_folder(target), old_tree));

  // A write after a failed one clears its leftover staging copy first.
  begin_staging(staging, kGameSaveName);
  write_text(staging / "_children.txt", "garbage");
  ASSERT_TRUE(write_save_folder(temp / "p", new_tree));
  EXPECT_TRUE(same(*read_save_folder(target), new_tree));
  EXPECT_FALSE(fs::exists(staging));
}

// A link planted at a staging name is not the library's copy: it is neither
// followed nor removed, and the write makes its copy beside it. A link planted
// inside a staging copy the library marked and a crash left goes itself when
// that copy is cleared. Either way the player's folder it points at keeps every
// file, its "_children.txt" too.
TEST(InterruptedWrites, ALinkAtOrInAStagingCopyGoesItselfAndItsTargetStaysWhole) {
  const fs::path staging_name = ".staging-" + std::string(kGameSaveName);
  for (const auto kind : velorum::test::link_kinds()) {
    // The link either takes the staging name itself or lies two levels down inside a staging copy,
    // where clearing that copy has to walk past it.
    for (const fs::path& link : {staging_name, staging_name / "sub" / "planted"}) {
      SCOPED_TRACE(fmt::format("a {} at {}", velorum::test::link_kind_name(kind), link.string()));
      TempDir temp;
      velorum::test::PlantedLinks links(temp.path());
      velorum::test::fill_player_folder(temp / "player");
      const auto before = velorum::test::tree_digest(temp / "player");
      const bool inside = link != staging_name;
      // Without the marker the folder would pass for a player's own and be left alone, and
      // clearing it would go untested.
      if (inside) begin_staging(temp / "p" / staging_name, kGameSaveName);
      fs::create_directories((temp / "p" / link).parent_path());
      ASSERT_TRUE(links.plant(temp / "p" / link, temp / "player", kind));

      const auto written = write_save_folder(temp / "p", stored_example());
      // Checked before the outcome of the write is looked at, because the player's folder must be
      // untouched whether the write succeeded or failed.
      EXPECT_EQ(velorum::test::tree_difference(before, velorum::test::tree_digest(temp / "player")), "");
      if (!inside) {
        ASSERT_TRUE(written) << folder_error_text(written.error());
        EXPECT_TRUE(same(*read_save_folder(*written), stored_example()));
        EXPECT_EQ(platform::entry_kind(temp / "p" / link), platform::EntryKind::Link);
      } else if (velorum::test::folder_links_removable()) {
        ASSERT_TRUE(written) << folder_error_text(written.error());
        EXPECT_TRUE(same(*read_save_folder(*written), stored_example()));
        EXPECT_EQ(platform::entry_kind(temp / "p" / staging_name), platform::EntryKind::Missing);
      } else {
        // Where links to folders cannot be removed, the result of the write is left open. The link
        // itself must still be there.
        EXPECT_EQ(platform::entry_kind(temp / "p" / link), platform::EntryKind::Link);
      }
    }
  }
}

// A folder named like a staging copy that the library did not make is not
// one: a player's "Replays/.staging-my notes" stays whole, and a write of a
// save whose staging name a player's folder holds makes its copy beside it.
TEST(InterruptedWrites, LookAlikesTheLibraryDidNotMakeStay) {
  // Each maker gets the parent folder and sets up one look-alike in it. A failed ASSERT inside a
  // maker returns from that maker alone, and the test goes on.
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> cases = {
      {"a player's folder", [](const fs::path& p) { write_text(p / ".staging-my notes" / "notes.txt", "mine"); }},
      {"a player's copy of a save, whole by its list",
       [](const fs::path& p) {
         fs::create_directories(p / ".staging-BASCUS-90000GAMEDATA");
         ASSERT_TRUE(write_folder_files(p / ".staging-BASCUS-90000GAMEDATA", stored_example()));
       }},
      {"a marker naming no card name",
       [](const fs::path& p) {
         begin_staging(p / ".staging-x", "../x");
         write_text(p / ".staging-x" / "notes.txt", "mine");
       }},
      {"a file", [](const fs::path& p) { write_text(p / ".staging-notes.txt", "mine"); }},
      {"a file named like the marker that names another folder",
       [](const fs::path& p) { write_text(p / "notes" / std::string(kStagingMarkerName), kGameSaveName); }},
  };
  for (const auto& [what, make] : cases) {
    SCOPED_TRACE(what);
    TempDir temp;
    const fs::path parent = temp / "p";
    fs::create_directories(parent);
    make(parent);
    // Taken after the look-alike is made and before the repair runs, so it records exactly what
    // has to survive both the repair and the write.
    const auto before = tree_files(parent);
    auto lines = finish_interrupted_writes(parent);
    ASSERT_TRUE(lines);
    // The message is built only when the check fails, and then the list has a first line to show.
    EXPECT_TRUE(lines->empty()) << lines->front();
    EXPECT_EQ(tree_files(parent), before);
    auto written = write_save_folder(parent, stored_example());
    ASSERT_TRUE(written) << folder_error_text(written.error());
    EXPECT_TRUE(same(*read_save_folder(*written), stored_example()));
    auto after = tree_files(parent);
    // The folder now holds the new save as well, so the two listings cannot be equal. Each earlier
    // file is looked up by its path instead.
    for (const auto& [path, bytes] : before) EXPECT_EQ(after[path], bytes) << path;
  }
}

#ifndef _WIN32
// A link of a staging name to a player's folder is neither followed nor removed.
TEST(InterruptedWrites, ALinkOfAStagingNameIsLeftAlone) {
  TempDir temp;
  // The player's folder holds a valid marker naming this very save, so the marker cannot be what
  // protects it. What counts is that the staging name is a link.
  write_text(temp / "player" / std::string(kStagingMarkerName), kGameSaveName);
  write_text(temp / "player" / "photo.png", "mine");
  fs::create_directories(temp / "p");
  fs::create_directory_symlink(temp / "player", temp / "p" / ".staging-BASCUS-90000GAMEDATA");
  ASSERT_TRUE(finish_interrupted_writes(temp / "p"));
  // is_symlink looks at the link itself, whereas fs::exists would follow it and report on the
  // player's folder.
  EXPECT_TRUE(fs::is_symlink(temp / "p" / ".staging-BASCUS-90000GAMEDATA"));
  EXPECT_EQ(read_text(temp / "player" / "photo.png"), "mine");
  ASSERT_TRUE(write_save_folder(temp / "p", stored_example()));
  EXPECT_EQ(read_text(temp / "player" / "photo.png"), "mine");
  // Clearing a staging copy or finishing a save would take the marker away, so its presence shows
  // that neither step reached through the link.
  EXPECT_TRUE(fs::exists(temp / "player" / std::string(kStagingMarkerName)));
}
#endif

}  // namespace
}  // namespace velorum::saves
