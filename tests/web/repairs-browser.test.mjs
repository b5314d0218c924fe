// A repair ticket's life on the repairs screen, in a real browser against
// the built server: taken in for a sold serial (device, customer and
// warranty from the sale), with a part and a deposit, its receipt printed;
// a status change with a note, an edit, the message to the customer; the
// device given back without charge; and the warranty lookup.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { listRows, serverForFile, withBackOffice } from './server.mjs';

const env = serverForFile();
const apiCall = (...a) => env.call(...a);
let customer;

// A customer who bought a phone with its serial, and a spare part in stock;
// made once, by the first test that asks.
let made = null;
function setup() {
  made ||= (async () => {
    const me = await apiCall('GET', '/api/me');
    await apiCall('PUT', '/api/settings', { ...me.settings, shopName: 'Tiệm Sửa <A>', phone: '0281234567' });
    customer = await apiCall('POST', '/api/customers', { name: 'Anh Tư', phone: '0909111222' });
    const phone = await apiCall('POST', '/api/products', { code: 'DT01', name: 'Điện thoại X', type: 'normal',
      unit: 'Cái', price: 5000000, cost: 4000000, trackSerial: true, warrantyMonths: 12 });
    await apiCall('POST', '/api/products', { code: 'MH01', name: 'Màn hình X', type: 'normal', unit: 'Cái',
      price: 700000, cost: 400000, openStock: 5 });
    await apiCall('POST', '/api/purchases', { branchId: 'CN1', paid: 4000000, lines: [{ productId: phone.id, qty: 1, rate: 1,
      price: 4000000, serials: ['IMEI123'] }] });
    await apiCall('POST', '/api/invoices', { branchId: 'CN1', customerId: customer.id, payCash: 5000000,
      lines: [{ productId: phone.id, qty: 1, rate: 1, price: 5000000, listPrice: 5000000, serials: ['IMEI123'] }] });
  })();
  return made;
}


const toastSeen = (page, text) => page.locator('#toasts .toast', { hasText: text }).first().waitFor();
const day = offset => {
  const d = new Date(Date.now() + offset * 86400000);
  return new Intl.DateTimeFormat('sv-SE', { timeZone: 'Asia/Ho_Chi_Minh' }).format(d);
};
const shown = ymd => ymd.split('-').reverse().join('/');

