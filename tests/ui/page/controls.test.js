'use strict';
// The Controls tab in Chromium: the drawing and its chips, the card, the two chip modes, the
// binding capture with its countdown, keys and conflict rules, resets, the trigger and stick
// rows, the controller status and live input, and the read-only controls of a newer file.
const {test} = require('node:test');
const assert = require('node:assert/strict');
const {useSuite, openPage} = require('../lib/page');
const {baseAnswers, controlsView} = require('../lib/fixtures');

const suite = useSuite();

// The launcher's view with some buttons given other sources.
function viewWith(sources, extra) {
  const view = controlsView();
  for (const [id, list] of Object.entries(sources || {})) {
    const row = view.controls.find((c) => c.id === id);
    row.sources = list;
    row.is_default = false;
  }
  return Object.assign(view, extra || {});
}

function controlsAnswers(extra) {
  return baseAnswers(Object.assign({
    get_controls: controlsView(),
    pad_status: {available: true, connected: false, count: 0, error: '', kind: '', name: '', player_index: null},
    capture_binding: {hold: true},
    cancel_capture: null,
    assign_binding: Object.assign(controlsView(), {swapped_with: null, unchanged: false}),
    reset_binding: null,
    reset_all_bindings: controlsView()
  }, extra));
}

async function openControls(extra, options = {}) {
  const d = await openPage(suite, {hash: '#/settings/controls', answers: controlsAnswers(extra), ...options});
  await d.page.waitForSelector('.pad-svg .badge[data-for="cross"] .chip');
  await d.page.waitForFunction(() => document.querySelectorAll('.analog .row').length === 6);
  return d;
}

// Enters the tab from its button: A lands on the drawn button that is selected.
async function enter(d) {
  await d.page.waitForFunction(() => document.activeElement && document.activeElement.getAttribute('data-tab'));
  await d.page.keyboard.press('Enter');
  await d.page.waitForFunction(() => document.activeElement && document.activeElement.classList.contains('pad-ctl'));
}

const chipLabel = (d, id) => d.page.getAttribute(`.badge[data-for="${id}"]`, 'data-label');
const focusedControl = (d) => d.page.evaluate(() => document.activeElement.getAttribute('data-control'));
const capturing = (d) => d.page.evaluate(() => KZ7.nav.capturing());
const dialogTitle = (d) => d.page.textContent('.modal .modal-title');

async function startCapture(d, id) {
  await d.page.evaluate((c) => KZ7.nav.focus(document.querySelector(`.pad-ctl[data-control="${c}"]`)), id);
  const before = (await d.calls('capture_binding')).length;
  await d.page.keyboard.press('Enter');
  const calls = await d.waitCalls('capture_binding', before + 1);
  assert.deepEqual(calls[before].args, {control: id});
  await d.page.waitForSelector('.modal.is-capture');
  return before;
}

async function waitToast(d, text) {
  await d.page.waitForFunction(
      (t) => document.getElementById('toast').classList.contains('is-shown') &&
          document.getElementById('toast').textContent === t,
      text);
  return d.toast();
}

