'use strict';
// The setup and home screens in Chromium, driven by scripted launcher state snapshots.
const {test} = require('node:test');
const assert = require('node:assert/strict');
const {useSuite, openPage} = require('../lib/page');
const {baseAnswers, snapshot} = require('../lib/fixtures');

const suite = useSuite();

const stepRows = (d) =>
    d.page.$$eval('.steps .step', (all) => all.map((li) => ({
                                                     cls: li.className.replace('step ', ''),
                                                     value: li.querySelector('.step-value').textContent,
                                                     detail: li.querySelector('.step-detail')?.textContent || '',
                                                     bytes: li.querySelector('.step-bytes')?.textContent || '',
                                                     bar: li.querySelector('.bar-fill')?.style.width || ''
                                                   })));
const footButtons = (d) =>
    d.page.$$eval('.setup-foot .btn', (all) => all.map((b) => b.textContent + (b.disabled ? '!' : '')));

test('setup copying: percentage, bytes line, half bar, finished and waiting rows', async () => {
  const d = await openPage(suite, {
    hash: '#/setup',
    answers: baseAnswers({
      app_state: snapshot({
        state: 'checking',
        step: 'copying',
        progress: 0.5,
        bytes_done: 4e9,
        bytes_total: 8e9,
        disc_name: 'Trackfire · USA · v2.00'
      })
    })
  });
  await d.page.waitForSelector('.steps .step');
  assert.deepEqual(await stepRows(d), [
    {cls: 'is-done', value: '✓', detail: 'Trackfire · USA · v2.00', bytes: '', bar: ''}, {
      cls: 'is-active',
      value: '50%',
      detail: 'a copy of your disc image for Velorum',
      bytes: '4.0 GB of 8.0 GB',
      bar: '50%'
    },
    {cls: 'wait', value: '', detail: '', bytes: '', bar: ''}, {cls: 'wait', value: '', detail: '', bytes: '', bar: ''},
    {cls: 'wait', value: '', detail: 'GSdx (kz7-gs) from GitHub', bytes: '', bar: ''}
  ]);
  assert.equal(await d.text('.setup-title'), 'Setting up your game');
  assert.deepEqual(await footButtons(d), ['Cancel', 'Working…!']);
  assert.deepEqual(await d.hints(), ['B Cancel']);
  assert.equal(await d.page.isVisible('.problem'), false);

  // B cancels while copying.
  await d.pad('b');
  await d.waitCalls('setup_cancel', 1);
  await d.close();
});

test('setup renderer step: no Cancel and no Back; done with a note shows the notice box', async () => {
  const d = await openPage(suite, {
    hash: '#/setup',
    answers: baseAnswers({
      app_state: snapshot(
          {state: 'checking', step: 'renderer', renderer_step: 'listing', disc_name: 'Trackfire · USA · v2.00'})
    })
  });
  await d.page.waitForSelector('.steps .step');
  const rows = await stepRows(d);
  assert.deepEqual(rows[4], {cls: 'is-active', value: '…', detail: 'finding the latest version', bytes: '', bar: ''});
  assert.deepEqual(await footButtons(d), ['Working…!']);
  assert.deepEqual(await d.hints(), []);
  await d.pad('b');
  await d.page.keyboard.press('Escape');
  await d.page.waitForTimeout(100);
  assert.equal((await d.calls('setup_cancel')).length, 0);

  await d.answer('app_state', snapshot({
                   state: 'done',
                   disc_name: 'Trackfire · USA · v2.00',
                   note: 'GSdx could not be installed. The game cannot start until it is installed.'
                 }));
  await d.page.waitForFunction(() => document.querySelector('.setup-title').textContent === 'Ready');
  assert.deepEqual((await stepRows(d)).map((r) => r.value), ['✓', '✓', '✓', '✓', '✓']);
  assert.equal((await stepRows(d))[4].detail, 'not installed, the game cannot start yet');
  assert.equal(
      await d.text('.notice-box'), 'GSdx could not be installed. The game cannot start until it is installed.');
  assert.equal(await d.focused(), 'Finish');
  await d.page.keyboard.press('Escape');
  await d.page.waitForSelector('.stage.home');
  await d.close();
});

