// The list of the Saves and Replays tabs: one component, two command sets. Each row is one
// library item; the saves list marks the save of the next play and makes a row active on A or a
// click, both lists delete through a question and import through the launcher's file picker.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var SVG_NS = 'http://www.w3.org/2000/svg';

var KINDS = {
  saves: {
    title: 'Saves',
    note: 'The selected save is used the next time you play.',
    importLabel: 'Import save',
    word: 'Save',
    emptyTitle: 'No saves yet',
    emptyText: 'Your first save appears here after you save in the game.',
    list: 'saves_list',
    importCommand: 'saves_import',
    activate: 'saves_activate',
    remove: 'saves_delete',
    deleteTitle: 'Delete save?',
    deleteText: 'The save goes to the {bin}. You can restore it from there.',
    openFolder: 'open_saves_folder',
    y: 'Make active'
  },
  replays: {
    title: 'Replays',
    note: 'All replays are kept. Replays you save in the game appear here.',
    importLabel: 'Import replays',
    word: 'Replay',
    emptyTitle: 'No replays yet',
    emptyText: 'Replays you save in the game appear here.',
    list: 'replays_list',
    importCommand: 'replays_import',
    activate: null,
    remove: 'replays_delete',
    deleteTitle: 'Delete replay?',
    deleteText: 'The replay goes to the {bin}. You can restore it from there.',
    openFolder: 'open_replays_folder',
    y: 'Delete'
  }
};

function trashIcon() {
  var el = function(tag, attrs) {
    var node = doc.createElementNS(SVG_NS, tag);
    Object.keys(attrs).forEach(function(k) { node.setAttribute(k, attrs[k]); });
    return node;
  };
  var icon = el('svg', {
    viewBox: '0 0 24 24',
    width: '18',
    height: '18',
    'aria-hidden': 'true',
    fill: 'none',
    stroke: 'currentColor',
    'stroke-width': '1.6',
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round'
  });
  [el('path', {d: 'M4 7h16'}), el('path', {d: 'M9.5 7V4.5h5V7'}), el('path', {d: 'M6.5 7l1 13h9l1-13'}),
   el('path', {d: 'M10 11v5.5'}), el('path', {d: 'M14 11v5.5'})]
      .forEach(function(p) { icon.appendChild(p); });
  return icon;
}

// Two digits with a leading zero: the row's place in the list, from 1.
function rowNumber(index) {
  var n = index + 1;
  return n < 10 ? '0' + n : String(n);
}

// The name shown for an item: its name, or the item word and its id.
function itemName(kind, item) { return item.name ? String(item.name) : kind.word + ' ' + item.id; }

