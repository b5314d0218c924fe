// The partner, price-book, staff and promotion screens in a real browser
// against the built server: a price book, a customer group and a customer
// made on their screens and a promotion from its form change the prices the
// POS gives; a customer's ledger and its debt confirmation; a supplier; a
// member of staff with permissions and branches.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { listRows as rowTexts, serverForFile, withSession } from './server.mjs';

const env = serverForFile();
const apiCall = (...a) => env.call(...a);
const withAdmin = f => withSession(env.browser, env.admin, f);

async function open(page, hash) {
  await page.goto(env.server.base + '/' + hash);
  await page.waitForSelector('.lp-body table');
}

// Runs action and waits for the reply of the API call it makes.
async function replied(page, method, part, action) {
  const [res] = await Promise.all([
    page.waitForResponse(r => r.request().method() === method && new URL(r.url()).pathname.startsWith(part)),
    action(),
  ]);
  assert.equal(res.status(), 200, `${method} ${part}`);
}
const dialogOf = page => page.locator('.mask .dlg');

test('a price book, a customer group, a customer and a promotion change what the POS charges', async () => {
  const product = p => apiCall('POST', '/api/products', { type: 'normal', unit: 'Gói', openStock: 50, ...p });
  const tea = await product({ code: 'TRA01', name: 'Trà xanh', price: 20000 });
  const biscuit = await product({ code: 'BANH01', name: 'Bánh quy', price: 30000 });
  await product({ code: 'KEO01', name: 'Kẹo', price: 5000 });

  await withAdmin(async page => {
    const dialog = dialogOf(page);
    // A new price book; its column comes with the redrawn screen.
    await open(page, '#/pricebooks');
    await page.getByText('Bảng giá mới').click();
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Bảng giá mới');
    await dialog.locator('[data-k="name"]').fill('Giá sỉ <1>');
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForSelector('.lp-body th:text-is("Giá sỉ <1>")');
    const cell = id => page.locator(`.lp-body input[data-id="${id}"]`);
    const typeIn = async (input, text) => {
      await input.fill(text);
      await input.press('Tab');
    };
    await replied(page, 'PUT', '/api/price-books/', () => typeIn(cell(tea.id), '15000'));
    await page.waitForSelector('.toast.ok:text-is("Đã lưu Giá sỉ <1>")');
    await replied(page, 'PUT', '/api/price-books/', () => typeIn(cell(biscuit.id), '25000'));
    // A cleared cell takes the product out of the book.
    await replied(page, 'PUT', '/api/price-books/', () => typeIn(cell(biscuit.id), ''));
    let [book] = await apiCall('GET', '/api/price-books');
    assert.deepEqual([book.name, book.active, book.items], ['Giá sỉ <1>', true, { [tea.id]: 15000 }]);
    // The common price goes through the bulk price route.
    const common = page.locator(`.lp-body input[data-price="${tea.id}"]`);
    assert.equal(await common.inputValue(), '20.000');
    await replied(page, 'POST', '/api/products/prices', () => typeIn(common, '21000'));
    await page.waitForSelector('.toast.ok:text-is("Đã lưu giá")');
    assert.equal((await apiCall('GET', '/api/products')).find(p => p.id === tea.id).price, 21000);
    // Unticking the book hides its column at once; ticking shows it again.
    const bookCheck = page.locator('.pb-book input[type=checkbox]');
    await bookCheck.uncheck();
    await page.waitForFunction(() => !document.querySelector('.lp-body input[data-book]'));
    assert.deepEqual(await page.$$eval('.lp-body th', ths => ths.map(t => t.textContent)),
      ['Mã hàng', 'Tên hàng', 'Giá vốn', 'Giá chung']);
    await bookCheck.check();
    await page.waitForSelector('.lp-body th:text-is("Giá sỉ <1>")');
    assert.equal(await cell(tea.id).inputValue(), '15.000');
    assert.equal(await cell(biscuit.id).inputValue(), '');

    // The group that buys at the book, and a customer in it.
    await open(page, '#/customer-groups');
    await page.getByRole('button', { name: 'Thêm mới' }).click();
    await dialog.locator('[data-k="name"]').fill('Khách sỉ');
    assert.deepEqual(await dialog.locator('[data-k="priceBookId"] option').allTextContents(), ['Giá chung', 'Giá sỉ <1>']);
    await dialog.locator('[data-k="priceBookId"]').selectOption(book.id);
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    assert.deepEqual(await rowTexts(page), [['Khách sỉ', '0%', 'Giá sỉ <1>']]);

    await open(page, '#/customers');
    await page.getByRole('button', { name: 'Khách hàng', exact: true }).click();
    await dialog.locator('[data-k="name"]').fill('Cô Hoa');
    await dialog.locator('[data-k="phone"]').fill('0988000111');
    await dialog.locator('[data-k="groupId"]').selectOption({ label: 'Khách sỉ' });
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    assert.deepEqual((await rowTexts(page))[0].slice(1, 7), ['Cô Hoa', '0988000111', '0', '0', '0', '0']);

    // A promotion on one product, named by its code in any case.
    await open(page, '#/promotions');
    await page.getByRole('button', { name: 'Khuyến mại', exact: true }).click();
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Thêm khuyến mại');
    await dialog.locator('[data-k="name"]').fill('Giảm bánh');
    await dialog.locator('[data-k="type"]').selectOption('product');
    await dialog.locator('[data-k="discountPct"]').fill('10');
    await dialog.locator('[data-k="codes"]').fill('banh01, KHONGCO');
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    const [promo] = await rowTexts(page);
    assert.deepEqual([promo[1], promo[2], promo[4], promo[5]], ['Giảm bánh', 'Giảm giá hàng hóa', 'Giảm 10% cho BANH01',
      'Đang áp dụng']);
    assert.match(promo[0], /^KM\d{4}$/);
    assert.match(promo[3], /^\d\d\/\d\d\/\d{4} - \.\.\.$/);
    const [stored] = await apiCall('GET', '/api/promotions');
    assert.deepEqual(stored.productIds, [biscuit.id]);

    // The POS: the promotion for everybody, the book for the group's customer.
    await page.goto(env.server.base + '/pos.html');
    await page.waitForSelector('#posSearch');
    const scan = async code => {
      await page.fill('#posSearch', code);
      await page.press('#posSearch', 'Enter');
    };
    const prices = () => page.$$eval('.pos-line', rows => rows.map(r => [r.querySelector('.pl-code').textContent,
      r.querySelector('.pl-price > div').textContent, r.querySelector('.pl-name .tag')?.textContent || '']));
    await scan('TRA01');
    await scan('BANH01');
    await scan('KEO01');
    assert.deepEqual(await prices(), [['TRA01', '21.000', ''], ['BANH01', '27.000', 'KM: Giảm bánh'], ['KEO01', '5.000', '']]);
    await page.fill('#custSearch', '0988000111');
    await page.locator('.ac-row', { hasText: 'Cô Hoa' }).first().click();
    await page.locator('.pos-chip', { hasText: 'Cô Hoa' }).waitFor();
    await page.waitForFunction(() => document.querySelector('.pos-line .pl-price > div').textContent === '15.000');
    assert.deepEqual(await prices(), [['TRA01', '15.000', 'Giá sỉ <1>'], ['BANH01', '27.000', 'KM: Giảm bánh'],
      ['KEO01', '5.000', '']]);
  });
});

