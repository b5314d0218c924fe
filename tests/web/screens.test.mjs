// The pure parts of the back-office screens, run from their own scripts in
// the page's load order: the dashboard's change and chart geometry, the
// product filters, variants and copies, Code 128, labels, the partner
// filters and the promotion texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

process.env.TZ = 'Asia/Ho_Chi_Minh';

// The back office's scripts as index.html loads them; no frame is drawn
// without the page's #app element.
const files = ['js/common.js', 'js/salesdialogs.js', 'js/receipt.js', 'js/app.js', 'js/dashboard.js', 'js/products.js',
  'js/partners.js', 'js/pricebooks.js', 'js/staff.js', 'js/promotions.js'];
const load = () => loadScripts(files, {
  now: '2026-01-30T10:00:00+07:00',
  globals: { document: { getElementById: () => null, addEventListener: () => {} } },
});
const js = (ctx, expr) => JSON.parse(run(ctx, `JSON.stringify(${expr})`) ?? 'null');
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-9, `${what}: ${a} ≠ ${b}`);

test('every screen registers its pages', () => {
  const ctx = load();
  assert.deepEqual(js(ctx, 'Object.keys(ROUTES).sort()'), ['/', '/categories', '/customer-groups', '/customers',
    '/delivery-partners', '/pricebooks', '/products', '/promotions', '/suppliers', '/users']);
});

test('change against yesterday: whole percent with its sign, green from 0, a dash without yesterday', () => {
  const ctx = load();
  const cases = [
    [120000, 100000, '+20%', 'green'],
    [80000, 100000, '-20%', 'red'],
    [100000, 100000, '+0%', 'green'],
    [0, 100000, '-100%', 'red'],
    [1005, 1000, '+1%', 'green'],
    [2000, 300, '+567%', 'green'],
    [500000, 0, '—', 'green'],
    [0, 0, '—', 'green'],
    [-5000, 0, '—', 'green'],
  ];
  for (const [today, yesterday, text, cls] of cases) {
    assert.deepEqual(js(ctx, `dayChange(${today}, ${yesterday})`), { text, cls }, `${today} against ${yesterday}`);
  }
});

test('chart grid: a round top above the largest value, millions labelled with "tr"', () => {
  const ctx = load();
  const cases = [
    // [largest revenue, largest profit, top, labels]
    [0, 0, 1, ['0', '0', '1', '1', '1']],
    [3400000, 1000000, 4000000, ['0', '1tr', '2tr', '3tr', '4tr']],
    [2500000, 0, 3000000, ['0', '750.000', '1,5tr', '2,25tr', '3tr']],
    [950, 100, 1000, ['0', '250', '500', '750', '1.000']],
    [1000000, 0, 1000000, ['0', '250.000', '500.000', '750.000', '1tr']],
    // Profit counts too; negative values do not.
    [0, 15, 20, ['0', '5', '10', '15', '20']],
    [-400, -900, 1, ['0', '0', '1', '1', '1']],
  ];
  for (const [rev, pro, top, labels] of cases) {
    const series = [{ date: '2026-01-29', revenue: rev / 2, profit: 0 }, { date: '2026-01-30', revenue: rev, profit: pro }];
    const g = js(ctx, `chartGeometry(${JSON.stringify(series)})`);
    assert.equal(g.top, top, `top of ${rev}, ${pro}`);
    assert.deepEqual(g.grid.map(l => l.label), labels, `labels of ${rev}, ${pro}`);
    g.grid.forEach((l, i) => near(l.y, 230 - 55 * i, `grid line ${i}`));
  }
});