test('Ready with the renderer missing: every row stays whole and in view at 1280x720 and 960x600', async (t) => {
  // The note the launcher gives when the renderer could not be downloaded during the setup.
  const note = 'GSdx could not be downloaded, so the game cannot start yet. Velorum tries again at the next start.';
  for (const size of [[1280, 720], [960, 600]]) {
    await t.test(size.join('x'), async () => {
      const d = await openPage(suite, {
        size,
        hash: '#/setup',
        answers: baseAnswers({app_state: snapshot({state: 'done', disc_name: 'Trackfire · USA · v2.00', note})})
      });
      await d.page.waitForSelector('.notice-box:not([hidden])');
      await d.shot('setup-ready-renderer-missing');
      const box = await d.page.evaluate(() => {
        const rect = (el) => el.getBoundingClientRect();
        const list = rect(document.querySelector('.steps'));
        const rows = [...document.querySelectorAll('.step')].map(rect);
        const whole = (r) => r.top >= list.top - 0.5 && r.bottom <= list.bottom + 0.5;
        return {
          renderer:
              whole(rows[4]) && rect(document.querySelector('.step:last-child .step-detail')).bottom <= list.bottom,
          all: rows.every(whole),
          notice: rect(document.querySelector('.notice-box')).bottom <= rect(document.querySelector('.setup-foot')).top,
          finish: rect(document.querySelector('.setup-foot .btn')).bottom <= innerHeight - 48
        };
      });
      assert.equal(await d.text('.step:last-child .step-detail'), 'not installed, the game cannot start yet');
      assert.ok(box.renderer && box.all, 'every row, the renderer\'s too, is whole in view');
      assert.ok(box.notice && box.finish, 'the notice and Finish are in view');
      await d.close();
    });
  }
});

test('setup refused and failed runs: reason, buttons and Try again', async () => {
  const d = await openPage(suite, {
    hash: '#/setup',
    answers: baseAnswers({
      app_state:
          snapshot({state: 'wrong_disc', disc_name: 'Some Other Game', problem: 'This is not the supported disc.'})
    })
  });
  await d.page.waitForSelector('.steps .step');
  assert.equal((await stepRows(d)).length, 1);
  assert.deepEqual(
      (await stepRows(d))[0], {cls: '', value: 'Not supported', detail: 'Some Other Game', bytes: '', bar: ''});
  assert.equal(await d.text('.problem'), 'This is not the supported disc.');
  assert.deepEqual(await footButtons(d), ['Choose another file']);

  // Refused before any file was chosen (no Vulkan): there is no other file to choose.
  const refused = 'This computer cannot run the game: Vulkan 1.1 is not available.';
  await d.answer('app_state', snapshot({state: 'failed', problem: refused}));
  await d.page.waitForFunction((t) => document.querySelector('.problem').textContent === t, refused);
  assert.deepEqual(await footButtons(d), ['Choose disc image']);
  assert.deepEqual(await d.hints(), ['A Select']);

  await d.answer(
      'app_state',
      snapshot({state: 'failed', disc_name: 'Trackfire · USA · v2.00', problem: 'The copy stopped: disk full'}));
  await d.page.waitForFunction(() => document.querySelectorAll('.setup-foot .btn').length === 2);
  assert.deepEqual(await footButtons(d), ['Try again', 'Choose another file']);
  assert.equal(await d.focused(), 'Choose another file', 'the primary button keeps the focus');
  await d.answer('setup_start', {error: 'Setup is already running.'});
  await d.page.click('text=Try again');
  await d.waitCalls('setup_start', 1);
  await d.page.waitForFunction(() => document.getElementById('toast').textContent === 'Setup is already running.');
  await d.close();
});

