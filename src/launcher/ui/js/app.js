// Router and boot: draws the screen of the route, handles the launcher's global events,
// follows a data move in the migration box, tells the launcher when the first screen is drawn
// and then loads what only the settings screen uses.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;
var ui = KZ7.ui;

var MIGRATION_POLL_MS = 700;
var SCREENS = {setup: true, settings: true};

// What only the settings screen uses. The first screen needs none of it, so it loads once that
// screen is drawn (at once when a route asks for settings first); the scripts run in this order.
var LATER_STYLES = ['css/controls.css'];
var LATER_SCRIPTS = [
  'js/focus-levels.js', 'js/settings-model.js', 'js/settings-rows.js', 'js/controls-model.js',
  'js/controller-svg.js', 'js/controls-card.js', 'js/controls-capture.js', 'js/library.js', 'js/pages/settings.js',
  'js/pages/settings/graphics.js', 'js/pages/settings/controls.js', 'js/pages/settings/saves.js',
  'js/pages/settings/replays.js', 'js/pages/settings/achievements.js', 'js/pages/settings/about.js'
];

var current = null;
var routeDraws = 0;
var laterLoaded = null;
var readySent = false;
var lastMigrationNotice = '';
var migrationBox = null;

function parseRoute(hash) {
  var parts = String(hash || '').replace(/^#/, '').replace(/^\//, '').split('/');
  return {screen: parts[0] || '', tab: parts[1] || ''};
}

// Resolves once the settings screen's files have all loaded and run; the files are asked for once.
function loadLater() {
  if (laterLoaded) return laterLoaded;
  var waits = [];
  function add(node) {
    waits.push(new Promise(function(resolve, reject) {
      node.onload = resolve;
      node.onerror = function() { reject(new Error('A part of the launcher page could not be loaded.')); };
    }));
    doc.head.appendChild(node);
  }
  LATER_STYLES.forEach(function(href) {
    var link = doc.createElement('link');
    link.rel = 'stylesheet';
    link.href = href;
    add(link);
  });
  LATER_SCRIPTS.forEach(function(src) {
    var script = doc.createElement('script');
    script.async = false;
    script.src = src;
    add(script);
  });
  laterLoaded = Promise.all(waits).then(function() {});
  return laterLoaded;
}

// A screen module: KZ7.pages[name].mount(container, params) draws the screen into the container
// and returns its handle: {hooks, focusScope, destroy}, each optional. `hooks` are its navigation
// actions (x, y, start, back, tabs, horizontal, vertical, and capture while it waits for a press;
// nav.js runs them); the screen may add and remove members of that object while it is shown (a
// settings tab's X, Y and Start, the Controls tab's capture). `focusScope()`
// narrows where Up and Down look for the next element. `destroy()` stops its timers and polls.
// Screens set no shared globals: only the router puts the shown screen's hooks and scope in place.
//
// drawRoute draws the screen of the route and resolves when it is drawn. A screen whose files are
// still loading keeps the shown one in place until they are there, unless the route moved on.
function drawRoute() {
  var draw = ++routeDraws;
  var route = parseRoute(root.location.hash);
  var screen = SCREENS[route.screen] ? route.screen : 'home';
  if (KZ7.pages[screen]) {
    drawScreen(screen, route);
    return Promise.resolve();
  }
  return loadLater().then(
      function() {
        if (draw === routeDraws) drawScreen(screen, route);
      },
      function(err) {
        if (draw !== routeDraws) return;
        ui.toast(KZ7.errorText(err), true);
        if (!current) drawScreen('home', route);
      });
}

function drawScreen(screen, route) {
  if (current && current.destroy) current.destroy();
  current = null;
  var app = doc.getElementById('app');
  ui.clear(app);
  KZ7.hooks = {};
  KZ7.focusScope = null;
  ui.setHints([]);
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
  // The window shows once the launcher has the signal; the rest of the page loads behind it.
  KZ7.backend.call('ui_ready').catch(function() {}).then(loadLater).catch(function() {});
}

// The signal goes at the next animation frame or the next task after the draw, whichever comes
// first: a frame still being composited holds the animation frames back (the first frame's GPU
// set-up takes tens of milliseconds, which the shown window waits for anyway), and a hidden web
// view may never run one.
function signalFirstDraw() {
  root.requestAnimationFrame(sendReady);
  root.setTimeout(sendReady, 0);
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

// The Graphics tab shows the line; before the settings screen has loaded no tab shows one.
function setRendererStatus(text) {
  if (KZ7.setRendererStatus) KZ7.setRendererStatus(text);
}

var RENDERER_STEPS = {listing: 'Finding GSdx…', downloading: 'Downloading GSdx…', installing: 'Installing…'};

function onRendererProgress(p) {
  if (parseRoute(root.location.hash).screen === 'setup') return;
  var step = p && p.step;
  if (Object.prototype.hasOwnProperty.call(RENDERER_STEPS, step)) {
    setRendererStatus(RENDERER_STEPS[step]);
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
    setRendererStatus('');
    ui.toast((p && p.message) || 'GSdx', !(p && p.ok === true));
    if (parseRoute(root.location.hash).screen === 'settings') drawRoute();
  });
  listen('game-state', function(p) {
    if (p && p.message) ui.toast(p.message, true);
    if (p && p.running === false && root.location.hash !== '#/home') go('#/home');
  });
}

// The first-draw signal follows a drawn page: the setup and home screens draw at once.
function showFirst(hash) {
  try {
    root.history.replaceState(null, '', hash);
    return drawRoute();
  } catch (ignored) {
    go(hash);
    return Promise.resolve();
  }
}

function boot() {
  KZ7.firstState
      .then(
          function(snapshot) {
            showMigration(snapshot);
            if (!parseRoute(root.location.hash).screen) {
              var done = snapshot && snapshot.setup && snapshot.setup.state === 'done';
              return showFirst(done ? '#/home' : '#/setup');
            }
            return drawRoute();
          },
          function(err) {
            var drawn = drawRoute();
            ui.toast(KZ7.errorText(err), true);
            return drawn;
          })
      .then(signalFirstDraw);
}

KZ7.go = go;
KZ7.loadLater = loadLater;
KZ7.showMigration = showMigration;
KZ7.parseRoute = parseRoute;

root.addEventListener('hashchange', drawRoute);
listenGlobally();
boot();
}(this));
