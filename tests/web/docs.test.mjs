// The pure parts of the document editor, the document lists and the serial
// and batch lists, run from their own scripts in the page's load order: how
// lines merge, serial entry, the purchase and stock-take totals, the list
// filters and sums, warranty and shelf-life texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

process.env.TZ = 'Asia/Ho_Chi_Minh';

const files = ['js/common.js', 'js/receipt.js', 'js/salesdialogs.js', 'js/app.js', 'js/products.js', 'js/partners.js',
  'js/editor.js', 'js/documents.js', 'js/serials.js'];
const load = () => loadScripts(files, {
  now: '2026-01-30T10:00:00+07:00',
  globals: { document: { getElementById: () => null, addEventListener: () => {} } },
});
const js = (ctx, expr) => JSON.parse(run(ctx, `JSON.stringify(${expr})`) ?? 'null');

test('the editors, lists and lookups register their pages', () => {
  const ctx = load();
  const paths = js(ctx, 'Object.keys(ROUTES)');
  for (const p of ['/purchase-new', '/preturn-new', '/transfer-new', '/stocktake-new', '/invoices', '/orders', '/deliveries',
    '/returns', '/purchases', '/preturns', '/transfers', '/stocktakes', '/serials', '/batches']) {
    assert.ok(paths.includes(p), p);
  }
});

test('adding goods: the same unit merges, another unit or serial goods make a new line on top', () => {
  const ctx = load();
  run(ctx, `
    var milk = { id: 'm', code: 'SUA', name: 'Sữa', attrs: '1L', unit: 'Hộp', units: [{ name: 'Thùng', rate: 12 }] };
    var phone = { id: 'p', code: 'DT', name: 'Điện thoại', unit: 'Cái', trackSerial: true };
    var L = [];
    var r1 = addLine(L, milk, null);
    var r2 = addLine(L, milk, null, 2.5);
    var r3 = addLine(L, milk, milk.units[0]);
    var r4 = addLine(L, milk, milk.units[0], 3);
    var r5 = addLine(L, phone, null);
    var r6 = addLine(L, phone, null);
    var r7 = addLine(L, milk, null, 1, false);
    // A line stored without unit counts as the base unit.
    var bare = [{ productId: 'm', unit: '', qty: 4 }];
    addLine(bare, milk, null, 1);
  `);
  assert.deepEqual(js(ctx, '[r1, r2, r3, r4, r5, r6, r7].map(r => r.merged)'), [false, true, false, true, false, false, false]);
  assert.deepEqual(js(ctx, 'L.map(l => [l.code, l.name, l.unit, l.rate, l.qty])'), [
    ['SUA', 'Sữa (1L)', 'Hộp', 1, 1],
    ['DT', 'Điện thoại', 'Cái', 1, 0],
    ['DT', 'Điện thoại', 'Cái', 1, 0],
    ['SUA', 'Sữa (1L)', 'Thùng', 12, 4],
    ['SUA', 'Sữa (1L)', 'Hộp', 1, 3.5],
  ]);
  assert.deepEqual(js(ctx, 'bare.map(l => l.qty)'), [5]);
});

test('serial entry: one per line, commas or semicolons, repeats dropped; the quantity counts units', () => {
  const ctx = load();
  assert.deepEqual(js(ctx, 'parseSerials(" A1 \\nB2,B2; C3\\r\\n\\n,A1 ")'), ['A1', 'B2', 'C3']);
  const twenty = Array.from({ length: 20 }, (_, i) => 'S' + i).join('\n');
  assert.equal(js(ctx, `serialQty(parseSerials(${JSON.stringify(twenty)}).length, 10)`), 2);
  assert.equal(js(ctx, 'serialQty(3, 0)'), 3);
  assert.equal(js(ctx, 'serialQty(1, 3)'), 0.333);
});

