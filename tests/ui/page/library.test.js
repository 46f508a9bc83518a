'use strict';
// The Saves and Replays tabs in Chromium against the stand-in bridge: the lists, making a save
// active, deleting through the question, importing through the launcher's picker, the folder row,
// the keys and screenshots.
const {test} = require('node:test');
const assert = require('node:assert/strict');
const {useSuite, openPage} = require('../lib/page');
const {baseAnswers, savesView, replaysView, imported, saveItems, replayItems} = require('../lib/fixtures');

const suite = useSuite();

async function openTab(tab, answers, options = {}) {
  const d = await openPage(suite, {hash: `#/settings/${tab}`, answers: baseAnswers(answers), ...options});
  await d.page.waitForFunction(
      (t) => document.activeElement && document.activeElement.getAttribute('data-tab') === t, tab);
  await d.waitCalls(`${tab}_list`, 1);
  await d.page.waitForFunction(() => !document.querySelector('.lib-list').matches(':empty'));
  return d;
}

// Each row as the player reads it: mark, number, name (with its tag), date.
const rows = (d) => d.page.$$eval('.slot-row', (all) => all.map((r) => ({
                                                                  id: r.getAttribute('data-item-id'),
                                                                  role: r.getAttribute('role'),
                                                                  checked: r.getAttribute('aria-checked'),
                                                                  active: r.classList.contains('active'),
                                                                  num: r.querySelector('.slot-num').textContent,
                                                                  name: r.querySelector('.slot-name').textContent,
                                                                  date: r.querySelector('.slot-date').textContent
                                                                })));
const focusedId = (d) => d.page.evaluate(() => document.activeElement.getAttribute('data-item-id'));
const lastToast = async (d) => {
  const all = await d.page.evaluate(() => window.__stand.toasts);
  return all[all.length - 1] || null;
};
const waitToast = (d, text) =>
    d.page.waitForFunction((t) => window.__stand.toasts.some((x) => x.text === t), text).then(() => lastToast(d));
const dialog = (d) => d.page.evaluate(() => {
  const m = document.querySelector('.modal');
  return m ? {
    title: m.querySelector('.modal-title').textContent,
    text: m.querySelector('.modal-text').textContent,
    buttons: [...m.querySelectorAll('button')].map((b) => b.textContent)
  } :
             null;
});

test('the saves list: the save of the next play first, numbers, dates and the folder', async () => {
  const items = saveItems();
  items.push({id: 'Save 09', name: '', active: false, modified: 'yesterday'});
  const d = await openTab('saves', {saves_list: savesView(items, 'Save 05 will be used the next time you play.')});
  assert.equal(await d.text('.content .content-title'), 'Saves');
  assert.equal(await d.text('.lib-head .note'), 'The selected save is used the next time you play.');
  assert.equal(await d.text('.lib-import'), 'Import save');
  const shown = await rows(d);
  assert.deepEqual(shown.map((r) => [r.id, r.num, r.name, r.role, r.checked]), [
    ['BASCUS-90000GAMEDATA', '01', 'Active saveNext play', 'radio', 'true'],
    ['Save 02', '02', 'Save 02', 'radio', 'false'], ['Save 05', '03', 'Save 05', 'radio', 'false'],
    ['Save 09', '04', 'Save Save 09', 'radio', 'false']
  ]);
  assert.ok(shown[0].active && !shown[1].active);
  assert.equal(shown[0].date, '29 Feb 2024, 23:59');
  assert.equal(shown[3].date, 'yesterday', 'a time that is not a date is shown as it came');
  assert.equal(await d.text('.lib-folder-path'), 'C:\\Users\\Player\\Documents\\Trackfire\\Saves');
  // The list's status line stays in the tab, where a player looks, not only in a passing notice.
  assert.equal(await d.text('.lib-status'), 'Save 05 will be used the next time you play.');
  assert.ok(await d.page.isVisible('.lib-status'));
  assert.equal(
      await d.page.getAttribute('.slot-row[data-item-id="Save 02"] .lib-delete', 'aria-label'), 'Delete Save 02');
  assert.equal(
      await d.page.getAttribute('.slot-row[data-item-id="Save 09"] .lib-delete', 'aria-label'), 'Delete Save 09');
  assert.equal(await d.page.getAttribute('.slot-row .lib-delete', 'title'), 'Delete');
  assert.equal(await lastToast(d), null, 'loading shows no notice');
  assert.equal(await d.focused(), 'saves', 'drawing the list leaves the focus on the tab list');

  // A enters on the first row; the footer offers the tab's own keys.
  await d.pad('a');
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-item-id') === 'BASCUS-90000GAMEDATA');
  assert.deepEqual(await d.hints(), ['A Select', 'B Tabs', 'X Import', 'Y Make active']);
  await d.close();
});