test('chart bars: two per day in its slot, reaching down to the axis, negative days flat', () => {
  const ctx = load();
  const series = Array.from({ length: 30 }, (_, i) => ({
    date: `2026-01-${String(i + 1).padStart(2, '0')}`, revenue: i === 5 ? 3400000 : 1000000, profit: i === 2 ? -200000 : 500000,
  }));
  const g = js(ctx, `chartGeometry(${JSON.stringify(series)})`);
  near(g.bw, 23, 'slot');
  assert.equal(g.bars.length, 60);
  const [rev5, pro5] = [g.bars[10], g.bars[11]];
  assert.deepEqual([rev5.kind, rev5.color, rev5.title], ['rev', '#d9480f', '06/01/2026: 3.400.000']);
  near(rev5.x, 178.45, 'revenue x');
  near(rev5.w, 8.74, 'revenue width');
  near(rev5.y, 43, 'revenue top');
  near(rev5.y + rev5.h, 230, 'revenue foot');
  assert.deepEqual([pro5.kind, pro5.color, pro5.title], ['pro', '#111', 'Lãi gộp 500.000']);
  near(pro5.x, 187.19, 'profit x');
  near(pro5.w, 7.36, 'profit width');
  near(pro5.y, 202.5, 'profit top');
  const neg = g.bars[5];
  assert.equal(neg.title, 'Lãi gộp -200.000');
  near(neg.y, 230, 'negative profit top');
  near(neg.h, 0, 'negative profit height');
  // Every third day from the first, centred in its slot.
  assert.deepEqual(g.labels.map(l => l.text), ['01/01', '04/01', '07/01', '10/01', '13/01', '16/01', '19/01', '22/01',
    '25/01', '28/01']);
  g.labels.forEach((l, k) => near(l.x, 60 + 3 * k * 23 + 11.5, `label ${k}`));

  // A week: wider slots.
  const week = js(ctx, `chartGeometry(${JSON.stringify(series.slice(0, 7))})`);
  near(week.bw, 690 / 7, 'week slot');
  assert.equal(week.bars.length, 14);
  assert.equal(week.top, 4000000);
});

test('chart without profit (a user who may not see costs): revenue bars alone, scaled to the revenue', () => {
  const ctx = load();
  // A profit, were there one, neither draws nor sets the scale.
  const series = [{ date: '2026-01-29', revenue: 400, profit: 0 }, { date: '2026-01-30', revenue: 950, profit: 5000 }];
  assert.equal(js(ctx, `chartGeometry(${JSON.stringify(series)})`).top, 5000);
  const g = js(ctx, `chartGeometry(${JSON.stringify(series)}, false)`);
  assert.equal(g.top, 1000);
  assert.deepEqual(g.bars.map(b => b.kind), ['rev', 'rev']);
  near(g.bars[1].x, 60 + 345 + 0.15 * 345, 'revenue x keeps its place in the slot');
});

test('top bars: widths against the largest value, at least 1', () => {
  const ctx = load();
  assert.deepEqual(js(ctx, 'barWidths([{ value: 200 }, { value: 50 }, { value: 0 }])'), [100, 25, 0]);
  assert.deepEqual(js(ctx, 'barWidths([{ value: 0.5 }])'), [50]);
  assert.deepEqual(js(ctx, 'barWidths([])'), []);
});

test('Code 128 set B: start, one value per character clamped to the set, check value, stop', () => {
  const ctx = load();
  const cases = [
    ['ABC', [104, 33, 34, 35, 1, 106]],
    ['', [104, 1, 106]],
    ['123', [104, 17, 18, 19, 8, 106]],
    ['Hi', [104, 40, 73, 84, 106]],
    ['SP000123', [104, 51, 48, 16, 16, 16, 17, 18, 19, 102, 106]],
    // Below the blank prints as a blank, above "~" as "~".
    ['a\tb', [104, 65, 0, 66, 58, 106]],
    ['é~', [104, 94, 94, 77, 106]],
  ];
  for (const [text, want] of cases) assert.deepEqual(js(ctx, `code128Values(${JSON.stringify(text)})`), want, text);
});

test('Code 128 patterns: eleven modules and three bars a symbol, thirteen for the stop, all different', () => {
  const ctx = load();
  const table = js(ctx, 'CODE128');
  assert.equal(table.length, 107);
  const sum = p => [...p].reduce((s, d) => s + Number(d), 0);
  table.slice(0, 106).forEach((p, v) => {
    assert.equal(p.length, 6, `value ${v}`);
    assert.equal(sum(p), 11, `value ${v}`);
  });
  assert.deepEqual([table[106], sum(table[106])], ['2331112', 13]);
  assert.equal(new Set(table).size, 107);
  // Start B is bar 2, space 1, bar 1, space 2, bar 1, space 4; a quiet zone of 10 each side.
  const { bars, width } = js(ctx, 'code128Bars("ABC")');
  assert.equal(width, 10 + 5 * 11 + 13 + 10);
  assert.equal(bars.length, 5 * 3 + 4);
  assert.deepEqual(bars.slice(0, 4), [[10, 2], [13, 1], [16, 1], [21, 1]]);
  assert.deepEqual(bars.at(-1), [width - 10 - 2, 2]);
});