test('purchase totals round each line by itself; only what stays unpaid is debt', () => {
  const ctx = load();
  const cases = [
    // [lines, discount, paid, sum, due, debt]
    [[[0.5, 3], [0.5, 3]], 0, 0, 4, 4, 4],
    [[[2, 150000], [10, 4500]], 10000, 100000, 345000, 335000, 235000],
    [[[1, 100000]], 0, 150000, 100000, 100000, 0],
    [[], 0, 0, 0, 0, 0],
  ];
  for (const [lines, discount, paid, sum, due, debt] of cases) {
    const l = JSON.stringify(lines.map(([qty, price]) => ({ qty, price })));
    assert.deepEqual(js(ctx, `purchaseTotals(${l}, ${discount}, ${paid})`), { count: lines.length, sum, due, debt },
      JSON.stringify(lines));
  }
  assert.equal(js(ctx, 'returnValue([{ qty: 0.5, price: 3 }, { qty: 0.5, price: 3 }])'), 3);
});

test('a purchase order gives the editor what is still to be received, at its price and unit', () => {
  const ctx = load();
  run(ctx, `APP.productMap = { a: { id: 'a', unit: 'Cái', cost: 10 } };`);
  const po = { lines: [
    { productId: 'a', code: 'A', name: 'Áo', unit: 'Hộp', rate: 12, qty: 10, returned: 4, price: 120000, serials: null },
    { productId: 'b', code: 'B', name: 'Bút', unit: 'Cái', rate: 0, qty: 5, returned: 5, price: 3000 },
    { productId: 'c', code: 'C', name: 'Cặp', unit: 'Cái', rate: 1, qty: 2.5, price: 50000 },
  ] };
  assert.deepEqual(js(ctx, `orderOpenLines(${JSON.stringify(po)}).map(l => [l.code, l.unit, l.rate, l.qty, l.price, l.serials, !!l.product])`),
    [['A', 'Hộp', 12, 6, 120000, [], true], ['C', 'Cái', 1, 2.5, 50000, [], false]]);
  assert.deepEqual(js(ctx, `linesOut([{ productId: 'a', qty: 2, price: 5, serials: ['x'], product: {} }], ['productId', 'qty', 'serials'])`),
    [{ productId: 'a', qty: 2, serials: ['x'] }]);
});

test('stock-take sums: counted quantities, and differences against the loaded stock only', () => {
  const ctx = load();
  run(ctx, `APP.productMap = { a: { id: 'a', onHand: 10 }, b: { id: 'b', onHand: 2.5 }, c: { id: 'c', onHand: -3 } };`);
  const lines = [
    { productId: 'a', actual: 7 },
    { productId: 'b', actual: 2.5004 },
    { productId: 'c', actual: 1 },
    // Not loaded (deleted meanwhile): counted, but no difference.
    { productId: 'gone', actual: 4, system: 9 },
  ];
  assert.deepEqual(js(ctx, `stockTakeSums(${JSON.stringify(lines)})`), { actual: 14.5, up: 4, down: 3 });
  assert.deepEqual(js(ctx, `${JSON.stringify(lines)}.map(takeStock)`), [10, 2.5, -3, 9]);
  run(ctx, `var fresh = editorLine(APP.productMap.c, null); countAtStock(fresh, APP.productMap.c);`);
  assert.deepEqual(js(ctx, '[fresh.actual, fresh.qty]'), [0, 0]);
  assert.deepEqual(js(ctx, '[signedQty(2), signedQty(-1.5), signedQty(0)]'), ['+2', '-1,5', '0']);
});

