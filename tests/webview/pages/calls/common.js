// Helpers shared by the page-call test pages.
function report(kind, data) {
  return fetch('/report', {method: 'POST', keepalive: true,
                           body: JSON.stringify(Object.assign({kind: kind, origin: location.origin}, data))});
}

// Calls a command and describes the outcome as {ok, value} without ever throwing.
async function attempt(cmd, args) {
  try {
    if (!window.__VELMO_SHELL__) return {ok: false, value: 'no page API'};
    return {ok: true, value: await window.__VELMO_SHELL__.invoke(cmd, args)};
  } catch (error) {
    return {ok: false, value: error};
  }
}
