// The cash-book screen in a real browser, and the table export from it: the
// workbook the browser saves is unzipped and read, and opened in
// LibreOffice Calc, with the cells the screen shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { serverForFile, withBackOffice } from './server.mjs';
import { assertCalcReads, sheetCells, trimRows, unzip } from './sheet.mjs';

let customer;
const env = serverForFile(async () => {
  customer = await env.call('POST', '/api/customers', { name: 'Chị Hoa', phone: '0912345678' });
});

const toastSeen = (page, text) => page.locator('#toasts .toast', { hasText: text }).first().waitFor();
const sums = page => page.$$eval('.sumbar > div', ds => ds.map(d => [d.children[0].textContent, d.children[1].textContent]));
const shownRows = page => page.$$eval('.lp-body table tr', trs => trs.map(tr => [...tr.cells].map(td => td.innerText.trim())));
const today = () => new Intl.DateTimeFormat('sv-SE', { timeZone: 'Asia/Ho_Chi_Minh' }).format(new Date());

test('a receipt from a customer and a payment to staff filed, the receipt cancelled', async () => {
  await withBackOffice(env, '#/cashbook', async page => {
    await page.waitForSelector('.sumbar b');
    assert.deepEqual(await sums(page), [['Quỹ đầu kỳ', '0'], ['Tổng thu', '0'], ['Tổng chi', '0'], ['Tồn quỹ', '0']]);

    await page.getByRole('button', { name: 'Lập phiếu thu' }).click();
    let dlg = page.locator('.mask .dlg');
    assert.equal(await dlg.locator('.dlg-t').textContent(), 'Lập phiếu thu');
    assert.equal(await dlg.locator('[data-k=category]').inputValue(), 'Thu khác');
    await dlg.locator('[data-k=partnerType]').selectOption('customer');
    await dlg.locator('.cf-find').pressSequentially('2345');
    await page.locator('.ac-row', { hasText: 'Chị Hoa' }).click();
    await dlg.locator('[data-k=amount]').pressSequentially('150000');
    assert.equal(await dlg.locator('[data-k=amount]').inputValue(), '150.000');
    await dlg.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Đã tạo PT000001');
    await page.locator('tr[data-id]', { hasText: 'PT000001' }).waitFor();

    await page.getByRole('button', { name: 'Lập phiếu chi' }).click();
    dlg = page.locator('.mask .dlg');
    await dlg.locator('[data-k=category]').fill('Lương nhân viên');
    await dlg.locator('[data-k=partnerType]').selectOption('staff');
    const me = await env.call('GET', '/api/me');
    await dlg.locator('.cf-staff').selectOption(me.user.id);
    await dlg.locator('[data-k=amount]').pressSequentially('50000');
    await dlg.locator('[data-k=business]').uncheck();
    await dlg.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Đã tạo PC000001');
    await page.locator('tr[data-id]', { hasText: 'PC000001' }).waitFor();
    assert.deepEqual(await sums(page), [['Quỹ đầu kỳ', '0'], ['Tổng thu', '150.000'], ['Tổng chi', '-50.000'],
      ['Tồn quỹ', '100.000']]);

    const list = (await env.call('GET', '/api/cash?all=1')).rows;
    const pt = list.find(r => r.code === 'PT000001');
    const pc = list.find(r => r.code === 'PC000001');
    assert.deepEqual([pt.kind, pt.method, pt.partnerType, pt.partnerId, pt.partnerName, pt.amount, pt.business],
      ['thu', 'cash', 'customer', customer.id, 'Chị Hoa', 150000, true]);
    // A staff member is sent by id with an empty name; the server names him.
    assert.deepEqual([pc.kind, pc.category, pc.partnerType, pc.partnerId, pc.partnerName, pc.business],
      ['chi', 'Lương nhân viên', 'staff', me.user.id, me.user.name, false]);
    assert.equal(pt.branchId, Object.keys(me.branches)[0]);

    // Only the payments.
    await page.locator('.sbox', { hasText: 'Loại chứng từ' }).getByText('Phiếu chi').click();
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    assert.match(await page.locator('tr[data-id]').textContent(), /PC000001/);
    await page.locator('.sbox', { hasText: 'Loại chứng từ' }).getByText('Tất cả').click();
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 2);

    // The receipt's detail, then its cancellation.
    await page.locator('tr[data-id]', { hasText: 'PT000001' }).click();
    const detail = page.locator('tr.detail');
    assert.match(await detail.textContent(), /Người tạo.*Hạch toán KQKD\s*Có/s);
    await detail.getByRole('button', { name: 'Hủy phiếu' }).click();
    const ask = page.locator('.mask .dlg', { hasText: 'Xác nhận' });
    assert.equal(await ask.locator('.dlg-b').textContent(), 'Hủy phiếu PT000001?');
    await ask.getByRole('button', { name: 'Hủy phiếu' }).click();
    await toastSeen(page, 'Đã hủy');
    await page.locator('tr[data-id]', { hasText: 'PT000001' }).filter({ hasText: 'Đã hủy' }).waitFor();
    assert.deepEqual(await sums(page), [['Quỹ đầu kỳ', '0'], ['Tổng thu', '0'], ['Tổng chi', '-50.000'],
      ['Tồn quỹ', '-50.000']]);
    assert.equal(await page.locator('tr[data-id].muted').count(), 1);
    // Only manual entries that are still done can be cancelled.
    await page.locator('tr[data-id]', { hasText: 'PT000001' }).click();
    await page.locator('tr.detail').waitFor();
    assert.equal(await page.locator('tr.detail').getByRole('button', { name: 'Hủy phiếu' }).count(), 0);
  });
});

test('the cash-book table downloaded as a workbook holds the cells on screen', async t => {
  const dir = mkdtempSync(path.join(tmpdir(), 'vorda-xlsx-'));
  try {
    await env.call('POST', '/api/cash', { kind: 'thu', category: 'Góp vốn', amount: 2500000, note: 'vốn <đầu> & "kỳ"',
      partnerType: 'other', partnerName: 'Anh Ba' });
    await withBackOffice(env, '#/cashbook', async page => {
      await page.locator('tr[data-id]').first().waitFor();
      const screen = await shownRows(page);
      const [download] = await Promise.all([
        page.waitForEvent('download'),
        page.evaluate(() => tableXLSX(document.querySelector('.lp-body'), 'so-quy')),
      ]);
      assert.equal(download.suggestedFilename(), `bao-cao-so-quy-${today()}.xlsx`);
      const file = path.join(dir, 'so-quy.xlsx');
      copyFileSync(await download.path(), file);

      // Figures lose their thousands dots and arrive as numbers; every table
      // is followed by an empty row.
      const want = [...screen.map(r => r.map(c => (/^-?[\d.]+$/.test(c) && c.includes('.') ? c.replace(/\./g, '') : c))),
        []];
      const entries = unzip(readFileSync(file));
      assert.match(entries.get('xl/workbook.xml').toString(), /<sheet name="Bao cao"/);
      const cells = sheetCells(entries.get('xl/worksheets/sheet1.xml').toString());
      assert.deepEqual(trimRows(cells.map(r => r.map(c => c.v))), trimRows(want));
      assert.equal(cells.length, want.length);
      const amount = cells.find(r => r[0] && r[0].v === 'PT000002')[7];
      assert.deepEqual(amount, { v: '2500000', t: undefined, s: '2' });
      assert.ok(screen.some(r => r.includes('-50.000')) && cells.flat().some(c => c.v === '-50000' && c.s === '2'));

      assertCalcReads(t, file, dir, want);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