test('labels: copies per product, the row width, the barcode or else the code, the price on request', () => {
  const ctx = load();
  run(ctx, `globalThis.labelTest = (list, copies, per, price) => {
    const t = String(labelsHTML(list, copies, per, price));
    return { labels: t.split('class="lbl"').length - 1, widths: [...t.matchAll(/flex:0 0 ([\\d.]+)%/g)].map(m => m[1]),
      rects: t.split('<rect').length - 1, text: t.replace(/<[^>]*>/g, '|').split('|').map(s => s.trim()).filter(Boolean) };
  }`);
  const p = { code: 'SP1', barcode: '', name: 'Bút <bi>', attrs: 'Xanh', price: 3500 };
  const one = js(ctx, `labelTest([${JSON.stringify(p)}], 2, '3', true)`);
  assert.equal(one.labels, 2);
  assert.deepEqual(one.widths.map(Number).map(w => w.toFixed(2)), ['33.33', '33.33']);
  assert.equal(one.rects, 2 * js(ctx, 'code128Bars("SP1").bars.length'));
  assert.deepEqual(one.text, ['Bút &lt;bi&gt; (Xanh)', 'SP1', '3.500đ', 'Bút &lt;bi&gt; (Xanh)', 'SP1', '3.500đ']);
  // An empty or zero count is one label; the barcode wins over the code.
  for (const copies of ['', 0, '0']) {
    const r = js(ctx, `labelTest([${JSON.stringify({ ...p, barcode: '893' })}], ${JSON.stringify(copies)}, '2', false)`);
    assert.deepEqual([r.labels, r.widths, r.text], [1, ['50'], ['Bút &lt;bi&gt; (Xanh)', '893']], `copies ${copies}`);
  }
});

