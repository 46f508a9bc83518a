'use strict';
// Loads page scripts into a fresh script context, the way the page loads them, and returns
// the KZ7 namespace they built. Only scripts without document work at load time fit here.
const vm = require('node:vm');
const fs = require('node:fs');
const path = require('node:path');
const {PAGE_ROOT} = require('./server');

function loadScripts(...files) {
  const context = vm.createContext({});
  for (const f of files) {
    vm.runInContext(fs.readFileSync(path.join(PAGE_ROOT, f), 'utf8'), context, {filename: f});
  }
  return context.KZ7;
}

// Values made in the script context have that context's prototypes; compare them as plain data.
function plain(value) { return value === undefined ? undefined : JSON.parse(JSON.stringify(value)); }

module.exports = {
  loadScripts,
  plain
};