test('the tab draws the pad with its chips, the card, the rows and the status, at every size', async (t) => {
  for (const size of [[1280, 720], [960, 600], [844, 390]]) {
    await t.test(size.join('x'), async () => {
      const d = await openControls({}, {size});
      assert.equal(await d.page.$$eval('.pad-ctl', (all) => all.length), 16);
      assert.equal(await chipLabel(d, 'cross'), 'A');
      assert.equal(await chipLabel(d, 'l2'), 'LT');
      assert.equal(await chipLabel(d, 'dpad_up'), '↑');
      assert.equal(await chipLabel(d, 'l3'), 'LS');
      assert.equal(await d.text('.card-name'), 'Cross');
      assert.equal(await d.text('.card-state'), 'Default');
      assert.deepEqual(await d.page.$$eval('.button-card .card-text', (all) => all.map((e) => e.textContent)),
                       ['A button', 'Fixed layout']);
      assert.deepEqual(await d.page.$$eval('.analog .row .label', (all) => all.map((e) => e.textContent)),
                       ['Deadzone', 'Curve', 'Deadzone', 'Curve', 'Deadzone', 'Deadzone']);
      assert.equal(await d.text('.pad-status-name'), 'No controller');
      assert.equal(await d.text('.pad-status-line'), 'Connect one, or press a button on it');
      assert.equal(await d.page.isVisible('.controls-locked'), false);
      assert.deepEqual(await d.page.$$eval('.legend-caption', (all) => all.map((e) => e.textContent)),
                       ['Buttons', 'Bumpers', 'Triggers, with pressure', 'Stick clicks', 'Menu']);
      // The drawing is whole inside its frame and chips stay readable when it is small.
      const box = await d.page.$eval('.pad-svg', (s) => {
        const r = s.getBoundingClientRect();
        return {width: r.width, small: s.classList.contains('is-small')};
      });
      assert.ok(box.width > 200, `drawing width ${box.width}`);
      assert.equal(box.small, box.width < 560);
      await d.shot('controls');
      await d.close();
    });
  }
});

test('Up and Down walk the panel: the card, every trigger and stick row, Reset all, at every size', async (t) => {
  for (const size of [[1280, 720], [960, 600], [844, 390]]) {
    await t.test(size.join('x'), async () => {
      const d = await openControls({}, {size});
      await enter(d);
      // The walks run the navigation layer's own move, with its spatial rule, one step at a time.
      const walked = await d.page.evaluate(() => {
        const name = (el) => el.getAttribute('data-setting') || el.textContent.trim();
        const walk = (direction) => {
          const seen = [];
          for (let step = 0; step < 20; step++) {
            const at = document.activeElement;
            seen.push(name(at));
            KZ7.nav.move(direction);
            if (document.activeElement === at || !document.querySelector('.controls-panel').contains(at)) break;
          }
          return seen;
        };
        KZ7.nav.focus(document.querySelector('.controls-panel .btn.primary'));
        const down = walk('down');
        return {down, up: walk('up').slice(0, down.length)};
      });
      const column = ['Rebind', 'l2_deadzone', 'l2_curve', 'r2_deadzone', 'r2_curve', 'lstick_deadzone',
                      'rstick_deadzone', 'Reset all to default'];
      assert.deepEqual(walked.down, column);
      assert.deepEqual(walked.up, [...column].reverse());
      await d.close();
    });
  }
});

test('the Keyboard mode shows the fixed layout and its race actions, and refuses changes', async () => {
  const d = await openControls();
  await d.page.click('.seg[data-mode="key"]');
  assert.equal(await d.page.getAttribute('.seg[data-mode="key"]', 'aria-pressed'), 'true');
  assert.equal(await chipLabel(d, 'cross'), 'W Enter');
  assert.equal(await chipLabel(d, 'l3'), '–');
  assert.equal(await d.page.$$eval('.badge[data-for="cross"] .chip:not([visibility])', (all) => all.length), 2);
  assert.equal(await d.text('.legend-text'),
               'Fixed keyboard layout, read only. Several keys drive one button. In a race: Nitro Shift (R1), ' +
                   'Gear up R (R2), Gear down F (L2), Look back Q (L1), Camera C or Tab (Select), Pause P (Start).');
  assert.equal(await d.page.isDisabled('.button-card .btn.primary'), true);
  assert.equal(await d.text('.card-hint'),
               'The keyboard layout is fixed in this build. Switch to Controller to rebind a button.');
  await d.shot('controls-keyboard');
  await d.page.evaluate(() => KZ7.nav.focus(document.querySelector('.pad-ctl[data-control="cross"]')));
  await d.pad('y');
  assert.deepEqual(await waitToast(d, 'The keyboard layout is fixed in this build. Switch to Controller to reset a button.'),
                   {text: 'The keyboard layout is fixed in this build. Switch to Controller to reset a button.', error: false});
  await d.page.keyboard.press('Enter');
  await waitToast(d, 'The keyboard layout is fixed in this build. Switch to Controller to rebind a button.');
  assert.deepEqual(await d.calls('capture_binding'), []);
  assert.deepEqual(await d.calls('reset_binding'), []);
  // Back to the Controller mode: one chip again.
  await d.page.click('.seg[data-mode="xinput"]');
  assert.equal(await chipLabel(d, 'cross'), 'A');
  assert.equal(await d.page.$$eval('.badge[data-for="cross"] .chip:not([visibility])', (all) => all.length), 1);
  await d.close();
});

