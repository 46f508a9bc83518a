'use strict';
// The page's command list (js/commands.js, kept equal to the launcher's command table by the
// C++ test page_command_list) against the page's own code: every command the page names in a
// call is on the list, with the argument keys the list gives it.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {loadScripts, plain} = require('../lib/load');
const {pageFiles, PAGE_ROOT} = require('../lib/server');

const COMMANDS = plain(loadScripts('js/commands.js').COMMANDS);
const scripts = [...pageFiles(PAGE_ROOT).entries()]
                    .filter(([p]) => p.endsWith('.js') && p !== '/js/commands.js')
                    .map(([p, full]) => ({path: p, text: fs.readFileSync(full, 'utf8')}));

// backend.call('name'[, {key: value, ...}]) with a literal name; the keys when the arguments
// are written as a flat object literal, else null.
function literalCalls(text) {
  const calls = [];
  const pattern = /backend\.call\(\s*'([^']*)'\s*(?:,\s*(\{[^{}]*\}))?/g;
  for (let m; (m = pattern.exec(text));) {
    const keys = m[2] === undefined ? (/^\s*\)/.test(text.slice(pattern.lastIndex)) ? [] : null) :
                                      [...m[2].matchAll(/(?:^\{|,)\s*([A-Za-z_$][\w$]*)\s*:/g)].map((k) => k[1]);
    calls.push({name: m[1], keys});
  }
  return calls;
}

test('the list holds the launcher commands with typed argument keys', () => {
  assert.ok(Object.keys(COMMANDS).length > 30);
  assert.deepEqual(COMMANDS.set_setting, {id: 'string', value: 'any'});
  for (const [name, args] of Object.entries(COMMANDS)) {
    assert.match(name, /^[a-z][a-z0-9_]*$/);
    for (const type of Object.values(args)) assert.ok(['string', 'boolean', 'any'].includes(type), `${name}: ${type}`);
  }
});

test('every command the page names is on the list, with its argument keys', () => {
  const found = [];
  for (const {path: p, text} of scripts) {
    for (const call of literalCalls(text)) {
      found.push(call.name);
      assert.ok(Object.prototype.hasOwnProperty.call(COMMANDS, call.name), `${p}: ${call.name} is not a command`);
      if (call.keys) assert.deepEqual(call.keys.sort(), Object.keys(COMMANDS[call.name]).sort(), `${p}: ${call.name}`);
    }
  }
  // The scan sees the calls of every screen (a broken pattern would find none).
  for (const name of ['app_state', 'set_setting', 'skip_update', 'setup_choose_disc', 'play', 'about_info'])
    assert.ok(found.includes(name), name);
});

test('the scan reads names and keys the way the page writes them', () => {
  assert.deepEqual(
      literalCalls(`KZ7.backend.call('skip_update', {stream: o.stream, version: o.latest}).then(f);
                    KZ7.backend.call('ui_ready').catch(g); KZ7.backend.call('set_setting', args);`),
      [{name: 'skip_update', keys: ['stream', 'version']}, {name: 'ui_ready', keys: []}, {name: 'set_setting', keys: null}]);
});

test('only the command bridge reaches the launcher', () => {
  for (const {path: p, text} of scripts) {
    if (p === '/js/backend.js') continue;
    assert.doesNotMatch(text, /\.invoke\(|BRIDGE_GLOBAL|__VELORUM_BRIDGE__/, p);
  }
});
