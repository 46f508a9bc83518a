'use strict';
// The page's scripts as index.html loads them: every script file is loaded once, and each
// settings tab is a file of its own that registers one tab after the settings screen loads.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {pageFiles, PAGE_ROOT} = require('../lib/server');

const html = fs.readFileSync(path.join(PAGE_ROOT, 'index.html'), 'utf8');
const loaded = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
const scripts = [...pageFiles(PAGE_ROOT).keys()].filter((p) => p.endsWith('.js')).map((p) => p.slice(1));
// A script's code without its comment lines.
const code = (file) =>
    fs.readFileSync(path.join(PAGE_ROOT, file), 'utf8').split('\n').filter((l) => !/^\s*\/\//.test(l)).join('\n');

test('index.html loads every page script once', () => {
  assert.deepEqual([...loaded].sort(), [...scripts].sort());
  assert.equal(new Set(loaded).size, loaded.length);
  assert.equal(loaded[loaded.length - 1], 'js/app.js', 'the boot runs last');
  assert.ok(loaded.indexOf('js/commands.js') < loaded.indexOf('js/backend.js'));
  assert.ok(loaded.indexOf('js/events.js') < loaded.indexOf('js/backend.js'));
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
