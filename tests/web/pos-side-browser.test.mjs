// The POS page with the customer display beside it, against the built
// server: a transfer paid through a payment QR that the bank's webhook
// confirms while the display follows; the side dialogs for a shift, a
// return and a reprint; an order turned into an invoice with a voucher.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PNG_1PX, posMenu as menu, posServerForFile, request, scan, withCashierAtPOS } from './server.mjs';

// The products are made once the cashier and the settings are in place.
const env = posServerForFile(['pos', 'returns'],
  { shopName: 'Tiệm <Hoa>', bankName: 'Vietcombank', bankOwner: 'CUA HANG HOA', voiceConfirm: false }, async () => {
    const product = p => apiCall('POST', '/api/products', { type: 'normal', active: true, openStock: 50, cost: 1000, ...p });
    await product({ code: 'MX01', name: 'Máy xay', unit: 'Cái', price: 120000 });
    await product({ code: 'CF01', name: 'Cà phê', unit: 'Gói', price: 45000, vatRate: 8 });
  });
const { webhookKey } = env;

const apiCall = env.call;

// A fresh profile logged in as the cashier at the POS page.
const withCashier = f => withCashierAtPOS(env, f);

function notify(body) {
  return request(env.server.base + '/api/bank/webhook', {
    method: 'POST', headers: { 'Content-Type': 'application/json', 'Secure-Token': webhookKey }, body: JSON.stringify(body),
  }).then(r => r.json());
}

test('a transfer sale: the display shows the cart, the QR the webhook pays, then the thanks', async () => {
  await withCashier(async (pos, context) => {
    // The QR image service answers with a picture (no test reaches the real one).
    await context.route('https://img.vietqr.io/**', route => route.fulfill({ contentType: 'image/png', body: PNG_1PX }));
    // What the POS posts for the display, each state with the POS's time.
    const pushed = [];
    pos.on('request', r => {
      if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/display') pushed.push(JSON.parse(r.postData()));
    });
    const display = await context.newPage();
    await display.goto(env.server.base + '/display.html');
    const right = display.locator('#dpRight');
    await right.getByText('Xin chào quý khách').waitFor();

    await scan(pos, 'MX01');
    await scan(pos, 'CF01');
    const items = display.locator('#dpItems');
    await items.getByText('Cà phê').waitFor();
    assert.equal(await display.locator('#dpShop').textContent(), 'Tiệm <Hoa>');
    assert.match(await display.locator('.dp-item').nth(0).innerText(), /Máy xay[\s\S]*1 Cái × 120\.000[\s\S]*120\.000/);
    await pos.locator('.pos-line').nth(1).locator('[data-a="vat"]').check();
    // With its VAT the coffee is 48.600 on the display, and so is the sum.
    await display.locator('.dp-item', { hasText: '48.600' }).waitFor();
    await right.locator('.dp-row', { hasText: 'Tổng tiền hàng' }).getByText('168.600').waitFor();
    assert.equal(await right.locator('.dp-big').textContent(), '168.600');

    await pos.getByRole('button', { name: 'Chuyển khoản', exact: true }).click();
    await pos.keyboard.press('F9');
    const dlg = pos.locator('.dlg', { hasText: 'Quét mã QR để thanh toán' });
    await dlg.waitFor();
    const code = (await dlg.locator('.pos-huge').nth(1).textContent()).trim();
    assert.match(code, /^HD\d{6}$/);
    await right.getByText('Quét mã để chuyển khoản').waitFor();
    assert.equal(await right.locator('.dp-row', { hasText: 'Nội dung' }).locator('b').textContent(), code);
    assert.equal(await right.locator('.dp-big').textContent(), '168.600');
    assert.ok((await display.locator('.dp-qr').getAttribute('src')).includes('amount=168600&addInfo=' + code));
    // The cart behind the dialog changes; the display keeps the QR.
    assert.equal(await items.locator('.dp-item').count(), 2, 'the left pane keeps the cart');

    // The bank reports the transfer, its text in lower case.
    const reply = await notify({ data: [{ tid: 991, description: 'ck ' + code.toLowerCase() + ' cam on', amount: 168600,
      bank_sub_acc_id: '0123456789' }] });
    assert.deepEqual(reply, { received: 1, success: true });
    await pos.locator('.toast', { hasText: 'Đã thanh toán ' + code }).waitFor();
    await right.getByText('Cảm ơn quý khách!').waitFor();
    assert.equal(await right.locator('.dp-row', { hasText: 'Khách đưa' }).locator('b').textContent(), '168.600');
    assert.equal(await items.locator('.dp-item').count(), 0);
    // The thanks outlives the empty cart the POS draws next, for a few
    // seconds (by the POS's own clock); then the welcome comes back.
    await right.getByText('Xin chào quý khách').waitFor();
    const thanks = pushed.findIndex(st => st.thanks);
    assert.ok(thanks >= 0, 'the thanks was posted');
    const next = pushed[thanks + 1];
    assert.deepEqual(next?.lines, [], 'an empty cart follows the thanks');
    assert.ok(next.ts - pushed[thanks].ts >= 4500, `the thanks was up ${next.ts - pushed[thanks].ts} ms`);
  });
  const list = await apiCall('GET', '/api/invoices');
  const iv = await apiCall('GET', '/api/invoices/' + list[0].id);
  assert.deepEqual([iv.payBank, iv.payCash, iv.total, iv.qrCode === iv.code], [168600, 0, 168600, true]);
  const qr = await apiCall('GET', '/api/qr/' + iv.code);
  assert.deepEqual([qr.status, qr.used, qr.paidAmount, qr.bankRef, qr.manual], ['paid', true, 168600, '991', false]);
});

