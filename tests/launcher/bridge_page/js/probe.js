// Drives the bridge through its cases and reports what it saw to the test.
(async function () {
  'use strict';
  const ipc = window.__VELORUM_BRIDGE__;
  const seen = { crlfLoaded: window.crlfLoaded === true };
  const settle = (p) => p.then((value) => ({ ok: value }), (error) => ({ error }));
  seen.echo = await settle(ipc.invoke('echo', { text: 'grüße "x"', n: 2 }));
  seen.noArgs = await settle(ipc.invoke('echo'));
  seen.failure = await settle(ipc.invoke('fail', {}));
  seen.forbidden = await settle(ipc.invoke('close_window', {}));
  seen.unhandled = await settle(ipc.invoke('unhandled', {}));
  const slow = await Promise.all([settle(ipc.invoke('slow', { id: 1 })), settle(ipc.invoke('slow', { id: 2 }))]);
  seen.slow = slow;
  seen.events = [];
  const unlisten = await ipc.listen('ping', (e) => seen.events.push(e));
  await ipc.invoke('emit_ping', {});
  await new Promise((resolve) => setTimeout(resolve, 300));
  unlisten();
  await ipc.invoke('emit_ping', {});
  await new Promise((resolve) => setTimeout(resolve, 300));
  const inline = document.createElement('script');
  inline.textContent = 'window.inlineRan = true;';
  document.body.appendChild(inline);
  seen.inlineRan = window.inlineRan === true;
  seen.bridgeWritable = (() => { try { window.__VELORUM_BRIDGE__ = null; } catch (e) { /* strict */ } return window.__VELORUM_BRIDGE__ === null; })();
  // Leaving the built-in page is refused: the bridge never reaches another page.
  const here = location.href;
  location.assign('about:blank');
  await new Promise((resolve) => setTimeout(resolve, 300));
  seen.stayed = location.href === here;
  await ipc.invoke('report', seen);
})();
