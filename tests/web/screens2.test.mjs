// The pure parts of the shift, repair, purchase-order, voucher, log and tax
// book screens, run from their own scripts in the page's load order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

process.env.TZ = 'Asia/Ho_Chi_Minh';

const files = ['js/common.js', 'js/receipt.js', 'js/salesdialogs.js', 'js/app.js', 'js/products.js', 'js/tableexport.js',
  'js/report.js', 'js/taxbooks.js', 'js/shifts.js', 'js/repairs.js', 'js/porders.js', 'js/vouchers.js', 'js/logs.js'];
const load = () => loadScripts(files, {
  now: '2026-03-10T10:00:00+07:00',
  globals: { document: { getElementById: () => null, addEventListener: () => {} } },
});
const js = (ctx, expr) => JSON.parse(run(ctx, `JSON.stringify(${expr})`) ?? 'null');
const call = (ctx, f, ...args) => js(ctx, `${f}(${args.map(a => JSON.stringify(a)).join(', ')})`);
// The text of markup, cell by cell: tags become blanks, runs of blanks one.
const text = markup => String(markup).replace(/<[^>]*>/g, ' ').replace(/&amp;/g, '&').replace(/\s+/g, ' ').trim();

test('every screen registers its pages', () => {
  const ctx = load();
  const pages = js(ctx, 'Object.keys(ROUTES)');
  for (const p of ['/report', '/shifts', '/repairs', '/porders', '/porder-new', '/reorder', '/vouchers', '/audit', '/banktx']) {
    assert.ok(pages.includes(p), p);
  }
  assert.equal(js(ctx, 'REPORTS.hkd'), 'Sổ sách kế toán hộ kinh doanh');
});

test('vouchers: what each takes off, and when it can still be used', () => {
  const ctx = load();
  const off = [
    [{ type: 'pct', value: 10, maxDiscount: 50000 }, '10% (tối đa 50.000)'],
    [{ type: 'pct', value: 12.5 }, '12,5%'],
    [{ type: 'amt', value: 20000, maxDiscount: 5000 }, '20.000đ'],
  ];
  for (const [v, want] of off) assert.equal(call(ctx, 'voucherOff', v), want);
  const today = '2026-03-10';
  const cases = [
    [{ active: true, usageLimit: 0, used: 500 }, true, 'no limit is never used up'],
    [{ active: true, usageLimit: 3, used: 2 }, true, 'below the limit'],
    [{ active: true, usageLimit: 3, used: 3 }, false, 'limit reached'],
    [{ active: false }, false, 'switched off'],
    [{ active: true, to: '2026-03-10' }, true, 'its last day is today'],
    [{ active: true, to: '2026-03-09' }, false, 'past its last day'],
    [{ active: true, from: '2026-04-01' }, true, 'not started yet still counts as usable'],
  ];
  for (const [v, want, what] of cases) assert.equal(call(ctx, 'voucherUsable', v, today), want, what);
});

test('shifts: an open shift shows the fresh summary and no count or difference', () => {
  const ctx = load();
  const open = { status: 'open', expected: 0, diff: 0, summary: { expected: 1600000 } };
  const closed = { status: 'closed', expected: 1600000, counted: 1590000, diff: -10000, summary: { expected: 999 } };
  assert.deepEqual([call(ctx, 'shiftExpected', open), call(ctx, 'shiftDiff', open)], [1600000, null]);
  assert.deepEqual([call(ctx, 'shiftExpected', closed), call(ctx, 'shiftDiff', closed)], [1600000, -10000]);
  assert.equal(text(call(ctx, 'shiftDiffCell', open)), '');
  assert.match(String(run(ctx, `shiftDiffCell(${JSON.stringify(closed)})`)), /class="red">-10\.000/);
  assert.equal(call(ctx, 'catsText', { 'Thu khác': 50000, 'Tạm ứng sửa chữa': 200000 }),
    'Thu khác: 50.000; Tạm ứng sửa chữa: 200.000');
  assert.equal(call(ctx, 'catsText', {}), '—');
  assert.equal(call(ctx, 'catsText', undefined), '—');
});

