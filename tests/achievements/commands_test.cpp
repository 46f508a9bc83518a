// The achievement commands' steps against the stand-in service, with a shared
// state and lock of their own, overlapping as the page can make them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>

#include "commands_fixture.h"

namespace velorum::achievements {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// With no settings file the answer equals the view of a default RaConfig without a game, and
// reading the status does not create the file.
TEST_F(Commands, SignedOutStatusAnswersAtOnceWithoutARequest) {
  auto status = ra_status(host_);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ra_status_view(RaConfig{}, std::nullopt));
  EXPECT_FALSE(status->signed_in);
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_FALSE(fs::exists(file_)) << "nothing was saved";
}

TEST_F(Commands, SignInStoresTheAccountTurnsAchievementsOnAndFetchesTheGame) {
  // Starts with achievements off and the other two options on, so the sign-in has to flip the
  // first and leave the others alone. This call also raises the counter to 1.
  ASSERT_TRUE(ra_set_options(host_, false, true, true));
  service_.queue("login2", json::array({login_reply("Ana", "tok-1")}));
  serve_progress();
  auto status = sign_in(" ana ", "pw");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->signed_in);
  EXPECT_TRUE(status->enabled);
  EXPECT_TRUE(status->hardcore && status->encore) << "the other options stay";
  // The username is the typed one with its spaces trimmed, while the display name comes from the
  // reply's User.
  EXPECT_EQ(status->username, "ana");
  EXPECT_EQ(status->display_name, "Ana");
  EXPECT_EQ(status->score, 100u);
  ASSERT_TRUE(status->game);
  EXPECT_EQ(status->game->unlocked_achievements, 1u);

  const RaConfig stored = load_ra_config(file_);
  EXPECT_EQ(stored.token, "tok-1");
  EXPECT_TRUE(stored.enabled);
  EXPECT_EQ(log(), std::vector<std::string>{"retroachievements: signed in as Ana"});
  // One step for the options and one for the sign-in; the progress fetch adds none.
  EXPECT_EQ(generation(), 2u);

  const json requests = service_.requests();
  ASSERT_EQ(requests.size(), 3u);
  // Each form entry is a name and value pair: entry 0 holds the request's kind, entry 1 the user.
  // The trimmed name is what goes out.
  EXPECT_EQ(requests[0]["form"][1][1], "ana");
  EXPECT_EQ(requests[1]["form"][0][1], "patch");
  EXPECT_EQ(requests[2]["form"][0][1], "startsession");
}

TEST_F(Commands, ARefusedSignInStoresNothingButStillRaisesTheCounter) {
  // A name of spaces alone is turned down before any request, yet the counter still goes from 0 to
  // 1. A sign-in therefore raises it on starting, not on success.
  auto blank = sign_in("   ", "pw");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), "Enter your RetroAchievements username.");
  EXPECT_EQ(generation(), 1u);
  service_.queue("login2", json::array({{{"body", R"({"Success":false,"Error":"Invalid password"})"}}}));
  auto refused = sign_in("ana", "wrong");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid password");
  EXPECT_EQ(generation(), 2u);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_TRUE(log().empty());
}

TEST_F(Commands, ASignInWhoseProgressFetchFailsIsStillSignedIn) {
  // The reply carries no User, so the display name falls back to the username.
  service_.queue("login2", json::array({{{"body", R"({"Success":true,"Token":"tok"})"}}}));
  // A failed patch request costs the answer its game but neither fails the command nor undoes the
  // stored account.
  service_.standing("patch", {{"status", 500}});
  auto status = sign_in("ana", "pw");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->signed_in);
  EXPECT_EQ(status->display_name, "ana");
  EXPECT_FALSE(status->game);
  EXPECT_EQ(log(), std::vector<std::string>{"retroachievements: signed in as ana"});
}

