// The QR encoder of web/js/qr.js, run from the real script: sizes per
// version, the format and version information read back from the matrix,
// the fixed patterns, the mask choice, and the SVG drawing. The symbols are
// decoded by a real reader in qr-browser.test.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

const ctx = loadScripts(['js/common.js', 'js/qr.js']);
ctx.TextEncoder = TextEncoder;
const encode = text => run(ctx, `QR.encode(${JSON.stringify(text)})`);
const svg = (text, px) => run(ctx, `String(QR.svg(${JSON.stringify(text)}${px === undefined ? '' : ', ' + px}))`);

// The byte capacity of versions 1 to 10 at level M.
const CAPACITY = [14, 26, 42, 62, 84, 106, 122, 152, 180, 213];
const ALIGN = [[], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50]];

const versionOf = m => (m.length - 17) / 4;

// A text of n bytes that is not one letter repeated, so that the masks
// have something to choose between.
function textOf(n, seed = 7) {
  let s = '';
  for (let i = 0; i < n; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    s += String.fromCharCode(33 + (seed % 94));
  }
  return s;
}

// BCH remainder of data (already shifted) by the generator.
function bchRem(value, gen, genBits) {
  for (let i = 31 - Math.clz32(value); i >= genBits - 1; i--) if ((value >>> i) & 1) value ^= gen << (i - genBits + 1);
  return value;
}

// The two copies of the 15 format bits, bit 0 first, as the standard
// places them (x = column, y = row).
function formatPositions(n) {
  const a = [];
  for (let i = 0; i <= 5; i++) a.push([8, i]);
  a.push([8, 7], [8, 8], [7, 8]);
  for (let i = 9; i < 15; i++) a.push([14 - i, 8]);
  const b = [];
  for (let i = 0; i < 8; i++) b.push([n - 1 - i, 8]);
  for (let i = 8; i < 15; i++) b.push([8, n - 15 + i]);
  return [a, b];
}

function readBits(m, positions) {
  return positions.reduce((v, [x, y], i) => v | ((m[y][x] ? 1 : 0) << i), 0);
}

// Level and mask of the symbol, after checking that both copies agree
// and form a BCH(15,5) code word.
function formatOf(m) {
  const [a, b] = formatPositions(m.length);
  const first = readBits(m, a);
  assert.equal(readBits(m, b), first, 'both copies of the format information');
  const raw = first ^ 0x5412;
  assert.equal(bchRem(raw, 0x537, 11), 0, 'format information is a BCH code word');
  return { level: raw >>> 13, mask: (raw >>> 10) & 7 };
}

function formatWord(mask) {
  const data = mask;
  return ((data << 10) | bchRem(data << 10, 0x537, 11)) ^ 0x5412;
}

// The version information blocks (versions 7 and above): bit i at
// (n − 11 + i mod 3, i div 3) and mirrored.
function versionOfBlocks(m) {
  const n = m.length;
  let lower = 0;
  let upper = 0;
  for (let i = 0; i < 18; i++) {
    const a = n - 11 + (i % 3);
    const b = Math.floor(i / 3);
    lower |= (m[b][a] ? 1 : 0) << i;
    upper |= (m[a][b] ? 1 : 0) << i;
  }
  assert.equal(upper, lower, 'both version blocks');
  assert.equal(bchRem(lower, 0x1f25, 13), 0, 'version information is a BCH code word');
  return lower >>> 12;
}

// Every pair of alignment positions but the three on the finders.
function alignmentCentres(v) {
  const pos = ALIGN[v - 1];
  const last = pos.at(-1);
  const out = [];
  for (const ax of pos) {
    for (const ay of pos) if (!((ax === 6 && ay === 6) || (ax === 6 && ay === last) || (ax === last && ay === 6))) out.push([ax, ay]);
  }
  return out;
}

