// Reports what the page sees to the test, with this document's own id, so that a test can tell a
// new document from the old one.
const doc = Math.random().toString(36).slice(2);
function report(kind, extra) {
  fetch('/report', {method: 'POST', body: JSON.stringify(Object.assign(
    {kind, doc, search: location.search, width: innerWidth, height: innerHeight}, extra || {}))});
}
addEventListener('pageshow', (e) => report('shown', {persisted: e.persisted}));
addEventListener('resize', () => report('resize'));
