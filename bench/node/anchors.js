// The performance table's anchors that only Node.js carries here: its WHATWG URL parser (ada)
// and its base64 decoder (Buffer.from). Node is not part of the program; it is measured only to
// show how the two compare with the fastest parsers and decoders known, reached from JavaScript.
//
//   node anchors.js url URLTESTDATA RUNS PASSES   one JSON line: for each run the seconds that
//                                                 PASSES passes of `URL.canParse(input, base)`
//                                                 over the web-platform-tests inputs took: ada
//                                                 parses the whole input, but no URL object is
//                                                 made and a refusal throws nothing, which in
//                                                 JavaScript would cost more than the parse
//   node anchors.js base64 MIB RUNS               one JSON line: for each run the seconds that
//                                                 Buffer.from took to decode MIB MiB of random
//                                                 bytes encoded as one line, as lines of 76
//                                                 with CR LF and with LF, into a new buffer
'use strict';
const crypto = require('crypto');
const fs = require('fs');

function url(file, runs, passes) {
  // Bases are parsed once, outside what is measured, as for the other parsers.
  const items = JSON.parse(fs.readFileSync(file, 'utf8'))
    .filter((entry) => typeof entry === 'object')
    .map((entry) => {
      let base;
      if (typeof entry.base === 'string') {
        try {
          base = new URL(entry.base);
        } catch (e) {
          base = undefined;
        }
      }
      return {input: entry.input, base};
    });
  let sink = 0;
  const pass = () => {
    for (const item of items) {
      sink += URL.canParse(item.input, item.base) ? 1 : 0;
    }
  };
  const out = [];
  for (let run = 0; run < runs; run++) {
    const start = process.hrtime.bigint();
    for (let p = 0; p < passes; p++) pass();
    out.push({node: Number(process.hrtime.bigint() - start) / 1e9});
  }
  return {inputs: items.length, passes, runs: out, sink, ada: process.versions.ada};
}

function base64(mib, runs) {
  const raw = crypto.randomBytes(mib * 1024 * 1024);
  const plain = raw.toString('base64');
  const wrap = (end) => plain.replace(/(.{76})/g, '$1' + end);
  const shapes = {plain, crlf: wrap('\r\n'), lf: wrap('\n')};
  for (const [name, text] of Object.entries(shapes)) {
    if (!Buffer.from(text, 'base64').equals(raw)) throw new Error(name + ' decodes differently');
  }
  const out = [];
  for (let run = 0; run < runs; run++) {
    const cell = {};
    for (const [name, text] of Object.entries(shapes)) {
      const start = process.hrtime.bigint();
      const bytes = Buffer.from(text, 'base64');
      cell[name] = {node: Number(process.hrtime.bigint() - start) / 1e9};
      if (bytes.length !== raw.length) throw new Error(name + ' gave ' + bytes.length);
    }
    out.push(cell);
  }
  return {decodedBytes: raw.length, runs: out, simdutf: process.versions.simdutf};
}

const [mode, ...args] = process.argv.slice(2);
const result = mode === 'url' ? url(args[0], +args[1], +args[2])
  : mode === 'base64' ? base64(+args[0], +args[1]) : null;
if (result === null) {
  console.error('usage: node anchors.js url URLTESTDATA RUNS PASSES | base64 MIB RUNS');
  process.exit(2);
}
console.log(JSON.stringify(result));
