// The achievement commands through the real command table, against the
// stand-in achievement service: the answers the page gets, and what the
// launcher writes where others can read it.
#include <gtest/gtest.h>

#include <future>

#include "core/paths.h"
#include "launcher/achievements_commands.h"
#include "launcher/commands.h"
#include "launcher_test_support.h"
#include "platform/env.h"
#include "support/ra_stand_in.h"

namespace velorum::launcher {
namespace {

using nlohmann::json;
using test_support::TempFolder;

// The space and the ampersand have to be escaped in a form body, so finding the password whole in
// the received form also checks the encoding.
constexpr std::string_view kPassword = "p4ss word&Secret";
constexpr std::string_view kToken = "TOKEN-9f3c1e77a0";

// The set holds 5 and 10 points, and only the second achievement has a Type. The tests rely on
// both when they check the unlocked points and the label.
constexpr const char* kPatch = R"({"Success":true,"PatchData":{"ID":9,"Title":"Trackfire","Achievements":[
  {"ID":1,"Title":"Green Flag","Description":"Finish a race","Points":5,"Flags":3,"BadgeName":"b1"},
  {"ID":2,"Title":"Podium","Description":"Finish third or better","Points":10,"Flags":3,"BadgeName":"b2","Type":"progression"}]}})";

// Gives each test its own folder, service, application and shared state. The member order matters:
// service_ is built from folder_.path(), so folder_ must come first, and destruction in reverse
// order ends the state and the application before the service and its folder.
class AchievementCommands : public ::testing::Test {
 protected:
  // The environment is set before any command runs: KZ7_RA_HOST sends requests to the local
  // service, XDG_DATA_HOME moves per-user data into the temporary folder, and without the bus
  // address a lookup in the environment finds no desktop session.
  AchievementCommands() {
    platform::set_env("XDG_DATA_HOME", (folder_.path() / "keys").string());
    platform::unset_env("DBUS_SESSION_BUS_ADDRESS");
    platform::set_env("KZ7_RA_HOST", service_.base());
    AppState state = test_support::state_in(folder_.path());
    state.user_dirs.config = folder_.path() / "player" / "config";
    // An identity of the tests' own: the build may name none.
    state.achievements.game = achievements::RaGame{9, "0123456789abcdef0123456789abcdef"};
    // The state is moved away here, so from now on it is reached only through shared_->lock().
    shared_ = std::make_shared<SharedAppState>(std::move(state));
    // Commands find the shared state through the application, so it has to be registered before
    // the first call. EXPECT is used because googletest's ASSERT macros cannot be used in a
    // constructor.
    EXPECT_TRUE(app_.manage(shared_));
  }
  // Runs before service_ is destroyed, so later tests in the same process do not inherit the
  // address of a service that has ended.
  ~AchievementCommands() override { platform::unset_env("KZ7_RA_HOST"); }

  struct Answer {
    bool ok = false;
    std::string text;
  };
  // Turns a command into a blocking call: the responder fulfils a promise, perhaps from another
  // thread, and this thread waits for it. The promise is shared, so it lives as long as the
  // responder that holds it. The answer's text is also kept in answers_, which the sign-in test
  // searches for secrets at its end.
  Answer call(std::string command, json args = json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    Invocation invocation{std::move(command), std::move(args), webview::Responder([promise](bool ok, std::string text) {
                            promise->set_value({ok, std::move(text)});
                          }),
                          app_, "main"};
    EXPECT_TRUE(invoke_handler(invocation));
    EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    Answer answer = future.get();
    answers_.push_back(answer.text);
    return answer;
  }
  std::filesystem::path config_file() { return core::achievements_config_path(shared_->lock()->user_dirs); }

  TempFolder folder_;
  test::RaStandIn service_{folder_.path() / "service"};
  App app_;
  std::shared_ptr<SharedAppState> shared_;
  std::vector<std::string> answers_;
};

