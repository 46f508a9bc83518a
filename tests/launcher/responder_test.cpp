// A call's answer: sent once, whoever answers first, as JSON.
#include "launcher/webview/responder.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace velorum::launcher::webview {
namespace {

struct Sent {
  bool ok;
  std::string text;
};

TEST(Responder, OnlyTheFirstAnswerOfAllCopiesIsSent) {
  std::vector<Sent> sent;
  Responder responder([&](bool ok, std::string text) { sent.push_back({ok, std::move(text)}); });
  // The copy is made before any answer, yet it later reports the one given through the original:
  // copies share a single answered state.
  const Responder copy = responder;
  EXPECT_FALSE(copy.answered());
  responder.error("first");
  copy.ok("null");
  responder.error("third");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FALSE(sent[0].ok);
  EXPECT_EQ(sent[0].text, "\"first\"");
  EXPECT_TRUE(copy.answered());
}

TEST(Responder, ErrorTextsBecomeJsonStrings) {
  std::string text;
  // The byte ff is never valid UTF-8. It is sent as the replacement character U+FFFD, bytes EF BF
  // BD, so the answer stays valid JSON.
  Responder([&](bool, std::string t) { text = std::move(t); }).error("a \"quote\"\n\xff");
  EXPECT_EQ(text, "\"a \\\"quote\\\"\\n\xEF\xBF\xBD\"");
  EXPECT_EQ(command_not_found_text("Play"), "command Play not found");
}

TEST(Responder, ThreadsRacingToAnswerSendOnce) {
  std::atomic<int> sends = 0;
  Responder responder([&](bool, std::string) { ++sends; });
  std::vector<std::thread> threads;
  // Each thread answers through its own copy. The counter is atomic so that several sends, should
  // they happen, would be counted correctly.
  for (int i = 0; i < 8; ++i) threads.emplace_back([responder] { responder.ok("1"); });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(sends, 1);
}

}  // namespace
}  // namespace velorum::launcher::webview