test('repairs: late promises, the paper, the receipt rows and the message', () => {
  const ctx = load();
  const today = '2026-03-10';
  const late = [
    [{ promised: '2026-03-09', status: 'waiting' }, true],
    [{ promised: '2026-03-09', status: 'returned' }, false],
    [{ promised: '2026-03-09', status: 'cancelled' }, false],
    [{ promised: '2026-03-10', status: 'received' }, false],
    [{ promised: '', status: 'received' }, false],
  ];
  for (const [r, want] of late) assert.equal(call(ctx, 'repairLate', r, today), want, JSON.stringify(r));

  for (const [size, want] of [['K58', 'K80'], ['A4', 'A4'], [undefined, 'K80'], ['K80', 'K80']]) {
    run(ctx, `APP.settings = ${JSON.stringify({ receiptSize: size })}`);
    assert.equal(call(ctx, 'repairPaper'), want, String(size));
  }

  const bare = { customerName: 'Anh Tư', phone: '0909', device: 'iPhone 12', issue: 'Vỡ màn' };
  assert.deepEqual(call(ctx, 'repairSlipRows', bare),
    [['Khách hàng', 'Anh Tư'], ['Điện thoại', '0909'], ['Thiết bị', 'iPhone 12'], ['Lỗi báo', 'Vỡ màn']]);
  const full = { ...bare, serial: 'IMEI1', accessories: 'Sạc', condition: 'Trầy', warranty: 'out', warrantyInfo: 'x',
    promised: '2026-03-12', estimate: 850000, deposit: 200000 };
  assert.deepEqual(call(ctx, 'repairSlipRows', full).map(r => r.join('=')), ['Khách hàng=Anh Tư', 'Điện thoại=0909',
    'Thiết bị=iPhone 12', 'Serial/IMEI=IMEI1', 'Phụ kiện=Sạc', 'Tình trạng=Trầy', 'Lỗi báo=Vỡ màn', 'Bảo hành=HẾT BẢO HÀNH',
    'Hẹn trả=12/03/2026', 'Chi phí dự kiến=850.000', 'Đã tạm ứng=200.000']);
  assert.equal(call(ctx, 'repairSlipRows', { ...full, warranty: 'in' })[7][1], 'CÒN BẢO HÀNH');

  run(ctx, `APP.settings = { shopName: 'Tiệm Sửa A', phone: '0281234' }`);
  assert.equal(call(ctx, 'repairMessage', { code: 'SC000001', customerName: 'Anh Tư', device: 'iPhone 12', status: 'done',
    estimate: 850000 }), 'Chào Anh Tư, Tiệm Sửa A thông báo: thiết bị iPhone 12 (phiếu SC000001) đã sửa xong, mời quý ' +
    'khách qua nhận máy. Chi phí dự kiến: 850.000đ. LH: 0281234');
  assert.equal(call(ctx, 'repairMessage', { code: 'SC000002', device: 'Loa', status: 'waiting' }),
    'Chào quý khách, Tiệm Sửa A thông báo: thiết bị Loa (phiếu SC000002) đang ở trạng thái: Chờ linh kiện. LH: 0281234');

  const qty = [['1,5', 1.5], ['2', 2], ['abc', 1], ['0', 1], ['-2', 1], ['', 1], ['1.000', 1000]];
  for (const [typed, want] of qty) assert.equal(call(ctx, 'lineQty', typed), want, typed);
});

test('reorder: ticked rows above 0 of the first supplier go to the order; the others stay', () => {
  const ctx = load();
  const rows = [
    { id: 'p1', supplierId: '' }, { id: 'p2', supplierId: 's2' }, { id: 'p3', supplierId: 's1' },
    { id: 'p4', supplierId: 's2' }, { id: 'p5', supplierId: 's2' },
  ];
  const picks = [{ on: false, qty: '5' }, { on: true, qty: '0' }, { on: true, qty: '3' }, { on: true, qty: '1,5' },
    { on: true, qty: 'x' }];
  assert.deepEqual(call(ctx, 'reorderHandover', rows, picks),
    { suppliers: 2, handover: { supplierId: 's1', lines: [{ id: 'p3', qty: 3 }] } });
  picks[2].on = false;
  assert.deepEqual(call(ctx, 'reorderHandover', rows, picks),
    { suppliers: 1, handover: { supplierId: 's2', lines: [{ id: 'p4', qty: 1.5 }] } });
  assert.equal(call(ctx, 'reorderHandover', rows, rows.map(() => ({ on: true, qty: '0' }))), null);
  // A product never bought from a supplier makes an order without one.
  assert.deepEqual(call(ctx, 'reorderHandover', rows, [{ on: true, qty: '2' }, ...picks.slice(1)]).handover,
    { supplierId: '', lines: [{ id: 'p1', qty: 2 }] });
});

