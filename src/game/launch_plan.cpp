/*
 * Works out what one start of the game needs as plain values: program, arguments, environment,
 * folders and the renderer's INI text. The stored settings and the display target go in.
 * gs_session_paths comes first, because both the INI text and the environment point at its paths.
 * build_launch_plan then joins the environment parts, sorts them and fills the LaunchPlan. Files
 * are not written here and no process is started, so the caller must write the INI to the path the
 * environment names.
 */
#include "game/launch_plan.h"

#include <algorithm>
#include <charconv>
#include <map>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/process_info.h"
#include "settings/gs_ini.h"

namespace velorum::game {

namespace {

// The stored launcher value; a missing id is none (never its row's default).
std::optional<std::string> stored(const settings::Settings& settings, std::string_view id) {
  if (auto it = settings.values.find(std::string(id)); it != settings.values.end()) return it->second;
  return std::nullopt;
}

// A missing id compares unequal to "on" and so counts as off.
bool is_on(const settings::Settings& settings, std::string_view id) { return stored(settings, id) == "on"; }

// An optional "+", then decimal digits that fit 32 bits; else 100.
std::uint32_t render_scale_of(const settings::Settings& settings) {
  // The string needs a name of its own, as the view below points into it.
  const std::string stored_text = stored(settings, "render_scale").value_or("100");
  std::string_view text = stored_text;
  // from_chars takes no leading "+", so one is removed by hand: "+150" gives 150, while "++150"
  // still has a "+" left and gives 100.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t value = 0;
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return 100;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Digits alone can still be too large: 4294967296 is one above the 32-bit range, sets the error
  // and gives 100. A stored "0" passes as 0 and is left to make_display_plan to judge.
  if (error != std::errc() || end != text.data() + text.size()) return 100;
  return value;
}

std::string present_mode(const std::optional<std::string>& vsync) {
  if (vsync == "off") return "immediate";
  if (vsync == "fast") return "mailbox";
  // A missing vsync value and any other text end up here too.
  return "fifo";
}

}  // namespace

std::string game_program_name() { return platform::program_file_name("kz7vulkan"); }

GsSessionPaths gs_session_paths(const updates::InstalledRenderer& renderer, const fs::path& gs_folder,
                                const fs::path& session, const fs::path& textures) {
  // The INI lies in the session folder, so each start has its own, while cache and data lie under
  // gs_folder and are shared between starts.
  return {.program = renderer.program,
          .sha256 = renderer.sha256,
          .ini = session / "kz7-gs.ini",
          .cache = gs_folder / "cache",
          .data = gs_folder / "data",
          .textures = textures};
}

settings::DisplayPlan launch_display_plan(const settings::Settings& settings,
                                          const std::optional<settings::DisplayTarget>& target) {
  const std::uint32_t width = target ? target->width : 1920;
  const std::uint32_t height = target ? target->height : 1080;
  // The scale is the player's, so the plan can be refused even with a good target. The fallback
  // drops the target's size as well as the scale, and an empty DisplayPlan is the last resort that
  // lets this function return without an error.
  if (auto plan = settings::make_display_plan(width, height, render_scale_of(settings), settings::kMaxInternalFactor))
    return *plan;
  return settings::make_display_plan(1920, 1080, 100, settings::kMaxInternalFactor).value_or(settings::DisplayPlan{});
}

std::expected<std::string, std::string> build_gs_ini_settings(const settings::Settings& settings,
                                                              const GsSessionPaths& paths,
                                                              const std::optional<settings::DisplayTarget>& target) {
  settings::GsValues renderer(settings.gs.begin(), settings.gs.end());
  // The factor from the display plan replaces any "upscale" among the stored renderer values, so
  // the INI agrees with the plan that play logs.
  renderer["upscale"] = std::to_string(launch_display_plan(settings, target).internal_factor);
  const auto vsync = stored(settings, "vsync");
  // try_emplace leaves a value already present in settings.gs as it is; the launcher's vsync
  // setting only fills the gap. With neither stored, vsync becomes "true".
  renderer.try_emplace("vsync", vsync == "off" ? "false" : "true");
  renderer.try_emplace("mailbox", vsync == "fast" ? "false" : "true");
  const settings::GsValues folders{{"cache_folder", core::path_text(paths.cache)},
                                   {"data_root", core::path_text(paths.data)},
                                   {"textures_folder", core::path_text(paths.textures)}};
  return settings::gs_ini_text(renderer, folders);
}

EnvPairs game_environment(const settings::Settings& settings, const GsSessionPaths& paths) {
  // The map keeps names unique and in order, which gives the sorted result without a sort.
  std::map<std::string, std::string> env{
      {"KZ7_DISPLAY_ASPECT", "auto"},
      {"KZ7_FORCE_480P", "1"},
      {"KZ7_FORCE_WIDESCREEN", "1"},
      {"KZ7_FULLSCREEN", is_on(settings, "fullscreen") ? "1" : "0"},
      {"KZ7_GS_CONFIG", core::path_text(paths.ini)},
      {"KZ7_GS_PROCESS", core::path_text(paths.program)},
      {"KZ7_GS_PROCESS_SHA256", paths.sha256},
      {"KZ7_PRESENT_MODE", present_mode(stored(settings, "vsync"))},
      {"KZ7_RENDERER", "pcsx2"},
      {"PS2_GS", "gpu"},
  };
  // Set unless async_gs is stored as "on", so a missing setting also gives the synchronous
  // variable. The optional variables here are left out when not wanted, not set to "0".
  if (!is_on(settings, "async_gs")) env["KZ7_GS_SYNC"] = "1";
  if (is_on(settings, "performance_report")) env["KZ7_PERF"] = "1";
  // Just these two values are passed on, and to both units alike; any other stored text leaves
  // both variables out.
  if (const auto vu = stored(settings, "check_vu_code"); vu == "100" || vu == "1000") {
    env["KZ7_VU0_VERIFY"] = *vu;
    env["KZ7_VU1_VERIFY"] = *vu;
  }
  return {env.begin(), env.end()};
}

EnvPairs display_environment(const std::optional<settings::DisplayTarget>& target) {
  // Without a target the game gets neither variable, though the display plan still assumes 1920 x
  // 1080.
  if (!target) return {};
  return {{"KZ7_MONITOR", target->device}, {"KZ7_OUTPUT_SIZE", fmt::format("{}x{}", target->width, target->height)}};
}

std::vector<std::string> inherited_game_variables(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& name : names) {
    // The match is on exact case and on the start of the name, so "MY_KZ7_X" stays with the game.
    // The one exempted name reaches it as inherited.
    if (name.size() >= 4 && (name.starts_with("KZ7_") || name.starts_with("PS2_")) && name != "KZ7_ASPECT_FOV_EXTRA")
      out.push_back(name);
  }
  return out;
}

