// The POS page's prices, totals, requests and receipt bytes, run from the
// page's own scripts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { loadScripts, run } from './load.mjs';

process.env.TZ = 'Asia/Ho_Chi_Minh';

const fixture = name => JSON.parse(readFileSync(new URL('../fixtures/' + name, import.meta.url), 'utf8'));
const POS_SCRIPTS = ['js/common.js', 'js/receipt.js', 'js/salesdialogs.js', 'js/pos-price.js', 'js/pos-pay.js',
  'js/pos-display.js', 'js/pos-side.js', 'js/pos.js'];
const NOW = '2026-03-15T10:00:00+07:00';

function js(ctx, expr) {
  return JSON.parse(run(ctx, `JSON.stringify(${expr})`) ?? 'null');
}

// A POS context with a catalogue, settings and promotions.
function posContext({ products = [], settings = {}, promos = [], branch = 'CN1' } = {}) {
  const ctx = loadScripts(POS_SCRIPTS, { now: NOW });
  ctx.SEED = { products, settings, promos, branch };
  run(ctx, `APP.products = SEED.products; APP.productMap = {};
    for (const p of APP.products) APP.productMap[p.id] = p;
    APP.settings = SEED.settings; APP.branch = SEED.branch; POS.promos = SEED.promos;`);
  return ctx;
}

// The tab the page holds for a posted cart: lines priced as sent (by hand,
// so nothing re-prices them), the discount as the cashier's, the payment
// as typed.
function tabOf(req, customers) {
  const tab = {
    lines: req.lines.map(l => ({ ...l, code: '', tag: '', manualPrice: true, autoGift: false })),
    customer: req.customerId ? customers.find(c => c.id === req.customerId) : null,
    pricing: null,
    discount: req.discount,
    discountPct: 0,
    discountManual: true,
    pointsUsed: req.pointsUsed,
    note: req.note,
    mode: req.delivery ? 'delivery' : 'quick',
    delivery: req.delivery || { partnerId: '', receiver: '', phone: '', address: '', code: '', fee: 0, shipCost: 0 },
    deposit: 0,
    orderId: '',
    dueDate: req.dueDate,
    kind: 'invoice',
    split: { cash: 0, bank: 0, card: 0 },
  };
  const paid = [['cash', req.payCash], ['bank', req.payBank], ['card', req.payCard]].filter(([, v]) => v > 0);
  if (paid.length > 1) {
    tab.method = 'split';
    tab.split = { cash: req.payCash, bank: req.payBank, card: req.payCard };
  } else {
    tab.method = paid.length ? paid[0][0] : 'cash';
    tab.paid = paid.length ? paid[0][1] : 0;
  }
  return tab;
}

test('the page shows for each cart the totals the server\'s invoice gives, and posts it as sent', () => {
  const fx = fixture('pos-carts.json');
  const ctx = posContext({ products: fx.products, settings: fx.settings, branch: fx.branchId });
  for (const cart of fx.carts) {
    ctx.TAB = tabOf(cart.request, fx.customers);
    const c = js(ctx, 'compute(TAB)');
    const t = cart.totals;
    const shown = {
      subtotal: c.sub, vatTotal: c.vat, discount: c.discount, pointsValue: c.pointsValue, deliveryFee: c.fee,
      total: c.total, companyTotal: c.company, cashTotal: c.cashPart, paid: c.paid - c.change, change: c.change,
      remain: c.debt,
    };
    const { remainCompany, remainCash, ...rest } = t;
    assert.deepEqual(shown, { ...rest, remain: remainCompany + remainCash }, cart.name);
    assert.deepEqual(js(ctx, 'invoiceReq(TAB, compute(TAB), false)'), cart.request, cart.name);
  }
});

