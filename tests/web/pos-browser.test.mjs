// The POS page in a real browser against the built server: a cashier logs
// in, scans goods, keeps tabs across a reload, takes cash, sells beyond a
// credit limit and waits for a transfer in the QR dialog.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { lanPrinter, loginAtPOS, posServerForFile, request, scan, withPage, withSession } from './server.mjs';

// The products are made once the cashier and the settings are in place.
const env = posServerForFile(['pos', 'pos_debt'],
  { scalePrefix: '20', scaleCodeLen: 5, scaleIsPrice: false, bankName: 'Ngân hàng <A>' }, async () => {
    const product = (p) => apiCall('POST', '/api/products', { type: 'normal', active: true, openStock: 50, cost: 1000, ...p });
    await product({ code: 'CF01', barcode: '8930000000011', name: 'Cà phê hạt', unit: 'Gói', price: 45000 });
    await product({ code: '00123', name: 'Thịt heo', unit: 'kg', price: 200000, weighted: true });
    await product({ code: 'MX01', name: 'Máy xay', unit: 'Cái', price: 120000 });
    await product({ code: 'BT01', name: 'Bia Tiger', unit: 'Lon', price: 18000 });
  });
const { cashier, webhookKey } = env;

// API calls go out with the administrator's token unless another is given.
const apiCall = env.call;

// A fresh browser profile per test, logged in at the POS page through the
// login page's "Bán hàng" button.
function withPOS(f) {
  return withPage(env.browser, async page => {
    // Receipts are not printed here: the print dialog has no place in a test.
    await page.addInitScript(() => localStorage.setItem('qmt_pos_print', '0'));
    await loginAtPOS(page, env.server.base, cashier);
    await f(page);
  });
}

const lineTexts = page => page.$$eval('.pos-line', rows => rows.map(r => [
  r.querySelector('.pl-name > div').textContent.trim(), r.querySelector('[data-a="qty"]').value,
  r.querySelector('.pl-amt').textContent.trim()]));
const tabTexts = page => page.$$eval('.pos-tab span', s => s.map(x => x.textContent));
const dueText = page => page.locator('.pp-row', { hasText: 'Khách cần trả' }).locator('b').textContent();

test('scan a barcode and a scale label, keep tabs over a reload, pay cash with change', async () => {
  await withPOS(async page => {
    await scan(page, '8930000000011');
    await scan(page, '8930000000011');
    // 20 | 00123 | 01500 | check digit: 1.5 kg of the weighed product.
    await scan(page, '2000123015007');
    assert.deepEqual(await lineTexts(page), [['Cà phê hạt', '2', '90.000'], ['Thịt heo', '1,5', '300.000']]);
    assert.equal(await dueText(page), '390.000');

    await page.keyboard.press('F2');
    await scan(page, 'MX01');
    assert.deepEqual(await tabTexts(page), ['Hóa đơn 1 (2)', 'Hóa đơn 2 (1)']);
    await page.locator('.pos-tab', { hasText: 'Hóa đơn 1' }).click();
    // The tabs are saved 300 ms after the last change.
    await page.waitForTimeout(500);
    await page.reload();
    await page.waitForSelector('.pos-line');
    assert.deepEqual(await tabTexts(page), ['Hóa đơn 1 (2)', 'Hóa đơn 2 (1)']);
    assert.deepEqual(await lineTexts(page), [['Cà phê hạt', '2', '90.000'], ['Thịt heo', '1,5', '300.000']]);

    await page.fill('#payInput', '500.000');
    await page.press('#payInput', 'Enter');
    const change = page.locator('.pp-row', { hasText: 'Tiền thừa trả khách' }).locator('b');
    assert.equal(await change.textContent(), '110.000');
    // The sale is held at the server's door until F9 has been pressed twice.
    let release;
    const held = new Promise(r => { release = r; });
    await page.route('**/api/invoices', async route => {
      await held;
      await route.continue();
    });
    await page.keyboard.press('F9');
    await page.keyboard.press('F9');
    release();
    await page.locator('.toast', { hasText: 'Đã thanh toán HD000001 - Trả lại khách 110.000' }).waitFor();
    // The sold tab is gone; the other one is shown.
    await page.waitForFunction(() => document.querySelectorAll('.pos-tab').length === 1);
    assert.deepEqual(await tabTexts(page), ['Hóa đơn 2 (1)']);
    // Printing was off: no receipt. Turned on (F10), the next sale's receipt
    // goes to the print dialog through a hidden frame.
    assert.equal(await page.locator('#printFrame').count(), 0);
    await page.keyboard.press('F10');
    await page.keyboard.press('F9');
    await page.locator('.toast', { hasText: 'Đã thanh toán HD000002' }).waitFor();
    const receipt = await page.frameLocator('#printFrame').locator('body').innerText();
    for (const part of ['HÓA ĐƠN BÁN HÀNG', 'Số: HD000002', 'Thu ngân: Thu Ngân', '1. Máy xay (Cái)', '120.000']) {
      assert.ok(receipt.includes(part), part + ' in ' + receipt);
    }
  });
  const list = await apiCall('GET', '/api/invoices');
  assert.equal(list.length, 2, 'two presses of F9 post one invoice');
  const iv = await apiCall('GET', '/api/invoices/' + list.find(r => r.code === 'HD000001').id);
  assert.deepEqual([iv.code, iv.total, iv.payCash, iv.paid, iv.change, iv.remainCash, iv.userName],
    ['HD000001', 390000, 500000, 390000, 110000, 0, 'Thu Ngân']);
  assert.deepEqual(iv.lines.map(l => [l.name, l.qty, l.price, l.amount]),
    [['Cà phê hạt', 2, 45000, 90000], ['Thịt heo', 1.5, 200000, 300000]]);
});

