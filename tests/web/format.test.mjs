// The pure functions of the shared script, run from web/js/common.js itself.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

process.env.TZ = 'Asia/Ho_Chi_Minh';

// The value of an expression in the context, carried across as JSON.
function js(ctx, expr) {
  return JSON.parse(run(ctx, `JSON.stringify(${expr})`) ?? 'null');
}

const arg = v => (v === undefined ? 'undefined' : JSON.stringify(v));

function inZone(tz, f) {
  const before = process.env.TZ;
  process.env.TZ = tz;
  try {
    return f();
  } finally {
    process.env.TZ = before;
  }
}

test('fmt writes whole đồng with dot groups, halves upward', () => {
  const ctx = loadScripts(['js/common.js']);
  const cases = [
    ['', '0'], [null, '0'], [undefined, '0'], ['abc', '0'], [0, '0'],
    [1234.5, '1.235'], [-1234.5, '-1.234'], [999.5, '1.000'], [-0.4, '0'], [0.4, '0'],
    [1234567, '1.234.567'], ['1500', '1.500'], [-50000, '-50.000'], [1e12, '1.000.000.000.000'],
  ];
  for (const [input, want] of cases) assert.equal(js(ctx, `fmt(${arg(input)})`), want, `fmt(${arg(input)})`);
});

test('fmtQ writes quantities with a decimal comma and at most three decimals', () => {
  const ctx = loadScripts(['js/common.js']);
  const cases = [
    ['0.1 + 0.2', '0,3'], ['2', '2'], ['1234.5', '1.234,5'], ['1.23456', '1,235'], ['0.0004', '0'],
    ['-0.0004', '0'], ['-2.5', '-2,5'], ['""', '0'], ['null', '0'], ['"3.25"', '3,25'],
    ['1000000.125', '1.000.000,125'],
  ];
  for (const [expr, want] of cases) assert.equal(js(ctx, `fmtQ(${expr})`), want, `fmtQ(${expr})`);
});

test('pnum reads back what fmt and fmtQ write; a dot is never a decimal point', () => {
  const ctx = loadScripts(['js/common.js']);
  const cases = [
    ['2.345.678', 2345678], ['12,5', 12.5], ['-50.000', -50000], ['1,2,3', 0], ['-', 0], ['abc', 0],
    [1500, 1500], [-3.5, -3.5], ['', 0], ['   ', 0], [' 7 ', 7], [' -1.234,5 ', -1234.5], ['1.234đ', 1234],
    ['12.5', 125], ['a-5', 5], [null, 0],
  ];
  for (const [input, want] of cases) {
    const got = run(ctx, `pnum(${arg(input)})`);
    assert.ok(Object.is(got, want), `pnum(${arg(input)}) = ${got}, want ${want}`);
  }
  for (const n of [0, 7, 1234567, -98765, 1000000000]) assert.equal(run(ctx, `pnum(fmt(${n}))`), n);
  for (const n of [0.5, 1234.125, -2.75]) assert.equal(run(ctx, `pnum(fmtQ(${n}))`), n);
});

test('dd, dt and ymd read dates in local time; calendar days are only re-ordered', () => {
  const ctx = loadScripts(['js/common.js'], { now: '2025-04-01T00:30:00+07:00' });
  for (const tz of ['Asia/Ho_Chi_Minh', 'America/Los_Angeles', 'Pacific/Kiritimati', 'UTC']) {
    inZone(tz, () => {
      assert.equal(run(ctx, `dd('2025-03-07')`), '07/03/2025', tz);
      assert.equal(run(ctx, `addD(1, '2024-02-28')`), '2024-02-29', tz);
      assert.equal(run(ctx, `addD(-1, '2025-03-01')`), '2025-02-28', tz);
      assert.equal(run(ctx, `ymd('2025-12-31')`), '2025-12-31', tz);
    });
  }
  const cases = [
    [`dd('')`, ''], [`dd(null)`, ''], [`dd('2025-03-07T20:30:00Z')`, '08/03/2025'],
    [`dt('0001-01-01T00:00:00Z')`, ''], [`dt('')`, ''], [`dt('1999-12-31T23:59:00+07:00')`, ''],
    [`dt('2025-03-07T08:05:00+07:00')`, '07/03/2025 08:05'], [`dt('2025-03-07T01:05:00Z')`, '07/03/2025 08:05'],
    [`dt('2025-12-31T17:00:00Z')`, '01/01/2026 00:00'],
    // Now is 00:30 local on 1 April, still 31 March in UTC.
    [`ymd()`, '2025-04-01'], [`ymd(new Date(2024, 1, 29))`, '2024-02-29'], [`addD(-1)`, '2025-03-31'],
    [`addD(30)`, '2025-05-01'], [`pad(7)`, '07'], [`pad(12)`, '12'],
  ];
  for (const [expr, want] of cases) assert.equal(run(ctx, expr), want, expr);
});

