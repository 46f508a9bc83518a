// Settings screen: the tab list and its two focus levels, the footer, the route and the swipe,
// and the tab registry. Each tab lives in a file of its own under js/pages/settings/.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

// Every tab in its order, with its label. A tab whose feature flag is off is not shown.
var TABS = [
  {id: 'graphics', label: 'Graphics'}, {id: 'controls', label: 'Controls'}, {id: 'saves', label: 'Saves'},
  {id: 'replays', label: 'Replays'}, {id: 'achievements', label: 'Achievements'},
  {id: 'mods', label: 'Mods', feature: 'mods'}, {id: 'about', label: 'About'}
];
// Sections of the Graphics tab that a route may name.
var GRAPHICS_ALIASES = {display: true, advanced: true};
var NO_DRAG = '.slider, .select, .option-list, .info, .toggle';

function visibleTabs() {
  return TABS.filter(function(t) { return !t.feature || (KZ7.features && KZ7.features[t.feature]); });
}

// ---- Tab registry --------------------------------------------------------------------------
//
// A tab is a file of its own under js/pages/settings/, listed in index.html after this file,
// that registers its module once when it loads:
//
//   KZ7.registerTab('saves', function(content, host) { ...; return loaded; });
//
// The id is one of TABS above, which gives the tab its place and label; a tab without a
// module shows its title only. The module draws the tab into `content`, a fresh element, and
// returns a promise (or a plain value) that settles when the tab has loaded; a failure is shown
// as an error notice. It must not move the focus while it draws, and it checks that `content`
// is still in the document before it acts on a late answer (the player may have moved on).
// What it may ask of the screen, through `host` (calls of a tab no longer shown are ignored):
//   host.setHooks({x, y, start})   its actions for those buttons while it is shown
//   host.entry(fn)                 fn() names the element A enters the tab on (null: the default:
//                                  the remembered row, else the first control)
//   host.hints(list, {replace})    its footer keys ({key, label, run}) on the content level, after
//                                  A Select and B Tabs, or instead of them with replace
//   host.capture(c)                while the tab waits for a press it takes every key and B:
//                                  c is {key(event) -> handled, cancel()}; null when the wait ends
// Rows from the settings table are drawn with KZ7.settingsRows and KZ7.settingsTab.
function registerTab(id, mount) {
  var known = TABS.some(function(t) { return t.id === id; });
  if (!known || typeof mount !== 'function' || Object.prototype.hasOwnProperty.call(KZ7.tabPages, id)) {
    throw new Error('Cannot register the settings tab ' + id);
  }
  KZ7.tabPages[id] = mount;
}

// ---- Settings screen -----------------------------------------------------------------------

var memory = null;

