'use strict';
// The stand-in for the bridge the launcher injects. Runs in the page before its scripts
// (Playwright init script). Tests script the answers and read what the page called:
//   __stand.answers[name] = value | {error: text} | {hold: true}   (held calls wait for release)
//   __stand.calls: [{name, args}]       __stand.emit(event, payload)
//   __stand.release(name, index, value | {error})   answers a held call
//   __stand.violations: CSP violations seen by the document
function installStandInBridge(setup) {
  const stand = {
    answers: setup.answers || {},
    calls: [],
    held: [],
    listeners: {},
    violations: [],
    emit(event, payload) { (stand.listeners[event] || []).forEach((cb) => cb({event, id: 1, payload})); },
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
  const answerFor = (name) => {
    if (!Object.prototype.hasOwnProperty.call(stand.answers, name)) return {error: `unknown command ${name}`};
    return stand.answers[name];
  };
  window.__stand = stand;
  document.addEventListener('securitypolicyviolation', (e) => {
    stand.violations.push(`${e.violatedDirective} ${e.blockedURI}`);
  });
  if (setup.noBridge) return;
  window[setup.global] = {
    invoke(name, args) {
      stand.calls.push({name, args: JSON.parse(JSON.stringify(args))});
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
