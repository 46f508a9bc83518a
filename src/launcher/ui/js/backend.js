// The command bridge. The launcher injects one global object before the page's scripts run:
//   invoke(command, args) -> Promise of the result, rejected with the error text
//   listen(event, callback)   callback gets the event record {event, payload}
// Its global name is set here and nowhere else. Commands are called only by the names of the
// command list (KZ7.COMMANDS, js/commands.js, made from the launcher's command table), and
// events are listened to only by the names of the event list (KZ7.EVENTS, js/events.js).
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

var BRIDGE_GLOBAL = '__VELORUM_BRIDGE__';

function bridge() {
  var b = root[BRIDGE_GLOBAL];
  return b && typeof b === 'object' ? b : null;
}

function isCommand(name) {
  return typeof name === 'string' && !!KZ7.COMMANDS && Object.prototype.hasOwnProperty.call(KZ7.COMMANDS, name);
}

function call(command, args) {
  if (!isCommand(command)) {
    // A name off the list is the page's own mistake: said loudly, never sent.
    var err = new Error('Unknown command ' + command);
    if (root.console) root.console.error(err.message);
    return Promise.reject(err);
  }
  var b = bridge();
  if (!b || typeof b.invoke !== 'function') {
    return Promise.reject(new Error('No backend for ' + command));
  }
  try {
    return Promise.resolve(b.invoke(command, args || {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

function isEvent(name) {
  return typeof name === 'string' && !!KZ7.EVENTS && Object.prototype.hasOwnProperty.call(KZ7.EVENTS, name);
}

// Listeners are never removed: a screen's handler checks that its screen is still shown.
function listen(eventName, handler) {
  if (!isEvent(eventName)) {
    // Like an unknown command: the page's own mistake, said loudly; the handler would never run.
    if (root.console) root.console.error('Unknown event ' + eventName);
    return;
  }
  var b = bridge();
  if (!b || typeof b.listen !== 'function') return;
  b.listen(eventName, function(record) { handler(record ? record.payload : undefined); });
}

KZ7.backend = {
  call: call,
  listen: listen,
  BRIDGE_GLOBAL: BRIDGE_GLOBAL
};
}(this));