test('side dialogs: open a shift, a return, a reprint, close the shift with its slip', async () => {
  await withCashier(async pos => {
    await menu(pos, 'Mở ca bán hàng');
    const open = pos.locator('.dlg', { hasText: 'Tiền mặt đầu ca' });
    await open.waitFor();
    assert.ok((await open.innerText()).includes('Nhân viên: Thu Ngân'));
    await open.locator('.so-cash').fill('500.000');
    await open.getByRole('button', { name: 'Mở ca' }).click();
    const opened = pos.locator('.toast', { hasText: /Đã mở ca CA\d{6}/ });
    await opened.waitFor();
    const shiftCode = (await opened.textContent()).replace('Đã mở ca ', '').trim();

    await scan(pos, 'MX01');
    await pos.fill('#payInput', '200.000');
    await pos.press('#payInput', 'Enter');
    await pos.keyboard.press('F9');
    const sold = pos.locator('.toast', { hasText: 'Trả lại khách 80.000' });
    await sold.waitFor();
    const code = (await sold.textContent()).match(/HD\d{6}/)[0];

    // The return, from the header's button.
    await pos.locator('#posReturn').click();
    const pick = pos.locator('.dlg', { hasText: 'Chọn hóa đơn trả hàng' });
    await pick.locator('tr', { hasText: code }).getByRole('button', { name: 'Chọn' }).click();
    const ret = pos.locator('.dlg', { hasText: 'Trả hàng / ' + code });
    await ret.locator('.rt-q').first().fill('1');
    await ret.getByRole('button', { name: 'Trả hàng', exact: true }).click();
    await pos.locator('.toast', { hasText: /Đã tạo phiếu trả TH\d{6}\. Trả khách 120\.000/ }).waitFor();

    // Today's invoices and a reprint of the sale.
    await menu(pos, 'Hóa đơn hôm nay / in lại');
    const today = pos.locator('.dlg', { hasText: 'Hóa đơn hôm nay' });
    await today.locator('tr', { hasText: code }).getByRole('button', { name: 'In lại' }).click();
    const receipt = pos.frameLocator('#printFrame').locator('body');
    await receipt.getByText('Số: ' + code, { exact: false }).waitFor({ state: 'attached' });
    assert.ok((await receipt.innerText()).includes('HÓA ĐƠN BÁN HÀNG'));
    await today.locator('.dlg-x').click();

    // Closing: the summary of the shift, the difference as typed.
    await menu(pos, 'Chốt ca ' + shiftCode);
    const close = pos.locator('.dlg', { hasText: 'Tiền mặt đếm thực tế' });
    await close.waitFor();
    const rowOf = label => close.locator('tr', { hasText: label }).locator('td').nth(1).textContent();
    assert.equal(await rowOf('Số hóa đơn'), '1');
    assert.equal(await rowOf('Doanh số'), '120.000');
    assert.equal(await rowOf('Trả hàng'), '120.000');
    assert.equal(await rowOf('Thu tiền mặt / chuyển khoản / thẻ'), '120.000 / 0 / 0');
    assert.equal(await rowOf('Chi tiền mặt trong ca'), '-120.000');
    assert.equal(await rowOf('Tiền mặt theo hệ thống'), '500.000');
    assert.equal(await close.locator('.sc-counted').inputValue(), '500.000');
    await close.locator('.sc-counted').fill('510.000');
    assert.deepEqual([await close.locator('.sc-diff').textContent(), await close.locator('.sc-diff').getAttribute('class')],
      ['+10.000', 'sc-diff green']);
    await close.locator('.sc-counted').fill('490.000');
    assert.deepEqual([await close.locator('.sc-diff').textContent(), await close.locator('.sc-diff').getAttribute('class')],
      ['-10.000', 'sc-diff red']);
    await close.locator('.sc-handover').fill('300.000');
    await close.getByRole('button', { name: 'Chốt ca & in' }).click();
    await pos.locator('.toast', { hasText: 'Đã chốt ca ' + shiftCode }).waitFor();
    const slip = pos.frameLocator('#printFrame').locator('body');
    await slip.getByText('PHIẾU CHỐT CA').waitFor({ state: 'attached' });
    const text = await slip.innerText();
    for (const part of [shiftCode + ' - Thu Ngân', 'Tiền mặt hệ thống', '500.000', '490.000', '-10.000', '300.000',
      'Người chốt ca ký']) assert.ok(text.includes(part), part + ' in ' + text);
    await pos.locator('#posMenu').click();
    await pos.locator('.pos-menu button', { hasText: 'Mở ca bán hàng' }).waitFor();
  });
  const [shift] = await apiCall('GET', '/api/shifts');
  assert.deepEqual([shift.status, shift.counted, shift.expected, shift.diff, shift.handover],
    ['closed', 490000, 500000, -10000, 300000]);
});

