'use strict';
// The Achievements tab in Chromium against the stand-in bridge: the status it draws, sign-in
// and its errors, the options, sign-out, refresh, and answers that arrive out of order.
const {test} = require('node:test');
const assert = require('node:assert/strict');
const {useSuite, openPage} = require('../lib/page');
const {baseAnswers} = require('../lib/fixtures');

const suite = useSuite();

const GAME = {
  game_id: 9,
  title: 'Trackfire',
  total_achievements: 3,
  unlocked_achievements: 2,
  total_points: 35,
  unlocked_points: 15,
  achievements: [
    {id: 1, title: 'Green Flag', description: 'Finish a race', points: 5, unlocked: true, unlocked_hardcore: false,
     badge_name: 'b1', type_label: ''},
    {id: 2, title: 'Podium', description: 'Finish third or better', points: 10, unlocked: true,
     unlocked_hardcore: true, badge_name: 'b2', type_label: 'Progression'},
    {id: 3, title: 'Champion', description: 'Win the cup', points: 20, unlocked: false, unlocked_hardcore: false,
     badge_name: 'b3', type_label: 'Win Condition'}
  ]
};

function status(changes) {
  return Object.assign({enabled: true, hardcore: false, encore: false, signedIn: false, username: '',
                        displayName: '', score: 0, scoreSoftcore: 0, game: null}, changes);
}
const SIGNED_IN = status({signedIn: true, username: 'ana', displayName: 'Ana', score: 120, scoreSoftcore: 7, game: GAME});
const SIGNED_OUT = status({});

async function openTab(answers, options = {}) {
  const d = await openPage(suite, {hash: '#/settings/achievements', answers: baseAnswers(answers), ...options});
  await d.page.waitForSelector('.content .content-title');
  return d;
}
const rows = (d) => d.page.$$eval('.content .row', (all) => all.map((r) => r.textContent.trim()));
const switches = (d) => d.page.$$eval('.content .toggle', (all) => all.map((t) => t.getAttribute('aria-checked')));
const action = (d) => d.page.textContent('.ra-head .btn');

test('a build without the game\'s achievement set: the account shows and the tab says there is no set', async () => {
  const d = await openTab(
      {ra_status: status({signedIn: true, username: 'ana', displayName: 'Ana', score: 120, achievementSet: false})});
  await d.page.waitForSelector('.ra-no-set');
  assert.equal(await action(d), 'Sign out');
  assert.ok((await rows(d)).some((r) => r.startsWith('Signed in as') && r.endsWith('Ana')));
  assert.equal(
      await d.text('.ra-no-set'),
      'This build of Velorum has no achievement set for Trackfire, so no achievements are shown or unlocked. ' +
          'Your account is signed in and kept for a build that has one.');
  assert.equal(await d.page.locator('.ra-achievement').count(), 0);
  await d.shot('achievements-no-set');
  // Signed out, or with a set, the line is gone.
  await d.answer('ra_status', SIGNED_IN);
  await d.pad('x');
  await d.page.waitForSelector('.ra-achievement');
  assert.equal(await d.page.locator('.ra-no-set').count(), 0);
  await d.close();
});

test('before the first answer: not signed in, achievements on, hardcore and encore off', async () => {
  const d = await openTab({ra_status: {hold: true}});
  assert.equal(await d.text('.content .content-title'), 'Achievements');
  assert.equal(await d.text('.tab-note'),
               'Sign in with your RetroAchievements account to unlock achievements in-game and record them on ' +
                   'retroachievements.org.');
  assert.equal(await action(d), 'Sign in');
  assert.deepEqual(await switches(d), ['true', 'false', 'false']);
  assert.ok((await rows(d))[0].includes('Not signed in'));
  await d.release('ra_status', 0, SIGNED_OUT);
  await d.close();
});

test('signed in: account, score, progress and each achievement with its pill', async () => {
  for (const size of [[1280, 720], [844, 390]]) {
    const d = await openTab({ra_status: SIGNED_IN}, {size});
    await d.page.waitForSelector('.ra-achievement');
    assert.equal(await action(d), 'Sign out');
    const all = await rows(d);
    assert.ok(all.some((r) => r.startsWith('Signed in as') && r.endsWith('Ana')), all.join('|'));
    assert.ok(all.includes('Score120 pts Hardcore  ·  7 pts Softcore'), all.join('|'));
    assert.ok(all.includes('ProgressUnlocked 2 of 3 achievements (15 / 35 pts)'), all.join('|'));
    assert.deepEqual(
        await d.page.$$eval('.ra-achievement', (all) => all.map((a) => [
          a.querySelector('.ra-title').textContent, a.querySelector('.ra-points').textContent,
          a.querySelector('.ra-pill').textContent, a.classList.contains('is-earned')
        ])),
        [['Green Flag', '5 pts', 'Unlocked', true], ['PodiumProgression', '10 pts', 'Hardcore', true],
         ['ChampionWin Condition', '20 pts', 'Locked', false]]);
    await d.pad('a');
    assert.equal(await d.focused(), 'Sign out');
    assert.deepEqual(await d.hints(), ['A Select', 'B Tabs', 'A Select', 'X Refresh', 'B Back']);
    await d.shot('achievements-signed-in');
    await d.close();
  }
});

