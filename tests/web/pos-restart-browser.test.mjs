// A checkout whose reply was lost because the server stopped right after it
// saved the sale: once the server is started again, the cashier's retry
// (and the retry of an order, a return and a debt receipt) is answered
// with what was made, never a second one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { launchBrowser, scan, withSession } from './server.mjs';
import { restartableServer } from './restart.mjs';

const NET_LOST = 'Mất kết nối tới máy chủ. Vui lòng kiểm tra mạng rồi thử lại.';
const adminPassword = 'pw-' + randomBytes(6).toString('hex');
let server, browser, admin;
const call = (method, url, body) => server.call(method, url, body, admin);

before(async () => {
  server = await restartableServer(adminPassword);
  await server.start();
  browser = await launchBrowser();
  admin = (await server.call('POST', '/api/login', { username: 'admin', password: adminPassword })).token;
  await call('POST', '/api/products', { type: 'normal', active: true, openStock: 100, cost: 20000, code: 'DUONG',
    name: 'Đường', unit: 'Gói', price: 27000 });
  await call('POST', '/api/customers', { name: 'Chị Lan', phone: '0901234567' });
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

const stockOf = async code => (await call('GET', '/api/products')).find(p => p.code === code).onHand;

test('a sale saved just before the server stopped is not recorded again when the cashier pays again after the restart', async () => {
  const stockBefore = await stockOf('DUONG');
  let sold = null;
  await withSession(browser, admin, async page => {
    await page.goto(server.base + '/pos.html');
    await page.waitForSelector('#posSearch');
    await scan(page, 'DUONG');
    await page.locator('.pos-line').waitFor();
    // The server saves the sale and is stopped before its reply reaches the page.
    await page.route('**/api/invoices', async route => {
      sold = await (await route.fetch()).json();
      await server.stop();
      await route.abort('connectionreset');
    }, { times: 1 });
    await page.keyboard.press('F9');
    await page.locator('.toast.err', { hasText: NET_LOST }).waitFor();
    assert.match(await page.locator('.pp-unsure').textContent(), /không bị ghi hai lần/);

    await server.start();
    await page.keyboard.press('F9');
    await page.locator('.toast', { hasText: 'Đã thanh toán ' + sold.code }).waitFor();
    assert.equal(await page.locator('.pos-line').count(), 0);
  });
  const invoices = await call('GET', '/api/invoices');
  assert.deepEqual(invoices.map(iv => [iv.code, iv.total]), [[sold.code, 27000]]);
  assert.equal(await stockOf('DUONG'), stockBefore - 1);
});

test('an order, a return and a debt receipt retried with their keys after a restart are answered with what was made', async () => {
  const [product] = (await call('GET', '/api/products')).filter(p => p.code === 'DUONG');
  const [customer] = await call('GET', '/api/customers');
  const line = { productId: product.id, qty: 2, price: 27000 };
  const onDebt = await call('POST', '/api/invoices', { customerId: customer.id, lines: [line], payCash: 0 });
  const postings = [
    ['/api/orders', { customerId: customer.id, lines: [line], deposit: 10000, attemptKey: 'dh-' + randomBytes(8).toString('hex') }],
    ['/api/returns', { invoiceId: onDebt.id, lines: [{ idx: 0, productId: product.id, qty: 1, price: 27000 }],
      attemptKey: 'tr-' + randomBytes(8).toString('hex') }],
    [`/api/customers/${customer.id}/pay`, { amount: 20000, method: 'cash', attemptKey: 'pt-' + randomBytes(8).toString('hex') }],
  ];
  const counts = async () => [(await call('GET', '/api/orders')).length, (await call('GET', '/api/returns')).length,
    (await call('GET', '/api/cash')).length];
  const first = [];
  for (const [url, body] of postings) first.push(await call('POST', url, body));
  const made = await counts();

  await server.stop();
  await server.start();
  for (const [i, [url, body]] of postings.entries()) {
    assert.deepEqual(await call('POST', url, body), first[i], url);
  }
  assert.deepEqual(await counts(), made);
  assert.equal(await stockOf('DUONG'), 100 - 1 - 2 + 1);
});
