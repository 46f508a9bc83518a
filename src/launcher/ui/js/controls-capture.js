// The Controls tab's binding capture: the dialog that waits for a controller button with its
// countdown, the ending of the wait (a button, B or Esc, the countdown, an error), and the
// conflict rules for a button that is already taken. While it waits, the capture is the
// settings tab's capture hook: the navigation sends it every key and B, and nothing else moves.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var CAPTURE_SECONDS = 5;
var FIXED_KEYS = 'Keyboard keys are fixed in this build. Press a controller button, or B to cancel.';
var SVG_NS = 'http://www.w3.org/2000/svg';

function isFace(id) { return id === 'triangle' || id === 'square' || id === 'circle' || id === 'cross'; }

function captureTitle(id) {
  var button = KZ7.controlsModel.find(id);
  return 'Press a button for ' + (isFace(id) ? button.symbol + ' (' + button.name + ')' : button.name) + '…';
}

function countdownRing() {
  var ring = doc.createElementNS(SVG_NS, 'svg');
  ring.setAttribute('class', 'capture-ring');
  ring.setAttribute('viewBox', '0 0 100 100');
  ring.setAttribute('aria-hidden', 'true');
  var track = doc.createElementNS(SVG_NS, 'circle');
  var arc = doc.createElementNS(SVG_NS, 'circle');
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
  return {ring: ring, arc: arc};
}

// Waits for a controller button for the button `id` and settles what it gets. `flow` is the
// tab's side of it:
//   flow.pad                     the pad drawing (KZ7.controllerSvg), marked while it waits
//   flow.host                    the settings tab host, whose capture hook it holds while it waits
//   flow.began(capture)          the wait has started; flow.ended(capture) it is over
//   flow.controls()              the bindings now, for the conflict rules
//   flow.assign(id, source, swap) writes the binding
//   flow.dialogClosed()          a conflict dialog closed (the tab puts its footer back)
function start(id, flow) {
  var ui = KZ7.ui;
  var h = ui.h;
  var model = KZ7.controlsModel;
  var dial = countdownRing();
  var seconds = h('span', {class: 'capture-seconds', text: String(CAPTURE_SECONDS)});
  var message = h('p', {class: 'capture-message', role: 'status'});
  var capture = {id: id, started: Date.now(), ended: false, timer: 0};
  var body = h('div', {class: 'capture-body'}, [
    h('div', {class: 'capture-dial'},
      [dial.ring, h('div', {class: 'capture-glyph'}, KZ7.controllerSvg.glyph(id)), seconds]),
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
  function cancel() { end({cancel: true}); }
  var dialog = ui.openDialog({
    title: captureTitle(id),
    body: body,
    wide: true,
    dismissable: false,
    buttons: [{label: 'Cancel', closes: false, run: cancel}]
  });
  dialog.el.classList.add('is-capture');
  flow.began(capture);
  flow.host.capture({
    cancel: cancel,
    key: function(e) {
      if (e.repeat) return true;
      var key = model.keyFromEvent(e);
      if (key.cancel) {
        cancel();
      } else {
        message.textContent = FIXED_KEYS;
      }
      return true;
    }
  });
  flow.pad.setCapturing(id);
  ui.setHints([{key: 'B', label: 'Cancel', run: cancel}]);
  capture.timer = root.setInterval(function() {
    var left = Math.max(0, CAPTURE_SECONDS - (Date.now() - capture.started) / 1000);
    if (left <= 0) {
      end({timeout: true});
      return;
    }
    seconds.textContent = String(Math.ceil(left));
    dial.arc.setAttribute('stroke-dashoffset', Math.round((1 - left / CAPTURE_SECONDS) * 1000) / 10);
  }, 100);

  function end(how) {
    if (capture.ended) return;
    capture.ended = true;
    root.clearInterval(capture.timer);
    flow.host.capture(null);
    flow.pad.setCapturing(null);
    KZ7.backend.call('cancel_capture').catch(function() {});
    dialog.close();
    flow.ended(capture);
    if (how.timeout) {
      ui.toast('No button was pressed. Nothing changed.');
    } else if (how.error) {
      ui.toast(how.error, true);
    } else if (how.source && how.source !== 'xinput:B') {
      settle(id, how.source, flow);
    }
  }

  KZ7.backend.call('capture_binding', {control: id}).then(function(answer) {
    if (answer && answer.source) end({source: String(answer.source)});
  }, function(err) {
    var text = KZ7.errorText(err);
    if (text.indexOf('cancel') < 0) end({error: text});
  });
  return capture;
}

// What a captured source does: nothing when the button has it already, a plain binding when
// no other button has it, else a dialog that offers to swap or move it.
function settle(id, source, flow) {
  var model = KZ7.controlsModel;
  var found = model.conflict(flow.controls(), id, source);
  if (found === 'same') {
    KZ7.ui.toast(model.titleOf(id) + ' already uses ' + KZ7.controlsCard.sourceText(source) + '.');
  } else if (!found) {
    flow.assign(id, source, false);
  } else {
    openConflict(id, source, found, flow);
  }
}

function conflictLine(id, source) {
  var h = KZ7.ui.h;
  return h('div', {class: 'conflict-line'}, [
    KZ7.controllerSvg.glyph(id), h('span', {class: 'conflict-name', text: KZ7.controlsModel.titleOf(id)}),
    h('span', {class: 'conflict-arrow', 'aria-hidden': 'true', text: '←'}),
    KZ7.controlsCard.chip(source, source ? '' : 'is-unbound')
  ]);
}

function openConflict(id, source, found, flow) {
  var ui = KZ7.ui;
  var model = KZ7.controlsModel;
  var title = model.titleOf(id);
  var holder = model.titleOf(found.holder);
  var captured = model.label(source).text;
  var text = found.previous ?
      'Swap them: ' + title + ' gets ' + captured + ' and ' + holder + ' gets ' + model.label(found.previous).text +
          '.' :
      'Move it: ' + title + ' gets ' + captured + ' and ' + holder + ' is left without a ' +
          (model.family(source) === 'key' ? 'key' : 'controller button') + '.';
  ui.openDialog({
    title: KZ7.controlsCard.sourceText(source) + ' is already on ' + holder,
    text: text,
    body: ui.h('div', {class: 'conflict-body'}, [conflictLine(id, source), conflictLine(found.holder, found.previous)]),
    buttons: [
      {label: 'Cancel'},
      {label: found.previous ? 'Swap' : 'Move', primary: true, run: function() { flow.assign(id, source, true); }}
    ],
    onClose: flow.dialogClosed
  });
  KZ7.controlsCard.choiceHints();
}

KZ7.controlsCapture = {start: start};
}(this));