LaunchPlan build_launch_plan(const LaunchPaths& paths, const settings::Settings& settings, const GsSessionPaths& gs,
                             const std::optional<settings::DisplayTarget>& target,
                             const std::vector<std::string>& inherited_names) {
  LaunchPlan plan;
  plan.env = game_environment(settings, gs);
  for (auto& pair : display_environment(target)) plan.env.push_back(std::move(pair));
  // The display pairs were appended at the end, so the whole list is sorted again to put them
  // among the others.
  std::sort(plan.env.begin(), plan.env.end());
  // Set before the arguments, which name this path.
  plan.misses = paths.session / "misses.txt";
  // An option that takes a value is followed directly by it as an argument of its own, so paths
  // with spaces need no quoting here. Inserting between such a pair would break it.
  plan.args = {core::path_text(paths.elf_file),
               "--ntsc",
               "--disc",
               core::path_text(paths.disc_image),
               "--frames",
               "0",
               "--memcard",
               core::path_text(paths.memory_card),
               "--misses",
               core::path_text(plan.misses),
               "--window"};
  plan.env_remove = inherited_game_variables(inherited_names);
  std::sort(plan.env_remove.begin(), plan.env_remove.end());
  // unique only drops neighbours that are equal, so it depends on the sort just before.
  plan.env_remove.erase(std::unique(plan.env_remove.begin(), plan.env_remove.end()), plan.env_remove.end());
  plan.program = paths.program;
  plan.working_dir = paths.session;
  plan.game_log = paths.session / "game.log";
  return plan;
}

std::string renderer_failure_message(std::string_view reason, const fs::path& logs_folder) {
  // The reason is placed in the middle of a sentence, so it should come without a full stop of its
  // own.
  return fmt::format(
      "GSdx could not run the game: {}. Check your internet connection and try again. Details are in the log "
      "folder: {}.",
      reason, core::path_text(logs_folder));
}

std::expected<updates::InstalledRenderer, std::string> require_renderer(
    const std::optional<updates::InstalledRenderer>& renderer, const fs::path& logs_folder) {
  if (!renderer) return std::unexpected(renderer_failure_message("GSdx is not installed yet", logs_folder));
  return *renderer;
}

}  // namespace velorum::game
