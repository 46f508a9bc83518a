// version.json: where it lies, how it reads and is written, and the changes
// a start and an install make.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "support/temp_dir.h"
#include "updates/version_file.h"

namespace velorum::updates {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Exercises version records in memory and as files on disk. The early tests parse and write text,
// the middle ones choose the folder and read files, and the last ones apply version changes, first
// to a record in memory and then to a stored file. This string is the exact text the writer must
// give for schema 1, program 1.2.5, renderer 1.2.1 and settings schema 7, so several tests compare
// against it byte for byte. Tests that touch the disk each work in their own temporary folder.
const char* kWritten =
    "{\n  \"schema\": 1,\n  \"velorum\": \"1.2.5\",\n  \"kz7gs\": \"1.2.1\",\n  \"settings_schema\": 7\n}\n";

TEST(VersionFile, WritesTheFixedLayoutAndReadsAnyLayout) {
  const VersionFile file{1, "1.2.5", "1.2.1", 7};
  EXPECT_EQ(version_file_text(file), kWritten);
  // The same record in the written form, in reversed key order without spaces, and loosely spaced
  // with an unknown key. All must parse to an equal record, and writing that record gives the
  // fixed text again, so the extra key is accepted but not carried over.
  const char* layouts[] = {
      kWritten,
      R"({"settings_schema":7,"kz7gs":"1.2.1","velorum":"1.2.5","schema":1})",
      R"( { "schema" : 1 , "velorum" : "1.2.5" , "kz7gs" : "1.2.1" , "settings_schema" : 7 , "extra" : [1] } )",
  };
  for (const char* text : layouts) {
    auto read = parse_version_file(text);
    ASSERT_TRUE(read) << text << ": " << read.error().text;
    EXPECT_EQ(*read, file) << text;
    EXPECT_EQ(version_file_text(*read), kWritten);
  }
  // A null renderer and an absent one both read as an empty optional. The writer still puts the
  // key out, as null, so the layout keeps all its lines.
  for (const char* text : {R"({"schema":1,"velorum":"1.2.5","kz7gs":null,"settings_schema":7})",
                           R"({"schema":1,"velorum":"1.2.5","settings_schema":7})"}) {
    auto read = parse_version_file(text);
    ASSERT_TRUE(read) << text;
    EXPECT_FALSE(read->renderer);
    EXPECT_NE(version_file_text(*read).find("\"kz7gs\": null,"), std::string::npos);
  }
  EXPECT_NE(version_file_text({1, "a\"b\\", std::nullopt, 7}).find("\"velorum\": \"a\\\"b\\\\\","), std::string::npos);
}

TEST(VersionFile, RefusalsNameTheirCause) {
  struct Case {
    const char* text;
    std::string error;
    bool newer;
  };
  // The expected error is only a prefix, so a bare "version.json: " leaves the rest of the wording
  // open. An absent schema counts as 0 and is refused as too low. The value 4294967296 is 2^32,
  // one more than 32 unsigned bits can hold. Only a schema above the known one sets the newer
  // flag.
  const Case cases[] = {
      {R"({"schema":2,"velorum":"9.0.0","settings_schema":9})", "version.json is schema 2, newer than this launcher",
       true},
      {R"({"schema":-1,"velorum":"1.2.5","settings_schema":7})", "version.json: schema is not a schema number", false},
      {R"({"schema":1.5,"velorum":"1.2.5","settings_schema":7})", "version.json: schema is not a schema number", false},
      {R"({"schema":"1","velorum":"1.2.5","settings_schema":7})", "version.json: schema is not a schema number", false},
      {R"({"velorum":"1.2.5","settings_schema":7})", "version.json: schema 0 is below the first schema 1", false},
      {R"({"schema":1,"velorum":"1.2.5"})", "version.json: ", false},
      {R"({"schema":1,"velorum":5,"settings_schema":7})", "version.json: ", false},
      {R"({"schema":1,"velorum":"1.2.5","kz7gs":1,"settings_schema":7})", "version.json: ", false},
      {R"({"schema":1,"schema":1,"velorum":"1.2.5","settings_schema":7})", "version.json: ", false},
      {R"({"schema":1,"velorum":"1.2.5","settings_schema":4294967296})", "version.json: ", false},
      {"not json", "version.json: ", false},
  };
  for (const auto& c : cases) {
    auto read = parse_version_file(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_TRUE(read.error().text.starts_with(c.error)) << c.text << ": " << read.error().text;
    EXPECT_EQ(read.error().newer, c.newer) << c.text;
  }
  // The table's prefix does not show which key was absent, so this checks that the message names
  // it.
  auto missing = parse_version_file(R"({"schema":1,"velorum":"1.2.5"})");
  EXPECT_NE(missing.error().text.find("settings_schema"), std::string::npos) << missing.error().text;
}

TEST(VersionFile, TheLocationIsTheLauncherFolderWhenItCanBeWritten) {
  TempDir dir;
  const auto launcher = dir / "launcher";
  fs::create_directories(launcher);
  auto location = version_file_location(launcher, dir / "data");
  EXPECT_EQ(location.path, launcher / "version.json");
  EXPECT_FALSE(location.note);
  EXPECT_FALSE(fs::exists(launcher / ".version-probe"));

  // A folder cannot be made below a regular file, whatever rights the user has, so this blocks the
  // launcher folder more dependably than permission bits would.
  write_text(dir / "not-a-folder", "file");
  const auto blocked = dir / "not-a-folder" / "launcher";
  location = version_file_location(blocked, dir / "data");
  EXPECT_EQ(location.path, dir / "data" / "version.json");
  EXPECT_EQ(location.note, "install folder " + core::path_text(blocked) + " is not writable; version.json kept in " +
                               core::path_text(dir / "data"));
  EXPECT_FALSE(fs::exists(dir / "data" / ".version-probe"));
}

TEST(VersionFile, ReadingAFileThatIsMissingUnreadableOrBroken) {
  TempDir dir;
  // A missing file is a success holding an empty optional, which keeps "nothing recorded yet"
  // apart from a read error.
  auto none = read_version_file(dir / "version.json");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // A folder under the file's name exists but cannot be read as a file. That is an error, and it
  // starts with the path.
  fs::create_directories(dir / "folder.json");
  auto unreadable = read_version_file(dir / "folder.json");
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().text.starts_with(core::path_text(dir / "folder.json") + ": "))
      << unreadable.error().text;
  // These two bytes are not valid UTF-8, so the file exists but does not parse; that must be an
  // error and not count as missing.
  write_text(dir / "version.json", "\xff\xfe");
  EXPECT_FALSE(read_version_file(dir / "version.json"));
  write_text(dir / "version.json", kWritten);
  auto read = read_version_file(dir / "version.json");
  // Both layers need checking, the result and the optional inside it, before the double
  // dereference below.
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->renderer, "1.2.1");
}

