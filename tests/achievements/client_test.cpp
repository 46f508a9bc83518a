// The service client against the stand-in service: bodies, headers, replies
// and failures as they travel, and the reply readers on their own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "achievements/client.h"
#include "platform/env.h"
#include "support/ra_stand_in.h"
#include "support/temp_dir.h"

namespace velorum::achievements {
namespace {

using nlohmann::json;

std::string header(const json& request, std::string_view name) {
  for (const auto& pair : request["headers"]) {
    std::string key = pair[0];
    if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(),
                                                [](char a, char b) { return std::tolower(a) == std::tolower(b); }))
      return pair[1];
  }
  return "<none>";
}

// The body is dumped to text because it is served as text. Other tests take only the "body" member
// from here and pair it with a status or delay of their own.
json login_reply(std::string_view token = "tok-123") {
  return {{"body",
           json{{"Success", true}, {"User", "Ana"}, {"Token", token}, {"Score", 120}, {"SoftcoreScore", 45}}.dump()}};
}

// Escaping works on bytes, not characters: the two bytes of an accented letter give two escapes. A
// space becomes %20 and not a plus sign, and a real plus becomes %2B. The explicit length of 2
// keeps the zero byte in the input.
TEST(FormEncode, KeepsUnreservedBytesAndEscapesTheRest) {
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"p w&d", "p%20w%26d"},
      {" ", "%20"},
      {"a/b", "a%2Fb"},
      {"caf\xC3\xA9", "caf%C3%A9"},
      {"+=?#%", "%2B%3D%3F%23%25"},
      {std::string("\0\x7f", 2), "%00%7F"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode(c.text), c.encoded) << c.text;
}

TEST(RaHost, TheVariableAsItStandsUnlessUnsetOrBlank) {
  // The variable belongs to the whole process, so it is cleared at the start and again at the end,
  // leaving no value behind for later tests.
  platform::unset_env("KZ7_RA_HOST");
  EXPECT_EQ(ra_host(), RA_DEFAULT_BASE);
  // The default has to meet the same https rule that sign-in applies to hosts other than this
  // machine.
  EXPECT_TRUE(RA_DEFAULT_BASE.starts_with("https://"));
  EXPECT_FALSE(RA_DEFAULT_BASE.ends_with("/"));
  platform::set_env("KZ7_RA_HOST", " \t ");
  EXPECT_EQ(ra_host(), RA_DEFAULT_BASE);
  // Being blank only decides whether the variable counts. A value that does count is not trimmed:
  // its spaces and its trailing slash come back unchanged.
  platform::set_env("KZ7_RA_HOST", " http://127.0.0.1:9/ ");
  EXPECT_EQ(ra_host(), " http://127.0.0.1:9/ ");
  platform::set_env("KZ7_RA_HOST", "https://ra.example");
  EXPECT_EQ(ra_host(), "https://ra.example");
  platform::unset_env("KZ7_RA_HOST");
}

// A game identity of the tests' own: the build may name none.
const RaGame kGame{4711, "0123456789abcdef0123456789abcdef"};

// The member order matters: the folder must exist before the service that is given its path, and
// the base address is asked of the finished service. Destruction runs the other way, so the
// service goes before its folder. GoogleTest builds a new fixture for each test, so scripted
// replies and logged requests are not shared between tests.
class Client : public ::testing::Test {
 protected:
  test::TempDir dir_;
  test::RaStandIn service_{dir_.path()};
  std::string base_ = service_.base();
};