test('priceFor takes the first price source that applies, then quantity breaks and promotions', () => {
  const can = { id: 'lon', code: 'L1', name: 'Bia lon', unit: 'Lon', price: 15555, categoryId: 'bia', active: true,
    units: [{ name: 'Thùng', rate: 24, price: 0 }, { name: 'Lốc', rate: 6, price: 90000 }],
    qtyPrices: [{ minQty: 24, price: 13500 }, { minQty: 48, price: 13000 }] };
  const promo = { id: 'p1', type: 'product', active: true, name: 'Giảm bia', discountAmt: 1000, categoryIds: ['bia'] };
  const ctx = posContext({ products: [can], promos: [promo] });
  const cases = [
    // [pricing, unit, base quantity, want]
    [null, 'Lon', undefined, { list: 15555, price: 14555, tag: 'KM: Giảm bia' }],
    [null, 'Thùng', undefined, { list: 373320, price: 349320, tag: 'KM: Giảm bia' }],
    [null, 'Lốc', undefined, { list: 90000, price: 84000, tag: 'KM: Giảm bia' }],
    [null, 'Lon', 30, { list: 15555, price: 13500, tag: 'Giá sỉ từ 24 Lon' }],
    [null, 'Thùng', 48, { list: 373320, price: 312000, tag: 'Giá sỉ từ 48 Lon' }],
    [{ groupDiscount: 10 }, 'Lon', undefined, { list: 15555, price: 14000, tag: 'Nhóm KH -10%' }],
    [{ groupDiscount: 10 }, 'Lon', 24, { list: 15555, price: 13500, tag: 'Giá sỉ từ 24 Lon' }],
    [{ tierDiscount: 5, tierName: 'Vàng' }, 'Lon', 1, { list: 15555, price: 14777, tag: 'Hạng Vàng -5%' }],
    [{ book: { lon: 14000 }, bookName: 'Giá sỉ' }, 'Thùng', 48, { list: 373320, price: 336000, tag: 'Giá sỉ' }],
    [{ book: { lon: 14000 } }, 'Lon', 1, { list: 15555, price: 14000, tag: 'Bảng giá' }],
    [{ last: { 'lon|Lon': 15000 }, book: { lon: 14000 }, groupDiscount: 10 }, 'Lon', 100,
      { list: 15555, price: 15000, tag: 'Giá lần trước' }],
    [{ last: { 'lon|Thùng': 350000 } }, 'Lon', 1, { list: 15555, price: 14555, tag: 'KM: Giảm bia' }],
  ];
  for (const [pricing, unit, qtyBase, want] of cases) {
    ctx.ARGS = { pricing, unit, qtyBase };
    const got = js(ctx, `priceFor(APP.productMap.lon, ARGS.unit, { pricing: ARGS.pricing, customer: null }, ARGS.qtyBase)`);
    assert.deepEqual(got, want, JSON.stringify([pricing, unit, qtyBase]));
  }
});

test('promotions run only in their dates and for their customer groups', () => {
  const p = { id: 'x', name: 'X', unit: 'Cái', price: 10000, active: true };
  const promo = (over) => ({ id: 'k', type: 'product', active: true, name: 'KM', discountPct: 10, productIds: ['x'], ...over });
  const cases = [
    [promo({}), null, 9000],
    [promo({ active: false }), null, 10000],
    [promo({ from: '2026-03-15', to: '2026-03-15' }), null, 9000],
    [promo({ from: '2026-03-16' }), null, 10000],
    [promo({ to: '2026-03-14' }), null, 10000],
    [promo({ customerGroupIds: ['vip'] }), null, 10000],
    [promo({ customerGroupIds: ['vip'] }), { id: 'c', groupId: 'vip' }, 9000],
    [promo({ customerGroupIds: ['vip'] }), { id: 'c', groupId: 'le' }, 10000],
  ];
  for (const [pr, customer, want] of cases) {
    const ctx = posContext({ products: [p], promos: [pr] });
    ctx.CUST = customer;
    assert.equal(js(ctx, 'priceFor(APP.productMap.x, "Cái", { customer: CUST }).price'), want, JSON.stringify([pr, customer]));
  }
});

// A tab of plain lines for the compute tests.
const cartTab = `(lines, over) => Object.assign({ lines: lines.map(l => Object.assign({ unit: '', rate: 1, vat: false,
  vatRate: 0, serials: [], note: '', manualPrice: false, gift: false, autoGift: false, tag: '' }, l)),
  customer: null, pricing: null, discount: 0, discountPct: 0, discountManual: false, paid: null, method: 'cash',
  split: { cash: 0, bank: 0, card: 0 }, mode: 'quick', delivery: { fee: 0 }, pointsUsed: 0, deposit: 0 }, over || {})`;

