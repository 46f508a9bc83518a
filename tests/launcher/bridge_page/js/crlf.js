// Stored with CR LF line ends on purpose.
window.crlfLoaded = true;