// The name is trimmed before it is sent, while the password is only encoded. "ana" and "Ana"
// differ in case so that the test can tell the name that was typed, kept as username, from the one
// in the reply, used as display name.
TEST_F(Client, PasswordSignInSendsTrimmedNameAndEncodedPassword) {
  service_.queue("login2", json::array({login_reply(" tok-123 ")}));
  auto profile = ra_password_login(base_, "  ana  ", "p w&d");
  ASSERT_TRUE(profile) << profile.error();
  EXPECT_EQ(profile->username, "ana");
  EXPECT_EQ(profile->display_name, "Ana");
  EXPECT_EQ(profile->token, " tok-123 ") << "kept as received";
  EXPECT_EQ(profile->score, 120u);
  EXPECT_EQ(profile->score_softcore, 45u);

  // Held in a local so that the reference to its first element stays valid through the checks
  // below.
  const json requests = service_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json& sent = requests[0];
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(sent["path"], "/dorequest.php");
  EXPECT_EQ(sent["body"], "r=login2&u=ana&p=p%20w%26d");
  EXPECT_EQ(header(sent, "User-Agent"), "Velorum/1.2.5");
  EXPECT_EQ(header(sent, "Content-Type"), "application/x-www-form-urlencoded");
  // The decoded form shows that the ampersand inside the password did not split it into a further
  // field.
  EXPECT_EQ(sent["form"], json::parse(R"([["r","login2"],["u","ana"],["p","p w&d"]])"));
}

// Password sign-in names the field that is missing, while token sign-in answers a blank name and a
// blank token with the same text.
TEST_F(Client, BlankFieldsAreRefusedBeforeAnythingIsSent) {
  EXPECT_EQ(ra_password_login(base_, " \t", "secret").error(), "Enter your RetroAchievements username.");
  EXPECT_EQ(ra_password_login(base_, "ana", "").error(), "Enter your RetroAchievements password.");
  EXPECT_EQ(ra_token_login(base_, "ana", "  ").error(), "Not signed in to RetroAchievements.");
  EXPECT_EQ(ra_token_login(base_, " ", "tok").error(), "Not signed in to RetroAchievements.");
  // The empty log shows that the four calls above failed on their arguments and not on a reply.
  EXPECT_TRUE(service_.requests().empty());

  // A password of one space is a password.
  service_.queue("login2", json::array({login_reply()}));
  EXPECT_TRUE(ra_password_login(base_, "ana", " "));
  EXPECT_EQ(service_.requests()[0]["body"], "r=login2&u=ana&p=%20");
}

// Fetching progress takes two requests: "patch" brings the achievement set and "startsession" the
// unlocks. Only ID 2 is unlocked, so 1 achievement and 10 of 5 + 10 = 15 points are expected.
TEST_F(Client, TokenSignInAndProgressFetchSendTheirBodies) {
  service_.standing("login2", login_reply());
  service_.standing("patch", {{"body", R"({"Success":true,"PatchData":{"ID":77,"Title":"Trackfire","Achievements":[
      {"ID":1,"Title":"First","Description":"d1","Points":5,"Flags":3,"BadgeName":"b1","Type":"progression"},
      {"ID":2,"Title":"Second","Description":"d2","Points":10,"Flags":3,"BadgeName":"b2"}]}})"}});
  service_.standing("startsession", {{"body", R"({"Success":true,"Unlocks":[{"ID":2}],"HardcoreUnlocks":[]})"}});

  // The base gets two extra slashes here and one in the next call; all requests must still arrive
  // at the same path.
  ASSERT_TRUE(ra_token_login(base_ + "//", " ana ", " t/k "));
  auto progress = ra_fetch_progress(base_ + "/", " ana ", " t/k ", kGame);
  ASSERT_TRUE(progress) << progress.error();
  // The reply's own ID is reported, not the 4711 that was asked for.
  EXPECT_EQ(progress->game_id, 77u);
  EXPECT_EQ(progress->unlocked_achievements, 1u);
  EXPECT_EQ(progress->unlocked_points, 10u);
  EXPECT_EQ(progress->total_points, 15u);

  const json requests = service_.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& sent : requests) {
    EXPECT_EQ(sent["path"], "/dorequest.php") << "trailing slashes are dropped from the base";
    EXPECT_EQ(header(sent, "User-Agent"), "Velorum/1.2.5");
  }
  // The token's outer spaces are dropped when it is sent, although password sign-in hands it back
  // with them, and the slash inside it is escaped.
  EXPECT_EQ(requests[0]["body"], "r=login2&u=ana&t=t%2Fk");
  EXPECT_EQ(requests[1]["body"], "r=patch&u=ana&t=t%2Fk&g=4711");
  EXPECT_EQ(requests[2]["body"], "r=startsession&u=ana&t=t%2Fk&g=4711&h=1&m=" + kGame.hash);
}

