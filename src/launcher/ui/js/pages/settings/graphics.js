// The Graphics tab: the Display and Graphics sections of the basic rows, with the renderer status
// line and the textures folder, and the Advanced section with Reset to defaults.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

// The shell's renderer events write this line; it lives as long as the tab shown last.
var rendererStatus = null;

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
          }, KZ7.ui.showError);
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
    return list.map(function(row) { return KZ7.settingsRows.rowNode(ctx, row); }).filter(Boolean);
  }
  var basic = rows.filter(function(r) { return r.page === 'basic'; });
  var display = drawn(basic.filter(function(r) { return r.group === 'display'; }));
  var graphics = drawn(basic.filter(function(r) { return !r.group || r.group === 'graphics'; }));
  var advanced = drawn(rows.filter(function(r) { return r.page === 'advanced'; }));
  var out = [];
  if (display.length) out.push(section('display', 'Display', display));
  if (graphics.length) {
    rendererStatus = h('p', {class: 'note renderer-status', role: 'status'});
    out.push(section('graphics', 'Graphics', [
      graphics, rendererStatus, footRow(h('button', {
        type: 'button',
        class: 'btn small',
        text: 'Open textures folder',
        on: {click: function() { KZ7.backend.call('open_textures_folder').catch(KZ7.ui.showError); }}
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
  return KZ7.settingsTab(content, host, {
    title: 'Graphics',
    filter: function() { return false; },
    extra: graphicsExtra,
    hooks: function(ctx, tabHost) {
      tabHost.setHooks({y: function() { openResetDialog(ctx); }});
      tabHost.hints([{key: 'Y', label: 'Reset', run: function() { openResetDialog(ctx); }}]);
    }
  });
}

// Stays callable after the tab is left; it then writes to a line that is no longer shown.
KZ7.setRendererStatus = function(text) {
  if (rendererStatus) rendererStatus.textContent = text || '';
};
KZ7.registerTab('graphics', graphicsTab);
}(this));
