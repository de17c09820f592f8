// Runs in the local page of the channel benchmark. The bench binary writes its mode in place
// of the marker below: "channel", or "<total MiB>:<piece MiB>" for a streamed update.
(function () {
  if (window.top !== window) return;
  const shell = () => window['@PAGE_GLOBAL@'];
  const now = () => performance.now();

  function base64Piece(bytes) {
    const raw = new Uint8Array(bytes);
    for (let i = 0; i < raw.length; i++) raw[i] = (i * 2654435761) >>> 24;
    let text = '';
    const step = 0x8000;
    for (let i = 0; i < raw.length; i += step) {
      text += String.fromCharCode.apply(null, raw.subarray(i, i + step));
    }
    return btoa(text);
  }

  // Times two calls in alternation, so that neither pays alone for the page's heap growing or
  // for the machine warming up. Returns the seconds spent in each.
  async function alternate(count, first, second) {
    let a = 0, b = 0;
    for (let i = 0; i < count; i++) {
      let start = now();
      await first(i);
      a += now() - start;
      start = now();
      await second(i);
      b += now() - start;
    }
    return [a / 1000, b / 1000];
  }

  async function trivial() {
    const n = 3000;
    const [permitted, echo] = await alternate(n, () => shell().invoke('shell:app|version'),
                                              () => shell().invoke('bench_echo', {}));
    return {calls: n, permittedPerSecond: n / permitted, echoPerSecond: n / echo};
  }

  async function bigString() {
    const piece = 'A'.repeat(8 * 1024 * 1024);
    const n = 16;
    await shell().invoke('velmo_update_begin', {filename: 'bench.deb', total: 0});
    const mb = (seconds) => (n * piece.length) / seconds / 1e6;
    const [chunk, echo] = await alternate(n, () => shell().invoke('velmo_update_chunk', {data: piece}),
                                          () => shell().invoke('bench_echo', {data: piece}));
    return {pieces: n, pieceBytes: piece.length, chunkMBps: mb(chunk), echoMBps: mb(echo)};
  }

  async function update(totalBytes, pieceBytes) {
    const piece = base64Piece(pieceBytes);
    const n = Math.floor(totalBytes / pieceBytes);
    await shell().invoke('velmo_update_begin', {filename: 'bench.AppImage', total: n * pieceBytes});
    let events = 0;
    await shell().event.listen('velmo://update-progress', () => { events++; });
    const [seconds, echo] = await alternate(n, () => shell().invoke('velmo_update_chunk', {data: piece}),
                                            () => shell().invoke('bench_echo', {data: piece}));
    return {pieces: n, pieceBytes, events, updateMBps: (n * pieceBytes) / seconds / 1e6,
            echoMBps: (n * pieceBytes) / echo / 1e6};
  }

  window.addEventListener('load', async () => {
    const mode = '%MODE%';
    const out = {mode};
    try {
      if (mode === 'channel') {
        out.trivial = await trivial();
        out.bigString = await bigString();
      } else {
        const [total, piece] = mode.split(':').map(Number);
        out.update = await update(total * 1024 * 1024, piece * 1024 * 1024);
      }
    } catch (error) {
      out.error = String(error);
    }
    await shell().invoke('bench_report', out);
  });
})();
