'use strict';
// The page's scripts and style sheets as the page loads them: index.html loads what the first
// screen needs, the router the rest after it; every file is loaded once, and each settings tab
// is a file of its own that registers one tab after the settings screen loads.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {pageFiles, PAGE_ROOT} = require('../lib/server');

const html = fs.readFileSync(path.join(PAGE_ROOT, 'index.html'), 'utf8');
const router = fs.readFileSync(path.join(PAGE_ROOT, 'js/app.js'), 'utf8');
// The router's list of later files, named in a `var NAME = [...]` of quoted paths.
const laterList = (name) => {
  const list = new RegExp(`var ${name} = \\[([^\\]]*)\\]`).exec(router);
  assert.ok(list, `js/app.js names ${name}`);
  return [...list[1].matchAll(/'([^']+)'/g)].map((m) => m[1]);
};
const first = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
const later = laterList('LATER_SCRIPTS');
const loaded = [...first, ...later];
const firstStyles = [...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]);
const laterStyles = laterList('LATER_STYLES');
const files = [...pageFiles(PAGE_ROOT).keys()].map((p) => p.slice(1));
const scripts = files.filter((p) => p.endsWith('.js'));
// A script's code without its comment lines.
const code = (file) =>
    fs.readFileSync(path.join(PAGE_ROOT, file), 'utf8').split('\n').filter((l) => !/^\s*\/\//.test(l)).join('\n');

test('the page loads every script and style sheet once: the first screen\'s from index.html', () => {
  assert.deepEqual([...loaded].sort(), [...scripts].sort());
  assert.equal(new Set(loaded).size, loaded.length);
  assert.equal(first[first.length - 1], 'js/app.js', 'the boot runs last');
  assert.ok(first.indexOf('js/commands.js') < first.indexOf('js/backend.js'));
  assert.ok(first.indexOf('js/events.js') < first.indexOf('js/backend.js'));
  // The boot's snapshot is asked for once the bridge is there, before the screens load.
  assert.equal(first[first.indexOf('js/backend.js') + 1], 'js/first-state.js');
  for (const screen of ['js/pages/setup.js', 'js/pages/home.js']) assert.ok(first.includes(screen), screen);
  assert.ok(later.includes('js/pages/settings.js'));
  const styles = [...firstStyles, ...laterStyles];
  assert.deepEqual([...styles].sort(), files.filter((p) => p.endsWith('.css')).sort());
  assert.equal(new Set(styles).size, styles.length);
});

test('each settings tab file registers one tab, after the settings screen is loaded', () => {
  const tabFiles = scripts.filter((p) => p.startsWith('js/pages/settings/'));
  assert.ok(tabFiles.includes('js/pages/settings/graphics.js') && tabFiles.includes('js/pages/settings/about.js'));
  const shell = loaded.indexOf('js/pages/settings.js');
  for (const file of tabFiles) {
    const text = code(file);
    const registered = [...text.matchAll(/KZ7\.registerTab\('([a-z]+)'/g)].map((m) => m[1]);
    assert.equal(registered.length, 1, `${file} registers one tab`);
    assert.equal(path.basename(file, '.js'), registered[0], `${file} is named after its tab`);
    assert.ok(loaded.indexOf(file) > shell, `${file} loads after js/pages/settings.js`);
    assert.doesNotMatch(text, /KZ7\.tabPages\s*\.|KZ7\.hooks|KZ7\.focusScope\s*=/, `${file} sets no shared globals`);
  }
  for (const file of scripts.filter((p) => p.startsWith('js/pages/') && !tabFiles.includes(p))) {
    const text = code(file);
    assert.doesNotMatch(text, /KZ7\.registerTab\('/, `${file} is a screen, not a tab`);
    assert.doesNotMatch(text, /KZ7\.hooks|KZ7\.focusScope\s*=/, `${file} leaves the hooks to the router`);
  }
});