// Only the slashes at the end are dropped; the path before them stays in front of the endpoint.
TEST_F(Client, ABaseWithAPathKeepsIt) {
  service_.queue("login2", json::array({login_reply()}));
  ASSERT_TRUE(ra_password_login(base_ + "/api//", "ana", "pw"));
  EXPECT_EQ(service_.requests()[0]["path"], "/api/dorequest.php");
}

// A reply with a success status such as 201 is judged by its body, so "Success": false without an
// error text gives the default wrong-password message. An error status other than 401 and 403
// hides the body's own text, even when that speaks of a password.
TEST_F(Client, ExchangeFailuresNameTheirKind) {
  const std::string unreachable = "Could not reach RetroAchievements: ";
  // For bodies that cannot be taken in as text at all, among them one of 10485761 bytes, one more
  // than the limit. A body that is readable but is no usable reply gets the "Unexpected response"
  // text instead.
  const std::string invalid = "Invalid response from RetroAchievements: ";
  struct Case {
    json reply;
    std::string error;  // exact, or a prefix when it ends in ": "
  } cases[] = {
      // The status decides, whatever the body says: a refusal (401, 403) is a wrong name or
      // password, in the service's words when it gives them; any other error status is a
      // service that could not be reached.
      {{{"status", 401}, {"body", login_reply()["body"]}}, "Invalid RetroAchievements username or password."},
      {{{"status", 401},
        {"body", R"({"Success":false,"Status":401,"Code":"invalid_credentials",)"
                 R"("Error":"Invalid user/password combination. Please try again."})"}},
       "Invalid user/password combination. Please try again."},
      {{{"status", 403}, {"body", R"({"Success":false,"Error":"Access denied. Please verify your email."})"}},
       "Access denied. Please verify your email."},
      {{{"status", 401}, {"body", R"({"Success":false,"Error":" "})"}},
       "Invalid RetroAchievements username or password."},
      {{{"status", 401}, {"content_type", "text/html"}, {"body", "<html>401</html>"}},
       "Invalid RetroAchievements username or password."},
      {{{"status", 500}, {"body", R"({"Success":false,"Error":"Invalid password"})"}},
       unreachable + "http status: 500"},
      {{{"status", 500}, {"body", "oops"}}, unreachable + "http status: 500"},
      {{{"status", 503}, {"content_type", "text/html"}, {"body", "<html>down</html>"}},
       unreachable + "http status: 503"},
      {{{"status", 404}}, unreachable + "http status: 404"},
      {{{"body", "<html>a portal page</html>"}, {"content_type", "text/html"}},
       "Unexpected response from RetroAchievements."},
      {{{"body", ""}}, "Unexpected response from RetroAchievements."},
      {{{"body", R"({"Success":true,"Token":"a","Token":"b"})"}}, "Unexpected response from RetroAchievements."},
      {{{"body_hex", "7b2253756363657373223a66616c73652c224572726f72223a22ff227d"}}, invalid},
      {{{"filler", 10 * 1024 * 1024 + 1}}, invalid},
      // Exactly the limit is read, and then it is not JSON.
      {{{"filler", 10 * 1024 * 1024}}, "Unexpected response from RetroAchievements."},
      {{{"status", 201}, {"body", R"({"Success":false})"}}, "Invalid RetroAchievements username or password."},
  };
  for (const auto& c : cases) {
    // Starts each case afresh, so that a reply left over from one case cannot answer the next.
    service_.reset();
    service_.queue("login2", json::array({c.reply}));
    auto answer = ra_password_login(base_, "ana", "secret");
    ASSERT_FALSE(answer) << c.reply.dump().substr(0, 200);
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(answer.error().starts_with(c.error)) << answer.error();
      // The prefix alone is not enough: a cause has to follow it.
      EXPECT_GT(answer.error().size(), c.error.size());
    } else {
      EXPECT_EQ(answer.error(), c.error) << c.reply.dump().substr(0, 200);
    }
    // Checked for each case, since the password was part of the request and must not surface in a
    // message shown to the user.
    EXPECT_EQ(answer.error().find("secret"), std::string::npos);
  }
}

