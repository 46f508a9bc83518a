// Settings screen: the tab list and its two focus levels, the settings rows, and the Graphics
// and About tabs. The other tabs register their modules in KZ7.tabPages from their own scripts.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var TABS = [
  {id: 'graphics', label: 'Graphics'}, {id: 'controls', label: 'Controls'}, {id: 'saves', label: 'Saves'},
  {id: 'replays', label: 'Replays'}, {id: 'achievements', label: 'Achievements'},
  {id: 'mods', label: 'Mods', feature: 'mods'}, {id: 'about', label: 'About'}
];
// Sections of the Graphics tab that a route may name.
var GRAPHICS_ALIASES = {display: true, advanced: true};
var DEFAULT_NOTE = 'Changes apply the next time you play.';
var NO_DRAG = '.slider, .select, .option-list, .info, .toggle';
var PUBLISHER = 'Halvard Interactive';
var DEVELOPER = 'Cinderline Studios';

function visibleTabs() {
  return TABS.filter(function(t) { return !t.feature || (KZ7.features && KZ7.features[t.feature]); });
}

function showError(err) { KZ7.ui.toast(KZ7.errorText(err), true); }

// ---- Settings rows -------------------------------------------------------------------------

function commit(ctx, id, value) {
  return KZ7.backend.call('set_setting', {id: id, value: value})
      .then(
          function() {
            KZ7.settingsModel.applyChange(ctx.table, id, value);
            return ctx.refresh(id);
          },
          function(err) {
            showError(err);
            return ctx.refresh(id);
          });
}

function helpTip(row) {
  var h = KZ7.ui.h;
  var tipId = 'tip-' + row.id;
  var info =
      h('button', {
        type: 'button',
        class: 'info',
        'aria-label': 'About ' + row.label,
        'aria-expanded': 'false',
        'aria-describedby': tipId
      },
        [
          h('span', {class: 'info-mark', 'aria-hidden': 'true', text: 'i'}),
          h('span', {class: 'tip', id: tipId, role: 'tooltip'},
            [h('strong', {class: 'tip-title', text: row.label}), h('span', {class: 'tip-text', text: row.help || ''})])
        ]);
  info.addEventListener('click', function(e) {
    // A click on the open card itself must not toggle through the button twice.
    e.stopPropagation();
    KZ7.ui.toggleTip(info);
  });
  return info;
}

function sliderControl(ctx, row) {
  var h = KZ7.ui.h;
  var model = KZ7.settingsModel;
  var values = row.values || {};
  var min = Number(values.min) || 0;
  var max = Number(values.max) || 0;
  var step = values.step > 0 ? Number(values.step) : 1;
  var start = typeof row.current === 'number' ? row.current : min;
  var input = h('input', {
    type: 'range',
    class: 'slider',
    min: min,
    max: max,
    step: step,
    'aria-label': row.label,
    disabled: !!row.disabled,
    data: {setting: row.id, adjust: true}
  });
  input.value = String(start);
  var val = h('span', {class: 'val'});
  var bounds = {min: min, max: max, step: step, unit: values.unit, labels: values.labels};
  var touchDrag = null;

  function paint(v) {
    var text = model.sliderReadout(bounds, v);
    input.style.setProperty('--fill', model.sliderFill(bounds, v) + '%');
    input.setAttribute('aria-valuetext', text);
    val.textContent = text;
  }
  function setFromPointer(e) {
    var r = input.getBoundingClientRect();
    var v = KZ7.input.valueFromPointer(e.clientX, r.left + 7, r.width - 14, min, max, step);
    input.value = String(v);
    paint(v);
  }
  function endTouch(e) {
    if (!touchDrag || touchDrag !== e.pointerId) return;
    touchDrag = null;
    commit(ctx, row.id, Number(input.value));
  }

  input.addEventListener('input', function() { paint(Number(input.value)); });
  input.addEventListener('change', function() {
    if (touchDrag === null) commit(ctx, row.id, Number(input.value));
  });
  input.addEventListener('pointerdown', function(e) {
    if (e.pointerType === 'mouse' || input.disabled) return;
    e.preventDefault();
    touchDrag = e.pointerId;
    try {
      input.setPointerCapture(e.pointerId);
    } catch (ignored) {
      // A pointer the browser no longer tracks cannot be captured; the drag still follows it.
    }
    setFromPointer(e);
  });
  input.addEventListener('pointermove', function(e) {
    if (touchDrag === e.pointerId) setFromPointer(e);
  });
  input.addEventListener('pointerup', endTouch);
  input.addEventListener('pointercancel', endTouch);
  input.addEventListener('kz7-adjust', function(e) {
    if (input.disabled) return;
    var next = model.sliderStep(bounds, Number(input.value), e.detail.delta);
    if (next === null) return;
    input.value = String(next);
    paint(next);
    commit(ctx, row.id, next);
  });
  paint(start);
  // The readout first: the slider itself ends the row, in the column of the other controls.
  return [val, input];
}

