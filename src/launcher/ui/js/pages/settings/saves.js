// The Saves tab: the save library, the save of the next play, import and delete.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

KZ7.registerTab('saves', KZ7.libraryTab('saves'));
}(this));
