'use strict';
// The page's event list (js/events.js, kept equal to the launcher's event table by the C++ test
// page_event_list) against the page's own code: the page listens only to events on the list,
// and to every event the list says it listens to.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const {loadScripts, plain} = require('../lib/load');
const {pageFiles, PAGE_ROOT} = require('../lib/server');

const EVENTS = plain(loadScripts('js/events.js').EVENTS);
const scripts = [...pageFiles(PAGE_ROOT).entries()]
                    .filter(([p]) => p.endsWith('.js') && p !== '/js/events.js')
                    .map(([p, full]) => ({path: p, text: fs.readFileSync(full, 'utf8')}));

// listen('name', ...), through the backend or a local alias of its listen, with a literal name.
function literalListens(text) { return [...text.matchAll(/\blisten\(\s*['"]([^'"]*)['"]/g)].map((m) => m[1]); }

test('the scan reads names the way the page writes them', () => {
  assert.deepEqual(literalListens(`KZ7.backend.listen('pad-nav', f); listen("game-state", g); function listen(eventName, h) {}`),
                   ['pad-nav', 'game-state']);
});

test('the page listens only to listed events, and to every one the list says it does', () => {
  const heard = new Set();
  for (const {path: p, text} of scripts) {
    for (const name of literalListens(text)) {
      assert.ok(Object.prototype.hasOwnProperty.call(EVENTS, name), `${p}: ${name} is not an event the launcher sends`);
      assert.equal(EVENTS[name], true, `${p}: ${name} is listed as one the page follows by polling`);
      heard.add(name);
    }
  }
  const listed = Object.keys(EVENTS).filter((name) => EVENTS[name]);
  assert.deepEqual([...heard].sort(), listed.sort(), 'events listed as listened to but never listened for');
});

test('the backend refuses to listen to a name off the list', () => {
  const errors = [];
  const registered = [];
  const vm = require('node:vm');
  const path = require('node:path');
  const context = vm.createContext({
    console: {error: (m) => errors.push(m)},
    __VELORUM_BRIDGE__: {listen: (name) => registered.push(name)}
  });
  for (const f of ['js/events.js', 'js/backend.js'])
    vm.runInContext(fs.readFileSync(path.join(PAGE_ROOT, f), 'utf8'), context, {filename: f});
  context.KZ7.backend.listen('pad-nav', () => {});
  context.KZ7.backend.listen('setup-progres', () => {});
  assert.deepEqual(registered, ['pad-nav']);
  assert.deepEqual(errors, ['Unknown event setup-progres']);
});
