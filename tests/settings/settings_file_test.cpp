/*
 * Follows the launcher settings from memory to TOML text and back, through the schema migrations,
 * and through loading and saving on disk. The text tests need no files and fix the exact layout,
 * the escapes and the notes for ignored values. The migration tests run each step alone on JSON
 * and then a whole run. The disk tests share a fixture with a folder of its own and check what
 * load_settings leaves behind: a damaged file is moved aside, an older one is copied and
 * rewritten, and a newer or unreadable one stays in place.
 */
#include "settings/settings_file.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>
#include <csignal>

#include "core/clock.h"
#include "core/text.h"
#include "settings/toml_document.h"
#include "support/temp_dir.h"

namespace velorum::settings {
namespace {

using core::path_from_text;
using core::path_text;
using core::unix_seconds;
using core::Version;

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The [settings] section spells out every default and [install] is there even when empty, while
// [choices], [gs], [updates] and [dev] appear only when they hold something.
constexpr std::string_view kFreshFile =
    "# Velorum settings. Changes apply the next time you play.\n"
    "schema_version = 7\n"
    "\n"
    "[settings]\n"
    "renderer = \"pcsx2\"\n"
    "render_scale = \"100\"\n"
    "monitor = \"primary\"\n"
    "resolution = \"desktop\"\n"
    "fullscreen = \"on\"\n"
    "vsync = \"on\"\n"
    "async_gs = \"on\"\n"
    "performance_report = \"off\"\n"
    "check_vu_code = \"off\"\n"
    "\n"
    "[install]\n";

// The defaults and one note that begins as given.
void expect_defaults_noting(const LoadedSettings& loaded, std::string_view start) {
  EXPECT_EQ(loaded.settings, Settings{});
  // Loading reports problems through notes and falls back to defaults, so the single note is the
  // only sign of what happened. The count is asserted first to make the index below valid.
  ASSERT_EQ(loaded.notes.size(), 1u);
  EXPECT_THAT(loaded.notes[0], StartsWith(std::string(start)));
}

// Gives each test its own folder with a config directory in it. The settings file is not created,
// so a test that writes nothing sees the missing-file case.
class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(file.parent_path()); }

  static void put(const fs::path& path, std::string_view text) { test::write_text(path, text); }
  static std::string contents(const fs::path& path) { return test::read_text(path); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
      out.push_back(entry.path().filename().string());
    // Directory order is unspecified, and tests compare the list or index into it, so it is
    // sorted.
    std::ranges::sort(out);
    return out;
  }
  // Appends to the file name, giving settings.toml.bad beside the original.
  fs::path bad() const { return fs::path(file) += ".bad"; }

  // Members are initialised in the order they are declared: folder needs temp, and file needs
  // folder, so these three lines must keep their order.
  test::TempDir temp;
  fs::path folder = temp.path();
  fs::path file = folder / "config" / "settings.toml";
};

TEST(SettingsText, FreshSettingsGiveTheShortFile) { EXPECT_EQ(write_settings_file(Settings{}), kFreshFile); }

