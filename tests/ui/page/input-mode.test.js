'use strict';
// The input mode in Chromium: the focus ring of keys and pad use stays while the pointer rests
// over the window, also when the page scrolls under it; a real move or press is mouse use.
const {test} = require('node:test');
const assert = require('node:assert/strict');
const {useSuite, openPage} = require('../lib/page');
const {baseAnswers} = require('../lib/fixtures');

const suite = useSuite();

const mode = (d) => d.page.evaluate(() => KZ7.inputMode());
// The style sheet shows the ring on the focused element in the keys and pad modes only.
const ringShown = (d) => d.page.evaluate(() => {
  const el = document.querySelector('.ring-on');
  return !!el && el === document.activeElement && !document.body.classList.contains('input-mouse');
});

test('a pointer resting over a scrolling list keeps the focus ring; moving or pressing it is mouse use', async () => {
  const d = await openPage(suite, {hash: '#/settings/graphics', answers: baseAnswers(), size: [960, 600]});
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-tab') === 'graphics');
  // The pointer comes to rest over the content.
  await d.page.mouse.move(600, 300);
  await d.page.mouse.move(620, 320);
  assert.equal(await mode(d), 'mouse');

  await d.page.keyboard.press('ArrowRight');
  await d.page.waitForFunction(() => document.activeElement.getAttribute('data-setting') === 'monitor');
  assert.equal(await mode(d), 'keys');
  // Walking down scrolls the list under the resting pointer; WebKit then sends a move
  // without movement to the element now under it.
  for (let i = 0; i < 8; i++) {
    await d.page.keyboard.press('ArrowDown');
    await d.page.evaluate(() => {
      const under = document.elementFromPoint(620, 320) || document.body;
      under.dispatchEvent(new PointerEvent('pointermove', {
        bubbles: true, pointerType: 'mouse', clientX: 620, clientY: 320, screenX: 620, screenY: 320
      }));
    });
  }
  assert.ok(await d.page.$eval('.content', (c) => c.scrollTop > 0), 'the list scrolled');
  assert.equal(await mode(d), 'keys');
  assert.ok(await ringShown(d), 'the focus ring stays');

  await d.page.mouse.move(500, 200);
  assert.equal(await mode(d), 'mouse');
  // The glow fades out over 150 ms.
  await d.page.waitForFunction(() => getComputedStyle(document.activeElement).boxShadow === 'none');

  await d.page.keyboard.press('ArrowDown');
  assert.equal(await mode(d), 'keys');
  await d.pad('down');
  assert.equal(await mode(d), 'pad');
  await d.page.mouse.down();
  await d.page.mouse.up();
  assert.equal(await mode(d), 'mouse');
  await d.close();
});
