// Workbooks in the browser tests: the entries of a ZIP archive, the cells of
// a worksheet part, and LibreOffice Calc run headless to convert a workbook
// to CSV.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { inflateRawSync } from 'node:zlib';

// name → bytes of every entry, read through the central directory.
export function unzip(buf) {
  let end = buf.length - 22;
  while (end >= 0 && buf.readUInt32LE(end) !== 0x06054b50) end--;
  if (end < 0) throw new Error('not a ZIP archive');
  const count = buf.readUInt16LE(end + 10);
  let at = buf.readUInt32LE(end + 16);
  const out = new Map();
  for (let i = 0; i < count; i++) {
    if (buf.readUInt32LE(at) !== 0x02014b50) throw new Error('bad central directory');
    const method = buf.readUInt16LE(at + 10);
    const size = buf.readUInt32LE(at + 20);
    const nameLen = buf.readUInt16LE(at + 28);
    const extraLen = buf.readUInt16LE(at + 30);
    const commentLen = buf.readUInt16LE(at + 32);
    const local = buf.readUInt32LE(at + 42);
    const name = buf.toString('utf8', at + 46, at + 46 + nameLen);
    const start = local + 30 + buf.readUInt16LE(local + 26) + buf.readUInt16LE(local + 28);
    const data = buf.subarray(start, start + size);
    out.set(name, method === 8 ? inflateRawSync(data) : Buffer.from(data));
    at += 46 + nameLen + extraLen + commentLen;
  }
  return out;
}

const xmlText = s => s.replace(/&#x([0-9a-fA-F]+);/g, (_, h) => String.fromCodePoint(parseInt(h, 16)))
  .replace(/&#(\d+);/g, (_, d) => String.fromCodePoint(Number(d)))
  .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"').replace(/&apos;/g, "'").replace(/&amp;/g, '&');

// The rows of a worksheet part (inline strings and values), each cell at
// the column its reference names; {t, s} tells a cell's type and style.
export function sheetCells(xml) {
  const rows = [];
  for (const [, body] of xml.matchAll(/<row [^>]*?(?:\/>|>(.*?)<\/row>)/gs)) {
    const row = [];
    for (const [, attrs, inner] of (body || '').matchAll(/<c ([^>]*?)(?:\/>|>(.*?)<\/c>)/gs)) {
      const ref = /r="([A-Z]+)\d+"/.exec(attrs)[1];
      const col = [...ref].reduce((n, ch) => n * 26 + ch.charCodeAt(0) - 64, 0);
      while (row.length < col - 1) row.push({ v: '' });
      const v = /<v>(.*?)<\/v>/s.exec(inner || '') || /<t[^>]*>(.*?)<\/t>/s.exec(inner || '');
      row.push({ v: v ? xmlText(v[1]) : '', t: (/ t="(\w+)"/.exec(attrs) || [])[1], s: (/ s="(\d+)"/.exec(attrs) || [])[1] });
    }
    rows.push(row);
  }
  return rows;
}

// RFC 4180 fields, rows ended by line feeds.
export function parseCSV(text) {
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') field += text[++i];
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\n') {
      row.push(field);
      rows.push(row);
      row = [];
      field = '';
    } else if (c !== '\r') field += c;
  }
  if (field || row.length) rows.push([...row, field]);
  return rows;
}

export const soffice = ['/usr/bin/soffice', '/usr/lib/libreoffice/program/soffice'].find(p => existsSync(p));

// The workbook as LibreOffice Calc reads it, saved as UTF-8 CSV with the
// cell contents (not as shown). Calc's first start in a fresh profile runs
// beside the other files' browsers; five minutes only stop a hung one.
export function sofficeCSV(file, dir) {
  const out = path.join(dir, 'csv');
  mkdirSync(out, { recursive: true });
  execFileSync(soffice, [`-env:UserInstallation=file://${dir}/profile`, '--headless', '--norestore',
    '--convert-to', 'csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false', '--outdir', out, file],
  { stdio: 'ignore', timeout: 300000 });
  return parseCSV(readFileSync(path.join(out, path.basename(file).replace(/\.xlsx$/, '.csv')), 'utf8'));
}

// The workbook opened in LibreOffice Calc holds the rows want (compared
// without trailing empty cells and rows); said and skipped where Calc is
// not installed.
export function assertCalcReads(t, file, dir, want) {
  if (!soffice) {
    t.diagnostic('LibreOffice (soffice) is not installed: the workbook is not opened in Calc');
    return;
  }
  assert.deepEqual(trimRows(sofficeCSV(file, dir)), trimRows(want));
}

// Rows without trailing empty cells, and without trailing empty rows.
export function trimRows(rows) {
  const out = rows.map(r => {
    const x = [...r];
    while (x.length && x.at(-1) === '') x.pop();
    return x;
  });
  while (out.length && !out.at(-1).length) out.pop();
  return out;
}
