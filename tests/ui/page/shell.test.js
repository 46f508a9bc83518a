'use strict';
// The page shell in Chromium: boot routing, the first-draw signal, notices, the migration box,
// update offers, the close confirmation and the launcher's global events.
const {test} = require('node:test');
const assert = require('node:assert/strict');
const {useSuite, openPage} = require('../lib/page');
const {baseAnswers, snapshot} = require('../lib/fixtures');

const suite = useSuite();

const screenOf = (d) => d.page.evaluate(() => {
  const stage = document.querySelector('#app .stage');
  return stage ? stage.className.replace('stage ', '').split(' ')[0] : null;
});

test('boot routing by hash and setup state', async (t) => {
  const cases = [
    {hash: '', state: 'done', screen: 'home', to: '#/home'},
    {hash: '', state: 'needed', screen: 'setup', to: '#/setup'},
    {hash: '', state: 'files_missing', screen: 'setup', to: '#/setup'},
    {hash: '#/setup', state: 'done', screen: 'setup', to: '#/setup'},
    {hash: '#/settings', state: 'done', screen: 'settings', to: '#/settings/graphics', tab: 'graphics'},
    {hash: '#/settings/display', state: 'done', screen: 'settings', to: '#/settings/graphics', tab: 'graphics'},
    {hash: '#/settings/advanced', state: 'done', screen: 'settings', to: '#/settings/graphics', tab: 'graphics'},
    {hash: '#/settings/mods', state: 'done', screen: 'settings', to: '#/settings/graphics', tab: 'graphics'},
    {hash: '#/settings/replays', state: 'done', screen: 'settings', to: '#/settings/replays', tab: 'replays'},
    {hash: '#/nowhere', state: 'needed', screen: 'home', to: '#/nowhere'}
  ];
  for (const c of cases) {
    await t.test(`${c.hash || '(empty)'} with ${c.state}`, async () => {
      const d = await openPage(suite, {hash: c.hash, answers: baseAnswers({app_state: snapshot({state: c.state})})});
      await d.waitCalls('ui_ready', 1);
      assert.equal(await screenOf(d), c.screen);
      assert.equal(await d.hash(), c.to);
      assert.equal(await d.page.evaluate(() => document.body.classList.contains('is-home')), c.screen === 'home');
      if (c.tab) {
        assert.equal(await d.page.getAttribute('.side .tab[aria-current="page"]', 'data-tab'), c.tab);
        await d.page.waitForFunction((tab) => document.activeElement.getAttribute('data-tab') === tab, c.tab);
      }
      await d.close();
    });
  }
});

test('ui_ready is sent once, after the first screen is drawn', async () => {
  const d = await openPage(suite, {answers: baseAnswers()});
  await d.waitCalls('ui_ready', 1);
  await d.page.waitForTimeout(400);
  assert.equal((await d.calls('ui_ready')).length, 1);
  await d.page.evaluate(() => KZ7.go('#/settings/about'));
  await d.page.waitForTimeout(300);
  assert.equal((await d.calls('ui_ready')).length, 1);
  await d.close();
});

