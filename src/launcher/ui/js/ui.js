// Shared page utilities: element builder, hint bar, notice, dialogs, help tips, dates, error text.
// Every element is built here and every text is set as text: no HTML is ever parsed from a string.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};
var doc = root.document;

var TOAST_MS = 3200;
var toastTimer = null;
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

function setHints(list) {
  var bar = doc.getElementById('hints');
  if (!bar) return;
  clear(bar);
  (list || []).forEach(function(hint) {
    var item =
        h('div', {class: 'hint' + (hint.run ? ' is-clickable' : '')},
          [h('span', {class: 'hint-key', text: hint.key}), h('span', {class: 'hint-label', text: hint.label})]);
    if (hint.run) {
      item.addEventListener('click', function() { hint.run(); });
    }
    bar.appendChild(item);
  });
  bar.classList.toggle('is-empty', !(list && list.length));
}

function toast(text, isError) {
  var box = doc.getElementById('toast');
  if (!box) return;
  box.textContent = String(text);
  box.classList.toggle('is-error', !!isError);
  box.classList.add('is-shown');
  if (toastTimer) root.clearTimeout(toastTimer);
  toastTimer = root.setTimeout(function() {
    toastTimer = null;
    box.classList.remove('is-shown');
  }, TOAST_MS);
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
      'data-default': b.primary ? true : null,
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
  focusQuietly(
      overlay.querySelector('[data-default]:not([disabled])') || overlay.querySelector('button:not([disabled])'));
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
  toast: toast,
  showError: showError,
  openDialog: openDialog,
  topDialog: topDialog,
  closeTips: closeTips,
  toggleTip: toggleTip,
  formatDate: formatDate,
  repeat: repeat
};
}(this));
