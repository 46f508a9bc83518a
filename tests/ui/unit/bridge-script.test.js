'use strict';
// The bridge script each window engine injects (src/launcher/webview/bridge_script.h), run as the
// page runs it, over each engine's message channel as the launcher answers it: calls resolve with
// their value or reject with their error text, each answer reaches its own call, and events reach
// the page's listeners. The WebView2 engine cannot run here; its channel is checked against the
// launcher's numbered replies ({"id", "ok", "value" | "error"}, message.h).
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const HEADER = path.join(__dirname, '../../../src/launcher/webview/bridge_script.h');

// The raw string constants of the header, by name.
function parts() {
  const text = fs.readFileSync(HEADER, 'utf8');
  const found = {};
  for (const m of text.matchAll(/inline constexpr std::string_view (k\w+) = R"JS\(([\s\S]*?)\)JS";/g)) found[m[1]] = m[2];
  return found;
}

const PARTS = parts();
const SCRIPTS = {
  webkit: PARTS.kHead + PARTS.kWebKitChannel + PARTS.kBody,
  webview2: PARTS.kHead + PARTS.kWebView2Channel + PARTS.kBody,
};

// A page with the engine's channel; `calls` holds what reached the launcher, each with its answer.
function page(engine) {
  const calls = [];
  const window = {};
  if (engine === 'webkit') {
    // WebKit resolves the message's promise with the launcher's reply object.
    window.webkit = {messageHandlers: {velorum: {postMessage(text) {
      return new Promise((resolve) => calls.push({text, answer: (reply) => resolve(reply)}));
    }}}};
  } else {
    // WebView2's messages have no reply; the launcher posts the numbered reply, which arrives
    // as a message event with the parsed object.
    const listeners = [];
    window.chrome = {webview: {
      addEventListener(type, callback) { if (type === 'message') listeners.push(callback); },
      postMessage(message) {
        const space = message.indexOf(' ');
        const id = Number(message.slice(0, space));
        calls.push({text: message.slice(space + 1), answer: (reply) => {
          for (const l of listeners) l({data: JSON.parse(JSON.stringify({id, ...reply}))});
        }});
      },
      post(data) { for (const l of listeners) l({data}); },
    }};
  }
  const context = vm.createContext({window, console, JSON, Promise, Map, Object, String});
  vm.runInContext(SCRIPTS[engine], context, {filename: `${engine}-bridge.js`});
  return {bridge: window.__VELORUM_BRIDGE__, calls, window, context};
}

test('the header holds both engines\' scripts around one shared body', () => {
  for (const name of ['kHead', 'kWebKitChannel', 'kWebView2Channel', 'kBody']) assert.ok(PARTS[name], name);
  assert.match(PARTS.kWebKitChannel, /^ {2}const channel = /);
  assert.match(PARTS.kWebView2Channel, /^ {2}const channel = /);
});

for (const engine of Object.keys(SCRIPTS)) {
  test(`${engine}: calls carry the command and its arguments and settle with the answer`, async () => {
    const {bridge, calls} = page(engine);
    const played = bridge.invoke('play', {disc: 'x'});
    const state = bridge.invoke('app_state');
    const failed = bridge.invoke('setup_start', {});
    assert.deepEqual(calls.map((c) => JSON.parse(c.text)),
                     [{cmd: 'play', args: {disc: 'x'}}, {cmd: 'app_state', args: {}}, {cmd: 'setup_start', args: {}}]);
    // Answered out of order, as long commands are.
    calls[2].answer({ok: false, error: 'no disc'});
    calls[1].answer({ok: true, value: {ready: true}});
    calls[0].answer({ok: true, value: null});
    assert.deepEqual(JSON.parse(JSON.stringify(await state)), {ready: true});
    assert.equal(await played, null);
    await assert.rejects(failed, (e) => e === 'no disc');
  });

  test(`${engine}: events reach the listeners until they stop listening`, async () => {
    const {bridge, window} = page(engine);
    const heard = [];
    const stop = await bridge.listen('game-state', (e) => heard.push(e.payload.running));
    await bridge.listen('other', () => heard.push('other'));
    bridge.__dispatch('game-state', {running: true});
    bridge.emit('game-state', {running: false});
    stop();
    bridge.__dispatch('game-state', {running: true});
    assert.deepEqual(heard, [true, false]);
    // The bridge cannot be replaced or changed by the page.
    assert.ok(Object.isFrozen(bridge));
    assert.equal(Object.keys(bridge).includes('__dispatch'), false);
    assert.equal(Object.getOwnPropertyDescriptor(window, '__VELORUM_BRIDGE__').writable, false);
  });

  test(`${engine}: a second injection keeps the first bridge`, () => {
    const {bridge, window, context} = page(engine);
    vm.runInContext(SCRIPTS[engine], context);
    assert.equal(window.__VELORUM_BRIDGE__, bridge);
  });
}

test('webview2: messages that answer no waiting call are ignored', async () => {
  const {bridge, calls, window} = page('webview2');
  const call = bridge.invoke('ui_ready');
  window.chrome.webview.post({id: 999, ok: true, value: 'stray'});
  window.chrome.webview.post('not a reply');
  window.chrome.webview.post(null);
  calls[0].answer({ok: true, value: 'mine'});
  assert.equal(await call, 'mine');
  // The same id again settles nothing twice.
  calls[0].answer({ok: false, error: 'late'});
  assert.equal(await call, 'mine');
  assert.match(calls[0].text, /^\{"cmd":"ui_ready"/);
});