test('a rebind by keyboard: the capture dialog, a key writes its message, Escape cancels', async () => {
  const d = await openControls();
  await enter(d);
  assert.equal(await focusedControl(d), 'cross');
  // The keyboard is in use: the footer names its keys where the action has one.
  assert.deepEqual(await d.hints(), ['Enter Rebind', 'Y Reset button', 'X Reset all', 'Esc Back', 'Q E Tabs']);
  await startCapture(d, 'cross');
  assert.equal(await dialogTitle(d), 'Press a button for ✕ (Cross)…');
  // Keys are fixed in this build: the dialog does not ask for one.
  assert.equal(await d.text('.modal.is-capture .modal-text'), 'Press a button or pull a trigger on the controller.');
  assert.equal(await capturing(d), true);
  assert.deepEqual(await d.hints(), ['Esc Cancel']);
  assert.equal(await d.page.$eval('.pad-ctl[data-control="cross"]', (g) => g.classList.contains('is-capturing')), true);
  await d.shot('controls-capture');
  // The dialog lies below the button it captures for, which stays in sight.
  const [button, box] = await d.page.evaluate(() => [
    document.querySelector('.pad-ctl[data-control="cross"]').getBoundingClientRect().bottom,
    document.querySelector('.modal.is-capture .modal-box').getBoundingClientRect().top
  ]);
  assert.ok(button < box, `the button (to ${button}) is above the dialog (from ${box})`);
  await d.page.keyboard.press('k');
  assert.equal(await d.text('.capture-message'),
               'Keyboard keys are fixed in this build. Press a controller button, or B to cancel.');
  assert.equal(await capturing(d), true, 'a key does not end the capture');
  await d.page.keyboard.press('Escape');
  await d.page.waitForFunction(() => !document.querySelector('.modal'));
  assert.equal(await capturing(d), false);
  assert.equal((await d.calls('cancel_capture')).length, 1);
  assert.equal(await d.page.$$eval('.pad-ctl.is-capturing, .pad-svg.is-capturing', (all) => all.length), 0);
  assert.equal(await d.toast(), null, 'a cancel shows no notice');
  assert.deepEqual(await d.hints(), ['Enter Rebind', 'Y Reset button', 'X Reset all', 'Esc Back', 'Q E Tabs']);
  // The late answer of the cancelled capture changes nothing.
  await d.release('capture_binding', 0, {error: 'capture cancelled'});
  assert.deepEqual(await d.calls('assign_binding'), []);
  await d.close();
});

