// Keyboard and gamepad navigation: input modes, the focus ring, spatial moves, Back,
// the face and shoulder buttons routed to the current screen's hooks, and the right-stick scroll.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;
var ui = KZ7.ui;

var MODES = ['mouse', 'keys', 'pad'];
var mode = 'mouse';

KZ7.hooks = {};

var FOCUSABLE = 'button:not([disabled]), a[href], input:not([disabled]), select:not([disabled]), [data-focusable]';
var SCROLL_LISTS = '.option-list, .lib-list, .content';

// A screen that waits for a press (a binding capture) holds the capture hook,
// {key(event) -> handled, cancel()}: every key and B go to it, and nothing else moves.
function capturing() { return !!KZ7.hooks.capture; }

function setMode(next) {
  if (MODES.indexOf(next) < 0 || next === mode) return;
  mode = next;
  MODES.forEach(function(m) { doc.body.classList.toggle('input-' + m, m === mode); });
  // The hint bar names the keyboard's keys while the keyboard is in use.
  ui.redrawHints();
}

function shown(el) {
  if (el.closest('[hidden], [inert], [aria-hidden="true"]')) return false;
  var r = el.getBoundingClientRect();
  return r.width > 0 && r.height > 0;
}

function usable(el) {
  if (el.hasAttribute('data-focusable') && (el.hasAttribute('disabled') || el.getAttribute('aria-disabled') === 'true'))
    return false;
  return shown(el);
}

function scope() {
  var dialog = ui.topDialog();
  if (dialog) return dialog.el;
  var narrowed = typeof KZ7.focusScope === 'function' ? KZ7.focusScope() : null;
  return narrowed || doc.getElementById('app');
}

function focusables(within) {
  var box = within || scope();
  if (!box) return [];
  return Array.prototype.filter.call(box.querySelectorAll(FOCUSABLE), usable);
}

function markRing(el) {
  Array.prototype.forEach.call(doc.querySelectorAll('.ring-on'), function(other) {
    if (other !== el) other.classList.remove('ring-on');
  });
  if (el && el.classList) el.classList.add('ring-on');
}

function focusEl(el) {
  ui.focusQuietly(el);
  if (doc.activeElement !== el) return;
  markRing(el);
  if (el.scrollIntoView) el.scrollIntoView({block: 'nearest', inline: 'nearest'});
}

// A control inside a row that only Left and Right reach (a list row's delete button): Up and
// Down go from row to row, never onto it, so that Down from a button above a list lands on the
// list's first row.
var ACROSS_ONLY = 'data-nav-across';

// Moves the focus in the direction, among the focusable elements of `within` when given (a
// screen's own part), else of the current scope. Answers whether the focus moved.
function move(direction, within) {
  if (capturing()) return false;
  var vertical = direction === 'up' || direction === 'down';
  // A screen may take an up or down press first (a list that the spatial rule would jump over).
  if (vertical && !within && !ui.topDialog() && KZ7.hooks.vertical && KZ7.hooks.vertical(direction) === true)
    return true;
  var list = focusables(within);
  if (vertical) {
    list = list.filter(function(el) { return el === doc.activeElement || !el.hasAttribute(ACROSS_ONLY); });
  }
  if (!list.length) return false;
  var at = list.indexOf(doc.activeElement);
  if (at < 0) {
    if (within) return false;
    focusEl(list[0]);
    return true;
  }
  var rects = list.map(function(el) {
    var r = el.getBoundingClientRect();
    return {left: r.left, top: r.top, width: r.width, height: r.height};
  });
  var next = KZ7.spatial.pickNext(rects, at, direction);
  if (next < 0) return false;
  focusEl(list[next]);
  return true;
}

function adjustable(el) {
  return !!el && el.nodeType === 1 &&
      ((el.tagName === 'INPUT' && el.type === 'range') || el.hasAttribute('data-adjust'));
}

function horizontal(delta) {
  if (capturing()) return;
  if (KZ7.hooks.horizontal && KZ7.hooks.horizontal(delta) === true) return;
  var el = doc.activeElement;
  if (adjustable(el)) {
    el.dispatchEvent(new root.CustomEvent('kz7-adjust', {detail: {delta: delta}}));
    return;
  }
  move(delta < 0 ? 'left' : 'right');
}