test('a customer ledger with its opening debt, and the debt confirmation it prints', async () => {
  const c = await apiCall('POST', '/api/customers', { name: 'Anh Tú <A>', phone: '0903111222', address: 'Q1',
    openingDebt: 750000, openingDue: '2099-01-01', taxCode: '0312345678', company: 'Cty Tú' });
  await withAdmin(async page => {
    await open(page, '#/customers?q=0903111222');
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    assert.deepEqual((await rowTexts(page))[0].slice(1, 6), ['Anh Tú <A>', '0903111222', '0', '750.000', '750.000']);
    await page.click('.lp-body tr[data-id]');
    const detail = page.locator('.lp-body tr.detail');
    assert.match(await detail.locator('.igrid').textContent(), /Số ngày nợMặc định.*Hạn mức nợKhông giới hạn/);
    assert.equal(await detail.getByRole('button', { name: 'Thu nợ' }).count(), 1);
    await detail.getByRole('button', { name: 'Nợ cần thu từ khách' }).click();
    await detail.locator('.lg-body tbody tr').first().waitFor();
    const ledger = await detail.locator('.lg-body tbody tr').evaluateAll(rs => rs.map(r => [...r.cells]
      .map(td => td.textContent.trim())));
    assert.equal(ledger.length, 1);
    assert.deepEqual([ledger[0][2], ledger[0][5], ledger[0][6], ledger[0][9]], ['Nợ đầu kỳ', '', '750.000', '750.000']);
    assert.match(await detail.locator('.lg-tools').textContent(), /Nợ công ty: 0\s*Nợ tiền mặt: 750\.000\s*Tổng: 750\.000/);
    // A from date after every event: the opening row carries it all.
    await detail.locator('.lg-from').fill('2098-01-01');
    await detail.locator('.lg-body tr.sumrow').waitFor();
    assert.deepEqual(await detail.locator('.lg-body tbody tr').evaluateAll(rs => rs.map(r => [...r.cells]
      .map(td => td.textContent.trim()).join('|'))), ['Dư nợ đầu kỳ|0|750.000|750.000']);

    await detail.getByRole('button', { name: 'In đối chiếu công nợ' }).click();
    await page.waitForSelector('#printFrame', { state: 'attached' });
    const printed = await page.evaluate(() => document.getElementById('printFrame').contentDocument.body.innerText);
    assert.match(printed, /BIÊN BẢN ĐỐI CHIẾU CÔNG NỢ/);
    assert.match(printed, /Khách hàng: Anh Tú <A> - ĐT: 0903111222 - Q1/);
    assert.match(printed, /MST: 0312345678 - Cty Tú/);
    assert.match(printed, /Kỳ đối chiếu: 01\/01\/2098 - \d\d\/\d\d\/\d{4}/);
    assert.match(printed, /Dư nợ cuối kỳ\s*0\s*750\.000\s*750\.000/);
    assert.match(printed, /khoản thanh toán công ty \(có HĐ VAT\): 0đ; khoản tiền mặt: 750\.000đ\./);
    assert.match(printed, /Khách hàng xác nhận/);
  });
  assert.equal(c.openingRemain, 750000);
});

