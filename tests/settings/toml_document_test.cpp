/*
 * Takes TOML text through a parsed table to JSON and back to text, and checks the error texts for
 * input that either direction refuses.
 */
#include "settings/toml_document.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace velorum::settings {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

TEST(TomlDocument, ReaderFaultsCarryTheirPlace) {
  auto parsed = parse_toml("a = 1\nb = trUe\n");
  ASSERT_FALSE(parsed.has_value());
  EXPECT_THAT(parsed.error(), HasSubstr("(line 2, column"));
}

TEST(TomlDocument, JsonModelRoundTrip) {
  auto table = parse_toml(
      "n = -3\nf = 1.5\nb = true\ns = \"t\\u0009x\"\nd = 1979-05-27\narr = [1, \"two\", [3]]\n"
      "[t]\nz = 1\na = 2\n[[rows]]\nid = \"x\"\n");
  ASSERT_TRUE(table.has_value()) << table.error();
  json document = toml_to_json(*table);
  // JSON has no date type, so the date becomes a string and stays one on the way back. The round
  // trip is therefore compared as JSON, not as TOML text.
  EXPECT_EQ(document, json::parse(R"({"n":-3,"f":1.5,"b":true,"s":"t\tx","d":"1979-05-27",
      "arr":[1,"two",[3]],"t":{"a":2,"z":1},"rows":[{"id":"x"}]})"));
  // nlohmann::json sorts object keys, so "a" comes first although the text has "z" first.
  EXPECT_EQ(document["t"].begin().key(), "a");

  auto back = json_to_toml(document);
  ASSERT_TRUE(back.has_value()) << back.error();
  std::string text = toml_text(*back);
  EXPECT_TRUE(text.ends_with('\n'));
  auto reread = parse_toml(text);
  ASSERT_TRUE(reread.has_value()) << reread.error() << "\n" << text;
  EXPECT_EQ(toml_to_json(*reread), document);
}

TEST(TomlDocument, ValuesTomlCannotHold) {
  EXPECT_EQ(json_to_toml(json::array()).error(), "the document is not a table");
  EXPECT_EQ(json_to_toml(json::parse(R"({"a":{"b":null}})")).error(), "a: b: a null value has no TOML form");
  // This is 2^64 - 1, beyond TOML's signed 64-bit integers; the next line takes 2^63 - 1, the
  // largest that fits.
  EXPECT_THAT(json_to_toml(json{{"big", 18446744073709551615ull}}).error(), HasSubstr("too large for TOML"));
  EXPECT_TRUE(json_to_toml(json{{"max", 9223372036854775807ull}}).has_value());
}

}  // namespace
}  // namespace velorum::settings