test('norm strips Vietnamese marks and lower-cases without trimming', () => {
  const ctx = loadScripts(['js/common.js']);
  const cases = [
    ['Đường Phố', 'duong pho'], ['Sữa tươi 1L', 'sua tuoi 1l'], ['ĐẶNG Thị Ấy', 'dang thi ay'],
    ['  Ổn  ', '  on  '], ['ABC-123', 'abc-123'], [null, ''], ['', ''],
  ];
  for (const [input, want] of cases) assert.equal(run(ctx, `norm(${arg(input)})`), want, `norm(${arg(input)})`);
  // A decomposed input gives the same key as a composed one.
  assert.equal(run(ctx, `norm('Tie\u0302\u0301ng Vie\u0323\u0302t')`), 'tieng viet');
});

test('timeRange gives inclusive day ranges for each preset', () => {
  assert.deepEqual(js(loadScripts(['js/common.js']), 'TIME_PRESETS.map(p => p[0])'),
    ['today', 'yesterday', 'week', 'month', 'lastmonth', 'year', 'all', 'custom']);
  const table = [
    ['2025-01-15T09:00:00+07:00', [
      ['today', ['2025-01-15', '2025-01-15']],
      ['yesterday', ['2025-01-14', '2025-01-14']],
      ['week', ['2025-01-09', '2025-01-15']],
      ['month', ['2025-01-01', '2025-01-15']],
      ['lastmonth', ['2024-12-01', '2024-12-31']],
      ['year', ['2025-01-01', '2025-01-15']],
      ['all', ['2000-01-01', '2100-01-01']],
      ['custom', ['2025-01-15', '2025-01-15']],
    ]],
    // Just after midnight local time on a leap-year 1 March (still February in UTC).
    ['2024-03-01T00:30:00+07:00', [
      ['today', ['2024-03-01', '2024-03-01']],
      ['yesterday', ['2024-02-29', '2024-02-29']],
      ['week', ['2024-02-24', '2024-03-01']],
      ['month', ['2024-03-01', '2024-03-01']],
      ['lastmonth', ['2024-02-01', '2024-02-29']],
    ]],
    ['2025-03-31T23:59:00+07:00', [
      ['lastmonth', ['2025-02-01', '2025-02-28']],
      ['month', ['2025-03-01', '2025-03-31']],
    ]],
  ];
  for (const [now, rows] of table) {
    const ctx = loadScripts(['js/common.js'], { now });
    for (const [preset, want] of rows) assert.deepEqual(js(ctx, `timeRange('${preset}')`), want, `${now} ${preset}`);
  }
  const ctx = loadScripts(['js/common.js'], { now: '2025-01-15T09:00:00+07:00' });
  assert.deepEqual(js(ctx, `timeRange('custom', '2025-01-02', '')`), ['2025-01-02', '2025-01-15']);
  assert.deepEqual(js(ctx, `timeRange('custom', '2024-05-01', '2024-05-31')`), ['2024-05-01', '2024-05-31']);
});

test('methodName, partName and stTag name the codes they know', () => {
  const ctx = loadScripts(['js/common.js']);
  const cases = [
    [`methodName('cash')`, 'Tiền mặt'], [`methodName('bank')`, 'Chuyển khoản'], [`methodName('card')`, 'Thẻ'],
    [`methodName('voucher')`, 'voucher'], [`partName('company')`, 'Công ty (VAT)'], [`partName('mixed')`, 'Cả hai'],
    [`partName('cash')`, 'Tiền mặt'], [`partName('x')`, ''],
    [`stTag('done')`, '<span class="tag green">Hoàn thành</span>'],
    [`stTag('cancelled')`, '<span class="tag gray">Đã hủy</span>'],
    [`stTag('failed')`, '<span class="tag red">Giao thất bại</span>'],
    [`stTag('<b>')`, '<span class="tag">&lt;b&gt;</span>'],
    [`esc('<a href="x">Tom & Jerry\\'s</a>')`, '&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;'],
    [`esc(null) + esc(undefined) + esc(0)`, '0'],
  ];
  // stTag gives markup, a String object.
  for (const [expr, want] of cases) assert.equal(String(run(ctx, expr)), want, expr);
});

// findByCode over a catalogue in list order (newest first) and settings.
function catalogue(products, settings = {}) {
  const ctx = loadScripts(['js/common.js']);
  run(ctx, `APP.products = ${JSON.stringify(products)}; APP.settings = ${JSON.stringify(settings)};`);
  return code => js(ctx, `(r => r && { id: r.product.id, unit: r.unit && r.unit.name, qty: r.qty, amount: r.amount })` +
    `(findByCode(${JSON.stringify(code)}))`);
}

