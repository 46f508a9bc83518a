// Pure input rules: pad routing, right-stick scroll, swipe, slider value under a pointer, and
// whether a pointer move event is a real move.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

var SWIPE_MIN_PX = 60;
var SWIPE_RATIO = 1.5;
var STICK_DEADZONE = 0.2;
var STICK_PX_PER_FRAME = 18;

var HOOK_BUTTONS = {x: 'hook-x', y: 'hook-y', start: 'hook-start'};

// state: {capturing, dialogOpen, tipOpen, hooks: {x, y, start, tabs}}
function padRoute(button, state) {
  var hooks = (state && state.hooks) || {};
  if (state && state.capturing) return button === 'b' ? 'cancel-capture' : null;
  if (button === 'a') return 'activate';
  if (button === 'b') {
    if (state && state.tipOpen) return 'close-tip';
    if (state && state.dialogOpen) return 'dialog-back';
    return 'back';
  }
  if (Object.prototype.hasOwnProperty.call(HOOK_BUTTONS, button)) {
    if ((state && state.dialogOpen) || !hooks[button]) return null;
    return HOOK_BUTTONS[button];
  }
  if (button === 'lb' || button === 'rb') {
    if ((state && state.dialogOpen) || !hooks.tabs) return null;
    return button === 'lb' ? 'tab-prev' : 'tab-next';
  }
  return null;
}

// A swipe to the left shows the next tab, as a carousel does.
function swipeStep(dx, dy) {
  if (Math.abs(dx) < SWIPE_MIN_PX || Math.abs(dx) <= SWIPE_RATIO * Math.abs(dy)) return 0;
  return dx < 0 ? 1 : -1;
}

function stickScroll(value) {
  var size = Math.abs(value);
  if (!(size > STICK_DEADZONE)) return 0;
  var amount = Math.min(1, (size - STICK_DEADZONE) / (1 - STICK_DEADZONE));
  return (value < 0 ? -1 : 1) * amount * STICK_PX_PER_FRAME;
}

// The value moves in whole steps from the minimum, so the maximum may be out of reach.
function valueFromPointer(x, left, width, min, max, step) {
  var ratio = width > 0 ? (x - left) / width : 0;
  ratio = Math.min(1, Math.max(0, ratio));
  var raw = min + ratio * (max - min);
  var unit = step > 0 ? step : 1;
  var value = min + Math.round((raw - min) / unit) * unit;
  return Math.min(max, Math.max(min, value));
}

// Whether a pointer move event is mouse use. WebKit sends a move without movement when content
// scrolls under a resting pointer (so hover follows the content); that one must not take the
// focus ring from a keyboard or pad player. last: {x, y} of the previous pointer event, or null.
function pointerMoved(last, e) {
  if (e.movementX || e.movementY) return true;
  return !!last && (e.clientX !== last.x || e.clientY !== last.y);
}

KZ7.input = {
  pointerMoved: pointerMoved,
  padRoute: padRoute,
  swipeStep: swipeStep,
  stickScroll: stickScroll,
  valueFromPointer: valueFromPointer,
  SWIPE_MIN_PX: SWIPE_MIN_PX,
  SWIPE_RATIO: SWIPE_RATIO,
  STICK_DEADZONE: STICK_DEADZONE,
  STICK_PX_PER_FRAME: STICK_PX_PER_FRAME
};
}(this));