test('an empty library shows its empty state and A enters on the import button', async () => {
  for (const [tab, title, text] of [
           ['saves', 'No saves yet', 'Your first save appears here after you save in the game.'],
           ['replays', 'No replays yet', 'Replays you save in the game appear here.']]) {
    const d = await openTab(tab, {});
    assert.equal(await d.text('.lib-empty-title'), title);
    assert.equal(await d.text('.lib-empty .note'), text);
    assert.equal(await d.page.locator('.slot-row').count(), 0);
    assert.equal(await d.page.isVisible('.lib-status'), false, 'no status, no empty line');
    await d.pad('a');
    await d.page.waitForFunction(() => document.activeElement.classList.contains('lib-import'));
    await d.close();
  }
});

const FAILED_READ_BACK = 'The saves of the last game could not be brought into the library: Permission denied. A ' +
    'copy of the card is kept at C:\\Users\\Player\\AppData\\Local\\Velorum\\library\\backups\\' +
    '20240101-120000-unread-card.ps2: Import save on the Saves tab brings its saves back.';

test('a save that did not reach the library stays told in the tab until the list says otherwise', async () => {
  const failed = FAILED_READ_BACK;
  const d = await openTab('saves', {saves_list: savesView(saveItems(), failed)});
  assert.equal(await d.text('.lib-status'), failed);
  assert.equal(await lastToast(d), null, 'the list itself shows it; opening the tab adds no notice');
  // The launcher keeps the failure first in the status after an activation; the tab shows what it answers.
  const after = saveItems().map((i) => Object.assign(i, {active: i.id === 'Save 02'}));
  await d.answer('saves_activate', savesView(after, failed));
  await d.page.click('.slot-row[data-item-id="Save 02"] .slot-name');
  await d.waitCalls('saves_activate', 1);
  await d.page.waitForFunction(
      () => document.querySelector('.slot-row.active').getAttribute('data-item-id') === 'Save 02');
  assert.equal(await d.text('.lib-status'), failed);
  // Once a read-back has worked the list's status is empty again, and so is the line.
  await d.answer('saves_activate', savesView(saveItems(), ''));
  await d.page.click('.slot-row[data-item-id="BASCUS-90000GAMEDATA"] .slot-name');
  await d.waitCalls('saves_activate', 2);
  await d.page.waitForFunction(() => document.querySelector('.lib-status').hidden);
  await d.close();
});

