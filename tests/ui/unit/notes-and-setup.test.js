'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {loadScripts, plain} = require('../lib/load');

const KZ7 = loadScripts('js/updates.js', 'js/pages/setup.js');

test('release notes: headings, lists, paragraphs and bold runs', () => {
  const text = '## Fixes\r\n- one **two** three\n* four\n\nplain **x*y** end\n####### seven';
  assert.deepEqual(plain(KZ7.updates.parseNotes(text)), [
    {type: 'heading', runs: [{text: 'Fixes', bold: false}]}, {
      type: 'list',
      items: [
        [{text: 'one ', bold: false}, {text: 'two', bold: true}, {text: ' three', bold: false}],
        [{text: 'four', bold: false}]
      ]
    },
    {type: 'para', runs: [{text: 'plain **x*y** end', bold: false}]},
    {type: 'para', runs: [{text: '####### seven', bold: false}]}
  ]);
});

test('release notes: an empty line or another block ends a list', () => {
  const blocks = plain(KZ7.updates.parseNotes('- a\n\n- b\ntext\n- c'));
  assert.deepEqual(blocks.map((b) => b.type), ['list', 'list', 'para', 'list']);
  assert.deepEqual(plain(KZ7.updates.parseNotes('  \n\r\n')), []);
  assert.deepEqual(plain(KZ7.updates.parseNotes(null)), []);
});

const view = (setup) => plain(KZ7.pages.setup.view(Object.assign(
    {
      state: 'needed',
      step: '',
      progress: 0,
      bytes_done: 0,
      bytes_total: 0,
      renderer_step: '',
      disc_name: '',
      problem: '',
      note: ''
    },
    setup)));
const buttons = (v) => v.buttons.map((b) => b.label + (b.primary ? '*' : '') + (b.disabled ? '!' : ''));
const values = (v) => v.rows.map((r) => r.value);

test('setup screen by state: titles, rows, buttons, hints and Back', async (t) => {
  const cases = [
    {
      setup: {state: 'needed'},
      title: 'Set up your game',
      rows: 5,
      buttons: ['Choose disc image*'],
      hints: ['A Choose disc image'],
      back: null
    },
    {
      setup: {state: 'files_missing'},
      title: 'Game files missing',
      rows: 1,
      buttons: ['Choose disc image*'],
      hints: ['A Choose disc image'],
      back: null
    },
    {
      setup: {state: 'wrong_disc', disc_name: 'Other', problem: 'not the supported disc'},
      title: 'Set up your game',
      rows: 1,
      buttons: ['Choose another file*'],
      hints: ['A Choose disc image'],
      back: null,
      values: ['Not supported'],
      problem: 'not the supported disc'
    },
    {
      setup: {state: 'failed', problem: 'Vulkan 1.1 is not available'},
      title: 'Set up your game',
      rows: 1,
      buttons: ['Choose disc image*'],
      hints: ['A Select'],
      back: null
    },
    {
      setup: {state: 'failed', disc_name: 'Trackfire', problem: 'copy stopped'},
      title: 'Set up your game',
      rows: 1,
      buttons: ['Try again', 'Choose another file*'],
      hints: ['A Select'],
      back: null,
      values: ['']
    },
    {
      setup: {state: 'checking', step: 'checking'},
      title: 'Setting up your game',
      rows: 5,
      buttons: ['Cancel', 'Working…*!'],
      hints: ['B Cancel'],
      back: 'cancel',
      values: ['✓', '✓', '0%', '', '']
    },
    {
      setup: {state: 'checking', step: 'renderer', renderer_step: 'listing', problem: 'hidden while checking'},
      title: 'Setting up your game',
      rows: 5,
      buttons: ['Working…*!'],
      hints: [],
      back: null,
      values: ['✓', '✓', '✓', '✓', '…'],
      problem: ''
    },
    {
      setup: {state: 'done', note: 'GSdx could not be installed'},
      title: 'Ready',
      rows: 5,
      buttons: ['Finish*'],
      hints: ['A Finish'],
      back: 'finish',
      values: ['✓', '✓', '✓', '✓', '✓'],
      notice: 'GSdx could not be installed'
    }
  ];
  for (const c of cases) {
    await t.test(JSON.stringify(c.setup), () => {
      const v = view(c.setup);
      assert.equal(v.title, c.title);
      assert.equal(v.rows.length, c.rows);
      assert.deepEqual(buttons(v), c.buttons);
      assert.deepEqual(v.hints.map((h) => `${h.key} ${h.label}`), c.hints);
      assert.equal(v.back, c.back);
      if (c.values) assert.deepEqual(values(v), c.values);
      if ('problem' in c) assert.equal(v.problem, c.problem);
      assert.equal(v.notice, c.notice || '');
    });
  }
});

test('setup: the active copy shows its percentage and gigabytes; the renderer download megabytes', () => {
  const copy = view({state: 'checking', step: 'copying', progress: 0.5, bytes_done: 4e9, bytes_total: 8e9});
  assert.deepEqual(
      {value: copy.rows[1].value, bytes: copy.rows[1].bytes, percent: copy.rows[1].percent, cls: copy.rows[1].cls},
      {value: '50%', bytes: '4.0 GB of 8.0 GB', percent: 50, cls: 'is-active'});
  assert.deepEqual(copy.rows.slice(2).map((r) => r.cls), ['wait', 'wait', 'wait']);

  const download = view({
    state: 'checking',
    step: 'renderer',
    renderer_step: 'downloading',
    progress: 0.3125,
    bytes_done: 12.5e6,
    bytes_total: 40e6
  });
  const r = download.rows[4];
  assert.deepEqual(
      {detail: r.detail, value: r.value, bytes: r.bytes},
      {detail: 'downloading', value: '31%', bytes: '12.5 MB of 40.0 MB'});

  const installing =
      view({state: 'checking', step: 'renderer', renderer_step: 'installing', progress: 0.9, bytes_total: 40e6});
  assert.deepEqual(
      {detail: installing.rows[4].detail, value: installing.rows[4].value, percent: installing.rows[4].percent},
      {detail: 'installing', value: '…', percent: null});
  const unknown = view({state: 'checking', step: 'renderer', renderer_step: 'thinking'});
  assert.equal(unknown.rows[4].detail, 'GSdx (kz7-gs) from GitHub');
  assert.equal(view({state: 'done', note: 'x'}).rows[4].detail, 'not installed, the game cannot start yet');
});