test('a supplier from its form, with its opening debt in the list and the ledger', async () => {
  await withAdmin(async page => {
    const dialog = dialogOf(page);
    await open(page, '#/suppliers');
    await page.getByRole('button', { name: 'Nhà cung cấp', exact: true }).click();
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Thêm nhà cung cấp');
    await dialog.locator('[data-k="name"]').fill('  NCC Minh Long  ');
    await dialog.locator('[data-k="phone"]').fill('0281234567');
    await dialog.locator('[data-k="creditDays"]').fill('15');
    await dialog.locator('[data-k="openingDebt"]').fill('1200000');
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForSelector('.toast.ok:text-is("Đã lưu")');
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    const [row] = await rowTexts(page);
    assert.match(row[0], /^NCC\d{5}$/);
    assert.deepEqual(row.slice(1), ['NCC Minh Long', '0281234567', '1.200.000', '0']);
    assert.equal(await page.textContent('.lp-body tr.sumrow td:nth-child(4)'), '1.200.000');
    // Filtered out as owing nothing; back under "Đang nợ NCC".
    await page.getByText('Không nợ').click();
    await page.waitForSelector('.lp-body tr.empty');
    await page.getByText('Đang nợ NCC').click();
    await page.waitForSelector('.lp-body tr[data-id]');
    await page.click('.lp-body tr[data-id]');
    const detail = page.locator('.lp-body tr.detail');
    assert.match(await detail.locator('.igrid').textContent(), /Số ngày nợ15 ngày/);
    assert.equal(await detail.getByRole('button', { name: 'Trả nợ NCC' }).count(), 1);
    await detail.getByRole('button', { name: 'Nợ cần trả NCC' }).click();
    await detail.locator('td:text-is("Nợ đầu kỳ")').waitFor();
  });
  const [s] = await apiCall('GET', '/api/suppliers-list');
  assert.deepEqual([s.name, s.creditDays, s.openingDebt, s.debt], ['NCC Minh Long', 15, 1200000, 1200000]);
});

test('a member of staff with chosen permissions and a branch, who can then log in', async () => {
  const password = 'kho-' + randomBytes(3).toString('hex');
  await withAdmin(async page => {
    const dialog = dialogOf(page);
    await open(page, '#/users');
    await page.getByRole('button', { name: 'Nhân viên', exact: true }).click();
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Thêm nhân viên');
    const ticked = () => dialog.locator('.uf-perms input:checked').evaluateAll(is => is.map(i => i.value));
    assert.deepEqual(await ticked(), ['pos', 'pos_debt', 'orders', 'returns', 'customers']);
    await dialog.locator('[data-k="name"]').fill('Thủ kho <B>');
    await dialog.locator('[data-k="username"]').fill('thukho');
    await dialog.locator('[data-k="password"]').fill(password);
    for (const key of ['pos', 'pos_debt', 'orders', 'returns', 'customers']) await dialog.locator(`.uf-perms input[value="${key}"]`).uncheck();
    for (const key of ['stock', 'products']) await dialog.locator(`.uf-perms input[value="${key}"]`).check();
    await dialog.locator('.uf-branches input[value="CN1"]').check();
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForSelector('.toast.ok:text-is("Đã lưu")');
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 2);
    const row = (await rowTexts(page)).find(r => r[1] === 'thukho');
    assert.deepEqual(row, ['Thủ kho <B>', 'thukho', '', 'Nhân viên', 'Chi nhánh trung tâm', 'Đang làm']);
    await page.locator('.lp-body tr[data-id]', { hasText: 'thukho' }).click();
    assert.deepEqual(await page.locator('.lp-body tr.detail .perm-tags .tag').allTextContents(),
      ['Quản lý hàng hóa', 'Kiểm kho, chuyển hàng']);
  });
  const u = (await apiCall('GET', '/api/users')).find(x => x.username === 'thukho');
  assert.deepEqual([u.role, u.perms, u.branches, u.active], ['staff', ['products', 'stock'], ['CN1'], true]);
  const token = (await apiCall('POST', '/api/login', { username: 'thukho', password }, '')).token;
  assert.match(token, /./);
});
