// The settings screen's two focus levels (tab list and tab content): pure state functions.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

var SIDE = 'side';
var CONTENT = 'content';

function make(level, tab, rows) { return {level: level, tab: tab, rows: rows}; }

function copyRows(rows) {
  var out = {};
  Object.keys(rows || {}).forEach(function(k) { out[k] = rows[k]; });
  return out;
}

function start(tab) { return make(SIDE, tab, {}); }
function open(state, tab) { return make(SIDE, tab, copyRows(state.rows)); }
function enter(state) { return make(CONTENT, state.tab, copyRows(state.rows)); }
function onContentFocus(state, previewing) {
  if (previewing || state.level === CONTENT) return state;
  return enter(state);
}
function back(state) { return make(SIDE, state.tab, copyRows(state.rows)); }
function select(state, tab) { return make(state.level, tab, copyRows(state.rows)); }

function moveTab(state, delta, tabIds) {
  var n = tabIds.length;
  if (!n) return select(state, state.tab);
  var i = tabIds.indexOf(state.tab);
  var next = i < 0 ? (delta > 0 ? 0 : n - 1) : ((i + delta) % n + n) % n;
  return select(state, tabIds[next]);
}

function remember(state, rowKey) {
  var rows = copyRows(state.rows);
  rows[state.tab] = rowKey;
  return make(state.level, state.tab, rows);
}

function rowFor(state) {
  var rows = state.rows || {};
  return Object.prototype.hasOwnProperty.call(rows, state.tab) ? rows[state.tab] : null;
}

function footer(level) {
  if (level === CONTENT) return [{key: 'A', label: 'Select'}, {key: 'B', label: 'Tabs'}];
  return [{key: 'A', label: 'Enter'}, {key: 'B', label: 'Back'}, {key: 'LB RB', label: 'Tabs'}];
}

KZ7.focusLevels = {
  SIDE: SIDE,
  CONTENT: CONTENT,
  start: start,
  open: open,
  enter: enter,
  onContentFocus: onContentFocus,
  back: back,
  select: select,
  moveTab: moveTab,
  remember: remember,
  rowFor: rowFor,
  footer: footer
};
}(this));
