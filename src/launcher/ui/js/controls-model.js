// Pure rules of the Controls tab and the controller drawing: the sixteen
// DualShock 2 buttons, the text form of a binding source and its chip labels,
// the fixed keyboard layout, key names of key events, the pressure the game
// reads from a trigger, what each button shows live, and the conflict rule of
// a new binding. No document access.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

var BUTTONS = [
  {id: 'l2', name: 'L2', symbol: 'L2'},
  {id: 'l1', name: 'L1', symbol: 'L1'},
  {id: 'r2', name: 'R2', symbol: 'R2'},
  {id: 'r1', name: 'R1', symbol: 'R1'},
  {id: 'dpad_up', name: 'D-pad up', symbol: '↑'},
  {id: 'dpad_left', name: 'D-pad left', symbol: '←'},
  {id: 'dpad_right', name: 'D-pad right', symbol: '→'},
  {id: 'dpad_down', name: 'D-pad down', symbol: '↓'},
  {id: 'select', name: 'Select', symbol: 'SELECT'},
  {id: 'start', name: 'Start', symbol: 'START'},
  {id: 'triangle', name: 'Triangle', symbol: '△'},
  {id: 'square', name: 'Square', symbol: '□'},
  {id: 'circle', name: 'Circle', symbol: '○'},
  {id: 'cross', name: 'Cross', symbol: '✕'},
  {id: 'l3', name: 'L3', symbol: 'L3'},
  {id: 'r3', name: 'R3', symbol: 'R3'}
];
var FACE = {triangle: true, square: true, circle: true, cross: true};

// The game's own thresholds, used while a row gives no number.
var TRIGGER_DEFAULT_DEADZONE = 30 / 255;
var LEFT_STICK_DEFAULT_DEADZONE = 7849 / 32767;
var RIGHT_STICK_DEFAULT_DEADZONE = 8689 / 32767;

// Read only: the keys the game reads for each button, several per button.
var KEYBOARD_LAYOUT = {
  dpad_up: ['Up', 'E'],
  dpad_down: ['Down'],
  dpad_left: ['A', 'Left'],
  dpad_right: ['D', 'Right'],
  cross: ['W', 'Enter'],
  square: ['S'],
  circle: ['Space'],
  triangle: ['Backspace', 'Esc'],
  r1: ['Shift'],
  r2: ['R'],
  l2: ['F'],
  l1: ['Q'],
  select: ['C', 'Tab'],
  start: ['P']
};

// What those keys do in a race.
var KEYBOARD_ACTIONS = [
  {name: 'Nitro', keys: ['Shift'], button: 'r1'},
  {name: 'Gear up', keys: ['R'], button: 'r2'},
  {name: 'Gear down', keys: ['F'], button: 'l2'},
  {name: 'Look back', keys: ['Q'], button: 'l1'},
  {name: 'Camera', keys: ['C', 'Tab'], button: 'select'},
  {name: 'Pause', keys: ['P'], button: 'start'}
];

var PAD_LABELS = {
  A: {kind: 'face', text: 'A', long: 'A button'},
  B: {kind: 'face', text: 'B', long: 'B button'},
  X: {kind: 'face', text: 'X', long: 'X button'},
  Y: {kind: 'face', text: 'Y', long: 'Y button'},
  LB: {kind: 'bumper', text: 'LB', long: 'Left bumper'},
  RB: {kind: 'bumper', text: 'RB', long: 'Right bumper'},
  LT: {kind: 'trigger', text: 'LT', long: 'Left trigger'},
  RT: {kind: 'trigger', text: 'RT', long: 'Right trigger'},
  Back: {kind: 'menu', text: 'Back', long: 'Back button'},
  Start: {kind: 'menu', text: 'Start', long: 'Start button'},
  LThumb: {kind: 'thumb', text: 'LS', long: 'Left stick click'},
  RThumb: {kind: 'thumb', text: 'RS', long: 'Right stick click'},
  DpadUp: {kind: 'dpad', text: '↑', long: 'D-pad up'},
  DpadDown: {kind: 'dpad', text: '↓', long: 'D-pad down'},
  DpadLeft: {kind: 'dpad', text: '←', long: 'D-pad left'},
  DpadRight: {kind: 'dpad', text: '→', long: 'D-pad right'}
};

var SHORT_KEYS = {
  Backspace: 'Bksp',
  Up: '↑',
  Down: '↓',
  Left: '←',
  Right: '→',
  PageUp: 'PgUp',
  PageDown: 'PgDn',
  Delete: 'Del',
  Insert: 'Ins'
};

var own = Object.prototype.hasOwnProperty;

function find(id) {
  for (var i = 0; i < BUTTONS.length; i++) {
    if (BUTTONS[i].id === id) return BUTTONS[i];
  }
  return null;
}