test('setup: an unchanged snapshot does not redraw; one file picker at a time; a pick starts the setup', async () => {
  const d = await openPage(suite, {
    hash: '#/setup',
    answers: baseAnswers({app_state: snapshot({state: 'needed'}), setup_choose_disc: {hold: true}})
  });
  await d.page.waitForSelector('.setup-foot .btn');
  await d.page.evaluate(() => {
    window.firstTitle = document.querySelector('.setup-title');
  });
  await d.page.waitForTimeout(900);
  assert.ok(await d.page.evaluate(() => window.firstTitle === document.querySelector('.setup-title')));
  assert.equal(await d.focused(), 'Choose disc image');

  await d.page.dblclick('text=Choose disc image');
  await d.page.click('text=Choose disc image');
  assert.equal(await d.heldCount('setup_choose_disc'), 1);
  await d.release(
      'setup_choose_disc', 0,
      {path: 'D:\\tf.iso', serial: 'SCUS-90000', version: '2.00', name: 'Trackfire · USA · v2.00'});
  await d.waitCalls('setup_start', 1);

  // A cancelled picker only polls again.
  await d.page.click('text=Choose disc image');
  await d.release('setup_choose_disc', 1, null);
  await d.page.waitForTimeout(100);
  assert.equal((await d.calls('setup_start')).length, 1);
  await d.close();
});

test('setup poll failures show their error each time', async () => {
  const d = await openPage(suite, {hash: '#/setup', answers: baseAnswers({app_state: snapshot({state: 'needed'})})});
  await d.page.waitForSelector('.setup-foot .btn');
  await d.answer('app_state', {error: 'state unavailable'});
  await d.page.waitForFunction(() => document.getElementById('toast').textContent === 'state unavailable');
  await d.page.evaluate(() => KZ7.ui.toast('cleared'));
  await d.page.waitForFunction(() => document.getElementById('toast').textContent === 'state unavailable');
  await d.close();
});

test('home: Play with a refused start flashes Running, then returns to setup when files are gone', async () => {
  const d = await openPage(suite, {hash: '#/home', answers: baseAnswers({play: {hold: true}})});
  await d.page.waitForSelector('.stage.home');
  assert.equal(await d.page.evaluate(() => document.activeElement === document.body), true, 'nothing focused at first');
  assert.equal(await d.text('.home-version'), 'Velorum 1.2.5');
  await d.page.click('.play:not(.play-square)');
  assert.ok(await d.page.$('.stage.home.is-running'));
  assert.equal(await d.page.isVisible('text=Stop'), true);
  await d.page.evaluate(() => KZ7.hooks.start());
  assert.equal(await d.heldCount('play'), 1, 'Play is ignored while running');

  await d.answer('app_state', snapshot({state: 'files_missing'}));
  await d.release('play', 0, {error: 'Game files missing (prepare.json). Choose your disc image again.'});
  await d.page.waitForSelector('.stage.setup');
  assert.equal(await d.hash(), '#/setup');
  assert.deepEqual(
      await d.toast(), {text: 'Game files missing (prepare.json). Choose your disc image again.', error: true});
  assert.equal(await d.page.evaluate(() => document.body.classList.contains('is-home')), false);
  await d.close();
});

test('home: running at mount shows Stop; Stop while the poll says running shows Running again', async () => {
  const d = await openPage(
      suite, {hash: '#/home', answers: baseAnswers({app_state: snapshot({state: 'done'}, {game_running: true})})});
  await d.page.waitForSelector('.stage.home.is-running');
  await d.pad('down');
  assert.equal(await d.focused(), 'Stop', 'the first D-pad press focuses Stop while running');
  await d.answer('app_state', {hold: true});
  await d.answer('stop_game', {hold: true});
  await d.page.keyboard.press('Enter');
  await d.waitCalls('stop_game', 1);
  await d.release('stop_game', 0, null);
  await d.page.waitForSelector('.stage.home:not(.is-running)');
  await d.page.waitForFunction(() => window.__stand.held.some((h) => h.name === 'app_state'));
  await d.release('app_state', 0, snapshot({state: 'done'}, {game_running: true}));
  await d.page.waitForSelector('.stage.home.is-running');
  await d.close();
});