test('a click, A or Y makes a save active; Y elsewhere asks for a row first', async () => {
  const d = await openTab('saves', {saves_list: savesView(saveItems())});
  const after = saveItems().map((i) => Object.assign(i, {active: i.id === 'Save 02'}));
  await d.answer('saves_activate', savesView(after, 'Save 02 will be used the next time you play.'));
  await d.page.click('.slot-row[data-item-id="Save 02"] .slot-name');
  assert.deepEqual((await d.waitCalls('saves_activate', 1))[0].args, {id: 'Save 02'});
  assert.deepEqual(await waitToast(d, 'Next play uses this save'), {text: 'Next play uses this save', error: false});
  await d.page.waitForFunction(
      () => document.querySelector('.slot-row.active').getAttribute('data-item-id') === 'Save 02');

  // The clicked row keeps the focus through the redraw; the keys go on from there.
  assert.equal(await focusedId(d), 'Save 02');
  await d.page.keyboard.press('ArrowDown');
  assert.equal(await focusedId(d), 'Save 05');
  await d.pad('y');
  assert.deepEqual((await d.waitCalls('saves_activate', 2))[1].args, {id: 'Save 05'});
  await d.pad('a');
  assert.deepEqual((await d.waitCalls('saves_activate', 3))[2].args, {id: 'Save 05'});
  assert.equal(await focusedId(d), 'Save 05', 'the redrawn list keeps the row in focus');

  await d.page.focus('.lib-import');
  await d.pad('y');
  assert.deepEqual(await waitToast(d, 'Select an item first'), {text: 'Select an item first', error: true});
  await d.page.focus('.slot-row[data-item-id="Save 02"] .lib-delete');
  await d.pad('y');
  assert.equal((await d.calls('saves_activate')).length, 3, 'a delete button is not a row');

  // A refusal is the command's error text; the list stays as it was.
  await d.answer('saves_activate', {error: 'That save is not in the library any more.'});
  await d.page.click('.slot-row[data-item-id="Save 05"] .slot-name');
  assert.deepEqual(
      await waitToast(d, 'That save is not in the library any more.'),
      {text: 'That save is not in the library any more.', error: true});
  assert.equal((await rows(d)).length, 3);
  await d.close();
});

test('deleting asks first, never makes the row active, and answers with the list', async () => {
  const d = await openTab('saves', {saves_list: savesView(saveItems())});
  await d.page.click('.slot-row[data-item-id="BASCUS-90000GAMEDATA"] .lib-delete');
  assert.deepEqual(await dialog(d), {
    title: 'Delete save?',
    text: 'The save goes to the Recycle Bin. You can restore it from there.',
    buttons: ['Cancel', 'Delete']
  });
  assert.ok(await d.page.$eval('.modal button:last-child', (b) => b.classList.contains('danger')));
  await d.page.click('.modal button:first-child');
  assert.equal(await dialog(d), null);
  assert.deepEqual(await d.calls('saves_delete'), []);
  assert.deepEqual(await d.calls('saves_activate'), [], 'the delete button does not also make the row active');

  // The Delete key on a focused row asks the same.
  await d.answer(
      'saves_delete', savesView(saveItems().filter((i) => i.id !== 'Save 02'), 'Save 02 moved to the Recycle Bin.'));
  await d.page.focus('.slot-row[data-item-id="Save 02"]');
  await d.page.keyboard.press('Delete');
  assert.equal((await dialog(d)).title, 'Delete save?');
  await d.page.click('.modal button:last-child');
  assert.deepEqual((await d.waitCalls('saves_delete', 1))[0].args, {id: 'Save 02'});
  assert.deepEqual(await waitToast(d, 'Deleted'), {text: 'Deleted', error: false});
  await d.page.waitForFunction(() => document.querySelectorAll('.slot-row').length === 2);
  assert.deepEqual((await rows(d)).map((r) => r.num), ['01', '02']);

  // The launcher refuses to delete the active save: its reason shows, never "Deleted".
  const refusal = 'The active save cannot be deleted. Activate another save first.';
  const left = saveItems().filter((i) => i.id !== 'Save 02');
  await d.answer('saves_delete', savesView(left, refusal));
  await d.page.click('.slot-row[data-item-id="BASCUS-90000GAMEDATA"] .lib-delete');
  await d.page.click('.modal button:last-child');
  assert.deepEqual((await d.waitCalls('saves_delete', 2))[1].args, {id: 'BASCUS-90000GAMEDATA'});
  assert.deepEqual(await waitToast(d, refusal), {text: refusal, error: true});
  assert.equal((await rows(d)).length, 2);
  await d.close();
});

