// The document lists in a real browser against the built server: the
// invoice list with its debt filters, sums and cancellation; an order
// cancelled with its deposit; a delivery sent to a local stand-in of the
// GHTK service and marked delivered; a failed delivery and the debt of its
// invoice collected from the invoice list; a return begun from its toolbar; the
// serial and batch lists with their filters; a product picture uploaded
// from the product form.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { listRows, request, serverForFile, withSession } from './server.mjs';

// The GHTK service's stand-in: it records each request and answers with a
// shipment label.
const ghtk = { requests: [] };
const stub = createServer((req, res) => {
  let body = '';
  req.on('data', d => { body += d; });
  req.on('end', () => {
    ghtk.requests.push({ url: req.url, token: req.headers.token, body: JSON.parse(body) });
    res.setHeader('Content-Type', 'application/json');
    res.end(JSON.stringify({ success: true, message: '', order: { label: 'S1.A1.17373', fee: 30000 } }));
  });
});
await new Promise(resolve => stub.listen(0, '127.0.0.1', resolve));
after(() => new Promise(resolve => stub.close(resolve)));

const env = serverForFile(undefined, { VORDA_GHTK_URL: `http://127.0.0.1:${stub.address().port}` });
const apiCall = (...a) => env.call(...a);
const withAdmin = f => withSession(env.browser, env.admin, f);
const dialogOf = page => page.locator('.mask .dlg').last();
const product = p => apiCall('POST', '/api/products', { type: 'normal', active: true, unit: 'Cái', ...p });
const sell = (p, qty, more = {}) => apiCall('POST', '/api/invoices', { branchId: 'CN1',
  lines: [{ productId: p.id, qty, rate: 1, price: p.price, listPrice: p.price }], ...more });

async function openList(page, hash) {
  await page.goto(env.server.base + '/' + hash);
  await page.waitForSelector('.lp-body table');
}
const rowCount = (page, n) => page.waitForFunction(k => document.querySelectorAll('.lp-body tr[data-id]').length === k, n);
const side = page => page.locator('.lp-side');
const sums = page => page.$$eval('.lp-body tr.sumrow td', tds => tds.map(t => t.textContent));