TEST(SettingsText, TomlStringEscapes) {
  EXPECT_EQ(toml_string("plain"), "\"plain\"");
  EXPECT_EQ(toml_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
  // Control characters use the four-digit form, even tab and line feed, which TOML could also
  // write as \t and \n.
  EXPECT_EQ(toml_string("tab\there\nline\x1f\x7f"), "\"tab\\u0009here\\u000Aline\\u001F\\u007F\"");
  // The range U+0080 to U+009F is also control characters and is escaped. U+00A0 is the first
  // character past it and stays as raw UTF-8, as do the accented letter and the euro sign.
  EXPECT_EQ(toml_string("c1 \xc2\x85 \xc2\x9f nbsp \xc2\xa0 \xc3\xa9 \xe2\x82\xac"),
            "\"c1 \\u0085 \\u009F nbsp \xc2\xa0 \xc3\xa9 \xe2\x82\xac\"");
}

TEST(SettingsText, EverySectionInOrder) {
  Settings settings;
  // set_launcher_setting also records that the player chose the value, which is what fills
  // [choices]. vsync is set before fullscreen here, yet the file lists them in name order.
  ASSERT_TRUE(set_launcher_setting(settings, "vsync", "fast"));
  ASSERT_TRUE(set_launcher_setting(settings, "fullscreen", "off"));
  ASSERT_TRUE(set_gs_setting(settings, "fxaa", "true"));
  ASSERT_TRUE(set_gs_setting(settings, "cas_mode", "sharpen-only"));
  settings.skip_renderer = Version{2, 0, 1};
  settings.disc_path = path_from_text("Trackfire.iso");
  // An empty path is still a value, so [dev] is written with an empty game_dir. Left unset, as in
  // the fresh file, it would give no section at all.
  settings.game_dir = path_from_text("");
  std::string text = write_settings_file(settings);
  EXPECT_THAT(text, HasSubstr("check_vu_code = \"off\"\n\n[choices]\nfullscreen = true\nvsync = true\n\n[gs]\n"
                              "cas_mode = \"sharpen-only\"\nfxaa = \"true\"\n\n[updates]\nskip_renderer = \"2.0.1\"\n\n"
                              "[install]\ndisc_path = \"Trackfire.iso\"\n\n[dev]\ngame_dir = \"\"\n"));
  EXPECT_THAT(text, HasSubstr("fullscreen = \"off\"\nvsync = \"fast\"\n"));
}

TEST(SettingsText, RoundTripWithEscapes) {
  Settings settings;
  ASSERT_TRUE(set_launcher_setting(settings, "monitor", "\\\\.\\DISPLAY2@2560x1440"));
  ASSERT_TRUE(set_launcher_value(settings, "resolution", "1920x1080"));
  ASSERT_TRUE(set_gs_setting(settings, "cas_sharpness", "75"));
  settings.skip_launcher = Version{1, 3, 0};
  // 4294967295 is the largest 32-bit unsigned number, so a version part must survive the trip at
  // its upper end.
  settings.skip_renderer = Version{4294967295u, 0, 7};
  // Mixes backslashes, quotes, a tab, a control character above ASCII and a euro sign, so that the
  // escapes are tested together and not only one at a time.
  settings.disc_path = path_from_text("D:\\Games\\\"Trackfire\"\tdisc \xc2\x85\xe2\x82\xac.iso");
  settings.game_dir = path_from_text("C:\\dev\\game");
  std::string text = write_settings_file(settings);
  EXPECT_THAT(text, HasSubstr("disc_path = \"D:\\\\Games\\\\\\\"Trackfire\\\"\\u0009disc \\u0085\xe2\x82\xac.iso\""));
  auto parsed = parse_settings(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  EXPECT_EQ(parsed->settings, settings);
  EXPECT_TRUE(parsed->notes.empty());
  // Writing what was just read must give the same bytes, so loading and saving without a change
  // does not alter the file.
  EXPECT_EQ(write_settings_file(parsed->settings), text);
}

TEST(SettingsText, ContentsNotesAndTolerance) {
  // One document with many faults, none of which makes parsing fail: each bad entry falls back on
  // its own and the good ones beside it are kept.
  auto parsed = parse_settings(
      "schema_version = 7\n"
      "[settings]\nvsync = 1\nfoo = true\nwidescreen = \"on\"\nrender_scale = \"130\"\nmonitor = \"primary\"\n"
      "[choices]\nfullscreen = false\nfoo = true\nvsync = \"true\"\nmonitor = true\n"
      "[gs]\nupscale = \"3\"\nfxaa = 1\ncas_mode = \"sharpen-only\"\n"
      "[install]\ndisc_path = \"\"\n[dev]\ngame_dir = \"\"\n"
      "[updates]\nskip_launcher = \"v1.3.0\"\nskip_renderer = 130\n"
      "[other]\nx = 1\n");
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  // Notes come by section, [settings] and then [gs], with the keys of each in name order and not
  // in file order. Bad entries in [choices] and [updates] and the unknown section [other] are
  // dropped without a note.
  EXPECT_THAT(
      parsed->notes,
      ElementsAre("unknown setting 'foo' ignored", "value '130' is not allowed for 'render_scale'; using the default",
                  "setting 'vsync' is not text; using the default",
                  "setting 'widescreen' is no longer used (the game's own 16:9 is always on "
                  "(KZ7_FORCE_WIDESCREEN=1); the Resolution sets the screen shape); ignored",
                  "gs setting 'fxaa' is not text; using the default",
                  "upscale is set by the launcher: the internal resolution follows the Resolution and the "
                  "Render scale; using the default"));
  const Settings& s = parsed->settings;
  EXPECT_EQ(setting_value(s, "vsync"), "on");
  EXPECT_EQ(setting_value(s, "render_scale"), "100");
  // A choice counts only if its setting is known and its value is the boolean true. That leaves
  // monitor: fullscreen is false, vsync is the text "true" and foo is unknown.
  EXPECT_THAT(s.choices, ElementsAre("monitor"));
  EXPECT_EQ(s.gs, (std::map<std::string, std::string>{{"cas_mode", "sharpen-only"}}));
  // An empty disc_path reads as unset, whereas an empty game_dir on the next line is kept as an
  // empty path.
  EXPECT_EQ(s.disc_path, std::nullopt);
  EXPECT_EQ(s.game_dir, fs::path());
  // A leading v is accepted on reading and left out on writing.
  EXPECT_EQ(s.skip_launcher, (Version{1, 3, 0}));
  // The number 130 is not text, so it is not taken for a version.
  EXPECT_EQ(s.skip_renderer, std::nullopt);
  EXPECT_THAT(write_settings_file(s), HasSubstr("[updates]\nskip_launcher = \"1.3.0\"\n"));

  // A newer schema is refused outright, since its entries could mean something this launcher does
  // not know.
  EXPECT_EQ(parse_settings("schema_version = 8\n").error().text(),
            "settings file uses schema 8, newer than this launcher");
  // Damaged texts are refused with the reader's error in every build: "[[["
  // trips a check inside toml++ that a build without NDEBUG would abort on.
  for (std::string_view damaged : {"[settings\n", "[[[\n", "[[[", "[[settings]]\n[[[\n"})
    EXPECT_THAT(parse_settings(damaged).error().text(), StartsWith("settings file is not valid TOML: ")) << damaged;
  // The reader's own message is passed on with line and column, so a player can find the spot.
  EXPECT_EQ(parse_settings("[[[\n").error().text(),
            "settings file is not valid TOML: Error while parsing key: expected bare key starting character or "
            "string delimiter, saw '[' (line 1, column 3)");
}

// Each step on its own, on the document it is written for.
TEST(SettingsMigration, EachStep) {
  // from is both the schema a step starts at and its index in the list of steps. before and after
  // are JSON, the form the steps work on.
  struct Case {
    std::uint32_t from;
    const char* before;
    const char* after;
  };
  // Step 1 turns fullscreen on unless the player chose it, and only a boolean true proves that,
  // not the text "true". Step 2 fills in widescreen where it is missing and leaves a settings
  // entry that is not a table untouched. Steps 3 and 4 drop settings that no longer exist,
  // together with their choices and their gs overrides, but keep a resolution that is already
  // there.
  const Case cases[] = {
      {0, R"({"settings":{"vsync":"off"}})", R"({"settings":{"vsync":"off"}})"},
      {1, R"({"settings":{"fullscreen":"off"}})", R"({"settings":{"fullscreen":"on"}})"},
      {1, R"({"settings":{"fullscreen":"off"},"choices":{"fullscreen":true}})",
       R"({"settings":{"fullscreen":"off"},"choices":{"fullscreen":true}})"},
      {1, R"({"settings":{"fullscreen":"off"},"choices":{"fullscreen":"true"}})",
       R"({"settings":{"fullscreen":"on"},"choices":{"fullscreen":"true"}})"},
      {2, R"({"settings":{}})", R"({"settings":{"widescreen":"on"}})"},
      {2, R"({"settings":{"widescreen":"off"}})", R"({"settings":{"widescreen":"off"}})"},
      {2, R"({"settings":"not a table"})", R"({"settings":"not a table"})"},
      {3,
       R"({"settings":{"input_resolution":"480p","widescreen":"on","aspect_custom":"4"},)"
       R"("choices":{"widescreen":true,"vsync":true},"gs":{"aspect":"4:3","fxaa":"true"}})",
       R"({"settings":{"aspect_ratio":"auto","aspect_custom":"4"},"choices":{"vsync":true},"gs":{"fxaa":"true"}})"},
      {4,
       R"({"settings":{"aspect_ratio":"auto","aspect_custom":"233","resolution":"1280x720"},)"
       R"("choices":{"aspect_ratio":true},"gs":{"upscale":"3","aspect":"16:9","fxaa":"true"}})",
       R"({"settings":{"monitor":"primary","resolution":"1280x720","render_scale":"100"},"choices":{},)"
       R"("gs":{"fxaa":"true"}})"},
      {5, R"({"gs":{"hw_download_mode":"accurate"}})", R"({"gs":{}})"},
      {5, R"({"gs":{"hw_download_mode":"disabled"}})", R"({"gs":{"performance_mode":"no-readbacks"}})"},
      {5, R"({"gs":{"hw_download_mode":3}})", R"({"gs":{"performance_mode":"no-readbacks"}})"},
      {5, R"({"settings":{"monitor":"\\\\.\\DISPLAY2@2560x1440","resolution":"02560x1440"}})",
       R"({"settings":{"monitor":"\\\\.\\DISPLAY2@2560x1440","resolution":"desktop"}})"},
      {5, R"({"settings":{"monitor":"\\\\.\\DISPLAY2@2560x1440","resolution":"1920x1080"}})",
       R"({"settings":{"monitor":"\\\\.\\DISPLAY2@2560x1440","resolution":"1920x1080"}})"},
      {5, R"({"settings":{"resolution":"2560x1440"}})", R"({"settings":{"resolution":"2560x1440"}})"},
      {6, R"({"settings":{"renderer":"facet11"}})", R"({"settings":{"renderer":"pcsx2"}})"},
      {6, R"({"settings":{"renderer":"facet20"}})", R"({"settings":{"renderer":"facet20"}})"},
  };
  const auto& steps = settings_schema().migrations;
  // There is one step for each schema from 0 to 6, the last leading to 7. The assertion also
  // protects the indexing below.
  ASSERT_EQ(steps.size(), 7u);
  // Step 5 drops hw_download_mode: accurate leaves nothing behind, while disabled, or even the
  // number 3, becomes no-readbacks. It also turns a resolution equal to the size in the monitor's
  // name into desktop. Sizes are compared as numbers, so 02560x1440 matches 2560x1440; 1920x1080
  // stays, and so does a size with no monitor to compare with. Step 6 replaces facet11 and leaves
  // other renderer names for the later value check.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.from << " on " << c.before);
    EXPECT_EQ(steps[c.from].from, c.from);
    auto document = nlohmann::json::parse(c.before);
    ASSERT_TRUE(steps[c.from].apply(document).has_value());
    // Comparing parsed JSON ignores the order of keys. The expected documents have no
    // schema_version, because a step on its own does not write one.
    EXPECT_EQ(document, nlohmann::json::parse(c.after));
  }
}

TEST(SettingsMigration, WholeRunFromSchemaTwo) {
  auto document = nlohmann::json::parse(R"({"schema_version":2,"settings":{"widescreen":"off","renderer":"facet11"}})");
  // Changes the document in place and returns the schema it started from, which the caller needs
  // for the backup's name and the note.
  auto from = migrate_document(settings_schema(), document);
  ASSERT_TRUE(from.has_value()) << from.error();
  EXPECT_EQ(*from, 2u);
  // The run starts at step 2, so steps 0 and 1 are skipped. By the end widescreen is gone,
  // monitor, render_scale and resolution have their defaults, step 6 has replaced the renderer and
  // schema_version is 7.
  EXPECT_EQ(document, nlohmann::json::parse(R"({"schema_version":7,"settings":{"monitor":"primary",
      "render_scale":"100","renderer":"pcsx2","resolution":"desktop"}})"));
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndNoNotes) {
  auto loaded = load_settings(file);
  EXPECT_EQ(loaded.settings, Settings{});
  EXPECT_TRUE(loaded.notes.empty());
  // A missing parent folder is treated like a missing file, as on a first start.
  EXPECT_TRUE(load_settings(folder / "nowhere" / "settings.toml").notes.empty());
}

