// Purchasing in a real browser against the built server: the reorder
// suggestions turned into a purchase order for the first supplier, the
// order written and edited in its form, received in two purchases with its
// progress on the list, printed, and another order cancelled.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { listRows, serverForFile, withBackOffice } from './server.mjs';

const env = serverForFile();
const apiCall = (...a) => env.call(...a);


const toastSeen = (page, text) => page.locator('#toasts .toast', { hasText: text }).first().waitFor();

test('reorder to a purchase order, received in two purchases, then another order cancelled', async () => {
  const supplier = s => apiCall('POST', '/api/suppliers', s);
  const an = await supplier({ name: 'NCC An', phone: '0911000111' });
  const binh = await supplier({ name: 'NCC Bình', phone: '0922000222' });
  const product = p => apiCall('POST', '/api/products', { type: 'normal', unit: 'Thùng', active: true, price: 50000, ...p });
  const p1 = await product({ code: 'SP01', name: 'Sữa tươi', minStock: 10, maxStock: 30 });
  const p2 = await product({ code: 'SP02', name: 'Nước cam', minStock: 5 });
  const p3 = await product({ code: 'SP03', name: 'Bánh quy', minStock: 4 });
  const buy = (s, p, qty, price) => apiCall('POST', '/api/purchases', { branchId: 'CN1', supplierId: s.id,
    paid: qty * price, lines: [{ productId: p.id, qty, rate: 1, price }] });
  await buy(an, p1, 3, 20000);
  await buy(binh, p2, 1, 15000);

  let code;
  await withBackOffice(env, '#/reorder', async page => {
    await page.locator('.lp-body tbody tr').first().waitFor();
    const rows = await page.$$eval('.lp-body tbody tr', trs => trs.map(tr =>
      [...tr.cells].slice(1).map(c => (c.querySelector('input') ? c.querySelector('input').value : c.textContent.trim()))));
    // Never bought first, then by supplier name and code.
    assert.deepEqual(rows, [
      ['SP03', 'Bánh quy', '', '0', '4', '0', '0', '8'],
      ['SP01', 'Sữa tươi', 'NCC An', '3', '10', '0', '0', '27'],
      ['SP02', 'Nước cam', 'NCC Bình', '1', '5', '0', '0', '9'],
    ]);
    assert.equal(await page.locator('.lp-body td.red').first().textContent(), '0');
    // Without a tick nothing is ordered; the header's check ticks all again.
    await page.locator('.ro-all').uncheck();
    await page.getByRole('button', { name: 'Tạo đơn đặt hàng' }).click();
    await toastSeen(page, 'Chưa chọn hàng');
    await page.locator('.ro-all').check();
    await page.locator('.lp-body tbody tr').first().locator('.ro-on').uncheck();
    await page.locator('.lp-body tbody tr').nth(1).locator('.ro-qty').fill('20');
    await page.getByRole('button', { name: 'Tạo đơn đặt hàng' }).click();
    await toastSeen(page, 'Có 2 nhà cung cấp - tạo đơn cho NCC đầu tiên, các hàng còn lại vẫn ở danh sách');

    // The form holds the first supplier's row at its cost; the hand-over is used once.
    await page.locator('#view h2', { hasText: 'Đặt hàng nhà cung cấp' }).waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.getItem('qmt_reorder')), null);
    assert.equal(await page.locator('.po-sup').inputValue(), 'NCC An - 0911000111');
    const lines = page.locator('.po-lines tbody tr');
    assert.equal(await lines.count(), 1);
    assert.match(await lines.first().textContent(), /SP01\s*Sữa tươi\s*\(Thùng\)\s*3/);
    assert.deepEqual([await lines.first().locator('.le-qty').inputValue(), await lines.first().locator('.le-price').inputValue()],
      ['20', '20.000']);
    assert.equal(await page.locator('.po-total').textContent(), '400.000');
    // Another product from the search, at its cost.
    await page.locator('.le-find').pressSequentially('SP03');
    await page.locator('.ac-row', { hasText: 'Bánh quy' }).click();
    await lines.nth(1).locator('.le-qty').fill('6');
    await lines.nth(1).locator('.le-price').fill('12.000');
    await lines.nth(1).locator('.le-price').press('Tab');
    assert.equal(await page.locator('.po-total').textContent(), '472.000');
    await page.locator('.po-exp').fill('2030-01-15');
    await page.locator('.po-note').fill('Giao buổi sáng');
    await page.getByRole('button', { name: 'Lưu đơn đặt hàng' }).click();
    await toastSeen(page, /Đã lưu DHN\d{6}/);
    code = (await page.locator('#toasts .toast', { hasText: 'Đã lưu DHN' }).first().textContent()).replace('Đã lưu ', '');
    await page.waitForURL(u => u.hash === '#/porders?q=' + code);
    await page.locator('tr[data-id]', { hasText: code }).waitFor();
    assert.deepEqual((await listRows(page))[0].filter((c, i) => i !== 1),
      [code, 'NCC An', '15/01/2030', '472.000', 'Chờ nhận hàng']);

    // An edit of the new order in the same form.
    await page.locator('tr[data-id]', { hasText: code }).click();
    await page.locator('tr.detail').getByRole('button', { name: 'Sửa' }).click();
    await page.locator('#view h2', { hasText: 'Sửa đơn đặt hàng ' + code }).waitFor();
    assert.equal(await page.locator('.po-sup').inputValue(), 'NCC An');
    await page.locator('.po-lines tbody tr').nth(1).locator('.le-qty').fill('8');
    await page.locator('.po-lines tbody tr').nth(1).locator('.le-qty').press('Tab');
    await page.getByRole('button', { name: 'Lưu đơn đặt hàng' }).click();
    await toastSeen(page, 'Đã lưu ' + code);
    await page.locator('tr[data-id]', { hasText: '496.000' }).waitFor();
  });
  const [order] = await apiCall('GET', '/api/porders');
  assert.deepEqual([order.code, order.supplierId, order.expected, order.note, order.total], [code, an.id, '2030-01-15',
    'Giao buổi sáng', 496000]);
  assert.deepEqual(order.lines.map(l => [l.productId, l.qty, l.price, l.rate, l.unit]),
    [[p1.id, 20, 20000, 1, 'Thùng'], [p3.id, 8, 12000, 1, 'Thùng']]);

  // Received in part, then in full, through purchases that name the order.
  const receive = qty => apiCall('POST', '/api/purchases', { branchId: 'CN1', supplierId: an.id, pOrderId: order.id,
    paid: 0, dueDate: '2030-02-01', lines: [{ productId: p1.id, qty, rate: 1, price: 20000 }] });
  const first = await receive(12);
  await withBackOffice(env, '#/porders', async page => {
    await page.locator('tr[data-id]', { hasText: code }).click();
    const panel = page.locator('tr.detail');
    assert.deepEqual(await panel.locator('tbody tr').evaluateAll(trs => trs.map(tr =>
      [...tr.cells].map(c => c.textContent.trim()))), [['SP01', 'Sữa tươi (Thùng)', '20', '12', '20.000', '400.000'],
      ['SP03', 'Bánh quy (Thùng)', '8', '0', '12.000', '96.000']]);
    assert.equal(await panel.locator('p', { hasText: 'Phiếu nhập:' }).textContent(), 'Phiếu nhập: ' + first.code);
    assert.equal(await panel.getByRole('link', { name: first.code }).getAttribute('href'), '#/purchases?q=' + first.code);
    assert.equal(await page.locator('tr[data-id]', { hasText: code }).locator('.tag').textContent(), 'Nhận một phần');
    assert.equal(await panel.getByRole('button', { name: 'Sửa' }).count(), 0, 'a received order is not edited');
    await panel.getByRole('button', { name: 'In / gửi NCC' }).click();
    const slip = page.frameLocator('#printFrame').locator('body');
    await slip.getByText('ĐƠN ĐẶT HÀNG').waitFor({ state: 'attached' });
    const text = await slip.innerText();
    for (const part of [code, 'Nhà cung cấp: NCC An', 'Sữa tươi', 'Tổng giá trị\t496.000', 'Ngày giao dự kiến\t15/01/2030']) {
      assert.ok(text.includes(part), part + ' in ' + text);
    }
    await panel.getByRole('button', { name: 'Nhập hàng theo đơn' }).click();
    await page.waitForURL(u => u.hash === '#/purchase-new?po=' + order.id);
  });
  await receive(8);
  await apiCall('POST', '/api/purchases', { branchId: 'CN1', supplierId: an.id, pOrderId: order.id, paid: 96000,
    lines: [{ productId: p3.id, qty: 8, rate: 1, price: 12000 }] });
  const other = await apiCall('POST', '/api/porders', { branchId: 'CN1', supplierId: binh.id,
    lines: [{ productId: p2.id, qty: 9, rate: 1, price: 15000 }] });
  await withBackOffice(env, '#/porders', async page => {
    // The open orders by default; the full one under its own status.
    await page.locator('tr[data-id]', { hasText: other.code }).waitFor();
    assert.deepEqual((await listRows(page)).map(r => r[0]), [other.code]);
    await page.locator('.sbox', { hasText: 'Trạng thái' }).getByText('Đã nhận đủ').click();
    await page.locator('tr[data-id]', { hasText: code }).click();
    const panel = page.locator('tr.detail');
    assert.match(await panel.textContent(), /Phiếu nhập: PN\d{6} PN\d{6} PN\d{6}/);
    assert.deepEqual(await panel.locator('.dactions button').allTextContents(), [' In / gửi NCC']);
    assert.equal(await page.locator('tr[data-id]', { hasText: code }).locator('.tag').textContent(), 'Đã nhận đủ');

    await page.locator('tr[data-id]', { hasText: other.code }).click();
    await page.locator('tr.detail').getByRole('button', { name: 'Hủy' }).click();
    const ask = page.locator('.mask .dlg', { hasText: 'Hủy đơn ' + other.code + '?' });
    await ask.getByRole('button', { name: 'Hủy đơn' }).click();
    await toastSeen(page, 'Đã hủy');
    await page.locator('tr[data-id]', { hasText: other.code }).waitFor({ state: 'detached' });
  });
  assert.equal((await apiCall('GET', '/api/porders/' + other.id)).status, 'cancelled');
});