test(
    'by keyboard: Down from Import reaches the rows, Enter and Space choose a save, the question starts on Cancel',
    async () => {
      const d = await openTab('saves', {saves_list: savesView(saveItems())});
      await d.page.keyboard.press('Enter');
      await d.page.waitForFunction(() => document.activeElement.classList.contains('slot-row'));
      await d.page.keyboard.press('ArrowUp');
      assert.ok(await d.page.evaluate(() => document.activeElement.classList.contains('lib-import')));
      await d.page.keyboard.press('ArrowDown');
      assert.equal(await focusedId(d), 'BASCUS-90000GAMEDATA', 'Down from Import lands on the first row');
      await d.page.keyboard.press('ArrowDown');
      assert.equal(await focusedId(d), 'Save 02', 'Down goes from row to row');
      await d.page.keyboard.press('ArrowDown');
      await d.page.keyboard.press('ArrowDown');
      assert.equal(await d.focused(), 'Open folder');
      await d.page.keyboard.press('ArrowUp');
      assert.equal(await focusedId(d), 'Save 05', 'Up from the folder\'s button lands on the last row');
      await d.page.keyboard.press('ArrowUp');
      // The footer names the keyboard's keys where the action has one.
      assert.deepEqual(await d.hints(), ['Enter Select', 'Esc Tabs', 'X Import', 'Y Make active']);

      // Enter and Space on a row do what a click does.
      const after = saveItems().map((i) => Object.assign(i, {active: i.id === 'Save 02'}));
      await d.answer('saves_activate', savesView(after));
      await d.page.keyboard.press('Enter');
      assert.deepEqual((await d.waitCalls('saves_activate', 1))[0].args, {id: 'Save 02'});
      await waitToast(d, 'Next play uses this save');
      await d.page.keyboard.press('ArrowDown');
      assert.equal(await focusedId(d), 'Save 05');
      await d.page.keyboard.press(' ');
      assert.deepEqual((await d.waitCalls('saves_activate', 2))[1].args, {id: 'Save 05'});
      await d.page.waitForFunction(() => window.__stand.toasts.length === 2);

      // The delete button lies across from its row; the question it asks starts on Cancel, so
      // Enter, Enter deletes nothing.
      await d.page.keyboard.press('ArrowRight');
      assert.equal(await d.focused(), 'Delete Save 05');
      await d.page.keyboard.press('Enter');
      assert.equal((await dialog(d)).title, 'Delete save?');
      assert.equal(await d.focused(), 'Cancel');
      await d.page.keyboard.press('Enter');
      assert.equal(await dialog(d), null);
      assert.deepEqual(await d.calls('saves_delete'), []);
      assert.equal(await d.focused(), 'Delete Save 05', 'the focus goes back where it was');
      await d.page.keyboard.press('ArrowUp');
      assert.equal(await focusedId(d), 'Save 02', 'Up from a delete button goes to the row above');

      // A replay is deleted by its own key, and the footer says which. On Linux the question
      // names the Trash, as the launcher does.
      const linux =
          Object.assign(replaysView(replayItems()), {folder: '/home/player/Trackfire/Replays', wastebasket: 'Trash'});
      const r = await openTab('replays', {replays_list: linux});
      await r.page.keyboard.press('Enter');
      await r.page.waitForFunction(() => document.activeElement.classList.contains('slot-row'));
      assert.deepEqual(await r.hints(), ['Enter Select', 'Esc Tabs', 'X Import', 'Del Delete']);
      await r.page.keyboard.press('Delete');
      assert.equal((await dialog(r)).text, 'The replay goes to the Trash. You can restore it from there.');
      assert.equal(await r.focused(), 'Cancel');
      await r.page.keyboard.press('Escape');
      assert.equal(await dialog(r), null);
      await r.pad('down');
      assert.deepEqual(await r.hints(), ['A Select', 'B Tabs', 'X Import', 'Y Delete'], 'the pad names its buttons');
      await r.close();
      await d.close();
    });

