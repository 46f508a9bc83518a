// The Controls tab: the bindings it loads and writes, the selected button and the shown
// bindings (pad or keyboard), the live pad input, Rebind, Reset and Reset all, and its footer
// and hooks. Every change is written at once. The drawing is js/controls-card.js, the binding
// capture js/controls-capture.js and the pure rules js/controls-model.js.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var LOCKED_NOTICE = 'The controls file is kept as it is (written by a newer Velorum).';
var FIXED_RESET = 'The keyboard layout is fixed in this build. Switch to Controller to reset a button.';
var TICK_FALLBACK_MS = 100;
var TICK_STALE_MS = 90;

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

function controlsTab(content, host) {
  var ui = KZ7.ui;
  var model = KZ7.controlsModel;
  var gate = KZ7.settingsModel.readGate();
  var tab = {
    controls: [],
    triggers: [],
    locked: false,
    status: null,
    live: null,
    keys: new Set(),
    capture: null,
    lastTick: 0,
    frame: 0,
    timer: 0
  };

  var pad = KZ7.controllerSvg({onPick: onPick});
  var card = KZ7.controlsCard.draw(content, pad, {
    onMode: setMode,
    onRebind: function() { rebind(memory.selected); },
    onReset: function() { resetButtonBinding(memory.selected); },
    onResetAll: openResetAll,
    refresh: load
  });

  function alive() { return doc.contains(pad.svg); }

  function paintCard() {
    card.paintCard({selected: memory.selected, mode: memory.mode, controls: tab.controls, locked: tab.locked});
  }

  // ---- Live input ----------------------------------------------------------------------------
  function tick() {
    tab.lastTick = Date.now();
    var connected = tab.status && tab.status.connected && tab.status.available !== false;
    var state = model.liveState(connected ? tab.live : null, tab.controls, tab.keys);
    pad.setLive(state);
    card.paintMeters(state, tab.triggers);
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
      card.paintStatus(tab.status);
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
    card.paintLocked(tab.locked);
    card.paintChips(memory.mode, tab.controls);
    paintCard();
    card.paintAnalog(tab.triggers, tab.locked, focusRowId);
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
    card.paintMode(mode);
    card.paintChips(mode, tab.controls);
    card.paintLegend(mode);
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

  // ---- Rebind --------------------------------------------------------------------------------
  var captureFlow = {
    pad: pad,
    host: host,
    began: function(capture) { tab.capture = capture; },
    ended: function(capture) {
      if (tab.capture === capture) tab.capture = null;
      footer();
    },
    controls: function() { return tab.controls; },
    assign: assign,
    dialogClosed: restoreFooterSoon
  };

  function rebind(id) {
    if (tab.capture || !model.find(id)) return;
    if (tab.locked) {
      ui.toast(LOCKED_NOTICE, true);
      return;
    }
    if (memory.mode === 'key') {
      ui.toast(KZ7.controlsCard.FIXED_REBIND);
      return;
    }
    select(id);
    KZ7.controlsCapture.start(id, captureFlow);
  }

  function assign(id, source, swap) {
    var ticket = gate.take();
    var sourceText = KZ7.controlsCard.sourceText;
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
    var control = KZ7.controlsCard.controlOf(tab.controls, id);
    var title = model.titleOf(id);
    if (!control || control.is_default !== false) {
      ui.toast(title + ' already has its default binding.');
      return;
    }
    var fromCard = doc.activeElement === card.resetButton;
    KZ7.backend.call('reset_binding', {control: id}).then(function() {
      return load().then(function() {
        // The card's Reset is disabled now: the focus goes back to the button on the pad.
        if (fromCard && card.resetButton.disabled && alive()) KZ7.nav.focus(pad.groups[id]);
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
    KZ7.controlsCard.choiceHints();
  }

  // ---- Mount ---------------------------------------------------------------------------------
  // Up and Down inside the side panel walk its column (card, trigger and stick rows, Reset all)
  // before they leave it: the drawing beside it lies close enough to take a press otherwise.
  function vertical(direction) {
    var at = doc.activeElement;
    return !!at && card.panel.contains(at) && KZ7.nav.move(direction, card.panel);
  }

  host.setHooks({x: openResetAll, y: function() { resetButtonBinding(memory.selected); }, vertical: vertical});
  host.entry(function() { return pad.groups[memory.selected] || null; });

  listenOnce();
  if (shownTab) shownTab = null;
  shownTab = sink;
  pad.setSelected(memory.selected);
  setMode(memory.mode);
  card.paintStatus(tab.status);
  footer();
  KZ7.backend.call('pad_status').then(sink.onStatus, function() {});
  start();
  return load();
}

KZ7.registerTab('controls', controlsTab);
}(this));
