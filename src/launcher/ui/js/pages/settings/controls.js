// The Controls tab: the drawing of the pad with a chip of what drives each button, the card
// of the selected button with Rebind and Reset, the trigger and stick rows with live meters,
// and the binding capture with its conflict rules. Every change is written at once.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var LOCKED_NOTE =
    'The controls file was written by a newer Velorum and is kept as it is. Update the launcher to change controls.';
var LOCKED_NOTICE = 'The controls file is kept as it is (written by a newer Velorum).';
var FIXED_REBIND = 'The keyboard layout is fixed in this build. Switch to Controller to rebind a button.';
var FIXED_RESET = 'The keyboard layout is fixed in this build. Switch to Controller to reset a button.';
var FIXED_KEYS = 'Keyboard keys are fixed in this build. Press a controller button, or B to cancel.';
var CAPTURE_SECONDS = 5;
var TICK_FALLBACK_MS = 100;
var TICK_STALE_MS = 90;
var SCOPE_RADIUS = 44;
var METER_TIP = 'Grey: the trigger now. Blue: the pressure the game reads. Stripes: the deadzone.';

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

// Remembered for the life of the page.
var memory = {selected: 'cross', mode: 'xinput'};

// The tab shown now receives the pad events; listeners are registered once.
var shownTab = null;
var listening = false;

function listenOnce() {
  if (listening) return;
  listening = true;
  KZ7.backend.listen('pad-status', function(payload) {
    if (shownTab) shownTab.onStatus(payload);
  });
  KZ7.backend.listen('pad-live', function(payload) {
    if (shownTab) shownTab.onLive(payload);
  });
}

function isFace(id) { return id === 'triangle' || id === 'square' || id === 'circle' || id === 'cross'; }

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