test('variants: one attribute a line, values split at commas, the first line varying slowest', () => {
  const ctx = load();
  const cases = [
    ['Màu: Đỏ, Xanh\nSize: S, M', ['Màu: Đỏ - Size: S', 'Màu: Đỏ - Size: M', 'Màu: Xanh - Size: S', 'Màu: Xanh - Size: M']],
    ['Size: S, M, L', ['Size: S', 'Size: M', 'Size: L']],
    ['Đỏ, Xanh', ['Đỏ', 'Xanh']],
    // Blank lines, empty values and what follows a second colon are dropped.
    ['  Cỡ : 1 : 2\n\n Vị: cay,, ngọt ,', ['Cỡ: 1 - Vị: cay', 'Cỡ: 1 - Vị: ngọt']],
    ['Màu:\nSize: S', ['Size: S']],
    ['', []],
    ['Màu: , ', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(js(ctx, `variants(${JSON.stringify(text)})`), want, text);
  const many = js(ctx, 'variants("A: 1,2,3,4\\nB: x,y,z,w")');
  assert.equal(many.length, 16);
  assert.equal(js(ctx, `variantPreview(${JSON.stringify(many)})`),
    '16 biến thể: ' + many.slice(0, 12).join(' | ') + '...');
  assert.equal(js(ctx, 'variantPreview(["Đỏ", "Xanh"])'), '2 biến thể: Đỏ | Xanh');
  assert.equal(js(ctx, 'variantPreview([])'), '');
});

test('product filters: category, kind, stock, status; the stock sum counts normal goods only', () => {
  const ctx = load();
  const rows = [
    { id: 'a', type: 'normal', categoryId: 'c1', onHand: 5, totalStock: 5, minStock: 10, maxStock: 0, active: true },
    { id: 'b', type: 'normal', categoryId: 'c2', onHand: 0, totalStock: 30, minStock: 0, maxStock: 20, active: true },
    { id: 'c', type: 'service', onHand: 0, totalStock: 0, active: true },
    { id: 'd', type: 'combo', categoryId: 'c1', onHand: 2, totalStock: 2, active: true },
    { id: 'e', type: 'alias', onHand: -1, totalStock: -1, active: false },
    { id: 'f', type: '', onHand: -3, totalStock: -3, active: true },
  ];
  const cases = [
    [{ status: 'on' }, ['a', 'b', 'c', 'd', 'f']],
    [{ status: 'off' }, ['e']],
    [{ status: 'all' }, ['a', 'b', 'c', 'd', 'e', 'f']],
    [{ status: 'all', cat: 'c1' }, ['a', 'd']],
    [{ status: 'all', type: 'normal' }, ['a', 'b', 'f']],
    [{ status: 'all', stock: 'in' }, ['a', 'd']],
    // Services are never out of stock.
    [{ status: 'all', stock: 'out' }, ['b', 'e', 'f']],
    [{ status: 'all', stock: 'below' }, ['a']],
    [{ status: 'all', stock: 'above' }, ['b']],
  ];
  for (const [st, want] of cases) {
    assert.deepEqual(js(ctx, `productsShown(${JSON.stringify(rows)}, ${JSON.stringify(st)}).map(p => p.id)`), want,
      JSON.stringify(st));
  }
  assert.equal(js(ctx, `stockSum(${JSON.stringify(rows)})`), 5 + 0 - 3);
  assert.ok(js(ctx, 'hasWords(norm("SP01 Sữa tươi 1L"), searchWords(" Sua  1l"))'));
  assert.ok(!js(ctx, 'hasWords(norm("SP01 Sữa tươi 1L"), searchWords("sua 2l"))'));
});

test('a copy and an alias of a product: the copy keeps no code or barcode, its units none either', () => {
  const ctx = load();
  const p = { id: 'p1', code: 'AO', barcode: '111', name: 'Áo', type: 'normal', price: 90000, unit: 'Cái', vatRate: 8,
    categoryId: 'c1', cost: 50000, units: [{ name: 'Hộp', rate: 10, price: 850000, barcode: '222' }] };
  const copy = js(ctx, `productCopy(${JSON.stringify(p)})`);
  assert.deepEqual([copy.id, copy.code, copy.barcode, copy.name, copy.cost], ['', '', '', 'Áo', 50000]);
  assert.deepEqual(copy.units, [{ name: 'Hộp', rate: 10, price: 850000, barcode: '' }]);
  // The product itself keeps its unit barcodes.
  assert.equal(js(ctx, `(() => { const p = ${JSON.stringify(p)}; productCopy(p); return p.units[0].barcode; })()`), '222');
  assert.deepEqual(js(ctx, `aliasOf(${JSON.stringify(p)})`),
    { type: 'alias', baseId: 'p1', price: 90000, unit: 'Cái', categoryId: 'c1', vatRate: 8 });
  assert.equal(js(ctx, `aliasOf({ id: 'x', type: 'alias', baseId: 'p1' }).baseId`), 'p1');
});

test('customer filters: a debt of 0 or a credit has no debt', () => {
  const ctx = load();
  const rows = [
    { id: 'a', debt: 0, debtCompany: 0, isDealer: true, groupId: 'g1' },
    { id: 'b', debt: -20000, debtCompany: 0 },
    { id: 'c', debt: 50000, debtCompany: 30000, groupId: 'g1' },
    { id: 'd', debt: 10000, debtCompany: 0, isDealer: true },
  ];
  const cases = [
    [{}, ['a', 'b', 'c', 'd']],
    [{ debt: 'debt' }, ['c', 'd']],
    [{ debt: 'company' }, ['c']],
    [{ debt: 'none' }, ['a', 'b']],
    [{ kind: 'dealer' }, ['a', 'd']],
    [{ kind: 'normal', group: 'g1' }, ['c']],
  ];
  for (const [st, want] of cases) {
    assert.deepEqual(js(ctx, `customersShown(${JSON.stringify(rows)}, ${JSON.stringify(st)}).map(c => c.id)`), want,
      JSON.stringify(st));
  }
  assert.equal(js(ctx, 'remainOf({ remainCompany: 1000, remainCash: 500 })'), 1500);
  assert.equal(js(ctx, 'remainOf({ remainCash: 500 })'), 500);
});

test('promotions: the text of each kind, the group suffix, and the form turning codes into products', () => {
  const ctx = load();
  run(ctx, `APP.products = [{ id: 'p1', code: 'SP001', name: 'Sữa' }, { id: 'p2', code: 'sp002', name: 'Bánh' },
    { id: 'p3', code: 'SP002', name: 'Bánh khác' }];
    APP.productMap = Object.fromEntries(APP.products.map(p => [p.id, p]));
    APP.categories = { c1: { id: 'c1', name: 'Đồ uống' } }; APP.customerGroups = { g1: { id: 'g1', name: 'Sỉ' } };`);
  const cases = [
    [{ type: 'invoice', minTotal: 500000, discountPct: 5 }, 'Hóa đơn từ 500.000đ giảm 5%'],
    [{ type: 'invoice', minTotal: 0, discountAmt: 20000, customerGroupIds: ['g1'] }, 'Hóa đơn từ 0đ giảm 20.000đ (nhóm Sỉ)'],
    [{ type: 'product', discountAmt: 2000, productIds: ['p1', 'p2'] }, 'Giảm 2.000đ/sp cho SP001, sp002'],
    [{ type: 'product', discountPct: 12.5, productIds: [], categoryIds: ['c1'] }, 'Giảm 12,5% cho  nhóm Đồ uống'],
    [{ type: 'gift', buyId: 'p1', giftId: 'p2' }, 'Mua 1 Sữa tặng 1 Bánh'],
    [{ type: 'gift', buyId: 'p1', buyQty: 3, giftId: 'p2', giftQty: 2 }, 'Mua 3 Sữa tặng 2 Bánh'],
  ];
  for (const [p, want] of cases) assert.equal(js(ctx, `promoText(${JSON.stringify(p)})`), want, want);

  // Codes match the first product ignoring case; unknown codes are dropped.
  const got = js(ctx, `promoFromForm({ id: 'k', code: 'KM0001' }, { type: 'product', codes: ' SP002, nope ,sp001,',
    categoryId: 'c1', groupId: '', buyCode: '', giftCode: '' })`);
  assert.deepEqual([got.id, got.code, got.productIds, got.categoryIds, got.customerGroupIds, got.buyId, got.giftId],
    ['k', 'KM0001', ['p2', 'p1'], ['c1'], [], '', '']);
  assert.ok(!('codes' in got) && !('buyCode' in got) && !('groupId' in got));
  const gift = js(ctx, `promoFromForm({}, { type: 'gift', codes: '', categoryId: '', groupId: 'g1', buyCode: 'sp001',
    giftCode: 'SP002' })`);
  assert.deepEqual([gift.buyId, gift.giftId, gift.customerGroupIds], ['p1', 'p2', ['g1']]);
  assert.throws(() => run(ctx, `promoFromForm({}, { type: 'gift', buyCode: 'SP999', giftCode: 'SP001' })`),
    /Nhập mã hàng mua và mã hàng tặng/);
  // Running: switched on and not past its last day (the context's today is 2026-01-30).
  const running = [[{ active: true }, true], [{ active: true, to: '2026-01-30' }, true],
    [{ active: true, to: '2026-01-29' }, false], [{ active: false, to: '2099-01-01' }, false]];
  for (const [p, want] of running) assert.equal(js(ctx, `promoRunning(${JSON.stringify(p)})`), want, JSON.stringify(p));
});

test('permission labels: every permission of the server in order, unknown keys as they are', () => {
  const ctx = load();
  assert.deepEqual(js(ctx, 'PERM_NAMES.map(p => p[0])'), ['pos', 'pos_price', 'pos_debt', 'pos_cancel', 'orders', 'returns',
    'products', 'products_cost', 'stock', 'purchases', 'customers', 'suppliers', 'cashbook', 'reports', 'promotions',
    'settings', 'users', 'remote']);
  assert.equal(js(ctx, 'permLabel("stock")'), 'Kiểm kho, chuyển hàng');
  assert.equal(js(ctx, 'permLabel("khac")'), 'khac');
});
