// The page's own vector drawing of a DualShock 2 style pad for the Controls tab:
// plain geometry, a body of cubic curves mirrored about the middle, sixteen
// focusable buttons each with a chip of what drives it, live input, and a
// nearest-button pick so every button has a large target. Styled by classes
// and presentation attributes only.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;
var NS = 'http://www.w3.org/2000/svg';
var model = KZ7.controlsModel;

var VIEW_BOX = '24 30 952 632';
var DPAD = {x: 220, y: 290};
var FACE = {x: 780, y: 290, spread: 62, r: 28};
var STICK = {y: 412, well: 64, cap: 38, travel: 24, x: {l3: 360, r3: 640}};
var PICK_RANGE = 120;
var CHIP_SPACING = 48;
var CHIP_GAP = 4;
var SMALL_WIDTH = 560;
var SMALL_SCALE = 1.35;
var FLASH_MS = 1400;

// Left half of the body from the top centre (500, 174): control 1, control 2, end.
var BODY_LEFT = [
  [[450, 174], [392, 164], [352, 150]], [[312, 136], [232, 128], [176, 134]], [[134, 139], [104, 160], [90, 192]],
  [[70, 240], [54, 318], [47, 394]], [[40, 472], [40, 546], [64, 594]], [[87, 638], [154, 652], [198, 621]],
  [[230, 598], [246, 556], [270, 524]], [[298, 498], [342, 490], [400, 492]], [[440, 493], [474, 498], [500, 498]]
];
var BODY_TOP = [500, 174];

// Centre (for picking), chip position and where the leader starts.
var LAYOUT = {
  l2: {center: [248, 82], chip: [116, 82], leader: [180, 82]},
  l1: {center: [248, 124], chip: [106, 128], leader: [170, 128]},
  r2: {center: [752, 82], chip: [884, 82], leader: [820, 82]},
  r1: {center: [752, 124], chip: [894, 128], leader: [830, 128]},
  dpad_up: {center: [220, 248], chip: [220, 186], leader: [220, 224]},
  dpad_down: {center: [220, 332], chip: [220, 394], leader: [220, 356]},
  dpad_left: {center: [178, 290], chip: [114, 290], leader: [154, 290]},
  dpad_right: {center: [262, 290], chip: [326, 290], leader: [286, 290]},
  triangle: {center: [780, 228], chip: [780, 164], leader: [780, 198]},
  cross: {center: [780, 352], chip: [780, 416], leader: [780, 382]},
  square: {center: [718, 290], chip: [654, 290], leader: [688, 290]},
  circle: {center: [842, 290], chip: [906, 290], leader: [872, 290]},
  select: {center: [412, 292], chip: [412, 248], leader: [412, 280]},
  start: {center: [588, 292], chip: [588, 248], leader: [588, 278]},
  l3: {center: [360, 412], chip: [360, 544], leader: [360, 484]},
  r3: {center: [640, 412], chip: [640, 544], leader: [640, 484]}
};

var SHOULDERS = {
  l2: {x: 180, y: 60, w: 136, h: 42, trigger: true},
  r2: {x: 684, y: 60, w: 136, h: 42, trigger: true},
  l1: {x: 170, y: 104, w: 156, h: 50},
  r1: {x: 674, y: 104, w: 156, h: 50}
};
var DPAD_TURN = {dpad_up: 0, dpad_right: 90, dpad_down: 180, dpad_left: 270};
var FACE_AT = {triangle: [0, -1], cross: [0, 1], square: [-1, 0], circle: [1, 0]};
var ARROW_TURN = {'↑': 0, '→': 90, '↓': 180, '←': 270};
var ARROW_PATH = 'M0 -9 L7.5 0 L2.6 0 L2.6 9 L-2.6 9 L-2.6 0 L-7.5 0 Z';
var DPAD_ARM = 'M-19 -14 L-19 -60 Q-19 -68 -11 -68 L11 -68 Q19 -68 19 -60 L19 -14 L0 2 Z';

