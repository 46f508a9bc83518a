// Reading a command call from the page: its shape, and the limits that stop a
// huge or deeply nested message before anything walks it.
#include "launcher/webview/message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher/webview/bridge_script.h"

namespace velorum::launcher::webview {
namespace {

using nlohmann::json;

// Puts all openings before all closings with nothing between them: nested(2) gives "[[]]". With an
// opening such as {"k": the innermost value is missing, so the result has the depth asked for but
// is not valid JSON.
std::string nested(std::size_t levels, std::string_view open = "[", std::string_view close = "]") {
  std::string text;
  text.reserve(levels * 2);
  for (std::size_t i = 0; i < levels; ++i) text += open;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

TEST(CommandMessage, TakesTheNameAndTheArguments) {
  auto call = read_command_message(R"({"cmd":"set_setting","args":{"id":"x","value":[1,{"a":null}]}})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "set_setting");
  EXPECT_EQ(call->args, json::parse(R"({"id":"x","value":[1,{"a":null}]})"));

  // A call without "args" is valid and gets an empty object, so a handler can look up arguments
  // without checking for null first.
  auto bare = read_command_message(R"({"cmd":"play"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());
}

TEST(CommandMessage, ShapesThatAreNoCallAreRefused) {
  // The list covers empty text, JSON that is no object, a missing or non-text command name, a
  // string cut short, and text after the closing brace. All share one error message.
  for (const std::string_view text : {"", "[]", R"("play")", R"({"args":{}})", R"({"cmd":1})", R"({"cmd":"pl)",
                                      R"({"cmd":"play","cmd":"stop_game"} x)"}) {
    auto call = read_command_message(text);
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error(), "malformed command message") << text;
  }
}

TEST(CommandMessage, NestingIsCountedWithoutParsing) {
  EXPECT_EQ(json_nesting_depth("", 64), 0u);
  // The brace, the bracket after "a", the inner brace and the bracket after "b" make 4. The later
  // object under "c" only reaches 2, so the result is the deepest point and not the number of
  // brackets.
  EXPECT_EQ(json_nesting_depth(R"({"a":[1,{"b":[]}],"c":{}})", 64), 4u);
  // Brackets inside strings, escaped quotes included, are text.
  EXPECT_EQ(json_nesting_depth(R"({"a":"[[[{\"[[["})", 64), 1u);
  // The count stops just past the limit, however deep the text goes.
  EXPECT_EQ(json_nesting_depth(nested(1'000'000), 64), 65u);
}

TEST(CommandMessage, DeepMessagesAreRefusedAtTheLimit) {
  const auto with_value = [](std::string_view value) {
    return std::string(R"({"cmd":"set_setting","args":{"id":"x","value":)") + std::string(value) + "}}";
  };
  // The message's own object and its arguments take two levels.
  auto deepest_allowed = read_command_message(with_value(nested(kMaxMessageDepth - 2)));
  // With the limit of 64, 62 nested arrays plus the two outer objects make exactly 64 levels,
  // which still pass.
  ASSERT_TRUE(deepest_allowed) << deepest_allowed.error();
  // Here 63 levels plus 2 make 65. The innermost "k" has no value, so a parser would call the text
  // malformed; the depth error shows that the levels are counted before any parsing.
  auto one_more = read_command_message(with_value(nested(kMaxMessageDepth - 1, R"({"k":)", "}")));
  ASSERT_FALSE(one_more);
  EXPECT_EQ(one_more.error(), "command message refused: nested deeper than 64 levels");
  // Deep enough to overflow the stack of anything that recurses per level.
  auto very_deep = read_command_message(with_value(nested(200'000)));
  ASSERT_FALSE(very_deep);
  EXPECT_EQ(very_deep.error(), "command message refused: nested deeper than 64 levels");
}

TEST(CommandMessage, HugeMessagesAreRefusedAtTheLimit) {
  const std::string head = R"({"cmd":"x","args":{"t":")", tail = "\"}}";
  // The head has 24 characters and the tail 3, so 1,048,549 letters of padding bring the message
  // to exactly 1,048,576 bytes.
  std::string at_limit = head + std::string(kMaxMessageBytes - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_limit.size(), kMaxMessageBytes);
  EXPECT_TRUE(read_command_message(at_limit));
  // The extra letter goes inside the string value, so the message stays valid JSON and only its
  // size can be the cause of the refusal.
  at_limit.insert(head.size(), "a");
  auto over = read_command_message(at_limit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "command message refused: 1048577 bytes, at most 1048576 are read");
}

// The launcher's side of the bridge, the same for every engine: what reaches
// the invoke handler and what the page gets back.
struct Delivered {
  std::vector<std::string> invoked;  // command and its arguments' text
  // Stays empty when nothing answered, which a test can tell apart from an answer that reports an
  // error.
  std::optional<std::pair<bool, std::string>> answer;
};

// Runs one message through deliver_command with a window that permits only ui_ready and
// set_setting. With handler_takes false the handler records the call but declines it without
// answering, so any answer then comes from deliver_command.
Delivered deliver(std::string_view text, bool handler_takes = true) {
  Delivered out;
  const WindowConfig window{.label = "main", .permissions = {"ui_ready", "set_setting"}};
  InvokeHandler invoke = [&](Invocation& call) {
    out.invoked.push_back(call.command + " " + call.args.dump() + " " + call.window);
    if (handler_takes) call.responder.ok("null");
    return handler_takes;
  };
  // Both callbacks hold `out` by reference, so the answer has to arrive before this function
  // returns, as it does when the handler answers inside the call.
  Responder responder([&](bool ok, std::string json) { out.answer.emplace(ok, std::move(json)); });
  deliver_command(text, window, invoke, App(nullptr), responder);
  return out;
}

TEST(PageBridge, APermittedCallReachesTheHandlerWithItsArguments) {
  auto out = deliver(R"({"cmd":"set_setting","args":{"id":"vsync","value":"on"}})");
  EXPECT_EQ(out.invoked, std::vector<std::string>{R"(set_setting {"id":"vsync","value":"on"} main)"});
  EXPECT_EQ(out.answer, std::make_pair(true, std::string("null")));
}

// Covers a command the window does not permit, a plugin-style name, and text that is no message.
// In each case the page gets an error and the handler records nothing.
TEST(PageBridge, RefusedCallsNeverReachTheHandler) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"cmd":"play","args":{}})", "command play not allowed on window main"},
      {R"({"cmd":"plugin:window|close"})", "command plugin:window|close not allowed on window main"},
      {"not json", "malformed command message"},
  };
  for (const auto& c : cases) {
    auto out = deliver(c.text);
    EXPECT_TRUE(out.invoked.empty()) << c.text;
    ASSERT_TRUE(out.answer) << c.text;
    EXPECT_FALSE(out.answer->first) << c.text;
    // The error travels as JSON text, quotes included, so it is parsed before it is compared with
    // the plain message.
    EXPECT_EQ(json::parse(out.answer->second), std::string(c.error)) << c.text;
  }
}

TEST(PageBridge, APermittedCallNoHandlerTakesIsAnsweredNotFound) {
  auto out = deliver(R"({"cmd":"ui_ready"})", false);
  // The handler did see the call, so the error below comes from its declining and not from a
  // missing permission.
  EXPECT_EQ(out.invoked.size(), 1u);
  ASSERT_TRUE(out.answer);
  EXPECT_FALSE(out.answer->first);
  EXPECT_EQ(json::parse(out.answer->second), command_not_found_text("ui_ready"));
}

TEST(PageBridge, RepliesAndEventsHaveTheShapeTheScriptReads) {
  // The third part is already JSON text and goes in as it stands: an object stays an object, and
  // an error string keeps its own quotes.
  EXPECT_EQ(reply_object(true, R"({"a":1})"), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(reply_object(false, R"("no disc")"), R"({"ok":false,"error":"no disc"})");
  EXPECT_EQ(numbered_reply(7, true, "null"), R"({"id":7,"ok":true,"value":null})");
  EXPECT_EQ(numbered_reply(8, false, R"("x")"), R"({"id":8,"ok":false,"error":"x"})");
  // Text that is not UTF-8 still makes a script the page can run.
  EXPECT_EQ(event_dispatch_script("game-state", {{"running", false}, {"message", "\xff"}}),
            "window.__VELORUM_BRIDGE__&&window.__VELORUM_BRIDGE__.__dispatch(\"game-state\","
            "{\"message\":\"\xef\xbf\xbd\",\"running\":false})");
}

TEST(PageBridge, NumberedCallsAreSplitAtTheFirstSpace) {
  auto call = numbered_call(R"(12 {"cmd":"ui_ready","args":{"a":"b c"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 12u);
  // Only the first space separates the number from the message, so the space inside "b c"
  // survives.
  EXPECT_EQ(call->text, R"({"cmd":"ui_ready","args":{"a":"b c"}})");
  // A number followed by a space is enough for a numbered call. Its text is empty, and refusing
  // that is left to the reading of the message.
  EXPECT_EQ(numbered_call("3 ")->text, "");
  // Refused are a missing space, a missing number, a sign or letter in the number, and a 23-digit
  // number, which is too large for 64 bits.
  for (const std::string_view bad : {"", "12", " 12 {}", "x2 {}", "-1 {}", "1x {}", "99999999999999999999999 {}"}) {
    EXPECT_FALSE(numbered_call(bad)) << bad;
  }
}

TEST(PageBridge, EveryEngineScriptSharesTheContract) {
  // The engines' scripts differ only in how `channel` is made.
  for (const std::string_view script : {kBridgeScript, kWebView2BridgeScript}) {
    // Each script has to be the shared head, its own `channel` line directly after it, and the
    // shared body at the end, so a change to the shared parts reaches both engines.
    EXPECT_TRUE(script.starts_with(bridge_parts::kHead));
    EXPECT_TRUE(script.ends_with(bridge_parts::kBody));
    EXPECT_TRUE(script.substr(bridge_parts::kHead.size()).starts_with("  const channel = "));
  }
  // The channel object is the engine's own, so a script handed to the wrong engine would find no
  // object to send through.
  EXPECT_NE(kBridgeScript.find("window.webkit.messageHandlers.velorum"), std::string_view::npos);
  EXPECT_NE(kWebView2BridgeScript.find("window.chrome.webview"), std::string_view::npos);
}

}  // namespace
}  // namespace velorum::launcher::webview
