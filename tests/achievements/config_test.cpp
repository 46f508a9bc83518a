// The achievement settings file and the game's achievement variables.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <string>

#include "achievements/base64.h"
#include "achievements/client.h"
#include "achievements/config.h"
#include "config_fixture.h"
#include "platform/env.h"

namespace velorum::achievements {
namespace {

namespace fs = std::filesystem;

// The values are awkward but valid: the score is the largest a 32-bit unsigned number holds, the
// display name has quotes that must be escaped in the file, and the token is a distinctive text
// that the save test can search for.
RaConfig signed_in_config() {
  RaConfig config;
  config.hardcore = true;
  config.username = "ana";
  config.token = "tok-0123456789";
  config.display_name = "Ana \"the\" Racer";
  config.score = 4294967295u;
  config.score_softcore = 12;
  return config;
}

TEST_F(ConfigFile, AMissingFileGivesTheDefaults) {
  const RaConfig config = load_ra_config(file_);
  EXPECT_EQ(config, RaConfig{});
  EXPECT_TRUE(config.enabled);
  EXPECT_FALSE(config.hardcore || config.encore || is_signed_in(config));
}

// The limit is inclusive: a file of `kRaConfigLimit` bytes is read, and one byte more is refused
// whole. The padding is one long TOML comment, so only the size can make the difference, and
// `enabled = false` shows whether the text was read, since the default is true.
TEST_F(ConfigFile, AHugeFileOrAPipeGivesTheDefaultsUnread) {
  std::string huge = "enabled = false\n";
  huge.resize(kRaConfigLimit + 1, '#');
  write(huge);
  EXPECT_EQ(load_ra_config(file_), RaConfig{});
  huge.resize(kRaConfigLimit);
  write(huge);
  EXPECT_FALSE(load_ra_config(file_).enabled);
#ifndef _WIN32
  fs::remove(file_);
  // Opening a pipe for reading normally waits for a writer, so a loader that did not look at the
  // file type first would hang here instead of failing.
  ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0);
  EXPECT_EQ(load_ra_config(file_), RaConfig{});
#endif
}

// One bad value, a repeated key or a syntax error discards the whole file, not just its own line.
// The score is bounded by 32 bits: 4294967295 is kept, 4294967296 and -1 are refused. The byte E9
// followed by a quote is not valid UTF-8, and `[score]` makes a table where a number is needed.
TEST_F(ConfigFile, EachKeyIsReadAndABrokenRuleGivesTheWholeDefault) {
  struct Case {
    std::string text;
    RaConfig expected;
  };
  RaConfig hardcore_only;
  hardcore_only.hardcore = true;
  RaConfig named;
  named.enabled = false;
  named.username = "ana";
  named.display_name = "Ana";
  named.score = 7;
  named.score_softcore = 4294967295u;
  // Good lines to follow a broken one. They differ from the defaults, so a loader that dropped
  // only the broken key would fail the comparison.
  const std::string valid_rest = "username = \"x\"\ntoken = \"t\"\nhardcore = true\n";
  const Case cases[] = {
      {"hardcore = true\n", hardcore_only},
      {"enabled = false\nusername = \"ana\"\ndisplay_name = \"Ana\"\nscore = 7\nscore_softcore = 4294967295\n", named},
      // A section of another program, and unknown keys, are passed over.
      {"hardcore = true\nfuture = 3\n[other]\nenabled = 5\n", hardcore_only},
      {"score = -1\n" + valid_rest, RaConfig{}},
      {"score = 4294967296\n" + valid_rest, RaConfig{}},
      {"score = 1.5\n" + valid_rest, RaConfig{}},
      {"hardcore = true\nhardcore = true\n", RaConfig{}},
      {"enabled = \"yes\"\n" + valid_rest, RaConfig{}},
      {"username = 5\nhardcore = true\n", RaConfig{}},
      {"token_protected = false\n" + valid_rest, RaConfig{}},
      {"[score]\n", RaConfig{}},
      {"hardcore = true\nnot toml at all\n", RaConfig{}},
      {"username = \"caf\xE9\"\nhardcore = true\n", RaConfig{}},
      {"", RaConfig{}},
  };
  for (const auto& c : cases) {
    write(c.text);
    EXPECT_EQ(load_ra_config(file_), c.expected) << c.text;
    EXPECT_EQ(read(), c.text) << "loading leaves the file as it is";
  }
}

// The token goes out sealed under `token_protected`, and both ways in, loading the file and
// parsing its text, must open it again to the same config.
TEST_F(ConfigFile, ASavedTokenIsReadBackByTheNextLoad) {
  const RaConfig config = signed_in_config();
  ASSERT_TRUE(save_ra_config(config, file_));
  EXPECT_EQ(load_ra_config(file_), config);

  const std::string text = read();
  EXPECT_EQ(text.find("tok-0123456789"), std::string::npos) << "the token is never written in the clear";
  EXPECT_EQ(text.find("\ntoken ="), std::string::npos);
  // Every key in its order, one top-level line each.
  std::vector<std::string> keys;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    // Whatever stands before the first " = " is taken as the key. A line without one is taken
    // whole, so a table header or a comment in the file would show up as an extra entry.
    keys.push_back(line.substr(0, line.find(" = ")));
    at = end + 1;
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "hardcore", "encore", "username", "token_protected",
                                            "display_name", "score", "score_softcore"}));
  const auto parsed = parse_ra_config(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, config);
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(dir_ / "config")) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<fs::path>{"retroachievements.toml"}) << "no temporary file is left";
}