test('a captured pad input another button holds: the Swap dialog, then the assignment', async () => {
  const d = await openControls();
  await enter(d);
  await startCapture(d, 'cross');
  const swapped = viewWith({cross: ['xinput:X', 'key:W', 'key:Enter'], square: ['xinput:A', 'key:S']},
                           {swapped_with: 'square', unchanged: false});
  await d.answer('assign_binding', swapped);
  await d.release('capture_binding', 0, {control: 'cross', source: 'xinput:X'});
  await d.page.waitForFunction(() => document.querySelector('.modal .modal-title') &&
      !document.querySelector('.modal.is-capture'));
  assert.equal(await dialogTitle(d), 'X button is already on □ Square');
  assert.equal(await d.text('.modal .modal-text'), 'Swap them: ✕ Cross gets X and □ Square gets A.');
  assert.deepEqual(await d.hints(), ['Enter Choose', 'Esc Cancel']);
  await d.pad('down');
  assert.deepEqual(await d.hints(), ['A Choose', 'B Cancel'], 'with the pad in use the hints name its buttons');
  assert.equal((await d.calls('cancel_capture')).length, 1, 'every end of a capture cancels it at the launcher');
  await d.shot('controls-swap');
  await d.page.click('.modal .btn.primary');
  const calls = await d.waitCalls('assign_binding', 1);
  assert.deepEqual(calls[0].args, {control: 'cross', source: 'xinput:X', swap: true});
  assert.deepEqual(await waitToast(d, '✕ Cross ← X button · swapped with □ Square'),
                   {text: '✕ Cross ← X button · swapped with □ Square', error: false});
  assert.equal(await chipLabel(d, 'cross'), 'X');
  assert.equal(await chipLabel(d, 'square'), 'A');
  assert.equal(await d.page.$eval('.badge[data-for="square"]', (b) => b.classList.contains('is-changed')), true);
  await d.page.waitForFunction(() => document.querySelector('.badge[data-for="cross"]').classList.contains('is-flash'));
  assert.equal(await d.text('.card-state'), 'Changed');
  await d.close();
});

test('the conflict rules: same input, a move, no conflict, and B', async () => {
  const l1KeysOnly = viewWith({l1: ['key:Q']});
  const d = await openControls({get_controls: l1KeysOnly});
  await enter(d);
  // Cross already has A.
  let at = await startCapture(d, 'cross');
  await d.release('capture_binding', at, {control: 'cross', source: 'xinput:A'});
  await waitToast(d, '✕ Cross already uses A button.');
  assert.deepEqual(await d.calls('assign_binding'), []);

  // L1 without a pad input takes LT from L2: L2 is left without one.
  at = await startCapture(d, 'l1');
  await d.release('capture_binding', at, {control: 'l1', source: 'xinput:LT'});
  await d.page.waitForFunction(() => document.querySelector('.modal .modal-title') &&
      !document.querySelector('.modal.is-capture'));
  assert.equal(await dialogTitle(d), 'Left trigger (LT) is already on L2');
  assert.equal(await d.text('.modal .modal-text'),
               'Move it: L1 gets LT and L2 is left without a controller button.');
  assert.equal(await d.page.textContent('.modal .btn.primary'), 'Move');
  await d.page.click('.modal .btn:not(.primary)');
  await d.page.waitForFunction(() => !document.querySelector('.modal'));
  assert.deepEqual(await d.calls('assign_binding'), []);

  // An input nobody holds is assigned at once, without swap; a key source switches the mode.
  at = await startCapture(d, 'r3');
  await d.release('capture_binding', at, {control: 'r3', source: 'xinput:LB'});
  await d.waitCalls('assign_binding', 1);
  assert.deepEqual((await d.calls('assign_binding'))[0].args, {control: 'r3', source: 'xinput:LB', swap: false});

  // The pad's B cancels, also when the service reports it first.
  at = await startCapture(d, 'start');
  await d.release('capture_binding', at, {control: 'start', source: 'xinput:B'});
  await d.page.waitForFunction(() => !document.querySelector('.modal'));
  assert.equal((await d.calls('assign_binding')).length, 1);
  at = await startCapture(d, 'start');
  await d.pad('b');
  await d.page.waitForFunction(() => !document.querySelector('.modal'));
  assert.equal(await capturing(d), false);
  await d.close();
});