test('gift promotions add gift lines that follow the bought quantity', () => {
  const products = [
    { id: 'lon', name: 'Bia lon', unit: 'Lon', price: 15000, active: true },
    { id: 'ly', name: 'Ly thủy tinh', unit: 'Cái', price: 20000, active: true },
  ];
  const promos = [{ id: 'g', type: 'gift', active: true, name: 'Mua bia tặng ly', buyId: 'lon', buyQty: 1, giftId: 'ly', giftQty: 1 }];
  const ctx = posContext({ products, promos });
  run(ctx, `var mk = ${cartTab}; var T = mk([{ productId: 'lon', name: 'Bia lon', qty: 2, price: 15000, listPrice: 15000 }]);`);
  const c = js(ctx, 'compute(T)');
  const gift = js(ctx, 'T.lines[1]');
  assert.equal(js(ctx, 'T.lines.length'), 2);
  assert.deepEqual([gift.productId, gift.qty, gift.price, gift.listPrice, gift.gift, gift.autoGift, gift.tag],
    ['ly', 2, 0, 20000, true, true, 'Tặng: Mua bia tặng ly']);
  assert.equal(c.total, 30000);
  assert.equal(c.promoNote, 'Tặng: Mua bia tặng ly');
  // Recomputing does not pile up gifts; without the bought line the gift goes.
  js(ctx, 'compute(T)');
  assert.equal(js(ctx, 'T.lines.length'), 2);
  run(ctx, 'T.lines.splice(0, 1)');
  assert.equal(js(ctx, 'compute(T).total'), 0);
  assert.equal(js(ctx, 'T.lines.length'), 0);
});

test('the invoice promotion, the cashier\'s discount, points, voucher and fee make the total', () => {
  const products = [{ id: 'a', name: 'A', unit: 'Cái', price: 100000, active: true }];
  const promos = [
    { id: 'i1', type: 'invoice', active: true, name: 'Giảm 5%', minTotal: 200000, discountPct: 5 },
    { id: 'i2', type: 'invoice', active: true, name: 'Giảm 8 nghìn', minTotal: 100000, discountAmt: 8000 },
  ];
  const ctx = posContext({ products, promos, settings: { pointValue: 1000 } });
  run(ctx, `var mk = ${cartTab};
    var line = q => ({ productId: 'a', name: 'A', qty: q, price: 100000, listPrice: 100000 });`);
  const cases = [
    // [quantity, tab fields, want]
    [1, {}, { discount: 8000, total: 92000, promoNote: 'Giảm 8 nghìn' }],
    [3, {}, { discount: 15000, total: 285000, promoNote: 'Giảm 5%' }],
    [0.5, {}, { discount: 0, total: 50000, promoNote: '' }],
    [3, { discountManual: true, discount: 1000 }, { discount: 1000, total: 299000, promoNote: '' }],
    [3, { discountManual: true, discountPct: 12.5 }, { discount: 37500, total: 262500, promoNote: '' }],
    // A negative discount typed by hand cannot raise the total.
    [1, { discountManual: true, discount: -5000 }, { discount: 0, total: 100000, promoNote: '' }],
    [1, { discountManual: true, pointsUsed: 10 }, { discount: 0, total: 90000, promoNote: '' }],
    // A voucher worth more than what remains leaves only the delivery fee.
    [1, { discountManual: true, discount: 30000, voucher: { code: 'V', value: 500000 }, mode: 'delivery', delivery: { fee: 15000 } },
      { discount: 30000, total: 15000, promoNote: '' }],
  ];
  for (const [q, over, want] of cases) {
    ctx.OVER = over;
    const c = js(ctx, `compute(mk([line(${q})], OVER))`);
    assert.deepEqual({ discount: c.discount, total: c.total, promoNote: c.promoNote }, want, JSON.stringify([q, over]));
  }
});

test('payment: what is paid, change and debt, in every mode and method', () => {
  const ctx = posContext({ products: [{ id: 'a', name: 'A', unit: 'Cái', price: 137000, active: true }] });
  run(ctx, `var mk = ${cartTab}; var line = { productId: 'a', name: 'A', qty: 1, price: 137000, listPrice: 137000 };`);
  const cases = [
    [{}, { paid: 137000, change: 0, debt: 0 }],
    [{ paid: 200000 }, { paid: 200000, change: 63000, debt: 0 }],
    [{ paid: 100000 }, { paid: 100000, change: 0, debt: 37000 }],
    [{ paid: -5000 }, { paid: 0, change: 0, debt: 137000 }],
    [{ mode: 'delivery', delivery: { fee: 0 } }, { paid: 0, change: 0, debt: 137000 }],
    [{ method: 'split', split: { cash: 100000, bank: 37000, card: 10000 } }, { paid: 147000, change: 10000, debt: 0 }],
    [{ deposit: 50000 }, { paid: 87000, change: 0, debt: 0 }],
  ];
  for (const [over, want] of cases) {
    ctx.OVER = over;
    const c = js(ctx, 'compute(mk([line], OVER))');
    assert.deepEqual({ paid: c.paid, change: c.change, debt: c.debt }, want, JSON.stringify(over));
  }
  assert.deepEqual(js(ctx, 'quickCash(137000)'), [137000, 140000, 150000, 200000, 500000]);
  assert.deepEqual(js(ctx, 'quickCash(480000)'), [480000, 500000, 600000]);
  assert.deepEqual(js(ctx, 'quickCash(0)'), []);
});