TEST_F(SettingsFile, UnreadableFileIsLeftWhereItIs) {
  // A folder under the file's name exists but cannot be read as a file. Since its contents were
  // never seen to be damaged, it is not moved.
  fs::create_directory(file);
  expect_defaults_noting(load_settings(file), "settings file unreadable: ");
  EXPECT_TRUE(fs::is_directory(file));
}

TEST_F(SettingsFile, InvalidFilesAreMovedAside) {
  // The version must be a whole number that fits 32 bits: 4294967296 is one too many, and text,
  // negative and fractional values fail too. The last case holds the byte 0xFF, which never occurs
  // in UTF-8.
  const std::pair<const char*, const char*> cases[] = {
      {"[settings\nvsync = \"on\"\n", "settings file is not valid TOML: "},
      {"schema_version = \"7\"\n", "settings.toml: schema_version is not a schema number; moved to "},
      {"schema_version = -1\n", "settings.toml: schema_version is not a schema number; moved to "},
      {"schema_version = 7.5\n", "settings.toml: schema_version is not a schema number; moved to "},
      {"schema_version = 4294967296\n", "settings.toml: schema_version is not a schema number; moved to "},
      // Left in place, these would be overwritten unseen by the next save.
      {"schema_version = 7\n[settings]\nvsync = \"\xff\"\n", "settings file is not UTF-8 text; moved to "},
  };
  for (const auto& [text, note] : cases) {
    SCOPED_TRACE(text);
    // Frees the plain .bad name again; otherwise the second case would land under .bad-2. Removing
    // a file that is not there is no error.
    fs::remove(bad());
    put(file, text);
    auto loaded = load_settings(file);
    expect_defaults_noting(loaded, note);
    // Checked separately because for broken TOML the reader's message stands between the start of
    // the note and the new place.
    EXPECT_THAT(loaded.notes[0], HasSubstr("; moved to " + path_text(bad())));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(contents(bad()), text);
  }
}

