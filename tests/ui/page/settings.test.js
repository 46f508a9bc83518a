'use strict';
// The settings screen in Chromium: the two focus levels, tab changes by keys, pad and swipe,
// the settings rows and their writes, the Graphics and About tabs.
const {test} = require('node:test');
const assert = require('node:assert/strict');
const {useSuite, openPage} = require('../lib/page');
const {baseAnswers, settingsTable, realSettingsTable, aboutInfo} = require('../lib/fixtures');

const suite = useSuite();

function tableWith(changes) {
  const table = settingsTable();
  for (const [id, patch] of Object.entries(changes)) Object.assign(table.rows.find((r) => r.id === id), patch);
  return table;
}

async function openSettings(tab, answers, options = {}) {
  const d = await openPage(suite, {hash: `#/settings/${tab}`, answers: baseAnswers(answers), ...options});
  await d.page.waitForFunction(
      (t) => document.activeElement && document.activeElement.getAttribute('data-tab') === t, tab);
  return d;
}

const level = (d) => d.page.evaluate(
    () => (document.querySelector('.settings').classList.contains('is-content-level') ? 'content' : 'side'));
const shownTab = (d) => d.page.getAttribute('.side .tab[aria-current="page"]', 'data-tab');
const readout = (d, id) => d.page.textContent(`[data-row="${id}"] .val`);
const writes = async (d) => (await d.calls('set_setting')).map((c) => c.args);

test('opening on a tab: focus on its button, its content, the side footer', async () => {
  const d = await openSettings('replays');
  assert.equal(await shownTab(d), 'replays');
  assert.equal(await d.text('.content .content-title'), 'Replays');
  assert.deepEqual(await d.hints(), ['A Enter', 'B Back', 'LB RB Tabs']);
  assert.equal(await d.page.evaluate(() => document.querySelector('.side-version').textContent), 'Version 1.2.5');
  assert.deepEqual(
      await d.page.$$eval('.side .tab', (all) => all.map((b) => b.textContent)),
      ['Graphics', 'Controls', 'Saves', 'Replays', 'Achievements', 'About']);
  await d.close();
});

test('moving along the tab list previews each tab without leaving the list', async () => {
  const d = await openSettings('graphics');
  await d.page.evaluate(() => {
    window.sideNode = document.querySelector('.side');
  });
  await d.pad('down');
  assert.equal(await d.focused(), 'controls');
  assert.equal(await shownTab(d), 'controls');
  assert.equal(await d.text('.content .content-title'), 'Controls');
  assert.equal(await d.hash(), '#/settings/controls');
  assert.equal(await level(d), 'side');
  assert.ok(
      await d.page.evaluate(() => window.sideNode === document.querySelector('.side')), 'the screen was not redrawn');
  // Pill follows the highlighted tab in pad mode.
  const pill = await d.page.$eval('.side-pill', (p) => [getComputedStyle(p).opacity, p.style.transform]);
  const controlsTop = await d.page.$eval('.tab[data-tab="controls"]', (b) => b.offsetTop);
  assert.equal(pill[1], `translateY(${controlsTop}px)`);
  await d.close();
});

test('A then B on a tab returns to its button; B again goes home', async () => {
  const d = await openSettings('saves');
  await d.pad('a');
  assert.equal(await level(d), 'content');
  assert.deepEqual(await d.hints(), ['A Select', 'B Tabs', 'X Import', 'Y Make active']);
  await d.pad('b');
  assert.equal(await level(d), 'side');
  assert.equal(await d.focused(), 'saves');
  await d.pad('b');
  await d.page.waitForSelector('.stage.home');
  await d.close();
});

test('tab changes keep the level and the remembered row of each tab', async () => {
  const d = await openSettings('graphics');
  await d.page.keyboard.press('ArrowRight');
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-setting') === 'monitor');
  assert.equal(await level(d), 'content');
  await d.page.keyboard.press('ArrowDown');
  await d.page.keyboard.press('ArrowDown');
  assert.equal(await d.focused(), 'fullscreen');
  await d.page.keyboard.press('e');
  assert.equal(await shownTab(d), 'controls');
  assert.equal(await level(d), 'content');
  await d.page.keyboard.press('q');
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-setting') === 'fullscreen');

  // Home and back: A enters on the remembered row.
  await d.page.keyboard.press('Escape');
  await d.page.keyboard.press('Escape');
  await d.page.waitForSelector('.stage.home');
  await d.page.evaluate(() => KZ7.go('#/settings/graphics'));
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-tab') === 'graphics');
  assert.equal(await level(d), 'side');
  await d.page.keyboard.press('Enter');
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-setting') === 'fullscreen');
  await d.close();
});

