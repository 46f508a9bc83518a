// Spatial focus choice for the D-pad and the arrow keys: pure, no document access.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

// A candidate must lie clearly ahead of the origin, so elements on the same line never win.
var AHEAD_MIN = 0.5;
// Sideways offset counts double: a control straight below beats a nearer one far to the side.
var ACROSS_WEIGHT = 2;

var AXES = {
  right: {ahead: function(dx) { return dx; }, vertical: false},
  left: {ahead: function(dx) { return -dx; }, vertical: false},
  down: {ahead: function(dx, dy) { return dy; }, vertical: true},
  up: {ahead: function(dx, dy) { return -dy; }, vertical: true}
};

function centreOf(rect) { return {x: rect.left + rect.width / 2, y: rect.top + rect.height / 2}; }

function pickNext(rects, fromIndex, dir) {
  var axis = Object.prototype.hasOwnProperty.call(AXES, dir) ? AXES[dir] : null;
  if (!axis || fromIndex < 0 || fromIndex >= rects.length) return -1;
  var from = centreOf(rects[fromIndex]);
  var best = -1;
  var bestScore = Infinity;
  for (var i = 0; i < rects.length; i++) {
    if (i === fromIndex) continue;
    var c = centreOf(rects[i]);
    var dx = c.x - from.x;
    var dy = c.y - from.y;
    var ahead = axis.ahead(dx, dy);
    if (ahead <= AHEAD_MIN) continue;
    var across = axis.vertical ? dx : dy;
    var score = ahead + ACROSS_WEIGHT * Math.abs(across);
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  }
  return best;
}

KZ7.spatial = {
  pickNext: pickNext,
  centreOf: centreOf,
  AHEAD_MIN: AHEAD_MIN
};
}(this));