// The first damaged file may hold the player's own settings: a later damaged
// one goes beside it under the next number, never over it, and the numbers
// go on from the highest there, so they tell the order the files came in.
TEST_F(SettingsFile, ADamagedFileNeverTakesThePlaceOfAnEarlierOne) {
  // The settings themselves are readable here; the unclosed [gs on the last line is what makes the
  // whole file invalid.
  const std::string players = "schema_version = 7\n[settings]\nvsync = \"off\"\nrender_scale = \"200\"\n[gs\n";
  const struct {
    std::string text;
    std::string kept_as;
  } starts[] = {
      {players, "settings.toml.bad"},
      {"[settings\n", "settings.toml.bad-2"},
      {"schema_version = \"7\"\n", "settings.toml.bad-3"},
  };
  for (const auto& start : starts) {
    put(file, start.text);
    auto loaded = load_settings(file);
    ASSERT_EQ(loaded.notes.size(), 1u);
    EXPECT_THAT(loaded.notes[0], HasSubstr("; moved to " + path_text(folder / "config" / start.kept_as)));
  }
  // Read back only after all three loads, so a later move that overwrote an earlier file would
  // show.
  for (const auto& start : starts) EXPECT_EQ(contents(folder / "config" / start.kept_as), start.text);
  // No settings.toml is in the list: loading does not write a new file in place of the damaged
  // one.
  EXPECT_THAT(names(), ElementsAre("settings.toml.bad", "settings.toml.bad-2", "settings.toml.bad-3"));

  // A gap the player made is not filled: the next one still comes last.
  fs::remove(folder / "config" / "settings.toml.bad-2");
  put(file, "[again\n");
  EXPECT_THAT(load_settings(file).notes[0], HasSubstr("; moved to " + path_text(bad()) + "-4"));
  // With the first name free again, the first name is taken.
  fs::remove(bad());
  put(file, "[once more\n");
  EXPECT_THAT(load_settings(file).notes[0], HasSubstr("; moved to " + path_text(bad())));
  EXPECT_EQ(contents(bad()), "[once more\n");
  EXPECT_EQ(contents(fs::path(bad()) += "-4"), "[again\n");
}

