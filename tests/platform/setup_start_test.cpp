#include "platform/setup_start.h"

#include <gtest/gtest.h>

namespace velorum::platform {
namespace {

// A starter whose three ways answer as told and record what was tried.
struct ScriptedStarter {
  std::expected<void, std::uint32_t> elevated;
  std::expected<void, std::string> direct;
  std::expected<void, std::string> explorer;
  std::vector<std::string> tried;
  std::vector<std::string> log;

  std::expected<SetupStartMode, std::string> run(const std::vector<std::string>& arguments) {
    SetupStarter starter{[this](const std::filesystem::path&, const std::vector<std::string>&) {
                           tried.push_back("elevated");
                           return elevated;
                         },
                         [this](const std::filesystem::path&, const std::vector<std::string>&) {
                           tried.push_back("direct");
                           return direct;
                         },
                         [this](const std::filesystem::path&) {
                           tried.push_back("explorer");
                           return explorer;
                         }};
    return start_setup_with_fallbacks("setup.exe", arguments, starter,
                                      [this](std::string_view line) { log.emplace_back(line); });
  }
};

TEST(SetupFallbacks, AnElevatedStartEndsTheSearch) {
  ScriptedStarter s{{}, {}, {}};
  EXPECT_EQ(s.run({"/S"}), SetupStartMode::Elevated);
  EXPECT_EQ(s.tried, std::vector<std::string>{"elevated"});
  EXPECT_TRUE(s.log.empty());
}

TEST(SetupFallbacks, ADeclinedPromptIsFinal) {
  ScriptedStarter s{std::unexpected(kElevationDeclined), {}, {}};
  auto result = s.run({"/S"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The administrator prompt was declined, so Velorum was not updated.");
  EXPECT_EQ(s.tried, std::vector<std::string>{"elevated"});
  EXPECT_TRUE(s.log.empty());
}

TEST(SetupFallbacks, OtherElevationFailuresFallBackToADirectStart) {
  ScriptedStarter s{std::unexpected(5u), {}, {}};
  EXPECT_EQ(s.run({}), SetupStartMode::OutsideJob);
  EXPECT_EQ(s.log,
            std::vector<std::string>{"the elevated start of the setup failed (Win32 error 5); trying a direct start"});
}

TEST(SetupFallbacks, ExplorerIsTheLastWayAndCannotPassArguments) {
  ScriptedStarter with_args{std::unexpected(2u), std::unexpected(std::string("denied")), {}};
  EXPECT_EQ(with_args.run({"/S", "/UPDATE"}), SetupStartMode::Explorer);
  EXPECT_EQ(with_args.tried, (std::vector<std::string>{"elevated", "direct", "explorer"}));
  EXPECT_EQ(with_args.log, (std::vector<std::string>{
                               "the elevated start of the setup failed (Win32 error 2); trying a direct start",
                               "setup could not start directly (denied); asking Explorer to start it",
                               "Explorer cannot pass the setup arguments, so this update shows the setup pages"}));

  ScriptedStarter without_args{std::unexpected(2u), std::unexpected(std::string("denied")), {}};
  EXPECT_EQ(without_args.run({}), SetupStartMode::Explorer);
  EXPECT_EQ(without_args.log.size(), 2u);
}

TEST(SetupFallbacks, AllWaysFailing) {
  ScriptedStarter s{std::unexpected(2u), std::unexpected(std::string("a")), std::unexpected(std::string("b"))};
  auto result = s.run({});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not start the setup: b");
}

}  // namespace
}  // namespace velorum::platform
