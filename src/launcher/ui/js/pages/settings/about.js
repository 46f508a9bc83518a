// The About tab: the versions, the update check, the legal notes and the launcher's folders.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

var PUBLISHER = 'Halvard Interactive';
var DEVELOPER = 'Cinderline Studios';

function aboutTab(content) {
  var ui = KZ7.ui;
  var h = ui.h;

  function openButton(label, command) {
    return h('button', {
      type: 'button',
      class: 'btn small',
      text: label,
      on: {click: function() { KZ7.backend.call(command).catch(KZ7.ui.showError); }}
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

KZ7.registerTab('about', aboutTab);
}(this));