test('invoices: debt filters, sums over finished ones, edit and cancellation from the list', async () => {
  const pen = await product({ code: 'BUT01', name: 'Bút bi', price: 10000, openStock: 100 });
  const c = await apiCall('POST', '/api/customers', { name: 'Chị Lan', phone: '0912000111' });
  const late = await sell(pen, 3, { customerId: c.id, payCash: 10000, dueDate: '2020-01-01' });
  const later = await sell(pen, 2, { customerId: c.id, payCash: 0, dueDate: '2099-01-01' });
  const paid = await sell(pen, 1, { payCash: 10000 });
  await withAdmin(async page => {
    await openList(page, '#/invoices');
    await rowCount(page, 3);
    assert.deepEqual((await listRows(page)).map(r => [r[0], r[2], r[5], r[6], r[7], r[8]]), [
      [paid.code, 'Khách lẻ', '10.000', '10.000', '', 'Hoàn thành'],
      [later.code, 'Chị Lan', '20.000', '0', '20.000', 'Hoàn thành'],
      [late.code, 'Chị Lan', '30.000', '10.000', '20.000', 'Hoàn thành'],
    ]);
    assert.deepEqual((await sums(page)).slice(3, 8), ['60.000', '0', '60.000', '20.000', '40.000']);
    await side(page).getByText('Quá hạn').click();
    await rowCount(page, 1);
    assert.equal((await listRows(page))[0][0], late.code);
    await side(page).getByText('Còn nợ', { exact: true }).click();
    await rowCount(page, 2);
    await page.locator('.sbox', { hasText: 'Công nợ' }).getByText('Tất cả').click();
    await rowCount(page, 3);

    // The note, VAT number and due date of a finished invoice.
    await page.locator('.lp-body tr[data-id]', { hasText: later.code }).click();
    const detail = page.locator('.lp-body tr.detail');
    assert.match(await detail.locator('.de-tot').textContent(), /Khách cần trả20\.000.*Khách đã trả0.*Còn nợ20\.000/);
    await detail.getByRole('button', { name: 'Ghi chú / Số HĐ VAT / Hạn nợ' }).click();
    const dialog = dialogOf(page);
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Cập nhật hóa đơn ' + later.code);
    await dialog.locator('[data-k="Note"]').fill('Giao sau <Tết>');
    await dialog.locator('[data-k="VATInvoiceNo"]').fill('0001234');
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã lưu' }).waitFor();
    await detail.locator('.igrid', { hasText: 'Giao sau <Tết>' }).waitFor();
    assert.match(await detail.locator('.igrid').textContent(), /Số HĐ VAT0001234/);

    // Cancelling the paid one: its stock comes back and it leaves the sums.
    await page.locator('.lp-body tr[data-id]', { hasText: paid.code }).click();
    await detail.getByRole('button', { name: 'Hủy', exact: true }).click();
    assert.equal(await dialog.locator('.dlg-b').textContent(),
      `Hủy hóa đơn ${paid.code}? Hàng sẽ được nhập lại kho, phiếu thu tự động bị hủy.`);
    await dialog.getByRole('button', { name: 'Hủy hóa đơn' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã hủy hóa đơn' }).waitFor();
    await rowCount(page, 2);
    await page.locator('.sbox', { hasText: 'Trạng thái' }).getByText('Đã hủy').click();
    await rowCount(page, 3);
    assert.equal(await page.locator('.lp-body tr.muted').count(), 1);
    assert.deepEqual((await sums(page)).slice(3, 6), ['50.000', '0', '50.000']);
  });
  const stored = await apiCall('GET', '/api/invoices/' + later.id);
  assert.deepEqual([stored.note, stored.vatInvoiceNo, stored.dueDate], ['Giao sau <Tết>', '0001234', '2099-01-01']);
  assert.equal((await apiCall('GET', '/api/invoices/' + paid.id)).status, 'cancelled');
  assert.equal((await apiCall('GET', '/api/products')).find(p => p.id === pen.id).onHand, 95);
});

test('an order cancelled from its list pays its deposit back', async () => {
  const cup = await product({ code: 'COC01', name: 'Cốc sứ', price: 40000 });
  const o = await apiCall('POST', '/api/orders', { branchId: 'CN1', lines: [{ productId: cup.id, qty: 5, price: 40000 }],
    deposit: 50000, expectedDate: '2099-02-01' });
  await withAdmin(async page => {
    await openList(page, '#/orders');
    await rowCount(page, 1);
    assert.deepEqual((await listRows(page))[0].slice(3), ['01/02/2099', '200.000', '50.000', 'Phiếu tạm']);
    await page.click('.lp-body tr[data-id]');
    const detail = page.locator('.lp-body tr.detail');
    assert.match(await detail.locator('.igrid').textContent(), /Đặt cọc50\.000 \(TM\)/);
    await detail.getByRole('button', { name: 'Hủy', exact: true }).click();
    const dialog = dialogOf(page);
    assert.equal(await dialog.locator('.dlg-b').textContent(),
      `Hủy đơn ${o.code}? Sẽ tạo phiếu chi trả lại 50.000 tiền cọc.`);
    await dialog.getByRole('button', { name: 'Hủy đơn' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã hủy' }).waitFor();
    await page.waitForSelector('.lp-body tr.empty');
  });
  assert.equal((await apiCall('GET', '/api/orders/' + o.id)).status, 'cancelled');
  const cash = (await apiCall('GET', '/api/cash?from=2000-01-01&to=2100-01-01&all=1')).rows;
  assert.equal(cash.find(e => e.category === 'Trả lại tiền cọc').amount, 50000);
});

test('a delivery sent to GHTK from its list, then delivered with the cash collected', async () => {
  const me = await apiCall('GET', '/api/me');
  await apiCall('PUT', '/api/settings', { ...me.settings, ghtkToken: 'tok-123', ghtkPickName: 'Shop', ghtkPickProvince: 'HCM' });
  const lamp = await product({ code: 'DEN01', name: 'Đèn bàn', price: 250000, openStock: 5 });
  const iv = await sell(lamp, 2, { payCash: 100000, delivery: { receiver: 'Anh Hùng', phone: '0933444555',
    address: '12 Lê Lợi', shipCost: 30000 } });
  await withAdmin(async page => {
    await openList(page, '#/deliveries');
    await rowCount(page, 1);
    assert.deepEqual((await listRows(page))[0], [iv.code, '', '', 'Anh Hùng 0933444555 12 Lê Lợi', '400.000', '30.000',
      'Đang giao']);
    await page.click('.lp-body tr[data-id]');
    const detail = page.locator('.lp-body tr.detail');
    await detail.getByRole('button', { name: 'Gửi đơn GHTK' }).click();
    const dialog = dialogOf(page);
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Gửi đơn sang Giao Hàng Tiết Kiệm');
    assert.match(await dialog.textContent(), /Người nhận: Anh Hùng 0933444555 - Thu hộ: 400\.000/);
    assert.equal(await dialog.locator('[data-k="Address"]').inputValue(), '12 Lê Lợi');
    assert.equal(await dialog.locator('[data-k="Weight"]').inputValue(), '1');
    await dialog.locator('[data-k="Province"]').fill('TP Hồ Chí Minh');
    await dialog.locator('[data-k="District"]').fill('Quận 1');
    await dialog.locator('[data-k="Ward"]').fill('Bến Nghé');
    await dialog.locator('[data-k="Weight"]').fill('3');
    await dialog.getByRole('button', { name: 'Gửi đơn' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã tạo vận đơn GHTK S1.A1.17373' }).waitFor();
    await page.waitForFunction(() => document.querySelector('.lp-body tr[data-id] td:nth-child(2)')?.textContent === 'S1.A1.17373');
    assert.equal((await listRows(page))[0][2], 'Giao Hàng Tiết Kiệm');
    assert.equal(await detail.getByRole('button', { name: 'Gửi đơn GHTK' }).count(), 0);

    await detail.getByRole('button', { name: 'Giao thành công & đã thu COD' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã cập nhật' }).waitFor();
    // Only what is on its way was shown: ticking a box replaces that.
    await page.waitForSelector('.lp-body tr.empty');
    await side(page).getByText('Giao thành công').click();
    await rowCount(page, 1);
    assert.deepEqual((await listRows(page))[0].slice(4), ['0', '30.000', 'Hoàn thành']);
  });
  assert.equal(ghtk.requests.length, 1);
  const [sent] = ghtk.requests;
  assert.equal(sent.token, 'tok-123');
  assert.equal(sent.url, '/services/shipment/order/?ver=1.5');
  const o = sent.body.order;
  assert.deepEqual([o.province, o.district, o.ward, o.address, o.pick_money, o.name, o.tel],
    ['TP Hồ Chí Minh', 'Quận 1', 'Bến Nghé', '12 Lê Lợi', 400000, 'Anh Hùng', '0933444555']);
  assert.deepEqual(sent.body.products.map(p => [p.product_code, p.quantity, p.weight]), [['DEN01', 2, 3]]);
  const stored = await apiCall('GET', '/api/invoices/' + iv.id);
  assert.deepEqual([stored.delivery.code, stored.delivery.status, stored.remainCash], ['S1.A1.17373', 'done', 0]);
});

test('a failed delivery warns while money is owed; the debt collected from the invoice list', async () => {
  const fan = await product({ code: 'QUAT01', name: 'Quạt bàn', price: 300000, openStock: 5 });
  const c = await apiCall('POST', '/api/customers', { name: 'Cô Hoa', phone: '0944555666' });
  const iv = await sell(fan, 1, { customerId: c.id, payCash: 100000, delivery: { receiver: 'Cô Hoa', phone: '0944555666',
    address: '5 Hai Bà Trưng', shipCost: 20000 } });
  await withAdmin(async page => {
    await openList(page, '#/deliveries?q=' + iv.code);
    await rowCount(page, 1);
    await page.click('.lp-body tr[data-id]');
    await page.locator('.lp-body tr.detail').getByRole('button', { name: 'Giao thất bại' }).click();
    await page.locator('.toast', { hasText: 'Hóa đơn giao thất bại: hãy tạo phiếu trả hàng để nhập lại kho nếu hàng đã quay về' })
      .waitFor();
    await page.locator('.toast.ok', { hasText: 'Đã cập nhật' }).waitFor();
    await page.waitForSelector('.lp-body tr.empty');
    await side(page).getByText('Giao thất bại').click();
    await rowCount(page, 1);
    assert.equal((await listRows(page))[0].at(-1), 'Giao thất bại');
    // A failed delivery can still be marked delivered later, or sent.
    await page.click('.lp-body tr[data-id]');
    const buttons = await page.locator('.lp-body tr.detail .dactions button').allTextContents();
    assert.deepEqual(buttons.map(b => b.trim()), ['Giao thành công & đã thu COD', 'Giao thành công (chưa thu COD)',
      'Giao thất bại', 'Gửi đơn GHTK', 'In']);

    await openList(page, '#/invoices?q=' + iv.code);
    await rowCount(page, 1);
    await page.click('.lp-body tr[data-id]');
    await page.locator('.lp-body tr.detail').getByRole('button', { name: 'Thu nợ' }).click();
    const dialog = dialogOf(page);
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Thu nợ khách hàng');
    assert.equal(await dialog.locator('[data-k="amount"]').inputValue(), '200.000');
    await dialog.getByRole('button', { name: 'Tạo phiếu thu' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã tạo phiếu thu' }).waitFor();
    await page.waitForFunction(() => document.querySelector('.lp-body tr[data-id] td:nth-child(8)')?.textContent === '');
    assert.equal(await page.locator('.lp-body tr.detail').getByRole('button', { name: 'Thu nợ' }).count(), 0);
  });
  const stored = await apiCall('GET', '/api/invoices/' + iv.id);
  assert.deepEqual([stored.delivery.status, stored.remainCash], ['failed', 0]);
});

test('a return begun from the toolbar with a typed invoice code', async () => {
  const bag = await product({ code: 'TUI01', name: 'Túi vải', price: 60000, openStock: 10 });
  const iv = await sell(bag, 3, { payCash: 180000 });
  await withAdmin(async page => {
    await openList(page, '#/returns');
    page.once('dialog', d => {
      assert.equal(d.message(), 'Nhập mã hóa đơn cần trả hàng (VD: HD000012)');
      d.accept(' ' + iv.code.toLowerCase() + ' ');
    });
    await page.getByRole('button', { name: 'Trả hàng theo hóa đơn' }).click();
    const dialog = dialogOf(page);
    await dialog.locator('.rt-q').fill('2');
    await dialog.getByRole('button', { name: 'Trả hàng', exact: true }).click();
    await page.locator('.toast.ok', { hasText: 'Đã tạo phiếu trả TH' }).waitFor();
    await rowCount(page, 1);
    assert.deepEqual((await listRows(page))[0].slice(2), [iv.code, 'Khách lẻ', '120.000', '0', '120.000']);
  });
  assert.equal((await apiCall('GET', '/api/products')).find(p => p.id === bag.id).onHand, 9);
});

test('the serial list by status and search; the batch list by expiry', async () => {
  const phone = await product({ code: 'DT09', name: 'Điện thoại Nova', price: 5000000, trackSerial: true, warrantyMonths: 12 });
  const milk = await product({ code: 'SUA09', name: 'Sữa chua', price: 8000, trackBatch: true });
  const soon = new Date(Date.now() + 10 * 86400000).toLocaleDateString('sv-SE', { timeZone: 'Asia/Ho_Chi_Minh' });
  const bought = await apiCall('POST', '/api/purchases', { branchId: 'CN1', paid: 99999999, lines: [
    { productId: phone.id, qty: 3, price: 4000000, serials: ['IMEI-901', 'IMEI-902', 'IMEI-903'] },
    { productId: milk.id, qty: 4, price: 5000, batchCode: 'HET', expiry: '2020-01-01' },
    { productId: milk.id, qty: 5, price: 5000, batchCode: 'SAP', expiry: soon },
    { productId: milk.id, qty: 6, price: 5000, batchCode: 'XA', expiry: '2099-12-31' },
  ] });
  const buyer = await apiCall('POST', '/api/customers', { name: 'Ông Tư', phone: '0977000999' });
  const iv = await apiCall('POST', '/api/invoices', { branchId: 'CN1', customerId: buyer.id, payCash: 5000000,
    lines: [{ productId: phone.id, qty: 1, rate: 1, price: 5000000, listPrice: 5000000, serials: ['IMEI-902'] }] });
  await withAdmin(async page => {
    await openList(page, '#/serials');
    await rowCount(page, 3);
    await side(page).getByText('Đã bán').click();
    await rowCount(page, 1);
    const [sold] = await listRows(page);
    assert.deepEqual(sold.slice(0, 5), ['IMEI-902', 'DT09 - Điện thoại Nova', 'Đã bán', '', bought.code]);
    assert.match(sold[5], new RegExp(`^${iv.code}\\s*\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d$`));
    assert.equal(sold[6], 'Ông Tư 0977000999');
    assert.match(sold[7], /^Còn BH đến \d\d\/\d\d\/\d{4}$/);
    assert.equal(await page.getAttribute('.lp-body tr[data-id] a', 'href'), '#/invoices?q=' + iv.code);
    await side(page).getByText('Trong kho').click();
    await rowCount(page, 2);
    assert.deepEqual((await listRows(page)).map(r => r[3]), ['Chi nhánh trung tâm', 'Chi nhánh trung tâm']);
    // The server searches: without accents, any case.
    await side(page).getByText('Tất cả').click();
    await page.fill('.lp-search input', 'nova 903');
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 0);
    await page.fill('.lp-search input', 'imei-903');
    await rowCount(page, 1);

    await openList(page, '#/batches');
    await rowCount(page, 3);
    const batches = await listRows(page);
    assert.deepEqual(batches.map(r => [r[1], r[4]]), [['HET', '4'], ['SAP', '5'], ['XA', '6']]);
    assert.match(batches[0][3], /^Hết hạn \d+ ngày$/);
    assert.equal(batches[1][3], '10 ngày');
    assert.match(batches[2][3], /^\d+ ngày$/);
    assert.equal(await page.locator('.lp-body tr[data-id]').first().locator('.red').count(), 1);
    assert.equal(await page.locator('.lp-body tr[data-id]').nth(1).locator('.orange').count(), 1);
    await side(page).getByText('Đã hết hạn').click();
    await rowCount(page, 1);
    assert.equal((await listRows(page))[0][1], 'HET');
    await side(page).getByText('Hết hạn trong 30 ngày').click();
    await rowCount(page, 1);
    assert.equal((await listRows(page))[0][1], 'SAP');
    await side(page).getByText('Tất cả').click();
    // Code, name and batch read as one text, without accents.
    await page.fill('.lp-search input', 'xa sua');
    await page.waitForSelector('.lp-body tr.empty');
    await page.fill('.lp-search input', 'SUA CHUA XA');
    await rowCount(page, 1);
    assert.equal((await listRows(page))[0][1], 'XA');
  });
});

test('a picture uploaded from the product form is stored and served', async () => {
  // A small picture drawn by the browser itself, as a PNG file.
  await withAdmin(async page => {
    await openList(page, '#/products');
    await page.getByRole('button', { name: 'Thêm mới' }).click();
    const dialog = dialogOf(page);
    await dialog.locator('[data-k="name"]').fill('Ảnh thử');
    const png = await page.evaluate(() => {
      const c = document.createElement('canvas');
      c.width = 1200;
      c.height = 600;
      const g = c.getContext('2d');
      g.fillStyle = '#c00';
      g.fillRect(0, 0, 1200, 600);
      return c.toDataURL('image/png').split(',')[1];
    });
    await dialog.locator('.pf-up input[type=file]').setInputFiles({ name: 'anh.png', mimeType: 'image/png',
      buffer: Buffer.from(png, 'base64') });
    await page.locator('.toast.ok', { hasText: 'Đã tải ảnh' }).waitFor();
    const url = await dialog.locator('[data-k="image"]').inputValue();
    assert.match(url, /^\/img\/[0-9a-f]{16}\.jpg$/);
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã lưu hàng hóa' }).waitFor();
    const res = await request(env.server.base + url);
    assert.equal(res.status, 200);
    const bytes = Buffer.from(await res.arrayBuffer());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xff, 0xd8, 0xff]);
    // Scaled to 800 pixels on its longer side: the JPEG's frame header.
    const sof = bytes.indexOf(Buffer.from([0xff, 0xc0]));
    assert.deepEqual([bytes.readUInt16BE(sof + 7), bytes.readUInt16BE(sof + 5)], [800, 400]);
    const saved = (await apiCall('GET', '/api/products')).find(p => p.name === 'Ảnh thử');
    assert.equal(saved.image, url);
    // A file that is not a picture is refused in the form.
    await page.locator('.lp-body tr[data-id]', { hasText: 'Ảnh thử' }).waitFor();
    await page.getByRole('button', { name: 'Thêm mới' }).click();
    await dialogOf(page).locator('.pf-up input[type=file]').setInputFiles({ name: 'a.txt', mimeType: 'text/plain',
      buffer: Buffer.from('không phải ảnh') });
    await page.locator('.toast.err', { hasText: 'File không phải ảnh' }).waitFor();
  });
});