TEST_F(AchievementCommands, ASignInStatusAndSignOutRunAnswersTheStatusAndShowsNoSecret) {
  // Two replies are lined up: the first serves ra_login with "Ana" and 120, the second serves the
  // later ra_status with "Ana R" and 130. The differing values show which reply an answer was
  // built from.
  service_.queue(
      "login2",
      json::array(
          {{{"body",
             json{{"Success", true}, {"User", "Ana"}, {"Token", kToken}, {"Score", 120}, {"SoftcoreScore", 7}}.dump()}},
           {{"body", json{{"Success", true}, {"User", "Ana R"}, {"Token", kToken}, {"Score", 130}}.dump()}}}));
  service_.standing("patch", {{"body", kPatch}});
  service_.standing("startsession", {{"body", R"({"Success":true,"HardcoreUnlocks":[{"ID":2}]})"}});

  // A status asked while signed out must not use up a sign-in reply. The ra_login below still gets
  // the first one.
  const Answer before = call("ra_status");
  ASSERT_TRUE(before.ok) << before.text;
  EXPECT_EQ(json::parse(before.text)["signedIn"], false);
  EXPECT_TRUE(json::parse(before.text)["game"].is_null());

  const Answer signed_in = call("ra_login", {{"username", " ana "}, {"password", kPassword}});
  ASSERT_TRUE(signed_in.ok) << signed_in.text;
  const json status = json::parse(signed_in.text);
  EXPECT_EQ(status["signedIn"], true);
  // The spaces typed around the name are trimmed, while displayName is the name the service sent
  // back.
  EXPECT_EQ(status["username"], "ana");
  EXPECT_EQ(status["displayName"], "Ana");
  EXPECT_EQ(status["score"], 120);
  EXPECT_EQ(status["scoreSoftcore"], 7);
  // The session reply lists only achievement 2 as unlocked, so 10 of the 15 points count. It is
  // the entry at index 1, and its type "progression" becomes the label "Progression".
  EXPECT_EQ(status["game"]["unlocked_points"], 10);
  EXPECT_EQ(status["game"]["achievements"][1]["unlocked_hardcore"], true);
  EXPECT_EQ(status["game"]["achievements"][1]["type_label"], "Progression");

  const Answer refreshed = call("ra_status");
  ASSERT_TRUE(refreshed.ok) << refreshed.text;
  // The status call signs in again with what was stored and takes the new name and score, rather
  // than repeating the first answer.
  EXPECT_EQ(json::parse(refreshed.text)["displayName"], "Ana R");
  EXPECT_EQ(json::parse(refreshed.text)["score"], 130);

  const Answer options = call("ra_set_options", {{"enabled", true}, {"hardcore", true}, {"encore", false}});
  ASSERT_TRUE(options.ok) << options.text;
  EXPECT_EQ(json::parse(options.text)["hardcore"], true);
  // Changing options answers without the game's progress, although the player is signed in and the
  // earlier answers had it.
  EXPECT_TRUE(json::parse(options.text)["game"].is_null());
  // Read before the sign-out, because the search below is about what the file holds while a token
  // is in use.
  const std::string stored = test_support::read_text(config_file());

  const Answer out = call("ra_logout");
  ASSERT_TRUE(out.ok) << out.text;
  EXPECT_EQ(json::parse(out.text)["signedIn"], false);
  // Signing out ends the session but keeps the chosen options, so hardcore stays on.
  EXPECT_EQ(json::parse(out.text)["hardcore"], true);

  // A password of the wrong type is refused without being repeated.
  const Answer typed = call("ra_login", {{"username", "ana"}, {"password", 4242424242}});
  EXPECT_FALSE(typed.ok);
  // For other arguments the message quotes the value, as in integer `5`. For a password it names
  // the type alone.
  EXPECT_EQ(typed.text, json("invalid args `password` for command `ra_login`: invalid type: integer, expected a "
                             "string")
                            .dump());

  const json requests = service_.requests();
  ASSERT_GE(requests.size(), 2u);
  // Without this the searches below would prove little: they would also pass if the password had
  // never been sent. The first request is the sign-in, and its third form pair carries the
  // password.
  EXPECT_EQ(requests[0]["form"][2], json::array({"p", kPassword})) << "the service did get the password";

  const auto log = test_support::log_texts(shared_->lock()->data_dirs);
  // The whole list is compared, so the refresh, the option change and the refused call must add no
  // line of their own.
  EXPECT_EQ(log, (std::vector<std::string>{"retroachievements: signed in as Ana", "retroachievements: signed out"}));
  std::vector<std::pair<std::string, std::string>> places{
      {"the log", test_support::read_text(core::logs_folder(shared_->lock()->data_dirs) / "launcher.log")},
      {"the settings file while signed in", stored},
  };
  // Includes the refused call, whose wrongly typed password is searched for as well.
  for (const auto& answer : answers_) places.emplace_back("an answer", answer);
  for (const auto& [where, text] : places) {
    // The last entry is only the start of the password. It would still be found where escaping had
    // changed the rest.
    for (std::string_view secret : {kPassword, std::string_view("4242424242"), kToken, std::string_view("p4ss")}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << where << " holds " << secret << ":\n" << text;
    }
  }
}