TEST(VersionFile, ReconcileAndRendererChanges) {
  const VersionFile old{1, "1.2.4", std::nullopt, 7};
  EXPECT_EQ(reconcile_program_version(old, "1.2.5").note,
            "version.json says Velorum 1.2.4, the program is 1.2.5; using 1.2.5");
  EXPECT_FALSE(reconcile_program_version(VersionFile{1, "1.2.5", std::nullopt, 7}, "1.2.5").note);
  EXPECT_FALSE(reconcile_program_version(std::nullopt, "1.2.5").note);
  EXPECT_EQ(reconcile_program_version(old, "1.2.5").launcher, "1.2.5");

  const VersionFile current{1, "1.2.5", "1.2.1", 7};
  // An empty result means there is nothing to write: no renderer was given, or the given one is
  // already recorded, and the program version matches too.
  EXPECT_FALSE(with_renderer_version(current, "1.2.5", std::nullopt));
  EXPECT_FALSE(with_renderer_version(current, "1.2.5", core::Version{1, 2, 1}));
  EXPECT_FALSE(with_renderer_version({1, "1.2.5", std::nullopt, 7}, "1.2.5", std::nullopt));
  // Both versions move on together, while settings schema 6 is carried over untouched.
  auto changed = with_renderer_version({1, "1.2.4", "1.2.1", 6}, "1.2.5", core::Version{1, 3, 0});
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, (VersionFile{1, "1.2.5", "1.3.0", 6}));
  // The program version alone is enough for a change. Passing no renderer keeps the recorded
  // 1.2.1; it does not clear it.
  auto kept = with_renderer_version({1, "1.2.4", "1.2.1", 7}, "1.2.5", std::nullopt);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->renderer, "1.2.1");
}

TEST(VersionFile, RecordingARendererVersion) {
  TempDir dir;
  const auto path = dir / "version.json";
  // With no file present a whole record is made. The settings schema 7 in the result is not among
  // the arguments, so the function supplies it.
  ASSERT_TRUE(record_renderer_version(path, dir.path(), {1, 2, 1}, "1.2.5"));
  EXPECT_EQ(read_text(path), kWritten);
  EXPECT_FALSE(fs::exists(dir / "version.tmp"));

  // With a readable file only the renderer changes: program version 1.2.4 stays although the call
  // passes 1.2.5, and so does settings schema 6.
  write_text(path, R"({"schema":1,"velorum":"1.2.4","kz7gs":null,"settings_schema":6})");
  ASSERT_TRUE(record_renderer_version(path, dir.path(), {1, 3, 0}, "1.2.5"));
  EXPECT_EQ(parse_version_file(read_text(path)).value(), (VersionFile{1, "1.2.4", "1.3.0", 6}));

  // Text that does not parse is replaced by a new record, as if the file were missing.
  write_text(path, "corrupt");
  ASSERT_TRUE(record_renderer_version(path, dir.path(), {1, 2, 1}, "1.2.5"));
  EXPECT_EQ(read_text(path), kWritten);

  // A file of a newer launcher is left as it is.
  const std::string newer = R"({"schema":2,"velorum":"2.0.0"})";
  write_text(path, newer);
  // This text also lacks the settings schema, yet the error speaks of the schema, so that check
  // has to come before the other keys are required.
  auto refused = record_renderer_version(path, dir.path(), {1, 2, 1}, "1.2.5");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "version.json is schema 2, newer than this launcher");
  EXPECT_EQ(read_text(path), newer);
}

}  // namespace
}  // namespace velorum::updates