test('a capture ends after five seconds with its notice; a failure shows its text', async () => {
  const d = await openControls();
  await enter(d);
  // The page notes every second it shows: a busy machine may answer a poll from here too late
  // to see each one.
  await d.page.evaluate(() => {
    const seen = window.captureSecondsSeen = new Set();
    const note = () => {
      const e = document.querySelector('.capture-seconds');
      if (e) seen.add(e.textContent);
    };
    new MutationObserver(note).observe(document.body, {subtree: true, childList: true, characterData: true});
  });
  await startCapture(d, 'triangle');
  assert.equal(await dialogTitle(d), 'Press a button for △ (Triangle)…');
  await d.page.waitForFunction(() => !document.querySelector('.modal.is-capture'), null, {timeout: 20000});
  const seen = await d.page.evaluate(() => [...window.captureSecondsSeen]);
  assert.deepEqual(seen.sort(), ['1', '2', '3', '4', '5']);
  await waitToast(d, 'No button was pressed. Nothing changed.');
  assert.equal((await d.calls('cancel_capture')).length, 1);

  const at = await startCapture(d, 'cross');
  await d.release('capture_binding', at, {error: 'SDL3 did not start: no device'});
  assert.deepEqual(await waitToast(d, 'SDL3 did not start: no device'), {text: 'SDL3 did not start: no device', error: true});
  assert.equal(await capturing(d), false);
  await d.close();
});

test('resets: one button, all of them, and their notices', async () => {
  const changed = viewWith({cross: ['xinput:X', 'key:W', 'key:Enter']});
  const d = await openControls({get_controls: changed});
  await enter(d);
  await d.page.evaluate(() => KZ7.nav.focus(document.querySelector('.pad-ctl[data-control="circle"]')));
  await d.pad('y');
  await waitToast(d, '○ Circle already has its default binding.');
  await d.page.evaluate(() => KZ7.nav.focus(document.querySelector('.pad-ctl[data-control="cross"]')));
  await d.answer('get_controls', controlsView());
  await d.pad('y');
  await waitToast(d, '✕ Cross is back to its default.');
  assert.deepEqual((await d.calls('reset_binding')).map((c) => c.args), [{control: 'cross'}]);
  assert.equal(await chipLabel(d, 'cross'), 'A');

  await d.pad('x');
  assert.equal(await dialogTitle(d), 'Reset all controls?');
  assert.equal(await d.text('.modal .modal-text'),
               'Every button, trigger and stick setting goes back to its default. This is saved at once.');
  assert.deepEqual(await d.hints(), ['A Choose', 'B Cancel']);
  await d.page.click('.modal .btn.primary');
  await waitToast(d, 'All controls are back to their defaults.');
  assert.equal((await d.calls('reset_all_bindings')).length, 1);
  await d.page.waitForFunction(() => document.querySelectorAll('.badge.is-flash').length === 16);
  await d.close();
});

test('the trigger and stick rows write through set_setting and read the view again', async () => {
  const d = await openControls();
  await enter(d);
  const reads = (await d.calls('get_controls')).length;
  const after = controlsView();
  after.triggers.find((r) => r.id === 'l2_curve').current = 'cubic';
  await d.answer('get_controls', after);
  await d.page.focus('[data-setting="l2_curve"]');
  await d.pad('right');
  await d.waitCalls('get_controls', reads + 1);
  assert.deepEqual((await d.calls('set_setting')).map((c) => c.args), [{id: 'l2_curve', value: 'quadratic'}]);
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-setting') === 'l2_curve');
  await d.page.focus('[data-setting="rstick_deadzone"]');
  await d.pad('left');
  await d.waitCalls('get_controls', reads + 2);
  assert.deepEqual((await d.calls('set_setting')).map((c) => c.args)[1], {id: 'rstick_deadzone', value: 26});
  assert.deepEqual(await d.hints(), ['A Select', 'X Reset all', 'B Back', 'LB RB Tabs']);
  await d.close();
});

