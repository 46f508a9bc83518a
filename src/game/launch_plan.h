#pragma once
// Everything one start of the game program is given, worked out without
// touching the system: the renderer paths of the start, the display plan, the
// renderer INI's text, and the program's arguments, environment and folders.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings/display_plan.h"
#include "settings/settings.h"
#include "updates/renderer.h"

namespace velorum::game {

namespace fs = std::filesystem;

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// "kz7vulkan.exe" on Windows, "kz7vulkan" on Linux.
std::string game_program_name();

// The paths one start is made of.
struct LaunchPaths {
  fs::path program;      // the game program in the game folder
  fs::path elf_file;     // the prepared main program
  fs::path disc_image;   // the set-up disc image
  fs::path memory_card;  // runtime/card.ps2 in the data root
  fs::path session;      // this start's session folder
};

// The renderer paths of one start.
struct GsSessionPaths {
  fs::path program;  // the renderer program in use
  std::string sha256;
  fs::path ini;       // kz7-gs.ini in the session folder
  fs::path cache;     // gs/cache in the data root
  fs::path data;      // gs/data in the data root
  fs::path textures;  // the Textures folder of the start
};

struct LaunchPlan {
  fs::path program;
  std::vector<std::string> args;  // always 11
  EnvPairs env;                   // sorted by name then value; the caller's extra pairs follow
  std::vector<std::string> env_remove;
  fs::path working_dir;
  fs::path game_log;
  fs::path misses;
};

GsSessionPaths gs_session_paths(const updates::InstalledRenderer& renderer, const fs::path& gs_folder,
                                const fs::path& session, const fs::path& textures);

// The plan for the stored render scale and the target's size (1920 x 1080
// without one); a refused plan falls back to 1920 x 1080 at 100 %.
settings::DisplayPlan launch_display_plan(const settings::Settings& settings,
                                          const std::optional<settings::DisplayTarget>& target);

std::expected<std::string, std::string> build_gs_ini_settings(const settings::Settings& settings,
                                                              const GsSessionPaths& paths,
                                                              const std::optional<settings::DisplayTarget>& target);

// The launcher's own variables, sorted by name.
EnvPairs game_environment(const settings::Settings& settings, const GsSessionPaths& paths);
// KZ7_MONITOR and KZ7_OUTPUT_SIZE with a target, nothing without.
EnvPairs display_environment(const std::optional<settings::DisplayTarget>& target);
// The inherited names the game must not see (KZ7_ and PS2_ ones, but for
// KZ7_ASPECT_FOV_EXTRA), in the order given.
std::vector<std::string> inherited_game_variables(const std::vector<std::string>& names);

LaunchPlan build_launch_plan(const LaunchPaths& paths, const settings::Settings& settings, const GsSessionPaths& gs,
                             const std::optional<settings::DisplayTarget>& target,
                             const std::vector<std::string>& inherited_names);

std::string renderer_failure_message(std::string_view reason, const fs::path& logs_folder);
std::expected<updates::InstalledRenderer, std::string> require_renderer(
    const std::optional<updates::InstalledRenderer>& renderer, const fs::path& logs_folder);

}  // namespace velorum::game