function controlsTab(content, host) {
  var ui = KZ7.ui;
  var h = ui.h;
  var model = KZ7.controlsModel;
  var gate = KZ7.settingsModel.readGate();
  var tab = {
    controls: [],
    triggers: [],
    locked: false,
    analogKey: null,
    status: null,
    statusKey: null,
    live: null,
    keys: new Set(),
    capture: null,
    lastTick: 0,
    frame: 0,
    timer: 0
  };

  var pad = KZ7.controllerSvg({onPick: onPick});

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
    modeButtons[m].addEventListener('click', function() { setMode(m); });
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
  rebindButton.addEventListener('click', function() { rebind(memory.selected); });
  resetButton.addEventListener('click', function() { resetButtonBinding(memory.selected); });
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
      var ns = 'http://www.w3.org/2000/svg';
      var svg = doc.createElementNS(ns, 'svg');
      svg.setAttribute('class', 'scope');
      svg.setAttribute('viewBox', '-50 -50 100 100');
      svg.setAttribute('aria-hidden', 'true');
      var part = function(tag, attrs) {
        var el = doc.createElementNS(ns, tag);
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
  resetAllButton.addEventListener('click', openResetAll);
  var analog = h('section', {class: 'analog'}, [
    h('h2', {class: 'analog-head'}, ['Triggers', h('small', {class: 'analog-note', text: 'Game reads'})]),
    meterBlock(ANALOG_BLOCKS[0]), meterBlock(ANALOG_BLOCKS[1]), h('h2', {class: 'analog-head', text: 'Sticks'}),
    meterBlock(ANALOG_BLOCKS[2]), meterBlock(ANALOG_BLOCKS[3])
  ]);
  var panel = h('aside', {class: 'controls-panel', 'aria-label': 'Selected button and analog settings'},
                [card, analog, h('div', {class: 'foot-row'}, resetAllButton)]);

  var page = h('div', {class: 'controls-tab'},
               [head, lockedNote, h('div', {class: 'controls-body'}, [drawing, panel])]);
  content.appendChild(page);

  function alive() { return doc.contains(pad.svg); }

  // ---- Painting ------------------------------------------------------------------------------
  function controlOf(id) {
    for (var i = 0; i < tab.controls.length; i++) {
      if (tab.controls[i].id === id) return tab.controls[i];
    }
    return null;
  }

  function firstOf(control, family) {
    var list = (control && control.sources) || [];
    for (var i = 0; i < list.length; i++) {
      if (model.family(list[i]) === family) return list[i];
    }
    return null;
  }

  function paintChips() {
    if (memory.mode === 'key') {
      pad.setBadges(model.BUTTONS.map(function(b) {
        return {id: b.id, keys: model.KEYBOARD_LAYOUT[b.id] || [], is_default: true};
      }), 'key');
    } else {
      pad.setBadges(tab.controls, 'xinput');
    }
  }

  function paintLegend() {
    ui.clear(legend);
    if (memory.mode === 'key') {
      var actions = model.KEYBOARD_ACTIONS.map(function(a) {
        return a.name + ' ' + a.keys.join(' or ') + ' (' + model.titleOf(a.button) + ')';
      });
      legend.appendChild(h('p', {
        class: 'legend-text',
        text: 'Fixed keyboard layout, read only. Several keys drive one button. ' + 'In a race: ' +
            actions.join(', ') + '.'
      }));
      return;
    }
    LEGEND.forEach(function(group) {
      legend.appendChild(h('span', {class: 'legend-group'}, [
        group.sources.map(function(s) { return chip(s); }), h('span', {class: 'legend-caption', text: group.caption})
      ]));
    });
  }

  function paintCard() {
    var id = memory.selected;
    var button = model.find(id);
    var control = controlOf(id);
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
    rebindButton.disabled = tab.locked || memory.mode === 'key';
    resetButton.disabled = rebindButton.disabled || !control || control.is_default !== false;
    if (memory.mode === 'key') {
      cardHint.textContent = FIXED_REBIND;
    } else if (tab.locked) {
      cardHint.textContent = '';
    } else {
      cardHint.textContent =
          KZ7.inputMode() === 'mouse' ? 'Click or tap the button again to rebind it.' : 'Press A to rebind.';
    }
    resetAllButton.disabled = tab.locked;
  }

  function rowById(id) {
    for (var i = 0; i < tab.triggers.length; i++) {
      if (tab.triggers[i].id === id) return tab.triggers[i];
    }
    return null;
  }

  function paintAnalog(focusRowId) {
    var key = JSON.stringify(tab.triggers) + '|' + tab.locked;
    if (key === tab.analogKey && !focusRowId) return;
    tab.analogKey = key;
    var ctx = {table: {rows: tab.triggers}, content: content, refresh: load};
    var focusInside = content.contains(doc.activeElement);
    ANALOG_BLOCKS.forEach(function(spec) {
      var block = blocks[spec.id];
      ui.clear(block.rows);
      spec.rows.forEach(function(rowId) {
        var row = rowById(rowId);
        if (!row) return;
        var shown = Object.assign({}, row, {
          label: rowId.indexOf('curve') >= 0 ? 'Curve' : 'Deadzone',
          disabled: tab.locked || !!row.disabled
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

  function statusKeyOf(s) {
    var p = s || {};
    var unavailable = p.available === false;
    return JSON.stringify([unavailable, !!p.connected && !unavailable, p.name || '', p.kind || '', p.count || 0,
                           p.error || '']);
  }

  function paintStatus() {
    var key = statusKeyOf(tab.status);
    if (key === tab.statusKey) return;
    tab.statusKey = key;
    var p = tab.status || {};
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

  function percent(value) { return Math.round(value * 1000) / 10; }

  function deadzoneOf(rowId, fallback) {
    var row = rowById(rowId);
    return row && typeof row.current === 'number' ? row.current / 100 : fallback;
  }

  function paintMeters(state) {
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

  // ---- Live input ----------------------------------------------------------------------------
  function tick() {
    tab.lastTick = Date.now();
    var connected = tab.status && tab.status.connected && tab.status.available !== false;
    var state = model.liveState(connected ? tab.live : null, tab.controls, tab.keys);
    pad.setLive(state);
    paintMeters(state);
  }

  function frame() {
    if (!alive()) return stop();
    tick();
    tab.frame = root.requestAnimationFrame(frame);
  }

  function onKeyDown(e) {
    if (!alive()) return stop();
    var key = model.keyFromEvent(e);
    if (key.name && !key.cancel) tab.keys.add(key.name);
  }

  function onKeyUp(e) {
    if (!alive()) return stop();
    var key = model.keyFromEvent(e);
    if (key.name) tab.keys.delete(key.name);
  }

  function onBlur() { tab.keys.clear(); }

  function stop() {
    if (tab.frame) root.cancelAnimationFrame(tab.frame);
    if (tab.timer) root.clearInterval(tab.timer);
    tab.frame = 0;
    tab.timer = 0;
    doc.removeEventListener('keydown', onKeyDown, true);
    doc.removeEventListener('keyup', onKeyUp, true);
    root.removeEventListener('blur', onBlur);
    if (shownTab === sink) shownTab = null;
  }

  function start() {
    doc.addEventListener('keydown', onKeyDown, true);
    doc.addEventListener('keyup', onKeyUp, true);
    root.addEventListener('blur', onBlur);
    tab.frame = root.requestAnimationFrame(frame);
    // Windows that draw no frames still get a reading now and then.
    tab.timer = root.setInterval(function() {
      if (!alive()) return stop();
      if (Date.now() - tab.lastTick > TICK_STALE_MS) tick();
    }, TICK_FALLBACK_MS);
  }

  var sink = {
    onStatus: function(payload) {
      if (!alive()) return;
      tab.status = payload || null;
      if (!payload || !payload.connected) tab.live = null;
      paintStatus();
    },
    onLive: function(payload) {
      if (alive()) tab.live = payload || null;
    }
  };

  // ---- Loading -------------------------------------------------------------------------------
  function applyView(view, focusRowId) {
    tab.controls = (view && view.controls) || [];
    tab.triggers = (view && view.triggers) || [];
    tab.locked = !!(view && view.locked);
    lockedNote.hidden = !tab.locked;
    paintChips();
    paintCard();
    paintAnalog(focusRowId);
  }

  function load(focusRowId) {
    var ticket = gate.take();
    return KZ7.backend.call('get_controls').then(function(view) {
      if (gate.isNewest(ticket) && alive()) applyView(view, focusRowId);
    }, function(err) {
      if (gate.isNewest(ticket) && alive()) ui.showError(err);
    });
  }

  // ---- Selection, mode and picking ----------------------------------------------------------
  function select(id) {
    if (!model.find(id)) return;
    memory.selected = id;
    pad.setSelected(id);
    paintCard();
  }

  function setMode(mode) {
    memory.mode = mode;
    Object.keys(modeButtons).forEach(function(m) {
      modeButtons[m].setAttribute('aria-pressed', m === mode ? 'true' : 'false');
    });
    paintChips();
    paintLegend();
    paintCard();
  }

  function onPick(id, how) {
    if (tab.capture) return;
    if (how === 'activate') {
      select(id);
      rebind(id);
      return;
    }
    var group = pad.groups[id];
    var again = memory.selected === id && doc.activeElement === group;
    select(id);
    if (group) KZ7.nav.focus(group);
    if (again) rebind(id);
  }

  pad.svg.addEventListener('focusin', function(e) {
    var group = e.target && e.target.closest ? e.target.closest('.pad-ctl') : null;
    if (group && !tab.capture) select(group.getAttribute('data-control'));
  });
  content.addEventListener('focusin', function() { footer(); });

  // ---- Footer and hooks ----------------------------------------------------------------------
  function onDrawing() {
    var active = doc.activeElement;
    return !active || !content.contains(active) || pad.svg.contains(active);
  }

  function footer() {
    if (!alive() || tab.capture) return;
    var back = {key: 'B', label: 'Back', run: function() { KZ7.back(); }};
    var tabs = {key: 'LB RB', label: 'Tabs'};
    var resetAll = {key: 'X', label: 'Reset all', run: openResetAll};
    var list = onDrawing() ?
        [
          {key: 'A', label: 'Rebind', run: function() { rebind(memory.selected); }},
          {key: 'Y', label: 'Reset button', run: function() { resetButtonBinding(memory.selected); }}, resetAll, back,
          tabs
        ] :
        [{key: 'A', label: 'Select', run: function() { KZ7.nav.activate(); }}, resetAll, back, tabs];
    host.hints(list, {replace: true});
  }

  function restoreFooterSoon() {
    root.setTimeout(footer, 0);
  }

  // ---- Capture -------------------------------------------------------------------------------
  function captureTitle(id) {
    var button = model.find(id);
    return 'Press a button for ' + (isFace(id) ? button.symbol + ' (' + button.name + ')' : button.name) + '…';
  }

  function rebind(id) {
    if (tab.capture || !model.find(id)) return;
    if (tab.locked) {
      ui.toast(LOCKED_NOTICE, true);
      return;
    }
    if (memory.mode === 'key') {
      ui.toast(FIXED_REBIND);
      return;
    }
    select(id);
    var capture = openCapture(id);
    KZ7.backend.call('capture_binding', {control: id}).then(function(answer) {
      if (answer && answer.source) endCapture(capture, {source: String(answer.source)});
    }, function(err) {
      var text = KZ7.errorText(err);
      if (text.indexOf('cancel') < 0) endCapture(capture, {error: text});
    });
  }

  function openCapture(id) {
    var ns = 'http://www.w3.org/2000/svg';
    var ring = doc.createElementNS(ns, 'svg');
    ring.setAttribute('class', 'capture-ring');
    ring.setAttribute('viewBox', '0 0 100 100');
    ring.setAttribute('aria-hidden', 'true');
    var track = doc.createElementNS(ns, 'circle');
    var arc = doc.createElementNS(ns, 'circle');
    [track, arc].forEach(function(c, i) {
      c.setAttribute('cx', 50);
      c.setAttribute('cy', 50);
      c.setAttribute('r', 44);
      c.setAttribute('class', i ? 'ring-arc' : 'ring-track');
      ring.appendChild(c);
    });
    arc.setAttribute('pathLength', 100);
    arc.setAttribute('stroke-dasharray', 100);
    arc.setAttribute('stroke-dashoffset', 0);
    arc.setAttribute('transform', 'rotate(-90 50 50)');
    var seconds = h('span', {class: 'capture-seconds', text: String(CAPTURE_SECONDS)});
    var message = h('p', {class: 'capture-message', role: 'status'});
    var capture = {id: id, started: Date.now(), ended: false, timer: 0, message: message};
    var body = h('div', {class: 'capture-body'}, [
      h('div', {class: 'capture-dial'}, [ring, h('div', {class: 'capture-glyph'}, KZ7.controllerSvg.glyph(id)), seconds]),
      // Keys are fixed in this build: the dialog asks only for what it can take.
      h('p', {class: 'modal-text', text: 'Press a button or pull a trigger on the controller.'}),
      h('p', {class: 'capture-keys'},
        [h('span', {class: 'kbd', text: 'B'}), ' or ', h('span', {class: 'kbd', text: 'Esc'}), ' cancels.']),
      message,
      h('p', {
        class: 'capture-foot',
        text: 'B cancels, so it cannot be picked here. To move B, rebind the button that has it and choose Swap.'
      })
    ]);
    capture.dialog = ui.openDialog({
      title: captureTitle(id),
      body: body,
      wide: true,
      dismissable: false,
      buttons: [{label: 'Cancel', closes: false, run: function() { endCapture(capture, {cancel: true}); }}]
    });
    capture.dialog.el.classList.add('is-capture');
    tab.capture = capture;
    KZ7.capturing = true;
    KZ7.cancelCapture = function() { endCapture(capture, {cancel: true}); };
    KZ7.captureKey = function(e) {
      if (e.repeat) return true;
      var key = model.keyFromEvent(e);
      if (key.cancel) {
        endCapture(capture, {cancel: true});
      } else {
        message.textContent = FIXED_KEYS;
      }
      return true;
    };
    pad.setCapturing(id);
    ui.setHints([{key: 'B', label: 'Cancel', run: function() { endCapture(capture, {cancel: true}); }}]);
    capture.timer = root.setInterval(function() {
      var left = Math.max(0, CAPTURE_SECONDS - (Date.now() - capture.started) / 1000);
      if (left <= 0) {
        endCapture(capture, {timeout: true});
        return;
      }
      seconds.textContent = String(Math.ceil(left));
      arc.setAttribute('stroke-dashoffset', Math.round((1 - left / CAPTURE_SECONDS) * 1000) / 10);
    }, 100);
    return capture;
  }

  function endCapture(capture, how) {
    if (capture.ended) return;
    capture.ended = true;
    root.clearInterval(capture.timer);
    if (tab.capture === capture) tab.capture = null;
    KZ7.capturing = false;
    KZ7.cancelCapture = null;
    KZ7.captureKey = null;
    pad.setCapturing(null);
    KZ7.backend.call('cancel_capture').catch(function() {});
    capture.dialog.close();
    footer();
    if (how.timeout) {
      ui.toast('No button was pressed. Nothing changed.');
    } else if (how.error) {
      ui.toast(how.error, true);
    } else if (how.source && how.source !== 'xinput:B') {
      resolve(capture.id, how.source);
    }
  }

  function resolve(id, source) {
    var title = model.titleOf(id);
    var found = model.conflict(tab.controls, id, source);
    if (found === 'same') {
      ui.toast(title + ' already uses ' + sourceText(source) + '.');
    } else if (!found) {
      assign(id, source, false);
    } else {
      openConflict(id, source, found);
    }
  }

  function conflictLine(id, source) {
    return h('div', {class: 'conflict-line'}, [
      KZ7.controllerSvg.glyph(id), h('span', {class: 'conflict-name', text: model.titleOf(id)}),
      h('span', {class: 'conflict-arrow', 'aria-hidden': 'true', text: '←'}), chip(source, source ? '' : 'is-unbound')
    ]);
  }

  function openConflict(id, source, found) {
    var title = model.titleOf(id);
    var holder = model.titleOf(found.holder);
    var captured = model.label(source).text;
    var text = found.previous ?
        'Swap them: ' + title + ' gets ' + captured + ' and ' + holder + ' gets ' + model.label(found.previous).text +
            '.' :
        'Move it: ' + title + ' gets ' + captured + ' and ' + holder + ' is left without a ' +
            (model.family(source) === 'key' ? 'key' : 'controller button') + '.';
    ui.openDialog({
      title: sourceText(source) + ' is already on ' + holder,
      text: text,
      body: h('div', {class: 'conflict-body'}, [conflictLine(id, source), conflictLine(found.holder, found.previous)]),
      buttons: [
        {label: 'Cancel'},
        {label: found.previous ? 'Swap' : 'Move', primary: true, run: function() { assign(id, source, true); }}
      ],
      onClose: restoreFooterSoon
    });
    ui.setHints([{key: 'A', label: 'Choose', run: function() { KZ7.nav.activate(); }},
                 {key: 'B', label: 'Cancel', run: function() { KZ7.back(); }}]);
  }

  function assign(id, source, swap) {
    var ticket = gate.take();
    KZ7.backend.call('assign_binding', {control: id, source: source, swap: swap}).then(function(view) {
      if (!alive()) return;
      if (gate.isNewest(ticket)) applyView(view);
      var changed = [id];
      var swapped = view && view.swapped_with;
      if (swapped) changed.push(swapped);
      ui.toast(model.titleOf(id) + ' ← ' + sourceText(source) +
               (swapped ? ' · swapped with ' + model.titleOf(swapped) : ''));
      if (model.family(source) !== memory.mode) setMode(model.family(source));
      pad.flash(changed);
    }, function(err) {
      if (!alive()) return;
      ui.showError(err);
      load();
    });
  }

  // ---- Resets --------------------------------------------------------------------------------
  function resetButtonBinding(id) {
    if (tab.locked || tab.capture) return;
    if (memory.mode === 'key') {
      ui.toast(FIXED_RESET);
      return;
    }
    var control = controlOf(id);
    var title = model.titleOf(id);
    if (!control || control.is_default !== false) {
      ui.toast(title + ' already has its default binding.');
      return;
    }
    var fromCard = doc.activeElement === resetButton;
    KZ7.backend.call('reset_binding', {control: id}).then(function() {
      return load().then(function() {
        // The card's Reset is disabled now: the focus goes back to the button on the pad.
        if (fromCard && resetButton.disabled && alive()) KZ7.nav.focus(pad.groups[id]);
        pad.flash([id]);
        ui.toast(title + ' is back to its default.');
      });
    }, ui.showError);
  }

  function openResetAll() {
    if (tab.locked || tab.capture) return;
    ui.openDialog({
      title: 'Reset all controls?',
      text: 'Every button, trigger and stick setting goes back to its default. This is saved at once.',
      buttons: [
        {label: 'Cancel'}, {
          label: 'Reset all',
          primary: true,
          danger: true,
          run: function() {
            var ticket = gate.take();
            KZ7.backend.call('reset_all_bindings').then(function(view) {
              if (!alive()) return;
              if (gate.isNewest(ticket)) applyView(view);
              pad.flash(model.BUTTONS.map(function(b) { return b.id; }));
              ui.toast('All controls are back to their defaults.');
            }, ui.showError);
          }
        }
      ],
      onClose: restoreFooterSoon
    });
    ui.setHints([{key: 'A', label: 'Choose', run: function() { KZ7.nav.activate(); }},
                 {key: 'B', label: 'Cancel', run: function() { KZ7.back(); }}]);
  }

  // ---- Mount ---------------------------------------------------------------------------------
  // Up and Down inside the side panel walk its column (card, trigger and stick rows, Reset all)
  // before they leave it: the drawing beside it lies close enough to take a press otherwise.
  function vertical(direction) {
    var at = doc.activeElement;
    return !!at && panel.contains(at) && KZ7.nav.move(direction, panel);
  }

  host.setHooks({x: openResetAll, y: function() { resetButtonBinding(memory.selected); }, vertical: vertical});
  host.entry(function() { return pad.groups[memory.selected] || null; });

  listenOnce();
  if (shownTab) shownTab = null;
  shownTab = sink;
  pad.setSelected(memory.selected);
  setMode(memory.mode);
  paintStatus();
  footer();
  KZ7.backend.call('pad_status').then(sink.onStatus, function() {});
  start();
  return load();
}

KZ7.registerTab('controls', controlsTab);
}(this));