// A scanner types its code and Enter faster than the suggestion list
// follows the box: Enter acts on the text the box holds at that moment.
test('Enter in the search box acts on what it holds now: never on a list of an earlier text, and an unknown code says so', async () => {
  await withPOS(async page => {
    const box = page.locator('#posSearch');
    // The keys of a scan, all before the list can follow them.
    const scanFast = (code, clearFirst) => page.evaluate(([c, clear]) => {
      const input = document.getElementById('posSearch');
      const type = v => {
        input.value = v;
        input.dispatchEvent(new Event('input', { bubbles: true }));
      };
      if (clear) type('');
      for (let i = 1; i <= c.length; i++) type(c.slice(0, i));
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    }, [code, clearFirst]);
    const unknown = '8930000099999';
    const ways = [
      ['the list of an earlier text still on screen', async () => {
        await box.pressSequentially('tiger');
        await page.locator('.ac-row', { hasText: 'Bia Tiger' }).waitFor();
        await scanFast(unknown, true);
      }],
      ['no list yet', () => scanFast(unknown, false)],
      ['the list found nothing', async () => {
        await box.pressSequentially(unknown);
        await page.locator('.ac-empty').waitFor();
        await box.press('Enter');
      }],
    ];
    for (const [way, enter] of ways) {
      await box.fill('');
      await enter();
      await page.locator('.toast.err', { hasText: 'Không tìm thấy hàng hóa: ' + unknown }).last().waitFor();
      assert.equal(await page.locator('.pos-line').count(), 0, way);
      // The code stays selected, so that the next scan replaces it.
      assert.deepEqual(await box.evaluate(i => [i.value, i.selectionStart, i.selectionEnd]), [unknown, 0, unknown.length], way);
    }
    // A name typed as fast is taken for what it says.
    await box.fill('');
    await scanFast('tiger', false);
    await page.locator('.pos-line', { hasText: 'Bia Tiger' }).waitFor();
    assert.equal(await box.inputValue(), '');
    assert.deepEqual((await lineTexts(page)).map(l => l[0]), ['Bia Tiger']);
  });
});