TEST_F(Client, AReplyThatTakesTooLongIsAFailedExchange) {
  // The defaults are checked by value because the exchange below shortens the timeout; waiting out
  // the real one would take 12 seconds.
  EXPECT_EQ(RaLimits{}.timeout, std::chrono::seconds(12));
  EXPECT_EQ(RaLimits{}.body_limit, 10u * 1024 * 1024);
  service_.queue("login2", json::array({{{"delay_ms", 3000}, {"body", login_reply()["body"]}}}));
  // Read only in the check that Windows builds leave out, hence the attribute.
  [[maybe_unused]] const auto started = std::chrono::steady_clock::now();
  // The client gives up after 400 ms while the reply is held back for 3000 ms. Ending within 2500
  // ms therefore shows that the timeout ended the exchange and not the reply, with room for a slow
  // machine.
  auto answer = ra_request(base_, "r=login2&u=ana&p=x", RaLimits{.timeout = std::chrono::milliseconds(400)});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not reach RetroAchievements: ")) << answer.error();
#ifndef _WIN32
  // Wine's WinHTTP waits for the reply's head whatever the receive timeout; the
  // exchange still fails there, when the slow reply comes.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2500));
#endif
}

TEST_F(Client, SignInDetailsGoOnlyOverHttpsOrToThisMachine) {
  for (const std::string base : {"http://ra.example", "http://10.0.0.1:8080", "ftp://ra.example", "ra.example"}) {
    auto answer = ra_password_login(base, "ana", "secret");
    ASSERT_FALSE(answer) << base;
    EXPECT_TRUE(answer.error().starts_with("Could not reach RetroAchievements: ")) << answer.error();
    EXPECT_NE(answer.error().find("https"), std::string::npos) << answer.error();
    EXPECT_EQ(answer.error().find("secret"), std::string::npos);
  }
  // Loopback names and addresses are this machine.
  service_.standing("login2", login_reply());
  // The standing reply answers all three sign-ins. The capitals show that the host name is
  // compared without regard to case.
  for (const std::string host : {"localhost", "127.0.0.1", "LOCALHOST"}) {
    auto answer = ra_password_login("http://" + host + ":" + std::to_string(service_.port()), "ana", "pw");
    EXPECT_TRUE(answer) << host << ": " << answer.error();
  }
  for (const std::string base : {"http://127.1.2.3:9", "http://[::1]:9"}) {
    auto answer = ra_password_login(base, "ana", "pw");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().find("only over https"), std::string::npos) << answer.error();
  }
}

TEST_F(Client, RedirectsStayOnTheSameSite) {
  // To another origin (another host name for the same server): refused, nothing re-sent.
  service_.queue("login2",
                 json::array({{{"status", 307},
                               {"redirect", "http://localhost:" + std::to_string(service_.port()) + "/dorequest.php"}},
                              login_reply()}));
  // The second queued reply would make the sign-in succeed if the redirect were followed. The
  // failure and the single logged request together show that the password did not travel on.
  auto answer = ra_password_login(base_, "ana", "secret");
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Could not reach RetroAchievements: ")) << answer.error();
  EXPECT_EQ(service_.requests().size(), 1u);

  // On the same origin a 307 keeps the POST and its body.
  service_.reset();
  // The target is only a path, so it is resolved against the origin of the base.
  service_.queue("login2", json::array({{{"status", 307}, {"redirect", "/v2/dorequest.php"}}, login_reply()}));
  answer = ra_password_login(base_, "ana", "pw");
  ASSERT_TRUE(answer) << answer.error();
  const json requests = service_.requests();
  // The first request is the one that was redirected; the second must carry the method and the
  // form again.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["path"], "/v2/dorequest.php");
  EXPECT_EQ(requests[1]["method"], "POST");
  EXPECT_EQ(requests[1]["body"], "r=login2&u=ana&p=pw");
}

