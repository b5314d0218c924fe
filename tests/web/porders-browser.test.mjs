// Purchasing in a real browser against the built server: the reorder
// suggestions turned into a purchase order for the first supplier, the
// order written and edited in its form, received in part with its progress
// on the list, printed, the rest received in the purchase editor opened
// from it, and another order cancelled.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { listRows, serverForFile, withBackOffice } from './server.mjs';

const env = serverForFile();
const apiCall = (...a) => env.call(...a);

const toastSeen = (page, text) => page.locator('#toasts .toast', { hasText: text }).first().waitFor();
// The editor's lines: number, code, name, unit, then the columns' texts or
// input values.
const editorRows = page => page.$$eval('.de-tbl tbody tr', rows => rows.map(r => [...r.cells].slice(1).map(td => {
  const inp = td.querySelector(':scope > input, :scope > select');
  return inp ? inp.value : td.textContent.trim();
})));
const total = page => page.textContent('.de-right [data-v="total"]');
// Types into an input of the editor line of a product code and leaves it.
async function setCell(page, code, field, text) {
  const input = page.locator('.de-tbl tbody tr', { hasText: code }).locator(`input[data-f="${field}"]`);
  await input.fill(text);
  await input.press('Tab');
}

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
    await page.locator('.de-head h2', { hasText: 'Đặt hàng nhà cung cấp' }).waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.getItem('qmt_reorder')), null);
    assert.equal(await page.inputValue('.de-sup input'), 'NCC An - 0911000111');
    assert.deepEqual(await editorRows(page), [['1', 'SP01', 'Sữa tươi', 'Thùng', '3', '20', '20.000', '400.000']]);
    assert.equal(await total(page), '400.000');
    // Another product from the search, on top, at its cost (none yet).
    await page.fill('.de-search input', 'SP03');
    await page.locator('.ac-row', { hasText: 'Bánh quy' }).click();
    await setCell(page, 'SP03', 'qty', '6');
    await setCell(page, 'SP03', 'price', '12000');
    await page.locator('.de-right [data-v="total"]', { hasText: '472.000' }).waitFor();
    assert.deepEqual((await editorRows(page)).map(r => r.slice(0, 2).concat(r.slice(4))),
      [['2', 'SP03', '0', '6', '12.000', '72.000'], ['1', 'SP01', '3', '20', '20.000', '400.000']]);
    await page.fill('.de-right [data-k="expected"]', '2030-01-15');
    await page.fill('.de-right [data-k="note"]', 'Giao buổi sáng');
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
    await page.locator('.de-head h2', { hasText: 'Sửa đơn đặt hàng ' + code }).waitFor();
    assert.equal(await page.inputValue('.de-sup input'), 'NCC An - 0911000111');
    assert.equal(await page.inputValue('.de-right [data-k="expected"]'), '2030-01-15');
    await setCell(page, 'SP03', 'qty', '8');
    await page.locator('.de-right [data-v="total"]', { hasText: '496.000' }).waitFor();
    await page.getByRole('button', { name: 'Lưu đơn đặt hàng' }).click();
    await toastSeen(page, 'Đã lưu ' + code);
    await page.locator('tr[data-id]', { hasText: '496.000' }).waitFor();
  });
  const [order] = await apiCall('GET', '/api/porders');
  assert.deepEqual([order.code, order.supplierId, order.expected, order.note, order.total], [code, an.id, '2030-01-15',
    'Giao buổi sáng', 496000]);
  assert.deepEqual(order.lines.map(l => [l.productId, l.qty, l.price, l.rate, l.unit]),
    [[p3.id, 8, 12000, 1, 'Thùng'], [p1.id, 20, 20000, 1, 'Thùng']]);

  // Received in part through a purchase that names the order, then the
  // rest in the purchase editor opened from the order.
  const first = await apiCall('POST', '/api/purchases', { branchId: 'CN1', supplierId: an.id, pOrderId: order.id,
    paid: 0, dueDate: '2030-02-01', lines: [{ productId: p1.id, qty: 12, rate: 1, price: 20000 }] });
  await withBackOffice(env, '#/porders', async page => {
    await page.locator('tr[data-id]', { hasText: code }).click();
    const panel = page.locator('tr.detail');
    assert.deepEqual(await panel.locator('tbody tr').evaluateAll(trs => trs.map(tr =>
      [...tr.cells].map(c => c.textContent.trim()))), [['SP03', 'Bánh quy (Thùng)', '8', '0', '12.000', '96.000'],
      ['SP01', 'Sữa tươi (Thùng)', '20', '12', '20.000', '400.000']]);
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
    await page.locator('.de-head h2', { hasText: 'Nhập hàng theo đơn ' + code }).waitFor();
    assert.equal(await page.inputValue('.de-sup input'), 'NCC An - 0911000111');
    assert.deepEqual((await editorRows(page)).map(r => [r[1], r[4], r[5], r[6]]),
      [['SP03', '8', '12.000', '96.000'], ['SP01', '8', '20.000', '160.000']]);
    await page.getByRole('button', { name: 'Hoàn thành' }).click();
    await toastSeen(page, 'Đã nhập hàng');
    await page.waitForURL(u => u.hash.startsWith('#/purchases?q=PN'));
  });
  const stock = async p => (await apiCall('GET', '/api/products/' + p.id + '/detail')).stock.CN1;
  assert.deepEqual([await stock(p1), await stock(p3)], [23, 8]);
  const other = await apiCall('POST', '/api/porders', { branchId: 'CN1', supplierId: binh.id,
    lines: [{ productId: p2.id, qty: 9, rate: 1, price: 15000 }] });
  await withBackOffice(env, '#/porders', async page => {
    // The open orders by default; the full one under its own status.
    await page.locator('tr[data-id]', { hasText: other.code }).waitFor();
    assert.deepEqual((await listRows(page)).map(r => r[0]), [other.code]);
    await page.locator('.sbox', { hasText: 'Trạng thái' }).getByText('Đã nhận đủ').click();
    await page.locator('tr[data-id]', { hasText: code }).click();
    const panel = page.locator('tr.detail');
    assert.match(await panel.textContent(), /Phiếu nhập: PN\d{6} PN\d{6}(?! PN)/);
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
