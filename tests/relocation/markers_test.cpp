/*
 * Checks the marker files that record a finished move, and the note left in the old folder. The
 * tests write a marker and compare its exact text, read back statuses from sound and broken files,
 * and make sure that a failed write leaves what was there before.
 */
#include "relocation/markers.h"

#include <gtest/gtest.h>

#include "relocation_test_support.h"

namespace velorum::relocation {
namespace {

using namespace test;

TEST(Markers, WrittenWithSortedKeysTwoSpacesAndNoFinalLineFeed) {
  TempDir dir;
  // Neither new nor config exists yet, so the write has to create the folders above the marker.
  const fs::path marker = dir / "new" / "config" / "migration-1.2.1.json";
  // The keys are given out of order on purpose. A braced list of pairs becomes a JSON object,
  // while the single path in its own braces becomes an array of one.
  nlohmann::json document = {{"status", "migrated"},
                             {"sources", {"C:\\Old\\Saves"}},
                             {"schema", 1},
                             {"rename_pending", nlohmann::json::array()},
                             {"kept_both", nlohmann::json::array()},
                             {"files", 2},
                             {"bytes", 30},
                             {"at_utc", "20240102-030405"}};
  ASSERT_TRUE(write_migration_marker(marker, document));
  EXPECT_EQ(read_text(marker),
            "{\n"
            "  \"at_utc\": \"20240102-030405\",\n"
            "  \"bytes\": 30,\n"
            "  \"files\": 2,\n"
            "  \"kept_both\": [],\n"
            "  \"rename_pending\": [],\n"
            "  \"schema\": 1,\n"
            "  \"sources\": [\n"
            "    \"C:\\\\Old\\\\Saves\"\n"
            "  ],\n"
            "  \"status\": \"migrated\"\n"
            "}");
  EXPECT_EQ(read_marker_status(marker), "migrated");
  // The text goes to a .tmp file beside the marker first; after a successful write that file must
  // be gone.
  EXPECT_FALSE(fs::exists(dir / "new" / "config" / "migration-1.2.1.json.tmp"));
}

TEST(Markers, OnlyAReadableObjectWithATextStatusCounts) {
  TempDir dir;
  struct Case {
    const char* text;
    // Empty means that the marker does not count. The text is returned as written, so "Migrated"
    // keeps its capital, and a repeated key spoils the whole file even when both values agree.
    std::optional<std::string> status;
  } cases[] = {
      {R"({"status": "migrated"})", "migrated"},
      {R"({"status": "Migrated"})", "Migrated"},
      {R"({"status": 1})", std::nullopt},
      {R"({"schema": 1})", std::nullopt},
      {R"(["migrated"])", std::nullopt},
      {R"({"status": "migrated", "files": )", std::nullopt},  // cut short by a crash
      {R"({"status": "migrated", "status": "migrated"})", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    write_text(dir / "m.json", c.text);
    EXPECT_EQ(read_marker_status(dir / "m.json"), c.status) << c.text;
  }
  EXPECT_EQ(read_marker_status(dir / "missing.json"), std::nullopt);
}

TEST(Markers, AMarkerThatCannotBeReplacedStaysAsItWas) {
  TempDir dir;
  // A folder in the marker's place cannot be renamed over.
  write_text(dir / "m.json" / "inside", "x");
  auto written = write_migration_marker(dir / "m.json", {{"status", "migrated"}});
  ASSERT_FALSE(written);
  // The error has to name the marker's path, since the caller gets nothing else to tell which file
  // failed.
  EXPECT_NE(written.error().find(core::path_text(dir / "m.json")), std::string::npos) << written.error();
  EXPECT_EQ(read_text(dir / "m.json" / "inside"), "x");
}

TEST(Markers, ReadmeNamesTheNewFolders) {
  core::UserDirs target;
  target.root = fs::path("U");
  // Lines end in CR LF on every platform, but the separator between D and Textures differs, so
  // that path is built at run time.
  EXPECT_EQ(
      readme_text(target, fs::path("D")),
      "Velorum 1.2.1 moved the files of this folder.\r\n\r\n- Saves and replays: U\r\n- Custom textures: " +
          core::path_text(fs::path("D") / "Textures") +
          "\r\n\r\nThe launcher now uses those folders. This folder is the old copy, kept for safety: nothing in "
          "it was deleted.\r\nOnce your saves show in the launcher (Saves page), you may delete this folder.\r\n");
}

}  // namespace
}  // namespace velorum::relocation