function isField(el) {
  return !!el && (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT');
}

function activate() {
  if (capturing()) return;
  var el = doc.activeElement;
  if (!el || el === doc.body || isField(el)) return;
  if (typeof el.click === 'function') {
    el.click();
  } else if (el.hasAttribute('data-focusable')) {
    el.dispatchEvent(new root.MouseEvent('click', {bubbles: true, cancelable: true}));
  }
}

function back() {
  if (capturing()) {
    KZ7.hooks.capture.cancel();
    return;
  }
  if (ui.closeTips()) return;
  var dialog = ui.topDialog();
  if (dialog) {
    dialog.back();
    return;
  }
  if (KZ7.hooks.back) KZ7.hooks.back();
}

function tabChange(delta) {
  if (capturing() || ui.topDialog()) return;
  if (KZ7.hooks.tabs) KZ7.hooks.tabs(delta);
}

function runHook(name) {
  if (KZ7.hooks[name]) KZ7.hooks[name]();
}

var ROUTES = {
  activate: activate,
  back: back,
  'close-tip': back,
  'dialog-back': back,
  'cancel-capture': back,
  'hook-x': function() { runHook('x'); },
  'hook-y': function() { runHook('y'); },
  'hook-start': function() { runHook('start'); },
  'tab-prev': function() { tabChange(-1); },
  'tab-next': function() { tabChange(1); }
};

function padPress(name) {
  if (capturing() && name !== 'b') return;
  setMode('pad');
  if (name === 'up' || name === 'down') return move(name);
  if (name === 'left' || name === 'right') return horizontal(name === 'left' ? -1 : 1);
  var hooks = KZ7.hooks;
  var route = KZ7.input.padRoute(name, {
    capturing: capturing(),
    dialogOpen: !!ui.topDialog(),
    tipOpen: !!doc.querySelector('.info.is-open'),
    hooks: {x: !!hooks.x, y: !!hooks.y, start: !!hooks.start, tabs: !!hooks.tabs}
  });
  if (route && ROUTES[route]) ROUTES[route]();
}

function canScroll(el) {
  if (el.scrollHeight - el.clientHeight <= 1) return false;
  var overflow = root.getComputedStyle(el).overflowY;
  return overflow === 'auto' || overflow === 'scroll';
}

function stickTarget() {
  for (var el = doc.activeElement; el && el !== doc.body && el.nodeType === 1; el = el.parentElement) {
    if (canScroll(el)) return el;
  }
  var box = scope();
  var list = box ? box.querySelector(SCROLL_LISTS) : null;
  return list && canScroll(list) ? list : null;
}

function stickScroll(payload) {
  if (capturing()) return;
  var right = payload && payload.sticks && payload.sticks.right;
  var step = KZ7.input.stickScroll(right ? Number(right.y) || 0 : 0);
  if (!step) return;
  var target = stickTarget();
  if (target) target.scrollTop += step;
}

function onKey(e) {
  if (capturing()) {
    if (KZ7.hooks.capture.key(e)) {
      e.preventDefault();
      return;
    }
    if (e.key === 'Escape') {
      e.preventDefault();
      back();
    }
    return;
  }
  setMode('keys');
  switch (e.key) {
    case 'ArrowUp':
    case 'ArrowDown':
      e.preventDefault();
      move(e.key === 'ArrowUp' ? 'up' : 'down');
      return;
    case 'ArrowLeft':
    case 'ArrowRight':
      e.preventDefault();
      horizontal(e.key === 'ArrowLeft' ? -1 : 1);
      return;
    case 'Escape':
      e.preventDefault();
      back();
      return;
    case 'q':
    case 'Q':
    case 'e':
    case 'E':
      // A letter typed into a text field is text, not a tab change.
      if (isField(doc.activeElement) && doc.activeElement.type !== 'range') return;
      tabChange(e.key.toLowerCase() === 'q' ? -1 : 1);
      return;
    default:
  }
}

doc.addEventListener('keydown', onKey);
doc.addEventListener('focusin', function(e) { markRing(e.target); });
// Where the pointer was last seen: a move event at the same place is no mouse use.
var lastPointer = null;
doc.addEventListener('pointerdown', function(e) {
  lastPointer = {x: e.clientX, y: e.clientY};
  setMode('mouse');
}, true);
doc.addEventListener('pointermove', function(e) {
  var moved = KZ7.input.pointerMoved(lastPointer, e);
  lastPointer = {x: e.clientX, y: e.clientY};
  if (moved) setMode('mouse');
}, true);
KZ7.backend.listen('pad-nav', function(p) {
  if (p && p.name) padPress(String(p.name));
});
KZ7.backend.listen('pad-live', stickScroll);

KZ7.nav = {
  move: move,
  activate: activate,
  horizontal: horizontal,
  back: back,
  focusables: focusables,
  setMode: setMode,
  focus: focusEl,
  capturing: capturing
};
KZ7.back = back;
KZ7.inputMode = function() { return mode; };
}(this));