// A file is read only up to the cap; a larger one is never parsed.
TEST_F(SettingsFile, OversizedFileIsMovedAsideUnread) {
  // Ends in # so that the filler which follows is a TOML comment and the file stays valid at any
  // length.
  const std::string head = "schema_version = 7\n[settings]\nvsync = \"off\"\n#";
  // The head, the filler and one line feed come to exactly kSettingsFileLimit bytes, the largest
  // size that is still read.
  const std::string at_cap = head + std::string(kSettingsFileLimit - head.size() - 1, 'x') + "\n";
  put(file, at_cap);
  auto loaded = load_settings(file);
  EXPECT_EQ(setting_value(loaded.settings, "vsync"), "off");
  EXPECT_TRUE(loaded.notes.empty());

  // One more line feed puts the file a single byte over the limit, though its text would still be
  // valid.
  put(file, at_cap + "\n");
  loaded = load_settings(file);
  expect_defaults_noting(loaded, fmt::format("settings file is larger than {} bytes; moved to ", kSettingsFileLimit));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(fs::file_size(bad()), kSettingsFileLimit + 1);
}

TEST_F(SettingsFile, NewerFileIsKeptByteForByte) {
  const std::string text = "schema_version = 8\n[settings]\nvsync = \"off\"\nfuture = \"yes\"\n";
  put(file, text);
  auto loaded = load_settings(file);
  EXPECT_EQ(loaded.settings, Settings{});
  EXPECT_THAT(loaded.notes, ElementsAre("settings file uses schema 8; defaults used and the file is kept"));
  EXPECT_EQ(contents(file), text);
  // Neither a backup nor a .bad file is made, because nothing is wrong with the file itself.
  EXPECT_THAT(names(), ElementsAre("settings.toml"));

  Settings changed;
  ASSERT_TRUE(set_launcher_setting(changed, "vsync", "fast"));
  // Loading protects a newer file but saving does not: an explicit save replaces it with schema 7
  // text.
  ASSERT_TRUE(save_settings_file(file, changed));
  EXPECT_EQ(contents(file), write_settings_file(changed));
}