test('tax books: the first book of each group, and the revenue book with its tax lines', () => {
  const ctx = load();
  for (const [group, book] of [[1, 's1a'], [2, 's2a'], [3, 's2b'], [undefined, 's2a'], [7, 's2a'], ['3', 's2b']]) {
    assert.equal(call(ctx, 'hkdDefaultBook', { hkdGroup: group }), book, String(group));
  }
  assert.equal(call(ctx, 'hkdFormCode', 's2d'), 'S2d-HKD');
  const d = { rows: [{ date: '2026-03-02', from: 'HD000001', to: 'HD000003', count: 2, goods: 1234567, service: 30000,
    total: 1264567, desc: 'Bán hàng hóa, dịch vụ ngày 02/03' }, { date: '2026-03-03', from: 'TH000001', to: 'TH000001',
    count: 0, goods: -50000, service: 0, total: -50000, desc: 'Bán hàng hóa, dịch vụ ngày 03/03' }],
  goods: 1184567, service: 30000, total: 1214567, vatGoods: 1, pitGoods: 0.5, vatService: 5, pitService: 2, vat: 13346, pit: 6523 };
  const s2a = text(call(ctx, 'hkdRevenueHTML', d, 's2a'));
  assert.ok(s2a.includes('Phân phối, cung cấp hàng hóa (GTGT 1%, TNCN 0,5%) Dịch vụ (GTGT 5%, TNCN 2%)'), s2a);
  assert.ok(s2a.includes('02/03/2026 HD000001 → HD000003 Bán hàng hóa, dịch vụ ngày 02/03 1.234.567 30.000 1.264.567'), s2a);
  assert.ok(s2a.includes('03/03/2026 TH000001 Bán hàng'), 'one code without an arrow');
  // The goods and services parts of the tax are the browser's, rounded for display; the totals are the server's.
  assert.ok(s2a.includes('Tổng cộng 1.184.567 30.000 1.214.567 Thuế GTGT phải nộp 11.846 1.500 13.346 ' +
    'Thuế TNCN phải nộp 5.923 600 6.523'), s2a);
  const s2b = text(call(ctx, 'hkdRevenueHTML', d, 's2b'));
  assert.ok(s2b.includes('(GTGT 1%) Dịch vụ (GTGT 5%)') && !s2b.includes('TNCN'), s2b);
  assert.equal(text(call(ctx, 'hkdRevenueHTML', d, 's1a')), 'Ngày tháng Diễn giải Số tiền 02/03/2026 Bán hàng hóa, dịch vụ ' +
    'ngày 02/03 (2 HĐ) 1.264.567 03/03/2026 Bán hàng hóa, dịch vụ ngày 03/03 (0 HĐ) -50.000 Tổng cộng 1.214.567');
});

test('tax books: the costs book adds its costs; the cash book opens each fund with its balance', () => {
  const ctx = load();
  const s2c = text(call(ctx, 'hkdCostsHTML', { total: 1000000, goods: 900000, service: 100000, cogs: 600000, ship: 25000,
    other: 112000, otherCats: { 'Tiền thuê mặt bằng': 100000, 'Điện, nước': 12000 }, profit: 263000, vat: 14000 }));
  assert.ok(s2c.includes('2. Chi phí hợp lý 737.000 - Giá vốn hàng bán 600.000 - Chi phí vận chuyển 25.000 - Tiền thuê mặt bằng ' +
    '100.000 - Điện, nước 12.000 3. Chênh lệch doanh thu - chi phí (1-2) 263.000 4. Thuế GTGT theo tỷ lệ 14.000'), s2c);
  const s2e = text(call(ctx, 'hkdCashHTML', { open: { cash: 300000 }, cash: [{ time: '2026-03-02T09:00:00+07:00',
    code: 'PT000001', desc: 'Thu khác Anh Ba ', in: 50000, out: 0, bal: 350000 }], bank: [] }));
  assert.equal(s2e, 'Tiền mặt Ngày tháng Số chứng từ Diễn giải Thu (gửi vào) Chi (rút ra) Tồn Số dư đầu kỳ 300.000 ' +
    '02/03/2026 PT000001 Thu khác Anh Ba 50.000 350.000 Tiền gửi ngân hàng Ngày tháng Số chứng từ Diễn giải Thu (gửi vào) ' +
    'Chi (rút ra) Tồn Số dư đầu kỳ 0');
});

test('audit rows of cancellations, deletions and sales below the price are flagged', () => {
  const ctx = load();
  const cases = [['Hủy hóa đơn', true], ['Xóa hàng hóa', true], ['Bán dưới giá vốn', true], ['Đăng nhập', false],
    ['Sửa thiết lập', false]];
  for (const [action, want] of cases) assert.equal(call(ctx, 'auditFlagged', { action }), want, action);
});

test('a kept list never takes a fetch begun before it was dropped', async () => {
  const ctx = load();
  // Fetches answered by the test, in any order.
  run(ctx, `var answers = [];
    var kept = keptList(() => new Promise(resolve => answers.push(resolve)));`);
  const first = run(ctx, 'kept.get()');
  run(ctx, 'kept.drop()');
  const second = run(ctx, 'kept.get()');
  // The fresh fetch answers first, the stale one after it.
  run(ctx, 'answers[1](["fresh"]); answers[0](["stale"]);');
  assert.deepEqual([...await second], ['fresh']);
  assert.deepEqual([...await first], ['stale']);
  assert.deepEqual([...await run(ctx, 'kept.get()')], ['fresh'], 'kept: the fetch after the drop');
  assert.equal(js(ctx, 'answers.length'), 2, 'no fetch while kept');
});