var drawings = 0;

function el(tag, attrs, children) {
  var node = doc.createElementNS(NS, tag);
  Object.keys(attrs || {}).forEach(function(name) {
    var value = attrs[name];
    if (value === null || value === undefined || value === false) return;
    if (name === 'text') {
      node.textContent = String(value);
    } else {
      node.setAttribute(name, value === true ? '' : String(value));
    }
  });
  (children || []).forEach(function(child) {
    if (child) node.appendChild(child);
  });
  return node;
}

function clear(node) {
  while (node.firstChild) node.removeChild(node.firstChild);
}

function num(v) { return Math.round(v * 10) / 10; }

function pt(p) { return p[0] + ' ' + p[1]; }

function mirror(p) { return (1000 - p[0]) + ' ' + p[1]; }

function bodyPath() {
  var d = 'M' + pt(BODY_TOP);
  BODY_LEFT.forEach(function(seg) { d += ' C' + pt(seg[0]) + ' ' + pt(seg[1]) + ' ' + pt(seg[2]); });
  for (var k = BODY_LEFT.length - 1; k >= 0; k--) {
    var end = k > 0 ? BODY_LEFT[k - 1][2] : BODY_TOP;
    d += ' C' + mirror(BODY_LEFT[k][1]) + ' ' + mirror(BODY_LEFT[k][0]) + ' ' + mirror(end);
  }
  return d + ' Z';
}

function roundRect(cls, x, y, w, h, r) {
  return el('rect', {class: cls, x: x, y: y, width: w, height: h, rx: r, ry: r});
}

function circle(cls, cx, cy, r) { return el('circle', {class: cls, cx: cx, cy: cy, r: r}); }

// The symbol of a face button, drawn as strokes around (cx, cy).
function faceSymbol(id, cx, cy, size) {
  var k = size || 1;
  var cls = 'pad-symbol sym-' + id;
  if (id === 'triangle') {
    return el('path', {
      class: cls,
      d: 'M' + cx + ' ' + num(cy - 11 * k) + ' L' + num(cx + 10.5 * k) + ' ' + num(cy + 7 * k) + ' L' +
          num(cx - 10.5 * k) + ' ' + num(cy + 7 * k) + ' Z'
    });
  }
  if (id === 'circle') return circle(cls, cx, cy, num(10 * k));
  if (id === 'square') return roundRect(cls, num(cx - 8.5 * k), num(cy - 8.5 * k), num(17 * k), num(17 * k), 1);
  var a = num(8.5 * k);
  return el('path', {class: cls, d: 'M' + (cx - a) + ' ' + (cy - a) + ' L' + (cx + a) + ' ' + (cy + a) + ' M' +
      (cx + a) + ' ' + (cy - a) + ' L' + (cx - a) + ' ' + (cy + a)});
}

function arrow(cls, turn, x, y, scale) {
  return el('path', {
    class: cls,
    d: ARROW_PATH,
    transform: 'translate(' + x + ' ' + y + ') rotate(' + turn + ')' + (scale ? ' scale(' + scale + ')' : '')
  });
}

function keyWidth(text) { return Math.max(36, 18 + 11 * text.length); }

function chipWidth(label) {
  if (label.kind === 'key') return keyWidth(label.text);
  if (label.kind === 'menu') return 66;
  if (label.kind === 'bumper' || label.kind === 'trigger') return 46;
  return 34;
}

