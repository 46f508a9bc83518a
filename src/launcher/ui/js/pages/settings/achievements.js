// The Achievements tab: sign in to and out of the achievement service, the session options,
// and the player's score with the game's achievements. The launcher does every network
// exchange; the tab calls the four achievement commands and draws their common answer.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

var SERVICE_HOST = 'retroachievements.org';
var GAME_TITLE = 'Trackfire';
var NO_SET = 'This build of Velorum has no achievement set for ' + GAME_TITLE +
    ', so no achievements are shown or unlocked. Your account is signed in and kept for a build that has one.';

var OPTIONS = [
  {
    key: 'enabled',
    label: 'Enable RetroAchievements',
    help: 'Starts a RetroAchievements session when the game launches, evaluates PS2 memory triggers each frame, ' +
        'shows on-screen achievement popups, and submits unlocks to ' + SERVICE_HOST + '.'
  },
  {key: 'hardcore', label: 'Hardcore mode', help: 'Earns Hardcore points and mastery badges on RetroAchievements.'},
  {
    key: 'encore',
    label: 'Encore mode',
    help: 'Allows achievements you have already unlocked to trigger again during this session.'
  }
];

function number(value) { return typeof value === 'number' && isFinite(value) ? value : 0; }

function achievementsTab(content, host) {
  var ui = KZ7.ui;
  var h = ui.h;
  var state = {
    enabled: true,
    hardcore: false,
    encore: false,
    signedIn: false,
    username: '',
    displayName: '',
    score: 0,
    scoreSoftcore: 0,
    game: null,
    achievementSet: true
  };
  var serial = 0;
  var signingIn = false;
  var actionButton = null;

  function shown() { return content.isConnected; }
  function next() { return ++serial; }
  function current(n) { return n === serial && shown(); }

  function apply(answer, n, notice) {
    if (!current(n)) return;
    answer = answer || {};
    state.enabled = answer.enabled === true;
    state.hardcore = answer.hardcore === true;
    state.encore = answer.encore === true;
    state.signedIn = answer.signedIn === true;
    state.username = typeof answer.username === 'string' ? answer.username : '';
    state.displayName =
        typeof answer.displayName === 'string' && answer.displayName ? answer.displayName : state.username;
    state.score = number(answer.score);
    state.scoreSoftcore = number(answer.scoreSoftcore);
    state.achievementSet = answer.achievementSet !== false;
    if (answer.game) {
      state.game = answer.game;
    } else if (!state.signedIn) {
      state.game = null;
    }
    if (notice) ui.toast(notice);
    draw();
  }

  function failed(n) {
    return function(err) {
      if (current(n)) ui.showError(err);
    };
  }

  function refresh(notice) {
    var n = next();
    return KZ7.backend.call('ra_status').then(function(answer) { apply(answer, n, notice); }, failed(n));
  }

  function setOption(key) {
    var values = {enabled: state.enabled, hardcore: state.hardcore, encore: state.encore};
    values[key] = !values[key];
    var n = next();
    KZ7.backend.call('ra_set_options', values).then(function(answer) {
      if (answer && !answer.game && state.game) answer.game = state.game;
      apply(answer, n);
    }, failed(n));
  }

  function signIn() {
    var status = h('p', {class: 'ra-status', role: 'status'});
    var user = h('input', {
      type: 'text',
      class: 'field',
      placeholder: 'Username',
      autocomplete: 'username',
      spellcheck: 'false',
      'aria-label': 'Username'
    });
    user.value = state.username;
    var password = h('input', {
      type: 'password',
      class: 'field',
      placeholder: 'Password',
      autocomplete: 'current-password',
      'aria-label': 'Password'
    });
    var dialog = null;

    function submit() {
      if (signingIn) return;
      var name = user.value.trim();
      if (!name) {
        status.textContent = 'Enter your RetroAchievements username.';
        user.focus();
        return;
      }
      if (!password.value) {
        status.textContent = 'Enter your RetroAchievements password.';
        password.focus();
        return;
      }
      var n = next();
      signingIn = true;
      status.textContent = 'Signing in to ' + SERVICE_HOST + '...';
      KZ7.backend.call('ra_login', {username: name, password: password.value})
          .then(
              function(answer) {
                signingIn = false;
                if (!current(n) || !dialog.el.isConnected) return;
                dialog.close();
                apply(answer, n, 'Signed in as ' + ((answer && answer.displayName) || name));
              },
              function(err) {
                signingIn = false;
                if (!current(n) || !dialog.el.isConnected) return;
                status.textContent = KZ7.errorText(err);
              });
    }

    [user, password].forEach(function(field) {
      field.addEventListener('keydown', function(e) {
        if (e.key === 'Enter') {
          e.preventDefault();
          e.stopPropagation();
          submit();
        }
      });
    });
    var form = h('form', {class: 'ra-form', on: {submit: function(e) { e.preventDefault(); }}}, [
      h('label', {class: 'field-label'}, [h('span', {text: 'Username'}), user]),
      h('label', {class: 'field-label'}, [h('span', {text: 'Password'}), password]), status
    ]);
    dialog = ui.openDialog({
      title: 'Sign in to RetroAchievements',
      text: 'Your password is sent once over HTTPS to ' + SERVICE_HOST +
          ' to obtain an API token. Only your username and token are stored.',
      body: form,
      buttons: [{label: 'Cancel'}, {label: 'Sign in', primary: true, closes: false, run: submit}]
    });
    root.setTimeout(function() {
      if (dialog.el.isConnected) user.focus();
    }, 20);
  }

  function signOut() {
    ui.openDialog({
      title: 'Sign out of RetroAchievements?',
      text: 'Your stored API token will be removed from this PC.',
      buttons: [
        {label: 'Cancel'}, {
          label: 'Sign out',
          primary: true,
          danger: true,
          run: function() {
            var n = next();
            KZ7.backend.call('ra_logout')
                .then(function(answer) { apply(answer, n, 'Signed out of RetroAchievements'); }, failed(n));
          }
        }
      ]
    });
  }

  function row(label, value) {
    return h('div', {class: 'row ra-row'},
             [h('div', {class: 'k'}, h('span', {class: 'label', text: label})), h('div', {class: 'ctl val', text: value})]);
  }

  function optionRow(option) {
    var on = state[option.key] === true;
    var toggle = h('button', {
      type: 'button',
      class: 'toggle' + (on ? ' on' : ''),
      role: 'switch',
      'aria-checked': on ? 'true' : 'false',
      'aria-label': option.label,
      data: {option: option.key},
      on: {click: function() { setOption(option.key); }}
    },
                   h('span', {class: 'track'}, h('span', {class: 'knob'})));
    var tip = KZ7.settingsRows.helpTip({id: 'ra-' + option.key, label: option.label, help: option.help});
    return h('div', {class: 'row', data: {row: 'ra-' + option.key}},
             [h('div', {class: 'k'}, [h('span', {class: 'label', text: option.label}), tip]), h('div', {class: 'ctl'}, toggle)]);
  }

  function achievementRow(entry) {
    var unlocked = entry.unlocked === true;
    var pill = entry.unlocked_hardcore === true ? 'Hardcore' : unlocked ? 'Unlocked' : 'Locked';
    return h('div', {class: 'ra-achievement' + (unlocked ? ' is-earned' : ''), tabindex: '0'}, [
      h('div', {class: 'ra-text'},
        [
          h('div', {class: 'ra-title'},
            [
              h('span', {text: entry.title || ''}),
              entry.type_label ? h('span', {class: 'ra-tag', text: entry.type_label}) : null
            ]),
          h('div', {class: 'ra-description', text: entry.description || ''})
        ]),
      h('div', {class: 'ra-side'},
        [
          h('span', {class: 'ra-points', text: number(entry.points) + ' pts'}),
          h('span', {class: 'ra-pill is-' + pill.toLowerCase(), text: pill})
        ])
    ]);
  }

  function gameSection(game) {
    var list = Array.isArray(game.achievements) ? game.achievements : [];
    return [
      h('h2', {class: 'section-head', text: game.title || GAME_TITLE}),
      row('Progress',
          'Unlocked ' + number(game.unlocked_achievements) + ' of ' + number(game.total_achievements) +
              ' achievements (' + number(game.unlocked_points) + ' / ' + number(game.total_points) + ' pts)'),
      h('div', {class: 'ra-list'}, list.map(achievementRow))
    ];
  }

  // The control that had the focus, found again in the redrawn tab.
  function focusKey() {
    var el = root.document.activeElement;
    if (!el || !content.contains(el)) return null;
    if (el === actionButton) return '.ra-head .btn';
    if (el.getAttribute('data-option')) return '.toggle[data-option="' + el.getAttribute('data-option') + '"]';
    return null;
  }

  function draw() {
    var refocus = focusKey();
    ui.clear(content);
    actionButton = h('button', {
      type: 'button',
      class: 'btn ' + (state.signedIn ? 'danger' : 'primary'),
      text: state.signedIn ? 'Sign out' : 'Sign in',
      on: {click: function() { (state.signedIn ? signOut : signIn)(); }}
    });
    var account = state.signedIn ?
        [
          row('Signed in as', state.displayName || state.username),
          row('Score', state.score + ' pts Hardcore  \u00b7  ' + state.scoreSoftcore + ' pts Softcore')
        ] :
        [row('Status', 'Not signed in')];
    ui.append(content, [
      h('div', {class: 'ra-head'},
        [
          h('div', {class: 'ra-head-text'},
            [
              h('h1', {class: 'content-title', text: 'Achievements'}),
              h('p', {
                class: 'note tab-note',
                text: 'Sign in with your RetroAchievements account to unlock achievements in-game and record them on ' +
                    SERVICE_HOST + '.'
              })
            ]),
          actionButton
        ]),
      h('h2', {class: 'section-head', text: 'Account'}), account,
      h('h2', {class: 'section-head', text: 'Session Options'}), OPTIONS.map(optionRow),
      state.signedIn && state.game ? gameSection(state.game) : null,
      state.signedIn && !state.achievementSet ?
          [h('h2', {class: 'section-head', text: GAME_TITLE}), h('p', {class: 'note ra-no-set', text: NO_SET})] :
          null
    ]);
    if (refocus) ui.focusQuietly(content.querySelector(refocus));
    host.entry(function() { return actionButton; });
    host.setHooks({x: function() { return state.signedIn ? refresh('Refreshed RetroAchievements status') : signIn(); }});
    host.hints([
      {key: 'A', label: 'Select'}, {key: 'X', label: state.signedIn ? 'Refresh' : 'Sign in'}, {key: 'B', label: 'Back'}
    ]);
  }

  draw();
  return refresh();
}

KZ7.registerTab('achievements', achievementsTab);
}(this));
