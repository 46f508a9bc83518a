// The events the launcher sends, each with whether the page listens to it (the others it
// follows by polling app_state). KZ7.backend.listen refuses any other name.
// Made from the event table of src/launcher/events.cpp; after a change there, run
//   build/linux/tools/page_contract/page_contract events > src/launcher/ui/js/events.js
// The test page_event_list fails while the two differ.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

KZ7.EVENTS = {
  "close-confirm": true,
  "game-state": true,
  "pad-live": true,
  "pad-nav": true,
  "pad-status": true,
  "renderer-progress": true,
  "renderer-switched": true,
  "setup-finished": false,
  "setup-progress": false,
  "update-available": true,
  "update-finished": true
};
}(this));
