/*
 * Checks how the entries of Textures/replacements are moved up into Textures, and when that must
 * wait. Data lays out a data root whose gs/current.txt names the renderer version, the first
 * condition for a move. flatten_textures does the work and returns an outcome, flatten_log_lines
 * turns that into log text, and flatten_textures_lines is the start-up step that adds the checks
 * for a running game and for the place of the textures folder. Failures are injected through
 * FlattenOps, while the files themselves are real.
 */
#include "relocation/textures.h"

#include <gtest/gtest.h>

#include "relocation_test_support.h"

namespace velorum::relocation {
namespace {

using namespace test;
using Kind = FlattenOutcome::Kind;

struct Data {
  TempDir dir;
  fs::path root = dir / "data";
  fs::path textures = root / "Textures";
  fs::path renderer = root / "gs";

  // Passing nullopt leaves current.txt out, which stands for no renderer in use. The default
  // version lets a flatten go ahead, so tests about other rules need not set it.
  explicit Data(std::optional<std::string> version = "1.2.1") {
    fs::create_directories(textures);
    if (version) write_text(renderer / "current.txt", *version);
  }
  FlattenOutcome flatten(const FlattenOps& ops = file_system_flatten_ops()) const {
    return flatten_textures(textures, renderer, root, ops);
  }
};

// Blanks and line breaks around the version are ignored, and text that is no version counts the
// same as a missing file. 1.2.0 is refused and 1.2.1 accepted.
TEST(Textures, OnlyARendererFrom121OnReadsThemFlat) {
  struct Case {
    std::optional<std::string> version;
    std::vector<std::string> lines;
  } cases[] = {
      {std::nullopt,
       {"textures: not flattened (no kz7-gs version in use); replacements stays in use until kz7-gs 1.2.1"}},
      {"1.2.0\n", {"textures: not flattened (kz7-gs 1.2.0 is in use); replacements stays in use until kz7-gs 1.2.1"}},
      {"garbage", {"textures: not flattened (no kz7-gs version in use); replacements stays in use until kz7-gs 1.2.1"}},
      {" 1.2.1 ",
       {"textures: moved 1 item(s) from replacements into Textures",
        "textures: removed the empty replacements folder"}},
  };
  for (const auto& c : cases) {
    // Each case gets its own folders, so a file moved by one cannot affect another.
    Data data(c.version);
    write_text(data.textures / "replacements" / "car.png", "PNG");
    EXPECT_EQ(flatten_log_lines(data.flatten()), c.lines) << c.version.value_or("none");
  }
}

TEST(Textures, ExistingNamesStayAndKeepTheFolder) {
  Data data;
  EXPECT_EQ(data.flatten().kind, Kind::NoReplacements);
  EXPECT_TRUE(flatten_log_lines(data.flatten()).empty());

  // "a" moves as a whole folder and counts as one item. "b" is already taken, so the new one stays
  // behind, and replacements, no longer empty-handed, is not removed.
  write_tree(data.textures, {{"replacements/a/x.png", "A"}, {"replacements/b", "new B"}, {"b", "old B"}});
  const auto outcome = data.flatten();
  EXPECT_EQ(outcome, (FlattenOutcome{.kind = Kind::Flattened, .kept = {"b"}, .moved = 1}));
  EXPECT_EQ(read_tree(data.textures), (Tree{{"a/x.png", "A"}, {"b", "old B"}, {"replacements/b", "new B"}}));
  EXPECT_EQ(flatten_log_lines(outcome),
            (std::vector<std::string>{"textures: moved 1 item(s) from replacements into Textures",
                                      "textures: b already exists in Textures; it stays in replacements"}));
}

// Nothing is moved, yet the folder goes; the log has the removal line only and no "moved 0" line.
TEST(Textures, AnEmptyReplacementsFolderIsRemoved) {
  Data data;
  fs::create_directories(data.textures / "replacements");
  EXPECT_EQ(flatten_log_lines(data.flatten()),
            std::vector<std::string>{"textures: removed the empty replacements folder"});
  EXPECT_FALSE(fs::exists(data.textures / "replacements"));
}

TEST(Textures, ALinkedOrOddReplacementsIsSkipped) {
  Data data;
  write_text(data.textures / "replacements", "a file");
  EXPECT_EQ(data.flatten(), (FlattenOutcome{.kind = Kind::Skipped,
                                            .reason = display(data.textures / "replacements") + " is not a folder"}));
  // The plain file has to go first, or the link below could not take its name.
  fs::remove(data.textures / "replacements");

  write_tree(data.dir / "elsewhere", {{"keep.png", "K"}});
  std::error_code ec;
  fs::create_directory_symlink(data.dir / "elsewhere", data.textures / "replacements", ec);
  // Some systems refuse links to ordinary users; the checks on the plain file have already run by
  // then.
  if (ec) GTEST_SKIP() << "no links here";
  EXPECT_EQ(flatten_log_lines(data.flatten()),
            std::vector<std::string>{"textures: replacements skipped: " + display(data.textures / "replacements") +
                                     " is a junction or link"});
  // Moving through the link would have emptied a folder outside Textures.
  EXPECT_EQ(read_tree(data.dir / "elsewhere"), (Tree{{"keep.png", "K"}}));
}

TEST(Textures, TheDeleteGuardOrAFailedRenameStopsTheRest) {
  Data data;
  // The entries are handled in name order: a.png is moved, b.ps2 is refused for its name, and
  // c.png is never tried. That gives moved = 1.
  write_tree(data.textures, {{"replacements/a.png", "A"}, {"replacements/b.ps2", "card"}, {"replacements/c.png", "C"}});
  auto outcome = data.flatten();
  // A stop halfway is still Flattened, since one item did move; only the stopped text tells the
  // two apart.
  ASSERT_EQ(outcome.kind, Kind::Flattened);
  EXPECT_EQ(outcome.moved, 1u);
  ASSERT_TRUE(outcome.stopped);
  EXPECT_EQ(*outcome.stopped,
            fmt::format("refused: {} is a memory card or save file", display(data.textures / "b.ps2")));
  EXPECT_TRUE(fs::exists(data.textures / "replacements" / "c.png")) << "later items wait for the next start";
  EXPECT_EQ(flatten_log_lines(outcome).back(),
            "textures: flatten stopped, the rest stays in replacements; it runs again at the next start: " +
                *outcome.stopped);

  // With the refused file gone, c.png is the one entry left, and its failing rename is reported
  // with both paths.
  fs::remove(data.textures / "replacements" / "b.ps2");
  FlattenOps ops = file_system_flatten_ops();
  ops.rename = rename_failing_for({data.textures / "replacements" / "c.png"}, {"in use", false});
  outcome = data.flatten(ops);
  EXPECT_EQ(outcome.stopped, fmt::format("{} to {}: in use", display(data.textures / "replacements" / "c.png"),
                                         display(data.textures / "c.png")));
  // The folder still holds c.png, so it must survive.
  EXPECT_TRUE(fs::exists(data.textures / "replacements"));
}

TEST(Textures, TheStartUpStepLooksWhereTheTexturesAre) {
  Data data;
  write_text(data.textures / "replacements" / "a.png", "A");
  const FlattenOps running = file_system_flatten_ops([] { return true; });
  const FlattenOps ops = file_system_flatten_ops([] { return false; });
  // The three calls share one folder. The first two must leave a.png where it is, or the third
  // would have nothing to move.
  EXPECT_EQ(flatten_textures_lines({.root = data.root}, running),
            std::vector<std::string>{"textures: not flattened now (Trackfire is running); the next start tries again"});
  EXPECT_EQ(
      flatten_textures_lines({.root = data.root, .textures = data.dir / "Docs/Trackfire/Textures"}, ops),
      std::vector<std::string>{"textures: not flattened (the folder is still in Documents until its move succeeds)"});
  // Two lines: one for the moved item, one for the removed folder.
  EXPECT_EQ(flatten_textures_lines({.root = data.root}, ops).size(), 2u);
  EXPECT_TRUE(fs::exists(data.textures / "a.png"));
}

TEST(Textures, TheStartUpStepAsksWhetherTheGameRunsOnlyWithSomethingToFlatten) {
  struct Case {
    std::optional<std::string> version;
    bool replacements;
    // Only the last case passes both conditions, a new enough renderer and something to flatten,
    // so only there may the probe be called.
    bool asked;
  } cases[] = {{std::nullopt, true, false}, {"1.2.0", true, false}, {"1.2.1", false, false}, {"1.2.1", true, true}};
  for (const auto& c : cases) {
    Data data(c.version);
    if (c.replacements) write_text(data.textures / "replacements" / "a.png", "A");
    // The probe's assignment also returns true, so a start that does ask is told the game runs and
    // leaves the file in place. That is why the file check below can compare with c.replacements
    // in all four cases.
    bool asked = false;
    (void)flatten_textures_lines({.root = data.root}, file_system_flatten_ops([&asked] { return asked = true; }));
    EXPECT_EQ(asked, c.asked) << c.version.value_or("none") << (c.replacements ? " with" : " without");
    EXPECT_EQ(fs::exists(data.textures / "replacements" / "a.png"), c.replacements) << "a running game moves nothing";
  }
}

}  // namespace
}  // namespace velorum::relocation
