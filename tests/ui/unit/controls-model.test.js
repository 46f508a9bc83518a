'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadScripts, plain} = require('../lib/load');

const {controlsModel: M} = loadScripts('js/controls-model.js');

const DEFAULT_CONTROLS = [
  {id: 'cross', sources: ['xinput:A', 'key:W', 'key:Enter']},
  {id: 'circle', sources: ['xinput:B', 'key:Space']},
  {id: 'square', sources: ['xinput:X', 'key:S']},
  {id: 'l1', sources: ['xinput:LB', 'key:Q']},
  {id: 'l2', sources: ['xinput:LT', 'key:F']},
  {id: 'r2', sources: ['xinput:RT', 'key:R']},
  {id: 'l3', sources: ['xinput:LThumb']}
];

test('the sixteen buttons and their titles', () => {
  assert.equal(M.BUTTONS.length, 16);
  assert.deepEqual(plain(M.BUTTONS.map((b) => b.id)), [
    'l2', 'l1', 'r2', 'r1', 'dpad_up', 'dpad_left', 'dpad_right', 'dpad_down', 'select', 'start', 'triangle',
    'square', 'circle', 'cross', 'l3', 'r3'
  ]);
  assert.equal(M.titleOf('cross'), '✕ Cross');
  assert.equal(M.titleOf('triangle'), '△ Triangle');
  assert.equal(M.titleOf('l2'), 'L2');
  assert.equal(M.titleOf('dpad_up'), 'D-pad up');
  assert.equal(M.titleOf('jump'), 'jump');
  assert.equal(M.find('jump'), null);
  assert.equal(M.find('start').symbol, 'START');
});

test('source parts and options', () => {
  const source = ' xinput:LT | deadzone=0.200   curve=cubic =x y | scale=2';
  assert.equal(M.sourceBase(source), 'xinput:LT');
  assert.equal(M.family(source), 'xinput');
  assert.equal(M.sourceName(source), 'LT');
  assert.deepEqual(plain(M.sourceOptions(source)), {deadzone: '0.200', curve: 'cubic'});
  assert.equal(M.family('plain'), 'plain');
  assert.equal(M.sourceName('plain'), '');
  assert.deepEqual(plain(M.sourceOptions('key:W')), {});
});

test('chip labels of every kind', () => {
  const cases = [
    [null, {family: '', kind: 'none', text: '–', long: 'Not bound'}],
    ['', {family: '', kind: 'none', text: '–', long: 'Not bound'}],
    ['xinput:A', {family: 'xinput', kind: 'face', text: 'A', long: 'A button'}],
    ['xinput:RB', {family: 'xinput', kind: 'bumper', text: 'RB', long: 'Right bumper'}],
    ['xinput:LT | deadzone=0.1', {family: 'xinput', kind: 'trigger', text: 'LT', long: 'Left trigger'}],
    ['xinput:Back', {family: 'xinput', kind: 'menu', text: 'Back', long: 'Back button'}],
    ['xinput:RThumb', {family: 'xinput', kind: 'thumb', text: 'RS', long: 'Right stick click'}],
    ['xinput:DpadLeft', {family: 'xinput', kind: 'dpad', text: '←', long: 'D-pad left', direction: 'left'}],
    ['xinput:DpadUp', {family: 'xinput', kind: 'dpad', text: '↑', long: 'D-pad up', direction: 'up'}],
    ['key:Backspace', {family: 'key', kind: 'key', text: 'Bksp', long: 'Backspace key'}],
    ['key:PageDown', {family: 'key', kind: 'key', text: 'PgDn', long: 'PageDown key'}],
    ['key:W', {family: 'key', kind: 'key', text: 'W', long: 'W key'}],
    ['xinput:LX', {family: 'xinput', kind: 'none', text: 'LX', long: 'xinput:LX'}],
    ['mouse', {family: 'mouse', kind: 'none', text: '?', long: 'mouse'}]
  ];
  for (const [source, want] of cases) assert.deepEqual(plain(M.label(source)), want, String(source));
});

test('key names of key events, by the physical code first', () => {
  const cases = [
    [{code: 'Escape', key: 'Escape'}, {cancel: true, name: 'Esc'}],
    [{code: '', key: 'Escape'}, {cancel: true, name: 'Esc'}],
    [{code: 'KeyQ', key: 'й'}, {name: 'Q'}],
    [{code: 'Digit7', key: '&'}, {name: '7'}],
    [{code: 'Numpad3', key: '3'}, {name: 'Num3'}],
    [{code: 'F5', key: 'F5'}, {name: 'F5'}],
    [{code: 'F8', key: 'F8'}, {reserved: true, name: 'F8'}],
    [{code: 'F11', key: 'F11'}, {reserved: true, name: 'F11'}],
    [{code: 'F13', key: 'F13'}, {unsupported: true}],
    [{code: 'ArrowLeft', key: 'ArrowLeft'}, {name: 'Left'}],
    [{code: 'NumpadEnter', key: 'Enter'}, {name: 'Enter'}],
    [{code: 'ShiftRight', key: 'Shift'}, {name: 'Shift'}],
    [{code: 'ControlLeft', key: 'Control'}, {name: 'Ctrl'}],
    [{code: 'AltRight', key: 'AltGraph'}, {name: 'Alt'}],
    [{code: 'PageDown', key: 'PageDown'}, {name: 'PageDown'}],
    [{code: '', key: 'q'}, {name: 'Q'}],
    [{code: '', key: '5'}, {name: '5'}],
    [{code: '', key: 'é'}, {unsupported: true}],
    [{code: 'Semicolon', key: ';'}, {unsupported: true}],
    [{code: 'MetaLeft', key: 'Meta'}, {unsupported: true}]
  ];
  for (const [event, want] of cases) assert.deepEqual(plain(M.keyFromEvent(event)), want, JSON.stringify(event));
});

