// The offline-recovery row: runs in every top-level document of one window. The shell's notice
// reports itself over plain http, which stays up while the panel's https server is down, so that
// the runner knows the window met the outage; the panel page reports its own load. `run` tells
// the windows apart, as several wait out the same outage side by side.
(function () {
  'use strict';
  if (window.top !== window) return;
  const run = __PARAMS__.run;
  window.addEventListener('load', function () {
    const notice = document.querySelector('meta[name="velmo-notice"]');
    if (!notice) return;
    fetch('http://panel.velmo.test/bench/notice?run=' + run + '&notice=' +
              encodeURIComponent(notice.content), {mode: 'no-cors', cache: 'no-store'});
  });
})();
