// The POS page's after-sale service against the built server: serial-tracked
// goods sold with their serials, the warranty lookup of a sold serial, a
// repair ticket turned into an invoice with its deposit, the reminders at
// start and the device printer inside the Android shop app.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { androidApp, loginAtPOS, posMenu as menu, scan, serverForFile, withPage, withSession } from './server.mjs';

const env = serverForFile();
const ANDROID = 'Mozilla/5.0 (Linux; Android 12; wv) VordaBanLe/Android 1.4';

// The POS page with the administrator's session; init, [script, argument],
// runs in the page before its scripts; context goes to the browser context.
function atPOS(f, { init, context } = {}) {
  return withSession(env.browser, env.admin, async page => {
    if (init) await page.addInitScript(...init);
    await page.goto(env.server.base + '/pos.html');
    await page.waitForSelector('#posSearch');
    await f(page);
  }, context);
}

const lineTexts = page => page.$$eval('.pos-line', rows => rows.map(r => [
  r.querySelector('.pl-name > div').textContent.trim(), r.querySelector('[data-a="qty"]').value,
  r.querySelector('.pl-amt').textContent.trim()]));
const payRow = (page, label) => page.locator('.pp-row', { hasText: label }).locator('b').first().textContent();
// A YYYY-MM-DD day as the page writes it.
const dmy = day => day.split('-').reverse().join('/');

async function lastInvoice() {
  const [row] = await env.call('GET', '/api/invoices');
  return env.call('GET', '/api/invoices/' + row.id);
}

test('a serial-tracked phone sold with its serials picked, then looked up as sold and under warranty', async () => {
  const phone = await env.call('POST', '/api/products', {
    code: 'DT01', name: 'Điện thoại', type: 'normal', unit: 'Cái', price: 5000000, active: true, trackSerial: true,
    warrantyMonths: 12,
  });
  await env.call('POST', '/api/purchases', { branchId: 'CN1', paid: 12000000,
    lines: [{ productId: phone.id, qty: 3, price: 4000000, serials: ['IMEI-A1', 'IMEI-A2', 'IMEI-A3'] }] });
  await atPOS(async page => {
    const picker = page.locator('.dlg', { hasText: 'Chọn Serial/IMEI - Điện thoại' });
    // Closing the picker adds nothing.
    await scan(page, 'DT01');
    await picker.waitFor();
    assert.equal(await picker.locator('input[data-s]').count(), 3, 'the branch\'s serials in stock');
    await picker.getByRole('button', { name: 'Bỏ qua' }).click();
    await picker.waitFor({ state: 'detached' });
    assert.equal(await page.locator('.pos-line').count(), 0);

    // One typed (in any case) and one ticked: one line of two.
    await scan(page, 'DT01');
    await picker.waitFor();
    assert.equal(await picker.locator('.sp-n').textContent(), 'Đã chọn 0/1');
    await picker.locator('.sp-q').fill('imei-a2');
    await picker.locator('.sp-q').press('Enter');
    await picker.locator('input[data-s="IMEI-A3"]').check();
    assert.equal(await picker.locator('.sp-n').textContent(), 'Đã chọn 2/1');
    await picker.getByRole('button', { name: 'Xong' }).click();
    assert.deepEqual(await lineTexts(page), [['Điện thoại', '2', '10.000.000']]);
    const serials = page.locator('.pos-line [data-a="serials"]');
    assert.equal(await serials.textContent(), 'S/N: IMEI-A2, IMEI-A3');
    assert.equal(await page.locator('.pos-line [data-a="qty"]').getAttribute('readonly'), '');
    assert.equal(await page.locator('.pos-line [data-a="unit"]').count(), 0, 'no unit choice on a serial line');

    // "+" opens the picker over the choice; one serial unticked leaves one.
    await page.locator('.pos-line [data-a="plus"]').click();
    await picker.waitFor();
    assert.ok(await picker.locator('input[data-s="IMEI-A2"]').isChecked());
    await picker.locator('input[data-s="IMEI-A3"]').uncheck();
    await picker.getByRole('button', { name: 'Xong' }).click();
    assert.deepEqual(await lineTexts(page), [['Điện thoại', '1', '5.000.000']]);
    assert.equal(await serials.textContent(), 'S/N: IMEI-A2');

    await page.keyboard.press('F9');
    await page.locator('.toast', { hasText: 'Đã thanh toán' }).waitFor();
    const iv = await lastInvoice();
    assert.deepEqual(iv.lines.map(l => [l.name, l.qty, l.serials]), [['Điện thoại', 1, ['IMEI-A2']]]);
    const listed = await env.call('GET', '/api/serials?product=' + phone.id);
    assert.deepEqual(listed.map(s => [s.serial, s.status, s.invoiceCode]).sort(),
      [['IMEI-A1', 'in', ''], ['IMEI-A2', 'sold', iv.code], ['IMEI-A3', 'in', '']]);
    const until = (await env.call('GET', '/api/warranty?serial=IMEI-A2')).warrantyUntil;
    assert.match(until, /^\d{4}-\d{2}-\d{2}$/);

    // The warranty lookup: the sold serial, one in stock, an unknown one.
    await menu(page, 'Tra cứu bảo hành');
    const dlg = page.locator('.dlg', { hasText: 'Tra cứu bảo hành' });
    // Each lookup waits for its own answer: the one shown before is marked
    // and must be gone first.
    const lookup = async serial => {
      const out = dlg.locator('.wr-out');
      const shown = await out.evaluate(o => !!o.firstElementChild && (o.firstElementChild.dataset.old = '1'));
      await dlg.locator('.wr-q').fill(serial);
      await dlg.locator('.wr-q').press('Enter');
      if (shown) await out.locator('[data-old]').waitFor({ state: 'detached' });
    };
    const row = label => dlg.locator('.igrid .ig-l', { hasText: new RegExp('^' + label + '$') })
      .locator('xpath=following-sibling::span[1]').textContent();
    await lookup('IMEI-A2');
    await dlg.getByRole('button', { name: 'Lập phiếu sửa chữa' }).waitFor();
    assert.equal(await row('Hàng hóa'), 'Điện thoại');
    assert.equal(await row('Trạng thái'), 'Đã bán');
    assert.equal(await row('Hóa đơn'), iv.code + ' - ' + dmy(iv.time.slice(0, 10)));
    assert.equal(await row('Bảo hành'), 'Còn bảo hành đến ' + dmy(until));
    assert.equal(await dlg.locator('.tag.green').count(), 1);
    const [opened] = await Promise.all([
      page.waitForEvent('popup'),
      dlg.getByRole('button', { name: 'Lập phiếu sửa chữa' }).click(),
    ]);
    await opened.waitForLoadState();
    assert.equal(new URL(opened.url()).hash, '#/repairs?new=IMEI-A2');
    await opened.close();
    await lookup('IMEI-A1');
    await dlg.locator('.ig-l', { hasText: 'Trạng thái' }).waitFor();
    assert.equal(await row('Trạng thái'), 'Trong kho');
    assert.equal(await row('Bảo hành'), 'Không có');
    await lookup('KHONG-CO-123');
    await dlg.locator('.red', { hasText: 'Không tìm thấy Serial/IMEI này' }).waitFor();
  });
});

