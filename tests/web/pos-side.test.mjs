// The pure parts of the POS side dialogs and start-up, run from the page's
// own scripts: the menu per host, a repair ticket's cart lines, the
// warranty rows, a customer's overdue debts and when the reminders show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

process.env.TZ = 'Asia/Ho_Chi_Minh';

const POS_SCRIPTS = ['js/common.js', 'js/receipt.js', 'js/salesdialogs.js', 'js/pos-price.js', 'js/pos-pay.js',
  'js/pos-display.js', 'js/pos-side.js', 'js/pos.js'];
const ANDROID = 'Mozilla/5.0 (Linux; Android 12; wv) VordaBanLe/Android 1.4';
const js = (ctx, expr) => JSON.parse(run(ctx, `JSON.stringify(${expr})`) ?? 'null');

function posContext(userAgent, perms = ['pos', 'returns']) {
  const ctx = loadScripts(POS_SCRIPTS, { now: '2026-03-15T10:00:00+07:00', userAgent });
  run(ctx, `APP.me = { id: 'u1', name: 'Thu Ngân', perms: ${JSON.stringify(perms)} };
    APP.branches = { CN1: { id: 'CN1', name: 'Cửa hàng chính' } }; APP.branch = 'CN1';`);
  return ctx;
}

test('the menu: its entries in order, the device printer in place of the display inside the Android app', () => {
  const labels = ctx => js(ctx, 'menuEntries().map(e => e[1] || "-")');
  const browser = posContext('Mozilla/5.0 Chrome/120');
  assert.deepEqual(labels(browser), ['Tạo đơn đặt hàng', 'Xử lý đặt hàng', 'Hóa đơn hôm nay / in lại', 'Trả hàng',
    'Báo cáo cuối ngày', 'Nhắc công nợ', '-', 'Mở ca bán hàng', 'Mở két tiền', 'Mở màn hình khách', 'Tra cứu bảo hành',
    '-', 'Chi nhánh: Cửa hàng chính', 'Quản lý', 'Đăng xuất (Thu Ngân)']);

  // A cashier who may not make returns is not offered them.
  assert.ok(!labels(posContext('Mozilla/5.0 Chrome/120', ['pos'])).includes('Trả hàng'));

  const android = posContext(ANDROID);
  run(android, `POS.shift = { code: 'CA000007' }; localStorage.setItem('qmt_maycon', '8899');`);
  const entries = js(android, 'menuEntries()');
  assert.deepEqual(entries.slice(7, 11), [['shiftClose', 'Chốt ca CA000007'], ['drawer', 'Mở két tiền'],
    ['devPrinter', 'Máy in của máy này'], ['warranty', 'Tra cứu bảo hành']]);
  assert.deepEqual(entries.slice(-2), [['server', 'Đổi máy chủ'], ['logout', 'Đăng xuất (Thu Ngân)']]);
  // Every entry has its action.
  for (const ctx of [browser, android]) {
    assert.deepEqual(js(ctx, 'menuEntries().filter(e => e[0] !== "-" && typeof MENU_ACTIONS[e[0]] !== "function")'), []);
  }
});

test('a repair ticket becomes its parts and the labour fee, all priced by hand and without VAT', () => {
  const ctx = posContext();
  const service = { id: 'svc', code: 'SUACHUA', name: 'Phí sửa chữa', unit: 'Lần' };
  const ticket = {
    device: 'Laptop <Dell>', laborFee: 200000,
    parts: [
      { productId: 'p1', code: 'RAM8', name: 'RAM 8GB', unit: 'Thanh', rate: 0, qty: 2, price: 150000 },
      { productId: 'p2', code: 'PIN', name: 'Pin', unit: 'Cái', rate: 2, qty: 1, price: 80000 },
    ],
  };
  const lines = js(ctx, `repairLines(${JSON.stringify(ticket)}, ${JSON.stringify(service)}, 8)`);
  assert.deepEqual(lines.map(l => [l.productId, l.code, l.name, l.unit, l.rate, l.qty, l.price, l.listPrice]), [
    ['p1', 'RAM8', 'RAM 8GB', 'Thanh', 1, 2, 150000, 150000],
    ['p2', 'PIN', 'Pin', 'Cái', 2, 1, 80000, 80000],
    ['svc', 'SUACHUA', 'Phí sửa chữa Laptop <Dell>', 'Lần', 1, 1, 200000, 200000],
  ]);
  for (const l of lines) {
    assert.deepEqual([l.manualPrice, l.vat, l.vatRate, l.gift, l.autoGift, l.serials, l.tag], [true, false, 8, false, false, [], '']);
  }
  // No labour fee, no labour line; a ticket without parts has none.
  assert.equal(js(ctx, `repairLines({ device: 'X', laborFee: 0, parts: ${JSON.stringify(ticket.parts)} }, {}, 0)`).length, 2);
  assert.deepEqual(js(ctx, `repairLines({ device: 'X', laborFee: 50000, parts: null }, ${JSON.stringify(service)}, 0)
    .map(l => [l.name, l.price])`), [['Phí sửa chữa X', 50000]]);
});