function toggleControl(ctx, row) {
  var on = row.current === true;
  var button = KZ7.ui.h(
      'button', {
        type: 'button',
        class: 'toggle' + (on ? ' on' : ''),
        role: 'switch',
        'aria-checked': on ? 'true' : 'false',
        'aria-label': row.label,
        disabled: !!row.disabled,
        data: {setting: row.id}
      },
      KZ7.ui.h('span', {class: 'track'}, KZ7.ui.h('span', {class: 'knob'})));
  button.addEventListener('click', function() {
    on = !on;
    button.classList.toggle('on', on);
    button.setAttribute('aria-checked', on ? 'true' : 'false');
    commit(ctx, row.id, on);
  });
  return button;
}

function dropdownControl(ctx, row) {
  var ui = KZ7.ui;
  var h = ui.h;
  var model = KZ7.settingsModel;
  var options = Array.isArray(row.values) ? row.values : [];
  var current = row.current;
  var text = h('span', {class: 'select-value', text: model.optionLabel(options, current)});
  var button =
      h('button', {
        type: 'button',
        class: 'select',
        'aria-haspopup': 'listbox',
        'aria-label': row.label,
        disabled: !!row.disabled,
        data: {setting: row.id, adjust: true}
      },
        [text, h('span', {class: 'chevron', 'aria-hidden': 'true'})]);

  function choose(option) {
    current = option.value;
    text.textContent = String(option.label);
    commit(ctx, row.id, option.value);
  }

  button.addEventListener('kz7-adjust', function(e) {
    if (button.disabled) return;
    var next = model.dropdownStep(options, current, e.detail.delta);
    if (next) choose(next);
  });
  button.addEventListener('click', function() {
    var dialog = null;
    var list = h('div', {class: 'option-list', role: 'listbox', 'aria-label': row.label}, options.map(function(o) {
      var isCurrent = String(o.value) === String(current);
      return h(
          'button', {
            type: 'button',
            class: 'option' + (isCurrent ? ' is-current' : ''),
            role: 'option',
            'aria-selected': isCurrent ? 'true' : 'false',
            disabled: !!o.disabled,
            'data-default': isCurrent && !o.disabled ? true : null,
            on: {
              click: function() {
                if (o.disabled) return;
                dialog.close();
                choose(o);
              }
            }
          },
          [
            h('span', {class: 'option-label', text: o.label}),
            o.disabled ? h('span', {class: 'tag', text: 'Coming soon'}) : null,
            isCurrent ? h('span', {class: 'tag tick', text: 'Current'}) : null
          ]);
    }));
    dialog = ui.openDialog({title: row.label, body: list, buttons: [{label: 'Cancel'}]});
  });
  return button;
}

var CONTROLS = {slider: sliderControl, toggle: toggleControl, dropdown: dropdownControl};

// ctx = {table, content, refresh(focusId)}
function rowNode(ctx, row) {
  var make = Object.prototype.hasOwnProperty.call(CONTROLS, row.control) ? CONTROLS[row.control] : null;
  if (!make) return null;
  var h = KZ7.ui.h;
  var slider = row.control === 'slider';
  var wide = slider && row.values && row.values.labels;
  return h('div', {class: 'row' + (row.disabled ? ' is-disabled' : ''), data: {row: row.id}}, [
    h('div', {class: 'k'}, [h('span', {class: 'label', text: row.label}), helpTip(row)]),
    h('div', {class: 'ctl' + (slider ? ' has-slider' : '') + (wide ? ' wide' : '')}, make(ctx, row))
  ]);
}

// ---- Generic settings tab ------------------------------------------------------------------