test('a repair ticket loaded from the address is sold once: parts, labour, the deposit counted', async () => {
  const part = p => env.call('POST', '/api/products', { type: 'normal', active: true, openStock: 10, cost: 50000, ...p });
  const ram = await part({ code: 'RAM8', name: 'RAM 8GB', unit: 'Thanh', price: 170000 });
  const battery = await part({ code: 'PIN01', name: 'Pin laptop', unit: 'Cái', price: 90000 });
  const customer = await env.call('POST', '/api/customers', { name: 'Anh Tuấn', phone: '0912345678' });
  const ticket = await env.call('POST', '/api/repairs', {
    branchId: 'CN1', customerId: customer.id, device: 'Laptop Dell', issue: 'Không lên nguồn', laborFee: 200000,
    deposit: 100000, parts: [{ productId: ram.id, qty: 2, price: 150000 }, { productId: battery.id, qty: 1, price: 80000 }],
  });
  await atPOS(async page => {
    const repairTab = page.locator('.pos-tab', { hasText: ticket.code });
    for (let i = 0; i < 2; i++) {
      // The tabs are saved 300 ms after the last change.
      if (i) await page.waitForTimeout(500);
      await page.goto(env.server.base + '/pos.html?repair=' + encodeURIComponent(ticket.id));
      await page.locator('.pos-tab.on', { hasText: ticket.code }).waitFor();
      assert.equal(new URL(page.url()).pathname + new URL(page.url()).search, '/pos.html');
    }
    assert.equal(await repairTab.count(), 1, 'the same ticket opens the same tab');
    assert.deepEqual(await lineTexts(page), [['RAM 8GB', '2', '300.000'], ['Pin laptop', '1', '80.000'],
      ['Phí sửa chữa Laptop Dell', '1', '200.000']]);
    assert.deepEqual(await page.evaluate(() => curTab().lines.map(l => l.manualPrice && !l.vat)), [true, true, true]);
    await page.locator('.pos-chip', { hasText: 'Anh Tuấn' }).waitFor();
    assert.equal(await page.inputValue('#posNote'), 'Sửa chữa ' + ticket.code + ' - Laptop Dell');
    assert.equal(await payRow(page, 'Khách cần trả'), '580.000');
    assert.equal(await payRow(page, 'Đã đặt cọc'), '-100.000');
    assert.equal(await page.inputValue('#payInput'), '480.000');
    await page.keyboard.press('F9');
    await page.locator('.toast', { hasText: 'Đã thanh toán' }).waitFor();
    await repairTab.waitFor({ state: 'detached' });
    await page.waitForTimeout(500);

    // The ticket is closed by the sale: loading it again is refused.
    await page.goto(env.server.base + '/pos.html?repair=' + encodeURIComponent(ticket.id));
    await page.locator('.toast', { hasText: 'Phiếu sửa chữa đã đóng' }).waitFor();
    assert.equal(await repairTab.count(), 0);
  });
  const iv = await lastInvoice();
  assert.deepEqual([iv.repairId, iv.repairCode, iv.customerId, iv.total, iv.deposit, iv.payCash, iv.paid, iv.change,
    iv.remainCash + iv.remainCompany, iv.note],
  [ticket.id, ticket.code, customer.id, 580000, 100000, 480000, 580000, 0, 0, 'Sửa chữa ' + ticket.code + ' - Laptop Dell']);
  const service = (await env.call('GET', '/api/products')).find(p => p.code === 'SUACHUA');
  assert.deepEqual(iv.lines.map(l => [l.productId, l.qty, l.price]),
    [[ram.id, 2, 150000], [battery.id, 1, 80000], [service.id, 1, 200000]]);
  const closed = await env.call('GET', '/api/repairs/' + ticket.id);
  assert.deepEqual([closed.status, closed.invoiceCode], ['returned', iv.code]);
});