// The sign-in notes its place in the counter before it waits. The options raise the counter
// meanwhile, so the late reply is dropped and the answer shows what is stored: hardcore on, nobody
// signed in.
TEST_F(Commands, OptionsChangedWhileASignInWaitsWin) {
  service_.queue("login2", json::array({json{{"hold", true}, {"body", login_reply("Ana", "tok")["body"]}}}));
  serve_progress();
  auto signing_in = std::async(std::launch::async, [this] { return sign_in("ana", "pw"); });
  // Waiting until the request is held fixes the order: the sign-in has begun before the options
  // change.
  ASSERT_TRUE(service_.wait_for_held(1));
  // Returns while the login is still held, which shows that the lock is not kept during a request;
  // otherwise this call would block until the release.
  auto options = ra_set_options(host_, true, true, false);
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->game);
  // Has to come before get(), or the sign-in would wait for its reply forever.
  service_.release();
  auto status = signing_in.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->hardcore);
  EXPECT_FALSE(status->signed_in) << "the account was signed out before";
  EXPECT_FALSE(status->game);
  EXPECT_EQ(load_ra_config(file_).token, "");
  // Just the login went out: a superseded sign-in skips patch and startsession.
  EXPECT_EQ(service_.requests().size(), 1u) << "nothing more is fetched";
}

TEST_F(Commands, OfTwoOverlappingSignInsTheLaterOneStores) {
  // Replies are handed out in order of arrival, so the first request must be held before the
  // second sign-in starts, or the two would swap replies.
  service_.queue("login2", json::array({json{{"hold", true}, {"body", login_reply("First", "tok-a")["body"]}},
                                        login_reply("Second", "tok-b")}));
  serve_progress();
  auto first = std::async(std::launch::async, [this] { return sign_in("first", "pw"); });
  ASSERT_TRUE(service_.wait_for_held(1));
  auto second = sign_in("second", "pw");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->display_name, "Second");
  EXPECT_TRUE(second->game);
  service_.release();
  // The overtaken sign-in still succeeds, but it answers with the account now stored, Second, and
  // without a game because it fetched none.
  auto earlier = first.get();
  ASSERT_TRUE(earlier) << earlier.error();
  EXPECT_EQ(earlier->display_name, "Second");
  EXPECT_FALSE(earlier->game);
  EXPECT_EQ(load_ra_config(file_).token, "tok-b");
}

TEST_F(Commands, StatusRefreshesTheStoredProfile) {
  // The first reply serves the sign-in, the second the refresh inside ra_status. The second has a
  // different token to prove that a refresh takes over the name and score alone.
  service_.queue("login2", json::array({login_reply("Ana", "tok", 100), login_reply("Ana Racer", "other-tok", 150)}));
  serve_progress();
  ASSERT_TRUE(sign_in());
  auto status = ra_status(host_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->display_name, "Ana Racer");
  EXPECT_EQ(status->score, 150u);
  ASSERT_TRUE(status->game);
  const RaConfig stored = load_ra_config(file_);
  EXPECT_EQ(stored.display_name, "Ana Racer");
  EXPECT_EQ(stored.token, "tok") << "a refresh keeps the stored token";
  EXPECT_EQ(generation(), 1u) << "a refresh does not raise the counter";
  const json requests = service_.requests();
  // Requests 0 to 2 belong to the sign-in, so 3 is the refresh. It uses the same login2 request
  // with the stored token in place of a password.
  EXPECT_EQ(requests[3]["body"], "r=login2&u=ana&t=tok");
}

TEST_F(Commands, ATokenTheServiceRefusesLeavesTheAccountAsStored) {
  // The 401 answers the refresh. It is not treated as a sign-out: the stored profile is shown and
  // the file stays the same byte for byte.
  service_.queue("login2", json::array({login_reply("Ana", "tok"), json{{"status", 401}}}));
  serve_progress();
  ASSERT_TRUE(sign_in());
  const std::string before = read();
  auto status = ra_status(host_);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->signed_in);
  EXPECT_EQ(status->display_name, "Ana");
  EXPECT_TRUE(status->game) << "the progress fetch still worked";
  EXPECT_EQ(read(), before) << "nothing was saved";
}

TEST_F(Commands, ARefreshDropsItsResultsWhenASignInStartedMeanwhile) {
  // In order: Ana's sign-in, the held refresh, then Bea's sign-in. The name Stale must never reach
  // the answer or the file.
  service_.queue("login2", json::array({login_reply("Ana", "tok"),
                                        json{{"hold", true}, {"body", login_reply("Stale", "tok")["body"]}},
                                        login_reply("Bea", "tok-b")}));
  serve_progress();
  ASSERT_TRUE(sign_in());
  auto refreshing = std::async(std::launch::async, [this] { return ra_status(host_); });
  // Bea may sign in only once the refresh is held; earlier, she could be given the reply meant for
  // it.
  ASSERT_TRUE(service_.wait_for_held(1));
  ASSERT_TRUE(sign_in("bea", "pw"));
  service_.release();
  auto status = refreshing.get();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(status->username, "bea");
  EXPECT_EQ(status->display_name, "Bea");
  EXPECT_FALSE(status->game);
  EXPECT_EQ(load_ra_config(file_).display_name, "Bea");
}

