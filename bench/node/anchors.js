// The performance table's anchors that only Node.js carries here: its WHATWG URL parser (ada)
// and its base64 decoder (Buffer.from). Node is not part of the program; it is measured only to
// show how the two compare with the fastest parsers and decoders known, reached from JavaScript.
//
//   node anchors.js hrefs FILE                    one JSON line: `new URL(input, base).href` for
//                                                 every input of FILE (JSON, the form of the
//                                                 web-platform-tests URL table), null where it
//                                                 throws
//   node anchors.js ada-side WARMUP FILE PASSES [FILE PASSES]...
//                                                 one JSON line: for each FILE the seconds that
//                                                 PASSES passes of `new URL(input, base).href`
//                                                 over its inputs took, after WARMUP passes that
//                                                 are not kept; inputs that throw are asked
//                                                 with `URL.canParse` instead, as a throw costs
//                                                 JavaScript far more than the parse
//   node anchors.js base64 MIB RUNS               one JSON line: for each run the seconds that
//                                                 Buffer.from took to decode MIB MiB of random
//                                                 bytes encoded as one line, as lines of 76
//                                                 with CR LF and with LF, into a new buffer
'use strict';
const crypto = require('crypto');
const fs = require('fs');

function readInputs(file) {
  return JSON.parse(fs.readFileSync(file, 'utf8'))
    .filter((entry) => typeof entry === 'object')
    .map((entry) => ({input: entry.input,
      base: typeof entry.base === 'string' ? entry.base : undefined}));
}

function hrefOf(item) {
  try {
    return new URL(item.input, item.base).href;
  } catch (e) {
    return null;
  }
}

function hrefs(file) {
  return readInputs(file).map(hrefOf);
}

function adaSide(warmup, sets) {
  let sink = 0;
  const seconds = [];
  for (const [file, passes] of sets) {
    const items = readInputs(file).map((item) => ({...item, ok: hrefOf(item) !== null}));
    // The same work as the C++ side: the base is parsed for each input, as ada does when
    // handed the base's text, and the href is read.
    const pass = () => {
      for (const item of items) {
        if (item.ok) sink += new URL(item.input, item.base).href.length;
        else sink += URL.canParse(item.input, item.base) ? 1 : 0;
      }
    };
    for (let p = 0; p < warmup; p++) pass();
    const start = process.hrtime.bigint();
    for (let p = 0; p < passes; p++) pass();
    seconds.push(Number(process.hrtime.bigint() - start) / 1e9);
  }
  return {seconds, sink, ada: process.versions.ada};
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
const pairs = (rest) => rest.reduce((out, value, i) => {
  if (i % 2 === 0) out.push([value, +rest[i + 1]]);
  return out;
}, []);
const result = mode === 'hrefs' && args.length === 1 ? hrefs(args[0])
  : mode === 'ada-side' && args.length >= 3 && args.length % 2 === 1
    ? adaSide(+args[0], pairs(args.slice(1)))
    : mode === 'base64' ? base64(+args[0], +args[1]) : null;
if (result === null) {
  console.error('usage: node anchors.js hrefs FILE | ada-side WARMUP FILE PASSES ' +
                '[FILE PASSES]... | base64 MIB RUNS');
  process.exit(2);
}
console.log(JSON.stringify(result));
