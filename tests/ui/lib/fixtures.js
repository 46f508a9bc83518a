'use strict';
// Launcher answers shaped like the real ones, for the page tests.
const fs = require('node:fs');
const path = require('node:path');
const {execFileSync} = require('node:child_process');

function snapshot(setup, extra) {
  return Object.assign(
      {
        setup: Object.assign(
            {
              state: 'done',
              step: '',
              progress: 0,
              bytes_done: 0,
              bytes_total: 0,
              renderer_step: '',
              disc_name: '',
              problem: '',
              note: ''
            },
            setup),
        game_running: false,
        game_files: 'C:\\Velorum\\data\\disc',
        migration: {running: false, item: '', bytes_done: 0, bytes_total: 0, notice: '', problem: false},
        visual_page: null
      },
      extra);
}

function aboutInfo(extra) {
  return Object.assign(
      {
        text: 'Velorum 1.2.5',
        licenses: '',
        discPath: null,
        version: '1.2.5',
        velorum: '1.2.5',
        kz7gs: '1.2.3',
        gameFiles: 'C:\\Velorum\\data\\disc',
        dataFolder: 'C:\\Velorum\\data',
        savesFolder: 'C:\\Users\\Player\\Documents\\Trackfire'
      },
      extra);
}

const SCALE_LABELS = {
  50: '50% · 1x · 640x448',
  75: '75% · 2x · 1280x896',
  100: '100% · 3x · 1920x1344',
  125: '125% · 4x · 2560x1792',
  150: '150% · 4x · 2560x1792',
  175: '175% · 5x · 3200x2240',
  200: '200% · 6x · 3840x2688'
};

function settingsTable() {
  const rows = [
    {
      id: 'renderer',
      label: 'Renderer',
      help: 'GSdx draws the game on your GPU in its own process.',
      page: 'basic',
      group: 'graphics',
      control: 'dropdown',
      default: 'pcsx2',
      current: 'pcsx2',
      disabled: false,
      values: [
        {value: 'pcsx2', label: 'GSdx', disabled: false},
        {value: 'facet20', label: 'Facet 2.0 (coming soon)', disabled: true}
      ]
    },
    {
      id: 'render_scale',
      label: 'Render scale',
      help: 'How sharp the picture is drawn.',
      page: 'basic',
      group: 'graphics',
      control: 'slider',
      default: 100,
      current: 100,
      disabled: false,
      values: {min: 50, max: 200, step: 25, unit: '%', labels: SCALE_LABELS, output: '1920x1080'}
    },
    {
      id: 'monitor',
      label: 'Monitor',
      help: 'The screen the game opens on.',
      page: 'basic',
      group: 'display',
      control: 'dropdown',
      default: 'primary',
      current: '\\\\.\\DISPLAY1@1920x1080',
      disabled: false,
      values: [
        {value: '\\\\.\\DISPLAY1@1920x1080', label: 'DELL U2415'},
        {value: '\\\\.\\DISPLAY2@2560x1440', label: 'LG 27GL850'}
      ]
    },
    {
      id: 'resolution',
      label: 'Resolution',
      help: 'The size of the picture.',
      page: 'basic',
      group: 'display',
      control: 'dropdown',
      default: 'desktop',
      current: '1920x1080',
      disabled: false,
      values: [
        {value: '1280x720', label: '1280x720'}, {value: '1600x900', label: '1600x900'},
        {value: '1920x1080', label: '1920x1080 (desktop)'}
      ]
    },
    {
      id: 'fullscreen',
      label: 'Fullscreen',
      help: 'Start in fullscreen on the chosen monitor.',
      page: 'basic',
      group: 'display',
      control: 'toggle',
      values: null,
      default: true,
      current: true,
      disabled: false
    },
    {
      id: 'vsync',
      label: 'VSync',
      help: 'On keeps motion smooth with no tearing.',
      page: 'basic',
      group: 'display',
      control: 'dropdown',
      default: 'on',
      current: 'on',
      disabled: false,
      values: [
        {value: 'on', label: 'On', disabled: false}, {value: 'fast', label: 'Fast', disabled: false},
        {value: 'off', label: 'Off', disabled: false}
      ]
    },
    {
      id: 'async_gs',
      label: 'Asynchronous GS',
      help: 'Sends graphics work to the GPU without waiting.',
      page: 'advanced',
      control: 'toggle',
      values: null,
      default: true,
      current: true,
      disabled: false
    },
    {
      id: 'performance_report',
      label: 'Performance report',
      help: 'Records frame timing while you play.',
      page: 'advanced',
      control: 'toggle',
      values: null,
      default: false,
      current: false,
      disabled: false
    },
    {
      id: 'fxaa',
      label: 'Anti-aliasing (FXAA)',
      help: 'Smooths jagged edges.',
      page: 'basic',
      group: 'graphics',
      control: 'toggle',
      values: null,
      default: false,
      current: false
    },
    {
      id: 'cas_mode',
      label: 'Sharpening (CAS)',
      help: 'Contrast adaptive sharpening.',
      page: 'basic',
      group: 'graphics',
      control: 'dropdown',
      default: 'off',
      current: 'off',
      values: [
        {value: 'off', label: 'off', disabled: false}, {value: 'sharpen', label: 'sharpen', disabled: false},
        {value: 'upscale', label: 'upscale', disabled: true}
      ]
    },
    {
      id: 'cas_sharpness',
      label: 'Sharpening amount',
      help: 'Strength of CAS sharpening (0 to 100).',
      page: 'basic',
      group: 'graphics',
      control: 'slider',
      default: 50,
      current: 50,
      values: {min: 0, max: 100, step: 1}
    },
    {
      id: 'adapter',
      label: 'Graphics adapter',
      help: 'Which GPU draws.',
      page: 'advanced',
      control: 'text',
      values: null,
      default: '',
      current: ''
    },
    {
      id: 'texture_dump',
      label: 'Dump textures',
      help: 'Writes textures out.',
      page: 'mods',
      control: 'toggle',
      values: null,
      default: false,
      current: false
    },
    {
      id: 'l2_deadzone',
      label: 'L2 deadzone',
      help: 'How far the trigger must travel.',
      page: 'basic',
      group: 'controls',
      control: 'slider',
      default: 11.8,
      current: 11.8,
      values: {min: 0, max: 95, step: 1, unit: '%'}
    },
    {
      id: 'launcher_gpu',
      label: 'Launcher GPU acceleration',
      help: 'Off keeps the launcher window without GPU acceleration.',
      page: 'advanced',
      control: 'toggle',
      values: null,
      default: true,
      current: true,
      disabled: false
    }
  ];
  return {max_upscale: 12, rows};
}

