'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadScripts, plain} = require('../lib/load');
const {settingsTable} = require('../lib/fixtures');

const {settingsModel: M} = loadScripts('js/settings-model.js');
const SCALE = {
  min: 50,
  max: 200,
  step: 25,
  unit: '%',
  labels: {100: '100% · 3x · 1920x1344'}
};

test('sliderStep clamps to the range and reports no change at the ends', () => {
  const cases = [[200, 1, null], [200, -1, 175], [50, -1, null], [100, 1, 125], [190, 1, 200]];
  for (const [value, delta, want] of cases) assert.equal(M.sliderStep(SCALE, value, delta), want, `${value} ${delta}`);
  assert.equal(M.sliderStep({min: 0, max: 3}, 2, 1), 3, 'a missing step counts as 1');
});

test('slider readout is the label of the value, else the value and its unit', () => {
  assert.equal(M.sliderReadout(SCALE, 100), '100% · 3x · 1920x1344');
  assert.equal(M.sliderReadout(SCALE, 125), '125%');
  assert.equal(M.sliderReadout({min: 0, max: 100, step: 1}, 42), '42');
});

test('slider fill runs from the minimum to the maximum; an empty range counts as 1', () => {
  assert.equal(M.sliderFill(SCALE, 125), 50);
  assert.equal(M.sliderFill({min: 5, max: 5}, 5), 0);
});

test('dropdownStep cycles through the enabled options only', () => {
  const options = [
    {value: 'a', label: 'A', disabled: true}, {value: 'b', label: 'B'}, {value: 'c', label: 'C', disabled: true},
    {value: 'd', label: 'D'}
  ];
  const cases = [['a', 1, 'b'], ['b', 1, 'd'], ['d', 1, 'b'], ['b', -1, 'd'], ['x', 1, 'b']];
  for (const [current, delta, want] of cases) assert.equal(M.dropdownStep(options, current, delta).value, want);
  assert.equal(M.dropdownStep([{value: 1, disabled: true}], 1, 1), null);
  assert.equal(M.dropdownStep([{value: 1}, {value: 2}], '1', 1).value, 2, 'values compare as text');
});

test('optionLabel shows the matching label, else the value as text', () => {
  const options = [{value: 'on', label: 'On'}, {value: 3, label: 'Three'}];
  assert.equal(M.optionLabel(options, 'on'), 'On');
  assert.equal(M.optionLabel(options, '3'), 'Three');
  assert.equal(M.optionLabel(options, 'fast'), 'fast');
  assert.equal(M.optionLabel(options, null), '');
});

test('rows of the mods page show only with the mods feature', () => {
  const table = settingsTable();
  const mods = M.findRow(table, 'texture_dump');
  assert.equal(M.rowVisible(table, mods, false), false);
  assert.equal(M.rowVisible(table, mods, true), true);
  assert.equal(M.rowVisible(table, M.findRow(table, 'vsync'), false), true);
  assert.equal(M.findRow(table, 'nothing'), null);
});

test('applyChange sets the row value and answers the row', () => {
  const table = settingsTable();
  assert.equal(plain(M.applyChange(table, 'render_scale', 150)).current, 150);
  assert.equal(M.findRow(table, 'render_scale').current, 150);
  assert.equal(M.applyChange(table, 'missing', 1), null);
});

test('readGate lets only the newest ticket through', () => {
  const gate = M.readGate();
  const first = gate.take();
  const second = gate.take();
  assert.equal(gate.isNewest(first), false);
  assert.equal(gate.isNewest(second), true);
  const other = M.readGate();
  assert.equal(other.isNewest(other.take()), true, 'gates are independent');
});

test('a library tab is entered on its first row, or on its import button when empty', () => {
  assert.deepEqual([0, 1, 7].map(M.libraryEntry), ['import', 'row', 'row']);
});