// Which modules are function modules, worked out from the version.
function functionModules(v) {
  const n = 4 * v + 17;
  const fn = Array.from({ length: n }, () => new Array(n).fill(false));
  const mark = (x, y) => {
    if (x >= 0 && y >= 0 && x < n && y < n) fn[y][x] = true;
  };
  for (let i = 0; i < n; i++) {
    mark(6, i);
    mark(i, 6);
  }
  for (const [cx, cy] of [[3, 3], [n - 4, 3], [3, n - 4]]) {
    for (let dy = -4; dy <= 4; dy++) for (let dx = -4; dx <= 4; dx++) mark(cx + dx, cy + dy);
  }
  for (const [ax, ay] of alignmentCentres(v)) {
    for (let dy = -2; dy <= 2; dy++) for (let dx = -2; dx <= 2; dx++) mark(ax + dx, ay + dy);
  }
  for (const copy of formatPositions(n)) for (const [x, y] of copy) mark(x, y);
  mark(8, n - 8);
  if (v >= 7) {
    for (let i = 0; i < 18; i++) {
      mark(n - 11 + (i % 3), Math.floor(i / 3));
      mark(Math.floor(i / 3), n - 11 + (i % 3));
    }
  }
  return fn;
}

const MASKS = [
  (x, y) => (x + y) % 2,
  (x, y) => y % 2,
  (x, y) => x % 3,
  (x, y) => (x + y) % 3,
  (x, y) => (Math.floor(x / 3) + Math.floor(y / 2)) % 2,
  (x, y) => ((x * y) % 2) + ((x * y) % 3),
  (x, y) => (((x * y) % 2) + ((x * y) % 3)) % 2,
  (x, y) => (((x + y) % 2) + ((x * y) % 3)) % 2,
];

// Rules 1, 2 and 4 of the penalty as the encoder scores a symbol.
function score(m) {
  const n = m.length;
  let s = 0;
  const line = get => {
    let run = 1;
    for (let i = 1; i < n; i++) {
      if (get(i) === get(i - 1)) run++;
      else {
        if (run >= 5) s += run - 2;
        run = 1;
      }
    }
    if (run >= 5) s += run - 2;
  };
  for (let i = 0; i < n; i++) {
    line(x => m[i][x]);
    line(y => m[y][i]);
  }
  for (let y = 0; y < n - 1; y++) {
    for (let x = 0; x < n - 1; x++) {
      if (m[y][x] === m[y][x + 1] && m[y][x] === m[y + 1][x] && m[y][x] === m[y + 1][x + 1]) s += 3;
    }
  }
  const dark = m.flat().filter(Boolean).length;
  return s + 10 * Math.floor(Math.abs(20 * dark - 10 * n * n) / (n * n));
}

// The symbol as it would be with another mask: data modules re-masked and
// the format information of that mask drawn.
function withMask(m, from, to, fn) {
  const out = m.map((row, y) => row.map((c, x) => (fn[y][x] ? c : c !== (MASKS[from](x, y) === 0) !== (MASKS[to](x, y) === 0))));
  const word = formatWord(to);
  for (const copy of formatPositions(m.length)) copy.forEach(([x, y], i) => { out[y][x] = ((word >>> i) & 1) === 1; });
  return out;
}

test('the smallest version that holds the bytes, up to version 10', () => {
  CAPACITY.forEach((cap, i) => {
    const v = i + 1;
    assert.equal(versionOf(encode(textOf(cap))), v, `${cap} bytes`);
    if (v < 10) assert.equal(versionOf(encode(textOf(cap + 1))), v + 1, `${cap + 1} bytes`);
  });
  assert.throws(() => encode(textOf(214)), { message: 'Nội dung quá dài cho mã QR' });
  assert.throws(() => encode('ệ'.repeat(71) + 'a'), { message: 'Nội dung quá dài cho mã QR' });
  // Vietnamese letters count as their UTF-8 bytes.
  const cases = [['ệ'.repeat(4), 1], ['ệ'.repeat(5), 2], ['ă'.repeat(50), 6], ['a'.repeat(50), 4], ['ệ'.repeat(71), 10]];
  for (const [text, v] of cases) assert.equal(versionOf(encode(text)), v, text);
});