test('a cashier without the return right is not offered returns at the POS; one with it is', async () => {
  const offered = async page => [await page.locator('#posReturn').count(),
    await (async () => {
      await page.locator('#posMenu').click();
      const n = await page.locator('.pos-menu button', { hasText: 'Trả hàng' }).count();
      await page.keyboard.press('Escape');
      return n;
    })()];
  await withPOS(async page => assert.deepEqual(await offered(page), [0, 0]));
  await withSession(env.browser, env.admin, async page => {
    await page.goto(env.server.base + '/pos.html');
    await page.waitForSelector('#posSearch');
    assert.deepEqual(await offered(page), [1, 1]);
  });
});

test('a sale beyond the credit limit asks first, names the customer as text, and posts with force', async () => {
  const name = 'Chị <i>Lan</i>';
  await apiCall('POST', '/api/customers', { name, phone: '0901234567', creditLimit: 100000 });
  await withPOS(async page => {
    await page.fill('#custSearch', '0901234567');
    await page.locator('.ac-row', { hasText: 'Lan' }).first().click();
    await page.locator('.pos-chip', { hasText: name }).waitFor();
    await scan(page, 'MX01');
    await page.fill('#payInput', '0');
    await page.press('#payInput', 'Enter');
    assert.equal(await page.locator('.pp-row', { hasText: 'Tính vào công nợ' }).locator('b').textContent(), '120.000');
    await page.keyboard.press('F9');
    const ask = page.locator('.dlg', { hasText: 'Vẫn bán ghi nợ?' });
    await ask.waitFor();
    const text = await ask.locator('.dlg-b').textContent();
    assert.ok(text.includes('Khách ' + name + ' sẽ nợ 120.000, vượt hạn mức 100.000.'), text);
    assert.equal(await ask.locator('.dlg-b i').count(), 0, 'the name stays text');
    assert.equal(await apiCall('GET', '/api/invoices').then(l => l.length), 2);
    await ask.getByRole('button', { name: 'Vẫn bán' }).click();
    // Nothing was paid: the toast says the invoice went to the debt.
    await page.locator('.toast', { hasText: 'Đã lập hóa đơn HD000003 - Còn nợ 120.000' }).waitFor();
  });
  const list = await apiCall('GET', '/api/invoices');
  const iv = await apiCall('GET', '/api/invoices/' + list.find(r => r.code === 'HD000003').id);
  assert.deepEqual([iv.customerName, iv.total, iv.paid, iv.remainCash], [name, 120000, 0, 120000]);
});

test('an order tab from the menu posts a customer order with its deposit', async () => {
  await withPOS(async page => {
    await page.locator('#posMenu').click();
    await page.locator('.pos-menu button', { hasText: 'Tạo đơn đặt hàng' }).click();
    assert.deepEqual(await tabTexts(page), ['Hóa đơn 1', 'Đặt hàng 1']);
    await scan(page, 'MX01');
    await page.fill('#payInput', '50.000');
    await page.press('#payInput', 'Enter');
    await page.fill('[data-a="expected"]', '2026-12-31');
    await page.getByRole('button', { name: 'ĐẶT HÀNG (F9)' }).click();
    await page.locator('.toast', { hasText: 'Đã tạo đơn đặt hàng DH000001' }).waitFor();
    assert.deepEqual(await tabTexts(page), ['Hóa đơn 1']);
  });
  const [row] = await apiCall('GET', '/api/orders');
  const od = await apiCall('GET', '/api/orders/' + row.id);
  assert.deepEqual([od.code, od.total, od.deposit, od.depositBank, od.expectedDate, od.status],
    ['DH000001', 120000, 50000, false, '2026-12-31', 'new']);
});