test('the replays tab: A does nothing, Y deletes, the folder opens', async () => {
  const d = await openTab('replays', {replays_list: replaysView(replayItems())});
  assert.equal(await d.text('.content .content-title'), 'Replays');
  assert.equal(await d.text('.lib-import'), 'Import replays');
  assert.deepEqual(
      (await rows(d)).map((r) => [r.num, r.name, r.role, r.checked]),
      [['01', 'BASCUS-90000B0001', 'listitem', null], ['02', 'BASCUS-90000R0002', 'listitem', null]]);
  await d.pad('a');
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-item-id') === 'BASCUS-90000B0001');
  assert.deepEqual(await d.hints(), ['A Select', 'B Tabs', 'X Import', 'Y Delete']);
  await d.pad('a');
  await d.page.click('.slot-row[data-item-id="BASCUS-90000R0002"] .slot-name');
  assert.equal(await dialog(d), null, 'A or a click on a replay changes nothing');

  await d.page.focus('.slot-row[data-item-id="BASCUS-90000R0002"]');
  await d.pad('y');
  assert.deepEqual(await dialog(d), {
    title: 'Delete replay?',
    text: 'The replay goes to the Recycle Bin. You can restore it from there.',
    buttons: ['Cancel', 'Delete']
  });
  await d.answer('replays_delete', replaysView(replayItems().slice(0, 1)));
  await d.page.click('.modal button:last-child');
  assert.deepEqual((await d.waitCalls('replays_delete', 1))[0].args, {id: 'BASCUS-90000R0002'});
  await waitToast(d, 'Deleted');
  await d.page.focus('.lib-import');
  await d.pad('y');
  await waitToast(d, 'Select an item first');

  await d.page.click('.lib-folder button');
  await d.waitCalls('open_replays_folder', 1);
  await d.answer('open_replays_folder', {error: 'the folder could not be opened'});
  await d.page.click('.lib-folder button');
  await waitToast(d, 'the folder could not be opened');
  await d.close();
});

test('import: the picker cancelled changes nothing, a finished import redraws with a notice', async () => {
  const d = await openTab('replays', {replays_list: replaysView(replayItems()), replays_import: null});
  await d.pad('a');
  await d.pad('x');
  await d.waitCalls('replays_import', 1);
  await d.page.waitForTimeout(100);
  assert.equal(await lastToast(d), null, 'a cancelled picker shows no notice');
  assert.equal((await rows(d)).length, 2);

  const more = replayItems().concat(
      [{id: 'BASCUS-90000R0003', name: 'BASCUS-90000R0003', active: false, modified: '2024-03-01T10:00:00Z'}]);
  await d.answer('replays_import', imported(replaysView(more, 'Added BASCUS-90000R0003.'), {added: 1}));
  await d.page.click('.lib-import');
  assert.deepEqual(await waitToast(d, 'Import finished'), {text: 'Import finished', error: false});
  await d.page.waitForFunction(() => document.querySelectorAll('.slot-row').length === 3);

  await d.answer('replays_import', {error: 'the chosen item is not a file on this computer'});
  await d.pad('x');
  await waitToast(d, 'the chosen item is not a file on this computer');
  assert.equal((await rows(d)).length, 3, 'a failed command leaves the list as it was');

  // A list that cannot be read is said so when the tab loads.
  const e = await openPage(suite, {
    hash: '#/settings/saves',
    answers: baseAnswers(
        {saves_list: {error: 'Could not read the saves in /home/player/.config/Velorum/Saves: Permission denied'}})
  });
  await e.page.waitForFunction(
      () => window.__stand.toasts.some(
          (t) => t.text === 'Could not read the saves in /home/player/.config/Velorum/Saves: Permission denied'));
  await e.close();
  await d.close();
});

