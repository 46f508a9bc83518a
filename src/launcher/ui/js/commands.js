// The launcher's commands and the keys of the arguments each takes, with the JSON type each
// must have ("string", "boolean" or "any"). The page calls commands only by these names
// (KZ7.backend.call refuses any other), and the page tests' stand-in bridge refuses an unknown
// name, a missing or unknown key and a value of the wrong type.
// Made from the command table of src/launcher/commands.cpp; after a change there, run
//   build/linux/tools/page_contract/page_contract commands > src/launcher/ui/js/commands.js
// The test page_command_list fails while the two differ.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

KZ7.COMMANDS = {
  "about_info": {},
  "app_state": {},
  "apply_update": {"stream":"string"},
  "assign_binding": {"control":"string","source":"string","swap":"boolean"},
  "cancel_capture": {},
  "capture_binding": {"control":"string"},
  "check_updates": {},
  "confirm_close": {},
  "get_controls": {},
  "get_settings_table": {},
  "open_game_files_folder": {},
  "open_log_folder": {},
  "open_player_folder": {},
  "open_replays_folder": {},
  "open_saves_folder": {},
  "open_textures_folder": {},
  "pad_status": {},
  "play": {},
  "ra_login": {"username":"string","password":"string"},
  "ra_logout": {},
  "ra_set_options": {"enabled":"boolean","hardcore":"boolean","encore":"boolean"},
  "ra_status": {},
  "replays_delete": {"id":"string"},
  "replays_import": {},
  "replays_list": {},
  "reset_all_bindings": {},
  "reset_binding": {"control":"string"},
  "reset_gs_settings_to_defaults": {},
  "saves_activate": {"id":"string"},
  "saves_delete": {"id":"string"},
  "saves_import": {},
  "saves_list": {},
  "set_setting": {"id":"string","value":"any"},
  "setup_cancel": {},
  "setup_choose_disc": {},
  "setup_start": {},
  "skip_update": {"stream":"string","version":"string"},
  "stop_game": {},
  "ui_ready": {}
};
}(this));
