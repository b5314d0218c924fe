// Reports in a real browser against the built server's own figures: the
// end-of-day report of today's sales exported as a workbook (unzipped and
// read, and opened in LibreOffice Calc) with the cells on screen; the
// household-business tax books with their heading, the revenue book's tax
// lines, the costs book and the cash book.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { serverForFile, withBackOffice } from './server.mjs';
import { assertCalcReads, sheetCells, trimRows, unzip } from './sheet.mjs';

const env = serverForFile();
const apiCall = (...a) => env.call(...a);

// Today's sales: goods and a service, a cash receipt and a business payment.
let made = null;
function setup() {
  made ||= (async () => {
    const me = await apiCall('GET', '/api/me');
    await apiCall('PUT', '/api/settings', { ...me.settings, shopName: 'Tạp hóa <Lan>', address: '12 Lê Lợi',
      taxCode: '0312345678', hkdGroup: 2, vatGoods: 1, pitGoods: 0.5, vatService: 5, pitService: 2 });
    const product = p => apiCall('POST', '/api/products', { active: true, unit: 'Cái', ...p });
    const goods = await product({ code: 'SP01', name: 'Nồi cơm', type: 'normal', price: 100000, cost: 60000, openStock: 20 });
    const service = await product({ code: 'DV01', name: 'Lắp đặt', type: 'service', price: 50000 });
    const line = (p, qty) => ({ productId: p.id, qty, rate: 1, price: p.price, listPrice: p.price });
    await apiCall('POST', '/api/invoices', { branchId: 'CN1', payCash: 250000, lines: [line(goods, 2), line(service, 1)] });
    await apiCall('POST', '/api/invoices', { branchId: 'CN1', payCash: 100000, lines: [line(goods, 1)] });
    await apiCall('POST', '/api/cash', { kind: 'thu', category: 'Góp vốn', amount: 500000, partnerType: 'other',
      partnerName: 'Chủ hộ', method: 'cash', branchId: 'CN1' });
    await apiCall('POST', '/api/cash', { kind: 'chi', category: 'Tiền thuê mặt bằng', amount: 40000, business: true,
      partnerType: 'other', partnerName: 'Bà Tư', method: 'cash', branchId: 'CN1' });
  })();
  return made;
}


const tablesOf = page => page.$$eval('.rp table', ts => ts.map(t => [...t.rows].map(r => [...r.cells].map(c => c.innerText.trim()))));
const today = () => new Intl.DateTimeFormat('sv-SE', { timeZone: 'Asia/Ho_Chi_Minh' }).format(new Date());
// What the export sends for a cell shown on screen.
const sent = c => (/^-?[\d.]+$/.test(c) && c.includes('.') && !/^\d+\.\d{1,2}$/.test(c) ? c.replace(/\./g, '') : c);

// The workbook saved by "Xuất Excel": its name, and its one sheet's cells.
async function exported(page, dir) {
  const [download] = await Promise.all([page.waitForEvent('download'),
    page.getByRole('button', { name: 'Xuất Excel' }).click()]);
  const file = path.join(dir, download.suggestedFilename());
  copyFileSync(await download.path(), file);
  const entries = unzip(readFileSync(file));
  assert.match(entries.get('xl/workbook.xml').toString(), /<sheet name="Bao cao"/);
  return { name: download.suggestedFilename(), file, cells: sheetCells(entries.get('xl/worksheets/sheet1.xml').toString()) };
}