// The tab module of one kind, for KZ7.registerTab.
function libraryTab(kindId) {
  var kind = KINDS[kindId];
  return function mount(content, host) {
    var ui = KZ7.ui;
    var h = ui.h;
    var items = [];
    var folder = '';
    var statusText = '';
    // The wastebasket as the launcher's system names it (the Trash on Linux).
    var bin = 'Recycle Bin';

    var importButton = h('button', {type: 'button', class: 'btn primary lib-import', text: kind.importLabel});
    var list = h('div', {class: 'lib-list', role: kind.activate ? 'radiogroup' : 'list', 'aria-label': kind.title});
    // The last message the launcher left for this list; it also keeps a failed read-back of the
    // last game's card here, with where its copy is, until a read-back works again.
    var status = h('p', {class: 'note lib-status', role: 'status', 'aria-live': 'polite'});
    var folderPath = h('span', {class: 'path lib-folder-path'});
    var openButton = h('button', {type: 'button', class: 'btn small', text: 'Open folder'});

    ui.append(content, [
      h('div', {class: 'lib-head'},
        [
          h('div', {class: 'lib-head-text'},
            [h('h1', {class: 'content-title', text: kind.title}), h('p', {class: 'note tab-note', text: kind.note})]),
          importButton
        ]),
      list,
      status,
      h('div', {class: 'row lib-folder'},
        [
          h('div', {class: 'k'}, [h('span', {class: 'label', text: 'Folder'}), folderPath]),
          h('div', {class: 'ctl'}, openButton)
        ])
    ]);

    function shown() { return doc.contains(content); }

    function rows() { return Array.prototype.slice.call(list.querySelectorAll('.slot-row')); }

    function focusedRow() {
      var el = doc.activeElement;
      return el && el.classList && el.classList.contains('slot-row') && list.contains(el) ? el : null;
    }

    function itemOf(row) {
      var id = row.getAttribute('data-item-id');
      return items.filter(function(i) { return i.id === id; })[0] || null;
    }

    function drawRow(item, index) {
      var name = itemName(kind, item);
      var active = !!(kind.activate && item.active);
      var removeButton = h('button', {
        type: 'button',
        class: 'lib-delete',
        'aria-label': 'Delete ' + (item.name ? item.name : item.id),
        title: 'Delete',
        'data-nav-across': true
      });
      removeButton.appendChild(trashIcon());
      var row =
          h('div', {
            class: 'slot-row' + (active ? ' active' : ''),
            role: kind.activate ? 'radio' : 'listitem',
            'aria-checked': kind.activate ? (active ? 'true' : 'false') : null,
            'data-focusable': true,
            tabindex: '-1',
            data: {itemId: item.id}
          },
            [
              h('span', {class: 'slot-mark' + (kind.activate ? ' radio' : ''), 'aria-hidden': 'true'}),
              h('span', {class: 'slot-num', text: rowNumber(index)}),
              h('span', {class: 'slot-name'},
                [
                  h('span', {class: 'slot-title', text: name}),
                  active ? h('span', {class: 'slot-tag', text: 'Next play'}) : null
                ]),
              h('span', {class: 'slot-date', text: ui.formatDate(item.modified)}),
              h('span', {class: 'slot-actions'}, removeButton)
            ]);
      row.addEventListener('click', function(e) {
        if (e.target.closest && e.target.closest('.lib-delete')) return;
        makeActive(item);
      });
      row.addEventListener('keydown', function(e) {
        if (e.target !== row) return;
        if (e.key === 'Delete') {
          e.preventDefault();
          askDelete(item);
        } else if (e.key === 'Enter' || e.key === ' ') {
          // A row is no button: Enter and Space do what a click on it does.
          e.preventDefault();
          row.click();
        }
      });
      removeButton.addEventListener('click', function(e) {
        e.stopPropagation();
        askDelete(item);
      });
      return row;
    }

    // Draws the list again. The focus stays where it was, unless it was on a row that is gone:
    // then it goes to the row of the same item, or to the first row or the import button.
    function draw() {
      var before = focusedRow() || (doc.activeElement && list.contains(doc.activeElement) ? doc.activeElement : null);
      var focusedId = before ? before.closest('.slot-row').getAttribute('data-item-id') : null;
      ui.clear(list);
      if (!items.length) {
        list.classList.add('is-empty');
        ui.append(
            list, h('div', {class: 'lib-empty'}, [
              h('h2', {class: 'lib-empty-title', text: kind.emptyTitle}), h('p', {class: 'note', text: kind.emptyText})
            ]));
      } else {
        list.classList.remove('is-empty');
        items.forEach(function(item, index) { list.appendChild(drawRow(item, index)); });
      }
      status.textContent = statusText;
      status.hidden = !statusText;
      list.style.setProperty('--lib-status-room', statusText ? status.offsetHeight + 12 + 'px' : '0px');
      folderPath.textContent = folder;
      folderPath.title = folder;
      if (focusedId !== null && !doc.contains(before)) {
        var again = rows().filter(function(r) { return r.getAttribute('data-item-id') === focusedId; })[0];
        KZ7.nav.focus(again || rows()[0] || importButton);
      }
    }

    function apply(view, notice) {
      if (!shown()) return;
      if (view && Array.isArray(view.items)) items = view.items;
      if (view && typeof view.folder === 'string' && view.folder) folder = view.folder;
      if (view && typeof view.wastebasket === 'string' && view.wastebasket) bin = view.wastebasket;
      if (view && typeof view.status === 'string') statusText = view.status;
      if (notice) ui.toast(notice);
      draw();
    }

    // `notice` is the text shown once the command answers, or a function of its answer that
    // gives the text, or an error to show instead. No answer (a cancelled picker) changes nothing.
    function run(command, args, notice) {
      return KZ7.backend.call(command, args)
          .then(
              function(view) {
                if (view === null || view === undefined) return;
                var said = typeof notice === 'function' ? notice(view) : {text: notice};
                apply(view, said.error ? null : said.text);
                if (said.error && shown()) ui.showError(said.error);
              },
              function(err) {
                if (shown()) ui.showError(err);
              });
    }

    function makeActive(item) {
      if (!kind.activate) return;
      run(kind.activate, {id: item.id}, 'Next play uses this save');
    }

    // A refused delete answers the list with the item still in it and the reason as the
    // library's status: that reason is shown, never "Deleted".
    function deleteNotice(item) {
      return function(view) {
        var kept = view && Array.isArray(view.items) &&
            view.items.some(function(i) { return i.id === item.id; });
        if (kept && view.status) return {error: view.status};
        return {text: 'Deleted'};
      };
    }

    function askDelete(item) {
      ui.openDialog({
        title: kind.deleteTitle,
        text: kind.deleteText.replace('{bin}', bin),
        buttons: [
          {label: 'Cancel'}, {
            label: 'Delete',
            primary: true,
            danger: true,
            run: function() { run(kind.remove, {id: item.id}, deleteNotice(item)); }
          }
        ]
      });
    }

    // "Import finished" only when something came in, with what was skipped; an import that
    // failed, or that brought nothing in because everything was skipped, is an error.
    function importNotice(view) {
      var result = (view && view.import) || {};
      var message = typeof result.message === 'string' ? result.message : '';
      if (result.failed || (!result.added && result.skipped)) return {error: message || 'Nothing was imported'};
      if (result.added) return {text: result.skipped ? 'Import finished. ' + result.skipped : 'Import finished'};
      return {text: message || 'Nothing to import.'};
    }

    function importFiles() { return run(kind.importCommand, {}, importNotice); }

    function onY() {
      var row = focusedRow();
      var item = row ? itemOf(row) : null;
      if (!item) {
        ui.showError('Select an item first');
        return;
      }
      if (kind.activate)
        makeActive(item);
      else
        askDelete(item);
    }

    importButton.addEventListener('click', importFiles);
    openButton.addEventListener('click', function() { KZ7.backend.call(kind.openFolder).catch(ui.showError); });

    // The rows span the tab while the buttons above and below the list and the rows' delete
    // buttons sit at its right edge, where the spatial rule would go from one button to the next
    // past the rows: Up and Down from those buttons go to the neighbouring row.
    function vertical(direction) {
      var all = rows();
      if (!all.length) return false;
      var at = doc.activeElement;
      var up = direction === 'up';
      var target = null;
      if (at === importButton) {
        target = up ? null : all[0];
      } else if (at === openButton) {
        target = up ? all[all.length - 1] : null;
      } else if (at && at.classList && at.classList.contains('lib-delete') && list.contains(at)) {
        var index = all.indexOf(at.closest('.slot-row')) + (up ? -1 : 1);
        target = index < 0 ? importButton : index >= all.length ? openButton : all[index];
      }
      if (!target) return false;
      KZ7.nav.focus(target);
      return true;
    }

    host.setHooks({x: importFiles, y: onY, vertical: vertical});
    host.hints([
      {key: 'X', label: 'Import', run: importFiles},
      {key: 'Y', label: kind.y, keys: kind.activate ? null : 'Del', run: onY}
    ]);
    host.entry(function() {
      var all = rows();
      return KZ7.settingsModel.libraryEntry(all.length) === 'row' ? all[0] : importButton;
    });

    draw();
    return KZ7.backend.call(kind.list).then(
        function(view) { apply(view, null); },
        function(err) {
          if (shown()) ui.showError(err);
        });
  };
}

KZ7.libraryTab = libraryTab;
KZ7.libraryKinds = KINDS;
}(this));
