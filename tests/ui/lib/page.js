'use strict';
// Headless Chromium (Debian's, never a downloaded one) driving the page served by the
// stand-in server, with the stand-in bridge in place of the launcher's.
const fs = require('node:fs');
const path = require('node:path');
const assert = require('node:assert/strict');
const {before, after} = require('node:test');
const {chromium} = require('playwright-core');
const {startPageServer, PAGE_ROOT} = require('./server');
const {installStandInBridge} = require('./stand-in-bridge');
const {loadScripts, plain} = require('./load');

const CHROMIUM = process.env.VELORUM_CHROMIUM || '/usr/bin/chromium';
const SCREENSHOTS = path.resolve(__dirname, '../screenshots');

// The page reads the bridge under one global name; the tests take it from the same place.
const BRIDGE_GLOBAL =
    /BRIDGE_GLOBAL = '([^']+)'/.exec(fs.readFileSync(path.join(PAGE_ROOT, 'js/backend.js'), 'utf8'))[1];
// The launcher's commands and their argument keys, as the page has them.
const COMMANDS = plain(loadScripts('js/commands.js').COMMANDS);
// The events the launcher sends, as the page has them.
const EVENTS = plain(loadScripts('js/events.js').EVENTS);

// A scripted answer for a name the launcher does not have would hide a misspelt command.
function checkAnswerNames(answers) {
  const unknown = Object.keys(answers).filter((n) => !Object.prototype.hasOwnProperty.call(COMMANDS, n));
  assert.deepEqual(unknown, [], 'answers scripted for names that are not launcher commands');
}

async function startSuite() {
  const server = await startPageServer();
  // launch() runs the browser on a fresh, empty user data folder of its own.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'
    ]
  });
  return {
    server,
    browser,
    async stop() {
      await browser.close();
      await server.close();
    }
  };
}

// One browser and page server for the test file that calls it: started before its first test,
// stopped after its last; pass the returned suite to openPage.
function useSuite() {
  const suite = {};
  before(async () => {
    Object.assign(suite, await startSuite());
  });
  after(async () => {
    await suite.stop();
  });
  return suite;
}

// Opens the page; returns a driver with the stand-in's controls and a final check.
async function openPage(suite, options = {}) {
  const [width, height] = options.size || [1280, 720];
  const context = await suite.browser.newContext(
      {viewport: {width, height}, reducedMotion: options.reducedMotion || 'no-preference', hasTouch: !!options.touch});
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console: ${m.text()}`);
  });
  checkAnswerNames(options.answers || {});
  await page.addInitScript(installStandInBridge, {
    answers: options.answers || {},
    commands: COMMANDS,
    events: EVENTS,
    global: BRIDGE_GLOBAL,
    noBridge: !!options.noBridge
  });
  // Page files the test makes unreachable, as a failed load would leave them.
  for (const file of options.unreachable || []) await page.route(`**/${file}`, (route) => route.abort());
  // Not "load": that waits for every picture, and a slow machine would let a notice expire first.
  await page.goto(suite.server.url + (options.hash || ''), {waitUntil: 'domcontentloaded'});

  const driver = {
    page,
    problems,
    calls: (name) => page.evaluate((n) => window.__stand.callsOf(n), name),
    answer: (name, value) => checkAnswerNames({[name]: value}) || page.evaluate(
        ([n, v]) => {
          window.__stand.answers[n] = v;
        },
        [name, value]),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__stand.emit(e, p), [event, payload]),
    release: (name, index, value) =>
        page.evaluate(([n, i, v]) => window.__stand.release(n, i, v), [name, index, value]),
    heldCount: (name) => page.evaluate((n) => window.__stand.held.filter((h) => h.name === n).length, name),
    pad: (name) => page.evaluate((n) => window.__stand.emit('pad-nav', {name: n}), name),
    hash: () => page.evaluate(() => location.hash),
    text: (selector) => page.locator(selector).textContent(),
    focused: () => page.evaluate(() => {
      const el = document.activeElement;
      return el && el !== document.body ? (el.getAttribute('data-setting') || el.getAttribute('data-tab') ||
                                           el.getAttribute('aria-label') || el.textContent.trim()) :
                                          null;
    }),
    hints: () => page.$$eval(
        '#hints .hint',
        (all) => all.map(
            (h) => `${h.querySelector('.hint-key').textContent} ${h.querySelector('.hint-label').textContent}`)),
    toast: () => page.evaluate(() => {
      const t = document.getElementById('toast');
      return t.classList.contains('is-shown') ? {text: t.textContent, error: t.classList.contains('is-error')} : null;
    }),
    waitCalls: async (name, count) => {
      await page.waitForFunction(([n, c]) => window.__stand.callsOf(n).length >= c, [name, count]);
      return driver.calls(name);
    },
    shot: async (name) => {
      fs.mkdirSync(SCREENSHOTS, {recursive: true});
      await page.evaluate(() => document.fonts.ready);
      await page.waitForFunction(() => [...document.images].every((i) => i.complete));
      await page.screenshot({path: path.join(SCREENSHOTS, `${name}-${width}x${height}.png`)});
    },
    // Every test ends here: the page raised no error, the policy blocked nothing and the page
    // called no command in a way the launcher would refuse.
    async close() {
      const {violations, refused} =
          await page.evaluate(() => ({violations: window.__stand.violations, refused: window.__stand.refused}));
      await context.close();
      assert.deepEqual(violations, [], 'content security policy violations');
      assert.deepEqual(refused, [], 'calls the launcher would refuse');
      assert.deepEqual(problems.filter((p) => !/No backend for/.test(p)), [], 'page errors');
    }
  };
  return driver;
}

module.exports = {
  startSuite,
  useSuite,
  openPage,
  BRIDGE_GLOBAL,
  COMMANDS
};
