// The host bridges in a real browser against the built server: the chain
// app's entry with a token in the address, the Android app's own printer
// set up in its dialog and printed to, and the settings' Android-only
// buttons, with the app's prompt bridge played by the test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { androidApp, serverForFile, withPage } from './server.mjs';

const env = serverForFile();

test('the chain app opens the back office with a token in the address and gets its way back', async () => {
  const tk = env.admin;
  await withPage(env.browser, async page => {
    await page.goto(env.server.base + '/#tk=' + encodeURIComponent(tk));
    await page.waitForSelector('#nav .grp');
    assert.equal(new URL(page.url()).hash, '', 'the token is taken out of the address');
    assert.equal(await page.evaluate(() => localStorage.getItem('qmt_tk')), tk);
    const back = page.locator('button.chain-back');
    assert.equal(await back.getAttribute('title'), 'Về danh sách cửa hàng');
    assert.ok(await back.isVisible());
  }, { userAgent: 'Mozilla/5.0 (Linux; Android 12) VordaChuoi/2.0' });

  // An ordinary browser shows no such button.
  await withPage(env.browser, async page => {
    await page.goto(env.server.base + '/#tk=' + encodeURIComponent(tk) + '&/invoices');
    await page.waitForSelector('#nav .grp');
    assert.equal(new URL(page.url()).hash, '#/invoices');
    assert.equal(await page.locator('button.chain-back').count(), 0);
  });
});

test('inside the Android app the device printer is set up in its dialog and receipts go straight to it', async () => {
  const tk = env.admin;
  await withPage(env.browser, async page => {
    await page.addInitScript(androidApp, {
      usblist: '/dev/bus/usb/001/005|0FE6:811E|POS-80\n/dev/bus/usb/001/006|1a86:7584|null', status: 'ok',
    });
    await page.addInitScript(t => localStorage.setItem('qmt_tk', t), tk);
    await page.goto(env.server.base + '/');
    await page.waitForSelector('#nav .grp');
    await page.click('#meBtn');
    await page.getByRole('button', { name: 'Máy in của máy này' }).click();
    const dlg = page.locator('.dlg', { hasText: 'Máy in của máy này' });
    await dlg.locator('[data-k="mode"]').selectOption('usb');
    await dlg.getByRole('button', { name: 'Tìm máy in' }).click();
    const offered = dlg.locator('[data-k="found"] button');
    assert.deepEqual(await offered.allInnerTexts(), ['POS-80 · 0fe6:811e', 'Thiết bị USB · 1a86:7584']);
    await offered.first().click();
    assert.equal(await dlg.locator('[data-k="addr"]').inputValue(), '0fe6:811e');
    assert.equal(await offered.count(), 0);
    await dlg.getByRole('button', { name: 'Lưu' }).click();
    assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('qmt_devprn'))),
      { mode: 'usb', addr: '0fe6:811e', px: 576 });

    // A receipt prints through the app on the device's printer, by the
    // printer's path looked up from its id: nothing reaches the server.
    let printRoute = 0;
    page.on('request', r => { if (r.url().endsWith('/api/print')) printRoute++; });
    await page.evaluate(() => { window.__sent = []; });
    await page.evaluate(() => printInvoice({ code: 'HD000001', time: new Date().toISOString(), userName: 'Thu ngân',
      lines: [{ name: 'Cà phê', qty: 1, price: 25000, amount: 25000 }], subtotal: 25000, total: 25000, payCash: 25000 },
    'K80', { drawer: true }));
    const sent = await page.evaluate(() => window.__sent.map(([m, d]) => [m, d]));
    const job = sent.find(([m, d]) => m === '__vorda_dev__' && d.startsWith('usb\n'));
    assert.ok(job, JSON.stringify(sent.map(([m, d]) => [m, d.slice(0, 30)])));
    const [mode, address, b64] = job[1].split('\n');
    assert.equal(mode, 'usb');
    assert.equal(address, '/dev/bus/usb/001/005');
    const bytes = Buffer.from(b64, 'base64');
    assert.deepEqual([...bytes.subarray(0, 6)], [0x1b, 0x40, 0x1d, 0x76, 0x30, 0x00]);
    assert.equal(bytes.readUInt16LE(6), 72, '576 dots: 72 bytes a row');
    assert.deepEqual([...bytes.subarray(bytes.length - 10)], [0x1b, 0x70, 0x00, 0x19, 0xfa, 0x1b, 0x70, 0x01, 0x19, 0xfa]);
    assert.ok(sent.some(([m, d]) => m === '__vorda_dev__' && d === 'status'));
    assert.equal(printRoute, 0);
  }, { userAgent: 'Mozilla/5.0 (Linux; Android 12; wv) VordaBanLe/Android 1.4' });
});

test('inside the Android app the settings open the device printer and send a fresh backup', async () => {
  const tk = env.admin;
  const settingsAt = async (page, label) => {
    await page.locator('.set-nav a', { hasText: label }).click();
    await page.locator('.set-nav a.on', { hasText: label }).waitFor();
  };
  await withPage(env.browser, async page => {
    await page.addInitScript(androidApp, { status: 'ok', share: 'ok' });
    await page.addInitScript(t => localStorage.setItem('qmt_tk', t), tk);
    await page.goto(env.server.base + '/#/settings');
    await settingsAt(page, 'Máy in & két tiền');
    await page.getByRole('button', { name: 'Máy in của máy Android này' }).click();
    const dlg = page.locator('.dlg', { hasText: 'Máy in của máy này' });
    await dlg.locator('[data-k="mode"]').waitFor();
    await dlg.locator('.dlg-f').getByRole('button', { name: 'Đóng' }).click();

    // This device runs the server, so it may share a backup it just made.
    await settingsAt(page, 'Sao lưu & dữ liệu');
    await page.evaluate(() => { window.__sent = []; });
    await page.getByRole('button', { name: 'Gửi bản sao lưu (Zalo, Drive...)' }).click();
    await page.waitForFunction(() => window.__sent.some(([m, d]) => m === '__vorda_dev__' && d.startsWith('share\n')));
    const [, share] = (await page.evaluate(() => window.__sent)).find(([m, d]) => d.startsWith('share\n'));
    assert.match(share, /^share\ndb-\d{4}-\d\d-\d\d-\d{6}\.json$/);
    assert.equal(await page.locator('#toasts .toast.err').count(), 0);
    // The app's refusal is shown as an error.
    await page.evaluate(() => { window.__answers.share = 'err:Không mở được chia sẻ'; });
    await page.getByRole('button', { name: 'Gửi bản sao lưu (Zalo, Drive...)' }).click();
    await page.locator('#toasts .toast.err', { hasText: 'Không mở được chia sẻ' }).waitFor();
  }, { userAgent: 'Mozilla/5.0 (Linux; Android 12; wv) VordaBanLe/Android 1.4' });

  // An ordinary browser has neither button.
  await withPage(env.browser, async page => {
    await page.addInitScript(t => localStorage.setItem('qmt_tk', t), tk);
    await page.goto(env.server.base + '/#/settings');
    await settingsAt(page, 'Máy in & két tiền');
    await page.getByRole('button', { name: 'Lấy danh sách máy in Windows' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Máy in của máy Android này' }).count(), 0);
    await settingsAt(page, 'Sao lưu & dữ liệu');
    await page.getByRole('button', { name: 'Tải bản sao lưu' }).waitFor();
    assert.equal(await page.getByRole('button', { name: 'Gửi bản sao lưu (Zalo, Drive...)' }).count(), 0);
  });
});