test('sign in: blank fields say so and send nothing; an error stays in the dialog; success closes it', async () => {
  const d = await openTab({ra_status: SIGNED_OUT, ra_login: {error: 'Invalid password'}});
  await d.page.waitForFunction(() => document.querySelector('.ra-head .btn').textContent === 'Sign in');
  await d.page.click('.ra-head .btn');
  await d.page.waitForSelector('.modal .field');
  await d.page.waitForFunction(() => document.activeElement.getAttribute('aria-label') === 'Username');
  assert.equal(await d.text('.modal-title'), 'Sign in to RetroAchievements');
  await d.page.fill('input[aria-label="Username"]', '   ');
  await d.page.press('input[aria-label="Username"]', 'Enter');
  assert.equal(await d.text('.ra-status'), 'Enter your RetroAchievements username.');
  await d.page.fill('input[aria-label="Username"]', ' ana ');
  await d.page.click('.modal .btn.primary');
  assert.equal(await d.text('.ra-status'), 'Enter your RetroAchievements password.');
  assert.equal((await d.calls('ra_login')).length, 0);

  await d.page.fill('input[aria-label="Password"]', 'hunter 2');
  await d.shot('achievements-sign-in');
  await d.page.press('input[aria-label="Password"]', 'Enter');
  await d.page.waitForFunction(() => document.querySelector('.ra-status').textContent === 'Invalid password');
  assert.ok(await d.page.$('.modal'), 'the dialog stays open');
  assert.deepEqual((await d.calls('ra_login')).map((c) => c.args), [{username: 'ana', password: 'hunter 2'}]);

  await d.answer('ra_login', SIGNED_IN);
  await d.page.click('.modal .btn.primary');
  await d.page.waitForFunction(() => !document.querySelector('.modal'));
  await d.page.waitForSelector('.ra-achievement');
  assert.ok((await d.page.evaluate(() => window.__stand.toasts)).some((t) => t.text === 'Signed in as Ana'));
  assert.equal(await action(d), 'Sign out');
  await d.close();
});

test('a toggle sends all three options and flips only when the answer comes; the game stays', async () => {
  const d = await openTab({ra_status: SIGNED_IN, ra_set_options: {hold: true}});
  await d.page.waitForSelector('.ra-achievement');
  await d.page.click('.toggle[data-option="hardcore"]');
  await d.waitCalls('ra_set_options', 1);
  assert.deepEqual((await d.calls('ra_set_options'))[0].args, {enabled: true, hardcore: true, encore: false});
  assert.deepEqual(await switches(d), ['true', 'false', 'false']);
  await d.release('ra_set_options', 0, Object.assign({}, SIGNED_IN, {hardcore: true, game: null}));
  await d.page.waitForFunction(() => document.querySelector('.toggle[data-option="hardcore"]')
                                         .getAttribute('aria-checked') === 'true');
  assert.equal(await d.page.$$eval('.ra-achievement', (a) => a.length), 3);
  await d.close();
});

test('only the newest answer is drawn: a status held past an options change is dropped', async () => {
  const d = await openTab({ra_status: {hold: true}, ra_set_options: status({encore: true})});
  await d.page.click('.toggle[data-option="encore"]');
  await d.page.waitForFunction(() => document.querySelector('.toggle[data-option="encore"]')
                                         .getAttribute('aria-checked') === 'true');
  await d.release('ra_status', 0, SIGNED_IN);
  await d.page.waitForTimeout(100);
  assert.equal(await action(d), 'Sign in');
  assert.equal(await d.page.$('.ra-achievement'), null);
  await d.close();
});

test('sign out asks first, then drops the game; X refreshes while signed in', async () => {
  const d = await openTab({ra_status: SIGNED_IN, ra_logout: SIGNED_OUT});
  await d.page.waitForSelector('.ra-achievement');
  await d.pad('x');
  await d.waitCalls('ra_status', 2);
  await d.page.waitForFunction(
      () => window.__stand.toasts.some((t) => t.text === 'Refreshed RetroAchievements status'));
  await d.page.click('.ra-head .btn');
  assert.equal(await d.text('.modal-title'), 'Sign out of RetroAchievements?');
  assert.equal(await d.text('.modal-text'), 'Your stored API token will be removed from this PC.');
  await d.page.click('.modal .btn.danger');
  await d.page.waitForFunction(() => document.querySelector('.ra-head .btn').textContent === 'Sign in');
  assert.equal(await d.page.$('.ra-achievement'), null);
  assert.ok((await rows(d)).some((r) => r.includes('Not signed in')));
  assert.ok((await d.page.evaluate(() => window.__stand.toasts)).some((t) => t.text === 'Signed out of RetroAchievements'));
  await d.close();
});
