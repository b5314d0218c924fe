// The shift list, the audit log and the bank transactions in a real browser
// against the built server: a cashier's shift opened and closed at the POS
// and seen in the back office while open and once closed; the audit entries
// of the day with the flagged ones and the server's search; the transfers
// the bank webhook reported with the QR they paid. Also: every menu entry of
// these screens opens its page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { listRows, loginAtPOS, request, serverForFile, withBackOffice, withPage } from './server.mjs';

const env = serverForFile();
const apiCall = (...a) => env.call(...a);
const cashier = { username: 'thungan', name: 'Thu Ngân', password: 'pos-' + randomBytes(4).toString('hex') };


const rowsShown = async page => {
  await page.locator('.lp-body table').waitFor();
  return page.$$eval('.lp-body > table > tbody > tr', trs => trs.map(tr => [...tr.cells].map(c => c.textContent.trim())));
};

test('every menu entry of the shift, repair, purchasing, voucher, log and tax-book screens opens its page', async () => {
  const pages = [
    ['#/shifts', 'Ca bán hàng'], ['#/repairs', 'Sửa chữa - Bảo hành'], ['#/porders', 'Đặt hàng nhập'],
    ['#/porder-new', 'Đặt hàng nhà cung cấp'], ['#/reorder', 'Gợi ý nhập hàng'], ['#/vouchers', 'Mã giảm giá'],
    ['#/audit', 'Nhật ký thao tác'], ['#/banktx', 'Giao dịch ngân hàng'],
    ['#/report/hkd', 'Sổ sách kế toán hộ kinh doanh'],
  ];
  await withBackOffice(env, '#/', async page => {
    const menu = await page.$$eval('#nav .dd a', as => as.map(a => a.getAttribute('href')));
    for (const [hash, title] of pages) {
      if (!['#/porder-new', '#/reorder'].includes(hash)) assert.ok(menu.includes(hash), hash + ' in the menu');
      await page.evaluate(h => { location.hash = h; }, hash);
      await page.locator('#view h2', { hasText: title }).first().waitFor();
      await page.waitForFunction(() => !document.querySelector('#view .muted')?.textContent.startsWith('Đang tải'));
      assert.equal(await page.locator('#view .pad.red').count(), 0, hash + ' shows no failure');
    }
  });
});

test('a shift opened and closed at the POS, seen in the back office open and then closed', async () => {
  await apiCall('POST', '/api/users', { username: cashier.username, name: cashier.name, password: cashier.password,
    role: 'staff', perms: ['pos'], active: true });
  const p = await apiCall('POST', '/api/products', { code: 'NS01', name: 'Nước suối', type: 'normal', unit: 'Chai',
    price: 10000, cost: 4000, openStock: 100 });
  await withPage(env.browser, async pos => {
    await pos.addInitScript(() => localStorage.setItem('qmt_pos_print', '0'));
    await loginAtPOS(pos, env.server.base, cashier);
    await pos.locator('#posMenu').click();
    await pos.locator('.pos-menu button', { hasText: 'Mở ca bán hàng' }).click();
    const open = pos.locator('.dlg', { hasText: 'Tiền mặt đầu ca' });
    await open.locator('.so-cash').fill('500.000');
    await open.getByRole('button', { name: 'Mở ca' }).click();
    await pos.locator('.toast', { hasText: 'Đã mở ca CA000001' }).waitFor();
    const token = await pos.evaluate(() => localStorage.getItem('qmt_tk'));
    // A cash sale in the shift: the cashier's session files it there.
    await apiCall('POST', '/api/invoices', { branchId: 'CN1', payCash: 120000,
      lines: [{ productId: p.id, qty: 12, rate: 1, price: 10000, listPrice: 10000 }] }, token);

    await withBackOffice(env, '#/shifts', async page => {
      const rows = await rowsShown(page);
      assert.deepEqual(rows[0], ['', '', '', '', '120.000', '', '', '', '0'], 'the sum row leaves the open shift out');
      const [code, user, opened, closed, ...money] = rows[1];
      assert.deepEqual([code, user, closed, money], ['CA000001', 'Thu Ngân', 'Đang mở',
        ['120.000', '500.000', '620.000', '', '']]);
      assert.match(opened, /^\d\d\/\d\d\/\d{4} \d\d:\d\d$/);
      await page.locator('tr[data-id]', { hasText: 'CA000001' }).click();
      const detail = await page.locator('tr.detail').innerText();
      assert.match(detail, /Số hóa đơn\s+1\s+Bán nợ\s+0\s+Trả hàng\s+0\s+Thu tiền mặt\s+120\.000/);
      assert.match(detail, /Thu theo loại: Thu tiền khách trả: 120\.000\s+Chi theo loại: —/);
    });

    await pos.locator('#posMenu').click();
    await pos.locator('.pos-menu button', { hasText: 'Chốt ca CA000001' }).click();
    const close = pos.locator('.dlg', { hasText: 'Tiền mặt đếm thực tế' });
    await close.locator('.sc-counted').fill('610.000');
    await close.locator('.sc-handover').fill('200.000');
    await close.getByRole('button', { name: 'Chốt ca & in' }).click();
    await pos.locator('.toast', { hasText: 'Đã chốt ca CA000001' }).waitFor();
  });

  await withBackOffice(env, '#/shifts', async page => {
    const rows = await rowsShown(page);
    assert.deepEqual(rows[0].slice(4), ['120.000', '', '', '', '-10.000']);
    assert.deepEqual(rows[1].slice(4), ['120.000', '500.000', '620.000', '610.000', '-10.000']);
    assert.match(rows[1][3], /^\d\d\/\d\d\/\d{4} \d\d:\d\d$/);
    assert.equal(await page.locator('tr[data-id] td .red').textContent(), '-10.000');
    await page.locator('tr[data-id]', { hasText: 'CA000001' }).click();
    assert.match(await page.locator('tr.detail').innerText(), /Để lại ca sau\s+200\.000/);
    // Only this cashier's code or name is found.
    await page.fill('.lp-search input', 'ngan');
    await page.waitForTimeout(400);
    assert.equal((await listRows(page)).length, 1);
    await page.fill('.lp-search input', 'CA000002');
    await page.locator('tr.empty').waitFor();
  });
});