// One chip drawn for its label, centred on (0, 0).
function drawChip(node, label) {
  clear(node);
  var kind = label.kind;
  var textValue = label.text;
  var longText = textValue.length >= 4 && (kind === 'key' || kind === 'menu' || kind === 'bumper' || kind === 'trigger');
  node.setAttribute('class', 'chip chip-' + kind);
  if (kind === 'dpad') {
    node.appendChild(roundRect('chip-shape', -17, -17, 34, 34, 7));
  } else if (kind === 'key') {
    var w = keyWidth(textValue);
    node.appendChild(roundRect('chip-base', -w / 2, -12, w, 32, 7));
    node.appendChild(roundRect('chip-shape', -w / 2, -16, w, 32, 7));
  } else if (kind === 'menu') {
    node.appendChild(roundRect('chip-shape', -33, -15, 66, 30, 15));
  } else if (kind === 'bumper' || kind === 'trigger') {
    node.appendChild(roundRect('chip-shape', -23, -15, 46, 30, 15));
  } else {
    node.appendChild(circle('chip-shape', 0, 0, 17));
    if (kind === 'thumb') node.appendChild(circle('chip-ring', 0, 0, 13));
  }
  if (Object.prototype.hasOwnProperty.call(ARROW_TURN, textValue)) {
    node.appendChild(arrow('chip-arrow', ARROW_TURN[textValue], 0, 0));
  } else {
    var small = longText || kind === 'thumb';
    node.appendChild(el('text', {
      class: 'chip-text' + (small ? ' is-small' : ''),
      x: 0,
      y: kind === 'key' ? 0 : 0.5,
      'text-anchor': 'middle',
      'dominant-baseline': 'central',
      text: textValue
    }));
  }
}

function controlGroup(id, kind, parts) {
  var name = model.find(id) ? model.find(id).name : id;
  var press = el('g', {class: 'press'}, parts.press);
  var group = el('g', {
    class: 'pad-ctl pad-' + kind,
    'data-control': id,
    'data-focusable': true,
    tabindex: '0',
    role: 'button',
    'aria-label': name
  }, [el('title', {text: name}), parts.hit, parts.halo, press]);
  group.kz7Press = press;
  return group;
}

function shoulderControl(id, clipId) {
  var t = SHOULDERS[id];
  var cx = t.x + t.w / 2;
  var name = id.toUpperCase();
  var press = [roundRect('shoulder-tab', t.x, t.y, t.w, t.h, 16)];
  var level = null;
  if (t.trigger) {
    level = el('rect', {class: 'trigger-level', x: t.x, y: t.y + t.h, width: t.w, height: 0, 'clip-path': 'url(#' + clipId + ')'});
    press.push(level);
  }
  press.push(el('path', {class: 'shoulder-shine', d: 'M' + (t.x + 14) + ' ' + (t.y + 3) + ' L' + (t.x + t.w - 14) + ' ' + (t.y + 3)}));
  var caption = el('text', {
    class: 'pad-caption',
    x: cx,
    y: t.trigger ? t.y + t.h / 2 + 7 : t.y + 25,
    'text-anchor': 'middle',
    text: name
  });
  press.push(caption);
  var group = controlGroup(id, t.trigger ? 'trigger' : 'bumper', {
    hit: roundRect('pad-hit', t.x - 6, t.y - 12, t.w + 12, t.h + 16, 16),
    halo: roundRect('pad-halo', t.x - 5, t.y - 5, t.w + 10, t.h + 10, 20),
    press: press
  });
  group.kz7Level = level;
  group.kz7Caption = caption;
  group.kz7Tab = t;
  return group;
}

function dpadControl(id) {
  var turn = 'rotate(' + DPAD_TURN[id] + ' ' + DPAD.x + ' ' + DPAD.y + ')';
  var at = 'translate(' + DPAD.x + ' ' + DPAD.y + ')';
  return controlGroup(id, 'dpad', {
    hit: el('rect', {class: 'pad-hit', x: DPAD.x - 27, y: DPAD.y - 70, width: 54, height: 70, transform: turn}),
    halo: el('path', {class: 'pad-halo', d: DPAD_ARM, transform: turn + ' ' + at, 'stroke-width': 10}),
    press: [
      el('path', {class: 'dpad-arm', d: DPAD_ARM, transform: turn + ' ' + at}),
      el('path', {class: 'dpad-arrow', d: 'M0 -52 L7 -42 L-7 -42 Z', transform: turn + ' ' + at})
    ]
  });
}

