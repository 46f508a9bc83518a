'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadScripts} = require('../lib/load');

const {input} = loadScripts('js/input-rules.js');

test('stickScroll: nothing inside the deadzone, up to 18 px at full deflection', () => {
  const cases = [[0, 0], [0.2, 0], [-0.2, 0], [0.6, 9], [-1, -18], [1, 18], [1.5, 18], [-3, -18]];
  for (const [value, want] of cases) {
    assert.ok(Math.abs(input.stickScroll(value) - want) < 1e-9, `stickScroll(${value}) = ${input.stickScroll(value)}`);
  }
  assert.equal(input.stickScroll(NaN), 0);
});

test('swipeStep: long and flat enough swipes change the tab, leftwards to the next', () => {
  const cases = [[-60, 0, 1], [59, 0, 0], [-59, 0, 0], [90, 60, 0], [91, 60, -1], [-80, 20, 1], [200, 0, -1]];
  for (const [dx, dy, want] of cases) assert.equal(input.swipeStep(dx, dy), want, `swipeStep(${dx}, ${dy})`);
});

test('valueFromPointer moves in whole steps from the minimum', () => {
  const cases = [
    [150, 100, 200, 0, 10, 3, 3], [300, 100, 200, 0, 10, 3, 9], [900, 100, 200, 0, 10, 3, 9],
    [50, 100, 200, 0, 10, 3, 0], [200, 100, 200, 50, 200, 25, 125], [150, 100, 0, 5, 10, 1, 5],
    [150, 100, 200, 0, 10, 0, 3]
  ];
  for (const [x, left, width, min, max, step, want] of cases) {
    assert.equal(input.valueFromPointer(x, left, width, min, max, step), want, `x ${x} step ${step}`);
  }
});

test('padRoute routes each button by the page state', async (t) => {
  const all = {x: true, y: true, start: true, tabs: true};
  const cases = [
    ['b', {capturing: true, hooks: all}, 'cancel-capture'],
    ['a', {capturing: true, hooks: all}, null],
    ['up', {capturing: true, hooks: all}, null],
    ['a', {hooks: {}}, 'activate'],
    ['a', {dialogOpen: true, hooks: {}}, 'activate'],
    ['b', {tipOpen: true, dialogOpen: true, hooks: all}, 'close-tip'],
    ['b', {dialogOpen: true, hooks: all}, 'dialog-back'],
    ['b', {hooks: {}}, 'back'],
    ['x', {hooks: all}, 'hook-x'],
    ['y', {hooks: all}, 'hook-y'],
    ['start', {hooks: all}, 'hook-start'],
    ['y', {hooks: {x: true}}, null],
    ['y', {dialogOpen: true, hooks: all}, null],
    ['start', {dialogOpen: true, hooks: all}, null],
    ['lb', {hooks: all}, 'tab-prev'],
    ['rb', {hooks: all}, 'tab-next'],
    ['rb', {hooks: {}}, null],
    ['lb', {dialogOpen: true, hooks: all}, null],
    ['select', {hooks: all}, null],
    ['toString', {hooks: all}, null]
  ];
  for (const [button, state, want] of cases) {
    await t.test(`${button} ${JSON.stringify(state)}`, () => assert.equal(input.padRoute(button, state), want));
  }
});

test('pointerMoved: only a pointer at another place, or one that reports movement, moved', () => {
  const at = (x, y, mx = 0, my = 0) => ({clientX: x, clientY: y, movementX: mx, movementY: my});
  const cases = [
    [null, at(10, 10), false, 'first event, no movement: a pointer resting while the page scrolls'],
    [null, at(10, 10, 3, 0), true, 'first event with movement'],
    [{x: 10, y: 10}, at(10, 10), false, 'same place again'],
    [{x: 10, y: 10}, at(10, 10, 2, 2), true, 'same place but movement reported'],
    [{x: 10, y: 10}, at(11, 10), true, 'moved right'],
    [{x: 10, y: 10}, at(10, 9), true, 'moved up']
  ];
  for (const [last, event, want, why] of cases) assert.equal(input.pointerMoved(last, event), want, why);
});
