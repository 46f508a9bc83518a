/*
 * Builds the text of kz7-gs.ini from two maps, renderer settings and launcher folders, and
 * compares it whole with expected text pieced together from shared constants. A helper strips the
 * leading comment line first, so a test adds just the lines its own setting should produce.
 * Refused input comes back as an error text, which is compared word for word. The text has plain
 * line feeds until write_ini_file puts it on disk with CRLF ends.
 */
#include "settings/gs_ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace velorum::settings {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// upscale is given here as the number that goes into the file; the choice name, such as 8K, works
// as well.
const GsValues kStart = {{"upscale", "3"}, {"vsync", "true"}, {"mailbox", "true"}};
const GsValues kFolders = {
    {"cache_folder", "C:\\Velorum\\gs\\cache"}, {"data_root", "C:\\Velorum\\gs\\data"}, {"textures_folder", "D:\\Tex"}};

const std::string kEmuCoreGsHead =  // the lines every start writes into EmuCore/GS, in table order
    "[EmuCore/GS]\n"
    "Renderer = 14\n"
    "upscale_multiplier = 3\n"
    "accurate_blending_unit = 3\n"
    "deinterlace_mode = 0\n"
    "AspectRatio = 16:9\n"
    "VsyncEnable = true\n"
    "DisableMailboxPresentation = true\n"
    "HWDownloadMode = 0\n";
// Kept apart from the head because changed rows such as fxaa and CASMode land between the two.
const std::string kOsdAndTextures =
    "OsdShowFPS = false\n"
    "OsdShowGPU = false\n"
    "OsdShowResolution = false\n"
    "LoadTextureReplacements = true\n";
// Begins with the blank line that separates sections, so a further section can be put in front of
// it.
const std::string kTail =
    "\n"
    "[Folders]\n"
    "Cache = C:\\Velorum\\gs\\cache\n"
    "Textures = D:\\Tex\n"
    "\n"
    "[KZ7GS]\n"
    "DataRoot = C:\\Velorum\\gs\\data\n"
    "ProhibitDynamicCode = false\n";

// The text after the comment line.
std::string body(const GsValues& renderer, const GsValues& launcher = kFolders) {
  auto text = gs_ini_text(renderer, launcher);
  EXPECT_TRUE(text.has_value()) << text.error();
  // EXPECT_TRUE lets the test go on, so this return keeps the lines below from reading a value
  // that is not there.
  if (!text) return {};
  EXPECT_EQ(text->rfind("; ", 0), 0u);
  return text->substr(text->find('\n') + 1);
}

// Takes the map by value, so kStart and kFolders stay as they are and calls can be nested to
// change several values.
GsValues with(GsValues values, const std::string& id, const std::string& value) {
  values[id] = value;
  return values;
}

TEST(GsIni, EveryValueAtItsDefault) {
  auto text = gs_ini_text(kStart, kFolders);
  ASSERT_TRUE(text.has_value()) << text.error();
  // One comment line, 9 in the head, 4 for display and textures and 8 in the tail, blank lines
  // included, make 22.
  EXPECT_EQ(std::ranges::count(*text, '\n'), 22);
  EXPECT_THAT(text->substr(0, text->find('\n')), HasSubstr("kz7-gs.ini"));
  EXPECT_EQ(body(kStart), kEmuCoreGsHead + kOsdAndTextures + kTail);
}