TEST_F(SettingsFile, CurrentFileIsReadAndLeftAlone) {
  // The file is already at schema 7, so step 6 does not run and the old renderer name meets the
  // ordinary value check, which falls back to the default with a note.
  const std::string text = "schema_version = 7\n[settings]\nrenderer = \"facet11\"\nvsync = \"fast\"\n";
  put(file, text);
  auto loaded = load_settings(file);
  EXPECT_EQ(setting_value(loaded.settings, "vsync"), "fast");
  EXPECT_EQ(setting_value(loaded.settings, "renderer"), "pcsx2");
  EXPECT_THAT(loaded.notes, ElementsAre("value 'facet11' is not allowed for 'renderer'; using the default"));
  // A refused value does not cause a rewrite; the entry stays in the file until the next save.
  EXPECT_EQ(contents(file), text);
}

TEST_F(SettingsFile, OlderFileIsCopiedAsideAndMigrated) {
  // After C++ and TOML unescaping the monitor reads \\.\DISPLAY2@2560x1440. The resolution equals
  // that size, so step 5 turns it into desktop.
  const std::string text =
      "schema_version = 5\n[settings]\nmonitor = \"\\\\\\\\.\\\\DISPLAY2@2560x1440\"\nresolution = \"2560x1440\"\n"
      "[gs]\nhw_download_mode = \"disabled\"\n";
  put(file, text);
  auto loaded = load_settings(file);
  EXPECT_EQ(setting_value(loaded.settings, "resolution"), "desktop");
  EXPECT_EQ(setting_value(loaded.settings, "monitor"), "\\\\.\\DISPLAY2@2560x1440");
  EXPECT_EQ(loaded.settings.gs, (std::map<std::string, std::string>{{"performance_mode", "no-readbacks"}}));
  auto files = names();
  // In sorted order settings.toml comes before the longer name that starts with it, so the copy is
  // at index 1.
  ASSERT_EQ(files.size(), 2u);
  const std::string prefix = "settings.toml.bak-schema5-";
  ASSERT_THAT(files[1], StartsWith(prefix));
  // What follows the prefix must be digits only: it is the time in Unix seconds.
  EXPECT_EQ(files[1].find_first_not_of("0123456789", prefix.size()), std::string::npos) << files[1];
  EXPECT_EQ(contents(file.parent_path() / files[1]), text);
  ASSERT_EQ(loaded.notes.size(), 1u);
  EXPECT_EQ(loaded.notes[0],
            "settings migrated from schema 5 to 7; copy kept at " + path_text(file.parent_path() / files[1]));
  // The rewritten file is schema 7 in the TOML writer's layout and reads back the same.
  auto again = load_settings(file);
  // No notes on the second load means that the rewrite reached the current schema, so a file is
  // migrated once and not at every start.
  EXPECT_TRUE(again.notes.empty());
  EXPECT_EQ(again.settings, loaded.settings);
  EXPECT_EQ(toml_to_json(*parse_toml(contents(file)))["schema_version"], 7);
}

