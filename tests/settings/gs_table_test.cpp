/*
 * Pins the built-in settings table and the rules that guard it. The first tests count its rows and
 * pass values through check_gs_setting, which looks a row up by id, and through check_row_value
 * and parse_gs_value, which take the row directly. An accepted value comes back in normal form and
 * a refused one as an exact message. The validation tests then feed small TOML documents to
 * validate_gs_table, each made from one good row with a single part changed, so that every refusal
 * has one known cause.
 */
#include "settings/gs_table.h"

#include <map>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velorum::settings {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The pointer to member lets one loop count whichever text field the caller names.
std::map<std::string, int> count_by(std::string GsRow::*field) {
  std::map<std::string, int> counts;
  for (const auto& row : gs_table().rows) {
    std::string value = row.*field;
    // Pending statuses carry a task number, so they are folded into one key to be counted
    // together.
    if (value.starts_with("pending-TASK-")) value = "pending";
    ++counts[value];
  }
  return counts;
}

TEST(GsTable, BuiltInDocumentHasTheRowsItIsKnownFor) {
  const auto& rows = gs_table().rows;
  // Each of the five breakdowns below adds up to 72, for example 6 + 41 + 22 + 3 by page. A new
  // row therefore changes this size and one count in every breakdown.
  ASSERT_EQ(rows.size(), 72u);
  EXPECT_EQ(rows.front().id, "gs_engine");
  EXPECT_EQ(rows.back().id, "debug_stall_after_ms");
  EXPECT_EQ(count_by(&GsRow::page),
            (std::map<std::string, int>{{"basic", 6}, {"advanced", 41}, {"hidden", 22}, {"mods", 3}}));
  EXPECT_EQ(count_by(&GsRow::status), (std::map<std::string, int>{{"ok", 60}, {"resolved", 8}, {"pending", 4}}));
  EXPECT_EQ(count_by(&GsRow::written),
            (std::map<std::string, int>{{"always", 13}, {"when-set", 50}, {"launcher", 7}, {"never", 2}}));
  EXPECT_EQ(count_by(&GsRow::type),
            (std::map<std::string, int>{{"bool", 39}, {"enum", 18}, {"int", 10}, {"path", 4}, {"string", 1}}));
  EXPECT_EQ(count_by(&GsRow::section),
            (std::map<std::string, int>{{"", 2}, {"EmuCore/GS", 50}, {"EmuCore", 1}, {"Folders", 2}, {"KZ7GS", 17}}));
  for (const auto& row : rows) EXPECT_FALSE(row.help.empty()) << row.id;
  // The first line feed must directly follow a carriage return, which shows that the document
  // keeps its CRLF ends. Without any CRLF, npos + 1 wraps to 0 and the comparison fails unless the
  // text starts with a line feed.
  EXPECT_EQ(gs_settings_document().find('\n'), gs_settings_document().find("\r\n") + 1);

  const GsRow* upscale = gs_table().find("upscale");
  ASSERT_NE(upscale, nullptr);
  // This flag is what lets the upscale row take a number from the INI file, such as 3, in place of
  // a choice name.
  EXPECT_TRUE(upscale->accept_ini);
  EXPECT_EQ(upscale->choices.size(), 12u);
  EXPECT_EQ(gs_table().find("cursor_autohide")->env, "KZ7_CURSOR_AUTOHIDE");
  // Ids are matched with case, so the INI spelling of a key does not find a row.
  EXPECT_EQ(gs_table().find("FXAA"), nullptr);
}

TEST(GsTable, PageRowsAreTheEditableOnes) {
  auto rows = gs_table_rows();
  // Stops the test when the size is wrong, so that the loop below can index the first six rows.
  ASSERT_EQ(rows.size(), 44u);
  std::vector<std::string> first;
  for (std::size_t i = 0; i < 6; ++i) first.push_back(rows[i]->id);
  EXPECT_THAT(first, ElementsAre("renderer", "blending", "deinterlace", "vsync", "mailbox", "performance_mode"));
  // A row set by the launcher, such as gs_engine, or one whose status is not ok, such as adapter,
  // must not reach a settings page.
  for (const GsRow* row : rows) {
    EXPECT_NE(row->id, "gs_engine");
    EXPECT_NE(row->id, "adapter");
    EXPECT_NE(row->id, "cursor_autohide");
  }
}