test('a repair ticket from intake to the device given back', async () => {
  await setup();
  const yesterday = day(-1);
  await withBackOffice(env, '#/repairs?new=IMEI123', async page => {
    // The serial's sale fills the device and the customer.
    const dlg = page.locator('.mask .dlg', { hasText: 'Phiếu nhận máy sửa chữa / bảo hành' });
    await dlg.waitFor();
    const field = k => dlg.locator(`[data-k=${k}]`);
    assert.deepEqual([await field('serial').inputValue(), await field('device').inputValue(),
      await field('customerName').inputValue(), await field('phone').inputValue()],
    ['IMEI123', 'Điện thoại X', 'Anh Tư', '0909111222']);
    await field('issue').fill('Vỡ màn <hình>');
    await field('accessories').fill('Sạc');
    await field('promised').fill(yesterday);
    await field('laborFee').pressSequentially('150000');
    await field('deposit').pressSequentially('200000');
    await dlg.locator('.le-find').pressSequentially('MH');
    await page.locator('.ac-row', { hasText: 'Màn hình X' }).click();
    const part = dlg.locator('.le-lines tbody tr');
    assert.match(await part.textContent(), /MH01\s*Màn hình X\s*\(Cái\)/);
    await part.locator('.le-qty').fill('2');
    await part.locator('.le-qty').press('Tab');
    await dlg.locator('.le-lines tbody tr .le-price').fill('650.000');
    await dlg.locator('.le-lines tbody tr .le-price').press('Tab');
    assert.equal(await dlg.locator('.le-lines tbody tr td').nth(4).textContent(), '1.300.000');
    await dlg.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Đã lưu phiếu SC000001');

    // The receipt for the customer, asked for once the ticket is saved.
    const ask = page.locator('.mask .dlg', { hasText: 'In phiếu nhận máy cho khách?' });
    await ask.getByRole('button', { name: 'In phiếu' }).click();
    const slip = page.frameLocator('#printFrame').locator('body');
    await slip.getByText('PHIẾU NHẬN MÁY SỬA CHỮA').waitFor({ state: 'attached' });
    const text = await slip.innerText();
    for (const part of ['Tiệm Sửa <A>', 'SC000001', 'Anh Tư', 'Serial/IMEI\tIMEI123', 'Phụ kiện\tSạc',
      'Lỗi báo\tVỡ màn <hình>', 'Bảo hành\tCÒN BẢO HÀNH', 'Hẹn trả\t' + shown(yesterday), 'Chi phí dự kiến\t1.450.000',
      'Đã tạm ứng\t200.000', 'Người nhận máy']) assert.ok(text.includes(part), part + ' in ' + text);

    // The list: the warranty, the late promise in red, the estimate.
    await page.locator('tr[data-id]', { hasText: 'SC000001' }).waitFor();
    const [row] = await listRows(page);
    assert.deepEqual([row[0], row[2], row[3], row[4], row[5], row[7], row[8]], ['SC000001', 'Anh Tư0909111222',
      'Điện thoại XS/N IMEI123', 'Còn BH', shown(yesterday), '1.450.000', 'Đã nhận máy']);
    assert.equal(await page.locator('tr[data-id] td:nth-child(6) b.red').count(), 1);
  });
  const [stored] = await apiCall('GET', '/api/repairs');
  assert.deepEqual([stored.customerId, stored.customerName, stored.warranty, stored.deposit, stored.laborFee, stored.branchId],
    [customer.id, 'Anh Tư', 'in', 200000, 150000, 'CN1']);
  assert.deepEqual(stored.parts.map(l => [l.code, l.qty, l.price, l.amount]), [['MH01', 2, 650000, 1300000]]);
  const cash = (await apiCall('GET', '/api/cash?all=1')).rows;
  assert.ok(cash.some(c => c.category === 'Tạm ứng sửa chữa' && c.refCode === 'SC000001' && c.amount === 200000));

  await withBackOffice(env, '#/repairs', async page => {
    await page.locator('tr[data-id]', { hasText: 'SC000001' }).click();
    const panel = page.locator('tr.detail');
    assert.match(await panel.innerText(), /Tổng dự kiến\s+1\.450\.000/);
    assert.match(await panel.innerText(), /Lịch sử xử lý\s+Nhận máy: Vỡ màn <hình>/);
    // A status change with its note; the panel stays open.
    assert.deepEqual(await panel.locator('.rp-status option').allTextContents(), ['Đã nhận máy', 'Đang kiểm tra',
      'Chờ linh kiện', 'Đang sửa', 'Sửa xong - chờ trả', 'Đã hủy']);
    await panel.locator('.rp-status').selectOption('done');
    await panel.locator('.rp-text').fill('Đã thay màn');
    await panel.getByRole('button', { name: 'Cập nhật' }).click();
    await toastSeen(page, 'Đã cập nhật');
    await page.locator('tr.detail', { hasText: '[Sửa xong - chờ trả] Đã thay màn' }).waitFor();
    assert.equal(await page.locator('tr[data-id]', { hasText: 'SC000001' }).locator('.tag').last().textContent(),
      'Sửa xong - chờ trả');

    // An edit keeps the ticket's history and status.
    await page.locator('tr.detail').getByRole('button', { name: 'Sửa phiếu' }).click();
    const form = page.locator('.mask .dlg', { hasText: 'Sửa phiếu SC000001' });
    assert.equal(await form.locator('[data-k=deposit]').count(), 0, 'the deposit is taken in once');
    await form.locator('[data-k=technician]').fill('Kỹ thuật Minh');
    await form.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Đã lưu phiếu SC000001');
    assert.equal(await page.locator('.mask .dlg', { hasText: 'In phiếu nhận máy' }).count(), 0);
    await page.locator('tr.detail', { hasText: 'Kỹ thuật Minh' }).waitFor();

    // The message to the customer.
    await page.locator('tr.detail').getByRole('button', { name: 'Báo khách' }).click();
    const msg = page.locator('.mask .dlg', { hasText: 'Báo khách' });
    assert.equal(await msg.locator('.dlg-b').textContent(), 'Chào Anh Tư, Tiệm Sửa <A> thông báo: thiết bị Điện thoại X ' +
      '(phiếu SC000001) đã sửa xong, mời quý khách qua nhận máy. Chi phí dự kiến: 1.450.000đ. LH: 0281234567');
    assert.deepEqual(await msg.locator('.dlg-f button').allTextContents(), ['Đóng', 'SMS', 'Zalo']);
    await msg.locator('.dlg-f').getByRole('button', { name: 'Đóng' }).click();

    // Given back under warranty: the ticket closes and leaves the open list.
    assert.equal(await page.locator('tr.detail').getByRole('button', { name: 'Trả máy & thanh toán' }).count(), 1);
    await page.locator('tr.detail').getByRole('button', { name: 'Trả máy (không thu tiền)' }).click();
    const confirm = page.locator('.mask .dlg', { hasText: 'Trả máy cho khách không thu tiền (bảo hành)?' });
    await confirm.getByRole('button', { name: 'Trả máy' }).click();
    await toastSeen(page, 'Đã cập nhật');
    await page.locator('tr.empty').waitFor();
    await page.locator('.sbox', { hasText: 'Trạng thái' }).getByText('Đã trả khách').click();
    await page.locator('tr[data-id]', { hasText: 'SC000001' }).click();
    const closed = page.locator('tr.detail', { hasText: 'Trả máy - bảo hành, không thu tiền' });
    await closed.waitFor();
    assert.equal(await closed.locator('.rp-status').count(), 0);
    assert.deepEqual(await closed.locator('.dactions button').allTextContents(), [' In phiếu nhận', ' Báo khách']);
    assert.equal(await page.locator('tr[data-id] td:nth-child(6) b.red').count(), 0, 'a returned device is not late');
  });
  const back = await apiCall('GET', '/api/repairs/' + stored.id);
  assert.deepEqual([back.status, back.technician, back.notes.length], ['returned', 'Kỹ thuật Minh', 3]);
});

test('the warranty lookup of a sold serial and of an unknown one', async () => {
  await setup();
  await withBackOffice(env, '#/repairs', async page => {
    await page.getByRole('button', { name: 'Tra cứu bảo hành' }).click();
    const dlg = page.locator('.mask .dlg', { hasText: 'Tra cứu bảo hành' });
    const input = dlg.locator('.wl-serial');
    await input.fill('IMEI123');
    await input.press('Enter');
    await dlg.locator('.igrid').waitFor();
    const until = shown(day(0)).replace(/\d{4}$/, y => String(Number(y) + 1));
    assert.match(await dlg.locator('.igrid').innerText(),
      new RegExp(`Hàng hóa\\s+Điện thoại X\\s+Hóa đơn\\s+HD000001 - ${shown(day(0))}\\s+Khách\\s+Anh Tư - 0909111222\\s+` +
        `Bảo hành\\s+Còn đến ${until}`));
    assert.equal(await dlg.locator('.igrid b.green').count(), 1);
    await input.fill('KHONG-CO');
    await input.press('Enter');
    await dlg.locator('.wl-out', { hasText: 'Không tìm thấy' }).waitFor();
  });
});
