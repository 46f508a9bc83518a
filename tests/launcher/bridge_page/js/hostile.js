// Messages a hostile script could send straight to the channel, past the
// bridge: each must get an error answer, and the launcher must keep answering.
(async function () {
  'use strict';
  const ipc = window.__VELORUM_BRIDGE__;
  const channel = window.webkit.messageHandlers.velorum;
  const raw = (message) => channel.postMessage(message).then((reply) => reply, (error) => ({ rejected: String(error) }));
  const seen = {};
  const levels = 200000;
  seen.deep = await raw('{"cmd":"echo","args":{"value":' + '['.repeat(levels) + ']'.repeat(levels) + '}}');
  const objects = levels / 2;
  seen.deepObjects = await raw('{"cmd":"echo","args":' + '{"k":'.repeat(objects) + '0' + '}'.repeat(objects) + '}');
  seen.huge = await raw('{"cmd":"echo","args":{"text":"' + 'a'.repeat(2 * 1024 * 1024) + '"}}');
  const tree = [];
  let node = tree;
  for (let i = 0; i < 1000; ++i) { const next = []; node.push(next); node = next; }
  seen.notText = await raw({ cmd: 'echo', args: { tree } });
  seen.after = await ipc.invoke('echo', { still: 'here' }).then((value) => ({ ok: value }), (error) => ({ error }));
  await ipc.invoke('report', seen);
})();