test('an order becomes an invoice tab once; a voucher comes off its total', async () => {
  await apiCall('POST', '/api/vouchers', { code: 'GIAM10', type: 'amt', value: 10000, active: true });
  const od = await apiCall('POST', '/api/orders', {
    branchId: 'CN1', lines: [{ productId: (await apiCall('GET', '/api/products')).find(p => p.code === 'MX01').id,
      name: 'Máy xay', unit: 'Cái', rate: 1, qty: 2, price: 110000, listPrice: 120000 }],
    deposit: 50000, note: 'giao chiều',
  });
  await withCashier(async pos => {
    for (let i = 0; i < 2; i++) {
      await menu(pos, 'Xử lý đặt hàng');
      const list = pos.locator('.dlg', { hasText: 'Đơn đặt hàng chờ xử lý' });
      await list.locator('tr', { hasText: od.code }).getByRole('button', { name: 'Tạo hóa đơn' }).click();
      await pos.locator('.pos-tab.on', { hasText: od.code }).waitFor();
    }
    assert.equal(await pos.locator('.pos-tab', { hasText: od.code }).count(), 1, 'the same order opens the same tab');
    assert.equal(await pos.locator('.pp-row', { hasText: 'Xử lý đơn đặt hàng' }).textContent(),
      'Xử lý đơn đặt hàng ' + od.code + ' - đã cọc 50.000');
    await pos.fill('[data-a="vcode"]', 'giam10');
    await pos.press('[data-a="vcode"]', 'Enter');
    await pos.locator('.toast', { hasText: 'Áp dụng mã GIAM10: giảm 10.000' }).waitFor();
    assert.equal(await pos.locator('.pp-row', { hasText: 'Khách cần trả' }).locator('b').textContent(), '210.000');
    await pos.keyboard.press('F9');
    await pos.locator('.toast', { hasText: 'Đã thanh toán' }).waitFor();
  });
  const list = await apiCall('GET', '/api/invoices');
  const iv = await apiCall('GET', '/api/invoices/' + list[0].id);
  assert.deepEqual([iv.orderCode, iv.voucherCode, iv.voucherValue, iv.total, iv.deposit, iv.payCash, iv.note],
    [od.code, 'GIAM10', 10000, 210000, 50000, 160000, 'giao chiều']);
  assert.equal((await apiCall('GET', '/api/orders/' + od.id)).status, 'done');
});