test('the warranty rows: status, invoice and date, customer, and the warranty tag by its end', () => {
  const ctx = posContext();
  const rows = w => js(ctx, `warrantyRows(${JSON.stringify(w)}).map(([k, v]) => [k, String(v)])`);
  const sold = {
    found: true, serial: 'IMEI-1', status: 'sold', product: 'Điện thoại', invoiceCode: 'HD000004',
    soldAt: '2026-01-10T09:30:00+07:00', customerName: 'Chị <Lan>', phone: '0901', warrantyUntil: '2027-01-10',
    inWarranty: true,
  };
  assert.deepEqual(rows(sold), [
    ['Hàng hóa', 'Điện thoại'],
    ['Trạng thái', 'Đã bán'],
    ['Hóa đơn', 'HD000004 - 10/01/2026'],
    ['Khách hàng', 'Chị <Lan> - 0901'],
    ['Bảo hành', '<span class="tag green">Còn bảo hành đến 10/01/2027</span>'],
  ]);
  assert.deepEqual(rows({ ...sold, inWarranty: false, warrantyUntil: '2026-03-14' })[4],
    ['Bảo hành', '<span class="tag red">Hết bảo hành từ 14/03/2026</span>']);
  assert.deepEqual(rows({ found: true, serial: 'IMEI-2', status: 'in', product: 'Điện thoại', invoiceCode: '',
    warrantyUntil: '' }).slice(1), [['Trạng thái', 'Trong kho'], ['Hóa đơn', ''], ['Khách hàng', ''], ['Bảo hành', 'Không có']]);
});

test('a chosen customer\'s overdue debts: only their own, only past due', () => {
  const ctx = posContext();
  const reminders = { customers: [
    { id: 'k1', code: 'HD000001', days: 5, remain: 120000 },
    { id: 'k1', code: 'Nợ đầu kỳ', days: 1, remain: 30000 },
    { id: 'k1', code: 'HD000007', days: 0, remain: 99000 },
    { id: 'k1', code: 'HD000008', days: -3, remain: 99000 },
    { id: 'k2', code: 'HD000002', days: 9, remain: 500000 },
  ] };
  assert.deepEqual(js(ctx, `overdueOf(${JSON.stringify(reminders)}, 'k1')`), { count: 2, sum: 150000 });
  assert.deepEqual(js(ctx, `overdueOf(${JSON.stringify(reminders)}, 'k3')`), { count: 0, sum: 0 });
  assert.deepEqual(js(ctx, 'overdueOf({}, "k1")'), { count: 0, sum: 0 });
});

test('start-up reminders: once after a login, else once a session; the POS counts the login\'s turn as the session\'s', () => {
  // Each step: [page, flag the login set before it, shown, the flags after it].
  const cases = [
    ['POS after a login, then the POS and the back office again', [
      [true, true, true, [null, '1']],
      [true, false, false, [null, '1']],
      [false, false, false, [null, '1']],
    ]],
    ['back office after a login, then again', [
      [false, true, true, [null, null]],
      [false, false, true, [null, '1']],
      [false, false, false, [null, '1']],
    ]],
    ['no login in this session', [
      [true, false, true, [null, '1']],
      [true, false, false, [null, '1']],
      [false, true, true, [null, '1']],
    ]],
  ];
  for (const [name, steps] of cases) {
    const ctx = posContext();
    steps.forEach(([pos, login, shown, flags], i) => {
      if (login) run(ctx, `sessionStorage.setItem('qmt_remind', '1')`);
      assert.equal(run(ctx, `remindersDue(${pos})`), shown, name + ' step ' + i);
      assert.deepEqual(js(ctx, `[sessionStorage.getItem('qmt_remind'), sessionStorage.getItem('qmt_reminded')]`), flags,
        name + ' step ' + i);
    });
  }
});
