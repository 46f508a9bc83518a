// Setup screen: choose the disc image and follow the one-time setup by polling the launcher state.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var POLL_MS = 400;

var TEXTS = {
  done: {
    title: 'Ready',
    sub: 'Press Finish to open Velorum. Next time it opens straight to the home screen. ' +
        'You can move or delete the disc image you chose.'
  },
  files_missing: {
    title: 'Game files missing',
    sub: 'Choose your disc image again to copy the game files. Your saves and settings are kept.'
  },
  checking: {title: 'Setting up your game', sub: 'This only happens once. Keep Velorum open until it finishes.'},
  other: {title: 'Set up your game', sub: 'Choose your Trackfire disc image (.iso). This only happens once.'}
};

var STEPS = [
  {id: 'copying', label: 'Copying game files', detail: 'a copy of your disc image for Velorum'},
  {id: 'checking', label: 'Checking disc', detail: ''}, {id: 'preparing', label: 'Preparing game files', detail: ''},
  {id: 'renderer', label: 'Graphics renderer', detail: 'GSdx (kz7-gs) from GitHub'}
];

var RENDERER_DETAIL = {
  listing: 'finding the latest version',
  downloading: 'downloading',
  installing: 'installing',
  done: 'ready',
  failed: 'not installed, the game cannot start yet'
};

function amount(n, unit, size) { return (n / size).toFixed(1) + ' ' + unit; }

function bytesLine(done, total, unit, size) { return amount(done, unit, size) + ' of ' + amount(total, unit, size); }

function has(map, key) { return Object.prototype.hasOwnProperty.call(map, key); }

// The view of one setup snapshot: texts, rows and buttons; pure apart from the actions it names.
function setupView(s) {
  var state = s.state;
  var texts = has(TEXTS, state) ? TEXTS[state] : TEXTS.other;
  var disc = {num: '01', label: 'Disc', detail: '', value: '', valueClass: '', cls: ''};
  if (state === 'wrong_disc') {
    disc.detail = s.disc_name || '';
    disc.value = 'Not supported';
    disc.valueClass = 'bad';
  } else if (state === 'checking' || state === 'done') {
    disc.detail = s.disc_name || '';
    disc.value = '✓';
    disc.valueClass = 'ok';
    disc.cls = 'is-done';
  } else if (state === 'failed' && s.disc_name) {
    disc.detail = s.disc_name;
  } else {
    disc.detail = 'your Trackfire (USA) disc image';
    disc.value = '…';
    disc.cls = 'is-active';
  }
  var rows = [disc];
  if (state === 'needed' || state === 'checking' || state === 'done') {
    var current = -1;
    STEPS.forEach(function(step, i) {
      if (step.id === s.step) current = i;
    });
    STEPS.forEach(function(step, i) {
      var finished = state === 'done' || (state === 'checking' && current >= 0 && i < current);
      var active = state === 'checking' && i === current;
      var row = {
        num: '0' + (i + 2),
        label: step.label,
        detail: step.detail,
        value: '',
        valueClass: '',
        cls: finished ? 'is-done' :
            active    ? 'is-active' :
                        'wait',
        bytes: '',
        percent: null
      };
      if (finished) {
        row.value = '✓';
        row.valueClass = 'ok';
      }
      if (active) {
        var pct = Math.round((Number(s.progress) || 0) * 100);
        if (step.id === 'renderer') {
          row.detail = has(RENDERER_DETAIL, s.renderer_step) ? RENDERER_DETAIL[s.renderer_step] : step.detail;
          if (s.renderer_step === 'downloading') {
            row.percent = pct;
            if (s.bytes_total > 0) row.bytes = bytesLine(s.bytes_done, s.bytes_total, 'MB', 1e6);
          }
        } else {
          row.percent = pct;
          if (step.id === 'copying' && s.bytes_total > 0) row.bytes = bytesLine(s.bytes_done, s.bytes_total, 'GB', 1e9);
        }
        row.value = row.percent === null ? '…' : row.percent + '%';
      }
      if (step.id === 'renderer' && state === 'done' && s.note) {
        row.detail = RENDERER_DETAIL.failed;
        row.cls += ' is-attention';
      }
      rows.push(row);
    });
  }

  var buttons;
  var hints;
  var back = null;
  if (state === 'done') {
    buttons = [{label: 'Finish', primary: true, action: 'finish'}];
    hints = [{key: 'A', label: 'Finish', action: 'finish'}];
    back = 'finish';
  } else if (state === 'checking' && s.step !== 'renderer') {
    buttons = [{label: 'Cancel', action: 'cancel'}, {label: 'Working…', primary: true, disabled: true}];
    hints = [{key: 'B', label: 'Cancel', action: 'cancel'}];
    back = 'cancel';
  } else if (state === 'checking') {
    buttons = [{label: 'Working…', primary: true, disabled: true}];
    hints = [];
  } else if (state === 'failed') {
    // Without a disc name no file was taken (the computer was refused before the picker, as
    // without Vulkan): there is no other file to choose yet.
    buttons = (s.disc_name ? [{label: 'Try again', action: 'start'}] : []).concat([
      {label: s.disc_name ? 'Choose another file' : 'Choose disc image', primary: true, action: 'choose'}
    ]);
    hints = [{key: 'A', label: 'Select'}];
  } else if (state === 'wrong_disc') {
    buttons = [{label: 'Choose another file', primary: true, action: 'choose'}];
    hints = [{key: 'A', label: 'Choose disc image', action: 'choose'}];
  } else {
    buttons = [{label: 'Choose disc image', primary: true, action: 'choose'}];
    hints = [{key: 'A', label: 'Choose disc image', action: 'choose'}];
  }

  var showProblem = !!s.problem && state !== 'checking' && state !== 'done';
  return {
    title: texts.title,
    subtitle: texts.sub,
    rows: rows,
    problem: showProblem ? s.problem : '',
    notice: state === 'done' && s.note ? s.note : '',
    buttons: buttons,
    hints: hints,
    back: back
  };
}