// "startsession" has a good reply waiting, so the single logged request shows that it was not
// asked for, and the error is that of the first request.
TEST_F(Client, AFailedAchievementSetRequestSendsNoSessionRequest) {
  service_.standing("patch", {{"status", 502}});
  service_.standing("startsession", {{"body", R"({"Success":true})"}});
  auto progress = ra_fetch_progress(base_, "ana", "tok", kGame);
  ASSERT_FALSE(progress);
  EXPECT_EQ(progress.error(), "Could not reach RetroAchievements: http status: 502");
  EXPECT_EQ(service_.requests().size(), 1u);
}

// The achievement set is enough for a result: a failed session request costs the unlocks, not the
// whole answer.
TEST_F(Client, AFailedSessionRequestLeavesEveryAchievementLocked) {
  service_.standing("patch", {{"body", R"({"Success":true,"PatchData":{"ID":5,"Title":"T","Achievements":[
      {"ID":1,"Title":"A","Points":5,"Flags":3}]}})"}});
  // An error status, a body that is not JSON and a reply that scripts neither status nor body must
  // all end the same way.
  for (const json& session : {json{{"status", 500}}, json{{"body", "not json"}}, json{{"delay_ms", 0}}}) {
    service_.standing("startsession", session);
    auto progress = ra_fetch_progress(base_, "ana", "tok", kGame);
    ASSERT_TRUE(progress) << progress.error();
    EXPECT_EQ(progress->unlocked_achievements, 0u);
    EXPECT_FALSE(progress->achievements.at(0).unlocked);
  }
}

// ---- sign-in replies ------------------------------------------------------------------------

TEST(LoginReply, EachReplyGivesItsProfileOrText) {
  struct Case {
    std::string reply;
    std::string error;  // empty: a profile
    std::string display_name = "";
    // Scores have to be whole numbers of 32 bits: 4294967295 is the largest accepted. 4294967296,
    // -1 and 1.0 refuse the reply instead of being clamped or rounded.
    std::uint32_t score = 0, softcore = 0;
  } cases[] = {
      {R"({"Success":true,"Token":"t"})", "", "ana"},
      {R"({"Success":true,"Token":"t","User":"   "})", "", "ana"},
      {R"({"Success":true,"Token":"t","User":null,"Score":null})", "Unexpected response from RetroAchievements."},
      {R"({"Success":true,"Token":"t","User":"Ana B","Score":4294967295,"SoftcoreScore":0})", "", "Ana B", 4294967295u},
      {R"({"Success":true,"Token":"  "})", "RetroAchievements did not return a session token."},
      {R"({"Success":true,"Token":null})", "RetroAchievements did not return a session token."},
      {R"({"Success":true})", "RetroAchievements did not return a session token."},
      {R"({"Success":false,"Error":" "})", "Invalid RetroAchievements username or password."},
      {R"({"Success":false,"Error":null})", "Invalid RetroAchievements username or password."},
      {R"({"Error":"Too many requests, wait a minute."})", "Too many requests, wait a minute."},
      {R"({"Success":false,"Error":" Bad password "})", " Bad password "},
      {R"({"success":true,"token":"t"})", "Invalid RetroAchievements username or password."},
      {R"({"Success":null,"Token":"t"})", "Unexpected response from RetroAchievements."},
      {R"({"Success":"true","Token":"t"})", "Unexpected response from RetroAchievements."},
      {R"({"Success":true,"Success":true,"Token":"t"})", "Unexpected response from RetroAchievements."},
      {R"({"Success":true,"Token":"t","Score":-1})", "Unexpected response from RetroAchievements."},
      {R"({"Success":true,"Token":"t","Score":4294967296})", "Unexpected response from RetroAchievements."},
      {R"({"Success":true,"Token":"t","Score":1.0})", "Unexpected response from RetroAchievements."},
      {R"({"Success":true,"Token":5})", "Unexpected response from RetroAchievements."},
      {R"([{"Success":true,"Token":"t"}])", "Unexpected response from RetroAchievements."},
      {R"({"Success":true,"Token":"t"} trailing)", "Unexpected response from RetroAchievements."},
      // Keys outside the list, repeated or not, are ignored.
      {R"({"Success":true,"Token":"t","Extra":1,"Extra":[2],"Nested":{"A":1,"A":2}})", "", "ana"},
  };
  for (const auto& c : cases) {
    auto answer = parse_login_reply(c.reply, "ana");
    // An empty error text marks the cases that must give a profile, so the two kinds share one
    // table.
    if (c.error.empty()) {
      ASSERT_TRUE(answer) << c.reply << ": " << answer.error();
      EXPECT_EQ(answer->username, "ana");
      EXPECT_EQ(answer->display_name, c.display_name) << c.reply;
      EXPECT_EQ(answer->score, c.score) << c.reply;
      EXPECT_EQ(answer->score_softcore, c.softcore) << c.reply;
    } else {
      ASSERT_FALSE(answer) << c.reply;
      EXPECT_EQ(answer.error(), c.error) << c.reply;
    }
  }
}