test('the audit log: the period, the flagged rows, and the server search', async () => {
  const p = await apiCall('POST', '/api/products', { code: 'BK01', name: 'Bánh', type: 'normal', unit: 'Cái', price: 20000,
    cost: 5000, openStock: 10 });
  const iv = await apiCall('POST', '/api/invoices', { branchId: 'CN1', payCash: 20000,
    lines: [{ productId: p.id, qty: 1, rate: 1, price: 20000, listPrice: 20000 }] });
  await apiCall('POST', '/api/invoices/' + iv.id + '/cancel', {});
  const me = await apiCall('GET', '/api/me');
  await apiCall('PUT', '/api/settings', { ...me.settings, shopName: 'Tiệm <B>' });
  const log = await apiCall('GET', '/api/audit');
  await withBackOffice(env, '#/audit', async page => {
    await page.locator('tr[data-id]').first().waitFor();
    const rows = await listRows(page);
    assert.deepEqual(rows.map(r => r.slice(1)), log.slice(0, 50).map(a => [a.user, a.action, a.ref, a.detail]));
    const flagged = await page.$$eval('tr.hl', trs => trs.map(tr => tr.cells[2].textContent));
    assert.ok(flagged.length > 0 && flagged.every(a => /Hủy|Xóa|dưới giá/.test(a)), flagged.join());
    assert.ok(flagged.some(a => a.startsWith('Hủy')), 'the cancelled invoice is flagged');
    assert.equal(await page.locator('tr:not(.hl) td:nth-child(3)', { hasText: 'Sửa thiết lập' }).count() > 0, true);
    // The hint names what is logged, and nothing that is not (logins, staff
    // changes, backups).
    const hint = (await page.locator('.sbox', { hasText: 'Ghi chú' }).textContent()).toLowerCase();
    for (const logged of ['hủy hóa đơn', 'sửa thiết lập']) assert.ok(hint.includes(logged), logged);
    for (const unlogged of ['đăng nhập', 'nhân viên', 'sao lưu']) assert.ok(!hint.includes(unlogged), unlogged);
    // The search goes to the server, without accents.
    const asked = page.waitForRequest(r => r.url().includes('/api/audit?') && r.url().includes('q=sua%20thiet'));
    await page.fill('.lp-search input', 'sua thiet');
    await asked;
    // Rows of that action only, once the reply is drawn (not the empty
    // table between two replies).
    await page.waitForFunction(() => {
      const rows = [...document.querySelectorAll('tr[data-id]')];
      return rows.length > 0 && rows.every(tr => tr.cells[2].textContent === 'Sửa thiết lập');
    });
    // Yesterday alone has nothing.
    await page.locator('.sbox', { hasText: 'Thời gian' }).getByText('Hôm qua').click();
    await page.locator('tr.empty').waitFor();
  });
});

test('bank transfers from the webhook with the QR they paid', async () => {
  const key = 'khoa-' + randomBytes(6).toString('hex');
  const me = await apiCall('GET', '/api/me');
  await apiCall('PUT', '/api/settings', { ...me.settings, bankBin: '970436', bankAccount: '0123456789',
    bankOwner: 'CUA HANG', bankWebhookKey: key });
  const qr = await apiCall('POST', '/api/qr', { amount: 150000, branchId: 'CN1' });
  const notify = body => request(env.server.base + '/api/bank/webhook?key=' + encodeURIComponent(key), {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  }).then(r => r.json());
  assert.equal((await notify({ id: 11, gateway: 'Vietcombank', accountNumber: '0123456789',
    content: 'thanh toan ' + qr.code.toLowerCase(), transferType: 'in', transferAmount: 150000,
    referenceCode: 'FT1' })).received, 1);
  assert.equal((await notify({ data: [{ tid: 'c-2', description: 'Chuyen tien <an> trua', amount: 35000 }] })).received, 1);
  await withBackOffice(env, '#/banktx', async page => {
    await page.locator('tr[data-id]').nth(1).waitFor();
    const rows = (await listRows(page)).map(r => r.slice(1));
    assert.deepEqual(rows, [['Casso', '35.000', 'Chuyen tien <an> trua', ''],
      ['Vietcombank', '150.000', 'thanh toan ' + qr.code.toLowerCase(), qr.code]]);
    assert.equal(await page.locator('tr[data-id] .tag.green').textContent(), qr.code);
    await page.fill('.lp-search input', qr.code);
    await page.waitForFunction(() => document.querySelectorAll('tr[data-id]').length === 1);
    await page.fill('.lp-search input', '35000');
    await page.waitForFunction(() => document.querySelectorAll('tr[data-id]').length === 1 &&
      document.querySelector('tr[data-id]').textContent.includes('Casso'));
  });
});