test('findByCode: codes, barcodes and unit barcodes, first product in list order wins', () => {
  const products = [
    { id: 'old', code: 'SP000', barcode: '8930001', active: false },
    { id: 'p1', code: 'SP001', barcode: '8930001', active: true, units: [{ name: 'Thùng', rate: 24, barcode: 'X1' }] },
    { id: 'p2', code: 'SP002', barcode: 'X1', active: true, units: [{ name: 'Lốc', rate: 4, barcode: 'L4' }] },
    { id: 'p3', code: '2000123007501', active: true },
    { id: 'w1', code: '123', price: 50000, weighted: true, active: true },
  ];
  const find = catalogue(products, { scalePrefix: '20,21', scaleCodeLen: 5 });
  const cases = [
    ['8930001', { id: 'p1', unit: null }],
    ['sp001', { id: 'p1', unit: null }],
    ['  SP002 ', { id: 'p2', unit: null }],
    ['SP000', null],
    ['l4', { id: 'p2', unit: 'Lốc' }],
    // p1's unit barcode comes before p2's own barcode in list order.
    ['X1', { id: 'p1', unit: 'Thùng' }],
    // A 13-digit product code is found as such, not decoded as a scale label.
    ['2000123007501', { id: 'p3', unit: null }],
    ['', null],
    ['   ', null],
    ['nothing', null],
  ];
  for (const [code, want] of cases) assert.deepEqual(find(code), want, code);
  // Reversed list order: p2's own barcode now wins.
  assert.deepEqual(catalogue([products[2], products[1]])('X1'), { id: 'p2', unit: null });
});

test('findByCode decodes scale labels: prefix, code digits, value, check digit', () => {
  const products = [
    { id: 'plain', code: '00999', price: 10000, active: true },
    { id: 'w1', code: '123', price: 50000, weighted: true, active: true },
    { id: 'w2', code: '00456', price: 30000, weighted: true, active: true },
    { id: 'w3', code: 'W3', barcode: '77777', price: 0, weighted: true, active: true },
    { id: 'w4', code: '1234', price: 20000, weighted: true, active: false },
  ];
  const table = [
    [{ scalePrefix: '20,21', scaleCodeLen: 5 }, [
      // Leading zeros of the code digits match the code 123.
      ['2000123007501', { id: 'w1', unit: null, qty: 0.75 }],
      ['2100456012340', { id: 'w2', unit: null, qty: 1.234 }],
      ['2077777025000', { id: 'w3', unit: null, qty: 2.5 }],
      // The check digit is not verified.
      ['2000123007509', { id: 'w1', unit: null, qty: 0.75 }],
      ['2277777025000', null],
      ['2000999001000', null],
      ['200012300750', null],
      ['20001230075011', null],
      ['20001230075x1', null],
    ]],
    [{ scalePrefix: '20,21', scaleCodeLen: 5, scaleIsPrice: true }, [
      ['2000123250000', { id: 'w1', unit: null, qty: 0.5, amount: 25000 }],
      ['2100456100000', { id: 'w2', unit: null, qty: 0.333, amount: 10000 }],
      // A price of 0 counts as 1.
      ['2077777007500', { id: 'w3', unit: null, qty: 750, amount: 750 }],
    ]],
    // Blanks trimmed and empty items dropped; a setting of 0 means five code digits.
    [{ scalePrefix: ' 28 , ,29', scaleCodeLen: 0 }, [
      ['2800123007501', { id: 'w1', unit: null, qty: 0.75 }],
      ['2900456010000', { id: 'w2', unit: null, qty: 1 }],
      ['2000123007501', null],
    ]],
    // Four code digits; a scale product is found even when inactive.
    [{ scalePrefix: '20', scaleCodeLen: 4 }, [
      ['2012340075019', { id: 'w4', unit: null, qty: 7.501 }],
    ]],
    // Without a product for the first prefix, the next one is tried.
    [{ scalePrefix: '2,20', scaleCodeLen: 5 }, [
      ['2000123007501', { id: 'w1', unit: null, qty: 0.75 }],
    ]],
  ];
  for (const [settings, rows] of table) {
    const find = catalogue(products, settings);
    for (const [code, want] of rows) assert.deepEqual(find(code), want, `${JSON.stringify(settings)} ${code}`);
  }
});

test('loadProducts builds the search keys that the product source matches word by word', async () => {
  const ctx = loadScripts(['js/common.js']);
  const asked = [];
  ctx.fetch = async url => {
    asked.push(url);
    return new Response(JSON.stringify([
      { id: 'a', code: 'ST1', name: 'Sữa tươi 1L', attrs: 'Không đường', active: true, units: [{ barcode: 'TH24' }] },
      { id: 'b', code: 'ST2', name: 'Sữa tươi 2L', active: false },
      { id: 'c', code: 'BN', barcode: '893', name: 'Bánh ngọt', active: true, units: null },
    ]), { status: 200 });
  };
  run(ctx, `APP.branch = 'CN 1'`);
  await run(ctx, 'loadProducts()');
  assert.deepEqual(asked, ['/api/products?branch=CN%201']);
  assert.equal(run(ctx, 'APP.productMap.c.name'), 'Bánh ngọt');
  const ids = text => js(ctx, `productSource()(${JSON.stringify(text)}).map(p => p.id)`);
  const cases = [
    ['sua tuoi', ['a']], ['tuoi SỮA', ['a']], ['khong duong', ['a']], ['th24', ['a']], ['893', ['c']],
    ['', ['a', 'c']], ['banh sua', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(ids(text), want, text);
  assert.deepEqual(js(ctx, `productSource(p => p.code === 'BN')('').map(p => p.id)`), ['c']);
});