function faceControl(id) {
  var cx = FACE.x + FACE_AT[id][0] * FACE.spread;
  var cy = FACE.y + FACE_AT[id][1] * FACE.spread;
  return controlGroup(id, 'face', {
    hit: circle('pad-hit', cx, cy, 38),
    halo: circle('pad-halo', cx, cy, 34),
    press: [
      circle('face-socket', cx, cy + 1.5, 30.5), circle('face-cap', cx, cy, FACE.r),
      el('path', {class: 'face-shine', d: 'M' + (cx - 19) + ' ' + (cy - 8) + ' A21 21 0 0 1 ' + (cx - 6) + ' ' + (cy - 20)}),
      faceSymbol(id, cx, cy)
    ]
  });
}

function menuControl(id) {
  var c = LAYOUT[id].center;
  var shape = id === 'select' ? roundRect('menu-key', 388, 285, 48, 14, 7)
                              : el('path', {class: 'menu-key', d: 'M578 281 L603 292 L578 303 Z'});
  return controlGroup(id, 'menu', {
    hit: el('rect', {class: 'pad-hit', x: c[0] - 32, y: c[1] - 29, width: 64, height: 58}),
    halo: roundRect('pad-halo', c[0] - 30, c[1] - 19, 60, 38, 19),
    press: [shape]
  });
}

function stickControl(id) {
  var cx = STICK.x[id];
  var cy = STICK.y;
  var trail = el('line', {class: 'stick-trail', x1: cx, y1: cy, x2: cx, y2: cy});
  var cap = el('g', {class: 'stick-cap', transform: 'translate(0 0)'}, [
    circle('stick-base', cx, cy, STICK.cap), circle('stick-grip', cx, cy, 33), circle('stick-top', cx, cy, 27),
    circle('stick-dot', cx, cy, 3.5),
    el('text', {class: 'pad-caption', x: cx, y: cy + 22, 'text-anchor': 'middle', text: id.toUpperCase()})
  ]);
  var group = controlGroup(id, 'stick', {
    hit: circle('pad-hit', cx, cy, 64),
    halo: circle('pad-halo', cx, cy, 71),
    press: [trail, cap]
  });
  group.kz7Trail = trail;
  group.kz7Cap = cap;
  group.kz7Centre = [cx, cy];
  return group;
}

function background(bodyD) {
  var layer = el('g', {class: 'pad-body'});
  layer.appendChild(el('path', {class: 'body-shadow', d: bodyD, transform: 'translate(0 8)'}));
  layer.appendChild(el('path', {class: 'body-fill', d: bodyD}));
  layer.appendChild(el('path', {class: 'body-sheen', d: bodyD}));
  layer.appendChild(el('path', {class: 'body-rim', d: bodyD}));
  [[DPAD.x, DPAD.y, 96], [FACE.x, FACE.y, 100]].forEach(function(d) {
    layer.appendChild(circle('dish-lip', d[0], d[1] + 2.5, d[2]));
    layer.appendChild(circle('dish', d[0], d[1], d[2]));
  });
  ['l3', 'r3'].forEach(function(id) {
    layer.appendChild(circle('stick-collar', STICK.x[id], STICK.y, STICK.well + 9));
    layer.appendChild(circle('stick-well', STICK.x[id], STICK.y, STICK.well));
  });
  layer.appendChild(circle('dpad-pivot', DPAD.x, DPAD.y, 12));
  return layer;
}

function decoration() {
  return el('g', {class: 'pad-prints'}, [
    el('text', {class: 'pad-print', x: 412, y: 326, 'text-anchor': 'middle', text: 'SELECT'}),
    el('text', {class: 'pad-print', x: 588, y: 326, 'text-anchor': 'middle', text: 'START'}),
    el('text', {class: 'pad-print', x: 500, y: 404, 'text-anchor': 'middle', text: 'ANALOG'}),
    circle('mode-button', 500, 374, 14), circle('mode-glow', 500, 340, 14), circle('mode-led', 500, 340, 4.5)
  ]);
}