TEST_F(SettingsFile, EmptyFileIsSchemaZero) {
  // Empty text is valid TOML, and a missing schema_version counts as 0, so this is an old file and
  // not a damaged one.
  put(file, "");
  auto loaded = load_settings(file);
  EXPECT_EQ(loaded.settings, Settings{});
  ASSERT_EQ(loaded.notes.size(), 1u);
  EXPECT_THAT(loaded.notes[0], StartsWith("settings migrated from schema 0 to 7; copy kept at "));
  EXPECT_THAT(loaded.notes[0], HasSubstr("settings.toml.bak-schema0-"));
  auto document = toml_to_json(*parse_toml(contents(file)));
  // The rewrite stores the migrated document and not the full list of defaults. With no settings
  // table to work on, the steps add nothing and only the version is left.
  EXPECT_EQ(document, nlohmann::json::parse(R"({"schema_version":7})"));
}

TEST_F(SettingsFile, FailedBackupMovesTheFileAside) {
  put(file, "schema_version = 3\n");
  // Folders under every name the copy can take in the next minute make the copy fail.
  std::uint64_t now = unix_seconds();
  for (std::uint64_t t = now; t < now + 60; ++t) {
    fs::create_directory(fs::path(file) += fmt::format(".bak-schema3-{}", t));
  }
  auto loaded = load_settings(file);
  // Without a copy the old file is not rewritten. It goes to .bad unchanged instead, so the
  // player's text survives either way.
  expect_defaults_noting(loaded, "settings backup: ");
  EXPECT_THAT(loaded.notes[0], HasSubstr("; moved to " + path_text(bad())));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(contents(bad()), "schema_version = 3\n");
}