TEST(GsTable, CheckGsSettingAcceptsAndNormalises) {
  // Each entry holds the id and value to check, then a pair whose first half is unused and whose
  // second half is the expected result. Integers lose leading zeros and the sign of zero, so 007
  // becomes 7 and -0 becomes 0; the other types come back unchanged.
  const std::pair<const char*, const char*> accepted[][2] = {
      {{"cas_sharpness", "007"}, {"", "7"}},
      {{"cas_sharpness", "-0"}, {"", "0"}},
      {{"cas_sharpness", "100"}, {"", "100"}},
      {{"aspect", "16:9"}, {"", "16:9"}},
      {{"game_fixes", "false"}, {"", "false"}},
      {{"fxaa", "true"}, {"", "true"}},
      {{"cas_mode", "sharpen-only"}, {"", "sharpen-only"}},
  };
  for (const auto& c : accepted) {
    auto checked = check_gs_setting(c[0].first, c[0].second);
    ASSERT_TRUE(checked.has_value()) << c[0].first << ": " << checked.error();
    EXPECT_EQ(*checked, c[1].second);
  }
  // Upscale is checked through its row. The stored form is the choice name, so 3 becomes 1080p and
  // 12 becomes 8K, and a name given directly stays as it is.
  const GsRow& upscale = *gs_table().find("upscale");
  EXPECT_EQ(check_row_value(upscale, "3").value(), "1080p");
  EXPECT_EQ(check_row_value(upscale, "1080p").value(), "1080p");
  EXPECT_EQ(check_row_value(upscale, "12").value(), "8K");
}

TEST(GsTable, CheckGsSettingRefusalTexts) {
  // A row that is not open to the user is refused before its value is looked at: osd_scale fails
  // with 100 because of its status. A pending row gets the plainer wording "not available in this
  // release", unlike the message gs_ini_text gives for the same row. A number too long for 64 bits
  // is reported as not an integer, not as out of range. Quoted values are escaped, so a line feed
  // cannot split the message.
  const std::tuple<const char*, std::string, const char*> cases[] = {
      {"cas_sharpness", "150", "cas_sharpness must be from 0 to 100, got 150"},
      {"cas_sharpness", "+5", "cas_sharpness must be an integer, got \"+5\""},
      {"cas_sharpness", "99999999999999999999", "cas_sharpness must be an integer, got \"99999999999999999999\""},
      {"fxaa", "True", "fxaa must be true or false, got \"True\""},
      {"fxaa", "a\"b\\c\n", "fxaa must be true or false, got \"a\\\"b\\\\c\\n\""},
      {"cas_mode", "Off", "cas_mode must be one of off, sharpen-and-resize, sharpen-only, got \"Off\""},
      {"aspect", "4:3", "aspect is fixed at 16:9 in this release"},
      {"osd_scale", "100", "osd_scale is not settable yet (resolved)"},
      {"adapter", "anything", "adapter is not settable yet (resolved)"},
      {"texture_dump", "true", "texture_dump is not available in this release"},
      {"data_root", "C:\\x", "data_root is set by the launcher, not by a user setting"},
      {"gs_engine", "pcsx2", "gs_engine is set by the launcher, not by a user setting"},
      {"headless_dump_every", "5", "headless_dump_every is set by the launcher, not by a user setting"},
      {"FXAA", "true", "unknown GS setting 'FXAA'"},
  };
  for (const auto& [id, value, message] : cases) {
    auto checked = check_gs_setting(id, value);
    ASSERT_FALSE(checked.has_value()) << id << " took " << value;
    EXPECT_EQ(checked.error(), message);
  }
  // The names are listed in text order, not by size, which is why 10x comes before 480p.
  EXPECT_EQ(check_row_value(*gs_table().find("upscale"), "13").error(),
            "upscale must be one of 1080p, 10x, 11x, 1440p, 480p, 4K, 5x, 720p, 7x, 8K, 8x, 9x, got \"13\"");
  EXPECT_EQ(check_row_value(*gs_table().find("osd_messages_pos"), "none").error(),
            "osd_messages_pos is not settable yet (resolved)");
  // A carriage return alone counts as a line break too, since either character would end the line
  // in the INI file.
  for (const char* bad : {"", "C:\\a\nb", "C:\\a\rb"}) {
    EXPECT_EQ(check_row_value(*gs_table().find("cache_folder"), bad).error(),
              "cache_folder must be a single-line folder path");
  }
}