TEST_F(Commands, OptionsAndSignOutAnswerWithoutAGame) {
  // An empty User counts like a missing one: the display name becomes the username, as the
  // options' answer shows below.
  service_.queue("login2", json::array({login_reply("", "tok")}));
  serve_progress();
  ASSERT_TRUE(sign_in());
  auto options = ra_set_options(host_, true, false, true);
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->signed_in);
  EXPECT_FALSE(options->game);
  EXPECT_EQ(options->display_name, "ana");
  // One for the sign-in and one for the options; the sign-out below makes it 3.
  EXPECT_EQ(generation(), 2u);

  auto out = ra_logout(host_);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->signed_in);
  EXPECT_FALSE(out->game);
  EXPECT_TRUE(out->encore) << "the options stay";
  EXPECT_EQ(out->username, "");
  EXPECT_EQ(out->score, 0u);
  EXPECT_EQ(generation(), 3u);
  const RaConfig stored = load_ra_config(file_);
  EXPECT_EQ(stored.token, "");
  EXPECT_EQ(stored.username, "");
  EXPECT_NE(read().find("token_protected = \"\""), std::string::npos);

  // Signing out while signed out still saves and logs.
  fs::remove(file_);
  ASSERT_TRUE(ra_logout(host_));
  EXPECT_TRUE(fs::exists(file_));
  const auto lines = log();
  EXPECT_EQ(lines.back(), "retroachievements: signed out");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "retroachievements: signed out"), 2);
  // All three come from the sign-in: login2, patch and startsession. The options and both
  // sign-outs sent nothing.
  EXPECT_EQ(service_.requests().size(), 3u) << "the service is not told of a sign-out";
}

TEST_F(Commands, ACommandWhoseSaveFailsAnswersTheSaveErrorAndKeepsTheCounter) {
  // A plain file takes the name of the config folder, so the folder cannot be created and each
  // save fails.
  test::write_text(dir_ / "config", "a file where the folder goes");
  const auto options = ra_set_options(host_, true, true, true);
  ASSERT_FALSE(options);
  EXPECT_TRUE(options.error().starts_with("cannot create config folder: ")) << options.error();
  const auto out = ra_logout(host_);
  ASSERT_FALSE(out);
  // Options and sign-out raise the counter only once their save has worked, unlike a sign-in,
  // which raises it even when refused.
  EXPECT_EQ(generation(), 0u);
  EXPECT_TRUE(log().empty());
}

TEST_F(Commands, WithoutTheGameIdentityTheAccountShowsAndNoAchievementSetIsAskedFor) {
  state_.game = std::nullopt;
  // Progress replies stand ready although none should be fetched, so a stray request would be
  // answered and show up in the list checked at the end.
  serve_progress();
  // A standing reply rather than a queued one, as both the sign-in and the later refresh ask for
  // login2.
  service_.standing("login2", login_reply("Ana", "tok-1"));
  auto status = sign_in("ana", "pw");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->signed_in);
  EXPECT_EQ(status->display_name, "Ana");
  EXPECT_EQ(status->score, 100u);
  EXPECT_FALSE(status->game);
  EXPECT_FALSE(status->achievement_set);
  auto refreshed = ra_status(host_);
  ASSERT_TRUE(refreshed) << refreshed.error();
  EXPECT_TRUE(refreshed->signed_in);
  EXPECT_FALSE(refreshed->game);
  EXPECT_FALSE(refreshed->achievement_set);
  auto options = ra_set_options(host_, true, true, false);
  ASSERT_TRUE(options);
  EXPECT_FALSE(options->achievement_set);
  auto out = ra_logout(host_);
  ASSERT_TRUE(out);
  EXPECT_FALSE(out->achievement_set);

  // Only the sign-ins went out: no achievement set of some other game, no session.
  std::vector<std::string> asked;
  for (const auto& request : service_.requests()) asked.push_back(request["form"][0][1]);
  EXPECT_EQ(asked, (std::vector<std::string>{"login2", "login2"}));
  EXPECT_TRUE(ra_game_environment(load_ra_config(file_), dir_ / "cache", state_.game).empty());
}

}  // namespace
}  // namespace velorum::achievements