function controllerSvg(options) {
  var opts = options || {};
  drawings += 1;
  var prefix = 'kz7pad' + drawings + '-';
  var bodyD = bodyPath();
  var svg = el('svg', {
    class: 'pad-svg',
    viewBox: VIEW_BOX,
    preserveAspectRatio: 'xMidYMid meet',
    role: 'group',
    'aria-label': 'DualShock 2 controller. Select a button to change what drives it.'
  });
  var defs = el('defs');
  ['l2', 'r2'].forEach(function(id) {
    var t = SHOULDERS[id];
    defs.appendChild(el('clipPath', {id: prefix + id}, [roundRect('', t.x, t.y, t.w, t.h, 16)]));
  });
  svg.appendChild(defs);

  var groups = {};
  var shoulders = el('g', {class: 'pad-shoulders'});
  ['l2', 'r2', 'l1', 'r1'].forEach(function(id) {
    groups[id] = shoulderControl(id, prefix + id);
    shoulders.appendChild(groups[id]);
  });
  svg.appendChild(shoulders);
  svg.appendChild(background(bodyD));

  var controls = el('g', {class: 'pad-controls'});
  ['dpad_up', 'dpad_right', 'dpad_down', 'dpad_left'].forEach(function(id) { groups[id] = dpadControl(id); });
  ['triangle', 'circle', 'cross', 'square'].forEach(function(id) { groups[id] = faceControl(id); });
  ['select', 'start'].forEach(function(id) { groups[id] = menuControl(id); });
  ['l3', 'r3'].forEach(function(id) { groups[id] = stickControl(id); });
  ['dpad_up', 'dpad_right', 'dpad_down', 'dpad_left', 'triangle', 'circle', 'cross', 'square', 'select', 'start',
   'l3', 'r3'].forEach(function(id) { controls.appendChild(groups[id]); });
  svg.appendChild(controls);
  svg.appendChild(decoration());

  var chipLayer = el('g', {class: 'pad-chips'});
  var badges = {};
  Object.keys(LAYOUT).forEach(function(id) {
    var spot = LAYOUT[id];
    var leader = el('line', {class: 'badge-leader', x1: spot.leader[0], y1: spot.leader[1], x2: spot.chip[0], y2: spot.chip[1]});
    var group = el('g', {class: 'badge', 'data-for': id}, [leader]);
    badges[id] = {group: group, nodes: [], labels: []};
    chipLayer.appendChild(group);
  });
  svg.appendChild(chipLayer);

  var selectedId = null;
  var lastLive = null;
  var small = false;
  var flashTimers = {};

  // Side by side, centred on the chip point, 48 apart or wider where two long keys meet;
  // a small drawing enlarges the whole row about that point.
  function placeChips(id) {
    var badge = badges[id];
    var spot = LAYOUT[id].chip;
    var n = badge.labels.length;
    var offsets = [0];
    for (var i = 1; i < n; i++) {
      var gap = (chipWidth(badge.labels[i - 1]) + chipWidth(badge.labels[i])) / 2 + CHIP_GAP;
      offsets.push(offsets[i - 1] + Math.max(CHIP_SPACING, gap));
    }
    var middle = n ? offsets[n - 1] / 2 : 0;
    badge.nodes.forEach(function(node, k) {
      var dx = k < n ? offsets[k] - middle : 0;
      node.setAttribute('transform', 'translate(' + spot[0] + ' ' + spot[1] + ')' +
          (small ? ' scale(' + SMALL_SCALE + ')' : '') + ' translate(' + num(dx) + ' 0)');
    });
  }

  function pick(id, how) {
    if (id && typeof opts.onPick === 'function') opts.onPick(id, how);
  }

  Object.keys(groups).forEach(function(id) {
    var group = groups[id];
    group.addEventListener('click', function(e) {
      e.stopPropagation();
      pick(id, e.isTrusted ? 'pointer' : 'activate');
    });
    group.addEventListener('keydown', function(e) {
      if (e.key !== 'Enter' && e.key !== ' ' && e.key !== 'Spacebar') return;
      e.preventDefault();
      e.stopPropagation();
      pick(id, 'activate');
    });
  });

  function nearest(clientX, clientY) {
    var matrix = svg.getScreenCTM ? svg.getScreenCTM() : null;
    if (!matrix) return null;
    var p = svg.createSVGPoint();
    p.x = clientX;
    p.y = clientY;
    var at = p.matrixTransform(matrix.inverse());
    var best = null;
    var bestDistance = PICK_RANGE;
    Object.keys(LAYOUT).forEach(function(id) {
      [LAYOUT[id].center, LAYOUT[id].chip].forEach(function(point) {
        var d = Math.hypot(point[0] - at.x, point[1] - at.y);
        if (d < bestDistance) {
          bestDistance = d;
          best = id;
        }
      });
    });
    return best;
  }

  // A press on the drawing keeps the focus where it is: the pick decides what gets it.
  svg.addEventListener('mousedown', function(e) { e.preventDefault(); });
  svg.addEventListener('click', function(e) { pick(nearest(e.clientX, e.clientY), 'pointer'); });

  function setSelected(id) {
    selectedId = id;
    Object.keys(groups).forEach(function(other) {
      groups[other].classList.toggle('is-selected', other === id);
      badges[other].group.classList.toggle('is-selected', other === id);
    });
  }

  function setCapturing(id) {
    Object.keys(groups).forEach(function(other) { groups[other].classList.toggle('is-capturing', other === id); });
    svg.classList.toggle('is-capturing', !!id);
  }

  function setBadges(list, mode) {
    (list || []).forEach(function(control) {
      var badge = badges[control.id];
      if (!badge) return;
      var labels;
      var unbound = false;
      if (mode === 'key') {
        var keys = control.keys || [];
        labels = keys.length ? keys.map(function(k) { return model.label('key:' + k); }) : [model.label(null)];
      } else {
        var first = null;
        (control.sources || []).some(function(source) {
          if (model.family(source) === mode) {
            first = source;
            return true;
          }
          return false;
        });
        unbound = !first;
        labels = [model.label(first)];
      }
      while (badge.nodes.length < labels.length) {
        var node = el('g', {class: 'chip'});
        badge.nodes.push(node);
        badge.group.appendChild(node);
      }
      badge.labels = labels;
      badge.nodes.forEach(function(node, i) {
        if (i < labels.length) {
          drawChip(node, labels[i]);
          node.removeAttribute('visibility');
        } else {
          node.setAttribute('visibility', 'hidden');
        }
      });
      placeChips(control.id);
      badge.group.classList.toggle('is-unbound', unbound);
      badge.group.classList.toggle('is-changed', control.is_default === false);
      badge.group.setAttribute('data-label', labels.map(function(l) { return l.text; }).join(' '));
    });
  }

  function liveKey(state) {
    if (!state) return '';
    return JSON.stringify([state.buttons, state.sticks]);
  }

  function setLive(state) {
    var key = liveKey(state);
    if (key === lastLive) return;
    lastLive = key;
    var buttons = (state && state.buttons) || {};
    var sticks = (state && state.sticks) || {};
    Object.keys(groups).forEach(function(id) {
      var b = buttons[id] || {value: 0, output: 0, pressed: false};
      var group = groups[id];
      group.classList.toggle('is-down', !!b.pressed);
      badges[id].group.classList.toggle('is-live', !!b.pressed);
      if (group.kz7Level) {
        var t = group.kz7Tab;
        var value = Math.min(1, Math.max(0, Number(b.value) || 0));
        var height = num(t.h * value);
        group.kz7Level.setAttribute('height', height);
        group.kz7Level.setAttribute('y', num(t.y + t.h - height));
        var filling = value > 0.005;
        group.kz7Caption.textContent = id.toUpperCase() + (filling ? ' · ' + Math.round(value * 100) + '%' : '');
        group.classList.toggle('is-filling', filling);
      }
    });
    [['l3', sticks.left], ['r3', sticks.right]].forEach(function(pair) {
      var group = groups[pair[0]];
      var s = pair[1] || {x: 0, y: 0};
      var dx = num((Number(s.x) || 0) * STICK.travel);
      var dy = num((Number(s.y) || 0) * STICK.travel);
      group.kz7Cap.setAttribute('transform', 'translate(' + dx + ' ' + dy + ')');
      group.kz7Trail.setAttribute('x2', num(group.kz7Centre[0] + dx));
      group.kz7Trail.setAttribute('y2', num(group.kz7Centre[1] + dy));
      group.classList.toggle('is-moved', Math.abs(Number(s.x) || 0) > 0.02 || Math.abs(Number(s.y) || 0) > 0.02);
    });
  }

  function flash(ids) {
    (ids || []).forEach(function(id) {
      var badge = badges[id];
      if (!badge) return;
      badge.group.classList.remove('is-flash');
      if (flashTimers[id]) root.clearTimeout(flashTimers[id]);
      root.requestAnimationFrame(function() {
        badge.group.classList.add('is-flash');
        flashTimers[id] = root.setTimeout(function() {
          flashTimers[id] = null;
          badge.group.classList.remove('is-flash');
        }, FLASH_MS);
      });
    });
  }

  function resized() {
    var width = svg.getBoundingClientRect().width;
    var next = width > 0 && width < SMALL_WIDTH;
    if (next === small) return;
    small = next;
    svg.classList.toggle('is-small', small);
    Object.keys(badges).forEach(placeChips);
  }
  if (root.ResizeObserver) new root.ResizeObserver(resized).observe(svg);

  return {
    svg: svg,
    groups: groups,
    badges: badges,
    selected: function() { return selectedId; },
    setSelected: setSelected,
    setCapturing: setCapturing,
    setBadges: setBadges,
    setLive: setLive,
    flash: flash,
    nearest: nearest
  };
}