test('an order tab posts its deposit as typed and the points\' value as discount', () => {
  const ctx = posContext({ products: [{ id: 'a', name: 'A', unit: 'Cái', price: 100000, active: true }],
    settings: { pointValue: 1000 } });
  run(ctx, `var mk = ${cartTab}; var line = { productId: 'a', name: 'A', qty: 2, price: 100000, listPrice: 100000 };`);
  const cases = [
    [{}, { discount: 0, deposit: 0, depositBank: false }],
    [{ paid: 50000, method: 'bank', discountManual: true, discount: 5000, pointsUsed: 3 }, { discount: 8000, deposit: 50000, depositBank: true }],
    [{ method: 'split', split: { cash: 10000, bank: 20000, card: 0 } }, { discount: 0, deposit: 30000, depositBank: false }],
  ];
  for (const [over, want] of cases) {
    ctx.OVER = { kind: 'order', expectedDate: '2026-03-20', ...over };
    const r = js(ctx, '(t => orderReq(t, compute(t)))(mk([line], OVER))');
    assert.deepEqual({ discount: r.discount, deposit: r.deposit, depositBank: r.depositBank }, want, JSON.stringify(over));
    assert.equal(r.expectedDate, '2026-03-20');
    assert.equal(r.lines.length, 1);
  }
});

test('moneyWords leaves the numbers as digits for the speech engine', () => {
  const ctx = posContext();
  const cases = [[1250000, '1 triệu 250 nghìn đồng'], [3000000, '3 triệu đồng'], [137000, '137 nghìn đồng'],
    [999, '999 đồng'], [1999.6, '2 nghìn đồng']];
  for (const [n, want] of cases) assert.equal(js(ctx, `moneyWords(${n})`), want);
});

test('saved tabs come back per user; unreadable ones are ignored', () => {
  const ctx = posContext();
  run(ctx, `APP.me = { id: 'u1' }; POS.tabs = [newTab(), newTab()]; POS.tabs[1].no = 2;
    POS.tabs[1].pricing = { last: {} }; POS.tabs[1].customer = { id: 'c', name: 'Lan' }; POS.cur = 1;
    localStorage.setItem(tabsKey(), tabsJSON());`);
  const back = js(ctx, 'savedTabs()');
  assert.equal(back.cur, 1);
  assert.deepEqual(back.tabs.map(t => [t.no, t.pricing, t.customer && t.customer.name]), [[1, null, null], [2, null, 'Lan']]);
  assert.equal(js(ctx, 'newTab().no'), 3);
  assert.equal(js(ctx, 'tabName(POS.tabs[1])'), 'Hóa đơn 2');
  for (const text of ['{', '{"tabs":[]}', '{"tabs":"x"}', 'null']) {
    ctx.TEXT = text;
    run(ctx, 'localStorage.setItem(tabsKey(), TEXT)');
    assert.equal(js(ctx, 'savedTabs()'), null, text);
  }
  run(ctx, `APP.me = { id: 'u2' }`);
  assert.equal(js(ctx, 'savedTabs()'), null);
});

// ------------------------------------------------------------ receipt bytes

const hex = bytes => Buffer.from(bytes).toString('hex').toUpperCase();

test('escposBytes builds the same job as the server for the golden cases', () => {
  const ctx = posContext();
  for (const c of fixture('escpos-golden.json')) {
    ctx.BITS = Uint8Array.from(Buffer.from(c.data, 'base64'));
    ctx.C = c;
    assert.equal(hex(run(ctx, 'escposBytes(C.width, C.height, BITS, C.copies, C.drawer)')), c.bytes.replace(/ /g, ''), c.name);
  }
});

test('escposBytes: bands of 240 rows, copies, drawer pulses', () => {
  const ctx = posContext();
  // 16 dots wide, 500 rows: each row holds its number in both bytes.
  ctx.BITS = Uint8Array.from({ length: 1000 }, (_, i) => (i >> 1) & 0xff);
  const job = Buffer.from(run(ctx, 'escposBytes(16, 500, BITS, 2, true)'));
  const one = 2 + 3 * 8 + 1000 + 7;
  assert.equal(job.length, 2 * one + 10);
  const bands = [];
  let pos = 2;
  for (const rows of [240, 240, 20]) {
    assert.equal(job.subarray(pos, pos + 8).toString('hex'), '1d763000' + '0200' + Buffer.from([rows & 0xff, rows >> 8]).toString('hex'));
    bands.push(job[pos + 8]);
    pos += 8 + rows * 2;
  }
  assert.deepEqual(bands, [0, 240, 480 & 0xff]);
  assert.equal(job.subarray(0, one).toString('hex'), job.subarray(one, 2 * one).toString('hex'));
  assert.equal(job.subarray(2 * one).toString('hex'), '1b700019fa1b700119fa');
  assert.equal(hex(run(ctx, 'escposBytes(0, 0, new Uint8Array(0), 3, true)')), '1B401B700019FA1B700119FA');
  assert.equal(hex(run(ctx, 'escposBytes(8, 1, Uint8Array.of(255), 0, false)')), '1B401D7630000100010' + '0FF1B64041D564200');
});