test('invoice, purchase and delivery filters; the sums count finished documents only', () => {
  const ctx = load();
  const invoices = [
    { id: 'owes-no-due', status: 'done', remainCash: 1000, dueDate: '' },
    { id: 'owes-late', status: 'done', remainCompany: 500, dueDate: '2026-01-29', companyTotal: 500 },
    { id: 'owes-today', status: 'done', remainCash: 300, dueDate: '2026-01-30' },
    { id: 'paid', status: 'done', remainCash: 0, companyTotal: 0, total: 7000 },
    { id: 'cancelled', status: 'cancelled', remainCash: 9000, total: 9000, delivery: { status: 'shipping' } },
  ];
  const ids = (f, arg) => js(ctx, `${f}(${JSON.stringify(invoices)}, ${JSON.stringify(arg)}, '2026-01-30').map(x => x.id)`);
  assert.deepEqual(ids('invoicesShown', 'debt'), ['owes-no-due', 'owes-late', 'owes-today', 'cancelled']);
  assert.deepEqual(ids('invoicesShown', 'overdue'), ['owes-no-due', 'owes-late', 'cancelled']);
  assert.deepEqual(ids('invoicesShown', 'company'), ['owes-late']);
  assert.equal(ids('invoicesShown', '').length, 5);
  assert.equal(js(ctx, `doneSum(${JSON.stringify(invoices)}, remainOf)`), '1.800');
  assert.equal(js(ctx, `doneSum(${JSON.stringify(invoices)}, 'total')`), '7.000');

  const purchases = [{ id: 'a', remain: 5, vatInvoice: true }, { id: 'b', remain: 0 }, { id: 'c', remain: 0.4, vatInvoice: false }];
  const pids = debt => js(ctx, `purchasesShown(${JSON.stringify(purchases)}, '${debt}').map(x => x.id)`);
  assert.deepEqual([pids('debt'), pids('vat'), pids('novat'), pids('')], [['a', 'c'], ['a'], ['b', 'c'], ['a', 'b', 'c']]);

  const deliveries = [{ id: 1, delivery: { status: 'shipping' } }, { id: 2, delivery: { status: 'pending' } },
    { id: 3, delivery: { status: 'done' } }, { id: 4 }, { id: 5, delivery: { status: 'failed' } }];
  const dids = st => js(ctx, `deliveriesShown(${JSON.stringify(deliveries)}, ${JSON.stringify(st)}).map(x => x.id)`);
  assert.deepEqual(dids(['shipping', 'pending']), [1, 2]);
  assert.deepEqual(dids(['done', 'failed']), [3, 5]);
  assert.deepEqual(dids([]), []);
});

test('warranty and shelf life: the last day still counts; a batch without expiry is never expired', () => {
  const ctx = load();
  const warranty = w => run(ctx, `String(warrantyCell({ warrantyUntil: '${w}' }, '2026-01-30'))`);
  assert.equal(warranty('2026-01-30'), '<span class="green">Còn BH đến 30/01/2026</span>');
  assert.equal(warranty('2026-01-29'), '<span class="red">Hết BH 29/01/2026</span>');
  assert.equal(warranty(''), '');
  const cases = [[99999, ['', '']], [-1, ['Hết hạn 1 ngày', 'red']], [-40, ['Hết hạn 40 ngày', 'red']],
    [0, ['0 ngày', 'orange']], [30, ['30 ngày', 'orange']], [31, ['31 ngày', '']]];
  for (const [days, want] of cases) assert.deepEqual(js(ctx, `batchLeft(${days})`), want, String(days));
  const batches = [{ id: 'x', days: 99999 }, { id: 'old', days: -2 }, { id: 'today', days: 0 }, { id: 'soon', days: 30 },
    { id: 'later', days: 31 }];
  const bids = exp => js(ctx, `batchesShown(${JSON.stringify(batches)}, '${exp}').map(b => b.id)`);
  assert.deepEqual([bids('expired'), bids('soon'), bids('').length], [['old'], ['today', 'soon'], 5]);
});

test('supplier search: code, name or phone without accents, at most 30', () => {
  const ctx = load();
  const list = [{ code: 'NCC00001', name: 'Công ty Đức Thành', phone: '0909123456' },
    { code: 'NCC00002', name: 'Minh Anh', phone: '0281234' },
    ...Array.from({ length: 40 }, (_, i) => ({ code: 'X' + i, name: 'Nhà phân phối ' + i, phone: '' }))];
  const names = q => js(ctx, `supplierMatches(${JSON.stringify(list)}, ${JSON.stringify(q)}).map(s => s.name)`);
  assert.deepEqual(names('duc thanh'), ['Công ty Đức Thành']);
  assert.deepEqual(names('1234'), ['Công ty Đức Thành', 'Minh Anh']);
  assert.deepEqual(names('ncc00002'), ['Minh Anh']);
  assert.equal(names('phan phoi').length, 30);
  assert.equal(names('').length, 30);
  assert.equal(js(ctx, `supplierText({ name: 'A', phone: '' })`), 'A');
  assert.equal(js(ctx, `supplierText({ name: 'A', phone: '09' })`), 'A - 09');
});
