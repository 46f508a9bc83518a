// Reading a command call from the page: its shape, and the limits that stop a
// huge or deeply nested message before anything walks it.
#include "launcher/webview/message.h"

#include <gtest/gtest.h>

#include <string>

namespace velorum::launcher::webview {
namespace {

using nlohmann::json;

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

  auto bare = read_command_message(R"({"cmd":"play"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());
}

TEST(CommandMessage, ShapesThatAreNoCallAreRefused) {
  for (const std::string_view text : {"", "[]", R"("play")", R"({"args":{}})", R"({"cmd":1})", R"({"cmd":"pl)",
                                      R"({"cmd":"play","cmd":"stop_game"} x)"}) {
    auto call = read_command_message(text);
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error(), "malformed command message") << text;
  }
}

TEST(CommandMessage, NestingIsCountedWithoutParsing) {
  EXPECT_EQ(json_nesting_depth("", 64), 0u);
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
  ASSERT_TRUE(deepest_allowed) << deepest_allowed.error();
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
  std::string at_limit = head + std::string(kMaxMessageBytes - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at_limit.size(), kMaxMessageBytes);
  EXPECT_TRUE(read_command_message(at_limit));
  at_limit.insert(head.size(), "a");
  auto over = read_command_message(at_limit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "command message refused: 1048577 bytes, at most 1048576 are read");
}

}  // namespace
}  // namespace velorum::launcher::webview