TEST(GsTable, ValueCheckByType) {
  // A choice holds its name, its INI value and its own status. Choice b is therefore refused
  // although the row is ok, and it is still named in the list that the next message gives.
  GsRow enum_row{.id = "mode", .type = "enum", .choices = {{"a", "1", "ok"}, {"b", "2", "resolved"}}, .status = "ok"};
  EXPECT_EQ(parse_gs_value(enum_row, "b").error(), "mode=b is not settable yet (resolved)");
  EXPECT_EQ(parse_gs_value(enum_row, "1").error(), "mode must be one of a, b, got \"1\"");
  // With the flag set, the INI value 1 is translated to the name a, the form that is kept.
  enum_row.accept_ini = true;
  EXPECT_EQ(parse_gs_value(enum_row, "1").value(), "a");

  GsRow float_row{.id = "gamma", .type = "float", .min = -1.5, .max = 2.0, .status = "ok"};
  EXPECT_EQ(parse_gs_value(float_row, "-1.25").value(), "-1.25");
  EXPECT_EQ(parse_gs_value(float_row, "2.5").error(), "gamma must be from -1.5 to 2, got 2.5");
  // A decimal needs digits on both sides of its point and takes neither a plus sign nor an
  // exponent.
  for (const char* bad : {"1e2", "+1", ".5", "1.", "", "1.2.3"}) {
    EXPECT_EQ(parse_gs_value(float_row, bad).error(), fmt::format("gamma must be a number, got \"{}\"", bad));
  }
  // Range messages write every number in plain decimals, never with an exponent.
  GsRow wide_int{.id = "every", .type = "int", .min = 1, .max = 100000, .status = "ok"};
  // By default 0.00001 would be formatted as 1e-05, so this minimum shows whether the messages
  // avoid that form.
  GsRow wide_float{.id = "stall", .type = "float", .min = 0.00001, .max = 600000, .status = "ok"};
  const std::tuple<const GsRow*, const char*, const char*> ranges[] = {
      {&wide_int, "0", "every must be from 1 to 100000, got 0"},
      {&wide_int, "1000000", "every must be from 1 to 100000, got 1000000"},
      {&wide_float, "0.000001", "stall must be from 0.00001 to 600000, got 0.000001"},
      {&wide_float, "1234567.5", "stall must be from 0.00001 to 600000, got 1234567.5"},
  };
  for (const auto& [row, value, message] : ranges) EXPECT_EQ(parse_gs_value(*row, value).error(), message);
  EXPECT_EQ(parse_gs_value(wide_int, "100000").value(), "100000");

  GsRow text_row{.id = "name", .type = "string", .status = "ok"};
  // A string row has no rule to check a value against, so even a harmless one is refused.
  EXPECT_EQ(parse_gs_value(text_row, "x").error(), "name cannot be set from a value (type string)");

  // The lowest 64-bit value must parse although its positive counterpart does not fit;
  // 9223372036854775808 is one above the highest and gives no value.
  EXPECT_EQ(is_integer_text("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(is_integer_text("9223372036854775808"), std::nullopt);
  EXPECT_EQ(is_integer_text("-"), std::nullopt);
  EXPECT_EQ(integer_text(-42), "-42");
  // An unknown control falls back to a dropdown, and below an unknown page falls back to advanced,
  // so a row with a strange value still has a place.
  EXPECT_EQ(row_control(GsRow{.control = "text"}), "dropdown");
  EXPECT_EQ(row_control(GsRow{.control = "slider"}), "slider");
  EXPECT_EQ(row_page(GsRow{.page = "elsewhere"}), "advanced");
  EXPECT_EQ(row_page(GsRow{.page = "mods"}), "mods");
}

// A small valid document whose one row a test can rewrite.
std::string document(std::string_view row, std::string_view schema = "1") {
  // The version is passed as text and the row goes in unquoted, so a test can break either one
  // freely.
  return fmt::format("schema_version = {}\n[[setting]]\n{}\n", schema, row);
}

// Every required key is present and the default 5 lies between 0 and 10, so a refusal comes from
// what a test changes.
constexpr std::string_view kGoodRow =
    "id = \"sharp\"\nlabel = \"Sharp\"\nsection = \"S\"\nkey = \"K\"\ntype = \"int\"\nmin = 0\nmax = 10\n"
    "default = \"5\"\nwritten = \"when-set\"\nstatus = \"ok\"";

// The text to replace must occur in the good row: find would otherwise return npos and replace
// would throw std::out_of_range. An empty replacement removes a key, provided its line feed is
// part of the searched text.
std::string with(std::string_view from, std::string_view to) {
  std::string row(kGoodRow);
  row.replace(row.find(from), from.size(), to);
  return row;
}

TEST(GsTableValidation, ExtraKeysAreIgnored) {
  // Unknown tables and keys are skipped without an error, and a row may leave out help, which then
  // reads as empty.
  auto rows = validate_gs_table(
      "schema_version = 1\n[[profile]]\nname = \"x\"\n[[setting]]\norder = 1\nnotes = \"n\"\n" + std::string(kGoodRow));
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].min, 0.0);
  EXPECT_EQ((*rows)[0].help, "");
}

