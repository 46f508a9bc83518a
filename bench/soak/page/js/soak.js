// Loaded last by the soak build of the launcher: calls every command that only
// reads, one after another without end, beside the page's own work. The
// rounds and failures are kept on KZ7.soak for a look in the web inspector;
// bench/soak.py sees the loop in the launcher's processor time.
(function(root) {
'use strict';
var KZ7 = root.KZ7;
var READS = ['app_state', 'get_settings_table', 'about_info', 'get_controls', 'pad_status', 'saves_list',
             'replays_list', 'ra_status'];
var rounds = 0;
var failures = 0;

function round() {
  var at = 0;
  function next() {
    if (at === READS.length) {
      rounds += 1;
      KZ7.soak = {rounds: rounds, failures: failures};
      root.setTimeout(round, 20);
      return;
    }
    KZ7.backend.call(READS[at++]).catch(function() { failures += 1; }).then(next);
  }
  next();
}

root.setTimeout(round, 1000);
}(this));
