// Loaded last by the soak build of the launcher: calls every command that only
// reads, one after another without end, beside the page's own work; and once
// a minute starts a game, waits until the launcher has it running, lets it
// play a few seconds (the stand-in game puts its save on the card), stops it
// and waits until the launcher has seen it end. The rounds, games and failures
// are kept on KZ7.soak for a look in the web inspector; bench/soak.py sees the
// loop in the launcher's processor time and counts the games in its log.
(function(root) {
'use strict';
var KZ7 = root.KZ7;
var READS = ['app_state', 'get_settings_table', 'about_info', 'get_controls', 'pad_status', 'saves_list',
             'replays_list', 'ra_status'];
var GAME_EVERY_MS = 60000;
var GAME_PLAY_MS = 5000;
var GAME_STATE_POLL_MS = 250;
var GAME_STATE_WAIT_MS = 30000;
var rounds = 0;
var failures = 0;
var games = {started: 0, ended: 0, failures: 0, last: ''};

function publish() { KZ7.soak = {rounds: rounds, failures: failures, games: games}; }

function round() {
  var at = 0;
  function next() {
    if (at === READS.length) {
      rounds += 1;
      publish();
      root.setTimeout(round, 20);
      return;
    }
    KZ7.backend.call(READS[at++]).catch(function() { failures += 1; }).then(next);
  }
  next();
}

// Resolves once app_state says the game is (or is no longer) running.
function gameRunning(wanted) {
  var begun = Date.now();
  return new Promise(function(resolve, reject) {
    function look() {
      KZ7.backend.call('app_state').then(function(state) {
        if (Boolean(state && state.game_running) === wanted) return resolve();
        if (Date.now() - begun > GAME_STATE_WAIT_MS)
          return reject(new Error(wanted ? 'the game never ran' : 'the game never ended'));
        root.setTimeout(look, GAME_STATE_POLL_MS);
      }, reject);
    }
    look();
  });
}

function gameCycle() {
  KZ7.backend.call('play')
      .then(function() { return gameRunning(true); })
      .then(function() {
        games.started += 1;
        return new Promise(function(resolve) { root.setTimeout(resolve, GAME_PLAY_MS); });
      })
      .then(function() { return KZ7.backend.call('stop_game'); })
      .then(function() { return gameRunning(false); })
      .then(function() { games.ended += 1; },
            function(err) {
              games.failures += 1;
              games.last = KZ7.errorText ? KZ7.errorText(err) : String(err);
            })
      .then(function() {
        publish();
        root.setTimeout(gameCycle, GAME_EVERY_MS);
      });
}

root.setTimeout(round, 1000);
root.setTimeout(gameCycle, GAME_EVERY_MS);
}(this));