function titleOf(id) {
  var button = find(id);
  if (!button) return String(id);
  return FACE[id] ? button.symbol + ' ' + button.name : button.name;
}

function text(source) { return source === null || source === undefined ? '' : String(source); }

function sourceBase(source) {
  var s = text(source);
  var bar = s.indexOf('|');
  return (bar < 0 ? s : s.slice(0, bar)).trim();
}

function family(source) {
  var base = sourceBase(source);
  var colon = base.indexOf(':');
  return colon < 0 ? base : base.slice(0, colon);
}

function sourceName(source) {
  var base = sourceBase(source);
  var colon = base.indexOf(':');
  return colon < 0 ? '' : base.slice(colon + 1);
}

// The options after "|" (up to a second "|") as key -> value text.
function sourceOptions(source) {
  var s = text(source);
  var options = {};
  var bar = s.indexOf('|');
  if (bar < 0) return options;
  var rest = s.slice(bar + 1);
  var next = rest.indexOf('|');
  if (next >= 0) rest = rest.slice(0, next);
  rest.trim().split(/\s+/).forEach(function(piece) {
    var equals = piece.indexOf('=');
    if (equals > 0) options[piece.slice(0, equals)] = piece.slice(equals + 1);
  });
  return options;
}

// {family, kind, text, long} of a source, with `direction` on a d-pad label.
function label(source) {
  var base = sourceBase(source);
  if (!base) return {family: '', kind: 'none', text: '–', long: 'Not bound'};
  var fam = family(source);
  var name = sourceName(source);
  if (fam === 'xinput' && own.call(PAD_LABELS, name)) {
    var pad = PAD_LABELS[name];
    var result = {family: fam, kind: pad.kind, text: pad.text, long: pad.long};
    if (pad.kind === 'dpad') result.direction = name.slice(4).toLowerCase();
    return result;
  }
  if (fam === 'key' && name) {
    return {family: fam, kind: 'key', text: own.call(SHORT_KEYS, name) ? SHORT_KEYS[name] : name, long: name + ' key'};
  }
  return {family: fam, kind: 'none', text: name || '?', long: base};
}

var RESERVED_KEYS = {F7: true, F8: true, F9: true, F11: true};
var CODE_NAMES = {
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
  Enter: 'Enter',
  NumpadEnter: 'Enter',
  Backspace: 'Backspace',
  Tab: 'Tab',
  Space: 'Space',
  ShiftLeft: 'Shift',
  ShiftRight: 'Shift',
  ControlLeft: 'Ctrl',
  ControlRight: 'Ctrl',
  AltLeft: 'Alt',
  AltRight: 'Alt',
  Insert: 'Insert',
  Delete: 'Delete',
  Home: 'Home',
  End: 'End',
  PageUp: 'PageUp',
  PageDown: 'PageDown'
};

// The key of a key event: {name}, {reserved: true, name}, {unsupported: true}
// or {cancel: true, name: 'Esc'}. The physical code decides first.
function keyFromEvent(event) {
  var code = (event && event.code) || '';
  var key = (event && event.key) || '';
  if (code === 'Escape' || key === 'Escape' || key === 'Esc') return {cancel: true, name: 'Esc'};
  var m;
  if ((m = /^Key([A-Z])$/.exec(code))) return {name: m[1]};
  if ((m = /^Digit([0-9])$/.exec(code))) return {name: m[1]};
  if ((m = /^Numpad([0-9])$/.exec(code))) return {name: 'Num' + m[1]};
  if ((m = /^F([0-9]{1,2})$/.exec(code))) {
    var n = Number(m[1]);
    if (n >= 1 && n <= 12) return RESERVED_KEYS[code] ? {reserved: true, name: code} : {name: code};
    return {unsupported: true};
  }
  if (own.call(CODE_NAMES, code)) return {name: CODE_NAMES[code]};
  if (!code && key.length === 1 && /[0-9A-Za-z]/.test(key)) return {name: key.toUpperCase()};
  return {unsupported: true};
}

function clamp(value, low, high) { return Math.min(high, Math.max(low, value)); }

function number(value, fallback) {
  var n = typeof value === 'number' ? value : parseFloat(value);
  return isFinite(n) ? n : fallback;
}