TEST_F(SettingsFile, FailedRewriteKeepsTheCopyAndMovesTheFileAside) {
#ifdef _WIN32
  GTEST_SKIP() << "no way here to let the copy succeed and the rewrite fail";
#else
  // The copy of the old file succeeds and the rewrite then fails: a file size
  // limit between the two sizes stops the longer rewritten file.
  const std::string text = "schema_version = 3\n[settings]\n";
  put(file, text);
  // Writing past the size limit raises SIGXFSZ, which ends the process by default. Ignored, it
  // lets the write fail with an error that the code under test can handle, so this must come
  // before the limit is set.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  rlimit limited = before;
  // The text is 30 bytes, so the limit is 38: enough for the copy, too little once the steps have
  // filled in the settings table. Only the soft limit is lowered, which lets the process raise it
  // again afterwards.
  limited.rlim_cur = text.size() + 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto loaded = load_settings(file);
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The old limit is back before the first check, so the checks and later tests can write files of
  // normal size.
  EXPECT_EQ(loaded.settings, Settings{});
  ASSERT_EQ(loaded.notes.size(), 1u);
  EXPECT_THAT(loaded.notes[0], HasSubstr("; moved to " + path_text(bad())));
  EXPECT_EQ(contents(bad()), text);
  auto files = names();
  // The copy made before the failure is kept, so the old text now exists twice, here and under
  // .bad.
  EXPECT_TRUE(
      std::ranges::any_of(files, [](const std::string& n) { return n.starts_with("settings.toml.bak-schema3-"); }));
  EXPECT_FALSE(std::ranges::any_of(files, [](const std::string& n) { return n.ends_with(".tmp"); }))
      << "no temporary file stays behind";
#endif
}

TEST_F(SettingsFile, SaveCreatesTheFolderAndReplacesTheFile) {
  // Two levels of folders are missing here, and saving must create both.
  fs::path deeper = folder / "new" / "config" / "settings.toml";
  Settings settings;
  settings.disc_path = path_from_text("C:\\Games\\Trackfire.iso");
  ASSERT_TRUE(save_settings_file(deeper, settings));
  EXPECT_EQ(contents(deeper), write_settings_file(settings));
  // The second text has no disc_path, so an exact match shows that nothing of the first file
  // remains.
  ASSERT_TRUE(save_settings_file(deeper, Settings{}));
  EXPECT_EQ(contents(deeper), kFreshFile);
  EXPECT_EQ(load_settings(deeper).settings, Settings{});
}

TEST_F(SettingsFile, FailedSaveChangesNothing) {
  // A folder in the file's place makes the final rename fail.
  put(file / "inside", "x");
  Settings changed;
  ASSERT_TRUE(set_launcher_value(changed, "vsync", "off"));
  auto saved = save_settings_file(file, changed);
  ASSERT_FALSE(saved.has_value());
  // The kind tells a disk failure from a refused document, and the text names the settings file
  // for the message.
  EXPECT_EQ(saved.error().kind, SettingsFileError::Kind::Io);
  EXPECT_THAT(saved.error().text(), StartsWith("settings file: "));
  // The temporary has already been written when the rename fails, so it must be removed on this
  // path too.
  EXPECT_THAT(names(), ElementsAre("settings.toml")) << "no temporary file stays behind";
  EXPECT_EQ(contents(file / "inside"), "x");

  // Here the failure comes earlier: the parent folder cannot be created because an ordinary file
  // has its name.
  put(folder / "blocker", "a file where a folder should be");
  EXPECT_FALSE(save_settings_file(folder / "blocker" / "settings.toml", changed).has_value());
}

// Each save writes through a temporary of its own: what an earlier save or
// another writer left under the old fixed name does not stop it.
TEST_F(SettingsFile, SaveUsesATemporaryOfItsOwn) {
  put(file, kFreshFile);
  // A folder cannot be opened for writing as a file, so a save that still used this fixed name
  // would fail.
  fs::create_directory(fs::path(file) += ".tmp");
  Settings changed;
  ASSERT_TRUE(set_launcher_value(changed, "vsync", "off"));
  ASSERT_TRUE(save_settings_file(file, changed));
  EXPECT_EQ(contents(file), write_settings_file(changed));
  // The folder that was in the way is left alone, and the save's own temporary is gone after the
  // rename.
  EXPECT_THAT(names(), ElementsAre("settings.toml", "settings.toml.tmp"));
}

}  // namespace
}  // namespace velorum::settings
