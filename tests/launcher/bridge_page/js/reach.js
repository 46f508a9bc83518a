// What the page can reach outside itself: requests (the bridge needs none),
// a script served as plain text, and storage that would outlive the run.
(async function () {
  'use strict';
  const ipc = window.__VELORUM_BRIDGE__;
  const seen = { violations: [] };
  document.addEventListener('securitypolicyviolation', (e) => {
    seen.violations.push({ uri: e.blockedURI, directive: e.effectiveDirective });
  });
  const outcome = (promise) => promise.then(() => 'answered', () => 'refused');
  seen.get = await outcome(fetch('http://ipc.localhost/probe'));
  seen.post = await outcome(fetch('http://ipc.localhost/probe', { method: 'POST', body: 'x' }));
  seen.ownFile = await outcome(fetch('js/reach.js'));
  seen.sniffed = await new Promise((resolve) => {
    const script = document.createElement('script');
    script.src = 'assets/sniff.txt';
    script.onload = () => resolve(window.sniffed === true);
    script.onerror = () => resolve(false);
    document.body.appendChild(script);
  });
  try {
    localStorage.setItem('kept', 'x'.repeat(4096));
    seen.localStorage = localStorage.getItem('kept') !== null;
  } catch (e) {
    seen.localStorage = String(e);
  }
  seen.indexedDB = await new Promise((resolve) => {
    try {
      const open = indexedDB.open('probe', 1);
      open.onupgradeneeded = () => open.result.createObjectStore('s');
      open.onerror = () => resolve('refused');
      open.onsuccess = () => {
        const tx = open.result.transaction('s', 'readwrite');
        tx.objectStore('s').put('v'.repeat(4096), 'k');
        tx.oncomplete = () => resolve('stored');
        tx.onerror = () => resolve('refused');
      };
    } catch (e) {
      resolve(String(e));
    }
  });
  await new Promise((resolve) => setTimeout(resolve, 300));
  await ipc.invoke('report', seen);
})();