function signature(s) {
  return [
    s.state, s.step, Math.round((Number(s.progress) || 0) * 100), s.renderer_step,
    Math.round((Number(s.bytes_done) || 0) / 1e6), s.problem, s.note, s.disc_name
  ].join('|');
}

function stepRow(row) {
  var h = KZ7.ui.h;
  var bar = null;
  if (row.percent !== null && row.percent !== undefined) {
    var fill = h('div', {class: 'bar-fill'});
    fill.style.width = Math.max(0, Math.min(100, row.percent)) + '%';
    bar = h('div', {class: 'bar'}, fill);
  }
  return h('li', {class: 'step ' + row.cls}, [
    h('span', {class: 'step-num', text: row.num}),
    h('div', {class: 'step-body'},
      [
        h('div', {class: 'step-line'},
          [
            h('span', {class: 'step-label', text: row.label}),
            row.detail ? h('span', {class: 'step-detail', text: row.detail}) : null
          ]),
        row.bytes ? h('div', {class: 'step-bytes', text: row.bytes}) : null, bar
      ]),
    h('span', {class: 'step-value' + (row.valueClass ? ' ' + row.valueClass : ''), text: row.value})
  ]);
}

// On a short window the step list scrolls; the running step, or the step that kept the game
// from starting, stays in view.
function keepActiveStepInView(list) {
  var active = list.querySelector('.step.is-active, .step.is-attention');
  if (!active) return;
  var bottom = active.offsetTop + active.offsetHeight;
  if (bottom > list.scrollTop + list.clientHeight) list.scrollTop = bottom - list.clientHeight;
}