// The key is written even without a token, with nothing between its quotes, and loading that gives
// the empty token back with the name intact.
TEST_F(ConfigFile, AnEmptyTokenIsWrittenAsAnEmptyText) {
  RaConfig config;
  config.username = "ana";
  ASSERT_TRUE(save_ra_config(config, file_));
  EXPECT_NE(read().find("token_protected = \"\"\n"), std::string::npos) << read();
  EXPECT_EQ(load_ra_config(file_), config);
}

TEST_F(ConfigFile, APlainTokenIsReadAndTheNextSaveProtectsIt) {
  write("enabled = true\nusername = \"ana\"\ntoken = \"plain-tok\"\nother_program = 1\n");
  RaConfig config = load_ra_config(file_);
  EXPECT_TRUE(is_signed_in(config));
  EXPECT_EQ(config.token, "plain-tok");
  ASSERT_TRUE(save_ra_config(config, file_));
  const std::string text = read();
  EXPECT_EQ(text.find("plain-tok"), std::string::npos);
  EXPECT_EQ(text.find("\ntoken ="), std::string::npos);
  EXPECT_EQ(text.find("other_program"), std::string::npos) << "unknown keys are dropped at the save";
  EXPECT_EQ(load_ra_config(file_).token, "plain-tok");
  // A protected token wins over a plain one.
  write(text + "token = \"stale\"\n");
  EXPECT_EQ(load_ra_config(file_).token, "plain-tok");
}

// Unlike a broken rule elsewhere in the file, a sealed token that cannot be opened costs only the
// token: the name, the display name and the hardcore choice survive.
TEST_F(ConfigFile, AProtectedTokenThatDoesNotOpenReadsAsSignedOutWithTheNameKept) {
  ASSERT_TRUE(save_ra_config(signed_in_config(), file_));
  const std::string text = read();
  // The 19 is the length of `token_protected = "`, so `start` is the first character of the sealed
  // text and the next quote ends it.
  const auto start = text.find("token_protected = \"") + 19;
  const std::string protected_text = text.substr(start, text.find('"', start) - start);
  auto sealed = base64_decode(protected_text);
  ASSERT_TRUE(sealed);
  std::string changed = *sealed;
  // A byte of the authentication tag at the end: every sealing checks it (Wine's DPAPI
  // leaves parts of its header unchecked).
  changed[changed.size() - 5] = static_cast<char>(changed[changed.size() - 5] ^ 0x40);
  // Three ways to fail: a valid encoding of altered bytes, text that is no base64, and valid
  // base64 of bytes that were never sealed.
  for (const std::string& replacement : {base64_encode(changed), std::string("not base64!"), base64_encode("junk")}) {
    std::string edited = text;
    edited.replace(start, protected_text.size(), replacement);
    // The plain token added here must not serve as a fallback; if it did, the config would count
    // as signed in.
    write(edited + "token = \"plain\"\n");
    const RaConfig config = load_ra_config(file_);
    EXPECT_EQ(config.token, "") << replacement;
    EXPECT_EQ(config.username, "ana");
    EXPECT_EQ(config.display_name, "Ana \"the\" Racer");
    EXPECT_TRUE(config.hardcore);
    EXPECT_FALSE(is_signed_in(config));
  }
}