TEST(GsIni, ChangedRowsInTableOrder) {
  struct Case {
    GsValues renderer;
    std::string lines_after_download_mode;
  };
  // A value equal to the default writes no line, and the comparison comes after normalising: 050
  // counts as 50 and adds nothing, while 75 is written. The last case shows that table order wins
  // over map order, since the map would put cas_mode first and fxaa last.
  const Case cases[] = {
      {with(kStart, "cas_sharpness", "050"), ""},
      {with(kStart, "cas_sharpness", "75"), "CASSharpness = 75\n"},
      {with(kStart, "fxaa", "false"), ""},
      {with(kStart, "fxaa", "true"), "fxaa = true\n"},
      {with(kStart, "cas_mode", "sharpen-only"), "CASMode = 1\n"},
      {with(with(with(kStart, "cas_sharpness", "75"), "fxaa", "true"), "cas_mode", "sharpen-only"),
       "fxaa = true\nCASMode = 1\nCASSharpness = 75\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(body(c.renderer), kEmuCoreGsHead + c.lines_after_download_mode + kOsdAndTextures + kTail);
  }
}

TEST(GsIni, ValuesTheGameStartSupplies) {
  EXPECT_THAT(body(with(kStart, "upscale", "12")), HasSubstr("\nupscale_multiplier = 12\n"));
  EXPECT_THAT(body(with(kStart, "upscale", "8K")), HasSubstr("\nupscale_multiplier = 12\n"));
  auto no_vsync = with(with(kStart, "vsync", "false"), "mailbox", "true");
  EXPECT_THAT(body(no_vsync), HasSubstr("\nVsyncEnable = false\nDisableMailboxPresentation = true\n"));
  // The [EmuCore] section exists only for this row, so it appears with false and is absent,
  // heading included, when the value is the default true.
  EXPECT_EQ(body(with(kStart, "game_fixes", "false")),
            kEmuCoreGsHead + kOsdAndTextures + "\n[EmuCore]\nEnableGameFixes = false\n" + kTail);
  EXPECT_EQ(body(with(kStart, "game_fixes", "true")), kEmuCoreGsHead + kOsdAndTextures + kTail);
  // Without launcher values the [Folders] heading goes too, while [KZ7GS] stays for its remaining
  // line.
  EXPECT_EQ(body(kStart, {}), kEmuCoreGsHead + kOsdAndTextures + "\n[KZ7GS]\nProhibitDynamicCode = false\n");
}

TEST(GsIni, Refusals) {
  // Each row belongs to one of the two maps, and a known id in the wrong map is refused just as an
  // unknown one is.
  const std::tuple<GsValues, GsValues, std::string> cases[] = {
      {with(kStart, "data_root", "C:\\x"), kFolders, "data_root is set by the launcher, not by a user setting"},
      {with(kStart, "gs_engine", "pcsx2"), kFolders, "gs_engine is set by the launcher, not by a user setting"},
      {kStart, with(kFolders, "fxaa", "true"), "fxaa is not a launcher row"},
      {with(kStart, "shadows", "on"), kFolders, "unknown GS setting 'shadows'"},
      {kStart, with(kFolders, "shadows", "on"), "unknown GS setting 'shadows'"},
      {kStart, with(kFolders, "data_root", ""), "data_root must be a single-line folder path"},
      {kStart, with(kFolders, "data_root", "C:\\a\nb"), "data_root must be a single-line folder path"},
      {with(kStart, "aspect", "4:3"), kFolders, "aspect is fixed at 16:9 in this release"},
      {with(kStart, "texture_dump", "true"), kFolders, "texture_dump is not settable yet (pending-TASK-112)"},
      // The renderer values are checked before the launcher values, each map in id order.
      {with(with(kStart, "adapter", "x"), "fxaa", "yes"), with(kFolders, "fxaa", "true"),
       "adapter is not settable yet (resolved)"},
  };
  for (const auto& [renderer, launcher, message] : cases) {
    auto text = gs_ini_text(renderer, launcher);
    ASSERT_FALSE(text.has_value()) << message;
    EXPECT_EQ(text.error(), message);
  }
}

TEST(GsIni, CrlfLineEnds) {
  EXPECT_EQ(to_crlf("a\nb\n"), "a\r\nb\r\n");
  EXPECT_EQ(to_crlf("a\n\nb"), "a\r\n\r\nb");
  EXPECT_EQ(to_crlf(""), "");
}

TEST(GsIni, WriteCreatesTheSessionFolderAndReplacesTheFile) {
  test::TempDir folder;
  fs::path ini = folder / "sessions" / "1797400000" / "kz7-gs.ini";
  auto text = gs_ini_text(kStart, kFolders);
  ASSERT_TRUE(text.has_value());
  ASSERT_TRUE(write_ini_file(ini, *text));
  ASSERT_TRUE(write_ini_file(ini, *text));
  std::string written = test::read_text(ini);
  EXPECT_EQ(written, to_crlf(*text));
  EXPECT_TRUE(written.ends_with("ProhibitDynamicCode = false\r\n"));
  // += extends the file name itself, where / would look for a file inside it.
  EXPECT_FALSE(fs::exists(fs::path(ini) += ".tmp"));

  // An ordinary file where the parent folder should be makes creating the folder fail, which must
  // come back as an error.
  fs::path blocked = folder / "file";
  test::write_text(blocked, "x");
  EXPECT_FALSE(write_ini_file(blocked / "kz7-gs.ini", *text).has_value());
}

}  // namespace
}  // namespace velorum::settings
