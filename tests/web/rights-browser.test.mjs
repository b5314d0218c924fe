// A cashier who holds only the till's right, in a real browser against the
// built server: the POS still finds and warns about the customer being
// served, the login shows nobody's debts, the drawer opens from the POS menu
// and lands in the owner's log, and the back office's dashboard shows no
// sales figures, debts or purchases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lanPrinter, loginAtPOS, posMenu, posServerForFile, scan, withPage, withSession } from './server.mjs';

const env = posServerForFile(['pos'], {}, async () => {
  const call = env.call;
  await call('POST', '/api/products', { type: 'normal', active: true, openStock: 50, cost: 1000, code: 'MX01',
    name: 'Máy xay', unit: 'Cái', price: 120000 });
  const lan = await call('POST', '/api/customers', { name: 'Chị Lan', phone: '0901234567' });
  await call('POST', '/api/customers', { name: 'Anh Bình', phone: '0987654321' });
  const [mx] = await call('GET', '/api/products');
  // Chị Lan owes 40.000 since long ago; the shop bought goods today.
  await call('POST', '/api/invoices', { branchId: 'CN1', customerId: lan.id, dueDate: '2020-01-01', payCash: 80000,
    lines: [{ productId: mx.id, qty: 1, rate: 1, price: 120000 }] });
  const sup = await call('POST', '/api/suppliers', { name: 'Công ty Xay Tốt' });
  await call('POST', '/api/purchases', { branchId: 'CN1', supplierId: sup.id, paid: 500000,
    lines: [{ productId: mx.id, qty: 10, rate: 1, price: 50000 }] });
});

test('the till alone finds its customer and her overdue debt, and the login lists nobody\'s debts', async () => {
  await withPage(env.browser, async page => {
    await page.addInitScript(() => localStorage.setItem('qmt_pos_print', '0'));
    const asked = [];
    page.on('response', async r => {
      if (new URL(r.url()).pathname === '/api/reminders') asked.push([new URL(r.url()).search, await r.json()]);
    });
    // The reminders the login asks the POS to show.
    const shown = page.waitForResponse(r => new URL(r.url()).pathname === '/api/reminders');
    await loginAtPOS(page, env.server.base, env.cashier, { reminders: true });
    assert.equal((await shown).status(), 200);
    assert.deepEqual((await (await shown).json()).customers, []);
    assert.equal(await page.locator('.dlg', { hasText: 'Nhắc công nợ' }).count(), 0);

    await page.fill('#custSearch', '0901234567');
    await page.locator('.ac-row', { hasText: 'Chị Lan' }).first().click();
    await page.locator('.pos-chip', { hasText: 'Chị Lan' }).waitFor();
    await page.locator('.toast', { hasText: 'Chị Lan có 1 khoản nợ QUÁ HẠN: 40.000đ' }).waitFor();
    assert.ok(asked.some(([q, r]) => q.includes('customer=') && r.customers.length === 1), JSON.stringify(asked));
    await scan(page, 'MX01');
    await page.fill('#payInput', '120.000');
    await page.press('#payInput', 'Enter');
    await page.keyboard.press('F9');
    await page.locator('.toast', { hasText: 'Đã thanh toán' }).waitFor();
  });
  const list = await env.call('GET', '/api/invoices');
  const sold = await env.call('GET', '/api/invoices/' + list[0].id);
  assert.deepEqual([sold.customerName, sold.total, sold.userName], ['Chị Lan', 120000, 'Thu Ngân']);
});

test('the drawer opens from the POS menu, and the owner\'s log says who opened it', async () => {
  const printer = await lanPrinter();
  const { settings } = await env.call('GET', '/api/me');
  await env.call('PUT', '/api/settings', { ...settings, printMode: 'lan', printerAddr: printer.address });
  try {
    await withPage(env.browser, async page => {
      await loginAtPOS(page, env.server.base, env.cashier);
      await posMenu(page, 'Mở két tiền');
      await page.locator('.toast', { hasText: 'Đã mở két' }).waitFor();
    });
  } finally {
    await env.call('PUT', '/api/settings', settings);
    // Closed once the server has ended the job's connection.
    await printer.close();
  }
  assert.deepEqual(printer.jobs.map(j => j.toString('hex')), ['1b401b700019fa1b700119fa']);
  const log = await env.call('GET', '/api/audit');
  assert.ok(log.some(a => a.action === 'Mở két tiền' && a.user === 'Thu Ngân'), JSON.stringify(log));
});

test('the cashier\'s dashboard shows no sales figures, debts or purchases', async () => {
  const { token } = await env.server.call('POST', '/api/login', { username: env.cashier.username,
    password: env.cashier.password });
  await withSession(env.browser, token, async page => {
    await page.goto(env.server.base + '/#/');
    await page.locator('.dash .fig').first().waitFor();
    const figure = label => page.locator('.fig', { hasText: label }).locator('.fig-v').textContent();
    assert.equal(await figure('Doanh thu'), '—');
    assert.equal(await figure('Trả hàng'), '—');
    assert.equal(await page.locator('.debt-l', { hasText: 'Khách hàng đang nợ' }).locator('b').textContent(), '—');
    const acts = await page.locator('.act').allTextContents();
    assert.ok(acts.some(t => t.includes('vừa bán đơn hàng')), acts.join('\n'));
    assert.ok(!acts.some(t => t.includes('vừa nhập hàng')), acts.join('\n'));
    assert.equal(await page.locator('.topbar').count(), 0);
  });
});