// One button on its own, 64 x 64, for the side panel and the dialogs.
function glyph(id) {
  var svg = el('svg', {class: 'pad-glyph', viewBox: '0 0 64 64', 'aria-hidden': 'true'});
  if (FACE_AT[id]) {
    svg.appendChild(circle('face-cap', 32, 32, 26));
    svg.appendChild(faceSymbol(id, 32, 32, 1.3));
  } else if (Object.prototype.hasOwnProperty.call(DPAD_TURN, id)) {
    Object.keys(DPAD_TURN).forEach(function(arm) {
      svg.appendChild(el('path', {
        class: arm === id ? 'dpad-arm is-accent' : 'dpad-arm',
        d: DPAD_ARM,
        transform: 'translate(32 32) rotate(' + DPAD_TURN[arm] + ') scale(0.42)'
      }));
    });
  } else if (id === 'l3' || id === 'r3') {
    svg.appendChild(circle('stick-base', 32, 32, 26));
    svg.appendChild(circle('stick-grip', 32, 32, 21));
    svg.appendChild(el('text', {class: 'glyph-text', x: 32, y: 32, 'text-anchor': 'middle', 'dominant-baseline': 'central', text: id.toUpperCase()}));
  } else if (id === 'start') {
    svg.appendChild(el('path', {class: 'menu-key', d: 'M20 18 L48 32 L20 46 Z'}));
  } else if (id === 'select') {
    svg.appendChild(roundRect('menu-key', 10, 25, 44, 14, 7));
  } else if (SHOULDERS[id]) {
    svg.appendChild(roundRect('shoulder-tab', 4, 16, 56, 32, 12));
    svg.appendChild(el('text', {class: 'glyph-text', x: 32, y: 32, 'text-anchor': 'middle', 'dominant-baseline': 'central', text: id.toUpperCase()}));
  }
  return svg;
}

controllerSvg.glyph = glyph;
controllerSvg.LAYOUT = LAYOUT;
KZ7.controllerSvg = controllerSvg;
}(this));