test('rasterBits: black below 150 on the luminance, leftmost pixel in the high bit', () => {
  const ctx = posContext();
  // 10 pixels wide, 1 row, raster 8 wide: black, grey 149, grey 150, white, then black beyond the raster.
  const px = [[0, 0, 0], [149, 149, 149], [150, 150, 150], [255, 255, 255], [0, 0, 0], [255, 0, 0], [0, 255, 0], [0, 0, 255], [0, 0, 0], [0, 0, 0]];
  ctx.RGBA = Uint8ClampedArray.from(px.flatMap(p => [...p, 255]));
  // red 76.5 and blue 28 are black; green 150.45 is not.
  assert.deepEqual(Array.from(run(ctx, 'rasterBits(RGBA, 10, 8, 1)')), [0b11001101]);
});

// ------------------------------------------------------------ receipt

test('invoiceHTML: the receipt lines, the totals shown only when not 0, a QR for exactly the remainder', () => {
  const settings = { shopName: 'Cửa hàng <An>', address: '1 Phố Huế', phone: '0241', receiptFooter: 'Cảm ơn!',
    showQR: true, bankBin: '970436', bankAccount: '0123', bankOwner: 'NGUYEN AN', bankName: 'VCB' };
  const ctx = posContext({ settings });
  run(ctx, `APP.branches = { CN1: { id: 'CN1', name: 'Trung tâm', address: '', phone: '' } }`);
  const iv = {
    code: 'HD000007', time: '2026-03-15T09:05:00+07:00', customerName: 'Chị <b>Lan</b>', userName: 'Thu Ngân',
    lines: [
      { name: 'Máy xay', unit: 'Cái', qty: 1, price: 90000, listPrice: 100000, discount: 10000, amount: 90000, vat: true, vatRate: 10, vatAmount: 9000 },
      { name: 'Ly', unit: 'Cái', qty: 2, price: 0, listPrice: 20000, discount: 20000, amount: 0, gift: true, serials: ['S1', 'S2'] },
    ],
    subtotal: 90000, vatTotal: 9000, discount: 0, total: 99000, companyTotal: 99000, cashTotal: 0, payCash: 50000,
    change: 0, remainCompany: 49000, remainCash: 0, dueDate: '2026-03-22', promoNote: 'Tặng: Ly',
  };
  ctx.IV = iv;
  const k80 = run(ctx, 'String(invoiceHTML(IV, "K80"))');
  for (const part of ['Cửa hàng &lt;An&gt;', 'HÓA ĐƠN BÁN HÀNG', 'Số: HD000007 - 15/03/2026 09:05', '<b>Chị &lt;b&gt;Lan&lt;/b&gt;</b>',
    '1. Máy xay', '(giá gốc 100.000)', 'Thuế VAT 10% - Máy xay', '<i>[KM]</i>', 'S/N: S1, S2', 'Tổng tiền hàng:', 'Thuế VAT:',
    '- Thanh toán công ty (có HĐ VAT):', 'Còn nợ hóa đơn này:', '49.000', 'Hạn thanh toán:', '22/03/2026', 'KM: Tặng: Ly',
    'amount=49000&amp;addInfo=HD000007&amp;accountName=NGUYEN%20AN', 'Cảm ơn!']) {
    assert.ok(k80.includes(part), part);
  }
  for (const absent of ['Giảm giá:', 'Phí giao hàng:', 'Tiền thừa trả khách:', '(công ty', 'STT', 'Nợ cũ:']) {
    assert.ok(!k80.includes(absent), absent);
  }
  ctx.IV = { ...iv, remainCompany: 0, payCash: 99000, oldDebt: 30000, code: 'DH000001' };
  const a4 = run(ctx, 'String(invoiceHTML(IV, "A4"))');
  for (const part of ['PHIẾU ĐẶT HÀNG', '<th>STT</th>', 'Nợ cũ:', 'Tổng nợ:', '30.000']) assert.ok(a4.includes(part), part);
  assert.ok(!a4.includes('vietqr'), 'a paid receipt carries no QR');
});