test('LB and RB wrap around the visible tabs', async () => {
  const d = await openSettings('about');
  await d.pad('rb');
  assert.equal(await shownTab(d), 'graphics');
  assert.equal(await d.focused(), 'graphics');
  await d.pad('lb');
  assert.equal(await shownTab(d), 'about');
  await d.close();
});

test('mouse: a tab click previews at the side level; a click on a row control enters the content', async () => {
  const d = await openSettings('graphics');
  await d.page.click('.tab[data-tab="about"]');
  assert.equal(await shownTab(d), 'about');
  assert.equal(await level(d), 'side');
  await d.page.click('.tab[data-tab="graphics"]');
  await d.page.waitForSelector('[data-setting="vsync"]');
  await d.page.click('[data-setting="vsync"]');
  assert.equal(await level(d), 'content');
  await d.page.keyboard.press('Escape');
  await d.page.keyboard.press('Escape');
  assert.equal(await level(d), 'side');
  await d.close();
});

test('a sideways finger swipe changes the tab, unless it starts on a slider', async () => {
  const d = await openSettings('graphics', {}, {touch: true});
  await d.page.waitForSelector('[data-setting="render_scale"]');
  const swipe = (selector, dx, dy) => d.page.evaluate(([sel, x, y]) => {
    const el = document.querySelector(sel);
    const r = el.getBoundingClientRect();
    const at = (cx, cy) => ({pointerId: 7, pointerType: 'touch', bubbles: true, clientX: cx, clientY: cy});
    el.dispatchEvent(new PointerEvent('pointerdown', at(r.left + 10, r.top + 10)));
    el.dispatchEvent(new PointerEvent('pointerup', at(r.left + 10 + x, r.top + 10 + y)));
  }, [selector, dx, dy]);
  await swipe('[data-setting="render_scale"]', -80, 20);
  assert.equal(await shownTab(d), 'graphics');
  await swipe('.content .content-title', -80, 20);
  assert.equal(await shownTab(d), 'controls');
  await swipe('.content .content-title', 80, 0);
  assert.equal(await shownTab(d), 'graphics');
  await d.close();
});

test('slider: steps within its range, labels its values, writes then reads again', async () => {
  const d = await openSettings('graphics', {get_settings_table: tableWith({render_scale: {current: 200}})});
  await d.page.waitForSelector('[data-setting="render_scale"]');
  assert.equal(await readout(d, 'render_scale'), '200% · 6x · 3840x2688');
  await d.page.focus('[data-setting="render_scale"]');
  const reads = (await d.calls('get_settings_table')).length;
  await d.pad('right');
  await d.page.waitForTimeout(100);
  assert.deepEqual(await writes(d), [], 'at the maximum nothing is written');
  await d.answer('get_settings_table', tableWith({render_scale: {current: 175}}));
  await d.pad('left');
  await d.waitCalls('get_settings_table', reads + 1);
  assert.deepEqual(await writes(d), [{id: 'render_scale', value: 175}]);
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-setting') === 'render_scale');
  assert.equal(await readout(d, 'render_scale'), '175% · 5x · 3200x2240');
  assert.equal(
      await d.page.$eval('[data-setting="render_scale"]', (el) => el.style.getPropertyValue('--fill')),
      '83.33333333333334%');

  // A value without a label shows the number and its unit.
  await d.page.evaluate(() => {
    const el = document.querySelector('[data-setting="render_scale"]');
    el.value = '75';
    el.dispatchEvent(new Event('input'));
  });
  assert.equal(await readout(d, 'render_scale'), '75% · 2x · 1280x896');
  assert.equal(await readout(d, 'cas_sharpness'), '50');
  await d.close();
});

test('the launcher\'s own Graphics tab: Up and Down reach every row, in order, at every window size', async (t) => {
  for (const size of [[1280, 720], [960, 600], [844, 390]]) {
    await t.test(size.join('x'), async () => {
      const d = await openSettings('graphics', {get_settings_table: realSettingsTable()}, {size});
      await d.page.keyboard.press('ArrowRight');
      await d.page.waitForFunction(() => document.activeElement.getAttribute('data-setting') === 'monitor');
      // The walks run the navigation layer's own move, with its spatial rule, one step at a time.
      const result = await d.page.evaluate(() => {
        const controls = [...document.querySelectorAll('.content .row [data-setting]')].filter((el) => !el.disabled);
        const walk = (direction) => {
          const seen = [];
          for (let step = 0; step < 4 * controls.length; step++) {
            const at = document.activeElement;
            const id = at.getAttribute('data-setting');
            if (id !== null) seen.push(id);
            KZ7.nav.move(direction);
            if (document.activeElement === at) break;
          }
          return seen;
        };
        return {
          order: controls.map((el) => el.getAttribute('data-setting')),
          sliders: controls.filter((el) => el.type === 'range').map((el) => el.getAttribute('data-setting')),
          down: walk('down'),
          up: walk('up')
        };
      });
      assert.ok(result.order.length > 40, `${result.order.length} rows drawn`);
      assert.ok(result.sliders.includes('render_scale') && result.sliders.includes('cas_sharpness'));
      assert.deepEqual(result.down, result.order);
      assert.deepEqual(result.up, [...result.order].reverse());
      await d.close();
    });
  }
});