// The pressure the game computes from a trigger reading (0..1).
function triggerOutput(raw, deadzone, curve) {
  var v = Math.round(clamp(number(raw, 0), 0, 1) * 255);
  var d = Math.round(clamp(number(deadzone, TRIGGER_DEFAULT_DEADZONE), 0, 0.99) * 255);
  if (v <= d) return 0;
  if (!curve || curve === 'linear') return Math.floor(((v - d) * 255) / (255 - d)) / 255;
  var n = (v - d) / (255 - d);
  var shaped;
  switch (curve) {
  case 'quadratic': shaped = n * n; break;
  case 'cubic': shaped = n * n * n; break;
  case 's_curve':
  case 'scurve':
  case 's-curve': shaped = n * n * (3 - 2 * n); break;
  case 'smooth_power':
  case 'smooth': shaped = n * Math.sqrt(n); break;
  case 'sublinear':
  case 'root': shaped = Math.sqrt(n); break;
  case 'logarithmic':
  case 'log': shaped = Math.log10(1 + 9 * n); break;
  default: shaped = n;
  }
  return Math.floor(clamp(shaped, 0, 1) * 255) / 255;
}

function isTrigger(base) { return base === 'xinput:LT' || base === 'xinput:RT'; }

function stick(payload) {
  var s = payload || {};
  return {x: clamp(number(s.x, 0), -1, 1), y: clamp(number(s.y, 0), -1, 1)};
}

// What each button shows live, from the latest pad-live payload, the controls
// of the view and the keys held (a Set or an array of key names).
function liveState(live, controls, keysDown) {
  var sources = {};
  var given = (live && live.sources) || {};
  Object.keys(given).forEach(function(base) { sources[base] = number(given[base], 0); });
  var held = keysDown ? Array.from(keysDown) : [];
  held.forEach(function(k) { sources['key:' + k] = 1; });
  var byId = {};
  (controls || []).forEach(function(c) { byId[c.id] = c; });
  var buttons = {};
  BUTTONS.forEach(function(b) {
    var value = 0;
    var output = 0;
    var list = (byId[b.id] && byId[b.id].sources) || [];
    list.forEach(function(source) {
      var base = sourceBase(source);
      if (!own.call(sources, base)) return;
      var reading = sources[base];
      value = Math.max(value, reading);
      if (isTrigger(base)) {
        var options = sourceOptions(source);
        var deadzone = own.call(options, 'deadzone') ? number(options.deadzone, undefined) : undefined;
        output = Math.max(output, triggerOutput(reading, deadzone, options.curve));
      } else {
        output = Math.max(output, reading);
      }
    });
    var keys = KEYBOARD_LAYOUT[b.id] || [];
    for (var i = 0; i < keys.length; i++) {
      if (held.indexOf(keys[i]) >= 0) {
        value = 1;
        output = 1;
        break;
      }
    }
    buttons[b.id] = {value: value, output: output, pressed: output > 0};
  });
  var sticks = (live && live.sticks) || {};
  return {buttons: buttons, sticks: {left: stick(sticks.left), right: stick(sticks.right)}, sources: sources};
}

// A captured source against the controls: 'same', null (no conflict), or
// {holder, previous}: the first other button with that base, and the base of
// this button's first source of the captured family (null when it has none).
function conflict(controls, id, source) {
  var base = sourceBase(source);
  var list = controls || [];
  var mine = null;
  for (var i = 0; i < list.length; i++) {
    if (list[i].id === id) mine = list[i];
  }
  var hasBase = function(c) {
    return (c.sources || []).some(function(s) { return sourceBase(s) === base; });
  };
  if (mine && hasBase(mine)) return 'same';
  var holder = null;
  for (var k = 0; k < list.length; k++) {
    if (list[k].id !== id && hasBase(list[k])) {
      holder = list[k].id;
      break;
    }
  }
  if (!holder) return null;
  var fam = family(source);
  var previous = null;
  var mySources = (mine && mine.sources) || [];
  for (var j = 0; j < mySources.length; j++) {
    if (family(mySources[j]) === fam) {
      previous = sourceBase(mySources[j]);
      break;
    }
  }
  return {holder: holder, previous: previous};
}

KZ7.controlsModel = {
  BUTTONS: BUTTONS,
  TRIGGER_DEFAULT_DEADZONE: TRIGGER_DEFAULT_DEADZONE,
  LEFT_STICK_DEFAULT_DEADZONE: LEFT_STICK_DEFAULT_DEADZONE,
  RIGHT_STICK_DEFAULT_DEADZONE: RIGHT_STICK_DEFAULT_DEADZONE,
  KEYBOARD_LAYOUT: KEYBOARD_LAYOUT,
  KEYBOARD_ACTIONS: KEYBOARD_ACTIONS,
  find: find,
  titleOf: titleOf,
  sourceBase: sourceBase,
  family: family,
  sourceName: sourceName,
  sourceOptions: sourceOptions,
  label: label,
  keyFromEvent: keyFromEvent,
  triggerOutput: triggerOutput,
  liveState: liveState,
  conflict: conflict
};
}(this));