TEST(GsTableValidation, RefusalTexts) {
  // The default goes through the same check as a user's value, hence the "default refused" prefix
  // on the range messages. A pending status needs exactly three digits, so both one and four are
  // refused. An empty message marks a document that must pass: status resolved is allowed with
  // when-set but not with always. Two rows may not share an id, nor a section and key under
  // different ids, because both would write the same INI line.
  const std::pair<std::string, std::string> cases[] = {
      {document(kGoodRow, "2"), "GS settings table schema_version must be 1"},
      {document(with("status = \"ok\"", "status = \"pending-TASK-7\"")),
       "sharp: status must be ok, resolved or pending-TASK-NNN"},
      {document(with("status = \"ok\"", "status = \"pending-TASK-1234\"")),
       "sharp: status must be ok, resolved or pending-TASK-NNN"},
      {document(with("max = 10\n", "")), "sharp: default refused: sharp has no range"},
      {document(with("default = \"5\"", "default = \"11\"")),
       "sharp: default refused: sharp must be from 0 to 10, got 11"},
      {document(with("id = \"sharp\"", "id = \"Sharp\"")),
       "Sharp: id must be lowercase letters, digits and underscores"},
      {document(with("id = \"sharp\"", "id = \"9x\"")), "9x: id must be lowercase letters, digits and underscores"},
      {document(with("type = \"int\"", "type = \"number\"")), "sharp: unknown type number"},
      {document(with("written = \"when-set\"", "written = \"sometimes\"")), "sharp: unknown written value sometimes"},
      {document(with("key = \"K\"\n", "")), "sharp: settable row needs an INI section and key"},
      {document(with("written = \"when-set\"", "written = \"never\"")),
       "sharp: launcher-only row must have no INI section or key"},
      {document(with("status = \"ok\"", "status = \"resolved\"")), ""},
      {document(with("written = \"when-set\"\nstatus = \"ok\"", "written = \"always\"\nstatus = \"resolved\"")),
       "sharp: always rows must have status ok"},
      {document(with("type = \"int\"", "type = \"path\"")), "sharp: path rows are launcher-supplied only"},
      {document(std::string(kGoodRow) + "\nforced = true"),
       "sharp: forced rows must be page hidden, written always and status ok"},
      {document(with("type = \"int\"",
                     "type = \"enum\"\nchoices = [{name = \"a\", status = \"ok\"}, {name = \"a\", "
                     "status = \"ok\"}]")),
       "sharp: duplicate choice names"},
      {document(with("type = \"int\"", "type = \"enum\"\nchoices = [{name = \"a\", status = \"no\"}]")),
       "sharp: ok enum row needs at least one ok choice"},
      {document(std::string(kGoodRow) + "\n[[setting]]\n" + std::string(kGoodRow)), "sharp: duplicate id"},
      {document(std::string(kGoodRow) + "\n[[setting]]\n" + with("id = \"sharp\"", "id = \"other\"")),
       "other: duplicate INI key S K"},
  };
  for (const auto& [text, message] : cases) {
    auto rows = validate_gs_table(text);
    if (message.empty()) {
      EXPECT_TRUE(rows.has_value()) << text;
      continue;
    }
    ASSERT_FALSE(rows.has_value()) << text;
    EXPECT_EQ(rows.error().message, message);
  }
}

TEST(GsTableValidation, ReaderFaultsNameTheTable) {
  // These fail while the document is being read, before the row rules apply: broken TOML, a
  // missing label, a minimum given as text, and a document with neither a version nor a complete
  // row. The shared prefix tells them from the messages that start with a row id.
  for (std::string text : {std::string("schema_version = "), document(with("label = \"Sharp\"\n", "")),
                           document(with("min = 0", "min = \"0\"")), std::string("[[setting]]\nid = \"a\"")}) {
    auto rows = validate_gs_table(text);
    ASSERT_FALSE(rows.has_value()) << text;
    EXPECT_THAT(rows.error().message, StartsWith("GS settings table: "));
  }
  // The message must also name the missing key, as the prefix alone would not say what to mend.
  EXPECT_THAT(validate_gs_table(document(with("label = \"Sharp\"\n", ""))).error().message, HasSubstr("'label'"));
}

}  // namespace
}  // namespace velorum::settings
