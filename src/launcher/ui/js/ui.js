// Shared page utilities: element builder, hint bar, notice, dialogs, help tips, dates, error text.
// Every element is built here and every text is set as text: no HTML is ever parsed from a string.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var TOAST_MS = 3200;
// A notice stays long enough to be read: about 60 ms a character beyond a second, at least
// 3200 ms; an error, which names what failed and the system's words for it, at least 8 s.
var READ_MS_PER_CHAR = 60;
var ERROR_MS = 8000;
var toastTimer = null;
var hintList = [];
var dialogCounter = 0;

function dataName(key) {
  return 'data-' + key.replace(/[A-Z]/g, function(c) { return '-' + c.toLowerCase(); });
}

function setAttr(el, name, value) {
  if (value === null || value === undefined || value === false) return;
  el.setAttribute(name, value === true ? '' : String(value));
}

function append(el, children) {
  if (children === null || children === undefined || children === false) return el;
  if (Array.isArray(children)) {
    children.forEach(function(c) { append(el, c); });
  } else if (typeof children === 'string' || typeof children === 'number') {
    el.appendChild(doc.createTextNode(String(children)));
  } else {
    el.appendChild(children);
  }
  return el;
}

function h(tag, props, children) {
  var el = doc.createElement(tag);
  Object.keys(props || {}).forEach(function(key) {
    var value = props[key];
    if (key === 'class') {
      if (value) el.className = value;
    } else if (key === 'text') {
      if (value !== null && value !== undefined) el.textContent = String(value);
    } else if (key === 'on') {
      Object.keys(value || {}).forEach(function(name) { el.addEventListener(name, value[name]); });
    } else if (key === 'data') {
      Object.keys(value || {}).forEach(function(d) { setAttr(el, dataName(d), value[d]); });
    } else {
      setAttr(el, key, value);
    }
  });
  return append(el, children);
}

function clear(el) {
  while (el && el.firstChild) el.removeChild(el.firstChild);
  return el;
}

// A screen that redraws behind an open dialog keeps its hands off the focus: the dialog
// holds it until it closes.
function focusQuietly(el) {
  if (!el || typeof el.focus !== 'function') return;
  var dialog = topDialog();
  if (dialog && !dialog.el.contains(el)) return;
  el.focus({preventScroll: true});
}

// The keyboard's own key for a pad button, where the keyboard has one: the hint bar names it
// while the keyboard is in use. A hint may name its own key (`keys`) for an action of its screen.
var KEYBOARD_KEYS = {A: 'Enter', B: 'Esc', 'LB RB': 'Q E'};

function hintKey(hint) {
  if (!KZ7.inputMode || KZ7.inputMode() !== 'keys') return hint.key;
  return hint.keys || KEYBOARD_KEYS[hint.key] || hint.key;
}

function setHints(list) {
  var bar = doc.getElementById('hints');
  if (!bar) return;
  hintList = list || [];
  clear(bar);
  hintList.forEach(function(hint) {
    var item =
        h('div', {class: 'hint' + (hint.run ? ' is-clickable' : '')},
          [h('span', {class: 'hint-key', text: hintKey(hint)}), h('span', {class: 'hint-label', text: hint.label})]);
    if (hint.run) {
      item.addEventListener('click', function() { hint.run(); });
    }
    bar.appendChild(item);
  });
  bar.classList.toggle('is-empty', !hintList.length);
}

// Names the keys of the hint bar for the input mode in use. Only the key texts change: a click
// that switched to the mouse still lands on its hint.
function redrawHints() {
  var keys = doc.querySelectorAll('#hints .hint-key');
  hintList.forEach(function(hint, i) {
    if (keys[i]) keys[i].textContent = hintKey(hint);
  });
}

function toastMs(text, isError) {
  return Math.max(isError ? ERROR_MS : TOAST_MS, 1000 + READ_MS_PER_CHAR * text.length);
}

function toast(text, isError) {
  var box = doc.getElementById('toast');
  if (!box) return;
  box.textContent = String(text);
  box.classList.toggle('is-error', !!isError);
  box.classList.add('is-shown');
  if (toastTimer) root.clearTimeout(toastTimer);
  toastTimer = root.setTimeout(dismissToast, toastMs(box.textContent, !!isError));
}

