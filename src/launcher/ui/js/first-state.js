// The boot's state snapshot, asked for as soon as the bridge is there, while the other scripts
// load. With its answer back when the router runs, the first screen is drawn before the page's
// first frame; drawn after it, the first-draw signal waits for that frame's compositing.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
KZ7.firstState = KZ7.backend.call('app_state');
// The router takes a failure from here; until it runs, a refusal is not an unhandled one.
KZ7.firstState.catch(function() {});
}(this));
