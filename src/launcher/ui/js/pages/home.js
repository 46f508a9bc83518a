// Home screen: the slideshow, the logo, Play (or Running with Stop) and the Settings button.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var POLL_MS = 1000;
var SLOTS = 6;
var SLIDE_MS = 12000;
var SVG_NS = 'http://www.w3.org/2000/svg';

function svg(tag, attrs, children) {
  var el = doc.createElementNS(SVG_NS, tag);
  Object.keys(attrs).forEach(function(k) { el.setAttribute(k, attrs[k]); });
  (children || []).forEach(function(c) { el.appendChild(c); });
  return el;
}

// A 24-unit gear drawn as an outline.
function gearIcon() {
  var teeth = [];
  for (var i = 0; i < 8; i++) {
    teeth.push(
        svg('rect',
            {x: '10.6', y: '1.6', width: '2.8', height: '4', rx: '0.8', transform: 'rotate(' + i * 45 + ' 12 12)'}));
  }
  return svg(
      'svg', {
        class: 'gear',
        viewBox: '0 0 24 24',
        width: '24',
        height: '24',
        'aria-hidden': 'true',
        fill: 'none',
        stroke: 'currentColor',
        'stroke-width': '1.6',
        'stroke-linejoin': 'round'
      },
      [svg('circle', {cx: '12', cy: '12', r: '6.6'}), svg('circle', {cx: '12', cy: '12', r: '2.6'})].concat(teeth));
}

function mountHome(container) {
  var ui = KZ7.ui;
  var h = ui.h;
  var alive = true;
  var running = false;
  // A poll answered while Play is under way predates the start; it must not bring Play back.
  var starting = false;

  var slides = (KZ7.config.backgrounds || []).slice(0, SLOTS).map(function(src, i) {
    return h('img', {class: 'bg-slide bg-slide-' + (i + 1), src: src, alt: ''});
  });
  var version = h('div', {class: 'home-version'});
  var play = h('button', {type: 'button', class: 'play', text: 'Play'});
  var stop = h('button', {type: 'button', class: 'btn stop', text: 'Stop'});
  var settings =
      h('button', {type: 'button', class: 'play play-square', 'aria-label': 'Settings', title: 'Settings'}, gearIcon());
  var screen = h('div', { class: 'stage home' }, [
      h('div', { class: 'art', 'aria-hidden': 'true' }, [slides, h('div', { class: 'shade' })]),
      version,
      h('div', { class: 'home-block' }, [
        h('img', { class: 'home-logo', src: 'assets/logo-kz7-white.png', alt: 'Trackfire' }),
        h('div', { class: 'home-actions' }, [
          play,
          h('div', { class: 'running' }, [
            h('span', { class: 'dot', 'aria-hidden': 'true' }),
            h('span', { class: 'running-label', text: 'Running' }),
            stop
          ]),
          settings
        ])
      ])
    ]);
  container.appendChild(screen);
  doc.body.classList.add('is-home');

  function setRunning(on) {
    running = on;
    screen.classList.toggle('is-running', on);
  }

  function startGame() {
    if (running) return;
    setRunning(true);
    starting = true;
    KZ7.backend.call('play').then(
        function() { starting = false; },
        function(err) {
          starting = false;
          if (!alive) return;
          setRunning(false);
          ui.showError(err);
          // The game files may have gone missing: the setup screen takes over then.
          KZ7.backend.call('app_state')
              .then(
                  function(snapshot) {
                    var setup = snapshot && snapshot.setup;
                    if (alive && (!setup || setup.state !== 'done')) KZ7.go('#/setup');
                  },
                  function() {});
        });
  }

  function openSettings() { KZ7.go('#/settings/graphics'); }

  function poll() {
    KZ7.backend.call('app_state')
        .then(
            function(snapshot) {
              if (alive && snapshot && !starting) setRunning(snapshot.game_running === true);
            },
            function() {});
  }

  play.addEventListener('click', startGame);
  settings.addEventListener('click', openSettings);
  stop.addEventListener('click', function() {
    KZ7.backend.call('stop_game').then(function() {
      if (alive) setRunning(false);
    }, ui.showError);
  });

  ui.setHints([{key: 'A', label: 'Play', run: startGame}, {key: 'Y', label: 'Settings', run: openSettings}]);

  KZ7.backend.call('about_info')
      .then(
          function(info) {
            if (alive && info && info.version) version.textContent = 'Velorum ' + info.version;
          },
          function() {});
  var stopPolling = KZ7.ui.repeat(poll, POLL_MS);

  // The next picture comes on every 12 s; the one before fades out behind it (its animation runs a
  // little past the beat) and then leaves the drawing, as does any older one a paused animation
  // left on (while the window is hidden).
  var shownSlide = -1;
  function nextSlide() {
    var before = shownSlide;
    shownSlide = (shownSlide + 1) % slides.length;
    slides.forEach(function(slide, i) {
      if (i !== before || i === shownSlide) slide.classList.remove('is-on');
    });
    var slide = slides[shownSlide];
    void slide.offsetWidth;  // a picture shown again starts its animation over
    slide.classList.add('is-on');
  }
  slides.forEach(function(slide) {
    slide.addEventListener('animationend', function() {
      if (slide !== slides[shownSlide]) slide.classList.remove('is-on');
    });
  });
  var stopSlides = slides.length ? KZ7.ui.repeat(nextSlide, SLIDE_MS) : function() {};

  return {
    hooks: {start: startGame, y: openSettings},
    destroy: function() {
      alive = false;
      stopPolling();
      stopSlides();
      doc.body.classList.remove('is-home');
    }
  };
}

KZ7.pages = KZ7.pages || {};
KZ7.pages.home = {
  mount: mountHome
};
}(this));
