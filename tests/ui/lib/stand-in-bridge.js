'use strict';
// The stand-in for the bridge the launcher injects. Runs in the page before its scripts
// (Playwright init script). Tests script the answers and read what the page called:
//   __stand.answers[name] = value | {error: text} | {hold: true}   (held calls wait for release)
//   __stand.calls: [{name, args}]       __stand.emit(event, payload)  (events of the list only)
//   __stand.release(name, index, value | {error})   answers a held call
//   __stand.violations: CSP violations seen by the document
//   __stand.refused: calls the launcher would refuse (every page test fails on one)
//   __stand.toasts: every notice shown, {text, error}, kept after it hid again
// Like the launcher's dispatcher, it takes only the commands of the page's command list
// (setup.commands, from js/commands.js, which a C++ test keeps equal to the dispatcher's table),
// each with every argument key of its list entry, of the JSON type given there. It also refuses
// a key the command does not take (the launcher ignores it; from the page it is a misspelt one).
function installStandInBridge(setup) {
  const stand = {
    answers: setup.answers || {},
    calls: [],
    held: [],
    listeners: {},
    violations: [],
    refused: [],
    toasts: [],
    emit(event, payload) {
      // The launcher sends only the events of its table (js/events.js): a test that sends
      // another would test a page the launcher never drives.
      if (setup.events && !Object.prototype.hasOwnProperty.call(setup.events, event)) {
        stand.refused.push(`event ${event} is not on the event list`);
        return;
      }
      (stand.listeners[event] || []).forEach((cb) => cb({event, id: 1, payload}));
    },
    callsOf(name) { return stand.calls.filter((c) => c.name === name); },
    release(name, index, answer) {
      const waiting = stand.held.filter((h) => h.name === name)[index];
      if (!waiting) throw new Error(`no held call ${name}#${index}`);
      waiting.done = true;
      if (answer && typeof answer === 'object' && 'error' in answer)
        waiting.reject(answer.error);
      else
        waiting.resolve(answer === undefined ? null : answer);
    }
  };
  const jsonType = (v) => {
    if (v === null) return 'null';
    if (Array.isArray(v)) return 'sequence';
    if (typeof v === 'number') return Number.isInteger(v) ? 'integer' : 'floating point';
    return typeof v === 'object' ? 'map' : typeof v;
  };
  const EXPECTED = {string: 'a string', boolean: 'a boolean'};
  // The launcher's own text for a call it refuses before any body runs, or null.
  const refusal = (name, args) => {
    const commands = setup.commands;
    if (!Object.prototype.hasOwnProperty.call(commands, name)) return `command ${name} not allowed on window main`;
    const given = args && typeof args === 'object' && !Array.isArray(args) ? args : {};
    const bad = (key, reason) => `invalid args \`${key}\` for command \`${name}\`: ${reason}`;
    for (const [key, type] of Object.entries(commands[name])) {
      if (!Object.prototype.hasOwnProperty.call(given, key)) return bad(key, `missing required key ${key}`);
      const value = given[key];
      if (type !== 'any' && typeof value !== type)
        return bad(key, `invalid type: ${jsonType(value)} \`${JSON.stringify(value)}\`, expected ${EXPECTED[type]}`);
    }
    const unknown = Object.keys(given).filter((k) => !Object.prototype.hasOwnProperty.call(commands[name], k));
    return unknown.length ? bad(unknown[0], 'not an argument of this command') : null;
  };
  const answerFor = (name) => {
    if (!Object.prototype.hasOwnProperty.call(stand.answers, name)) return {error: `unknown command ${name}`};
    return stand.answers[name];
  };
  window.__stand = stand;
  document.addEventListener('securitypolicyviolation', (e) => {
    stand.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  // A notice lasts 3.2 s, less than a round trip to a busy browser may take: keep each one shown.
  new MutationObserver((records) => {
    for (const r of records) {
      const box = r.target;
      if (box.id === 'toast' && box.classList.contains('is-shown'))
        stand.toasts.push({text: box.textContent, error: box.classList.contains('is-error')});
    }
  }).observe(document, {attributes: true, attributeFilter: ['class'], subtree: true});
  if (setup.noBridge) return;
  window[setup.global] = {
    invoke(name, args) {
      stand.calls.push({name, args: JSON.parse(JSON.stringify(args))});
      const refused = refusal(name, args);
      if (refused) {
        stand.refused.push(refused);
        return new Promise((resolve, reject) => setTimeout(() => reject(refused), 0));
      }
      const answer = answerFor(name);
      return new Promise((resolve, reject) => {
        if (answer && typeof answer === 'object' && answer.hold) {
          stand.held.push({name, resolve, reject, done: false});
          return;
        }
        // Answers arrive as queued callbacks, as the real bridge's do.
        setTimeout(() => {
          const a = answerFor(name);
          if (a && typeof a === 'object' && !Array.isArray(a) && 'error' in a)
            reject(a.error);
          else
            resolve(a === undefined ? null : JSON.parse(JSON.stringify(a)));
        }, 0);
      });
    },
    listen(event, callback) {
      (stand.listeners[event] = stand.listeners[event] || []).push(callback);
      return Promise.resolve(() => {});
    }
  };
}

module.exports = {installStandInBridge};
