// Pure rules over the settings table the launcher sends.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

function findRow(table, id) {
  var rows = (table && table.rows) || [];
  for (var i = 0; i < rows.length; i++) {
    if (rows[i].id === id) return rows[i];
  }
  return null;
}

function rowVisible(table, row, modsOn) { return !(row.page === 'mods' && !modsOn); }

function applyChange(table, id, value) {
  var row = findRow(table, id);
  if (row) row.current = value;
  return row;
}

// Overlapping reads: only the answer of the newest ticket is drawn.
function readGate() {
  var newest = 0;
  return {
    take: function() {
      newest += 1;
      return newest;
    },
    isNewest: function(ticket) { return ticket === newest; }
  };
}

// Where A on the tab list enters a library tab: its first row, or its import button when empty.
function libraryEntry(rowCount) { return rowCount > 0 ? 'row' : 'import'; }

// Text form of a slider value: its label when one is given, else the number and the unit.
function sliderReadout(values, value) {
  var labels = (values && values.labels) || {};
  var key = String(value);
  if (Object.prototype.hasOwnProperty.call(labels, key)) return labels[key];
  return key + ((values && values.unit) || '');
}

function sliderFill(values, value) {
  var min = Number(values.min);
  var range = Number(values.max) - min;
  if (range === 0) range = 1;
  return ((value - min) / range) * 100;
}

// Left/right on a slider: the next value, or null when it would not change.
function sliderStep(values, value, delta) {
  var step = values.step > 0 ? values.step : 1;
  var next = Math.min(values.max, Math.max(values.min, value + delta * step));
  return next === value ? null : next;
}

// Left/right on a dropdown cycles through the enabled options; null when none is enabled.
function dropdownStep(options, current, delta) {
  var enabled = (options || []).filter(function(o) { return !o.disabled; });
  var n = enabled.length;
  if (!n) return null;
  var i = -1;
  for (var k = 0; k < n; k++) {
    if (String(enabled[k].value) === String(current)) {
      i = k;
      break;
    }
  }
  return enabled[(((i + delta + n) % n) + n) % n];
}

function optionLabel(options, current) {
  var list = options || [];
  for (var i = 0; i < list.length; i++) {
    if (String(list[i].value) === String(current)) return String(list[i].label);
  }
  return current === null || current === undefined ? '' : String(current);
}

KZ7.settingsModel = {
  findRow: findRow,
  rowVisible: rowVisible,
  applyChange: applyChange,
  readGate: readGate,
  libraryEntry: libraryEntry,
  sliderReadout: sliderReadout,
  sliderFill: sliderFill,
  sliderStep: sliderStep,
  dropdownStep: dropdownStep,
  optionLabel: optionLabel
};
}(this));
