#include "platform/setup_start.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/process_info.h"
#include "test_support.h"

namespace velorum::platform {
namespace {

// A starter whose three ways answer as told and record what was tried.
struct ScriptedStarter {
  std::expected<void, std::uint32_t> elevated;
  std::expected<void, std::string> direct;
  std::expected<void, std::string> explorer;
  std::vector<std::string> tried;
  std::vector<std::string> log;

  std::expected<SetupStartMode, std::string> run(const HeldProgram& setup, const std::vector<std::string>& arguments) {
    SetupStarter starter{[this](const HeldProgram&, const std::vector<std::string>&) {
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
    return start_setup_with_fallbacks(setup, arguments, starter,
                                      [this](std::string_view line) { log.emplace_back(line); });
  }
};

class SetupFallbacks : public test::TempDir {
 protected:
  const HeldProgram& setup() {
    if (!held_) {
      std::ofstream(dir() / "setup.exe", std::ios::binary) << "MZ";
      auto held = HeldProgram::hold(dir() / "setup.exe");
      EXPECT_TRUE(held) << held.error();
      held_.emplace(std::move(*held));
    }
    return *held_;
  }
  std::optional<HeldProgram> held_;
};

TEST_F(SetupFallbacks, AnElevatedStartEndsTheSearch) {
  ScriptedStarter s{{}, {}, {}};
  EXPECT_EQ(s.run(setup(), {"/S"}), SetupStartMode::Elevated);
  EXPECT_EQ(s.tried, std::vector<std::string>{"elevated"});
  EXPECT_TRUE(s.log.empty());
}

TEST_F(SetupFallbacks, ADeclinedPromptIsFinal) {
  ScriptedStarter s{std::unexpected(kElevationDeclined), {}, {}};
  auto result = s.run(setup(), {"/S"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The administrator prompt was declined, so Velorum was not updated.");
  EXPECT_EQ(s.tried, std::vector<std::string>{"elevated"});
  EXPECT_TRUE(s.log.empty());
}

// A granted elevation whose setup could not run says so, not a system error.
TEST_F(SetupFallbacks, OtherElevationFailuresFallBackToADirectStart) {
  const std::pair<std::uint32_t, std::string> cases[] = {
      {5u, "the elevated start of the setup failed (Win32 error 5); trying a direct start"},
      {kElevatedSetupNotRun,
       "the elevated start of the setup failed (the system would not run the checked setup program from memory); "
       "trying a direct start"},
  };
  for (const auto& [code, line] : cases) {
    ScriptedStarter s{std::unexpected(code), {}, {}};
    EXPECT_EQ(s.run(setup(), {}), SetupStartMode::OutsideJob);
    EXPECT_EQ(s.tried, (std::vector<std::string>{"elevated", "direct"}));
    EXPECT_EQ(s.log, std::vector<std::string>{line});
  }
}

TEST_F(SetupFallbacks, ExplorerIsTheLastWayAndCannotPassArguments) {
  ScriptedStarter with_args{std::unexpected(2u), std::unexpected(std::string("denied")), {}};
  EXPECT_EQ(with_args.run(setup(), {"/S", "/UPDATE"}), SetupStartMode::Explorer);
  EXPECT_EQ(with_args.tried, (std::vector<std::string>{"elevated", "direct", "explorer"}));
  EXPECT_EQ(with_args.log, (std::vector<std::string>{
                               "the elevated start of the setup failed (Win32 error 2); trying a direct start",
                               "setup could not start directly (denied); asking Explorer to start it",
                               "Explorer cannot pass the setup arguments, so this update shows the setup pages"}));

  ScriptedStarter without_args{std::unexpected(2u), std::unexpected(std::string("denied")), {}};
  EXPECT_EQ(without_args.run(setup(), {}), SetupStartMode::Explorer);
  EXPECT_EQ(without_args.log.size(), 2u);
}

TEST_F(SetupFallbacks, AllWaysFailing) {
  ScriptedStarter s{std::unexpected(2u), std::unexpected(std::string("a")), std::unexpected(std::string("b"))};
  auto result = s.run(setup(), {});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "could not start the setup: b");
}

// The installer takes everything after a last "/D=" as its folder, quotes
// included, so that one goes last and as it is; the others are quoted as the
// C runtime splits a command line.
TEST(SetupParameters, TheFolderArgumentGoesLastAndUnquoted) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"/S", "/UPDATE", "/D=C:\\Program Files\\Velorum"}, "/S /UPDATE /D=C:\\Program Files\\Velorum"},
      {{"/S", "/UPDATE", "/D=C:\\Games\\Velorum"}, "/S /UPDATE /D=C:\\Games\\Velorum"},
      {{"/S", "/UPDATE", "/D=C:\\my games\\Velorum\\"}, "/S /UPDATE /D=C:\\my games\\Velorum\\"},
      {{"/D=C:\\my games", "/S"}, "\"/D=C:\\my games\" /S"},
      {{"a b", "say \"hi\"", "end\\"}, "\"a b\" \"say \\\"hi\\\"\" end\\"},
      {{"with\\ blank\\", ""}, "\"with\\ blank\\\\\" \"\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setup_parameter_text(c.arguments), c.text) << ::testing::PrintToString(c.arguments);
}

// The launcher is closed to its own user exactly while one is alive (on
// Windows it changes nothing).
TEST(ClosedToSameUser, ClosesTheLauncherOnlyWhileItLives) {
  ASSERT_TRUE(open_to_same_user());
  {
    const ClosedToSameUser closed;
#ifdef _WIN32
    EXPECT_TRUE(open_to_same_user());
#else
    EXPECT_FALSE(open_to_same_user());
#endif
  }
  EXPECT_TRUE(open_to_same_user());
}

}  // namespace
}  // namespace velorum::platform
