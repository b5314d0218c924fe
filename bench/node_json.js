'use strict';
// Reference timings for the store benchmark: JSON.parse and JSON.stringify of
// one file, a first (cold) round and REPS more. Prints one JSON object of
// figures.
//   node --expose-gc node_json.js FILE REPS
// With a third argument "cold", only the first parse is taken (and the
// read before it): a process of its own for each cold figure.
const fs = require('fs');

const [file, repsArg, only] = process.argv.slice(2);
const reps = Math.max(1, parseInt(repsArg || '5', 10));
const ms = () => Number(process.hrtime.bigint()) / 1e6;
const readStart = ms();
const text = fs.readFileSync(file, 'utf8');
const readColdMs = ms() - readStart;
// The previous round's garbage is collected outside the timings, as the C++
// side frees its store outside them.
const collect = () => {
  if (global.gc) global.gc();
};

let t0 = ms();
let value = JSON.parse(text);
const parseColdMs = ms() - t0;
if (only === 'cold') {
  process.stdout.write(JSON.stringify({ parseColdMs, readColdMs, node: process.version }));
  process.exit(0);
}
t0 = ms();
let out = JSON.stringify(value);
const stringifyColdMs = ms() - t0;
const parseMs = [];
const stringifyMs = [];
for (let i = 0; i < reps; i++) {
  value = null;
  collect();
  const t0 = ms();
  value = JSON.parse(text);
  parseMs.push(ms() - t0);
}
for (let i = 0; i < reps; i++) {
  out = null;
  collect();
  const t0 = ms();
  out = JSON.stringify(value);
  stringifyMs.push(ms() - t0);
}
process.stdout.write(
  JSON.stringify({
    parseColdMs,
    readColdMs,
    stringifyColdMs,
    parseMs,
    stringifyMs,
    inputBytes: Buffer.byteLength(text),
    outputBytes: Buffer.byteLength(out),
    node: process.version,
  }),
);
