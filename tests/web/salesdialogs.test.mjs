// The pure parts of the shared sales dialogs, run from web/js/salesdialogs.js
// itself: the return prices and the text of a debt reminder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

process.env.TZ = 'Asia/Ho_Chi_Minh';

const load = () => loadScripts(['js/common.js', 'js/salesdialogs.js']);
const js = (ctx, expr) => JSON.parse(run(ctx, `JSON.stringify(${expr})`) ?? 'null');

test('return prices give back what was paid: discount and points spread over the goods with their VAT', () => {
  const ctx = load();
  const cases = [
    // Goods 1,000,000 (VAT included), discount 100,000, points 50,000: ratio 0.85.
    ['discount and points', {
      discount: 100000, pointsValue: 50000, lines: [
        { qty: 2, price: 300000, amount: 600000, vatAmount: 0 },
        { qty: 2, price: 176000, amount: 352000, vatAmount: 48000 },
      ],
    }, [255000, Math.round((176000 + 24000) * 0.85)]],
    // A VAT line returns its VAT too, per unit.
    ['VAT per unit', { lines: [{ qty: 2, price: 300000, amount: 600000, vatAmount: 48000 }] }, [324000]],
    // The voucher is not part of the ratio.
    ['voucher left out', { voucherValue: 50000, lines: [{ qty: 1, price: 100000, amount: 100000 }] }, [100000]],
    ['no goods value', { discount: 0, lines: [{ qty: 1, price: 0, amount: 0 }] }, [0]],
  ];
  for (const [name, inv, want] of cases) assert.deepEqual(js(ctx, `returnPrices(${JSON.stringify(inv)})`), want, name);
});

test('debt message: every placeholder, each occurrence, and the default text', () => {
  const ctx = load();
  run(ctx, `APP.settings = { shopName: 'Tiệm $1 Hoa', phone: '0283 999',
    debtMsg: '{ten}/{ten} nợ {tongno}đ: {chitiet}. Hạn {han}. {cuahang} - {sdt}' }`);
  const items = [
    { code: 'HD000002', remain: 150000, due: '2026-03-05' },
    { code: 'Nợ đầu kỳ', remain: 50000, due: '' },
    { code: 'HD000001', remain: 1000000, due: '2026-02-28' },
  ];
  assert.equal(js(ctx, `debtMessage({ name: 'Chị $& Lan' }, ${JSON.stringify(items)})`),
    'Chị $& Lan/Chị $& Lan nợ 1.200.000đ: HD000002 150.000đ hạn 05/03/2026; Nợ đầu kỳ 50.000đ; ' +
    'HD000001 1.000.000đ hạn 28/02/2026. Hạn 28/02/2026. Tiệm $1 Hoa - 0283 999');
  // No due date at all; then the text without a template of the shop's own.
  assert.equal(js(ctx, `debtMessage({ name: 'A' }, [{ code: 'Nợ đầu kỳ', remain: 5000 }])`),
    'A/A nợ 5.000đ: Nợ đầu kỳ 5.000đ. Hạn sớm nhất có thể. Tiệm $1 Hoa - 0283 999');
  run(ctx, `APP.settings = {}`);
  assert.equal(js(ctx, `debtMessage({ name: 'Anh Ba' }, [{ code: 'HD1', remain: 20000.4 }, { code: 'HD2', remain: 5000 }])`),
    'Chào Anh Ba, quý khách còn nợ 25.000đ.');
});
