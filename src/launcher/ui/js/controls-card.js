// The Controls tab's drawing: its head with the mode switch and the pad status, the pad with
// its legend, the card of the selected button, and the trigger and stick rows with their live
// meters. It paints what the tab hands it and keeps nothing but its elements and what it last
// painted; the tab owns the bindings, the selection and every action.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var LOCKED_NOTE =
    'The controls file was written by a newer Velorum and is kept as it is. Update the launcher to change controls.';
var FIXED_REBIND = 'The keyboard layout is fixed in this build. Switch to Controller to rebind a button.';
var SCOPE_RADIUS = 44;
var METER_TIP = 'Grey: the trigger now. Blue: the pressure the game reads. Stripes: the deadzone.';
var SVG_NS = 'http://www.w3.org/2000/svg';

var ANALOG_BLOCKS = [
  {id: 'l2', title: 'L2', kind: 'trigger', rows: ['l2_deadzone', 'l2_curve']},
  {id: 'r2', title: 'R2', kind: 'trigger', rows: ['r2_deadzone', 'r2_curve']},
  {id: 'left', title: 'Left stick', kind: 'stick', rows: ['lstick_deadzone']},
  {id: 'right', title: 'Right stick', kind: 'stick', rows: ['rstick_deadzone']}
];

var LEGEND = [
  {sources: ['xinput:A', 'xinput:B', 'xinput:X', 'xinput:Y'], caption: 'Buttons'},
  {sources: ['xinput:LB', 'xinput:RB'], caption: 'Bumpers'},
  {sources: ['xinput:LT', 'xinput:RT'], caption: 'Triggers, with pressure'},
  {sources: ['xinput:LThumb', 'xinput:RThumb'], caption: 'Stick clicks'},
  {sources: ['xinput:Back', 'xinput:Start'], caption: 'Menu'}
];

// How a captured source is named in notices and dialogs.
function sourceText(source) {
  var label = KZ7.controlsModel.label(source);
  if (label.kind === 'key' || label.kind === 'face' || label.kind === 'dpad' || label.kind === 'menu') {
    return label.long;
  }
  return label.long + ' (' + label.text + ')';
}

// A small chip in the page's own text, for the card, the legend and the dialogs.
function chip(source, extra) {
  var label = KZ7.controlsModel.label(source);
  return KZ7.ui.h('span', {
    class: 'key-chip kind-' + label.kind + (extra ? ' ' + extra : ''),
    title: label.long,
    text: label.text
  });
}

function controlOf(controls, id) {
  for (var i = 0; i < controls.length; i++) {
    if (controls[i].id === id) return controls[i];
  }
  return null;
}

function rowById(triggers, id) {
  for (var i = 0; i < triggers.length; i++) {
    if (triggers[i].id === id) return triggers[i];
  }
  return null;
}

function firstOf(control, family) {
  var list = (control && control.sources) || [];
  for (var i = 0; i < list.length; i++) {
    if (KZ7.controlsModel.family(list[i]) === family) return list[i];
  }
  return null;
}

function statusKeyOf(s) {
  var p = s || {};
  var unavailable = p.available === false;
  return JSON.stringify([unavailable, !!p.connected && !unavailable, p.name || '', p.kind || '', p.count || 0,
                         p.error || '']);
}

// The footer of a dialog that offers a choice (a conflict, Reset all).
function choiceHints() {
  KZ7.ui.setHints([{key: 'A', label: 'Choose', run: function() { KZ7.nav.activate(); }},
                   {key: 'B', label: 'Cancel', run: function() { KZ7.back(); }}]);
}

function percent(value) { return Math.round(value * 1000) / 10; }

