// The document editor in a real browser against the built server: a
// purchase with units, serials and a batch changes the stock and the
// supplier's debt, which its detail then pays; a purchase return against it;
// a purchase cancelled from its list; a transfer sent and received; a stock
// take saved as a draft, reopened and balanced; a purchase against a
// purchase order that receives what is still open; a transfer seen and
// cancelled from the receiving branch and a draft stock take cancelled.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { listRows, serverForFile, withSession } from './server.mjs';

const env = serverForFile();
const apiCall = (...a) => env.call(...a);
const withAdmin = f => withSession(env.browser, env.admin, f);
const dialogOf = page => page.locator('.mask .dlg').last();

const product = p => apiCall('POST', '/api/products', { type: 'normal', active: true, unit: 'Cái', ...p });
const productById = async id => (await apiCall('GET', '/api/products')).find(p => p.id === id);
const stockIn = async (id, branch) => (await apiCall('GET', '/api/products/' + id + '/detail')).stock[branch] || 0;

// The editor's lines as [code, name cell, unit, then the columns' texts or
// input values].
function editorRows(page) {
  return page.$$eval('.de-tbl tbody tr', rows => rows.map(r => [...r.cells].slice(1).map(td => {
    const inp = td.querySelector(':scope > input, :scope > select');
    return inp ? inp.value : td.textContent.replace(/\s+/g, ' ').trim();
  })));
}
const rightValue = (page, key) => page.textContent(`.de-right [data-v="${key}"]`);

async function scan(page, code) {
  await page.fill('.de-search input', code);
  await page.press('.de-search input', 'Enter');
}

async function openList(page, hash) {
  await page.goto(env.server.base + '/' + hash);
  await page.waitForSelector('.lp-body table');
}

