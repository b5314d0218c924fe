// The customer display's states, run from the page's own scripts: what the
// POS sends for a cart and what the display draws for each state.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

process.env.TZ = 'Asia/Ho_Chi_Minh';

const POS_SCRIPTS = ['js/common.js', 'js/receipt.js', 'js/salesdialogs.js', 'js/pos-price.js', 'js/pos-pay.js',
  'js/pos-display.js', 'js/pos-side.js', 'js/pos.js'];
const js = (ctx, expr) => JSON.parse(run(ctx, `JSON.stringify(${expr})`) ?? 'null');
// Markup without its tags, blanks squeezed.
const text = markup => String(markup).replace(/<[^>]*>/g, ' ').replace(/\s+/g, ' ').trim()
  .replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&amp;/g, '&');

test('the cart state: line amounts with their VAT, every reduction as one discount, the deposit', () => {
  const ctx = loadScripts(POS_SCRIPTS, { now: '2026-03-15T10:00:00+07:00' });
  run(ctx, `APP.settings = { pointValue: 1 }; APP.products = [];
    var tab = Object.assign(newTab('invoice'), {
      customer: { id: 'c1', name: 'Chị Lan' }, discount: 5000, discountManual: true, pointsUsed: 2000,
      voucher: { code: 'V', value: 3000, total: 198000 }, deposit: 50000,
      lines: [
        { productId: 'x', name: 'Máy xay', unit: 'Cái', rate: 1, qty: 1, price: 100000, vat: true, vatRate: 8 },
        { productId: 'y', name: 'Quà', unit: 'Gói', rate: 1, qty: 2, price: 45000, gift: true },
      ] });`);
  const st = js(ctx, 'cartDisplayState(tab, compute(tab))');
  assert.deepEqual(st.lines, [
    { name: 'Máy xay', qty: 1, unit: 'Cái', price: 100000, amount: 108000, gift: false },
    { name: 'Quà', qty: 2, unit: 'Gói', price: 45000, amount: 90000, gift: true },
  ]);
  assert.deepEqual([st.customer, st.sub, st.vat, st.discount, st.total, st.deposit, st.due],
    ['Chị Lan', 190000, 8000, 10000, 188000, 50000, 138000]);
});

test('the display draws the cart, the QR, the thanks and the welcome', () => {
  const ctx = loadScripts(['js/common.js', 'js/display.js']);
  const pane = st => text(run(ctx, `String(displayPane(${JSON.stringify(st)}))`));
  const items = lines => text(run(ctx, `String(displayItems(${JSON.stringify(lines)}))`));

  // One VAT line of 100 000 plus 8 000 VAT: 108 000 on the line and in the sum.
  const line = { name: 'Máy <xay>', qty: 1.5, unit: 'Cái', price: 100000, amount: 108000, gift: false };
  assert.equal(items([line, { ...line, name: 'Quà', gift: true }]),
    'Máy <xay> 1,5 Cái × 100.000 108.000 Quà (quà tặng) 1,5 Cái × 100.000 108.000');
  assert.equal(pane({ lines: [line], sub: 100000, vat: 8000, discount: 0, deposit: 0, total: 108000, due: 108000 }),
    'Tổng tiền hàng 108.000 Khách cần trả 108.000');
  assert.equal(pane({ lines: [line], sub: 100000, vat: 8000, discount: 8000, deposit: 50000, total: 100000 }),
    'Tổng tiền hàng 108.000 Giảm giá -8.000 Đã cọc -50.000 Khách cần trả 100.000', 'no due: the total');
  assert.equal(pane({ shop: 'Tiệm A', lines: [] }), 'Xin chào quý khách Tiệm A');
  assert.equal(pane({}), 'Xin chào quý khách');
  assert.equal(pane({ qr: { url: 'x', amount: 150000, code: 'HD000001', bank: 'VCB', account: '0123' } }),
    'Quét mã để chuyển khoản 150.000 VCB 0123 Nội dung HD000001');
  assert.equal(pane({ thanks: true, total: 137000, paid: 200000, change: 63000 }),
    'Cảm ơn quý khách! Tổng tiền 137.000 Khách đưa 200.000 Tiền thừa 63.000');
  assert.equal(pane({ thanks: true, total: 137000, paid: 137000, change: 0 }),
    'Cảm ơn quý khách! Tổng tiền 137.000 Khách đưa 137.000', 'no change row without change');
});

test('display pushes go one at a time, in order, the newest waiting state last', async () => {
  const ctx = loadScripts(POS_SCRIPTS);
  // The relay answers only when the test says so; every call is recorded
  // with how many were in flight when it was made.
  run(ctx, `var sent = [], pending = [], inFlight = 0;
    api = (method, url, body) => {
      sent.push({ url, kind: body.qr ? 'qr:' + body.qr.code : body.thanks ? 'thanks' : 'cart:' + body.total, inFlight });
      inFlight++;
      return new Promise(resolve => pending.push(() => { inFlight--; resolve({}); }));
    };
    var answer = () => pending.shift()();`);
  const settle = () => new Promise(r => setTimeout(r, 0));
  run(ctx, `pushDisplay({ total: 1 }); pushDisplay({ total: 2 }); pushQR({ code: 'HD000001', amount: 3 });`);
  assert.deepEqual(js(ctx, 'sent'), [{ url: '/api/display', kind: 'cart:1', inFlight: 0 }]);
  run(ctx, 'answer()');
  await settle();
  // The cart of 2 was replaced by the QR before it went.
  assert.deepEqual(js(ctx, 'sent.map(s => [s.kind, s.inFlight])'), [['cart:1', 0], ['qr:HD000001', 0]]);
  run(ctx, 'answer()');
  await settle();
  assert.equal(js(ctx, 'sent.length'), 2, 'nothing more to send');
  // A failed push does not stop the next one.
  run(ctx, `api = (method, url, body) => { sent.push({ kind: 'thanks', inFlight: 0 }); return Promise.reject(new Error('down')); };
    pushDisplay({ thanks: true }); pushDisplay({ thanks: true });`);
  await settle();
  await settle();
  assert.equal(js(ctx, 'sent.length'), 4);
});