// ---- progress replies -----------------------------------------------------------------------

constexpr const char* kPatch = R"({"Success":true,"PatchData":{"ID":4242,"Title":"Trackfire","Achievements":[
  {"ID":10,"Title":"Ten","Description":"d10","Points":5,"Flags":3,"BadgeName":"100","Type":"missable"},
  {"ID":11,"Title":"Unofficial","Description":"","Points":50,"Flags":5,"BadgeName":"101"},
  {"ID":12,"Title":"Twelve","Description":"d12","Points":10,"Flags":3,"BadgeName":"102","Type":"progression"},
  {"ID":13,"Title":"Thirteen","Description":"d13","Points":25,"Flags":3,"BadgeName":"103","Type":"win_condition"},
  {"ID":14,"Title":"Fourteen","Description":"d14","Points":1,"Flags":3,"BadgeName":"104","Type":"Missable"},
  {"ID":15,"Title":"Fifteen","Description":"d15","Points":2,"Flags":3,"BadgeName":"105","Type":null}]}})";

// The total is 5 + 10 + 25 + 1 + 2 = 43 points, and 10, 12 and 13 are unlocked for 5 + 10 + 25 =
// 40. ID 13 appears only in the hardcore list, which also counts as unlocked. ID 11 is in the
// unlock list but adds nothing, because its definition is left out.
TEST(GameProgressReply, CoreAchievementsWithTheirUnlocks) {
  auto progress = parse_game_progress(
      kPatch, R"({"Success":true,"Unlocks":[{"ID":10},{"ID":12},{"ID":11}],"HardcoreUnlocks":[{"ID":12},{"ID":13}]})");
  ASSERT_TRUE(progress) << progress.error();
  EXPECT_EQ(progress->game_id, 4242u);
  EXPECT_EQ(progress->title, "Trackfire");
  ASSERT_EQ(progress->achievements.size(), 5u) << "the flags-5 definition is left out";
  // The sixth and fifth values are the hardcore and the plain unlock. Types are matched exactly:
  // "win_condition" gets its display text, while "Missable" with a capital and null both give an
  // empty one.
  const AchievementEntry expected[] = {
      {10, "Ten", "d10", 5, true, false, "100", "Missable"},
      {12, "Twelve", "d12", 10, true, true, "102", "Progression"},
      {13, "Thirteen", "d13", 25, true, true, "103", "Win Condition"},
      {14, "Fourteen", "d14", 1, false, false, "104", ""},
      {15, "Fifteen", "d15", 2, false, false, "105", ""},
  };
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(progress->achievements[i], expected[i]) << i;
  EXPECT_EQ(progress->total_achievements, 5u);
  EXPECT_EQ(progress->total_points, 43u);
  EXPECT_EQ(progress->unlocked_achievements, 3u);
  EXPECT_EQ(progress->unlocked_points, 40u);
}

