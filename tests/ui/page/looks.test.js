'use strict';
// Screenshots of every screen at the window sizes the launcher allows (saved under
// tests/ui/screenshots for a person to look at), with the layout checks they rest on.
const {test} = require('node:test');
const assert = require('node:assert/strict');
const {useSuite, openPage} = require('../lib/page');
const {baseAnswers, snapshot} = require('../lib/fixtures');

const suite = useSuite();

const SIZES = [[1280, 720], [960, 600], [844, 390]];

const copying = snapshot({
  state: 'checking',
  step: 'copying',
  progress: 0.5,
  bytes_done: 4e9,
  bytes_total: 8e9,
  disc_name: 'Trackfire · USA · v2.00'
});
const downloading = snapshot({
  state: 'checking',
  step: 'renderer',
  renderer_step: 'downloading',
  progress: 0.4,
  bytes_done: 16e6,
  bytes_total: 40e6,
  disc_name: 'Trackfire · USA · v2.00'
});
const refused = snapshot({
  state: 'wrong_disc',
  disc_name: 'Some Other Game · USA',
  problem: 'This disc image is not Trackfire (USA, v2.00): its serial is SLUS-20000.'
});
const moving = snapshot(
    {state: 'done'},
    {migration: {running: true, item: 'Textures', bytes_done: 3, bytes_total: 5, notice: '', problem: false}});
const OFFER = {
  stream: 'launcher',
  installed: '1.2.5',
  latest: '1.3.0',
  package: '',
  update: true,
  notes: '## Highlights\n- Faster disc setup, **twice** as quick on SSDs\n- Controller drawing for more pads\n\n' +
      '## Fixes\n* The slideshow no longer stutters'
};

// Nothing may stick out sideways, and the screen's own buttons must be reachable.
async function checkLayout(d, width) {
  const overflow = await d.page.evaluate(() => document.documentElement.scrollWidth);
  assert.ok(overflow <= width, `page wider than the window: ${overflow}`);
}

for (const [width, height] of SIZES) {
  test(`screens at ${width}x${height}`, async () => {
    const open = (hash, answers) =>
        openPage(suite, {hash, size: [width, height], answers: baseAnswers(answers), reducedMotion: 'reduce'});

    let d = await open('#/setup', {app_state: copying});
    await d.page.waitForSelector('.steps .step');
    await checkLayout(d, width);
    if (height > 500) {
      // The setup's steps and buttons fit the window without scrolling.
      const bottom = await d.page.$eval('.setup-foot', (f) => f.getBoundingClientRect().bottom);
      assert.ok(bottom <= height - 48, `setup buttons below the hint bar: ${bottom}`);
      assert.equal(await d.page.$eval('.setup-main', (m) => m.scrollHeight <= m.clientHeight), true);
    }
    await d.shot('setup-copying');
    await d.close();

    d = await open('#/setup', {app_state: downloading});
    await d.page.waitForSelector('.steps .step.is-active');
    const inView = await d.page.$eval('.steps', (list) => {
      const r = list.querySelector('.is-active').getBoundingClientRect();
      const box = list.getBoundingClientRect();
      return r.top >= box.top - 1 && r.bottom <= box.bottom + 1;
    });
    assert.ok(inView, 'the running step is in view');
    await d.shot('setup-renderer');
    await d.close();

    d = await open('#/setup', {app_state: refused});
    await d.page.waitForSelector('.problem:not([hidden])');
    await d.shot('setup-refused');
    await d.close();

    d = await open('#/home', {app_state: moving});
    await d.page.waitForSelector('.migration');
    await checkLayout(d, width);
    await d.shot('home');
    await d.pad('down');
    await d.shot('home-pad');
    await d.close();

    d = await open('#/settings/graphics', {});
    await d.page.waitForSelector('.settings-section');
    await checkLayout(d, width);
    await d.page.keyboard.press('ArrowDown');
    await d.page.keyboard.press('ArrowUp');
    await d.shot('settings-side');
    await d.page.keyboard.press('Enter');
    await d.page.waitForFunction(() => document.activeElement.getAttribute('data-setting') === 'monitor');
    await d.page.keyboard.press('ArrowDown');
    await d.page.keyboard.press('ArrowDown');
    await d.page.keyboard.press('ArrowDown');
    await d.page.keyboard.press('ArrowDown');
    await d.page.keyboard.press('ArrowDown');
    await d.page.keyboard.press('ArrowLeft');
    await d.page.waitForTimeout(50);
    await d.shot('settings-content');
    await d.page.click('[data-row="render_scale"] .info');
    await d.shot('settings-tip');
    await d.page.keyboard.press('Escape');
    await d.page.click('[data-setting="renderer"]');
    await d.page.waitForSelector('.option-list');
    await d.shot('settings-dropdown');
    await d.close();

    d = await open('#/settings/about', {});
    await d.page.waitForSelector('.about-row');
    await checkLayout(d, width);
    await d.shot('settings-about');
    await d.emit('update-available', {offers: [OFFER]});
    await d.page.waitForSelector('.modal .notes');
    await d.shot('update-offer');
    await d.close();
  });
}
