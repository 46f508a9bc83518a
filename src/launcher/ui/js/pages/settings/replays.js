// The Replays tab: every replay kept, import and delete.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

KZ7.registerTab('replays', KZ7.libraryTab('replays'));
}(this));