// Library answers as the launcher gives them: items, the list's status line, its folder.
function savesView(items, status) {
  return {
    items: items || [],
    status: status || '',
    folder: 'C:\\Users\\Player\\Documents\\Trackfire\\Saves',
    wastebasket: 'Recycle Bin'
  };
}
function replaysView(items, status) {
  return {
    items: items || [],
    status: status || '',
    folder: 'C:\\Users\\Player\\Documents\\Trackfire\\Replays',
    wastebasket: 'Recycle Bin'
  };
}
// An import's answer: the list as above, with what the import did (the launcher's `import`).
function imported(view, outcome) {
  const result = {failed: false, added: 0, skipped: '', message: view.status, ...outcome};
  return {...view, status: result.message, import: result};
}
function saveItems() {
  return [
    {id: 'BASCUS-90000GAMEDATA', name: 'Active save', active: true, modified: '2024-02-29T23:59:59Z'},
    {id: 'Save 02', name: 'Save 02', active: false, modified: '2024-01-05T08:30:00Z'},
    {id: 'Save 05', name: 'Save 05', active: false, modified: '2023-12-24T18:00:00Z'}
  ];
}
function replayItems() {
  return [
    {id: 'BASCUS-90000B0001', name: 'BASCUS-90000B0001', active: false, modified: '2024-02-10T21:04:00Z'},
    {id: 'BASCUS-90000R0002', name: 'BASCUS-90000R0002', active: false, modified: '2024-02-11T09:15:00Z'}
  ];
}

function baseAnswers(extra) {
  return Object.assign(
      {
        saves_list: savesView(),
        replays_list: replaysView(),
        open_saves_folder: null,
        open_replays_folder: null,
        app_state: snapshot({state: 'done'}),
        ui_ready: null,
        about_info: aboutInfo(),
        get_settings_table: settingsTable(),
        set_setting: null,
        reset_gs_settings_to_defaults: settingsTable(),
        open_textures_folder: null,
        open_game_files_folder: null,
        open_player_folder: null,
        open_log_folder: null,
        check_updates: {offers: [], errors: [], upToDate: true, launcher: '1.2.5', renderer: '1.2.3'},
        apply_update: {ok: true, message: ''},
        skip_update: null,
        confirm_close: null,
        play: null,
        stop_game: null,
        setup_choose_disc: null,
        setup_start: null,
        setup_cancel: null
      },
      extra);
}

// What the launcher itself answers, printed by the C++ tool page_contract (ctest names it in
// VELORUM_PAGE_CONTRACT; run alone, the page tests look for it in the Linux build folder):
// get_settings_table on a fresh install with one 1920x1080 monitor, get_controls on a fresh install.
const printed = {};
function launcherAnswer(mode) {
  if (!printed[mode]) {
    const tool = process.env.VELORUM_PAGE_CONTRACT ||
        path.resolve(__dirname, '../../../build/linux/tools/page_contract/page_contract');
    if (!fs.existsSync(tool)) {
      throw new Error(`${tool} is missing: build it first (cmake --build build/linux --target page_contract)`);
    }
    printed[mode] = execFileSync(tool, [mode], {encoding: 'utf8'});
  }
  return JSON.parse(printed[mode]);
}

function realSettingsTable() { return launcherAnswer('settings-table'); }
function controlsView() { return launcherAnswer('controls-view'); }

module.exports = {
  snapshot,
  aboutInfo,
  settingsTable,
  realSettingsTable,
  controlsView,
  baseAnswers,
  savesView,
  replaysView,
  imported,
  saveItems,
  replayItems
};