test('the controller status and live input light the drawing and the meters', async () => {
  const d = await openControls();
  await d.emit('pad-status', {available: true, connected: true, count: 2, error: '', kind: 'Xbox 360', name: 'Pad One',
                              player_index: 0});
  assert.equal(await d.text('.pad-status-name'), 'Pad One');
  assert.equal(await d.text('.pad-status-line'), 'Connected · controller 1 of 2, the one the game uses');
  await d.emit('pad-live', {sources: {'xinput:A': 1, 'xinput:LT': 0.5}, sticks: {left: {x: 0.5, y: -0.25}, right: {x: 0, y: 0}}});
  await d.page.waitForFunction(() => document.querySelector('.pad-ctl[data-control="cross"]').classList.contains('is-down'));
  assert.equal(await d.page.textContent('.pad-ctl[data-control="l2"] .pad-caption'), 'L2 · 50%');
  assert.equal(await d.text('[data-block="l2"] .meter-pct'), '44%');
  assert.equal(await d.page.getAttribute('.pad-ctl[data-control="l3"] .stick-cap', 'transform'), 'translate(12 -6)');
  assert.equal(await d.page.$eval('[data-block="left"] .scope-dot', (c) => c.classList.contains('is-outside')), true);
  await d.shot('controls-live');
  // A key of the fixed layout lights its button while it is held.
  await d.page.keyboard.down('r');
  await d.page.waitForFunction(() => document.querySelector('.pad-ctl[data-control="r2"]').classList.contains('is-down'));
  await d.page.keyboard.up('r');
  await d.page.waitForFunction(() => !document.querySelector('.pad-ctl[data-control="r2"]').classList.contains('is-down'));
  // Unplugged: the live state is dropped.
  await d.emit('pad-status', {available: true, connected: false, count: 0, error: '', kind: '', name: '', player_index: null});
  await d.page.waitForFunction(() => !document.querySelector('.pad-ctl[data-control="cross"]').classList.contains('is-down'));
  await d.emit('pad-status', {available: false, connected: false, count: 0, error: '', kind: '', name: '', player_index: null});
  assert.equal(await d.text('.pad-status-name'), 'Controller input unavailable');
  assert.equal(await d.text('.pad-status-line'), 'SDL3 did not start');
  await d.close();
});

test('a pointer pick selects, a second one rebinds; a click far from every button picks nothing', async () => {
  const d = await openControls();
  const at = await d.page.evaluate(() => {
    const svg = document.querySelector('.pad-svg');
    const m = svg.getScreenCTM();
    const point = (x, y) => {
      const p = svg.createSVGPoint();
      p.x = x;
      p.y = y;
      const s = p.matrixTransform(m);
      return [s.x, s.y];
    };
    return {circle: point(842, 290), between: point(780, 384), nowhere: point(500, 600)};
  });
  await d.page.mouse.click(...at.circle);
  assert.equal(await d.text('.card-name'), 'Circle');
  assert.equal(await focusedControl(d), 'circle');
  await d.page.mouse.click(...at.nowhere);
  assert.equal(await d.text('.card-name'), 'Circle');
  await d.page.mouse.click(...at.between);
  assert.equal(await d.text('.card-name'), 'Cross');
  assert.deepEqual(await d.calls('capture_binding'), []);
  await d.page.mouse.click(...at.between);
  await d.waitCalls('capture_binding', 1);
  await d.page.click('.modal .btn');
  await d.page.waitForFunction(() => !document.querySelector('.modal'));
  await d.close();
});

test('controls from a newer launcher are read only', async () => {
  const d = await openControls({get_controls: viewWith({}, {locked: true})});
  assert.equal(await d.page.isVisible('.controls-locked'), true);
  assert.equal(await d.text('.controls-locked'),
               'The controls file was written by a newer Velorum and is kept as it is. Update the launcher to change controls.');
  assert.equal(await d.page.isDisabled('.button-card .btn.primary'), true);
  assert.equal(await d.page.isDisabled('.controls-panel .btn.danger'), true);
  assert.equal(await d.page.$$eval('.analog [data-setting]', (all) => all.every((e) => e.disabled)), true);
  await enter(d);
  await d.page.keyboard.press('Enter');
  assert.deepEqual(await waitToast(d, 'The controls file is kept as it is (written by a newer Velorum).'),
                   {text: 'The controls file is kept as it is (written by a newer Velorum).', error: true});
  await d.pad('x');
  await d.pad('y');
  assert.equal(await d.page.$('.modal'), null);
  assert.deepEqual(await d.calls('capture_binding'), []);
  await d.shot('controls-locked');
  await d.close();
});
