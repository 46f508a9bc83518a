// The settings rows that the launcher's settings table describes (a slider, a toggle or a
// dropdown, each with its help tip), written at once and read again after every change, and the
// generic settings tab that draws a filtered set of them. The Graphics tab and the Controls
// tab's trigger and stick rows draw their rows with these.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var DEFAULT_NOTE = 'Changes apply the next time you play.';

function commit(ctx, id, value) {
  return KZ7.backend.call('set_setting', {id: id, value: value})
      .then(
          function() {
            KZ7.settingsModel.applyChange(ctx.table, id, value);
            return ctx.refresh(id);
          },
          function(err) {
            KZ7.ui.showError(err);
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
        'aria-describedby': tipId,
        // Left from the row's control reaches it; Up and Down go from control to control, so that a
        // column of tips beside the labels never takes the place of the controls (the Controls
        // tab's narrow panel lines its tips up under the card's buttons).
        'data-nav-across': true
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
              if (gate.isNewest(ticket)) KZ7.ui.showError(err);
            });
  }

  ui.append(content, h('p', {class: 'loading', text: 'Loading settings...'}));
  return refresh().then(function() {
    if (spec.hooks) spec.hooks(ctx, host);
  });
}

KZ7.settingsTab = settingsTab;
KZ7.settingsRows = {
  rowNode: rowNode,
  helpTip: helpTip
};
}(this));