// The transfer-QR dialog against the server's payment-QR routes: the
// dialog, its reuse of an unpaid code and the one-sale-per-transfer rule
// are the page's own; the bank's notification confirms the transfer.
test('a transfer waits in the QR dialog; F9 meanwhile starts nothing; a cancelled QR is reused', async () => {
  const before = (await apiCall('GET', '/api/invoices')).length;
  await withPOS(async page => {
    const asked = [];
    const posts = [];
    page.on('request', r => {
      const path = new URL(r.url()).pathname;
      if (r.method() === 'POST' && path === '/api/invoices') posts.push(r.postDataJSON());
      if (r.method() === 'POST' && path === '/api/qr') asked.push(r.postDataJSON());
    });
    await scan(page, 'MX01');
    await page.getByRole('button', { name: 'Chuyển khoản', exact: true }).click();
    await page.keyboard.press('F9');
    const dlg = page.locator('.dlg', { hasText: 'Quét mã QR để thanh toán' });
    await dlg.waitFor();
    assert.ok((await dlg.textContent()).includes('Ngân hàng <A>'));
    const code = (await dlg.locator('.pos-huge').nth(1).textContent()).trim();
    await page.getByRole('button', { name: 'Hủy', exact: true }).click();
    await dlg.waitFor({ state: 'detached' });

    await page.keyboard.press('F9');
    await dlg.waitFor();
    assert.equal((await dlg.locator('.pos-huge').nth(1).textContent()).trim(), code, 'the unpaid QR is reused');
    await page.keyboard.press('F9');
    // The pay button lies under the dialog's mask: pressed from the script.
    await page.evaluate(() => document.getElementById('payBtn').click());
    assert.equal(await page.locator('.dlg').count(), 1);
    assert.deepEqual(asked, [{ amount: 120000, branchId: 'CN1', reuse: '' }, { amount: 120000, branchId: 'CN1', reuse: code }]);
    assert.equal(posts.length, 0);
    const res = await request(env.server.base + '/api/bank/webhook', {
      method: 'POST', headers: { 'Secure-Token': webhookKey }, body: JSON.stringify({ id: 5, accountNumber: '0123456789',
        content: 'CK ' + code, transferType: 'in', transferAmount: 120000 }),
    });
    assert.deepEqual(await res.json(), { received: 1, success: true });
    await page.locator('.toast', { hasText: 'Đã thanh toán ' + code }).waitFor();
    assert.equal(posts.length, 1);
    assert.deepEqual([posts[0].payBank, posts[0].payCash, posts[0].qrCode], [120000, 0, code]);
  });
  const list = await apiCall('GET', '/api/invoices');
  assert.equal(list.length, before + 1);
});

// The receipt of a sale rendered in the browser and sent through the print
// route to a raw TCP printer that this test listens as.
test('the receipt reaches a LAN printer as the ESC/POS job of the rendered bitmap', async () => {
  const printer = await lanPrinter();
  const jobs = printer.jobs;
  const me = await apiCall('GET', '/api/me');
  const saved = me.settings;
  await apiCall('PUT', '/api/settings', {
    ...saved, printMode: 'lan', printerAddr: printer.address, paperPx: 576, printCopies: 1,
    openDrawer: true,
  });
  try {
    await withPOS(async page => {
      const sent = [];
      page.on('request', r => {
        if (new URL(r.url()).pathname === '/api/print') sent.push(r.postDataJSON());
      });
      await page.keyboard.press('F10');
      await scan(page, 'MX01');
      const printed = page.waitForResponse(r => new URL(r.url()).pathname === '/api/print');
      await page.keyboard.press('F9');
      await page.locator('.toast', { hasText: 'Đã thanh toán' }).waitFor();
      assert.equal((await printed).status(), 200);
      for (let i = 0; i < 100 && !jobs.length; i++) await new Promise(r => setTimeout(r, 50));
      assert.equal(sent.length, 1);
      const req = sent[0];
      assert.deepEqual([req.width, req.drawer, req.copies], [576, true, 1]);
      assert.ok(req.height > 100, 'a receipt of some height: ' + req.height);
      assert.equal(jobs.length, 1);
      const want = await page.evaluate(r => Array.from(escposBytes(r.width, r.height,
        Uint8Array.from(atob(r.data), ch => ch.charCodeAt(0)), r.copies, r.drawer)), req);
      assert.equal(jobs[0].toString('hex'), Buffer.from(want).toString('hex'));
      // 72 bytes a row, the first band of 240 rows or fewer; the drawer pulses last.
      assert.equal(jobs[0].subarray(0, 8).toString('hex'), '1b401d7630004800');
      assert.equal(jobs[0].subarray(-10).toString('hex'), '1b700019fa1b700119fa');
    });
  } finally {
    await apiCall('PUT', '/api/settings', saved);
    await printer.close();
  }
});