function mountSettings(container, params) {
  var ui = KZ7.ui;
  var h = ui.h;
  var FL = KZ7.focusLevels;
  var tabs = visibleTabs();
  var tabIds = tabs.map(function(t) { return t.id; });

  var requested = (params && params.tab) || 'graphics';
  if (GRAPHICS_ALIASES[requested]) requested = 'graphics';
  if (tabIds.indexOf(requested) < 0) requested = tabIds[0];

  var state = memory ? FL.open(memory, requested) : FL.start(requested);
  var alive = true;
  var shown = null;
  var previewing = false;
  var ready = Promise.resolve();
  var tabToken = 0;
  var tabHints = [];
  var replaceHints = false;
  var entryChoice = null;
  var swipe = null;
  // The screen's navigation actions; a shown tab adds its own X, Y and Start.
  var hooks = {};

  var backButton =
      h('button', {type: 'button', class: 'back'},
        [h('span', {class: 'back-mark', 'aria-hidden': 'true', text: '‹'}), 'Back']);
  var logo = h('img', {class: 'side-logo', src: 'assets/logo-kz7-white.png', alt: 'Trackfire'});
  var pill = h('div', {class: 'side-pill', 'aria-hidden': 'true'});
  var tabButtons = {};
  var version = h('div', {class: 'side-version'});
  var side = h('nav', {class: 'side', 'aria-label': 'Settings'}, [
    backButton, logo, pill, tabs.map(function(t) {
      var b = h('button', {type: 'button', class: 'tab', data: {tab: t.id}, text: t.label});
      tabButtons[t.id] = b;
      b.addEventListener('click', function() {
        // A mouse or touch click only focuses (the preview shows the tab); pad and keys enter.
        if (KZ7.inputMode() !== 'mouse') enterContent();
      });
      return b;
    }),
    version
  ]);
  var content = h('div', {class: 'content'});
  var screen = h('div', {class: 'stage settings'}, [side, content]);
  container.appendChild(screen);


  function placePill() {
    if (!alive) return;
    var active = doc.activeElement;
    var el = active && side.contains(active) && active !== side ? active : tabButtons[state.tab];
    if (!el || !el.offsetParent || el.offsetHeight <= 0) return;
    pill.style.transform = 'translateY(' + el.offsetTop + 'px)';
    pill.style.height = el.offsetHeight + 'px';
  }

  function footer() {
    var keys = FL.footer(state.level);
    var runs = state.level === FL.CONTENT ? {A: function() { KZ7.nav.activate(); }, B: leaveContent} :
                                            {A: enterContent, B: goHome, 'LB RB': function() { changeTab(1); }};
    var list = keys.map(function(k) { return {key: k.key, label: k.label, run: runs[k.key]}; });
    if (state.level === FL.CONTENT) list = replaceHints ? tabHints.slice() : list.concat(tabHints);
    ui.setHints(list);
  }

  function apply(next) {
    state = next;
    memory = next;
    screen.classList.toggle('is-side-level', state.level === FL.SIDE);
    screen.classList.toggle('is-content-level', state.level === FL.CONTENT);
    placePill();
    footer();
  }

  function goHome() { KZ7.go('#/home'); }

  function rowKeyOf(el) {
    var row = el && el.closest ? el.closest('[data-row]') : null;
    return row ? row.getAttribute('data-row') : null;
  }

  function focusRow() {
    if (!alive || state.level !== FL.CONTENT) return;
    var chosen = entryChoice ? entryChoice() : null;
    if (!chosen) {
      var list = KZ7.nav.focusables(content);
      var inCtl = function(el) { return !!el.closest('.ctl'); };
      var remembered = FL.rowFor(state);
      // The remembered row's control rather than its help tip.
      var inRow = list.filter(function(el) { return remembered !== null && rowKeyOf(el) === remembered; });
      chosen = inRow.filter(inCtl)[0] || inRow[0] || list.filter(inCtl)[0] || list[0];
    }
    if (chosen) KZ7.nav.focus(chosen);
  }

  function showTab(id) {
    shown = id;
    tabToken += 1;
    var token = tabToken;
    var fresh = h('div', {class: 'content', data: {tab: id}});
    content.parentNode.replaceChild(fresh, content);
    content = fresh;
    fresh.addEventListener('focusin', function(e) {
      if (previewing || content !== fresh) return;
      var next = FL.onContentFocus(state, false);
      var key = rowKeyOf(e.target);
      if (key !== null) next = FL.remember(next, key);
      if (next !== state) apply(next);
    });

    tabHints = [];
    replaceHints = false;
    entryChoice = null;
    delete hooks.x;
    delete hooks.y;
    delete hooks.start;
    delete hooks.vertical;
    delete hooks.capture;

    Object.keys(tabButtons).forEach(function(t) {
      if (t === id)
        tabButtons[t].setAttribute('aria-current', 'page');
      else
        tabButtons[t].removeAttribute('aria-current');
    });
    try {
      root.history.replaceState(null, '', '#/settings/' + id);
    } catch (ignored) {
      // A host that refuses history changes still shows the tab.
    }

    // Late calls of a tab that is no longer shown are dropped.
    var host = {
      setHooks: function(tabHooks) {
        if (token !== tabToken || !alive) return;
        ['x', 'y', 'start', 'vertical'].forEach(function(k) {
          if (tabHooks && tabHooks[k]) hooks[k] = tabHooks[k];
        });
      },
      capture: function(c) {
        if (token !== tabToken || !alive) return;
        if (c)
          hooks.capture = c;
        else
          delete hooks.capture;
      },
      entry: function(fn) {
        if (token === tabToken) entryChoice = fn;
      },
      hints: function(list, options) {
        if (token !== tabToken || !alive) return;
        tabHints = list || [];
        replaceHints = !!(options && options.replace);
        footer();
      }
    };

    var module = KZ7.tabPages[id];
    var result;
    previewing = true;
    try {
      if (module) {
        result = module(fresh, host);
      } else {
        var label = tabs.filter(function(t) { return t.id === id; })[0].label;
        ui.append(fresh, h('h1', {class: 'content-title', text: label}));
      }
    } catch (err) {
      result = Promise.reject(err);
    } finally {
      previewing = false;
    }
    footer();
    ready = Promise.resolve(result).catch(function(err) {
      if (alive && token === tabToken) ui.showError(err);
    });
    return ready;
  }

  function enterContent() {
    if (state.level === FL.CONTENT) return;
    apply(FL.enter(state));
    ready.then(focusRow);
  }

  function leaveContent() {
    apply(FL.back(state));
    KZ7.nav.focus(tabButtons[state.tab]);
  }

  function changeTab(delta) {
    apply(FL.moveTab(state, delta, tabIds));
    showTab(state.tab);
    if (state.level === FL.CONTENT)
      ready.then(focusRow);
    else
      KZ7.nav.focus(tabButtons[state.tab]);
  }

  side.addEventListener('focusin', function(e) {
    var next = state.level === FL.SIDE ? state : FL.back(state);
    var tab = e.target.getAttribute && e.target.getAttribute('data-tab');
    if (tab && tab !== shown) {
      next = FL.select(next, tab);
      apply(next);
      showTab(tab);
    } else {
      apply(next);
    }
  });

  hooks.back = function() {
    if (state.level === FL.CONTENT)
      leaveContent();
    else
      goHome();
  };
  hooks.tabs = changeTab;
  hooks.horizontal = function(delta) {
    var onTab = doc.activeElement && doc.activeElement.classList && doc.activeElement.classList.contains('tab');
    if (state.level === FL.SIDE && delta > 0 && onTab && side.contains(doc.activeElement)) {
      enterContent();
      return true;
    }
    return false;
  };
  backButton.addEventListener('click', goHome);

  // Swipe between tabs with a finger or pen; controls that drag keep their own gestures.
  screen.addEventListener('pointerdown', function(e) {
    if (e.pointerType === 'mouse' || KZ7.nav.capturing() || ui.topDialog()) return;
    if (e.target.closest && e.target.closest(NO_DRAG)) return;
    swipe = {id: e.pointerId, x: e.clientX, y: e.clientY};
  });
  screen.addEventListener('pointerup', function(e) {
    if (!swipe || swipe.id !== e.pointerId) return;
    var step = KZ7.input.swipeStep(e.clientX - swipe.x, e.clientY - swipe.y);
    swipe = null;
    if (step) changeTab(step);
  });
  screen.addEventListener('pointercancel', function() { swipe = null; });

  KZ7.backend.call('about_info')
      .then(
          function(info) {
            if (alive && info && info.version) version.textContent = 'Version ' + info.version;
          },
          function() {});

  apply(state);
  showTab(state.tab).then(function() {
    if (!alive) return;
    placePill();
    if (state.level === FL.SIDE) KZ7.nav.focus(tabButtons[state.tab]);
  });
  logo.addEventListener('load', placePill);
  if (doc.fonts && doc.fonts.ready) doc.fonts.ready.then(placePill);
  root.requestAnimationFrame(placePill);

  return {
    hooks: hooks,
    focusScope: function() { return state.level === FL.CONTENT ? content : side; },
    destroy: function() { alive = false; }
  };
}

KZ7.TABS = TABS;
KZ7.visibleTabs = visibleTabs;
KZ7.tabPages = {};
KZ7.registerTab = registerTab;
KZ7.pages = KZ7.pages || {};
KZ7.pages.settings = {
  mount: mountSettings
};
}(this));