function mountSetup(container) {
  var ui = KZ7.ui;
  var h = ui.h;
  var alive = true;
  var picking = false;
  var last = null;
  // Back follows the view drawn last.
  var hooks = {};
  var main = h('div', {class: 'setup-main'});
  var screen = h('div', {class: 'stage setup'}, [
    h('div', {class: 'cover-col'}, h('img', {class: 'cover', src: 'assets/cover-front.png', alt: 'Trackfire cover'})),
    main
  ]);
  container.appendChild(screen);

  var actions = {
    finish: function() { KZ7.go('#/home'); },
    choose: function() {
      if (picking) return;
      picking = true;
      KZ7.backend.call('setup_choose_disc')
          .then(
              function(disc) {
                picking = false;
                if (disc)
                  start();
                else
                  poll();
              },
              function() {
                // A refused file comes back through the snapshot with its reason.
                picking = false;
                poll();
              });
    },
    start: start,
    cancel: function() {
      KZ7.backend.call('setup_cancel').then(poll, function(err) { ui.toast(KZ7.errorText(err), true); });
    }
  };

  function start() {
    KZ7.backend.call('setup_start').then(poll, function(err) {
      ui.toast(KZ7.errorText(err), true);
      poll();
    });
  }

  function draw(view) {
    ui.clear(main);
    // With a notice under the steps the screen is drawn tighter, so that every row still fits.
    main.classList.toggle('has-notice', !!view.notice);
    ui.append(main, [
      h('img', {class: 'wordmark', src: 'assets/logo-kz7-white.png', alt: 'Trackfire'}),
      h('h1', {class: 'setup-title', text: view.title}), h('p', {class: 'setup-sub', text: view.subtitle}),
      h('ol', {class: 'steps'}, view.rows.map(stepRow)),
      h('div', {class: 'problem', role: 'alert', text: view.problem, hidden: !view.problem}),
      h('div', {class: 'notice-box', text: view.notice, hidden: !view.notice}),
      h('div', {class: 'setup-foot'}, view.buttons.map(function(b) {
        return h('button', {
          type: 'button',
          class: 'btn' + (b.primary ? ' primary' : ''),
          disabled: !!b.disabled,
          text: b.label,
          on: b.action ? {click: actions[b.action]} : null
        });
      }))
    ]);
    keepActiveStepInView(main.querySelector('.steps'));
    ui.setHints(view.hints.map(function(
        hint) { return {key: hint.key, label: hint.label, run: hint.action ? actions[hint.action] : null}; }));
    if (view.back)
      hooks.back = actions[view.back];
    else
      delete hooks.back;
  }

  function poll() {
    if (!alive) return;
    KZ7.backend.call('app_state')
        .then(
            function(snapshot) {
              if (!alive) return;
              var s = (snapshot && snapshot.setup) || {state: 'needed'};
              if (!s.state) s.state = 'needed';
              var sig = signature(s);
              if (last && last.sig === sig) return;
              var changed = !last || last.state !== s.state || last.step !== s.step;
              last = {sig: sig, state: s.state, step: s.step};
              var active = doc.activeElement;
              var hadFocus = !!active && screen.contains(active);
              var focusText = hadFocus ? active.textContent : null;
              draw(setupView(s));
              var enabled = Array.prototype.filter.call(
                  main.querySelectorAll('.setup-foot .btn'), function(b) { return !b.disabled; });
              var same = !changed && focusText !== null ?
                  enabled.filter(function(b) { return b.textContent === focusText; })[0] :
                  null;
              var target = same ||
                  ((changed || hadFocus) ?
                       enabled.filter(function(b) { return b.classList.contains('primary'); })[0] || enabled[0] :
                       null);
              if (target) ui.focusQuietly(target);
            },
            function(err) {
              if (alive) ui.toast(KZ7.errorText(err), true);
            });
  }

  var stopPolling = KZ7.ui.repeat(poll, POLL_MS);
  return {
    hooks: hooks,
    destroy: function() {
      alive = false;
      stopPolling();
    }
  };
}

KZ7.pages = KZ7.pages || {};
KZ7.pages.setup = {
  mount: mountSetup,
  view: setupView
};
}(this));
