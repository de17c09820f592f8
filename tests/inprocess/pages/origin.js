// A granted shell command and the native commands that would leave a trace, from whatever
// document the window shows; the body of an async function whose value is the outcomes.
return {
  name: await attempt('shell:app|name'),
  available: await attempt('tts_available'),
  speak: await attempt('tts_speak', {text: 'origin ' + location.origin}),
  begin: await attempt('velmo_update_begin', {filename: 'trace.deb', total: 1}),
  // A name far over the length a refusal quotes is refused in a bounded form, wherever it is
  // refused.
  longName: await attempt('n'.repeat(100000) + 'tail', {data: 'x'.repeat(1 << 20)}),
  listen: await (async () => {
    try {
      await window.__VELMO_SHELL__.event.listen('velmo://update-progress', () => {});
      return {ok: true};
    } catch (error) {
      return {ok: false, value: error};
    }
  })(),
};