// spec = {title, note, filter(row, table), extra(ctx, host), hooks(ctx, host)}
function settingsTab(content, host, spec) {
  var ui = KZ7.ui;
  var h = ui.h;
  var model = KZ7.settingsModel;
  var gate = model.readGate();
  var ctx = {table: null, content: content, refresh: refresh};

  function draw(focusId) {
    var scroll = content.scrollTop;
    ui.clear(content);
    var modsOn = !!(KZ7.features && KZ7.features.mods);
    var rows = (ctx.table.rows || []).filter(function(row) {
      return (!spec.filter || spec.filter(row, ctx.table)) && model.rowVisible(ctx.table, row, modsOn);
    });
    ui.append(content, [
      h('h1', {class: 'content-title', text: spec.title}),
      h('p', {class: 'note tab-note', text: spec.note || DEFAULT_NOTE}),
      rows.map(function(row) { return rowNode(ctx, row); }), spec.extra ? spec.extra(ctx, host) : null
    ]);
    content.scrollTop = scroll;
    if (focusId) {
      var target = content.querySelector('[data-setting="' + String(focusId).replace(/["\\]/g, '\\$&') + '"]');
      if (target) ui.focusQuietly(target);
    }
  }

  function refresh(focusId) {
    var ticket = gate.take();
    return KZ7.backend.call('get_settings_table')
        .then(
            function(table) {
              if (!gate.isNewest(ticket)) return;
              ctx.table = table;
              var focusInside = content.contains(doc.activeElement);
              draw(focusId && focusInside ? focusId : null);
            },
            function(err) {
              if (gate.isNewest(ticket)) showError(err);
            });
  }

  ui.append(content, h('p', {class: 'loading', text: 'Loading settings...'}));
  return refresh().then(function() {
    if (spec.hooks) spec.hooks(ctx, host);
  });
}

// ---- Graphics tab --------------------------------------------------------------------------

function section(id, title, nodes) {
  var h = KZ7.ui.h;
  return h(
      'section', {class: 'settings-section', data: {section: id}, 'aria-labelledby': 'section-' + id},
      [h('h2', {class: 'section-head', id: 'section-' + id, text: title}), nodes]);
}

function footRow(button) { return KZ7.ui.h('div', {class: 'foot-row'}, button); }

function openResetDialog(ctx) {
  KZ7.ui.openDialog({
    title: 'Reset to defaults?',
    text: 'Graphics settings go back to their defaults. Changes apply the next time you play.',
    buttons: [
      {label: 'Cancel'}, {
        label: 'Reset',
        primary: true,
        danger: true,
        run: function() {
          KZ7.backend.call('reset_gs_settings_to_defaults').then(function(table) {
            if (table) ctx.table = table;
            ctx.refresh();
            KZ7.ui.toast('Graphics settings reset');
          }, showError);
        }
      }
    ]
  });
}

function graphicsExtra(ctx) {
  var h = KZ7.ui.h;
  var model = KZ7.settingsModel;
  var modsOn = !!(KZ7.features && KZ7.features.mods);
  var rows = (ctx.table.rows || []).filter(function(row) { return model.rowVisible(ctx.table, row, modsOn); });
  function drawn(list) {
    return list.map(function(row) { return rowNode(ctx, row); }).filter(Boolean);
  }
  var basic = rows.filter(function(r) { return r.page === 'basic'; });
  var display = drawn(basic.filter(function(r) { return r.group === 'display'; }));
  var graphics = drawn(basic.filter(function(r) { return !r.group || r.group === 'graphics'; }));
  var advanced = drawn(rows.filter(function(r) { return r.page === 'advanced'; }));
  var out = [];
  if (display.length) out.push(section('display', 'Display', display));
  if (graphics.length) {
    var status = h('p', {class: 'note renderer-status', role: 'status'});
    KZ7.setRendererStatus = function(text) { status.textContent = text || ''; };
    out.push(section('graphics', 'Graphics', [
      graphics, status, footRow(h('button', {
        type: 'button',
        class: 'btn small',
        text: 'Open textures folder',
        on: {click: function() { KZ7.backend.call('open_textures_folder').catch(showError); }}
      }))
    ]));
  }
  out.push(section('advanced', 'Advanced', [
    advanced, footRow(h('button', {
      type: 'button',
      class: 'btn small danger',
      text: 'Reset to defaults',
      on: {click: function() { openResetDialog(ctx); }}
    }))
  ]));
  return out;
}

function graphicsTab(content, host) {
  return settingsTab(content, host, {
    title: 'Graphics',
    filter: function() { return false; },
    extra: graphicsExtra,
    hooks: function(ctx, tabHost) {
      tabHost.setHooks({y: function() { openResetDialog(ctx); }});
      tabHost.hints([{key: 'Y', label: 'Reset', run: function() { openResetDialog(ctx); }}]);
    }
  });
}

// ---- About tab -----------------------------------------------------------------------------

function aboutTab(content) {
  var ui = KZ7.ui;
  var h = ui.h;

  function openButton(label, command) {
    return h('button', {
      type: 'button',
      class: 'btn small',
      text: label,
      on: {click: function() { KZ7.backend.call(command).catch(showError); }}
    });
  }
  function infoRow(label, path, button) {
    return h('div', {class: 'row about-row'}, [
      h('div', {class: 'k'},
        [h('span', {class: 'label', text: label}), path ? h('span', {class: 'path', text: path, title: path}) : null]),
      h('div', {class: 'ctl'}, button)
    ]);
  }

  ui.append(content, h('p', {class: 'loading', text: 'Loading...'}));
  return KZ7.backend.call('about_info')
      .then(
          function(info) {
            info = info || {};
            var velorum = info.velorum || info.version || '';
            ui.clear(content);
            ui.append(content, [
              h('h1', {class: 'content-title', text: 'About'}),
              h('p', {class: 'note about-version', text: 'Velorum ' + velorum}),
              h('p', {class: 'note about-version', text: 'kz7-gs ' + (info.kz7gs || 'not installed')}),
              infoRow('Updates', '', h('button', {
                        type: 'button',
                        class: 'btn small',
                        text: 'Check for updates',
                        on: {click: function() { KZ7.updates.checkNow(); }}
                      })),
              h('div', {class: 'legal'},
                [
                  h('p', {
                    text: 'Velorum is an unofficial fan project. ' +
                        'It is not affiliated with, endorsed by or sponsored by ' + PUBLISHER + ' or ' + DEVELOPER + '.'
                  }),
                  h('p', {
                    text: 'Trackfire, its names and logo are trademarks of ' + PUBLISHER + ' and ' + DEVELOPER + '. ' +
                        'They are used here only to identify the game. ' +
                        'You need your own copy of the game to play.'
                  })
                ]),
              h('h2', {class: 'section-head', text: 'More'}),
              infoRow('Game files', info.gameFiles, openButton('Open folder', 'open_game_files_folder')),
              infoRow('Saves and replays', info.savesFolder, openButton('Open folder', 'open_player_folder')),
              infoRow('Logs', '', openButton('Open log folder', 'open_log_folder'))
            ]);
          },
          function(err) {
            ui.clear(content);
            ui.append(content, h('p', {class: 'loading', text: KZ7.errorText(err)}));
          });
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

  KZ7.focusScope = function() { return state.level === FL.CONTENT ? content : side; };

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
    delete KZ7.hooks.x;
    delete KZ7.hooks.y;
    delete KZ7.hooks.start;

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
      setHooks: function(hooks) {
        if (token !== tabToken || !alive) return;
        ['x', 'y', 'start'].forEach(function(k) {
          if (hooks && hooks[k]) KZ7.hooks[k] = hooks[k];
        });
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
      if (alive && token === tabToken) showError(err);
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

  KZ7.hooks.back = function() {
    if (state.level === FL.CONTENT)
      leaveContent();
    else
      goHome();
  };
  KZ7.hooks.tabs = changeTab;
  KZ7.hooks.horizontal = function(delta) {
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
    if (e.pointerType === 'mouse' || KZ7.capturing || ui.topDialog()) return;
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
    destroy: function() {
      alive = false;
      KZ7.focusScope = null;
    }
  };
}

KZ7.TABS = TABS;
KZ7.visibleTabs = visibleTabs;
KZ7.tabPages = KZ7.tabPages || {};
KZ7.tabPages.graphics = graphicsTab;
KZ7.tabPages.about = aboutTab;
KZ7.settingsTab = settingsTab;
KZ7.settingsRows = {
  rowNode: rowNode
};
KZ7.setRendererStatus = function() {};
KZ7.pages = KZ7.pages || {};
KZ7.pages.settings = {
  mount: mountSettings
};
}(this));
