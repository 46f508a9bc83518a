/*
 * Describes the application to the web view layer: its identity, one window that starts hidden,
 * the commands that window may call, and the page table with the security policy computed from it.
 */
#include "launcher/app_config.h"

#include "core/version.h"

namespace velorum::launcher {

// The set is built on the first call and shared by later ones, so the returned reference stays
// valid until the program ends. A new page command needs its name here as well; std::less<> allows
// lookups by string view without building a string.
const std::set<std::string, std::less<>>& main_window_permissions() {
  static const std::set<std::string, std::less<>> permissions{
      "about_info",
      "app_state",
      "apply_update",
      "assign_binding",
      "cancel_capture",
      "capture_binding",
      "check_updates",
      "confirm_close",
      "get_controls",
      "get_settings_table",
      "open_game_files_folder",
      "open_log_folder",
      "open_player_folder",
      "open_replays_folder",
      "open_saves_folder",
      "open_textures_folder",
      "pad_status",
      "play",
      "ra_login",
      "ra_logout",
      "ra_set_options",
      "ra_status",
      "replays_delete",
      "replays_import",
      "replays_list",
      "reset_all_bindings",
      "reset_binding",
      "reset_gs_settings_to_defaults",
      "saves_activate",
      "saves_delete",
      "saves_import",
      "saves_list",
      "set_setting",
      "setup_cancel",
      "setup_choose_disc",
      "setup_start",
      "skip_update",
      "stop_game",
      "ui_ready",
  };
  return permissions;
}

webview::AppConfig create_app_context(const webview::PageTable& pages) {
  webview::WindowConfig main{.label = "main",
                             .title = "Velorum",
                             .page = "index.html",
                             .width = 1280,
                             .height = 720,
                             .min_width = 960,
                             .min_height = 600,
                             .visible = false,
                             .center = true,
                             .background = {19, 22, 27, 255},
                             .permissions = main_window_permissions()};
  // The configuration keeps only a pointer to pages, so the table must outlive it. The policy is
  // computed from the same table now, and a later change to the table would not reach it.
  return {.product_name = "Velorum",
          .version = core::version_text(core::kLauncherVersion),
          .identifier = "org.velorum.launcher",
          .windows = {std::move(main)},
          .pages = &pages,
          .content_security_policy = webview::content_security_policy(pages, webview::App::connect_sources())};
}

}  // namespace velorum::launcher