TEST_F(ConfigFile, SaveFailuresLeaveTheOldFileAndNoTemporaryFile) {
  // A file where the config folder should be.
  const fs::path blocked = dir_ / "blocked" / "config" / "retroachievements.toml";
  fs::create_directories(dir_ / "blocked");
  // With a regular file named `config` in the way the folder cannot be created, and the save must
  // stop there with the folder's own message.
  test::write_text(dir_ / "blocked" / "config", "not a folder");
  auto saved = save_ra_config(signed_in_config(), blocked);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("cannot create config folder: ")) << saved.error();

  // A folder where the file should be: the rename over it fails.
  fs::create_directories(file_ / "inside");
  saved = save_ra_config(signed_in_config(), file_);
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("cannot save " + file_.string() + ": ")) << saved.error();
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  for (const auto& entry : fs::directory_iterator(file_.parent_path())) {
    EXPECT_EQ(entry.path().extension(), ".toml") << entry.path() << " is left over";
  }
}

TEST_F(ConfigFile, SignedInNeedsANameAndATokenBeyondWhiteSpace) {
  struct Case {
    std::string username, token;
    bool signed_in;
  } cases[] = {{"ana", "t", true},     {" ana ", " t ", true}, {"  ", "t", false},
               {"ana", "\t\n", false}, {"", "", false},        {"ana", "", false}};
  for (const auto& c : cases) {
    RaConfig config;
    config.username = c.username;
    config.token = c.token;
    EXPECT_EQ(is_signed_in(config), c.signed_in) << "[" << c.username << "]";
  }
}

TEST_F(ConfigFile, TheGameGetsItsVariablesOnlyWhenOnSignedInAndKnownToTheService) {
  // A value already set in the environment of the test run would add a pair and break the first
  // comparison.
  platform::unset_env("KZ7_RA_HOST");
  const std::optional<RaGame> game = RaGame{4711, "0123456789abcdef0123456789abcdef"};
  const fs::path cache = dir_ / "data" / "runtime" / "ra_cache";
  RaConfig config = signed_in_config();
  config.username = "  ana  ";
  config.token = " tok ";
  // Compared as a list, so the order counts as well; the later checks by index rely on entry 1
  // being hardcore and entry 2 being encore.
  const EnvironmentPairs expected{
      {"KZ7_RA_ENABLED", "1"},
      {"KZ7_RA_HARDCORE", "1"},
      {"KZ7_RA_ENCORE", "0"},
      {"KZ7_RA_USERNAME", "ana"},
      {"KZ7_RA_TOKEN", "tok"},
      {"KZ7_RA_HASH", "0123456789abcdef0123456789abcdef"},
      {"KZ7_RA_CACHE_DIR", cache.string()},
  };
  EXPECT_EQ(ra_game_environment(config, cache, game), expected);
  EXPECT_FALSE(fs::exists(cache)) << "the folder is not made here";

  platform::set_env("KZ7_RA_HOST", "  http://127.0.0.1:5000  ");
  auto with_host = expected;
  with_host.emplace_back("KZ7_RA_HOST", "http://127.0.0.1:5000");
  EXPECT_EQ(ra_game_environment(config, cache, game), with_host);
  // A host of blanks counts as unset and adds no pair.
  platform::set_env("KZ7_RA_HOST", "   ");
  EXPECT_EQ(ra_game_environment(config, cache, game), expected);
  platform::unset_env("KZ7_RA_HOST");

  config.encore = true;
  config.hardcore = false;
  EXPECT_EQ(ra_game_environment(config, cache, game)[1].second, "0");
  EXPECT_EQ(ra_game_environment(config, cache, game)[2].second, "1");

  // The next two cases each spoil one thing in a config that has just produced variables, so the
  // empty result can only come from that one thing.
  RaConfig off = config;
  off.enabled = false;
  EXPECT_TRUE(ra_game_environment(off, cache, game).empty());
  RaConfig spaces = config;
  spaces.username = "   ";
  EXPECT_TRUE(ra_game_environment(spaces, cache, game).empty());
  EXPECT_TRUE(ra_game_environment(RaConfig{}, cache, game).empty());
  // A build that names no identity for the game gives it no achievement session.
  EXPECT_TRUE(ra_game_environment(config, cache, std::nullopt).empty());
}

}  // namespace
}  // namespace velorum::achievements