test('two fast presses write twice and read twice; only the newest read is drawn', async () => {
  const d = await openSettings('graphics');
  await d.page.waitForSelector('[data-setting="render_scale"]');
  await d.page.focus('[data-setting="render_scale"]');
  await d.answer('get_settings_table', {hold: true});
  await d.pad('right');
  await d.pad('right');
  await d.page.waitForFunction(() => window.__stand.held.length === 2);
  assert.deepEqual(await writes(d), [{id: 'render_scale', value: 125}, {id: 'render_scale', value: 150}]);
  await d.release('get_settings_table', 1, tableWith({render_scale: {current: 150}}));
  await d.page.waitForFunction(
      () => document.querySelector('[data-row="render_scale"] .val').textContent.startsWith('150%'));
  await d.release('get_settings_table', 0, tableWith({render_scale: {current: 125}}));
  await d.page.waitForTimeout(100);
  assert.equal(await readout(d, 'render_scale'), '150% · 4x · 2560x1792');
  assert.equal(await d.focused(), 'render_scale');
  await d.close();
});

test('dropdown: cycles enabled options, lists greyed ones with their tag', async () => {
  const d = await openSettings('graphics', {get_settings_table: tableWith({renderer: {current: 'facet20'}})});
  await d.page.waitForSelector('[data-setting="renderer"]');
  assert.equal(await d.text('[data-setting="renderer"] .select-value'), 'Facet 2.0 (coming soon)');
  await d.page.click('[data-setting="renderer"]');
  await d.page.waitForSelector('.modal .option-list');
  assert.equal(await d.text('.modal-title'), 'Renderer');
  assert.deepEqual(
      await d.page.$$eval(
          '.option', (all) => all.map((o) => [o.textContent, o.disabled, o.getAttribute('aria-selected')])),
      [['GSdx', false, 'false'], ['Facet 2.0 (coming soon)Coming soonCurrent', true, 'true']]);
  await d.page.click('.option:has-text("Facet")', {force: true});
  assert.ok(await d.page.$('.modal'), 'a greyed option cannot be chosen');
  await d.page.keyboard.press('Escape');
  await d.page.waitForSelector('.modal', {state: 'detached'});

  await d.page.focus('[data-setting="renderer"]');
  await d.page.keyboard.press('ArrowRight');
  await d.waitCalls('set_setting', 1);
  assert.deepEqual(await writes(d), [{id: 'renderer', value: 'pcsx2'}]);

  // The current option has the focus when the list opens; choosing one writes it.
  await d.page.click('[data-setting="vsync"]');
  await d.page.waitForSelector('.modal .option-list');
  assert.equal(await d.page.evaluate(() => document.activeElement.textContent), 'OnCurrent');
  await d.page.click('.option:has-text("Fast")');
  await d.waitCalls('set_setting', 2);
  assert.deepEqual((await writes(d))[1], {id: 'vsync', value: 'fast'});
  assert.equal(await d.page.$('.modal'), null);
  await d.close();
});

test('a refused toggle flips at once, then back from the stored table, with the error', async () => {
  const d = await openSettings('graphics', {set_setting: {error: 'value \'x\' is not allowed for \'fullscreen\''}});
  await d.page.waitForSelector('[data-setting="fullscreen"]');
  await d.answer('get_settings_table', {hold: true});
  await d.page.click('[data-setting="fullscreen"]');
  await d.page.waitForFunction(() => window.__stand.held.length === 1);
  assert.equal(await d.page.getAttribute('[data-setting="fullscreen"]', 'aria-checked'), 'false');
  assert.deepEqual(await d.toast(), {text: 'value \'x\' is not allowed for \'fullscreen\'', error: true});
  await d.release('get_settings_table', 0, settingsTable());
  await d.page.waitForFunction(
      () => document.querySelector('[data-setting="fullscreen"]').getAttribute('aria-checked') === 'true');
  assert.deepEqual(await writes(d), [{id: 'fullscreen', value: false}]);
  await d.close();
});