test('the end-of-day report of today, exported with the cells on screen', async t => {
  await setup();
  const dir = mkdtempSync(path.join(tmpdir(), 'vorda-report-'));
  try {
    await withBackOffice(env, '#/report/endofday', async page => {
      await page.locator('.rp table').first().waitFor();
      const shown = await tablesOf(page);
      const sales = new Map(shown[0].slice(1).map(r => [r[0], r[1]]));
      assert.deepEqual([sales.get('Số hóa đơn'), sales.get('Tổng giá trị hóa đơn'), sales.get('Bán nợ trong ngày')],
        ['2', '350.000', '0']);
      assert.deepEqual(shown[1].find(r => r[0] === 'Tiền mặt'), ['Tiền mặt', '850.000', '40.000']);
      assert.deepEqual(shown[1].at(-1), ['Tiền mặt thực thu trong ngày', '810.000', '']);
      assert.deepEqual(shown[3].slice(1), [['Tổng', '', '', '', '350.000'], ['SP01', 'Nồi cơm', 'Cái', '3', '300.000'],
        ['DV01', 'Lắp đặt', 'Cái', '1', '50.000']]);
      assert.equal(shown[4].length, 4, 'heading, sum and the two invoices');

      const { name, file, cells } = await exported(page, dir);
      assert.equal(name, `bao-cao-endofday-${today()}.xlsx`);
      const want = shown.flatMap(rows => [...rows.map(r => r.map(sent)), []]);
      assert.deepEqual(trimRows(cells.map(r => r.map(c => c.v))), trimRows(want));
      // Figures arrive as numbers, texts as texts.
      const total = cells.find(r => r[0] && r[0].v === 'Tổng giá trị hóa đơn')[1];
      assert.deepEqual([total.v, total.t], ['350000', undefined]);
      assert.equal(cells.find(r => r[0] && r[0].v === 'SP01')[1].t, 'inlineStr');
      assertCalcReads(t, file, dir, want);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});

test('the tax books: the heading, the revenue book with its taxes, the costs and the cash book', async () => {
  await setup();
  const dir = mkdtempSync(path.join(tmpdir(), 'vorda-hkd-'));
  try {
    const server = await apiCall('GET', `/api/report/hkd?book=s2a&from=${today()}&to=${today()}&branch=CN1`);
    assert.deepEqual([server.goods, server.service, server.vat, server.pit], [300000, 50000, 5500, 2500]);
    await withBackOffice(env, '#/report/hkd', async page => {
      // The shop's group 2 opens its revenue book with the taxes by percent.
      await page.locator('.hkd table').waitFor();
      assert.equal(await page.locator('.lp-side select').inputValue(), 's2a');
      const head = await page.locator('.hkd').innerText();
      const d = today().split('-').reverse().join('/');
      const month = '01/' + d.slice(3);
      for (const part of ['HỘ, CÁ NHÂN KINH DOANH: Tạp hóa <Lan>', 'Địa chỉ: 12 Lê Lợi', 'Mã số thuế: 0312345678',
        'Mẫu số S2a-HKD', '(Kèm theo Thông tư số 152/2025/TT-BTC)', 'SỔ DOANH THU BÁN HÀNG HÓA, DỊCH VỤ',
        `Kỳ: từ ${month} đến ${d}`, 'NGƯỜI ĐẠI DIỆN HỘ KINH DOANH', '(Ký, họ tên, đóng dấu)']) {
        assert.ok(head.includes(part), part + ' in ' + head);
      }
      const [book] = await tablesOf(page);
      assert.deepEqual(book.slice(0, 2), [['Ngày tháng', 'Số hiệu chứng từ', 'Diễn giải', 'Doanh thu theo nhóm ngành',
        'Tổng cộng'], ['Phân phối, cung cấp hàng hóa (GTGT 1%, TNCN 0,5%)', 'Dịch vụ (GTGT 5%, TNCN 2%)']]);
      assert.deepEqual(book.slice(2), [
        [d, 'HD000001 → HD000002', 'Bán hàng hóa, dịch vụ ngày ' + d.slice(0, 5), '300.000', '50.000', '350.000'],
        ['', '', 'Tổng cộng', '300.000', '50.000', '350.000'],
        ['', '', 'Thuế GTGT phải nộp', '3.000', '2.500', '5.500'],
        ['', '', 'Thuế TNCN phải nộp', '1.500', '1.000', '2.500'],
      ]);

      // The costs book: goods sold at cost and the business payment.
      await page.locator('.lp-side select').selectOption('s2c');
      await page.locator('.hkd', { hasText: 'SỔ CHI TIẾT DOANH THU, CHI PHÍ' }).waitFor();
      assert.match(await page.locator('.hkd').innerText(), /Mẫu số S2c-HKD/);
      const costs = new Map((await tablesOf(page))[0].slice(1).map(r => [r[0], r[1]]));
      assert.deepEqual(['2. Chi phí hợp lý', '- Giá vốn hàng bán', '- Tiền thuê mặt bằng',
        '3. Chênh lệch doanh thu - chi phí (1-2)'].map(k => costs.get(k)), ['220.000', '180.000', '40.000', '130.000']);

      // The cash book: every cash entry of the period with its balance.
      await page.locator('.lp-side select').selectOption('s2e');
      await page.locator('.hkd', { hasText: 'SỔ CHI TIẾT TIỀN' }).waitFor();
      const [cash, bank] = await tablesOf(page);
      assert.deepEqual(cash[1], ['', '', 'Số dư đầu kỳ', '', '', '0']);
      assert.deepEqual(cash.slice(2).map(r => [r[3], r[4], r[5]]), [['250.000', '', '250.000'], ['100.000', '', '350.000'],
        ['500.000', '', '850.000'], ['', '40.000', '810.000']]);
      assert.deepEqual(bank.slice(1), [['', '', 'Số dư đầu kỳ', '', '', '0']]);
      const shown = await tablesOf(page);
      const { name, cells } = await exported(page, dir);
      assert.equal(name, `bao-cao-hkd-s2e-${today()}.xlsx`);
      assert.deepEqual(trimRows(cells.map(r => r.map(c => c.v))), trimRows(shown.flatMap(rows => [...rows.map(r => r.map(sent)), []])));
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