test('format and version information, fixed patterns and the mask choice', () => {
  // Some of these tie between two masks (the empty text, 42 zeros, several
  // five-byte texts), so the lower mask number must win.
  const inputs = ['https://shop-1.trycloudflare.com/', 'Cửa hàng Đường Lê Lợi', '', '0'.repeat(42), 'a'.repeat(14),
    textOf(100, 3), textOf(150, 11), textOf(213, 5), ...Array.from({ length: 29 }, (_, i) => textOf(5, i + 1))];
  const masks = new Set();
  for (const text of inputs) {
    const m = encode(text);
    const n = m.length;
    const v = versionOf(m);
    assert.ok(m.every(row => row.length === n && row.every(c => typeof c === 'boolean')));
    const { level, mask } = formatOf(m);
    assert.equal(level, 0, 'level M');
    masks.add(mask);
    if (v >= 7) assert.equal(versionOfBlocks(m), v, text);
    // Finder patterns with their light separators, the timing lines, the
    // dark module and the alignment centres.
    for (const [cx, cy] of [[3, 3], [n - 4, 3], [3, n - 4]]) {
      for (let d = -4; d <= 4; d++) {
        for (let e = -4; e <= 4; e++) {
          const x = cx + e;
          const y = cy + d;
          if (x < 0 || y < 0 || x >= n || y >= n) continue;
          const ring = Math.max(Math.abs(d), Math.abs(e));
          assert.equal(m[y][x], ring !== 2 && ring !== 4, `finder ${cx},${cy} at ${x},${y}`);
        }
      }
    }
    for (let i = 8; i < n - 8; i++) {
      assert.equal(m[6][i], i % 2 === 0);
      assert.equal(m[i][6], i % 2 === 0);
    }
    assert.equal(m[n - 8][8], true, 'dark module');
    for (const [ax, ay] of alignmentCentres(v)) assert.equal(m[ay][ax], true, `alignment ${ax},${ay}`);
    // The chosen mask scores lowest, the lowest number winning a tie.
    const fn = functionModules(v);
    const scores = MASKS.map((_, k) => score(withMask(m, mask, k, fn)));
    assert.equal(scores[mask], score(m));
    const best = scores.indexOf(Math.min(...scores));
    assert.equal(mask, best, `${text}: scores ${scores}`);
  }
  assert.ok(masks.size > 1, 'different inputs choose different masks');
});

test('the SVG: quiet zone, view box, size and one unit square per dark module', () => {
  const text = 'https://vorda.example/';
  const m = encode(text);
  const t = m.length + 8;
  for (const [px, want] of [[undefined, 220], [320, 320]]) {
    const s = svg(text, px);
    assert.match(s, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" /);
    assert.ok(s.includes(`viewBox="0 0 ${t} ${t}"`), s.slice(0, 200));
    assert.ok(s.includes(`width="${want}" height="${want}"`));
    assert.ok(s.includes('shape-rendering="crispEdges"'));
    assert.ok(s.includes(`<rect width="${t}" height="${t}" fill="#fff"/>`));
    const paths = [...s.matchAll(/<path d="([^"]*)" fill="#000"\/>/g)];
    assert.equal(paths.length, 1);
    const squares = [...paths[0][1].matchAll(/M(\d+) (\d+)h1v1h-1z/g)].map(x => [Number(x[1]), Number(x[2])]);
    const dark = [];
    m.forEach((row, y) => row.forEach((c, x) => { if (c) dark.push([x + 4, y + 4]); }));
    assert.deepEqual(squares, dark);
    assert.equal(paths[0][1], squares.map(([x, y]) => `M${x} ${y}h1v1h-1z`).join(''));
  }
  assert.throws(() => svg('x'.repeat(214)), { message: 'Nội dung quá dài cho mã QR' });
});