test('a purchase in the editor: stock, serials, batch and the supplier debt, then paid from its detail', async () => {
  const milk = await product({ code: 'SUA01', name: 'Sữa tươi', unit: 'Hộp', cost: 10000, price: 15000,
    units: [{ name: 'Thùng', rate: 12, price: 170000, barcode: '8930000000012' }] });
  const phone = await product({ code: 'DT01', name: 'Điện thoại', cost: 3000000, price: 4000000, trackSerial: true });
  const drug = await product({ code: 'THUOC1', name: 'Thuốc ho', cost: 50000, price: 70000, trackBatch: true });
  await apiCall('POST', '/api/suppliers', { name: 'NCC Minh Long', phone: '0281234567', creditDays: 10 });

  let code = '';
  await withAdmin(async page => {
    await openList(page, '#/purchases');
    await page.getByRole('button', { name: 'Nhập hàng', exact: true }).click();
    await page.waitForSelector('.de-search input');
    assert.equal(await page.textContent('.de-head h2'), 'Nhập hàng');
    assert.equal(await page.textContent('.de-empty'), 'Thêm hàng hóa bằng ô tìm kiếm hoặc quét mã vạch');
    // F3 finds the search wherever the focus is.
    await page.click('.de-right [data-k="note"]');
    await page.keyboard.press('F3');
    assert.ok(await page.$eval('.de-search input', i => i === document.activeElement));

    await scan(page, 'sua01');
    await scan(page, '8930000000012');
    await scan(page, 'SUA01');
    // A pick from the suggestions; a serial product asks for its numbers at once.
    await page.fill('.de-search input', 'dien thoai');
    await page.locator('.ac-row', { hasText: 'Điện thoại' }).click();
    const dialog = dialogOf(page);
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Nhập Serial/IMEI - Điện thoại');
    await dialog.locator('textarea').fill('IMEI-A\nIMEI-B, IMEI-A;');
    await dialog.getByRole('button', { name: 'Xong' }).click();
    await scan(page, 'THUOC1');
    await page.fill('.de-tbl input[data-f="batchCode"]', 'L01');
    await page.fill('.de-tbl input[data-f="expiry"]', '2027-06-30');
    // The box's price, as typed.
    const boxPrice = page.locator('.de-tbl tbody tr').last().locator('input[data-f="price"]');
    await boxPrice.fill('11000');
    await boxPrice.press('Tab');
    await page.waitForFunction(() => [...document.querySelectorAll('.de-tbl tbody tr')].some(r =>
      r.textContent.includes('22.000')));
    const rows = await editorRows(page);
    assert.deepEqual(rows.map(r => [r[0], r[1], r[3], r[4], r[5], r[6]]), [
      ['4', 'THUOC1', 'Cái', '1', '50.000', '50.000'],
      ['3', 'DT01', 'Cái', '2', '3.000.000', '6.000.000'],
      ['2', 'SUA01', 'Thùng', '1', '120.000', '120.000'],
      ['1', 'SUA01', 'Hộp', '2', '11.000', '22.000'],
    ]);
    assert.match(rows[1][2], /2 Serial\/IMEI IMEI-A, IMEI-B/);

    await page.fill('.de-sup input', 'minh long');
    await page.locator('.ac-row', { hasText: 'NCC Minh Long' }).click();
    const due = await page.inputValue('.de-right [data-k="dueDate"]');
    const inTen = new Date(Date.now() + 10 * 86400000).toLocaleDateString('sv-SE', { timeZone: 'Asia/Ho_Chi_Minh' });
    assert.equal(due, inTen);
    await page.fill('.de-right [data-k="discount"]', '2000');
    // A seven-digit amount reads in full beside its cash / transfer choice.
    await page.fill('.de-right [data-k="paid"]', '1000000');
    assert.equal(await page.inputValue('.de-right [data-k="paid"]'), '1.000.000');
    assert.ok(await page.$eval('.de-right [data-k="paid"]', i => i.scrollWidth <= i.clientWidth), 'the amount is not cut');
    await page.fill('.de-right [data-k="paid"]', '100000');
    await page.selectOption('.de-right [data-k="paidBank"]', '1');
    assert.deepEqual([await rightValue(page, 'count'), await rightValue(page, 'sum'), await rightValue(page, 'due'),
      await rightValue(page, 'debt')], ['4', '6.192.000', '6.190.000', '6.090.000']);
    await page.getByRole('button', { name: 'Hoàn thành' }).click();
    const done = page.locator('.toast.ok', { hasText: 'Đã nhập hàng' });
    await done.waitFor();
    code = (await done.textContent()).replace('Đã nhập hàng ', '');
    assert.match(code, /^PN\d{6}$/);
    await page.waitForFunction(c => location.hash === '#/purchases?q=' + c, code);
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    assert.deepEqual((await listRows(page))[0].slice(2), ['NCC Minh Long', '6.190.000', '100.000', '6.090.000',
      'Đã nhập hàng']);

    // The stock and the debt it made.
    assert.equal((await productById(milk.id)).onHand, 14);
    assert.equal((await productById(phone.id)).onHand, 2);
    const serials = await apiCall('GET', '/api/serials?product=' + phone.id);
    assert.deepEqual(serials.map(s => [s.serial, s.status, s.purchaseCode]).sort(),
      [['IMEI-A', 'in', code], ['IMEI-B', 'in', code]]);
    const [batch] = await apiCall('GET', '/api/batches?product=' + drug.id);
    assert.deepEqual([batch.code, batch.expiry, batch.qty], ['L01', '2027-06-30', 1]);
    let [sup] = await apiCall('GET', '/api/suppliers-list');
    assert.equal(sup.debt, 6090000);

    // Paying this purchase alone from its detail.
    await page.click('.lp-body tr[data-id]');
    const detail = page.locator('.lp-body tr.detail');
    assert.match(await detail.locator('.igrid').textContent(), /HĐ VATKhông/);
    await detail.getByRole('button', { name: 'Trả nợ NCC' }).click();
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Trả nợ nhà cung cấp');
    assert.match(await dialog.textContent(), new RegExp(`Chỉ trả cho ${code} \\(nợ 6\\.090\\.000\\)`));
    assert.equal(await dialog.locator('[data-k="amount"]').inputValue(), '6.090.000');
    await dialog.locator('[data-k="amount"]').fill('90000');
    await dialog.getByRole('button', { name: 'Tạo phiếu chi' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã tạo phiếu chi PC' }).last().waitFor();
    await page.waitForFunction(() => document.querySelector('.lp-body tr[data-id] td:nth-child(6)')?.textContent === '6.000.000');
    [sup] = await apiCall('GET', '/api/suppliers-list');
    assert.equal(sup.debt, 6000000);
    const [entry] = (await apiCall('GET', '/api/cash?from=2000-01-01&to=2100-01-01&all=1')).rows.filter(c => c.category === 'Chi trả nợ NCC');
    assert.deepEqual([entry.amount, entry.allocs.map(a => a.refCode)], [90000, [code]]);

    // The same dialog from the supplier's screen, for the whole debt.
    await openList(page, '#/suppliers');
    await page.click('.lp-body tr[data-id]');
    await page.locator('.lp-body tr.detail').getByRole('button', { name: 'Trả nợ NCC' }).click();
    assert.equal(await dialog.locator('[data-k="amount"]').inputValue(), '6.000.000');
    await dialog.locator('[data-k="amount"]').fill('1000000');
    await dialog.locator('[data-k="method"]').selectOption('bank');
    await dialog.getByRole('button', { name: 'Tạo phiếu chi' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã tạo phiếu chi PC' }).last().waitFor();
    await page.waitForFunction(() => document.querySelector('.lp-body tr[data-id] td:nth-child(4)')?.textContent === '5.000.000');
  });

  // A return of one box and one phone against this purchase.
  await withAdmin(async page => {
    await openList(page, '#/purchases?q=' + code);
    await page.click('.lp-body tr[data-id]');
    await page.locator('.lp-body tr.detail').getByRole('button', { name: 'Trả hàng nhập' }).click();
    await page.waitForSelector('.de-tbl');
    assert.equal(await page.textContent('.de-head h2'), 'Trả hàng nhập theo phiếu ' + code);
    assert.match(await page.textContent('.de-right'), /NCC Minh Long/);
    const rows = await editorRows(page);
    // The purchase's lines as it stored them: the editor's order.
    assert.deepEqual(rows.map(r => [r[1], r[3], r[5], r[6]]), [['THUOC1', 'Cái', '0', '50.000'], ['DT01', 'Cái', '0', '3.000.000'],
      ['SUA01', 'Thùng', '0', '120.000'], ['SUA01', 'Hộp', '0', '11.000']]);
    await page.getByRole('button', { name: 'Hoàn thành' }).click();
    await page.locator('.toast.err', { hasText: 'Chưa nhập số lượng trả' }).waitFor();
    const boxQty = page.locator('.de-tbl tbody tr').last().locator('input[data-f="qty"]');
    await boxQty.fill('1');
    await boxQty.press('Tab');
    await page.locator('.de-tbl tr', { hasText: 'DT01' }).getByText('Nhập Serial/IMEI').click();
    const dialog = dialogOf(page);
    await dialog.locator('label', { hasText: 'IMEI-B' }).locator('input').check();
    await dialog.getByRole('button', { name: 'Xong' }).click();
    await page.waitForFunction(() => document.querySelector('.de-right [data-v="sum"]').textContent === '3.011.000');
    await page.getByRole('button', { name: 'Hoàn thành' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã tạo phiếu THN' }).waitFor();
    await page.waitForFunction(() => location.hash === '#/preturns');
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    assert.deepEqual((await listRows(page))[0].slice(2), ['NCC Minh Long', code, '3.011.000', '3.011.000', '0']);
  });
  assert.equal((await productById(milk.id)).onHand, 13);
  assert.deepEqual((await apiCall('GET', '/api/serials?product=' + phone.id)).map(s => s.serial), ['IMEI-A']);
  const [sup] = await apiCall('GET', '/api/suppliers-list');
  assert.equal(sup.debt, 5000000 - 3011000);
});

test('a purchase cancelled from its list takes its goods back out', async () => {
  const nut = await product({ code: 'HAT01', name: 'Hạt điều', cost: 80000, price: 120000 });
  const p = await apiCall('POST', '/api/purchases', { branchId: 'CN1', lines: [{ productId: nut.id, qty: 5, price: 80000 }],
    paid: 400000 });
  assert.equal((await productById(nut.id)).onHand, 5);
  await withAdmin(async page => {
    await openList(page, '#/purchases?q=' + p.code);
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    await page.click('.lp-body tr[data-id]');
    await page.locator('.lp-body tr.detail').getByRole('button', { name: 'Hủy' }).click();
    const dialog = dialogOf(page);
    assert.equal(await dialog.locator('.dlg-b').textContent(), `Hủy phiếu nhập ${p.code}? Hàng sẽ bị trừ khỏi kho.`);
    await dialog.getByRole('button', { name: 'Hủy phiếu' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã hủy' }).waitFor();
    // Only finished purchases are ticked: it leaves the list, and comes
    // back muted under "Đã hủy".
    await page.waitForSelector('.lp-body tr.empty');
    await page.locator('.sbox', { hasText: 'Trạng thái' }).getByText('Đã hủy').click();
    await page.waitForSelector('.lp-body tr[data-id].muted');
    assert.equal((await listRows(page))[0].at(-1), 'Đã hủy');
  });
  assert.equal((await productById(nut.id)).onHand, 0);
  assert.equal((await apiCall('GET', '/api/purchases/' + p.id)).status, 'cancelled');
});

test('a transfer sent from one branch and received at the other', async () => {
  const tea = await product({ code: 'TRA02', name: 'Trà ô long', unit: 'Gói', cost: 20000, price: 30000, openStock: 30,
    units: [{ name: 'Hộp', rate: 10, price: 280000, barcode: '8930000000029' }] });
  const far = await apiCall('POST', '/api/branches', { name: 'Chi nhánh Hà Nội' });
  await withAdmin(async page => {
    await page.addInitScript(() => localStorage.setItem('qmt_branch', 'CN1'));
    await openList(page, '#/transfers');
    await page.getByRole('button', { name: 'Chuyển hàng' }).click();
    await page.waitForSelector('.de-search input');
    assert.equal(await page.textContent('.de-head h2'), 'Chuyển hàng từ Chi nhánh trung tâm');
    // Base units only: a scanned box counts as its ten packets.
    await scan(page, '8930000000029');
    await scan(page, 'TRA02');
    assert.deepEqual((await editorRows(page)).map(r => r.slice(1)), [['TRA02', 'Trà ô long', 'Gói', '30', '11']]);
    assert.deepEqual(await page.$$eval('.de-right [data-k="to"] option', os => os.map(o => o.textContent)), ['Chi nhánh Hà Nội']);
    assert.equal(await rightValue(page, 'qty'), '11');
    await page.getByRole('button', { name: 'Chuyển hàng' }).click();
    await page.locator('.toast.ok', { hasText: 'Chi nhánh nhận cần bấm "Nhận hàng".' }).waitFor();
    await page.waitForFunction(() => location.hash === '#/transfers');
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    let [row] = await listRows(page);
    assert.deepEqual([row[3], row[4], row[5], row[6]], ['Chi nhánh trung tâm', 'Chi nhánh Hà Nội', '220.000', 'Đang chuyển']);
    assert.equal(await stockIn(tea.id, 'CN1'), 19);
    assert.equal(await stockIn(tea.id, far.id), 0);
    await page.click('.lp-body tr[data-id]');
    await page.locator('.lp-body tr.detail').getByRole('button', { name: 'Nhận hàng' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã cập nhật' }).waitFor();
    await page.waitForFunction(() => document.querySelector('.lp-body tr[data-id] td:last-child')?.textContent === 'Đã nhận');
    [row] = await listRows(page);
    assert.match(row[2], /^\d\d\/\d\d\/\d{4} \d\d:\d\d$/);
  });
  assert.equal(await stockIn(tea.id, far.id), 11);
  assert.equal(await stockIn(tea.id, 'CN1'), 19);
});

test('a stock take saved as a draft, reopened and balanced', async () => {
  const cat = await apiCall('POST', '/api/categories', { name: 'Bánh kẹo' });
  const cake = await product({ code: 'BANH02', name: 'Bánh gạo', cost: 5000, price: 8000, openStock: 10, categoryId: cat.id });
  const candy = await product({ code: 'KEO02', name: 'Kẹo dừa', cost: 2000, price: 4000, openStock: 4, categoryId: cat.id });
  const stopped = await product({ code: 'KEO03', name: 'Kẹo ngừng bán', cost: 2000, price: 4000, categoryId: cat.id });
  await apiCall('PUT', '/api/products/' + stopped.id, { ...stopped, active: false });
  await withAdmin(async page => {
    await openList(page, '#/stocktakes');
    await page.getByRole('button', { name: 'Kiểm kho', exact: true }).click();
    await page.waitForSelector('.de-search input');
    assert.equal(await page.textContent('.de-head h2'), 'Kiểm kho');
    await scan(page, 'BANH02');
    // The whole category: what is not on the sheet yet, selling goods only.
    await page.selectOption('.de-cat', cat.id);
    assert.equal(await page.inputValue('.de-cat'), '');
    // Scanning again leaves the counted figure alone.
    await scan(page, 'BANH02');
    let rows = await editorRows(page);
    assert.deepEqual(rows.map(r => [r[1], r[4], r[5], r[6], r[7]]), [['KEO02', '4', '4', '0', '0'], ['BANH02', '10', '10', '0', '0']]);
    const actual = code => page.locator('.de-tbl tr', { hasText: code }).locator('input[data-f="actual"]');
    await actual('BANH02').fill('7');
    await actual('BANH02').press('Tab');
    await page.waitForFunction(() => document.querySelector('.de-right [data-v="down"]').textContent === '3');
    assert.deepEqual([await rightValue(page, 'actual'), await rightValue(page, 'up')], ['11', '0']);
    await page.fill('.de-right [data-k="note"]', 'Kiểm cuối tuần');
    await page.getByRole('button', { name: 'Lưu tạm' }).click();
    const saved = page.locator('.toast.ok', { hasText: 'Đã lưu tạm KK' });
    await saved.waitFor();
    const code = (await saved.textContent()).replace('Đã lưu tạm ', '');
    await page.waitForFunction(() => location.hash === '#/stocktakes');
    // The opening stock of new products is balanced by stock takes of its own.
    const mine = page.locator('.lp-body tr[data-id]', { hasText: code });
    await mine.waitFor();
    assert.deepEqual((await mine.locator('td').allTextContents()).slice(5), ['Kiểm cuối tuần', 'Phiếu tạm']);
    assert.equal((await productById(cake.id)).onHand, 10);

    await mine.click();
    await page.locator('.lp-body tr.detail').getByRole('button', { name: 'Mở phiếu' }).click();
    await page.waitForSelector('.de-tbl');
    assert.match(await page.textContent('.de-head h2'), /^Kiểm kho KK\d{6}$/);
    assert.equal(await page.inputValue('.de-right [data-k="note"]'), 'Kiểm cuối tuần');
    rows = await editorRows(page);
    assert.deepEqual(rows.map(r => [r[1], r[4], r[5], r[6]]), [['KEO02', '4', '4', '0'], ['BANH02', '10', '7', '-3']]);
    await actual('KEO02').fill('6');
    await actual('KEO02').press('Tab');
    await page.waitForFunction(() => document.querySelector('.de-right [data-v="up"]').textContent === '2');
    assert.equal(await page.locator('.de-tbl tr', { hasText: 'KEO02' }).locator('td').nth(7).textContent(), '+2');
    await page.getByRole('button', { name: 'Hoàn thành' }).click();
    const dialog = dialogOf(page);
    assert.equal(await dialog.locator('.dlg-b').textContent(), 'Hoàn thành phiếu kiểm kho? Tồn kho sẽ được cập nhật theo số thực tế.');
    await dialog.getByRole('button', { name: 'Cân bằng kho' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã cân bằng kho ' + code }).waitFor();
    await page.waitForFunction(() => location.hash === '#/stocktakes');
    await mine.locator('td', { hasText: 'Đã cân bằng kho' }).waitFor();
    const row = await mine.locator('td').allTextContents();
    assert.deepEqual([row[2], row[3], row[4], row[6]], ['2', '3', '-11.000', 'Đã cân bằng kho']);
    await mine.click();
    const cells = await page.locator('.lp-body tr.detail tbody tr').evaluateAll(rs => rs.map(r => [...r.cells].map(c => c.textContent)));
    assert.deepEqual(cells.map(c => [c[0], c[2], c[3], c[4]]).sort(), [['BANH02', '10', '7', '-3'], ['KEO02', '4', '6', '+2']]);
  });
  assert.equal((await productById(cake.id)).onHand, 7);
  assert.equal((await productById(candy.id)).onHand, 6);
});

test('a purchase against a purchase order receives what is still open and moves the order on', async () => {
  const rice = await product({ code: 'GAO01', name: 'Gạo thơm', unit: 'Kg', cost: 18000, price: 25000,
    units: [{ name: 'Bao', rate: 10, price: 240000 }] });
  const oil = await product({ code: 'DAU01', name: 'Dầu ăn', unit: 'Chai', cost: 40000, price: 55000 });
  const sup = await apiCall('POST', '/api/suppliers', { name: 'NCC Gạo Sạch', phone: '0909777888' });
  const po = await apiCall('POST', '/api/porders', { branchId: 'CN1', supplierId: sup.id, lines: [
    { productId: rice.id, qty: 5, rate: 10, unit: 'Bao', price: 170000 },
    { productId: oil.id, qty: 12, rate: 1, unit: 'Chai', price: 38000 },
  ] });
  // Two bags came earlier.
  await apiCall('POST', '/api/purchases', { branchId: 'CN1', supplierId: sup.id, pOrderId: po.id, paid: 340000,
    lines: [{ productId: rice.id, qty: 2, rate: 10, unit: 'Bao', price: 170000 }] });
  await withAdmin(async page => {
    await page.goto(env.server.base + '/#/purchase-new?po=' + po.id);
    await page.waitForSelector('.de-tbl');
    assert.equal(await page.textContent('.de-head h2'), 'Nhập hàng theo đơn ' + po.code);
    assert.equal(await page.inputValue('.de-sup input'), 'NCC Gạo Sạch - 0909777888');
    assert.deepEqual((await editorRows(page)).map(r => [r[1], r[3], r[4], r[5]]),
      [['GAO01', 'Bao', '3', '170.000'], ['DAU01', 'Chai', '12', '38.000']]);
    await page.fill('.de-right [data-k="paid"]', '966000');
    assert.equal(await rightValue(page, 'debt'), '0');
    await page.getByRole('button', { name: 'Hoàn thành' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã nhập hàng' }).waitFor();
    await page.waitForFunction(() => location.hash.startsWith('#/purchases?q='));
  });
  const stored = await apiCall('GET', '/api/porders/' + po.id);
  assert.equal(stored.status, 'done');
  assert.equal(stored.purchases.length, 2);
  assert.equal((await productById(rice.id)).onHand, 50);
});

test('the transfer list shows a branch what it receives; a transfer and a draft stock take are cancelled without asking', async () => {
  const soap = await product({ code: 'XP01', name: 'Xà phòng', cost: 12000, price: 18000, openStock: 8, openBranch: 'CN1' });
  const far = await apiCall('POST', '/api/branches', { name: 'Chi nhánh Đà Nẵng' });
  const sent = await apiCall('POST', '/api/transfers', { fromBranch: 'CN1', toBranch: far.id, note: 'Gửi Đà Nẵng',
    lines: [{ productId: soap.id, qty: 3 }] });
  const take = await apiCall('POST', '/api/stocktakes', { branchId: far.id, balance: false, note: 'Đếm thử',
    lines: [{ productId: soap.id, actual: 2 }] });
  assert.equal(await stockIn(soap.id, 'CN1'), 5);
  await withAdmin(async page => {
    // Seen from the receiving branch: both branches see a transfer.
    await page.addInitScript(id => localStorage.setItem('qmt_branch', id), far.id);
    await openList(page, '#/transfers?q=' + sent.code);
    const row = page.locator('.lp-body tr[data-id]', { hasText: sent.code });
    await row.waitFor();
    assert.deepEqual((await row.locator('td').allTextContents()).slice(3), ['Chi nhánh trung tâm', 'Chi nhánh Đà Nẵng',
      '36.000', 'Đang chuyển']);
    await row.click();
    await page.locator('.lp-body tr.detail').getByRole('button', { name: 'Hủy phiếu' }).click();
    await page.locator('.toast.ok', { hasText: 'Đã cập nhật' }).waitFor();
    // No question asked, and cancelled transfers are not ticked.
    assert.equal(await page.locator('.mask .dlg').count(), 0);
    await page.waitForSelector('.lp-body tr.empty');

    await openList(page, '#/stocktakes?q=' + take.code);
    await page.locator('.lp-body tr[data-id]', { hasText: take.code }).click();
    await page.locator('.lp-body tr.detail').getByRole('button', { name: 'Hủy', exact: true }).click();
    await page.locator('.toast.ok', { hasText: 'Đã hủy' }).waitFor();
    assert.equal(await page.locator('.mask .dlg').count(), 0);
    await page.waitForSelector('.lp-body tr.empty');
  });
  assert.equal((await apiCall('GET', '/api/transfers/' + sent.id)).status, 'cancelled');
  assert.equal(await stockIn(soap.id, 'CN1'), 8);
  assert.equal((await apiCall('GET', '/api/stocktakes/' + take.id)).status, 'cancelled');
});
