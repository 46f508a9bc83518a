// The launch plan as plain functions over tables of settings, displays,
// renderers and inherited environments.
#include <gtest/gtest.h>

#include <map>

#include "core/text.h"
#include "game/launch_plan.h"
#include "settings/gs_ini.h"

namespace velorum::game {
namespace {

using Values = std::map<std::string, std::string>;

// An empty gs map stands for a player who has stored no renderer values, which leaves the INI to
// follow the launcher's own settings.
settings::Settings settings_of(Values values, Values gs = {}) {
  settings::Settings settings;
  settings.values = std::move(values);
  settings.gs = std::move(gs);
  return settings;
}

const updates::InstalledRenderer kRenderer{"/opt/velorum/data/gs/1.2.5/kz7-gs", std::string(64, 'a'), {1, 2, 5}};

// Fixed folders keep the result the same on every call, so a test can call this again to work out
// the expected paths.
GsSessionPaths gs_paths() {
  return gs_session_paths(kRenderer, "/data/gs", "/data/sessions/session-1700000000", "/data/Textures");
}

const LaunchPaths kPaths{"/game/kz7vulkan", "/data/prepared/SCUS_900.00", "/data/disc/Trackfire.iso",
                         "/data/runtime/card.ps2", "/data/sessions/session-1700000000"};

// Unescaped, the name reads \\.\DISPLAY2. The size differs from the 1920 x 1080 used without a
// target, so a plan that ignored the target would show.
const settings::DisplayTarget kWide{"\\\\.\\DISPLAY2", 2560, 1440};

// A map keeps one entry per name, so a variable listed twice in the pairs makes the map smaller
// than the list. The plan test compares the two sizes for that reason.
std::map<std::string, std::string> env_map(const EnvPairs& pairs) { return {pairs.begin(), pairs.end()}; }

// value() throws when the plan is refused, so this serves only combinations that the display plan
// accepts. The refused case below gives its factor as a plain number instead.
std::uint32_t factor(std::uint32_t width, std::uint32_t height, std::uint32_t scale) {
  return settings::make_display_plan(width, height, scale, settings::kMaxInternalFactor).value().internal_factor;
}

TEST(LaunchPlan, RenderScaleAndTargetGiveTheDisplayPlan) {
  struct Case {
    std::optional<std::string> scale;
    std::optional<settings::DisplayTarget> target;
    std::uint32_t expected;
  };
  // A leading plus is accepted, while a percent sign, letters, an empty text, a minus or a lone
  // plus all give 100 %. 4294967296 is 2^32, one more than 32 unsigned bits can hold, and it must
  // fall back too rather than wrap to 0.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, factor(1920, 1080, 100)},
      {"+125", std::nullopt, factor(1920, 1080, 125)},
      {"125%", std::nullopt, factor(1920, 1080, 100)},
      {"abc", std::nullopt, factor(1920, 1080, 100)},
      {"", std::nullopt, factor(1920, 1080, 100)},
      {"-50", std::nullopt, factor(1920, 1080, 100)},
      {"+", std::nullopt, factor(1920, 1080, 100)},
      {"4294967296", std::nullopt, factor(1920, 1080, 100)},
      {"150", kWide, factor(2560, 1440, 150)},
      // Refused: the start falls back to 1920 x 1080 at 100 %, whatever the target.
      {"300", kWide, 3},
  };
  for (const auto& c : cases) {
    Values values;
    if (c.scale) values["render_scale"] = *c.scale;
    const auto plan = launch_display_plan(settings_of(values), c.target);
    EXPECT_EQ(plan.internal_factor, c.expected) << c.scale.value_or("<missing>");
  }
  // Ties the fallback to a literal. Most rows compare the plan with factor(), which uses the same
  // display plan code, so a shared change in that code would otherwise go unnoticed.
  EXPECT_EQ(factor(1920, 1080, 100), 3u);
}

TEST(LaunchPlan, EnvironmentFollowsTheLauncherValues) {
  struct Case {
    Values values;
    std::map<std::string, std::string> expected;  // "" value: the variable is absent
  };
  // Values match by exact text: "Off" is not "off" and gives the default fifo, "On" leaves
  // fullscreen at 0, and "0100" or "100 " with its trailing space turns no check on. With async_gs
  // on, KZ7_GS_SYNC is left out altogether instead of being set to 0.
  const std::vector<Case> cases{
      {{},
       {{"KZ7_FULLSCREEN", "0"},
        {"KZ7_PRESENT_MODE", "fifo"},
        {"KZ7_GS_SYNC", "1"},
        {"KZ7_PERF", ""},
        {"KZ7_VU0_VERIFY", ""}}},
      {{{"vsync", "off"}, {"fullscreen", "on"}}, {{"KZ7_PRESENT_MODE", "immediate"}, {"KZ7_FULLSCREEN", "1"}}},
      {{{"vsync", "fast"}}, {{"KZ7_PRESENT_MODE", "mailbox"}}},
      {{{"vsync", "Off"}, {"fullscreen", "On"}}, {{"KZ7_PRESENT_MODE", "fifo"}, {"KZ7_FULLSCREEN", "0"}}},
      {{{"async_gs", "on"}, {"performance_report", "on"}}, {{"KZ7_GS_SYNC", ""}, {"KZ7_PERF", "1"}}},
      {{{"performance_report", "On"}}, {{"KZ7_PERF", ""}}},
      {{{"check_vu_code", "100"}}, {{"KZ7_VU0_VERIFY", "100"}, {"KZ7_VU1_VERIFY", "100"}}},
      {{{"check_vu_code", "1000"}}, {{"KZ7_VU0_VERIFY", "1000"}, {"KZ7_VU1_VERIFY", "1000"}}},
      {{{"check_vu_code", "0100"}}, {{"KZ7_VU0_VERIFY", ""}, {"KZ7_VU1_VERIFY", ""}}},
      {{{"check_vu_code", "100 "}}, {{"KZ7_VU0_VERIFY", ""}}},
      {{{"check_vu_code", "off"}}, {{"KZ7_VU1_VERIFY", ""}}},
  };
  for (const auto& c : cases) {
    const auto env = env_map(game_environment(settings_of(c.values), gs_paths()));
    for (const auto& [name, value] : c.expected) {
      if (value.empty()) {
        EXPECT_FALSE(env.contains(name)) << name;
      } else {
        // The count comes first because at() throws on a missing name; "<absent>" turns that into
        // an ordinary mismatch that names the variable.
        EXPECT_EQ(env.count(name) ? env.at(name) : "<absent>", value) << name;
      }
    }
    // The fixed ones, always.
    EXPECT_EQ(env.at("KZ7_DISPLAY_ASPECT"), "auto");
    EXPECT_EQ(env.at("KZ7_FORCE_480P"), "1");
    EXPECT_EQ(env.at("KZ7_FORCE_WIDESCREEN"), "1");
    EXPECT_EQ(env.at("KZ7_RENDERER"), "pcsx2");
    EXPECT_EQ(env.at("PS2_GS"), "gpu");
    // The renderer's path, its hash and the INI path must pass through unchanged, whatever the
    // launcher settings of the row are.
    EXPECT_EQ(env.at("KZ7_GS_PROCESS"), core::path_text(kRenderer.program));
    EXPECT_EQ(env.at("KZ7_GS_PROCESS_SHA256"), kRenderer.sha256);
    EXPECT_EQ(env.at("KZ7_GS_CONFIG"), core::path_text(gs_paths().ini));
  }
}

TEST(LaunchPlan, ThePlanHoldsElevenArgumentsTheSortedEnvironmentAndTheNamesToRemove) {
  // The names probe the edges of the removal rule. "KZ7" lacks the underscore and "kz7_lower" the
  // capitals, so both stay, while the bare prefix "PS2_" goes. KZ7_ASPECT_FOV_EXTRA is spared by
  // its whole name, so the same name with a 2 after it still goes. KZ7_PERF comes twice.
  const std::vector<std::string> inherited{"PATH",
                                           "KZ7_FULLSCREEN",
                                           "PS2_GS",
                                           "kz7_lower",
                                           "KZ7",
                                           "PS2_",
                                           "KZ7_ASPECT_FOV_EXTRA",
                                           "KZ7_ASPECT_FOV_EXTRA2",
                                           "KZ7_PERF",
                                           "KZ7_CONTROLS_FILE",
                                           "KZ7_PERF"};
  for (const auto& target : {std::optional<settings::DisplayTarget>(), std::optional(kWide)}) {
    const auto plan = build_launch_plan(kPaths, settings_of({{"vsync", "fast"}}), gs_paths(), target, inherited);
    EXPECT_EQ(plan.args, (std::vector<std::string>{core::path_text(kPaths.elf_file), "--ntsc", "--disc",
                                                   core::path_text(kPaths.disc_image), "--frames", "0", "--memcard",
                                                   core::path_text(kPaths.memory_card), "--misses",
                                                   core::path_text(kPaths.session / "misses.txt"), "--window"}));
    // Sorted, with KZ7_PERF once although it was inherited twice. KZ7_FULLSCREEN is removed even
    // though the plan sets it again, so the inherited value cannot survive beside the new one.
    EXPECT_EQ(plan.env_remove, (std::vector<std::string>{"KZ7_ASPECT_FOV_EXTRA2", "KZ7_CONTROLS_FILE", "KZ7_FULLSCREEN",
                                                         "KZ7_PERF", "PS2_", "PS2_GS"}));
    EXPECT_TRUE(std::is_sorted(plan.env.begin(), plan.env.end()));
    const auto env = env_map(plan.env);
    // Equal sizes prove that no variable is set twice; being sorted alone would still allow
    // neighbours with the same name.
    EXPECT_EQ(env.size(), plan.env.size());
    if (target) {
      EXPECT_EQ(env.at("KZ7_MONITOR"), "\\\\.\\DISPLAY2");
      EXPECT_EQ(env.at("KZ7_OUTPUT_SIZE"), "2560x1440");
    } else {
      // Without a target both variables are missing rather than empty.
      EXPECT_FALSE(env.contains("KZ7_MONITOR"));
      EXPECT_FALSE(env.contains("KZ7_OUTPUT_SIZE"));
    }
    EXPECT_EQ(plan.program, kPaths.program);
    EXPECT_EQ(plan.working_dir, kPaths.session);
    EXPECT_EQ(plan.game_log, kPaths.session / "game.log");
    EXPECT_EQ(plan.misses, kPaths.session / "misses.txt");
  }
  EXPECT_EQ(display_environment(kWide),
            (EnvPairs{{"KZ7_MONITOR", "\\\\.\\DISPLAY2"}, {"KZ7_OUTPUT_SIZE", "2560x1440"}}));
}

TEST(LaunchPlan, TheIniTakesThePlansFactorAndTheVsyncValuesUnlessStored) {
  struct Case {
    Values values;
    Values gs;
    Values expected;  // the renderer values the INI must be made from
  };
  // Upscale 3 is the factor for 1920 x 1080 at 100 %. It replaces even a stored 8, and a render
  // scale of 300 is refused and ends at 3 as well. Of the vsync settings, "off" clears only vsync
  // and "fast" clears only mailbox; "on" and a missing value leave both true.
  const std::vector<Case> cases{
      {{{"vsync", "off"}}, {}, {{"upscale", "3"}, {"vsync", "false"}, {"mailbox", "true"}}},
      {{{"vsync", "fast"}}, {}, {{"upscale", "3"}, {"vsync", "true"}, {"mailbox", "false"}}},
      {{{"vsync", "on"}}, {}, {{"upscale", "3"}, {"vsync", "true"}, {"mailbox", "true"}}},
      {{}, {}, {{"upscale", "3"}, {"vsync", "true"}, {"mailbox", "true"}}},
      // Stored renderer values stay, but for the factor, which is the plan's.
      {{{"vsync", "off"}},
       {{"vsync", "true"}, {"mailbox", "false"}, {"upscale", "8"}},
       {{"upscale", "3"}, {"vsync", "true"}, {"mailbox", "false"}}},
      {{{"render_scale", "300"}}, {}, {{"upscale", "3"}, {"vsync", "true"}, {"mailbox", "true"}}},
  };
  const settings::GsValues folders{{"cache_folder", core::path_text(gs_paths().cache)},
                                   {"data_root", core::path_text(gs_paths().data)},
                                   {"textures_folder", core::path_text(gs_paths().textures)}};
  for (const auto& c : cases) {
    auto text = build_gs_ini_settings(settings_of(c.values, c.gs), gs_paths(), std::nullopt);
    ASSERT_TRUE(text) << text.error();
    // Starts from the stored values and lays the row's expectations over them, so a stored value
    // that the row does not mention would have to reach the INI too.
    settings::GsValues expected(c.gs.begin(), c.gs.end());
    for (const auto& [id, value] : c.expected) expected[id] = value;
    EXPECT_EQ(*text, settings::gs_ini_text(expected, folders).value());
  }
  // The newlines on both sides make the search match a whole line, so a factor of 4 would not be
  // found in a line that ends in 40.
  const auto scaled = build_gs_ini_settings(settings_of({{"render_scale", "+150"}}), gs_paths(), kWide).value();
  EXPECT_NE(scaled.find("\nupscale_multiplier = " + std::to_string(factor(2560, 1440, 150)) + "\n"), std::string::npos);
}

TEST(LaunchPlan, RendererTexts) {
  const std::filesystem::path logs = "/data/logs";
  const auto missing = require_renderer(std::nullopt, logs);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "GSdx could not run the game: GSdx is not installed yet. Check your internet connection and try again. "
            "Details are in the log folder: " +
                core::path_text(logs) + ".");
  // An installed renderer comes back as it was given; the log folder matters only for the error
  // text.
  EXPECT_EQ(require_renderer(kRenderer, logs).value(), kRenderer);
  EXPECT_TRUE(renderer_failure_message("GSdx stopped while playing", logs)
                  .starts_with("GSdx could not run the game: GSdx stopped while playing. "));
}

}  // namespace
}  // namespace velorum::game