TEST(GameProgressReply, AnUnusableSessionReplyLocksEverything) {
  // Several of these replies name ID 10, which the set contains, so a count of 0 shows that the
  // reply was dropped as a whole. A missing "Success", a repeated key, bare numbers as entries and
  // a null list each make it unusable.
  for (const char* session : {"", "not json", R"({"Success":false,"Unlocks":[{"ID":10}]})",
                              R"({"Unlocks":[{"ID":10}]})", R"({"Success":true,"Unlocks":[{"ID":10,"ID":12}]})",
                              R"({"Success":true,"Unlocks":[10]})", R"({"Success":true,"HardcoreUnlocks":null})"}) {
    auto progress = parse_game_progress(kPatch, session);
    ASSERT_TRUE(progress) << session;
    EXPECT_EQ(progress->unlocked_achievements, 0u) << session;
    EXPECT_EQ(progress->unlocked_points, 0u) << session;
    EXPECT_EQ(progress->total_achievements, 5u);
  }
}

TEST(GameProgressReply, FallbacksAndRefusals) {
  // An ID of 0 and an empty title count as not given and take the built-in values. A set without
  // an achievement list is valid and empty.
  auto bare = parse_game_progress(R"({"Success":true,"PatchData":{"ID":0,"Title":""}})", "");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->title, "Trackfire");
  EXPECT_EQ(bare->game_id, RA_GAME_ID);
  // The third argument replaces the built-in ID as the fallback.
  EXPECT_EQ(parse_game_progress(R"({"Success":true,"PatchData":{}})", "", 4711)->game_id, 4711u);
  EXPECT_EQ(bare->total_achievements, 0u);
  EXPECT_TRUE(bare->achievements.empty());
  // Only an empty title falls back; one of a single space is kept as it is.
  EXPECT_EQ(parse_game_progress(R"({"Success":true,"PatchData":{"Title":" "}})", "")->title, " ");

  const std::string unparsed = "Could not parse achievement data from RetroAchievements.";
  // A null or absent "PatchData" means no data, while one of the wrong type cannot be parsed. An
  // empty error text is passed on empty, unlike in sign-in replies, where a blank one gets the
  // default. One bad entry, such as negative points or a repeated key, refuses the whole set
  // instead of being skipped.
  struct Case {
    std::string patch, error;
  } cases[] = {
      {R"({"Success":true,"PatchData":null})", "RetroAchievements returned no achievement data for Trackfire."},
      {R"({"Success":true})", "RetroAchievements returned no achievement data for Trackfire."},
      {R"({"Success":false,"Error":""})", ""},
      {R"({"Success":false,"Error":"Unknown game"})", "Unknown game"},
      {R"({"Success":false,"Error":null})", "RetroAchievements rejected the achievement set request."},
      {R"({"PatchData":{"ID":1}})", "RetroAchievements rejected the achievement set request."},
      {"", unparsed},
      {"<html>", unparsed},
      {R"({"Success":true,"PatchData":[]})", unparsed},
      {R"({"Success":true,"PatchData":{"ID":1},"PatchData":{"ID":2}})", unparsed},
      {R"({"Success":true,"PatchData":{"ID":1,"ID":2}})", unparsed},
      {R"({"Success":true,"PatchData":{"Achievements":{}}})", unparsed},
      {R"({"Success":true,"PatchData":{"Achievements":null}})", unparsed},
      {R"({"Success":true,"PatchData":{"Achievements":[1]}})", unparsed},
      {R"({"Success":true,"PatchData":{"Achievements":[{"ID":1,"Points":-5}]}})", unparsed},
      {R"({"Success":true,"PatchData":{"Achievements":[{"ID":1,"Title":null}]}})", unparsed},
      {R"({"Success":true,"PatchData":{"Achievements":[{"ID":1,"Flags":3,"Flags":3}]}})", unparsed},
      {R"({"Success":true,"PatchData":{"Achievements":[{"ID":1,"Type":3}]}})", unparsed},
  };
  for (const auto& c : cases) {
    // The session reply is empty throughout, which alone would only lock everything, so each error
    // here comes from the set reply.
    auto answer = parse_game_progress(c.patch, "");
    ASSERT_FALSE(answer) << c.patch;
    EXPECT_EQ(answer.error(), c.error) << c.patch;
  }
}

}  // namespace
}  // namespace velorum::achievements
