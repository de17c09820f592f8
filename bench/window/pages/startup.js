// Start-up's end, the same for every contender: when the page's load event fires, the page asks
// the runner for a loopback address, and the runner's clock stops when that request arrives.
// The program gets this script through its start-up's extra scripts; the others load a copy of
// the local page with it inline.
(function () {
  'use strict';
  if (window.top !== window) return;
  window.addEventListener('load', function () {
    fetch('https://panel.velmo.test/bench/loaded', {mode: 'no-cors', cache: 'no-store'});
  });
})();
