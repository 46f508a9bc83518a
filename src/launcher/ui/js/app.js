// Router and boot: draws the screen of the route, handles the launcher's global events,
// follows a data move in the migration box and tells the launcher when the first screen is drawn.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;
var ui = KZ7.ui;

var MIGRATION_POLL_MS = 700;
var READY_FALLBACK_MS = 250;
var SCREENS = {setup: true, settings: true};

var current = null;
var readySent = false;
var lastMigrationNotice = '';
var migrationBox = null;

function parseRoute(hash) {
  var parts = String(hash || '').replace(/^#/, '').replace(/^\//, '').split('/');
  return {screen: parts[0] || '', tab: parts[1] || ''};
}

// A screen module: KZ7.pages[name].mount(container, params) draws the screen into the container
// and returns its handle: {hooks, focusScope, destroy}, each optional. `hooks` are its navigation
// actions (x, y, start, back, tabs, horizontal, vertical, and capture while it waits for a press;
// nav.js runs them); the screen may add and remove members of that object while it is shown (a
// settings tab's X, Y and Start, the Controls tab's capture). `focusScope()`
// narrows where Up and Down look for the next element. `destroy()` stops its timers and polls.
// Screens set no shared globals: only the router puts the shown screen's hooks and scope in place.
function drawRoute() {
  if (current && current.destroy) current.destroy();
  current = null;
  var app = doc.getElementById('app');
  ui.clear(app);
  KZ7.hooks = {};
  KZ7.focusScope = null;
  ui.setHints([]);
  var route = parseRoute(root.location.hash);
  var screen = SCREENS[route.screen] ? route.screen : 'home';
  doc.body.classList.toggle('is-home', screen === 'home');
  var params = screen === 'settings' ? {tab: route.tab || 'graphics'} : undefined;
  current = KZ7.pages[screen].mount(app, params) || {};
  KZ7.hooks = current.hooks || {};
  KZ7.focusScope = current.focusScope || null;
}

function go(hash) {
  if (root.location.hash === hash)
    drawRoute();
  else
    root.location.hash = hash;
}

function sendReady() {
  if (readySent) return;
  readySent = true;
  KZ7.backend.call('ui_ready').catch(function() {});
}

// A hidden web view may never run animation frames, so a timer backs the frame up.
function signalFirstDraw() {
  root.requestAnimationFrame(sendReady);
  root.setTimeout(sendReady, READY_FALLBACK_MS);
}

function migrationPercent(m) {
  if (!(m.bytes_total > 0)) return null;
  return Math.min(100, Math.floor((m.bytes_done * 100) / m.bytes_total));
}

function drawMigration(m) {
  var h = ui.h;
  var pct = migrationPercent(m);
  var fill = h('div', {class: 'migration-fill'});
  if (pct !== null) fill.style.width = pct + '%';
  ui.clear(migrationBox);
  ui.append(migrationBox, [
    h('div', {class: 'migration-head'},
      [
        h('span', {class: 'migration-label', text: 'Moving ' + (m.item || 'game files') + ' to the install folder…'}),
        h('span', {class: 'migration-pct', text: pct === null ? '' : pct + '%'})
      ]),
    h('div', {class: 'migration-bar' + (pct === null ? ' indeterminate' : '')}, fill)
  ]);
}

function showMigration(snapshot) {
  var m = snapshot && snapshot.migration;
  if (!m) return;
  if (m.running) {
    if (!migrationBox) {
      migrationBox = ui.h('div', {class: 'migration', role: 'status', 'aria-live': 'polite'});
      doc.body.appendChild(migrationBox);
    }
    drawMigration(m);
    root.setTimeout(
        function() { KZ7.backend.call('app_state').then(showMigration, function() {}); }, MIGRATION_POLL_MS);
    return;
  }
  if (migrationBox) {
    migrationBox.parentNode.removeChild(migrationBox);
    migrationBox = null;
  }
  if (m.notice && m.notice !== lastMigrationNotice) {
    lastMigrationNotice = m.notice;
    ui.toast(m.notice, m.problem === true);
  }
}

var RENDERER_STEPS = {listing: 'Finding GSdx…', downloading: 'Downloading GSdx…', installing: 'Installing…'};

function onRendererProgress(p) {
  if (parseRoute(root.location.hash).screen === 'setup') return;
  var step = p && p.step;
  if (Object.prototype.hasOwnProperty.call(RENDERER_STEPS, step)) {
    KZ7.setRendererStatus(RENDERER_STEPS[step]);
  } else if (step === 'failed') {
    ui.toast('GSdx could not be installed. The game cannot start until it is installed.', true);
  } else if (step === 'done') {
    ui.toast('kz7-gs is ready.');
  }
}

function listenGlobally() {
  var listen = KZ7.backend.listen;
  listen('update-available', function(p) { KZ7.updates.offer((p && p.offers) || []); });
  listen('close-confirm', function(p) { KZ7.updates.confirmClose(p && p.message); });
  listen('update-finished', function(p) { ui.toast((p && p.message) || 'Update finished.', !(p && p.ok === true)); });
  listen('renderer-progress', onRendererProgress);
  listen('renderer-switched', function(p) {
    KZ7.setRendererStatus('');
    ui.toast((p && p.message) || 'GSdx', !(p && p.ok === true));
    if (parseRoute(root.location.hash).screen === 'settings') drawRoute();
  });
  listen('game-state', function(p) {
    if (p && p.message) ui.toast(p.message, true);
    if (p && p.running === false && root.location.hash !== '#/home') go('#/home');
  });
}

// The first screen is drawn at once, so the first-draw signal follows a drawn page.
function showFirst(hash) {
  try {
    root.history.replaceState(null, '', hash);
    drawRoute();
  } catch (ignored) {
    go(hash);
  }
}

function boot() {
  KZ7.backend.call('app_state')
      .then(
          function(snapshot) {
            showMigration(snapshot);
            if (!parseRoute(root.location.hash).screen) {
              var done = snapshot && snapshot.setup && snapshot.setup.state === 'done';
              showFirst(done ? '#/home' : '#/setup');
            } else {
              drawRoute();
            }
            signalFirstDraw();
          },
          function(err) {
            drawRoute();
            ui.toast(KZ7.errorText(err), true);
            signalFirstDraw();
          });
}

KZ7.go = go;
KZ7.showMigration = showMigration;
KZ7.parseRoute = parseRoute;

root.addEventListener('hashchange', drawRoute);
listenGlobally();
boot();
}(this));
