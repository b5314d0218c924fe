// QR codes of web/js/qr.js drawn by Chromium and read back by a real
// reader (zbarimg of Debian's zbar-tools): every text of the table must come
// back byte for byte.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchBrowser } from './server.mjs';

const web = fileURLToPath(new URL('../../web/js/', import.meta.url));
const zbarimg = '/usr/bin/zbarimg';
const skip = existsSync(zbarimg) ? false : 'zbarimg is not installed (Debian package zbar-tools)';

// The byte capacity of versions 1 to 10 at level M.
const CAPACITY = [14, 26, 42, 62, 84, 106, 122, 152, 180, 213];

// Printable ASCII of n bytes, not one letter repeated.
function textOf(n, seed) {
  let s = '';
  for (let i = 0; i < n; i++) {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    s += String.fromCharCode(32 + (seed % 95));
  }
  return s;
}

const TEXTS = [
  'https://shop-1.trycloudflare.com/',
  'http://192.168.1.20:8899/pos.html',
  'Cửa hàng Vorda – 12 Đường Lê Lợi, Quận 1: ăâđêôơư ẮẰẲẴẶ ỨỪỬỮỰ',
  'ệ'.repeat(71),
  // The longest text of each version and one byte more (the next version).
  ...CAPACITY.flatMap((cap, i) => [textOf(cap, i + 1), ...(i < 9 ? [textOf(cap + 1, i + 20)] : [])]),
];

let browser;
let page;
let dir;

before(async () => {
  if (skip) return;
  dir = mkdtempSync(path.join(tmpdir(), 'vorda-qr-'));
  browser = await launchBrowser();
  page = await browser.newPage();
  await page.setContent('<!doctype html><html><head><meta charset="utf-8"></head><body style="margin:0"></body></html>');
  await page.addScriptTag({ path: web + 'common.js' });
  await page.addScriptTag({ path: web + 'qr.js' });
});

after(async () => {
  if (browser) await browser.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('every text decodes back from the drawn symbol', { skip }, async () => {
  for (const [i, text] of TEXTS.entries()) {
    // Four screen pixels per module.
    const size = await page.evaluate(t => {
      const n = QR.encode(t).length + 8;
      document.body.innerHTML = String(QR.svg(t, n * 4));
      return n * 4;
    }, text);
    const svg = page.locator('svg');
    assert.deepEqual(await svg.boundingBox(), { x: 0, y: 0, width: size, height: size });
    const file = path.join(dir, `qr${i}.png`);
    writeFileSync(file, await svg.screenshot());
    const out = execFileSync(zbarimg, ['-q', '--raw', '-Sbinary', file], { stdio: ['ignore', 'pipe', 'ignore'] });
    assert.equal(out.toString('utf8').replace(/\n$/, ''), text, `text ${i} (${Buffer.byteLength(text)} bytes)`);
  }
});

test('one byte past version 10 is refused', { skip }, async () => {
  for (const text of [textOf(214, 99), 'ệ'.repeat(71) + '.']) {
    const msg = await page.evaluate(t => {
      try {
        QR.svg(t);
        return 'drawn';
      } catch (e) {
        return e.message;
      }
    }, text);
    assert.equal(msg, 'Nội dung quá dài cho mã QR');
  }
});