test('a change the launcher could not save shows its error and the stored value again', async () => {
  const saveError = 'The settings could not be saved: settings file: /home/player/.config/Velorum/config/' +
      'settings.toml.tmp: Permission denied';
  const d = await openSettings('graphics', {set_setting: {error: saveError}});
  await d.page.keyboard.press('ArrowRight');
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-setting') === 'monitor');
  await d.page.focus('[data-setting="render_scale"]');
  await d.page.keyboard.press('ArrowRight');
  await d.waitCalls('get_settings_table', 2);
  await d.page.waitForFunction(() => document.querySelector('[data-row="render_scale"] .val').textContent.startsWith('100%'));
  assert.deepEqual(await d.toast(), {text: saveError, error: true});
  assert.deepEqual(await writes(d), [{id: 'render_scale', value: 125}]);
  assert.equal(await d.focused(), 'render_scale', 'the focus stays on the row');
  await d.close();
});

test('graphics sections: rows by group and page; empty sections left out; Advanced always there', async () => {
  const d = await openSettings('graphics');
  await d.page.waitForSelector('.settings-section');
  const sections = () => d.page.$$eval(
      '.settings-section',
      (all) => all.map((s) => [s.getAttribute('data-section'), s.querySelector('.section-head').textContent, [
                         ...s.querySelectorAll('[data-row]')
                       ].map((r) => r.getAttribute('data-row'))]));
  assert.deepEqual(await sections(), [
    ['display', 'Display', ['monitor', 'resolution', 'fullscreen', 'vsync']],
    ['graphics', 'Graphics', ['renderer', 'render_scale', 'fxaa', 'cas_mode', 'cas_sharpness']],
    ['advanced', 'Advanced', ['async_gs', 'performance_report', 'launcher_gpu']]
  ]);
  assert.equal(await d.text('.tab-note'), 'Changes apply the next time you play.');
  assert.ok(await d.page.$('[data-section="graphics"] .renderer-status'));

  const bare = settingsTable();
  bare.rows = bare.rows.filter((r) => r.group !== 'display' && r.page !== 'advanced');
  await d.answer('get_settings_table', bare);
  await d.pad('rb');
  await d.pad('lb');
  await d.page.waitForFunction(() => document.querySelectorAll('.settings-section').length === 2);
  assert.deepEqual((await sections()).map((s) => s[0]), ['graphics', 'advanced']);
  assert.ok(await d.page.$('[data-section="advanced"] button:has-text("Reset to defaults")'));
  await d.close();
});

test('reset dialog by Y; reset reads again and says so; textures folder errors show', async () => {
  const d = await openSettings('graphics', {open_textures_folder: {error: 'Access is denied.'}});
  await d.page.waitForSelector('.settings-section');
  await d.pad('a');
  assert.deepEqual(await d.hints(), ['A Select', 'B Tabs', 'Y Reset']);
  await d.pad('y');
  await d.page.waitForSelector('.modal');
  assert.equal(await d.text('.modal-title'), 'Reset to defaults?');
  assert.equal(
      await d.text('.modal-text'),
      'Graphics settings go back to their defaults. Changes apply the next time you play.');
  const reads = (await d.calls('get_settings_table')).length;
  await d.page.click('.modal .btn.danger');
  await d.waitCalls('reset_gs_settings_to_defaults', 1);
  await d.waitCalls('get_settings_table', reads + 1);
  await d.page.waitForFunction(() => document.getElementById('toast').textContent === 'Graphics settings reset');

  await d.page.click('text=Open textures folder');
  await d.page.waitForFunction(() => document.getElementById('toast').textContent === 'Access is denied.');
  await d.close();
});

test('Back order: a help tip first, then the dialog, then the screen', async () => {
  const d = await openSettings('graphics');
  await d.page.waitForSelector('[data-row="vsync"] .info');
  await d.page.click('[data-row="vsync"] .info');
  assert.equal(await d.page.isVisible('#tip-vsync'), true);
  assert.equal(await d.text('#tip-vsync .tip-title'), 'VSync');
  await d.page.evaluate(() => KZ7.ui.openDialog({title: 'Dialog', buttons: [{label: 'OK', primary: true}]}));
  await d.pad('rb');
  await d.pad('y');
  assert.equal(await shownTab(d), 'graphics', 'LB RB do nothing while a dialog is open');
  assert.equal(await d.page.$$eval('.modal', (all) => all.length), 1);
  await d.pad('b');
  assert.equal(await d.page.isVisible('#tip-vsync'), false);
  assert.ok(await d.page.$('.modal'));
  await d.pad('b');
  assert.equal(await d.page.$('.modal'), null);
  assert.equal(await level(d), 'content');
  await d.pad('b');
  assert.equal(await level(d), 'side');
  await d.close();
});

