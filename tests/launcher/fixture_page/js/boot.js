// A stand-in page: shows the launcher version and reports its first draw.
(function () {
  'use strict';
  const ipc = window.__VELORUM_BRIDGE__;
  const line = document.getElementById('version');
  let readySent = false;
  const sendReady = () => {
    if (readySent) return;
    readySent = true;
    ipc.invoke('ui_ready', {}).catch(() => {});
  };
  // A hidden web view may never run animation frames, so a timer backs the frame up.
  const ready = () => {
    requestAnimationFrame(sendReady);
    setTimeout(sendReady, 250);
  };
  if (!ipc) {
    line.textContent = 'No backend';
    return;
  }
  // Only an answered about_info counts as a drawn page: the launcher's tests
  // rely on it.
  ipc.invoke('about_info', {}).then(
    (about) => { line.textContent = 'Launcher ' + about.version; ready(); },
    (error) => { line.textContent = String(error); line.className = 'error'; });
})();