test('import: what came in, what was skipped, and a failure told as an error, never finished', async () => {
  const d = await openTab('saves', {saves_list: savesView(saveItems(), 'Kept from the last game.')});
  const status = () => d.text('.lib-status');
  const skipped = 'Skipped: FOREIGN: not a Trackfire save.';
  const more = saveItems().concat([{id: 'Save 06', name: 'Save 06', active: false, modified: '2024-03-01T10:00:00Z'}]);
  const failure = 'Could not import card.ps2 into /home/player/.config/Velorum/Saves: Permission denied.';
  const cases = [
    {
      what: 'added with a skip',
      answer: imported(savesView(more), {added: 1, skipped, message: 'Added Save 06. ' + skipped}),
      toast: {text: 'Import finished. ' + skipped, error: false}
    },
    {
      what: 'nothing new',
      answer: imported(savesView(more), {message: 'Already in the library.'}),
      toast: {text: 'Already in the library.', error: false}
    },
    {
      what: 'everything skipped',
      answer: imported(savesView(more), {skipped, message: skipped}),
      toast: {text: skipped, error: true}
    },
    {
      what: 'the Saves folder refused the write',
      answer: imported(savesView(more), {failed: true, message: failure}),
      toast: {text: failure, error: true}
    }
  ];
  for (const c of cases) {
    await d.answer('saves_import', c.answer);
    const before = await d.page.evaluate(() => window.__stand.toasts.length);
    await d.page.click('.lib-import');
    await d.page.waitForFunction((n) => window.__stand.toasts.length > n, before);
    assert.deepEqual(await lastToast(d), c.toast, c.what);
    assert.equal((await rows(d)).length, 4, `${c.what}: the list as answered`);
    assert.equal(await status(), c.answer.status, c.what);
    assert.ok(
        !(await d.page.evaluate(() => window.__stand.toasts)).some((t) => t.text === 'Import finished'),
        `${c.what}: never "Import finished" alone`);
  }
  // The failure stays readable as an error notice over the tab.
  const box = await d.page.$eval(
      '#toast', (t) => ({shown: t.classList.contains('is-shown'), error: t.classList.contains('is-error')}));
  assert.deepEqual(box, {shown: true, error: true});
  await d.shot('settings-saves-import-failed');
  await d.close();
});

test('screenshots of both tabs at every window size', async () => {
  for (const size of [[1280, 720], [960, 600], [844, 390]]) {
    const saves = await openTab('saves', {saves_list: savesView(saveItems())}, {size});
    await saves.pad('a');
    await saves.page.waitForFunction(() => document.activeElement.classList.contains('slot-row'));
    const height = await saves.page.$eval('.lib-list', (l) => l.getBoundingClientRect().height);
    assert.equal(Math.round(height), Math.max(160, Math.min(470, size[1] - 230)), `list height at ${size}`);
    const rowHeight = await saves.page.$eval('.slot-row', (r) => r.getBoundingClientRect().height);
    assert.equal(Math.round(rowHeight), 52);
    await saves.shot('settings-saves');
    await saves.close();
    // A long status line (a failed read-back names its card copy) leaves the folder row in view.
    const told = await openTab('saves', {saves_list: savesView(saveItems(), FAILED_READ_BACK)}, {size});
    const folderBottom = await told.page.$eval('.lib-folder', (f) => f.getBoundingClientRect().bottom);
    const footerTop = await told.page.$eval('#hints', (f) => f.getBoundingClientRect().top);
    // (The smallest window scrolls its content with or without one.)
    if (size[1] >= 600) assert.ok(folderBottom <= footerTop + 1, `the folder row stays above the footer at ${size}`);
    await told.shot('settings-saves-status');
    await told.close();
    const replays = await openTab('replays', {}, {size});
    await replays.shot('settings-replays-empty');
    await replays.close();
  }
  // Rows are taller where the pointer is a finger.
  const touch = await openTab('replays', {replays_list: replaysView(replayItems())}, {touch: true});
  const coarse = await touch.page.evaluate(() => matchMedia('(pointer: coarse)').matches);
  assert.equal(
      Math.round(await touch.page.$eval('.slot-row', (r) => r.getBoundingClientRect().height)), coarse ? 60 : 52);
  await touch.close();
});