// The status is judged along with the body: a 401 is refused even when its body says Success true,
// and a 200 is refused when it says false. The service's Error text is passed on if present,
// otherwise the launcher's own sentence is used. A 503 counts as unreachable and its HTML body is
// not shown.
TEST_F(AchievementCommands, ARefusedSignInSaysTheNameOrPasswordIsWrongAndAnUnreachableServiceSaysSo) {
  struct Case {
    json reply;
    std::string answer;
  } cases[] = {
      // The service's own words when it gives them, else the launcher's.
      {{{"status", 401},
        {"body", R"({"Success":false,"Status":401,"Code":"invalid_credentials",)"
                 R"("Error":"Invalid user/password combination. Please try again."})"}},
       "Invalid user/password combination. Please try again."},
      {{{"status", 401}, {"body", R"({"Success":true,"Token":"t"})"}},
       "Invalid RetroAchievements username or password."},
      {{{"status", 200}, {"body", R"({"Success":false})"}}, "Invalid RetroAchievements username or password."},
      {{{"status", 503}, {"body", "<html>down</html>"}}, "Could not reach RetroAchievements: http status: 503"},
  };
  for (const auto& c : cases) {
    service_.queue("login2", json::array({c.reply}));
    const Answer refused = call("ra_login", {{"username", "ana"}, {"password", "wrong"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, json(c.answer).dump()) << c.reply.dump();
    // A refused sign-in leaves no settings file. The folder is new for this test, so a file found
    // here could only come from one of these calls.
    EXPECT_FALSE(std::filesystem::exists(config_file()));
  }
}

TEST_F(AchievementCommands, ABuildWithoutTheGameIdentitySignsInAndSaysItHasNoAchievementSet) {
  // The fixture has already set an identity, so it is taken out before the first command reads it.
  shared_->lock()->achievements.game = std::nullopt;
  service_.standing("login2", {{"body", json{{"Success", true}, {"User", "Ana"}, {"Token", kToken}}.dump()}});
  // A usable reply is ready for the achievement set, so the null game below cannot be blamed on a
  // failed request.
  service_.standing("patch", {{"body", kPatch}});
  const Answer signed_in = call("ra_login", {{"username", "ana"}, {"password", kPassword}});
  ASSERT_TRUE(signed_in.ok) << signed_in.text;
  const json status = json::parse(signed_in.text);
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_EQ(status["displayName"], "Ana");
  EXPECT_TRUE(status["game"].is_null());
  EXPECT_EQ(status["achievementSet"], false);
  const Answer refreshed = call("ra_status");
  ASSERT_TRUE(refreshed.ok) << refreshed.text;
  EXPECT_EQ(json::parse(refreshed.text)["achievementSet"], false);
  // The first form pair names the request. Both the sign-in and the refresh may send only login2,
  // so neither the set nor a session is asked for without an identity.
  for (const auto& request : service_.requests()) EXPECT_EQ(request["form"][0][1], "login2");
}

// Works on plain structs, without the service or the command table, and compares the whole text,
// so a key that moves or is renamed fails the test.
TEST(RaStatusJson, KeysInTheirOrder) {
  achievements::RaConfig config;
  config.username = "ana";
  config.token = "secret-token";
  achievements::GameProgress game{7, "Trackfire", 1, 1, 5, 5, {{3, "T", "D", 5, true, true, "b", "Missable"}}};
  const std::string text = serialize_ra_status(achievements::ra_status_view(config, game)).dump();
  EXPECT_EQ(text.find("secret-token"), std::string::npos);
  // The configuration has no display name, so displayName falls back to the username "ana". The
  // token is reduced to signedIn being true.
  EXPECT_EQ(text,
            R"({"enabled":true,"hardcore":false,"encore":false,"signedIn":true,"username":"ana","displayName":"ana",)"
            R"("score":0,"scoreSoftcore":0,"game":{"game_id":7,"title":"Trackfire","total_achievements":1,)"
            R"("unlocked_achievements":1,"total_points":5,"unlocked_points":5,"achievements":[{"id":3,"title":"T",)"
            R"("description":"D","points":5,"unlocked":true,"unlocked_hardcore":true,"badge_name":"b",)"
            R"("type_label":"Missable"}]},"achievementSet":true})");
  // The third argument becomes achievementSet. Left out, as in the call above, it counts as true.
  // An empty configuration is signed out but still enabled.
  EXPECT_EQ(serialize_ra_status(achievements::ra_status_view(achievements::RaConfig{}, std::nullopt, false)).dump(),
            R"({"enabled":true,"hardcore":false,"encore":false,"signedIn":false,"username":"","displayName":"",)"
            R"("score":0,"scoreSoftcore":0,"game":null,"achievementSet":false})");
}

}  // namespace
}  // namespace velorum::launcher
