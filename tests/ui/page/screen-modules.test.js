'use strict';
// The contracts that later screens and settings tabs build on: a screen's mount hands its
// navigation hooks back to the router, and a settings tab plugs in through the tab registry.
const {test} = require('node:test');
const assert = require('node:assert/strict');
const {useSuite, openPage} = require('../lib/page');
const {baseAnswers, snapshot} = require('../lib/fixtures');

const suite = useSuite();

test('each screen\'s mount returns its hooks and sets no shared globals; the router installs them', async () => {
  const d = await openPage(suite, {answers: baseAnswers({app_state: snapshot({state: 'needed'})})});
  await d.waitCalls('ui_ready', 1);
  await d.page.evaluate(() => KZ7.loadLater());
  const mounted = await d.page.evaluate(() => {
    const out = {};
    for (const name of ['home', 'setup', 'settings']) {
      const before = {hooks: KZ7.hooks, keys: Object.keys(KZ7.hooks).sort(), scope: KZ7.focusScope};
      const box = document.createElement('div');
      document.body.appendChild(box);
      const handle = KZ7.pages[name].mount(box, {tab: 'about'});
      out[name] = {
        hooks: Object.keys((handle && handle.hooks) || {}).sort(),
        scope: typeof (handle && handle.focusScope),
        globalsKept: KZ7.hooks === before.hooks && Object.keys(KZ7.hooks).sort().join() === before.keys.join() &&
            KZ7.focusScope === before.scope
      };
      handle.destroy();
      box.remove();
    }
    return out;
  });
  assert.deepEqual(mounted, {
    home: {hooks: ['start', 'y'], scope: 'undefined', globalsKept: true},
    setup: {hooks: [], scope: 'undefined', globalsKept: true},
    settings: {hooks: ['back', 'horizontal', 'tabs'], scope: 'function', globalsKept: true}
  });

  // Drawn by the router, the shown screen's own hooks are the ones the navigation runs.
  await d.page.evaluate(() => KZ7.go('#/settings/graphics'));
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-tab') === 'graphics');
  assert.deepEqual(await d.page.evaluate(() => Object.keys(KZ7.hooks).sort()), ['back', 'horizontal', 'tabs', 'y']);
  assert.equal(await d.page.evaluate(() => KZ7.focusScope() === document.querySelector('.side')), true);
  await d.page.evaluate(() => KZ7.go('#/home'));
  await d.page.waitForSelector('.stage.home');
  assert.deepEqual(
      await d.page.evaluate(() => [Object.keys(KZ7.hooks).sort(), KZ7.focusScope]), [['start', 'y'], null]);
  await d.close();
});

test('a tab registered from a file of its own draws, takes its keys and leaves with the tab', async () => {
  const d = await openPage(suite, {answers: baseAnswers()});
  await d.waitCalls('ui_ready', 1);
  await d.page.evaluate(() => KZ7.loadLater());
  const refused = await d.page.evaluate(() => ['achievments', 'graphics'].map((id) => {
    try {
      KZ7.registerTab(id, () => null);
      return 'taken';
    } catch (err) {
      return err.message;
    }
  }));
  assert.deepEqual(
      refused, ['Cannot register the settings tab achievments', 'Cannot register the settings tab graphics']);

  // What a later subsystem's tab file does, on a tab that has no module yet.
  const [free, next] = await d.page.evaluate(() => {
    const ids = KZ7.visibleTabs().map((t) => t.id);
    let id = ids.find((t) => !KZ7.tabPages[t] && t !== ids[ids.length - 1]);
    if (!id) {
      // Every tab has its module by now: free one that is neither the first nor the last.
      id = ids[1];
      delete KZ7.tabPages[id];
    }
    return [id, ids[ids.indexOf(id) + 1]];
  });
  assert.ok(free, 'a tab without a module is left to try on');
  await d.page.evaluate((id) => {
    KZ7.registerTab(id, (content, host) => {
      const h = KZ7.ui.h;
      const list = h('div', {class: 'lib-list'}, [1, 2].map((n) => h('div', {
                                                              class: 'slot-row',
                                                              'data-focusable': true,
                                                              tabindex: '-1',
                                                              data: {row: `item-${n}`},
                                                              text: `Item ${n}`
                                                            })));
      const importButton = h('button', {type: 'button', class: 'btn primary', text: 'Import'});
      KZ7.ui.append(content, [h('h1', {class: 'content-title', text: 'Module'}), importButton, list]);
      host.setHooks({
        x: () => {
          window.importPressed = (window.importPressed || 0) + 1;
        }
      });
      host.entry(() => list.firstChild);
      host.hints([{key: 'X', label: 'Import'}]);
      return new Promise((resolve) => setTimeout(resolve, 50));
    });
    KZ7.go('#/settings/' + id);
  }, free);
  await d.page.waitForFunction((id) => document.activeElement.getAttribute('data-tab') === id, free);
  assert.equal(await d.text('.content .content-title'), 'Module');
  await d.pad('a');
  await d.page.waitForFunction(() => document.activeElement.textContent === 'Item 1');
  assert.deepEqual(await d.hints(), ['A Select', 'B Tabs', 'X Import']);
  await d.pad('x');
  assert.equal(await d.page.evaluate(() => window.importPressed), 1);
  await d.pad('rb');
  assert.equal(await d.page.getAttribute('.side .tab[aria-current="page"]', 'data-tab'), next);
  await d.pad('x');
  assert.equal(await d.page.evaluate(() => window.importPressed), 1, 'the X hook left with its tab');
  await d.close();
});