// Draws the tab into `content` around the pad drawing `pad` (KZ7.controllerSvg). `actions` are
// the tab's: onMode(mode), onRebind(), onReset(), onResetAll(), and refresh() for a settings row
// that reloads the tab.
function drawCard(content, pad, actions) {
  var ui = KZ7.ui;
  var h = ui.h;
  var model = KZ7.controlsModel;
  var painted = {analogKey: null, statusKey: null};

  // ---- Head ----------------------------------------------------------------------------------
  var tipId = 'tip-controls-saving';
  var info = h('button', {
    type: 'button',
    class: 'info',
    'aria-label': 'About saving controls',
    'aria-expanded': 'false',
    'aria-describedby': tipId
  }, [
    h('span', {class: 'info-mark', 'aria-hidden': 'true', text: 'i'}),
    h('span', {class: 'tip', id: tipId, role: 'tooltip'}, [
      h('strong', {class: 'tip-title', text: 'Controls'}),
      h('span', {
        class: 'tip-text',
        text: 'Bindings are saved to controls.toml in the Velorum data folder. This game build still uses the ' +
            'built-in mapping; your bindings, trigger and stick settings apply from the next game build.'
      })
    ])
  ]);
  info.addEventListener('click', function(e) {
    e.stopPropagation();
    ui.toggleTip(info);
  });
  var modeButtons = {
    xinput: h('button', {type: 'button', class: 'seg', data: {mode: 'xinput'}, text: 'Controller'}),
    key: h('button', {type: 'button', class: 'seg', data: {mode: 'key'}, text: 'Keyboard'})
  };
  Object.keys(modeButtons).forEach(function(m) {
    modeButtons[m].addEventListener('click', function() { actions.onMode(m); });
  });
  var statusDot = h('span', {class: 'pad-dot', 'aria-hidden': 'true'});
  var statusName = h('span', {class: 'pad-status-name'});
  var statusLine = h('span', {class: 'pad-status-line'});
  var status = h('div', {class: 'pad-status', role: 'status'},
                 [statusDot, h('span', {class: 'pad-status-text'}, [statusName, statusLine])]);
  var head = h('div', {class: 'controls-head'}, [
    h('div', {class: 'controls-title'}, [
      h('h1', {class: 'content-title', text: 'Controls'}),
      h('p', {class: 'note tab-note'}, ['Changes save at once.', info])
    ]),
    h('div', {class: 'controls-tools'}, [
      h('div', {class: 'segmented', role: 'group', 'aria-label': 'Show bindings for'},
        [modeButtons.xinput, modeButtons.key]),
      status
    ])
  ]);
  var lockedNote = h('p', {class: 'controls-locked', role: 'note', text: LOCKED_NOTE, hidden: true});

  // ---- Drawing and legend --------------------------------------------------------------------
  var legend = h('div', {class: 'controls-legend'});
  var drawing = h('div', {class: 'controls-drawing'}, [h('div', {class: 'pad-frame'}, pad.svg), legend]);

  // ---- Card ----------------------------------------------------------------------------------
  var cardGlyph = h('div', {class: 'card-glyph'});
  var cardName = h('div', {class: 'card-name'});
  var cardState = h('div', {class: 'card-state'});
  var padChip = h('span', {class: 'card-chips'});
  var padText = h('span', {class: 'card-text'});
  var keyChips = h('span', {class: 'card-chips'});
  var keyText = h('span', {class: 'card-text'});
  var rebindButton = h('button', {type: 'button', class: 'btn primary small', text: 'Rebind'});
  var resetButton = h('button', {type: 'button', class: 'btn small', text: 'Reset'});
  var cardHint = h('p', {class: 'card-hint note'});
  rebindButton.addEventListener('click', function() { actions.onRebind(); });
  resetButton.addEventListener('click', function() { actions.onReset(); });
  var card = h('section', {class: 'button-card', 'aria-label': 'Selected button'}, [
    h('div', {class: 'card-head'}, [cardGlyph, h('div', {class: 'card-title'}, [cardName, cardState])]),
    h('div', {class: 'card-line'}, [h('span', {class: 'card-label', text: 'Controller'}), padChip, padText]),
    h('div', {class: 'card-line'}, [h('span', {class: 'card-label', text: 'Keyboard'}), keyChips, keyText]),
    h('div', {class: 'card-actions'}, [rebindButton, resetButton]), cardHint
  ]);

  // ---- Analog section ------------------------------------------------------------------------
  var blocks = {};
  function meterBlock(spec) {
    var rows = h('div', {class: 'analog-rows'});
    var block = {spec: spec, rows: rows};
    var visual;
    if (spec.kind === 'trigger') {
      block.raw = h('span', {class: 'meter-raw'});
      block.out = h('span', {class: 'meter-out'});
      block.dead = h('span', {class: 'meter-dead'});
      block.pct = h('span', {class: 'meter-pct', text: '0%'});
      visual = h('div', {class: 'meter-line'},
                 [h('div', {class: 'meter', title: METER_TIP}, [block.dead, block.raw, block.out]), block.pct]);
    } else {
      var svg = doc.createElementNS(SVG_NS, 'svg');
      svg.setAttribute('class', 'scope');
      svg.setAttribute('viewBox', '-50 -50 100 100');
      svg.setAttribute('aria-hidden', 'true');
      var part = function(tag, attrs) {
        var el = doc.createElementNS(SVG_NS, tag);
        Object.keys(attrs).forEach(function(k) { el.setAttribute(k, attrs[k]); });
        svg.appendChild(el);
        return el;
      };
      part('circle', {class: 'scope-ring', cx: 0, cy: 0, r: SCOPE_RADIUS});
      part('line', {class: 'scope-axis', x1: -SCOPE_RADIUS, y1: 0, x2: SCOPE_RADIUS, y2: 0});
      part('line', {class: 'scope-axis', x1: 0, y1: -SCOPE_RADIUS, x2: 0, y2: SCOPE_RADIUS});
      block.square = part('rect', {class: 'scope-dead', x: -0.5, y: -0.5, width: 1, height: 1});
      block.dot = part('circle', {class: 'scope-dot', cx: 0, cy: 0, r: 4});
      visual = h('div', {class: 'scope-box'}, svg);
    }
    block.node = h('div', {class: 'analog-block', data: {block: spec.id}},
                   [h('h3', {class: 'analog-title', text: spec.title}), visual, rows]);
    blocks[spec.id] = block;
    return block.node;
  }
  var resetAllButton = h('button', {type: 'button', class: 'btn small danger', text: 'Reset all to default'});
  resetAllButton.addEventListener('click', function() { actions.onResetAll(); });
  var analog = h('section', {class: 'analog'}, [
    h('h2', {class: 'analog-head'}, ['Triggers', h('small', {class: 'analog-note', text: 'Game reads'})]),
    meterBlock(ANALOG_BLOCKS[0]), meterBlock(ANALOG_BLOCKS[1]), h('h2', {class: 'analog-head', text: 'Sticks'}),
    meterBlock(ANALOG_BLOCKS[2]), meterBlock(ANALOG_BLOCKS[3])
  ]);
  var panel = h('aside', {class: 'controls-panel', 'aria-label': 'Selected button and analog settings'},
                [card, analog, h('div', {class: 'foot-row'}, resetAllButton)]);

  content.appendChild(h('div', {class: 'controls-tab'},
                        [head, lockedNote, h('div', {class: 'controls-body'}, [drawing, panel])]));

  // ---- Painting ------------------------------------------------------------------------------
  function paintMode(mode) {
    Object.keys(modeButtons).forEach(function(m) {
      modeButtons[m].setAttribute('aria-pressed', m === mode ? 'true' : 'false');
    });
  }

  function paintLocked(locked) { lockedNote.hidden = !locked; }

  function paintChips(mode, controls) {
    if (mode === 'key') {
      pad.setBadges(model.BUTTONS.map(function(b) {
        return {id: b.id, keys: model.KEYBOARD_LAYOUT[b.id] || [], is_default: true};
      }), 'key');
    } else {
      pad.setBadges(controls, 'xinput');
    }
  }

  function paintLegend(mode) {
    ui.clear(legend);
    if (mode === 'key') {
      var list = model.KEYBOARD_ACTIONS.map(function(a) {
        return a.name + ' ' + a.keys.join(' or ') + ' (' + model.titleOf(a.button) + ')';
      });
      legend.appendChild(h('p', {
        class: 'legend-text',
        text: 'Fixed keyboard layout, read only. Several keys drive one button. ' + 'In a race: ' +
            list.join(', ') + '.'
      }));
      return;
    }
    LEGEND.forEach(function(group) {
      legend.appendChild(h('span', {class: 'legend-group'}, [
        group.sources.map(function(s) { return chip(s); }), h('span', {class: 'legend-caption', text: group.caption})
      ]));
    });
  }

  // view: {selected, mode, controls, locked}
  function paintCard(view) {
    var id = view.selected;
    var button = model.find(id);
    var control = controlOf(view.controls, id);
    ui.clear(cardGlyph).appendChild(KZ7.controllerSvg.glyph(id));
    cardName.textContent = button ? button.name : id;
    var isDefault = !control || control.is_default !== false;
    cardState.textContent = isDefault ? 'Default' : 'Changed';
    cardState.classList.toggle('is-changed', !isDefault);
    var first = firstOf(control, 'xinput');
    ui.clear(padChip).appendChild(chip(first, first ? '' : 'is-unbound'));
    padText.textContent = model.label(first).long;
    ui.clear(keyChips);
    var keys = model.KEYBOARD_LAYOUT[id] || [];
    keys.forEach(function(k) { keyChips.appendChild(chip('key:' + k)); });
    keyText.textContent = keys.length ? 'Fixed layout' : 'Not in the fixed layout yet';
    rebindButton.disabled = view.locked || view.mode === 'key';
    resetButton.disabled = rebindButton.disabled || !control || control.is_default !== false;
    if (view.mode === 'key') {
      cardHint.textContent = FIXED_REBIND;
    } else if (view.locked) {
      cardHint.textContent = '';
    } else {
      cardHint.textContent =
          KZ7.inputMode() === 'mouse' ? 'Click or tap the button again to rebind it.' : 'Press A to rebind.';
    }
    resetAllButton.disabled = view.locked;
  }

  // The rows are drawn again only when they changed, or when a row is to take the focus.
  function paintAnalog(triggers, locked, focusRowId) {
    var key = JSON.stringify(triggers) + '|' + locked;
    if (key === painted.analogKey && !focusRowId) return;
    painted.analogKey = key;
    var ctx = {table: {rows: triggers}, content: content, refresh: actions.refresh};
    var focusInside = content.contains(doc.activeElement);
    ANALOG_BLOCKS.forEach(function(spec) {
      var block = blocks[spec.id];
      ui.clear(block.rows);
      spec.rows.forEach(function(rowId) {
        var row = rowById(triggers, rowId);
        if (!row) return;
        var shown = Object.assign({}, row, {
          label: rowId.indexOf('curve') >= 0 ? 'Curve' : 'Deadzone',
          disabled: locked || !!row.disabled
        });
        var node = KZ7.settingsRows.rowNode(ctx, shown);
        if (node) block.rows.appendChild(node);
      });
    });
    if (focusRowId && focusInside) {
      var target = content.querySelector('[data-setting="' + String(focusRowId).replace(/["\\]/g, '\\$&') + '"]');
      if (target) KZ7.nav.focus(target);
    }
  }

  function paintStatus(s) {
    var key = statusKeyOf(s);
    if (key === painted.statusKey) return;
    painted.statusKey = key;
    var p = s || {};
    var unavailable = p.available === false;
    var connected = !!p.connected && !unavailable;
    status.classList.toggle('is-connected', connected);
    status.classList.toggle('is-unavailable', unavailable);
    if (connected) {
      statusName.textContent = p.name || 'Controller';
      statusLine.textContent =
          'Connected' + (Number(p.count) > 1 ? ' · controller 1 of ' + p.count + ', the one the game uses' : '');
    } else if (unavailable) {
      statusName.textContent = 'Controller input unavailable';
      statusLine.textContent = p.error || 'SDL3 did not start';
    } else {
      statusName.textContent = 'No controller';
      statusLine.textContent = 'Connect one, or press a button on it';
    }
  }

  // state: the live reading from KZ7.controlsModel.liveState; triggers: the rows whose
  // deadzones the meters show.
  function paintMeters(state, triggers) {
    function deadzoneOf(rowId, fallback) {
      var row = rowById(triggers, rowId);
      return row && typeof row.current === 'number' ? row.current / 100 : fallback;
    }
    ['l2', 'r2'].forEach(function(id) {
      var block = blocks[id];
      var b = state.buttons[id];
      block.raw.style.width = percent(b.value) + '%';
      block.out.style.width = percent(b.output) + '%';
      block.dead.style.width = percent(deadzoneOf(id + '_deadzone', model.TRIGGER_DEFAULT_DEADZONE)) + '%';
      block.pct.textContent = Math.round(b.output * 100) + '%';
    });
    [['left', 'lstick_deadzone', model.LEFT_STICK_DEFAULT_DEADZONE],
     ['right', 'rstick_deadzone', model.RIGHT_STICK_DEFAULT_DEADZONE]].forEach(function(spec) {
      var block = blocks[spec[0]];
      var s = state.sticks[spec[0]];
      var dz = deadzoneOf(spec[1], spec[2]);
      var half = Math.max(0.5, dz * SCOPE_RADIUS);
      block.square.setAttribute('x', -half);
      block.square.setAttribute('y', -half);
      block.square.setAttribute('width', 2 * half);
      block.square.setAttribute('height', 2 * half);
      block.dot.setAttribute('cx', Math.round(s.x * SCOPE_RADIUS * 10) / 10);
      block.dot.setAttribute('cy', Math.round(s.y * SCOPE_RADIUS * 10) / 10);
      block.dot.classList.toggle('is-outside', Math.abs(s.x) > dz || Math.abs(s.y) > dz);
    });
  }

  return {
    panel: panel,
    resetButton: resetButton,
    paintMode: paintMode,
    paintLocked: paintLocked,
    paintChips: paintChips,
    paintLegend: paintLegend,
    paintCard: paintCard,
    paintAnalog: paintAnalog,
    paintStatus: paintStatus,
    paintMeters: paintMeters
  };
}

KZ7.controlsCard = {
  draw: drawCard,
  chip: chip,
  sourceText: sourceText,
  controlOf: controlOf,
  choiceHints: choiceHints,
  FIXED_REBIND: FIXED_REBIND
};
}(this));
