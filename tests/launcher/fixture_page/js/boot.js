// A stand-in page: shows the launcher version and reports its first draw.
(function () {
  'use strict';
  const ipc = window.__VELORUM_IPC__;
  const line = document.getElementById('version');
  const ready = () => requestAnimationFrame(() => ipc.invoke('ui_ready', {}));
  if (!ipc) {
    line.textContent = 'No backend';
    return;
  }
  ipc.invoke('about_info', {}).then(
    (about) => { line.textContent = 'Launcher ' + about.version; ready(); },
    (error) => { line.textContent = String(error); line.className = 'error'; ready(); });
})();