test('the trigger output follows the game: deadzone, whole-number steps and curves', () => {
  assert.equal(M.triggerOutput(0.5), 111 / 255);
  assert.equal(M.triggerOutput(0.5, undefined, 'linear'), 111 / 255);
  assert.equal(M.triggerOutput(0.5, 30 / 255, 'cubic'), 21 / 255);
  assert.equal(M.triggerOutput(30 / 255), 0, 'at the deadzone nothing counts');
  assert.equal(M.triggerOutput(1), 1);
  assert.equal(M.triggerOutput(2, 0), 1, 'readings are held to 0..1');
  assert.equal(M.triggerOutput(-1, 0), 0);
  assert.equal(M.triggerOutput(1, 1), 1, 'a deadzone is held below 1');
  const n = (128 - 30) / 225;
  const shaped = {
    quadratic: n * n,
    s_curve: n * n * (3 - 2 * n),
    'scurve': n * n * (3 - 2 * n),
    smooth: n * Math.sqrt(n),
    root: Math.sqrt(n),
    log: Math.log10(1 + 9 * n),
    wobbly: n
  };
  for (const [curve, value] of Object.entries(shaped)) {
    assert.equal(M.triggerOutput(0.5, undefined, curve), Math.floor(value * 255) / 255, curve);
  }
});

test('the live state lights buttons from pad readings and held keys', () => {
  const controls = DEFAULT_CONTROLS.concat([{id: 'r1', sources: ['xinput:RB']}]);
  controls[4] = {id: 'l2', sources: ['xinput:LT | deadzone=0.2 curve=cubic', 'key:F']};
  const live = {
    sources: {'xinput:A': 1, 'xinput:LT': 0.5, 'xinput:RT': 0.05},
    sticks: {left: {x: 2, y: -0.5}, right: {x: 'junk'}}
  };
  const state = plain(M.liveState(live, controls, new Set(['Shift'])));
  assert.deepEqual(state.buttons.cross, {value: 1, output: 1, pressed: true});
  const n = (128 - 51) / 204;
  assert.deepEqual(state.buttons.l2, {value: 0.5, output: Math.floor(n * n * n * 255) / 255, pressed: true},
                   'a trigger is shaped with its own options');
  assert.deepEqual(state.buttons.r2, {value: 0.05, output: 0, pressed: false}, 'inside the default deadzone');
  assert.deepEqual(state.buttons.r1, {value: 1, output: 1, pressed: true}, 'Shift of the fixed layout lights R1');
  assert.deepEqual(state.buttons.start, {value: 0, output: 0, pressed: false});
  assert.deepEqual(state.sticks, {left: {x: 1, y: -0.5}, right: {x: 0, y: 0}});
  assert.equal(state.sources['key:Shift'], 1);

  const resting = plain(M.liveState(null, controls, []));
  assert.equal(resting.buttons.cross.pressed, false);
  assert.deepEqual(resting.sticks, {left: {x: 0, y: 0}, right: {x: 0, y: 0}});
});

test('the conflict rule of a captured source', () => {
  assert.equal(M.conflict(DEFAULT_CONTROLS, 'cross', 'xinput:A'), 'same');
  assert.equal(M.conflict(DEFAULT_CONTROLS, 'cross', 'xinput:A | deadzone=0.5'), 'same');
  assert.equal(M.conflict(DEFAULT_CONTROLS, 'cross', 'xinput:Y'), null);
  assert.deepEqual(plain(M.conflict(DEFAULT_CONTROLS, 'cross', 'xinput:X')), {holder: 'square', previous: 'xinput:A'});
  assert.deepEqual(plain(M.conflict(DEFAULT_CONTROLS, 'l1', 'xinput:LT')), {holder: 'l2', previous: 'xinput:LB'});
  const noPad = DEFAULT_CONTROLS.map((c) => (c.id === 'cross' ? {id: 'cross', sources: ['key:W']} : c));
  assert.deepEqual(plain(M.conflict(noPad, 'cross', 'xinput:X')), {holder: 'square', previous: null});
  assert.deepEqual(plain(M.conflict(DEFAULT_CONTROLS, 'l3', 'key:Space')), {holder: 'circle', previous: null});
});

test('the fixed keyboard layout and its race actions', () => {
  assert.deepEqual(plain(M.KEYBOARD_LAYOUT.cross), ['W', 'Enter']);
  assert.equal(M.KEYBOARD_LAYOUT.l3, undefined);
  assert.deepEqual(plain(M.KEYBOARD_ACTIONS.map((a) => a.name)),
                   ['Nitro', 'Gear up', 'Gear down', 'Look back', 'Camera', 'Pause']);
  assert.equal(M.TRIGGER_DEFAULT_DEADZONE, 30 / 255);
});
