// The report page in a real browser, drawing fixed replies in the shapes of
// GET /api/report/{name}: the sums the page adds itself, the columns that
// need the cost right, the debts heading, and the workbook of a report with
// several tables.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { launchBrowser, startServer, withPage } from './server.mjs';
import { sheetCells, trimRows, unzip } from './sheet.mjs';

const adminPassword = 'pw-' + randomBytes(6).toString('hex');

let server;
let browser;
let admin;
let clerk;

const REPLIES = {
  pnl: { gross: 1000000, discount: 20000, returns: 30000, deliveryFee: 15000, net: 965000, vat: 8000, cogs: 600000,
    grossProfit: 365000, shipCost: 25000, stockLoss: -4000, otherIn: { 'Thanh lý tài sản': 50000 },
    otherOut: { 'Tiền thuê mặt bằng': 100000, 'Điện, nước, internet': 12000 }, otherInTotal: 50000, otherOutTotal: 112000,
    netProfit: 282000 },
  staff: [{ name: 'Thu Ngân A', count: 3, revenue: 1500000, returns: 100000, profit: 400000 },
    { name: 'Thu Ngân B', count: 1, revenue: 250000, returns: 0, profit: 50000 }],
  endofday: {
    summary: { count: 2, total: 1250000, cash: 0, bank: 0, card: 0, debt: 50000, discount: 10000, vat: 8000,
      company: 108000, cashPart: 1142000 },
    invoices: [{ code: 'HD000001', time: '2025-03-07T09:05:00+07:00', customerName: '', userName: 'Thu Ngân A',
      total: 1000000, payCash: 1000000, change: 0, payBank: 0, payCard: 0, remainCompany: 0, remainCash: 0 }],
    returns: [], returnTotal: 0, thu: { cash: 1000000, bank: 200000 }, chi: { cash: 300000 }, cashIn: 1200000,
    cashOut: 300000, byCategory: { 'Chi: Lương nhân viên': 300000, 'Thu: Thu tiền khách trả': 1200000 },
    products: [{ code: 'SP01', name: 'Nước suối', unit: 'Chai', qty: 12.5, amount: 150000 }],
  },
  debts: { customers: [], suppliers: [] },
};

before(async () => {
  server = await startServer(adminPassword);
  browser = await launchBrowser();
  admin = (await server.call('POST', '/api/login', { username: 'admin', password: adminPassword })).token;
  await server.call('POST', '/api/users', { username: 'ketoan', name: 'Kế toán', password: 'kt-1234', role: 'staff',
    perms: ['reports'], active: true }, admin);
  clerk = (await server.call('POST', '/api/login', { username: 'ketoan', password: 'kt-1234' })).token;
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

// The report page with the fixed replies; asked records the queries.
async function open(page, token, key, asked = []) {
  await page.route('**/api/report/*', r => {
    const u = new URL(r.request().url());
    asked.push(u.pathname + u.search);
    r.fulfill({ contentType: 'application/json', body: JSON.stringify(REPLIES[u.pathname.split('/').pop()]) });
  });
  await page.addInitScript(t => localStorage.setItem('qmt_tk', t), token);
  await page.goto(server.base + '/#/report/' + key);
  await page.locator('.rp-head').waitFor();
}

const rowsOf = page => page.$$eval('.rp table', ts => ts.map(t => [...t.rows].map(r => [...r.cells].map(c => c.textContent.trim()))));

test('profit and loss: the two sums of the page, and nothing without the cost right', async () => {
  await withPage(browser, async page => {
    const asked = [];
    await open(page, admin, 'pnl', asked);
    const lines = new Map((await rowsOf(page))[0].slice(1).map(r => [r[0], r[1]]));
    assert.equal(lines.get('2. Giảm trừ doanh thu'), '50.000');
    assert.equal(lines.get('6. Chi phí'), '133.000', 'shipping, stock loss and the two categories');
    assert.equal(lines.get('- Tiền thuê mặt bằng'), '100.000');
    assert.equal(lines.get('+ Thanh lý tài sản'), '50.000');
    assert.equal(lines.get('8. LỢI NHUẬN THUẦN (5-6+7)'), '282.000');
    assert.match(await page.locator('.rp').textContent(), /Thuế VAT đã thu của khách \(không tính vào doanh thu\): 8\.000/);
    assert.match(asked[0], /^\/api\/report\/pnl\?from=\d{4}-\d\d-01&to=\d{4}-\d\d-\d\d&branch=\w+&group=day$/);
  });
  await withPage(browser, async page => {
    const asked = [];
    await open(page, clerk, 'pnl', asked);
    assert.match(await page.locator('.rp').textContent(), /LÃI LỖ.*Cần quyền xem giá vốn/s);
    assert.deepEqual(asked, []);
    // The staff report without its profit column.
    await page.evaluate(() => { location.hash = '#/report/staff'; });
    await page.locator('.rp table').waitFor();
    assert.deepEqual((await rowsOf(page))[0], [['Nhân viên', 'Số HĐ', 'Doanh thu', 'Trả hàng'],
      ['Tổng', '4', '1.750.000', '100.000'], ['Thu Ngân A', '3', '1.500.000', '100.000'], ['Thu Ngân B', '1', '250.000', '0']]);
  });
});

test('the debts report has no period; end of day has today and exports all its tables', async () => {
  await withPage(browser, async page => {
    await open(page, admin, 'debts');
    const today = await page.evaluate(() => dd(ymd()));
    assert.match(await page.locator('.rp-head').textContent(), new RegExp('BÁO CÁO CÔNG NỢ\\s*Đến ngày ' + today));
    assert.equal(await page.locator('.lp-side .sbox', { hasText: 'Thời gian' }).count(), 0);

    await page.evaluate(() => { location.hash = '#/report/endofday'; });
    await page.locator('.rp-head', { hasText: 'BÁO CÁO CUỐI NGÀY' }).waitFor();
    assert.match(await page.locator('.rp-head').textContent(), new RegExp(`Từ ${today} đến ${today}`));
    const shown = await rowsOf(page);
    assert.equal(shown.length, 5);
    assert.deepEqual(shown[1].slice(1), [['Tiền mặt', '1.000.000', '300.000'], ['Chuyển khoản', '200.000', '0'],
      ['Thẻ', '0', '0'], ['Tổng', '1.200.000', '300.000'], ['Tiền mặt thực thu trong ngày', '700.000', '']]);
    assert.deepEqual(shown[4][2], ['HD000001', '09:05', 'Khách lẻ', 'Thu Ngân A', '1.000.000', '1.000.000', '0', '0']);

    const [download] = await Promise.all([page.waitForEvent('download'),
      page.getByRole('button', { name: 'Xuất Excel' }).click()]);
    assert.match(download.suggestedFilename(), /^bao-cao-endofday-\d{4}-\d\d-\d\d\.xlsx$/);
    const cells = sheetCells(unzip(readFileSync(await download.path())).get('xl/worksheets/sheet1.xml').toString());
    const want = shown.flatMap(t => [...t.map(r => r.map(c => (/^-?[\d.]+$/.test(c) && c.includes('.') ? c.replace(/\./g, '') : c))), []]);
    assert.deepEqual(trimRows(cells.map(r => r.map(c => c.v))), trimRows(want));
    // A quantity with a decimal comma stays text; 12,5 bottles.
    assert.ok(cells.some(r => r.some(c => c.v === '12,5' && c.t === 'inlineStr')));
  });
});