test('home: pad and keys reach Play and Settings; the hint bar shows only in pad mode', async () => {
  const d = await openPage(suite, {hash: '#/home', answers: baseAnswers()});
  await d.page.waitForSelector('.stage.home');
  assert.equal(await d.page.isVisible('#hints'), false);
  await d.pad('down');
  assert.equal(await d.focused(), 'Play');
  assert.equal(await d.page.isVisible('#hints'), true);
  assert.deepEqual(await d.hints(), ['A Play', 'Y Settings']);
  await d.pad('right');
  assert.equal(await d.focused(), 'Settings');
  await d.pad('left');
  await d.pad('start');
  await d.waitCalls('play', 1);
  await d.pad('y');
  await d.page.waitForSelector('.stage.settings');
  assert.equal(await d.hash(), '#/settings/graphics');
  await d.close();
});

// A notice on home never covers Play or Settings (or Stop while the game runs), whatever its
// length: a crash message naming its session folder, an update failure, a short notice; with the
// mouse and with a pad (whose hint bar shows), at each window size the page supports.
test('home: a notice keeps clear of Play and Settings at every window size', async () => {
  const crash = 'Trackfire stopped unexpectedly (it was ended by signal 11, a memory access fault). The session ' +
      'folder has the details: /home/player/.local/share/Velorum/data/sessions/session-1714000000.';
  const update = 'Velorum could not be updated: release v1.2.6 on GitHub has no file Velorum-Setup-1.2.6-linux. ' +
      'Try again later, or download it from the releases page.';
  const notices = [
    ['game-state', {running: false, message: crash}],
    ['update-finished', {ok: false, message: update}],
    ['update-finished', {ok: true, message: 'kz7-gs 1.3.0 is ready.'}],
  ];
  const boxes = (d) => d.page.evaluate(() => {
    const rect = (el) => {
      const r = el.getBoundingClientRect();
      return {left: r.left, top: r.top, right: r.right, bottom: r.bottom};
    };
    const shown = (el) => el && el.getClientRects().length > 0 && getComputedStyle(el).visibility !== 'hidden';
    const buttons = [...document.querySelectorAll('.home .play, .home .stop')].filter(shown).map(
        (b) => ({name: b.textContent || b.getAttribute('aria-label'), ...rect(b)}));
    return {toast: rect(document.getElementById('toast')), buttons, width: innerWidth, height: innerHeight};
  });
  for (const size of [[1280, 720], [960, 600], [844, 390]]) {
    for (const running of [false, true]) {
      const d = await openPage(suite, {
        hash: '#/home',
        size,
        answers: baseAnswers(running ? {app_state: snapshot({state: 'done'}, {game_running: true})} : {})
      });
      await d.page.waitForSelector(running ? '.stage.home.is-running' : '.stage.home:not(.is-running)');
      for (const mode of ['mouse', 'pad']) {
        if (mode === 'pad') await d.pad('down');
        for (const [event, payload] of notices) {
          await d.emit(event, payload);
          await d.page.waitForFunction((t) => {
            const box = document.getElementById('toast');
            return box.classList.contains('is-shown') && box.textContent === t && getComputedStyle(box).opacity === '1';
          }, payload.message);
          const seen = await boxes(d);
          const where = `${size.join('x')} ${running ? 'running' : 'idle'} ${mode}: ${payload.message.slice(0, 24)}`;
          assert.equal(seen.buttons.length, 2, where);
          for (const b of seen.buttons) {
            const apart = seen.toast.left >= b.right + 8 || seen.toast.right <= b.left - 8 ||
                seen.toast.top >= b.bottom + 8 || seen.toast.bottom <= b.top - 8;
            assert.ok(
                apart, `${where}: the notice ${JSON.stringify(seen.toast)} covers ${b.name} ${JSON.stringify(b)}`);
          }
          assert.ok(
              seen.toast.left >= 0 && seen.toast.right <= seen.width && seen.toast.top >= 0 &&
                  seen.toast.bottom <= seen.height,
              `${where}: the notice lies in the window`);
          if (!running && event === 'game-state') await d.shot(`home-notice-${mode}`);
        }
      }
      await d.close();
    }
  }
});
