// QR codes drawn by the page itself, for the remote-access address: byte
// mode, error-correction level M, versions 1 to 10. QR.encode gives the
// module matrix, QR.svg the picture with its quiet zone.
'use strict';

const QR = (() => {
  // Level M, versions 1 to 10: error-correction codewords per block and
  // number of blocks.
  const ECC_PER_BLOCK = [10, 16, 26, 18, 24, 16, 18, 22, 22, 26];
  const BLOCKS = [1, 1, 1, 2, 2, 4, 4, 4, 5, 5];
  // Centres of the alignment patterns per version (none for version 1).
  const ALIGN = [[], [6, 18], [6, 22], [6, 26], [6, 30], [6, 34], [6, 22, 38], [6, 24, 42], [6, 26, 46], [6, 28, 50]];
  const TOO_LONG = 'Nội dung quá dài cho mã QR';

  function rawModules(v) {
    let n = (16 * v + 128) * v + 64;
    if (v >= 2) {
      const a = Math.floor(v / 7) + 2;
      n -= (25 * a - 10) * a - 55;
      if (v >= 7) n -= 36;
    }
    return n;
  }

  const totalCodewords = v => Math.floor(rawModules(v) / 8);
  const dataCodewords = v => totalCodewords(v) - ECC_PER_BLOCK[v - 1] * BLOCKS[v - 1];

  // GF(256) with the reducing polynomial 0x11D.
  function gfMul(x, y) {
    let z = 0;
    for (let i = 7; i >= 0; i--) {
      z = (z << 1) ^ ((z >>> 7) * 0x11d);
      z ^= ((y >>> i) & 1) * x;
    }
    return z & 0xff;
  }

  // Coefficients of the generator with the roots 2^0 … 2^(e−1), highest
  // power first, its leading 1 left out.
  function generator(e) {
    const g = new Array(e).fill(0);
    g[e - 1] = 1;
    let root = 1;
    for (let i = 0; i < e; i++) {
      for (let j = 0; j < e; j++) {
        g[j] = gfMul(g[j], root);
        if (j + 1 < e) g[j] ^= g[j + 1];
      }
      root = gfMul(root, 2);
    }
    return g;
  }

  function remainder(data, gen) {
    const r = new Array(gen.length).fill(0);
    for (const b of data) {
      const f = b ^ r.shift();
      r.push(0);
      for (let i = 0; i < gen.length; i++) r[i] ^= gfMul(gen[i], f);
    }
    return r;
  }

  function utf8(text) {
    return Array.from(new TextEncoder().encode(String(text)));
  }

  // The data codewords: mode, count, bytes, terminator, padding.
  function dataBits(bytes, v) {
    const bits = [];
    const put = (value, n) => {
      for (let i = n - 1; i >= 0; i--) bits.push((value >>> i) & 1);
    };
    const capacity = dataCodewords(v) * 8;
    put(4, 4);
    put(bytes.length, v < 10 ? 8 : 16);
    for (const b of bytes) put(b, 8);
    put(0, Math.min(4, capacity - bits.length));
    put(0, (8 - (bits.length % 8)) % 8);
    const out = [];
    for (let i = 0; i < bits.length; i += 8) out.push(parseInt(bits.slice(i, i + 8).join(''), 2));
    for (let pad = 0xec; out.length < dataCodewords(v); pad ^= 0xec ^ 0x11) out.push(pad);
    return out;
  }

  // Blocks with their error correction, interleaved in the standard's order.
  function codewords(data, v) {
    const raw = totalCodewords(v);
    const b = BLOCKS[v - 1];
    const e = ECC_PER_BLOCK[v - 1];
    const shortLen = Math.floor(raw / b) - e;
    const shortCount = b - (raw % b);
    const gen = generator(e);
    const blocks = [];
    for (let i = 0, at = 0; i < b; i++) {
      const len = shortLen + (i < shortCount ? 0 : 1);
      const d = data.slice(at, at + len);
      at += len;
      blocks.push({ d, ec: remainder(d, gen) });
    }
    const out = [];
    for (let i = 0; i <= shortLen; i++) for (const blk of blocks) if (i < blk.d.length) out.push(blk.d[i]);
    for (let i = 0; i < e; i++) for (const blk of blocks) out.push(blk.ec[i]);
    return out;
  }

  // The 15 format bits of level M (00) and the mask.
  function formatBits(mask) {
    const data = mask;
    let rem = data;
    for (let i = 0; i < 10; i++) rem = (rem << 1) ^ ((rem >>> 9) * 0x537);
    return ((data << 10) | rem) ^ 0x5412;
  }

  // The 18 version bits of versions 7 and above.
  function versionBits(v) {
    let rem = v;
    for (let i = 0; i < 12; i++) rem = (rem << 1) ^ ((rem >>> 11) * 0x1f25);
    return (v << 12) | rem;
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

  class Grid {
    constructor(v) {
      this.v = v;
      this.size = 4 * v + 17;
      this.dark = Array.from({ length: this.size }, () => new Array(this.size).fill(false));
      this.fn = Array.from({ length: this.size }, () => new Array(this.size).fill(false));
    }

    setFn(x, y, dark) {
      this.dark[y][x] = dark;
      this.fn[y][x] = true;
    }

    drawFunctionPatterns() {
      const n = this.size;
      for (let i = 0; i < n; i++) {
        this.setFn(6, i, i % 2 === 0);
        this.setFn(i, 6, i % 2 === 0);
      }
      for (const [cx, cy] of [[3, 3], [n - 4, 3], [3, n - 4]]) {
        for (let dy = -4; dy <= 4; dy++) {
          for (let dx = -4; dx <= 4; dx++) {
            const x = cx + dx;
            const y = cy + dy;
            if (x < 0 || y < 0 || x >= n || y >= n) continue;
            const d = Math.max(Math.abs(dx), Math.abs(dy));
            this.setFn(x, y, d !== 2 && d !== 4);
          }
        }
      }
      const pos = ALIGN[this.v - 1];
      const last = pos.length - 1;
      for (let i = 0; i < pos.length; i++) {
        for (let j = 0; j < pos.length; j++) {
          if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) continue;
          for (let dy = -2; dy <= 2; dy++) {
            for (let dx = -2; dx <= 2; dx++) this.setFn(pos[i] + dx, pos[j] + dy, Math.max(Math.abs(dx), Math.abs(dy)) !== 1);
          }
        }
      }
      this.drawFormat(0);
      if (this.v >= 7) {
        const bits = versionBits(this.v);
        for (let i = 0; i < 18; i++) {
          const bit = ((bits >>> i) & 1) === 1;
          const a = n - 11 + (i % 3);
          const b = Math.floor(i / 3);
          this.setFn(a, b, bit);
          this.setFn(b, a, bit);
        }
      }
    }

    // Both copies of the format information, and the dark module beside
    // the lower-left finder.
    drawFormat(mask) {
      const n = this.size;
      const bits = formatBits(mask);
      const bit = i => ((bits >>> i) & 1) === 1;
      for (let i = 0; i <= 5; i++) this.setFn(8, i, bit(i));
      this.setFn(8, 7, bit(6));
      this.setFn(8, 8, bit(7));
      this.setFn(7, 8, bit(8));
      for (let i = 9; i < 15; i++) this.setFn(14 - i, 8, bit(i));
      for (let i = 0; i < 8; i++) this.setFn(n - 1 - i, 8, bit(i));
      for (let i = 8; i < 15; i++) this.setFn(8, n - 15 + i, bit(i));
      this.setFn(8, n - 8, true);
    }

    // The zigzag from the right edge, most significant bit first.
    placeData(words) {
      const n = this.size;
      let i = 0;
      for (let right = n - 1; right >= 1; right -= 2) {
        if (right === 6) right = 5;
        const upward = ((right + 1) & 2) === 0;
        for (let vert = 0; vert < n; vert++) {
          const y = upward ? n - 1 - vert : vert;
          for (let j = 0; j < 2; j++) {
            const x = right - j;
            if (this.fn[y][x]) continue;
            if (i < words.length * 8) this.dark[y][x] = ((words[i >>> 3] >>> (7 - (i & 7))) & 1) === 1;
            i++;
          }
        }
      }
    }

    // Flips the data modules where the mask's value is 0; applying it twice
    // undoes it.
    applyMask(mask) {
      const f = MASKS[mask];
      for (let y = 0; y < this.size; y++) {
        for (let x = 0; x < this.size; x++) if (!this.fn[y][x] && f(x, y) === 0) this.dark[y][x] = !this.dark[y][x];
      }
    }

    // Rules 1, 2 and 4 of the standard's penalty; the finder-like rule is
    // not applied.
    penalty() {
      const n = this.size;
      const m = this.dark;
      let score = 0;
      const runs = get => {
        let run = 1;
        for (let i = 1; i <= n; i++) {
          if (i < n && get(i) === get(i - 1)) {
            run++;
          } else {
            if (run >= 5) score += run - 2;
            run = 1;
          }
        }
      };
      for (let y = 0; y < n; y++) runs(x => m[y][x]);
      for (let x = 0; x < n; x++) runs(y => m[y][x]);
      for (let y = 0; y + 1 < n; y++) {
        for (let x = 0; x + 1 < n; x++) {
          const c = m[y][x];
          if (c === m[y][x + 1] && c === m[y + 1][x] && c === m[y + 1][x + 1]) score += 3;
        }
      }
      let d = 0;
      for (const row of m) for (const c of row) if (c) d++;
      const s2 = n * n;
      score += 10 * Math.floor(Math.abs(20 * d - 10 * s2) / s2);
      return score;
    }
  }

  function encode(text) {
    const bytes = utf8(text);
    let v = 1;
    while (v <= 10 && 4 + (v < 10 ? 8 : 16) + 8 * bytes.length > 8 * dataCodewords(v)) v++;
    if (v > 10) throw new Error(TOO_LONG);
    const sym = new Grid(v);
    sym.drawFunctionPatterns();
    sym.placeData(codewords(dataBits(bytes, v), v));
    let best = 0;
    let bestScore = Infinity;
    for (let mask = 0; mask < 8; mask++) {
      sym.applyMask(mask);
      sym.drawFormat(mask);
      const score = sym.penalty();
      if (score < bestScore) {
        best = mask;
        bestScore = score;
      }
      sym.applyMask(mask);
    }
    sym.applyMask(best);
    sym.drawFormat(best);
    return sym.dark;
  }

  function svg(text, px = 220) {
    const m = encode(text);
    const t = m.length + 8;
    let d = '';
    for (let y = 0; y < m.length; y++) {
      for (let x = 0; x < m.length; x++) if (m[y][x]) d += 'M' + (x + 4) + ' ' + (y + 4) + 'h1v1h-1z';
    }
    const size = Number(px) || 220;
    const box = html`viewBox="0 0 ${t} ${t}" width="${size}" height="${size}" shape-rendering="crispEdges"`;
    const paint = html`<rect width="${t}" height="${t}" fill="#fff"/><path d="${d}" fill="#000"/>`;
    return html`<svg xmlns="http://www.w3.org/2000/svg" ${box}>${paint}</svg>`;
  }

  return { encode, svg };
})();
