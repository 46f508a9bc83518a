/*
 * Checks launcher version numbers and the schema numbers stored in documents. The version tests
 * cover parsing, writing and ordering. The schema tests build small schemas whose migration steps
 * record their own numbers, so a test can see which steps ran, in what order, and where a
 * migration stopped.
 */
#include "core/version.h"

#include <gtest/gtest.h>

namespace velorum::core {
namespace {

using nlohmann::json;

// One lower-case v may lead, and zeros in front of a part are dropped, so all three good forms are
// written back as 1.2.5. There must be exactly three parts, each made of digits and fitting 32
// bits: 4294967295 is accepted and 4294967296 is not.
TEST(Versions, Parse) {
  for (const char* good : {"1.2.5", "01.02.005", "v1.2.5"}) {
    auto v = parse_version(good);
    ASSERT_TRUE(v) << good;
    EXPECT_EQ(version_text(*v), "1.2.5");
  }
  EXPECT_EQ(parse_version("4294967295.0.1"), (Version{4294967295u, 0, 1}));
  for (const char* bad : {"V1.2.5", "vv1.2.5", " 1.2.5", "1.2.5 ", "", "v", "1.2", "1.2.5.0", "1.2.5.", "1..5",
                          "1.+2.5", "1.-2.5", "4294967296.0.0", "1.2.x"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// Parts compare as numbers from left to right; as text, 1.2.10 would sort before 1.2.9.
TEST(Versions, Order) {
  EXPECT_GT(*parse_version("1.2.10"), *parse_version("1.2.9"));
  EXPECT_GT(*parse_version("2.0.0"), *parse_version("1.99.99"));
  EXPECT_GT(*parse_version("1.10.0"), *parse_version("1.9.9"));
  EXPECT_EQ(*parse_version("v1.2.1"), *parse_version("1.2.1"));
  // Pins the launcher's own version, so changing that constant means changing this line too.
  EXPECT_EQ(version_text(kLauncherVersion), "1.2.5");
}

// Builds a schema that starts at 0 and is current at 7, with one migration for each number below
// steps. The migrations keep a copy of the pointer, so the vector behind ran must outlive the
// schema.
DocumentSchema settings_like(std::vector<std::uint32_t>* ran, std::optional<std::uint32_t> failing = std::nullopt,
                             std::size_t steps = 7) {
  DocumentSchema s{"settings.toml", "schema_version", {}, 0, 7};
  for (std::uint32_t from = 0; from < steps; ++from)
    s.migrations.push_back({from, [=](json& doc) -> std::expected<void, std::string> {
                              // An empty optional equals no number, so by default no step fails. A
                              // failing step returns before it records itself or touches the
                              // document.
                              if (failing == from) return std::unexpected("bad value");
                              ran->push_back(from);
                              doc["steps"].push_back(from);
                              return {};
                            }});
  return s;
}

// A document without the key counts as schema 0. The value must be an integer from 0 to
// 4294967295; 7.0, "7" and true are refused, not converted.
TEST(Schema, Check) {
  std::vector<std::uint32_t> ran;
  const auto s = settings_like(&ran);
  using K = SchemaState::Kind;
  struct Case {
    json doc;
    std::optional<SchemaState> state;
  } cases[] = {
      {json{{"schema_version", 7}}, SchemaState{K::Current, 7}},
      {json{{"schema_version", 8}}, SchemaState{K::Newer, 8}},
      {json{{"schema_version", 4294967295u}}, SchemaState{K::Newer, 4294967295u}},
      {json::object(), SchemaState{K::Older, 0}},
      {json{{"schema_version", 3}}, SchemaState{K::Older, 3}},
      {json{{"schema_version", 4294967296ll}}, std::nullopt},
      {json{{"schema_version", -1}}, std::nullopt},
      {json{{"schema_version", 7.0}}, std::nullopt},
      {json{{"schema_version", "7"}}, std::nullopt},
      {json{{"schema_version", true}}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = check_schema(s, c.doc);
    if (c.state) {
      ASSERT_TRUE(got) << c.doc;
      EXPECT_EQ(*got, *c.state) << c.doc;
    } else {
      ASSERT_FALSE(got) << c.doc;
      EXPECT_EQ(got.error(), "settings.toml: schema_version is not a schema number");
    }
  }
  // Here the first schema is 1, so the 0 assumed for a missing key is an error and not an older
  // document.
  const DocumentSchema version_file{"version.json", "schema", {}, 1, 1};
  EXPECT_EQ(check_schema(version_file, json::object()).error(), "version.json: schema 0 is below the first schema 1");
  EXPECT_EQ(check_schema(version_file, json{{"schema", 1}})->kind, K::Current);
}

TEST(Schema, MigrateRunsStepsInOrder) {
  std::vector<std::uint32_t> ran;
  auto s = settings_like(&ran);
  json doc{{"schema_version", 2}};
  auto from = migrate_document(s, doc);
  ASSERT_TRUE(from);
  EXPECT_EQ(*from, 2u);
  EXPECT_EQ(ran, (std::vector<std::uint32_t>{2, 3, 4, 5, 6}));
  // The steps themselves never write this key; migrate_document sets it. Its return value is the
  // schema the document started from, here 2.
  EXPECT_EQ(doc["schema_version"], 7);

  ran.clear();
  json fresh = json::object();
  EXPECT_EQ(migrate_document(s, fresh), 0u);
  EXPECT_EQ(ran.size(), 7u);

  ran.clear();
  json current{{"schema_version", 7}, {"x", 1}};
  // A document already at the current schema must come back unchanged, without even the steps
  // list.
  const json before = current;
  EXPECT_EQ(migrate_document(s, current), 7u);
  EXPECT_EQ(current, before);
  EXPECT_TRUE(ran.empty());
}

TEST(Schema, MigrateErrors) {
  std::vector<std::uint32_t> ran;
  auto failing = settings_like(&ran, 4);
  json doc{{"schema_version", 2}};
  EXPECT_EQ(migrate_document(failing, doc).error(), "settings.toml migration 4 -> 5: bad value");
  EXPECT_EQ(ran, (std::vector<std::uint32_t>{2, 3}));

  ran.clear();
  // Six steps cover schemas 0 to 5, so the gap at 6 is reported only once steps 4 and 5 have run.
  auto short_list = settings_like(&ran, std::nullopt, 6);
  json doc2{{"schema_version", 4}};
  EXPECT_EQ(migrate_document(short_list, doc2).error(), "settings.toml: no migration from schema 6");
  EXPECT_EQ(ran, (std::vector<std::uint32_t>{4, 5}));

  json newer{{"schema_version", 9}};
  EXPECT_EQ(migrate_document(failing, newer).error(), "settings.toml is schema 9; not migrated");

  // The only step turns the document into an array, which cannot hold the schema key, so the
  // migration must end in an error instead of writing it.
  DocumentSchema to_array{"doc",
                          "schema",
                          {{0,
                            [](json& d) -> std::expected<void, std::string> {
                              d = json::array();
                              return {};
                            }}},
                          0,
                          1};
  json d = json::object();
  EXPECT_EQ(migrate_document(to_array, d).error(), "doc: the document is not a table");
}

}  // namespace
}  // namespace velorum::core
