'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadScripts, plain} = require('../lib/load');

const {focusLevels: FL} = loadScripts('js/focus-levels.js');
const TABS = ['graphics', 'controls', 'saves', 'replays', 'achievements', 'about'];

test('opening, entering and leaving keep the remembered rows', () => {
  let s = FL.start('graphics');
  assert.deepEqual(plain(s), {level: 'side', tab: 'graphics', rows: {}});
  s = FL.remember(FL.enter(s), 'render_scale');
  assert.deepEqual(plain(s), {level: 'content', tab: 'graphics', rows: {graphics: 'render_scale'}});
  s = FL.back(s);
  assert.equal(s.level, 'side');
  assert.equal(FL.rowFor(s), 'render_scale');
  const reopened = FL.open(s, 'saves');
  assert.deepEqual(plain(reopened), {level: 'side', tab: 'saves', rows: {graphics: 'render_scale'}});
  assert.equal(FL.rowFor(reopened), null);
  assert.equal(FL.rowFor(FL.select(reopened, 'graphics')), 'render_scale');
});

test('functions never change their input', () => {
  const s = FL.start('graphics');
  const before = JSON.stringify(s);
  FL.enter(s);
  FL.remember(s, 'vsync');
  FL.moveTab(s, 1, TABS);
  FL.select(s, 'about');
  assert.equal(JSON.stringify(s), before);
  const remembered = FL.remember(s, 'vsync');
  assert.notEqual(remembered.rows, s.rows);
});

test('onContentFocus enters only when not previewing and not already inside', () => {
  const side = FL.start('graphics');
  assert.equal(FL.onContentFocus(side, true), side);
  const entered = FL.onContentFocus(side, false);
  assert.equal(entered.level, 'content');
  assert.equal(FL.onContentFocus(entered, false), entered);
});

test('moveTab wraps at both ends and keeps the level', () => {
  const cases =
      [['graphics', -1, 'about'], ['about', 1, 'graphics'], ['saves', 1, 'replays'], ['saves', -1, 'controls']];
  for (const [from, delta, want] of cases) {
    const s = FL.moveTab(FL.enter(FL.start(from)), delta, TABS);
    assert.equal(s.tab, want);
    assert.equal(s.level, 'content');
  }
});

test('footer keys by level', () => {
  assert.deepEqual(
      plain(FL.footer('side')), [{key: 'A', label: 'Enter'}, {key: 'B', label: 'Back'}, {key: 'LB RB', label: 'Tabs'}]);
  assert.deepEqual(plain(FL.footer('content')), [{key: 'A', label: 'Select'}, {key: 'B', label: 'Tabs'}]);
});