test('the reminders show once at the POS after a login; a chosen customer\'s overdue debt is told', async () => {
  const user = { username: 'nv' + randomBytes(3).toString('hex'), name: 'Thu Ngân', password: 'pw-' + randomBytes(4).toString('hex') };
  // The customers' debts are the customers right's.
  await env.call('POST', '/api/users', { ...user, role: 'staff', perms: ['pos', 'customers'], active: true });
  await env.call('POST', '/api/customers', { name: 'Chị Mai', phone: '0987000111', openingDebt: 250000,
    openingDue: '2020-01-01' });
  await withPage(env.browser, async page => {
    await page.addInitScript(() => localStorage.setItem('qmt_pos_print', '0'));
    let asked = 0;
    page.on('request', r => { if (new URL(r.url()).pathname === '/api/reminders') asked++; });
    await loginAtPOS(page, env.server.base, user, { reminders: true });
    const dlg = page.locator('.dlg', { hasText: 'Nhắc công nợ & hàng hóa' });
    await dlg.waitFor();
    assert.ok((await dlg.innerText()).includes('Chị Mai'));
    await dlg.locator('.dlg-x').click();
    assert.deepEqual(await page.evaluate(() => [sessionStorage.getItem('qmt_remind'), sessionStorage.getItem('qmt_reminded')]),
      [null, '1']);

    // Not again in this session: neither a reload nor the back office.
    await page.reload();
    await page.waitForSelector('#posSearch');
    await page.goto(env.server.base + '/');
    await page.waitForSelector('#nav .grp');
    await page.goto(env.server.base + '/pos.html');
    await page.waitForSelector('#posSearch');
    await page.waitForTimeout(500);
    assert.equal(asked, 1);
    assert.equal(await page.locator('.dlg').count(), 0);

    await page.fill('#custSearch', '0987000111');
    await page.locator('.ac-row', { hasText: 'Chị Mai' }).click();
    await page.locator('.toast.err', { hasText: 'Chị Mai có 1 khoản nợ QUÁ HẠN: 250.000đ' }).waitFor();
  });
});

test('inside the Android app the POS menu sets up the device printer in place of the customer display', async () => {
  const entries = page => page.locator('.pos-menu button').allTextContents();
  await atPOS(async page => {
    await page.locator('#posMenu').click();
    const list = await entries(page);
    assert.ok(list.includes('Mở màn hình khách') && !list.includes('Máy in của máy này'), list.join(', '));
  });
  await atPOS(async page => {
    await page.locator('#posMenu').click();
    const list = await entries(page);
    assert.ok(!list.includes('Mở màn hình khách'), list.join(', '));
    assert.equal(list[list.indexOf('Mở két tiền') + 1], 'Máy in của máy này');
    await page.locator('.pos-menu button', { hasText: 'Máy in của máy này' }).click();
    const dlg = page.locator('.dlg', { hasText: 'Máy in của máy này' });
    await dlg.locator('[data-k="mode"]').selectOption('sunmi');
    await dlg.getByRole('button', { name: 'Tìm máy in' }).click();
    await dlg.getByRole('button', { name: '✓ Đã nhận máy in Sunmi' }).click();
    await dlg.getByRole('button', { name: 'In thử' }).click();
    await page.locator('.toast', { hasText: 'Đã in thử' }).waitFor();
    const job = await page.evaluate(() => window.__sent.find(([m, d]) => m === '__vorda_dev__' && d.startsWith('sunmi\n')));
    assert.ok(job, 'the test slip went to the built-in printer');
    assert.equal(job[1].split('\n')[1], '-');
    await dlg.getByRole('button', { name: 'Lưu' }).click();
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('qmt_devprn'))),
      { mode: 'sunmi', addr: '', px: 576 });
  }, { init: [androidApp, { sunmihas: '1', status: 'ok' }], context: { userAgent: ANDROID } });
});
