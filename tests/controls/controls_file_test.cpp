/*
 * Covers the controls file from plain text up to the start of the launcher. `parse_controls` turns
 * text into bindings or an error with a line, `write_controls` turns bindings back into text, and
 * `load_controls` and `save_controls` do the same through the disk. `load_controls_at_startup`
 * sits on top and falls back to the built-in bindings when the file gives none. What becomes of
 * the file then depends on the reason: a missing one is not created, one from a newer launcher is
 * kept and locks the controls, and a damaged one is copied aside while the original stays in
 * place.
 */
#include "controls/controls_file.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/paths.h"
#include "core/text.h"
#include "support/temp_dir.h"

namespace velorum::controls {
namespace {

namespace fs = std::filesystem;

const std::string kHead = "schema = 1\n[bindings]\n";

TEST(ParseControls, EveryReaderMessageWithItsLine) {
  struct Case {
    std::string text;
    ControlsError error;
  } cases[] = {
      {"", {"schema = 1 is required", 0}},
      {"# only a comment\n\n   \n", {"schema = 1 is required", 0}},
      {"[bindings]\ncross = [\"xinput:A\"]\n", {"schema = 1 is required", 0}},
      {"schema = 1\n[bindings\n", {"malformed table header", 2}},
      {"schema = 1\n[\n", {"malformed table header", 2}},
      {"schema = 1\n[bindings] x\n", {"malformed table header", 2}},
      {"schema = 1\n[ bindings ]\n", {"unknown table ' bindings '", 2}},
      {"schema = 1\n[]\n", {"unknown table ''", 2}},
      {"schema = 1\n[other]\n", {"unknown table 'other'", 2}},
      {"schema = 1\njust words\n", {"expected 'key = value'", 2}},
      {"schema = 1\n\ncross = [\"xinput:A\"]\n[bindings]\n", {"unknown key 'cross' outside [bindings]", 3}},
      {"schema = 2\n", {"schema must be exactly 1", 1}},
      {"schema = 01\n", {"schema must be exactly 1", 1}},
      {"schema = 1.0\n", {"schema must be exactly 1", 1}},
      {"schema = \"1\"\n", {"schema must be exactly 1", 1}},
      {"schema =\n", {"schema must be exactly 1", 1}},
      {kHead + "jump = [\"key:J\"]\n", {"unknown input 'jump'", 3}},
      {kHead + "Cross = [\"key:J\"]\n", {"unknown input 'Cross'", 3}},
      {kHead + "schema = 1\n", {"unknown input 'schema'", 3}},
      {kHead + "cross = []\ncross = [not even a list\n", {"input 'cross' appears twice", 4}},
      {kHead + "cross = [\"xinput:A\"\n", {"list is not closed with ']'", 3}},
      {kHead + "cross = [\n", {"list is not closed with ']'", 3}},
      {kHead + "cross = [\"xinput:A\", ]\n", {"source must be in double quotes: ", 3}},
      {kHead + "cross = [\"xinput:A\",, \"key:W\"]\n", {"source must be in double quotes: ", 3}},
      {kHead + "cross = [\"xinput:A, key:W\"]\n", {"source must be in double quotes: \"xinput:A", 3}},
      {kHead + "cross = [xinput:A]\n", {"source must be in double quotes: xinput:A", 3}},
      {kHead + "cross = ['xinput:A']\n", {"source must be in double quotes: 'xinput:A'", 3}},
      {kHead + "cross = [\"]\n", {"source must be in double quotes: \"", 3}},
      {kHead + "cross =\n", {"source must be in double quotes: ", 3}},
      {kHead + "cross = xinput:A\n", {"source must be in double quotes: xinput:A", 3}},
      {kHead + "cross = [\"xin\"put:A\"]\n", {"strings cannot contain '\"'", 3}},
      {kHead + "cross = [\"\"]\n", {"source '' needs a prefix 'xinput:' or 'key:'", 3}},
      {kHead + "cross = [\"key:#\"]\n", {"unknown key '#'", 3}},
      {kHead + "lstick_x = [\"key:A\"]\n", {"keyboard keys cannot drive a stick", 3}},
      {kHead + "cross = [\"xinput:A\", \"xinput:A\"]\n", {"duplicate source 'xinput:A' on cross", 3}},
      {"\n# one\n\nschema = 1\n  [bindings]  # two\ncross = [\"key:F9\"]\n",
       {"key 'F9' is reserved by the launcher", 6}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_controls(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

TEST(ParseControls, FormattedErrors) {
  EXPECT_EQ(format_controls_error(parse_controls("").error()), "schema = 1 is required");
  EXPECT_EQ(format_controls_error(parse_controls("schema = 1\n\ncross = [\"xinput:A\"]\n").error()),
            "line 3: unknown key 'cross' outside [bindings]");
}

TEST(ParseControls, WhatTheReaderTakes) {
  // Schema and header alone give the built-in bindings.
  EXPECT_EQ(parse_controls("schema = 1\n[bindings]\n"), default_bindings());
  EXPECT_EQ(parse_controls("schema=1 # a comment\n"), default_bindings());
  // A repeated schema line or header does no harm, unlike a repeated action, which is refused.
  EXPECT_EQ(parse_controls("schema = 1\nschema = 1\n[bindings]\n[bindings]\n"), default_bindings());

  // Actions the text does not name keep their built-in sources, so only the changed ones are set
  // here. An empty list differs from leaving the action out: it leaves the action with no source.
  // Sources keep the order of the list, and spaces inside the quotes are part of the source.
  Bindings expected = default_bindings();
  expected["cross"] = {};
  expected["circle"] = {};
  expected["square"] = {"key:Z"};
  expected["l2"] = {"xinput:LT | deadzone=0.100 curve=cubic", "key:F"};
  expected["triangle"] = {"key:Y  ", "xinput:Y"};
  const std::string text =
      "schema = 1\r\n"
      "[bindings]\r\n"
      "cross = []\r\n"
      "circle = [   ]\r\n"
      "square = \"key:Z\"  # a single source without brackets\r\n"
      "l2 = [ \"xinput:LT | deadzone=0.100 curve=cubic\" ,\"key:F\" ]\r\n"
      "triangle = [\"key:Y  \", \"xinput:Y\"]";
  // The text has Windows line ends and no line end after its last entry; neither may change a
  // source.
  EXPECT_EQ(parse_controls(text), expected);
  // The same with line feeds only.
  std::string lf = text;
  std::erase(lf, '\r');
  EXPECT_EQ(parse_controls(lf), expected);
}

TEST(ParseControls, AHashBetweenQuotesIsText) {
  // Not a comment: the source keeps it and the key check refuses it.
  EXPECT_EQ(parse_controls(kHead + "cross = [\"key:W#x\"] # comment\n").error(),
            (ControlsError{"unknown key 'W#x'", 3}));
}

TEST(WriteControls, TheBuiltInFileAndItsReadBack) {
  const std::string written = write_controls(default_bindings());
  EXPECT_TRUE(
      written.starts_with("# Velorum controls. Read by the game when it starts.\nschema = 1\n\n[bindings]\n"
                          "dpad_up = [\"xinput:DpadUp\", \"key:Up\", \"key:E\"]\n"));
  EXPECT_NE(written.find("\nl2 = [\"xinput:LT\", \"key:F\"]\n"), std::string::npos);
  EXPECT_TRUE(written.ends_with("lstick_y = [\"xinput:LY | invert=true\"]\n"));
  EXPECT_EQ(written.find('\r'), std::string::npos);
  // Reading back what was written must give the same map, and writing that again the same bytes,
  // so a save without changes does not alter the file.
  EXPECT_EQ(parse_controls(written), default_bindings());
  EXPECT_EQ(write_controls(*parse_controls(written)), written);

  Bindings changed = default_bindings();
  changed["cross"] = {};
  changed["r2"] = {"key:R", "xinput:RT | scale=1.5 curve=log"};
  changed.erase("l3");  // a map without an action writes it empty
  const std::string text = write_controls(changed);
  EXPECT_NE(text.find("\nl3 = []\n"), std::string::npos);
  // The file holds an empty list for `l3`, so that is what comes back. Had the writer left the
  // line out, the reader would have filled in the built-in sources and `l3` would be bound again.
  changed["l3"] = {};
  EXPECT_EQ(parse_controls(text), changed);
}

class ControlsFileOnDisk : public ::testing::Test {
 protected:
  // The `user` folder is not created in advance, which lets the tests see whether a call makes it.
  fs::path file() const { return dir_ / "user" / "controls.toml"; }
  // Kept apart from the folder of the controls file, so that writing the log cannot create that
  // folder or add to its listing.
  core::DataDirs log_dirs() const { return core::DataDirs{dir_ / "data", {}, {}}; }
  std::vector<std::string> log() const {
    std::vector<std::string> lines;
    std::istringstream in(test::read_text(core::logs_folder(log_dirs()) / "launcher.log"));
    // Cuts off everything up to the first "] ", so the tests compare the message alone and not
    // what the log puts in front of it.
    for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
  }
  std::vector<fs::path> copies() const {
    std::vector<fs::path> found;
    // A directory iterator on a missing folder throws, and the folder may rightly be missing when
    // nothing was saved.
    if (!fs::exists(file().parent_path())) return found;
    for (const auto& entry : fs::directory_iterator(file().parent_path())) {
      if (entry.path().filename().string().starts_with("controls.toml.bak-corrupt-")) found.push_back(entry.path());
    }
    return found;
  }
  // Folders in the way of every copy name of the next minute.
  void block_copies() const {
    const auto now = core::unix_seconds();
    for (std::uint64_t t = now - 1; t < now + 60; ++t)
      fs::create_directories(file().parent_path() / damaged_copy_name(t));
  }
  test::TempDir dir_;
};

TEST_F(ControlsFileOnDisk, SaveCreatesTheFolderAndLeavesNoTemporaryFile) {
  Bindings changed = default_bindings();
  changed["cross"] = {"key:X"};
  ASSERT_TRUE(save_controls(file(), changed));
  EXPECT_EQ(test::read_text(file()), write_controls(changed));
  const auto names = [&] {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_ / "user")) found.push_back(entry.path().filename().string());
    std::ranges::sort(found);
    return found;
  };
  EXPECT_EQ(names(), std::vector<std::string>{"controls.toml"});
  EXPECT_EQ(std::get<Bindings>(load_controls(file())), changed);

  // What an earlier save left under a temporary name does not stop the next one.
  test::write_text(dir_ / "user" / "controls.toml.tmp", "half a file");
  ASSERT_TRUE(save_controls(file(), default_bindings()));
  EXPECT_EQ(std::get<Bindings>(load_controls(file())), default_bindings());
  // The leftover is still there, so the save neither wrote through that name and renamed it away
  // nor cleaned it up.
  EXPECT_EQ(names(), (std::vector<std::string>{"controls.toml", "controls.toml.tmp"}));

  // A file in the way of the folder: the folder step fails and nothing is written.
  test::write_text(dir_ / "blocked", "a file");
  EXPECT_FALSE(save_controls(dir_ / "blocked" / "controls.toml", changed));
}

// Loading has three outcomes that a caller must tell apart: no file, bindings, or an error text
// that starts with the path. Bytes that are not UTF-8 are refused even inside a comment, and
// without a line number. A folder at the path is an error, not a missing file.
TEST_F(ControlsFileOnDisk, LoadTellsMissingFromUnreadable) {
  EXPECT_TRUE(std::holds_alternative<ControlsMissing>(load_controls(file())));
  test::write_text(file(), "schema = 1\n[bindings]\ncross = [\"xinput:LX\"]\n");
  EXPECT_EQ(std::get<ControlsLoadError>(load_controls(file())).text,
            core::path_text(file()) + ": line 3: stick axis 'LX' cannot drive a button");
  test::write_text(file(), "schema = 1\n# \xff\xfe\n");
  EXPECT_EQ(std::get<ControlsLoadError>(load_controls(file())).text,
            core::path_text(file()) + ": the file is not UTF-8 text");
  fs::remove(file());
  fs::create_directories(file());
  EXPECT_TRUE(std::holds_alternative<ControlsLoadError>(load_controls(file())));
}

TEST_F(ControlsFileOnDisk, AHugeFileOrAPipeIsRefusedUnreadAndTheStartUpGoesOn) {
  std::string huge = "schema = 1\n";
  // The padding is a comment, so the text stays valid at any length: 1048577 bytes are refused for
  // their size alone, and 1048576 load as the built-in bindings.
  huge.resize(kControlsFileLimit + 1, '#');
  test::write_text(file(), huge);
  EXPECT_EQ(std::get<ControlsLoadError>(load_controls(file())).text,
            core::path_text(file()) + ": the file is larger than 1048576 bytes");
  EXPECT_EQ(load_controls_at_startup(file(), log_dirs()).bindings, default_bindings());
  huge.resize(kControlsFileLimit);
  test::write_text(file(), huge);
  EXPECT_EQ(std::get<Bindings>(load_controls(file())), default_bindings());
#ifndef _WIN32
  // A pipe in the file's place: refused at once, never waited on.
  fs::remove(file());
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(std::get<ControlsLoadError>(load_controls(file())).text, core::path_text(file()) + ": not a regular file");
  const ControlsState state = load_controls_at_startup(file(), log_dirs());
  EXPECT_EQ(state.bindings, default_bindings());
  EXPECT_FALSE(state.newer);
#endif
}

// No log line and no folder: a missing file is not treated as a fault, and making the folder is
// left to the first save.
TEST_F(ControlsFileOnDisk, StartUpWithoutAFileWritesNothing) {
  const ControlsState state = load_controls_at_startup(file(), log_dirs());
  EXPECT_EQ(state.bindings, default_bindings());
  EXPECT_FALSE(state.newer);
  EXPECT_FALSE(fs::exists(file().parent_path()));
  EXPECT_TRUE(log().empty());
}

TEST_F(ControlsFileOnDisk, StartUpReadsAGoodFile) {
  test::write_text(file(), kHead + "cross = [\"key:X\"]\n");
  const ControlsState state = load_controls_at_startup(file(), log_dirs());
  EXPECT_EQ(state.bindings.at("cross"), std::vector<std::string>{"key:X"});
  EXPECT_FALSE(state.newer);
  EXPECT_TRUE(log().empty());
}

TEST_F(ControlsFileOnDisk, AFileOfANewerLauncherIsKeptAndLocksTheControls) {
  const std::string text = "schema = 3\n[bindings]\ncross = [\"xinput:A\"]\n[extra]\nx = 1\n";
  test::write_text(file(), text);
  const ControlsState state = load_controls_at_startup(file(), log_dirs());
  EXPECT_TRUE(state.newer);
  EXPECT_EQ(state.bindings, default_bindings());
  EXPECT_EQ(test::read_text(file()), text);
  EXPECT_TRUE(copies().empty());
  EXPECT_EQ(log(), std::vector<std::string>{"controls: " + core::path_text(file()) +
                                            ": line 1: schema must be exactly 1; the file is from a newer launcher "
                                            "and is kept"});
}

// A schema of 0 or a quoted "2" does not make the file a newer launcher's. Such a file is handled
// as damage: the controls stay open to changes, and a copy preserves the old text.
TEST_F(ControlsFileOnDisk, DamagedFilesAreCopiedAsideAndTheBuiltInBindingsUsed) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"this is not TOML at all", "line 1: expected 'key = value'"},
      {"[bindings", "line 1: malformed table header"},
      {kHead + "jump = [\"key:J\"]\n", "line 3: unknown input 'jump'"},
      {"schema = \"2\"\n", "line 1: schema must be exactly 1"},  // a text schema is no newer file
      {"schema = 0\n", "line 1: schema must be exactly 1"},
      {"schema = 1\n# \xff\n", "the file is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    // Each case expects exactly one copy and one log line, so what the case before it left has to
    // go first.
    for (const auto& copy : copies()) fs::remove(copy);
    fs::remove(core::logs_folder(log_dirs()) / "launcher.log");
    test::write_text(file(), c.text);
    const auto before = core::unix_seconds();
    const ControlsState state = load_controls_at_startup(file(), log_dirs());
    EXPECT_EQ(state.bindings, default_bindings()) << c.text;
    EXPECT_FALSE(state.newer) << c.text;
    EXPECT_FALSE(state.damaged_without_copy) << c.text;
    EXPECT_EQ(test::read_text(file()), c.text);  // stays until the next saved change
    const auto made = copies();
    ASSERT_EQ(made.size(), 1u) << c.text;
    EXPECT_EQ(test::read_text(made[0]), c.text);
    // The prefix `controls.toml.bak-corrupt-` is 26 characters long; what follows is the Unix time
    // in seconds, which must lie between the clock readings taken before and after the start.
    const auto seconds = std::stoull(made[0].filename().string().substr(26));
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, core::unix_seconds());
    EXPECT_EQ(log(), std::vector<std::string>{"controls: " + core::path_text(file()) + ": " + c.error +
                                              "; copy kept at " + core::path_text(made[0])})
        << c.text;
  }
}

// Each start finds the damaged file again; it keeps the one copy that has its
// bytes (here each copy is given an earlier time, as a start in an earlier
// second made it). A file larger than the controls file's read cap is copied
// only as far as it is read: its first 1 MiB.
TEST_F(ControlsFileOnDisk, ThreeStartsWithADamagedFileKeepOneBoundedCopy) {
  const std::string damaged(2 * 1024 * 1024, 'x');
  test::write_text(file(), damaged);
  for (std::uint64_t start = 1; start <= 3; ++start) {
    SCOPED_TRACE(start);
    fs::remove(core::logs_folder(log_dirs()) / "launcher.log");
    EXPECT_EQ(load_controls_at_startup(file(), log_dirs()).bindings, default_bindings());
    const auto made = copies();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(test::read_text(made[0]), damaged.substr(0, kControlsFileLimit));
    EXPECT_EQ(log(), std::vector<std::string>{"controls: " + core::path_text(file()) +
                                              ": the file is larger than 1048576 bytes; a copy of its first 1048576 "
                                              "bytes kept at " +
                                              core::path_text(made[0])});
    // Gives the copy a name with second 1, 2 or 3. The next start must recognise it by its
    // content, and its log line must name the copy under this new name, since that is then the
    // only one in `made`.
    fs::rename(made[0], file().parent_path() / damaged_copy_name(start));
  }
  EXPECT_EQ(test::read_text(file()), damaged);

  // Other damaged bytes are another file: a copy of their own, kept whole.
  test::write_text(file(), "not controls");
  (void)load_controls_at_startup(file(), log_dirs());
  (void)load_controls_at_startup(file(), log_dirs());
  // One copy of the large file and one of the new text: the second of the two starts reuses the
  // copy the first one made.
  EXPECT_EQ(copies().size(), 2u);
}

TEST_F(ControlsFileOnDisk, AFailedCopyIsReportedAndRemembered) {
  test::write_text(file(), "not controls");
  block_copies();
  const ControlsState state = load_controls_at_startup(file(), log_dirs());
  // The path is remembered so that a later change knows a copy is still owed before the file may
  // be replaced. The start itself goes on with the built-in bindings.
  EXPECT_EQ(state.damaged_without_copy, file());
  EXPECT_EQ(state.bindings, default_bindings());
  ASSERT_EQ(log().size(), 1u);
  EXPECT_TRUE(log()[0].starts_with("controls: " + core::path_text(file()) +
                                   ": line 1: expected 'key = value'; the file could not be copied aside ("))
      << log()[0];
  EXPECT_EQ(test::read_text(file()), "not controls");
}

TEST(GameControlsVariable, NamesTheFileOnlyWhileItExists) {
  test::TempDir dir;
  core::UserDirs dirs;
  dirs.controls_file = dir / "controls.toml";
  // No variable is given while the file is missing, so the game is not pointed at a path that does
  // not exist.
  EXPECT_FALSE(game_controls_variable(dirs));
  ASSERT_TRUE(save_controls(dirs.controls_file, default_bindings()));
  const auto variable = game_controls_variable(dirs);
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->first, "KZ7_CONTROLS_FILE");
  EXPECT_EQ(variable->second, core::path_text(dirs.controls_file));
}

}  // namespace
}  // namespace velorum::controls