// Hides the notice now (a click on it, or its time is up).
function dismissToast() {
  var box = doc.getElementById('toast');
  if (toastTimer) root.clearTimeout(toastTimer);
  toastTimer = null;
  if (box) box.classList.remove('is-shown');
}

// Every failed command the page shows, it shows so: an error notice with the failure's text.
function showError(err) { toast(errorText(err), true); }

function errorText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string') return err.message;
  return String(err);
}

function topDialog() {
  var all = doc.querySelectorAll('.modal');
  if (!all.length) return null;
  return all[all.length - 1].kz7Dialog || null;
}

function openDialog(options) {
  var before = doc.activeElement;
  dialogCounter += 1;
  var titleId = 'dialog-title-' + dialogCounter;
  var closed = false;
  var handle = {};

  var actions = h('div', {class: 'modal-actions'});
  (options.buttons || []).forEach(function(b) {
    var cls = 'btn' + (b.primary ? ' primary' : '') + (b.danger ? ' danger' : '');
    actions.appendChild(h('button', {
      type: 'button',
      class: cls,
      text: b.label,
      'data-default': b.primary && !b.danger ? true : null,
      on: {
        click: function() {
          if (b.run) b.run(handle);
          if (b.closes !== false) handle.close();
        }
      }
    }));
  });

  var box = h('div', {class: 'modal-box' + (options.wide ? ' is-wide' : '')}, [
    h('h3', {id: titleId, class: 'modal-title', text: options.title}),
    options.text ? h('p', {class: 'modal-text', text: options.text}) : null, options.body || null, actions
  ]);
  var overlay = h('div', {class: 'modal', role: 'dialog', 'aria-modal': 'true', 'aria-labelledby': titleId}, box);

  handle.el = overlay;
  handle.close = function() {
    if (closed) return;
    closed = true;
    if (overlay.parentNode) overlay.parentNode.removeChild(overlay);
    if (options.onClose) options.onClose();
    if (before && before !== doc.body && doc.contains(before)) focusQuietly(before);
  };
  handle.back = function() {
    if (options.dismissable !== false) handle.close();
  };
  overlay.kz7Dialog = handle;

  doc.body.appendChild(overlay);
  // A question whose main button destroys something starts on the way out: Enter, Enter must
  // never delete.
  focusQuietly(
      overlay.querySelector('[data-default]:not([disabled])') ||
      overlay.querySelector('button:not(.danger):not([disabled])') || overlay.querySelector('button:not([disabled])'));
  return handle;
}

function setTipOpen(info, open) {
  info.classList.toggle('is-open', open);
  info.setAttribute('aria-expanded', open ? 'true' : 'false');
}

function closeTips(except) {
  var closedOne = false;
  Array.prototype.forEach.call(doc.querySelectorAll('.info.is-open'), function(info) {
    if (info === except) return;
    setTipOpen(info, false);
    closedOne = true;
  });
  return closedOne;
}

function toggleTip(info) {
  var open = !info.classList.contains('is-open');
  closeTips(info);
  setTipOpen(info, open);
}

function formatDate(iso) {
  if (!iso) return '';
  var date = new Date(iso);
  if (isNaN(date.getTime()) || !root.Intl || !root.Intl.DateTimeFormat) return iso;
  return new root.Intl
      .DateTimeFormat('en-GB', {day: 'numeric', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit'})
      .format(date);
}

// Runs fn now and every ms until the returned stop is called (a screen's poll).
function repeat(fn, ms) {
  fn();
  var timer = root.setInterval(fn, ms);
  return function() { root.clearInterval(timer); };
}

// A notice that stays long goes at a click on it.
doc.addEventListener('click', function(e) {
  if (e.target && e.target.id === 'toast') dismissToast();
});

// A press anywhere outside an open tip closes it.
doc.addEventListener('pointerdown', function(e) {
  var inside = e.target && e.target.closest ? e.target.closest('.info.is-open') : null;
  closeTips(inside);
}, true);

KZ7.errorText = errorText;
KZ7.ui = {
  h: h,
  append: append,
  clear: clear,
  focusQuietly: focusQuietly,
  setHints: setHints,
  redrawHints: redrawHints,
  toast: toast,
  dismissToast: dismissToast,
  showError: showError,
  openDialog: openDialog,
  topDialog: topDialog,
  closeTips: closeTips,
  toggleTip: toggleTip,
  formatDate: formatDate,
  repeat: repeat
};
}(this));