test('about tab: versions, folders and the update check', async (t) => {
  await t.test('renderer missing, launcher version from version, paths beside labels', async () => {
    const d = await openSettings('about', {
      about_info: aboutInfo({velorum: '', kz7gs: 'not installed', savesFolder: ''}),
      check_updates: {offers: [], errors: ['launcher: timed out', 'renderer: 404'], upToDate: false}
    });
    await d.page.waitForSelector('.about-version');
    assert.deepEqual(
        await d.page.$$eval('.about-version', (all) => all.map((e) => e.textContent)),
        ['Velorum 1.2.5', 'kz7-gs not installed']);
    assert.deepEqual(
        await d.page.$$eval(
            '.about-row',
            (all) => all.map(
                (r) =>
                    [r.querySelector('.label').textContent, r.querySelector('.path')?.textContent || '',
                     r.querySelector('button').textContent])),
        [
          ['Updates', '', 'Check for updates'], ['Game files', 'C:\\Velorum\\data\\disc', 'Open folder'],
          ['Saves and replays', '', 'Open folder'], ['Logs', '', 'Open log folder']
        ]);
    await d.pad('a');
    assert.equal(await d.focused(), 'Check for updates');
    await d.pad('a');
    await d.waitCalls('check_updates', 1);
    await d.page.waitForFunction(
        () => document.getElementById('toast').textContent ===
            'Could not check for updates: launcher: timed out; renderer: 404');
    await d.pad('down');
    await d.pad('a');
    await d.waitCalls('open_game_files_folder', 1);
    await d.close();
  });
  await t.test('up to date; open-folder errors show', async () => {
    const d = await openSettings('about', {open_log_folder: {error: 'could not open C:\\logs: denied'}});
    await d.page.waitForSelector('.about-row');
    await d.page.click('text=Check for updates');
    await d.page.waitForFunction(() => document.getElementById('toast').textContent === 'You\'re up to date.');
    await d.page.click('text=Open log folder');
    await d.page.waitForFunction(
        () => document.getElementById('toast').textContent === 'could not open C:\\logs: denied');
    await d.page.click('.about-row:has-text("Saves and replays") button');
    await d.waitCalls('open_player_folder', 1);
    await d.close();
  });
  await t.test('a check that finds a newer launcher offers it; Update starts the setup', async () => {
    const offer = {
      stream: 'launcher',
      installed: '1.2.5',
      latest: '1.2.6',
      notes: '## Fixes\n- The update check on the **About** tab',
      package: 'Velorum-Setup-1.2.6.exe',
      update: true
    };
    const d = await openSettings('about', {
      check_updates: {offers: [offer], errors: [], upToDate: false, launcher: '1.2.5', renderer: '1.2.1'},
      apply_update: {ok: true, message: 'Velorum 1.2.6 setup started.'}
    });
    await d.page.waitForSelector('.about-row');
    await d.page.click('text=Check for updates');
    await d.page.waitForSelector('.modal .notes');
    assert.equal(await d.page.textContent('.modal h3'), 'Velorum 1.2.6 is available');
    assert.equal(await d.page.textContent('.modal .modal-text'), 'You have 1.2.5. The new version is 1.2.6.');
    assert.equal(await d.focused(), 'Update');
    await d.shot('about-check-offer');
    await d.pad('a');
    await d.waitCalls('apply_update', 1);
    assert.deepEqual((await d.calls('apply_update'))[0].args, {stream: 'launcher'});
    assert.equal(await d.page.$('.modal'), null);
    await d.page.waitForFunction(() => document.getElementById('toast').textContent === 'Starting the Velorum setup...');
    await d.emit('update-finished', {stream: 'launcher', ok: true, message: 'Setup started.'});
    await d.page.waitForFunction(() => document.getElementById('toast').textContent === 'Setup started.');
    await d.shot('about-update-started');
    await d.close();
  });
  await t.test('a failed about_info shows its text and no buttons', async () => {
    const d = await openSettings('about', {about_info: {error: 'about failed'}});
    await d.page.waitForFunction(() => document.querySelector('.content .loading')?.textContent === 'about failed');
    assert.equal(await d.page.$$eval('.content button', (all) => all.length), 0);
    assert.equal(await d.page.textContent('.side-version'), '');
    await d.close();
  });
});
