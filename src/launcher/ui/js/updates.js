// Update offers, the manual update check, release notes and the close confirmation.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

var RETRY_MS = 800;
var STREAM_NAMES = {launcher: 'Velorum', renderer: 'kz7-gs (GSdx renderer)'};
var queue = [];

function streamName(stream) {
  return Object.prototype.hasOwnProperty.call(STREAM_NAMES, stream) ? STREAM_NAMES[stream] : String(stream);
}

// Text between a pair of "**" that holds no "*" is bold; everything else stays plain.
function parseRuns(text) {
  var runs = [];
  var re = /\*\*([^*]+)\*\*/g;
  var last = 0;
  var m;
  while ((m = re.exec(text)) !== null) {
    if (m.index > last) runs.push({text: text.slice(last, m.index), bold: false});
    runs.push({text: m[1], bold: true});
    last = re.lastIndex;
  }
  if (last < text.length) runs.push({text: text.slice(last), bold: false});
  return runs;
}

// Release notes as blocks: {type: 'heading'|'para', runs} and {type: 'list', items: [runs]}.
function parseNotes(text) {
  var blocks = [];
  var list = null;
  String(text || '').split('\n').forEach(function(raw) {
    var line = raw.replace(/\r$/, '').trim();
    var m;
    if (!line) {
      list = null;
    } else if ((m = /^#{1,6}\s+(.+)$/.exec(line))) {
      list = null;
      blocks.push({type: 'heading', runs: parseRuns(m[1])});
    } else if ((m = /^[-*]\s+(.+)$/.exec(line))) {
      if (!list) {
        list = {type: 'list', items: []};
        blocks.push(list);
      }
      list.items.push(parseRuns(m[1]));
    } else {
      list = null;
      blocks.push({type: 'para', runs: parseRuns(line)});
    }
  });
  return blocks;
}

function runNodes(runs) {
  var h = KZ7.ui.h;
  return runs.map(function(r) { return r.bold ? h('strong', {text: r.text}) : r.text; });
}

function renderNotes(text) {
  var h = KZ7.ui.h;
  var blocks = parseNotes(text);
  if (!blocks.length)
    return h('div', {class: 'notes'}, h('p', {text: 'No release notes were written for this version.'}));
  return h('div', {class: 'notes'}, blocks.map(function(b) {
    if (b.type === 'heading') return h('p', {class: 'notes-heading'}, runNodes(b.runs));
    if (b.type === 'list') return h('ul', null, b.items.map(function(item) { return h('li', null, runNodes(item)); }));
    return h('p', null, runNodes(b.runs));
  }));
}

function openOffer(o) {
  var ui = KZ7.ui;
  var h = ui.h;
  var name = streamName(o.stream);
  var intro = (o.installed ? 'You have ' + o.installed + '. ' : '') + 'The new version is ' + o.latest + '.';
  ui.openDialog({
    title: name + ' ' + o.latest + ' is available',
    wide: true,
    body:
        h('div', {class: 'offer'},
          [
            h('p', {class: 'modal-text', text: intro}), h('h4', {class: 'notes-title', text: 'What\'s new'}),
            renderNotes(o.notes)
          ]),
    buttons: [
      {
        label: 'Update',
        primary: true,
        run: function() {
          ui.toast(o.stream === 'launcher' ? 'Starting the Velorum setup...' : 'Installing kz7-gs...');
          KZ7.backend.call('apply_update', {stream: o.stream}).catch(KZ7.ui.showError);
        }
      },
      {label: 'Not now'}, {
        label: 'Skip this version',
        run: function() {
          KZ7.backend.call('skip_update', {stream: o.stream, version: o.latest})
              .then(function() { ui.toast('Skipped ' + name + ' ' + o.latest + '.'); }, KZ7.ui.showError);
        }
      }
    ],
    onClose: showNext
  });
}

function showNext() {
  if (!queue.length) return;
  if (KZ7.ui.topDialog()) {
    root.setTimeout(showNext, RETRY_MS);
    return;
  }
  openOffer(queue.shift());
}

function offer(offers) {
  (offers || []).forEach(function(o) {
    if (o && o.update === true) queue.push(o);
  });
  showNext();
}

function checkNow() {
  var ui = KZ7.ui;
  ui.toast('Checking for updates...');
  return KZ7.backend.call('check_updates').then(function(r) {
    var offers = (r && r.offers) || [];
    if (offers.length) {
      offer(offers);
    } else if (r && r.upToDate === true) {
      ui.toast('You\'re up to date.');
    } else {
      ui.toast('Could not check for updates: ' + ((r && r.errors) || []).join('; '), true);
    }
  }, KZ7.ui.showError);
}

function confirmClose(message) {
  var ui = KZ7.ui;
  if (ui.topDialog()) return;
  ui.openDialog({
    title: 'Close the launcher?',
    text: message || 'The game is running. Close the launcher anyway?',
    buttons: [
      {label: 'Keep open', primary: true},
      {label: 'Close launcher', danger: true, run: function() { KZ7.backend.call('confirm_close').catch(KZ7.ui.showError); }}
    ]
  });
}

KZ7.updates = {
  offer: offer,
  confirmClose: confirmClose,
  checkNow: checkNow,
  renderNotes: renderNotes,
  parseNotes: parseNotes,
  streamName: streamName
};
}(this));
