// Runs in the local page of the bench build (bench_shell.cpp), which may call every command.
// The runner (bench/table.py) writes the run's parameters in place of the marker below, and reads
// the figures that the page hands to bench_report.
//
// performance.now() has a resolution of one millisecond in this web view, so every timed span
// is either one call of several milliseconds or a block of calls of ten or more, and a figure is
// always a sum of many such spans, over which the clock's rounding evens out.
(function () {
  'use strict';
  if (window.top !== window) return;
  const P = __PARAMS__;
  const invoke = (cmd, args) => window.__VELMO_SHELL__.invoke(cmd, args);
  const now = () => performance.now();
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const MiB = 1024 * 1024;

  // The same pseudo-random bytes in every run, so that every run sends the same pieces.
  function randomBytes(size) {
    const bytes = new Uint8Array(size);
    let x = 0x9e3779b9;
    for (let i = 0; i < size; i++) {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      bytes[i] = x & 255;
    }
    return bytes;
  }

  function base64(bytes) {
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  async function timed(fn) {
    const start = now();
    await fn();
    return now() - start;
  }

  // Measures the sides in turn, `rounds` times, the order turning from round to round (a b, b a
  // for two sides; a b c, b c a, c a b for three), so that no side always runs first; returns
  // the milliseconds spent in each, under the sides' names.
  async function alternate(rounds, sides) {
    const names = Object.keys(sides);
    const spent = {};
    for (const name of names) spent[name] = 0;
    for (let r = 0; r < rounds; r++) {
      for (let k = 0; k < names.length; k++) {
        const name = names[(k + r) % names.length];
        spent[name] += await sides[name]();
      }
    }
    return spent;
  }

  // One warm-up batch that is not kept, then the batches that are.
  async function batches(count, batch) {
    await batch(-1);
    const runs = [];
    for (let i = 0; i < count; i++) runs.push(await batch(i));
    return runs;
  }

  const block = (n, fn) => () => timed(async () => {
    for (let i = 0; i < n; i++) await fn();
  });

  // The trivial call against (b) the program's own echo and (c) WebKit's script-message
  // handler with a reply, the same round trip without the page API.
  async function trivial() {
    const version = block(P.block, () => invoke('shell:app|version'));
    const echo = block(P.block, () => invoke('bench_echo', {}));
    const handler = window.webkit.messageHandlers.benchEcho;
    const webkit = block(P.block, () => handler.postMessage({}));
    return {
      callsPerBlock: P.block,
      runs: await batches(P.batches, () => alternate(P.pairs, {a: version, b: echo, c: webkit})),
    };
  }

  // The sides of a chunk row: (a) the chunk call with the piece's base64 text, against the
  // raw-bytes echo of (b) a Uint8Array as long as that text and (c) the very bytes the text
  // holds, which is what the chunk carries to the UI process once the page API decoded it.
  function chunkSides(bytes) {
    const text = base64(bytes);
    const raw = randomBytes(text.length);
    return {
      argumentBytes: text.length,
      decodedBytes: bytes.length,
      sides: {
        a: () => timed(() => invoke('velmo_update_chunk', {data: text})),
        b: () => timed(() => invoke('bench_echo', raw)),
        c: () => timed(() => invoke('bench_echo', bytes)),
      },
    };
  }

  // An 8 MiB string argument of valid base64 text (6 MiB decoded).
  async function bigString() {
    const {sides, ...sizes} = chunkSides(randomBytes(6 * MiB));
    const runs = await batches(P.batches, async () => {
      await invoke('velmo_update_begin', {filename: 'bench.AppImage', total: 0});
      return alternate(P.pairs, sides);
    });
    return {...sizes, runs};
  }

  // An installer of `total` bytes streamed in pieces of P.piece MiB, each chunk call beside the
  // two echoes.
  async function pieces() {
    const {sides, ...sizes} = chunkSides(randomBytes(P.piece * MiB));
    const stream = async (total) => {
      await invoke('velmo_update_begin', {filename: 'bench.AppImage', total});
      return alternate(total / (P.piece * MiB), sides);
    };
    await stream(P.warmupMiB * MiB);
    const runs = [];
    for (let i = 0; i < P.runs; i++) runs.push(await stream(P.totalMiB * MiB));
    return {...sizes, runs};
  }

  // An update of P.totalMiB in pieces of P.piece MiB and nothing else, for the peak memory.
  async function update() {
    const text = base64(randomBytes(P.piece * MiB));
    const total = P.totalMiB * MiB;
    await invoke('velmo_update_begin', {filename: 'bench.AppImage', total});
    let received = 0;
    for (let sent = 0; sent < total; sent += P.piece * MiB) {
      received = await invoke('velmo_update_chunk', {data: text});
    }
    return {received};
  }

  async function speak() {
    const speaks = block(P.block, () => invoke('tts_speak', {text: 'bench'}));
    const direct = async () => 1000 * await invoke('bench_direct', {count: P.block, text: 'bench'});
    return {speaksPerBlock: P.block, runs: await batches(P.batches, () => alternate(P.pairs, {a: speaks, b: direct}))};
  }

  // A page call made right behind a burst of speak messages that the bridge turns into
  // tts_speak calls nobody waits for: the call is made in the message event after the last
  // speak's, so it queues behind all of them. `b` is the same call alone.
  async function burst() {
    await new Promise((resolve) => {
      const onPong = (event) => {
        if (event.data && event.data.type === 'velmo.tts.pong') {
          removeEventListener('message', onPong);
          resolve();
        }
      };
      addEventListener('message', onPong);
      postMessage({type: 'velmo.tts.ping'}, '*');
    });
    let marks = 0;
    const behind = () => new Promise((resolve) => {
      for (let i = 0; i < P.speaks; i++) postMessage({type: 'velmo.tts.speak', text: 'burst ' + i}, '*');
      const mark = 'velmo-bench-burst-' + marks++;
      const onMark = async (event) => {
        if (event.data !== mark) return;
        removeEventListener('message', onMark);
        resolve(await timed(() => invoke('shell:app|version')));
      };
      addEventListener('message', onMark);
      postMessage(mark, '*');
    });
    const alone = () => timed(() => invoke('shell:app|version'));
    await behind();
    const runs = [];
    for (let i = 0; i < P.batches; i++) {
      await pause(P.settleMs);
      const a = await behind();
      await pause(P.settleMs);
      runs.push({a, b: await alone()});
    }
    return {runs};
  }

  async function soakCalls() {
    const memory = [];
    const start = now();
    for (let i = 1; i <= P.total; i++) {
      await invoke('shell:app|version');
      if (i === P.mark || i === P.total) memory.push({calls: i, memory: await invoke('bench_memory')});
    }
    return {memory, seconds: (now() - start) / 1000};
  }

  async function soakSpeaks() {
    let failed = 0;
    for (let i = 0; i < P.total; i++) {
      try {
        await invoke('tts_speak', {text: 'soak ' + i});
      } catch (error) {
        failed++;
      }
    }
    const atOnce = await invoke('bench_zombies');
    await pause(P.settleMs);
    return {speaks: P.total, failed, defunctAtOnce: atOnce, defunct: await invoke('bench_zombies')};
  }

  const modes = {trivial, bigString, pieces, update, speak, burst, soakCalls, soakSpeaks};

  window.addEventListener('load', async () => {
    const out = {mode: P.mode};
    try {
      Object.assign(out, await modes[P.mode]());
    } catch (error) {
      out.error = String(error);
    }
    await invoke('bench_report', out);
  });
})();
