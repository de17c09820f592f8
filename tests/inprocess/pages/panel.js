// What the panel page's own script does with the page API once it has loaded (panel.html); the
// body of an async function whose value is what it saw.
const out = {early: window.early, prototypeOpen: window.prototypeOpen};
out.queries = {
  name: await attempt('shell:app|name'),
  version: await attempt('shell:app|version'),
  identifier: await attempt('shell:app|identifier'),
};
out.refused = [];
for (const name of ['TTS_STOP', 'tts_stop ', ' tts_stop', 'tts_sto', 'tts_stop\u0000x', 'nope',
                    'shell:window|set_title', '']) {
  out.refused.push([name, await attempt(name, {})]);
}
out.args = {
  speakNoText: await attempt('tts_speak', {}),
  speakNullText: await attempt('tts_speak', {text: null}),
  speakStringRate: await attempt('tts_speak', {text: 'x', rate: '2'}),
  beginFraction: await attempt('velmo_update_begin', {filename: 'a.deb', total: 1.5}),
  beginBytes: await attempt('velmo_update_begin', new Uint8Array([1, 2, 3])),
  stopBytes: await attempt('tts_stop', new Uint8Array([1, 2, 3]).buffer),
  availableArray: await attempt('tts_available', [1, 2]),
};

// Arguments that JSON cannot write are refused for that, not for a key they seem to lack.
let deep = 'a.deb';
for (let i = 0; i < 100000; i++) deep = {filename: deep};
const cycle = {filename: 'a.deb'};
cycle.self = cycle;
out.unsendable = {
  deep: await attempt('velmo_update_begin', deep),
  bigint: await attempt('velmo_update_begin', {filename: 'a.deb', total: 10n}),
  cycle: await attempt('velmo_update_begin', cycle),
};

// The global cannot be replaced or redefined by the page.
try { window.__VELMO_SHELL__ = {invoke: () => Promise.resolve('fake')}; } catch (e) {}
try { Object.defineProperty(window, '__VELMO_SHELL__', {value: {}}); out.redefined = true; }
catch (e) { out.redefined = false; }
out.stillReal = await attempt('shell:app|name');

// A burst of calls is answered once each, in the order they were made.
const order = [];
await Promise.all(Array.from({length: 60}, (_, i) =>
  window.__VELMO_SHELL__.invoke(i % 2 ? 'shell:app|version' : 'nope' + i, {})
    .then(() => order.push(i), () => order.push(i))));
out.burstOrder = order;

// Events reach listeners before the answer of the call that emitted them.
const seen = [];
const unlisten = await window.__VELMO_SHELL__.event.listen('velmo://update-progress',
    (e) => seen.push(['event', e.payload]));
await window.__VELMO_SHELL__.invoke('velmo_update_begin', {filename: 'order.deb', total: 4});
for (const data of ['QUI=', 'Q0Q=']) {
  const received = await window.__VELMO_SHELL__.invoke('velmo_update_chunk', {data});
  seen.push(['answer', received]);
}
await unlisten();
await window.__VELMO_SHELL__.invoke('velmo_update_chunk', {data: 'RQ=='});
seen.push(['after-unlisten']);
out.events = seen;

// No second window: window.open gives nothing and links with a target stay put.
let opened;
try { opened = window.open('https://panel.velmo.test/calls/origin.html', '_blank'); } catch (e) {}
out.openResult = opened === null || opened === undefined ? 'none' : 'window';
const link = document.createElement('a');
link.href = 'https://panel.velmo.test/calls/origin.html';
link.target = '_blank';
document.body.appendChild(link);
link.click();

// Geolocation is the web view's own, permitted here: a denial would be code 1.
out.geolocation = await new Promise((resolve) => {
  if (!navigator.geolocation) return resolve('absent');
  navigator.geolocation.getCurrentPosition(() => resolve('position'),
    (error) => resolve(error.code), {timeout: 3000});
});
return out;