test('the first screen draws with its own files only; the settings screen\'s load after the signal', async () => {
  const d = await openPage(suite, {answers: baseAnswers({ui_ready: {hold: true}})});
  await d.waitCalls('ui_ready', 1);
  const loadedFiles = () => d.page.evaluate(() => {
    const names = performance.getEntriesByType('resource').map((e) => new URL(e.name).pathname);
    return {
      settings: names.filter((n) => /settings|controls/.test(n)),
      screen: typeof KZ7.pages.settings,
      sheets: [...document.styleSheets].map((s) => new URL(s.href).pathname)
    };
  });
  await d.page.waitForTimeout(200);
  assert.deepEqual(await loadedFiles(), {settings: [], screen: 'undefined', sheets: ['/css/app.css']});
  assert.equal(await screenOf(d), 'home');

  await d.release('ui_ready', 0, null);
  // The page asks for them itself once the signal is answered; then they have all run.
  await d.page.waitForFunction(
      () => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/js/pages/settings/about.js')));
  await d.page.evaluate(() => KZ7.loadLater());
  const later = await loadedFiles();
  assert.equal(later.screen, 'object');
  assert.deepEqual(later.sheets, ['/css/app.css', '/css/controls.css']);
  await d.page.evaluate(() => KZ7.go('#/settings/controls'));
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-tab') === 'controls');
  await d.close();
});

test('a settings file that cannot load leaves the shown screen in place and says so', async () => {
  const d = await openPage(
      suite, {answers: baseAnswers({ui_ready: {hold: true}}), unreachable: ['js/pages/settings/about.js']});
  await d.waitCalls('ui_ready', 1);
  // Asked for before the first-draw signal's answer, the settings screen waits for its files.
  await d.page.evaluate(() => KZ7.go('#/settings/about'));
  await d.page.waitForFunction(() => window.__stand.toasts.length > 0);
  assert.deepEqual(await d.toast(), {text: 'A part of the launcher page could not be loaded.', error: true});
  assert.equal(await screenOf(d), 'home');
  await d.release('ui_ready', 0, null);
  // The browser's own line for the file it could not fetch.
  assert.deepEqual(d.problems.splice(0), ['console: Failed to load resource: net::ERR_FAILED']);
  await d.close();
});

test('without a bridge the home screen shows with the error notice', async () => {
  const d = await openPage(suite, {noBridge: true});
  await d.page.waitForSelector('.stage.home');
  await d.page.waitForFunction(() => window.__stand.toasts.length > 0);
  assert.deepEqual(await d.page.evaluate(() => window.__stand.toasts[0]), {text: 'No backend for app_state', error: true});
  await d.close();
});

test('a failed boot read still draws the route and says why', async () => {
  const d =
      await openPage(suite, {hash: '#/settings/about', answers: baseAnswers({app_state: {error: 'state is busy'}})});
  await d.waitCalls('ui_ready', 1);
  assert.equal(await screenOf(d), 'settings');
  assert.deepEqual(await d.toast(), {text: 'state is busy', error: true});
  await d.close();
});

test('a second notice replaces the first and restarts its 3200 ms', async () => {
  const d = await openPage(suite, {answers: baseAnswers()});
  await d.waitCalls('ui_ready', 1);
  await d.page.evaluate(() => KZ7.ui.toast('first', true));
  await d.page.waitForTimeout(2000);
  await d.page.evaluate(() => KZ7.ui.toast('second'));
  await d.page.waitForTimeout(2000);
  assert.deepEqual(await d.toast(), {text: 'second', error: false});
  await d.page.waitForTimeout(1500);
  assert.equal(await d.toast(), null);
  await d.close();
});

test('a notice stays as long as its text takes to read; an error stays longer and goes at a click', async () => {
  const d = await openPage(suite, {answers: baseAnswers()});
  await d.waitCalls('ui_ready', 1);
  // The page's time stands still but for the steps the test makes.
  await d.page.clock.install({time: new Date('2026-01-01T00:00:00Z')});
  await d.page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
  const shownAfter = async (text, isError, ms) => {
    await d.page.evaluate(([t, e]) => KZ7.ui.toast(t, e), [text, isError]);
    await d.page.clock.runFor(ms - 100);
    const before = await d.toast();
    await d.page.clock.runFor(200);
    return [before !== null, (await d.toast()) !== null];
  };
  const long = 'Could not save the game into the Saves folder /home/player/Trackfire/Saves: ' +
      'Permission denied. Your save is kept in the backup card; bring it back with Import save.';
  // [text, error, the time it stays]
  for (const [text, isError, ms] of [
           ['Deleted', false, 3200], ['Deleted', true, 8000], [long, false, 1000 + 60 * long.length],
           [long, true, 1000 + 60 * long.length]]) {
    assert.deepEqual(await shownAfter(text, isError, ms), [true, false], `${isError ? 'error' : 'notice'} ${text}`);
  }
  await d.page.evaluate(() => KZ7.ui.toast('Could not open the Saves folder: Permission denied', true));
  await d.page.click('#toast');
  assert.equal(await d.toast(), null, 'a click sends an error notice away');
  await d.close();
});

test('migration box: sliding bar without a total, percentage with one, the notice shown once', async () => {
  const moving = (done, total) => snapshot(
      {state: 'done'},
      {migration: {running: true, item: '', bytes_done: done, bytes_total: total, notice: '', problem: false}});
  const d = await openPage(suite, {answers: baseAnswers({app_state: moving(0, 0)})});
  await d.page.waitForSelector('.migration');
  assert.equal(await d.text('.migration-label'), 'Moving game files to the install folder…');
  assert.equal(await d.text('.migration-pct'), '');
  assert.ok(await d.page.$('.migration-bar.indeterminate'));

  await d.answer(
      'app_state', snapshot({state: 'done'}, {
        migration: {running: true, item: 'Textures', bytes_done: 3, bytes_total: 4, notice: '', problem: false}
      }));
  await d.page.waitForFunction(() => document.querySelector('.migration-pct').textContent === '75%');
  assert.equal(await d.text('.migration-label'), 'Moving Textures to the install folder…');
  assert.equal(await d.page.$('.migration-bar.indeterminate'), null);
  assert.equal(await d.page.$eval('.migration-fill', (el) => el.style.width), '75%');

  const finished = snapshot({state: 'done'}, {
    migration: {running: false, item: '', bytes_done: 4, bytes_total: 4, notice: 'Game files moved.', problem: false}
  });
  await d.answer('app_state', finished);
  await d.page.waitForSelector('.migration', {state: 'detached'});
  assert.deepEqual(await d.toast(), {text: 'Game files moved.', error: false});
  await d.page.evaluate(() => KZ7.ui.toast('other'));
  await d.page.evaluate((s) => KZ7.showMigration(s), finished);
  assert.equal((await d.toast()).text, 'other', 'the same notice is not shown twice');
  await d.close();
});

test('update offers queue behind open dialogs and render their notes as text', async () => {
  const offer = (stream, latest, notes) => ({stream, installed: '1.2.3', latest, notes, package: '', update: true});
  const d = await openPage(suite, {answers: baseAnswers()});
  await d.waitCalls('ui_ready', 1);
  await d.page.evaluate(() => KZ7.ui.openDialog({title: 'Busy', buttons: [{label: 'OK', primary: true}]}));
  await d.emit('update-available', {
    offers: [
      offer('renderer', '1.3.0', '## New\n- faster **loads**\n* fixes\n\n<b>plain</b>'),
      {...offer('launcher', '9.9.9', ''), update: false}
    ]
  });
  await d.emit('update-available', {offers: [offer('launcher', '1.3.0', '')]});
  await d.page.waitForTimeout(900);
  assert.deepEqual(await d.page.$$eval('.modal-title', (all) => all.map((e) => e.textContent)), ['Busy']);

  await d.page.click('.modal .btn.primary');
  await d.page.waitForFunction(() => document.querySelector('.modal-title')?.textContent.includes('is available'));
  assert.equal(await d.text('.modal-title'), 'kz7-gs (GSdx renderer) 1.3.0 is available');
  assert.equal(await d.text('.offer .modal-text'), 'You have 1.2.3. The new version is 1.3.0.');
  assert.equal(await d.text('.notes .notes-heading'), 'New');
  assert.deepEqual(
      await d.page.$$eval('.notes li', (all) => all.map((e) => e.innerHTML)),
      ['faster <strong>loads</strong>', 'fixes']);
  assert.equal(await d.page.$eval('.notes p:last-child', (e) => e.textContent), '<b>plain</b>');
  assert.equal(await d.focused(), 'Update');

  // The close confirmation is dropped while an offer is open.
  await d.emit('close-confirm', {message: 'The game is running. Close the launcher anyway?'});
  assert.equal(await d.page.$$eval('.modal', (all) => all.length), 1);

  await d.page.click('.modal button:has-text("Skip this version")');
  await d.waitCalls('skip_update', 1);
  assert.deepEqual((await d.calls('skip_update'))[0].args, {stream: 'renderer', version: '1.3.0'});
  await d.page.waitForFunction(
      () => document.querySelector('.modal-title')?.textContent === 'Velorum 1.3.0 is available');
  assert.equal(await d.text('.notes'), 'No release notes were written for this version.');
  await d.page.waitForFunction(
      () => document.getElementById('toast').textContent === 'Skipped kz7-gs (GSdx renderer) 1.3.0.');

  await d.page.click('.modal .btn.primary');
  await d.waitCalls('apply_update', 1);
  assert.deepEqual((await d.calls('apply_update'))[0].args, {stream: 'launcher'});
  assert.equal((await d.toast()).text, 'Starting the Velorum setup...');
  assert.equal(await d.page.$('.modal'), null);
  await d.close();
});

test('a screen drawn behind an open offer leaves the focus in the offer', async () => {
  // The start-up offer can open before the setup screen's first poll is answered; that
  // answer draws the screen, which must not pull the focus out from under the dialog.
  const d = await openPage(suite, {hash: '#/setup', answers: baseAnswers({app_state: {hold: true}})});
  await d.release('app_state', 0, snapshot({state: 'needed'}));
  await d.waitCalls('ui_ready', 1);
  await d.page.waitForFunction(() => window.__stand.held.filter((h) => h.name === 'app_state').length >= 2);
  await d.emit('update-available',
               {offers: [{stream: 'launcher', installed: '1.2.3', latest: '1.3.0', notes: '', package: '', update: true}]});
  await d.page.waitForSelector('.modal');
  assert.equal(await d.focused(), 'Update');
  await d.release('app_state', 1, snapshot({state: 'needed'}));
  await d.page.waitForSelector('.setup-foot .btn.primary');
  await d.page.waitForTimeout(200);
  assert.equal(await d.focused(), 'Update');
  await d.page.keyboard.press('ArrowRight');
  await d.page.keyboard.press('ArrowRight');
  assert.equal(await d.focused(), 'Skip this version');
  await d.close();
});

test('close confirmation: Keep open changes nothing, Close launcher confirms', async () => {
  const d = await openPage(suite, {answers: baseAnswers()});
  await d.waitCalls('ui_ready', 1);
  await d.emit('close-confirm', {message: ''});
  await d.page.waitForSelector('.modal');
  assert.equal(await d.text('.modal-title'), 'Close the launcher?');
  assert.equal(await d.text('.modal-text'), 'The game is running. Close the launcher anyway?');
  assert.equal(await d.focused(), 'Keep open');
  await d.page.keyboard.press('Escape');
  assert.equal(await d.page.$('.modal'), null);
  assert.equal((await d.calls('confirm_close')).length, 0);

  await d.answer('confirm_close', {error: 'cannot close now'});
  await d.emit('close-confirm', {message: 'Really?'});
  await d.page.click('.modal .btn.danger');
  await d.waitCalls('confirm_close', 1);
  await d.page.waitForFunction(() => document.getElementById('toast').textContent === 'cannot close now');
  await d.close();
});

test('launcher events: game end goes home, renderer progress and switch, update finished', async () => {
  const d = await openPage(suite, {hash: '#/settings/graphics', answers: baseAnswers()});
  await d.page.waitForSelector('.renderer-status', {state: 'attached'});
  await d.emit('renderer-progress', {step: 'downloading', percent: 10, bytesDone: 1, bytesTotal: 10});
  assert.equal(await d.page.textContent('.renderer-status'), 'Downloading GSdx…');
  await d.emit('renderer-progress', {step: 'failed'});
  assert.deepEqual(
      await d.toast(),
      {text: 'GSdx could not be installed. The game cannot start until it is installed.', error: true});
  await d.emit('renderer-progress', {step: 'done'});
  assert.deepEqual(await d.toast(), {text: 'kz7-gs is ready.', error: false});

  const reads = (await d.calls('get_settings_table')).length;
  await d.emit('renderer-switched', {ok: false, message: ''});
  assert.deepEqual(await d.toast(), {text: 'GSdx', error: true});
  await d.waitCalls('get_settings_table', reads + 1);
  assert.equal(await d.page.textContent('.renderer-status'), '');

  await d.emit('update-finished', {stream: 'renderer', ok: true, message: ''});
  assert.deepEqual(await d.toast(), {text: 'Update finished.', error: false});

  await d.emit('game-state', {running: false, message: ''});
  await d.page.waitForSelector('.stage.home');
  assert.equal(await d.hash(), '#/home');
  await d.emit('game-state', {running: false, message: 'The game stopped: out of memory'});
  assert.deepEqual(await d.toast(), {text: 'The game stopped: out of memory', error: true});
  await d.close();
});

test('renderer progress changes nothing on the setup screen', async () => {
  const d = await openPage(suite, {hash: '#/setup', answers: baseAnswers({app_state: snapshot({state: 'needed'})})});
  await d.page.waitForSelector('.stage.setup .steps');
  await d.emit('renderer-progress', {step: 'failed'});
  assert.equal(await d.toast(), null);
  await d.close();
});

test('the policy is in force: inline scripts and style attributes are refused', async () => {
  const d = await openPage(suite, {answers: baseAnswers()});
  await d.waitCalls('ui_ready', 1);
  const outcome = await d.page.evaluate(() => {
    const s = document.createElement('script');
    s.textContent = 'window.inlineRan = true;';
    document.head.appendChild(s);
    const probe = document.createElement('div');
    probe.setAttribute('style', 'width: 123px');
    document.body.appendChild(probe);
    const width = probe.getBoundingClientRect().width;
    probe.remove();
    return {ran: window.inlineRan === true, width};
  });
  assert.equal(outcome.ran, false);
  assert.notEqual(outcome.width, 123);
  await d.page.waitForFunction(() => window.__stand.violations.length >= 2);
  assert.match(
      (await d.page.evaluate(() => window.__stand.violations)).join(' '),
      /script-src.*style-src|style-src.*script-src/);
  // What the policy refused was reported; nothing else may be.
  await d.page.evaluate(() => {
    window.__stand.violations = [];
  });
  assert.ok(d.problems.every((p) => /violates the following Content Security Policy/.test(p)), d.problems.join('\n'));
  d.problems.length = 0;
  await d.close();
});

test('a call the launcher would refuse fails the test, as a misspelt command does', async () => {
  const d = await openPage(suite, {answers: baseAnswers()});
  await d.waitCalls('ui_ready', 1);
  const answers = await d.page.evaluate(async () => {
    const bridge = window[KZ7.backend.BRIDGE_GLOBAL];
    const tries = [
      ['get_setings_table', {}], ['set_setting', {id: 'fxaa'}], ['set_setting', {id: 3, value: true}],
      ['ra_set_options', {enabled: true, hardcore: 'on', encore: false}], ['saves_delete', {id: 'x', idd: 'x'}],
      ['set_setting', {id: 'fxaa', value: null}]
    ];
    const out = [];
    for (const [name, args] of tries) {
      try {
        out.push(['answered', await bridge.invoke(name, args)]);
      } catch (err) {
        out.push(['refused', String(err)]);
      }
    }
    return out;
  });
  assert.deepEqual(answers, [
    ['refused', 'command get_setings_table not allowed on window main'],
    ['refused', 'invalid args `value` for command `set_setting`: missing required key value'],
    ['refused', 'invalid args `id` for command `set_setting`: invalid type: integer `3`, expected a string'],
    ['refused', 'invalid args `hardcore` for command `ra_set_options`: invalid type: string `"on"`, expected a boolean'],
    ['refused', 'invalid args `idd` for command `saves_delete`: not an argument of this command'],
    ['answered', null]
  ]);
  await assert.rejects(d.close(), /calls the launcher would refuse/);
});

test('the page calls only the commands of its list', async () => {
  const d = await openPage(suite, {answers: baseAnswers()});
  await d.waitCalls('ui_ready', 1);
  const err = await d.page.evaluate(() => KZ7.backend.call('get_setings_table').then(() => 'answered', (e) => e.message));
  assert.equal(err, 'Unknown command get_setings_table');
  assert.deepEqual(await d.calls('get_setings_table'), [], 'the bridge never saw it');
  await assert.rejects(d.close(), /page errors/);
  await assert.rejects(openPage(suite, {answers: {get_setings_table: {}}}), /not launcher commands/);
});
