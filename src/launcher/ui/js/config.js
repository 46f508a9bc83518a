// Build-time configuration: feature flags and the home slideshow.
(function(root) {
'use strict';
var KZ7 = root.KZ7 = root.KZ7 || {};

// A flag set to false removes its feature from navigation and hides its settings rows.
KZ7.features = {
  mods: false
};

// Must match the six bg-slide-N slot classes of the style sheet.
KZ7.config = {
  backgrounds: [
    'assets/backgrounds/bg-01.webp', 'assets/backgrounds/bg-02.webp', 'assets/backgrounds/bg-03.webp',
    'assets/backgrounds/bg-04.webp', 'assets/backgrounds/bg-05.webp', 'assets/backgrounds/bg-06.webp'
  ]
};
}(this));
