// The POS and the back office on the network a shop has: requests aborted
// or held back by interception, replies lost after the server acted, the
// server process frozen and let go on, saves that fail on the server's
// disk, and the payment-QR image service out of reach.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmdirSync } from 'node:fs';
import path from 'node:path';
import { loginAtPOS, posServerForFile, scan, withBackOffice, withCashierAtPOS } from './server.mjs';

const NET_LOST = 'Mất kết nối tới máy chủ. Vui lòng kiểm tra mạng rồi thử lại.';
const NET_WAIT = 'Mất kết nối tới máy chủ. Đang kết nối lại... Vui lòng kiểm tra mạng.';

const env = posServerForFile(['pos', 'pos_debt'],
  { bankName: 'Vietcombank', bankOwner: 'CUA HANG HOA', showQR: true, voiceConfirm: false }, async () => {
    const product = p => env.call('POST', '/api/products', { type: 'normal', active: true, openStock: 500, cost: 1000, ...p });
    await product({ code: 'MX01', name: 'Máy xay', unit: 'Cái', price: 120000 });
    await product({ code: 'CF01', name: 'Cà phê', unit: 'Gói', price: 45000 });
  });

const withCashier = f => withCashierAtPOS(env, f);
const invoiceCount = async () => (await env.call('GET', '/api/invoices')).length;

// The invoice requests the page sends, as it sends them.
function postedInvoices(page) {
  const bodies = [];
  page.on('request', r => {
    if (r.method() === 'POST' && new URL(r.url()).pathname === '/api/invoices') bodies.push(r.postDataJSON());
  });
  return bodies;
}

test('a checkout that never reaches the server says so in Vietnamese, keeps the cart, and posts it once on retry', async () => {
  const before = await invoiceCount();
  await withCashier(async page => {
    const bodies = postedInvoices(page);
    await scan(page, 'MX01');
    // The network is down for every call, so that no other call of the page
    // reaches the server and takes the bar away before it is looked at.
    const down = route => route.abort('internetdisconnected');
    await page.route('**/api/**', down);
    await page.keyboard.press('F9');
    await page.locator('.toast.err', { hasText: NET_LOST }).waitFor();
    assert.ok(!(await page.textContent('body')).includes('Failed to fetch'));
    assert.equal(await page.locator('.banner', { hasText: NET_WAIT }).count(), 1);
    // The cart is as it was, the pay button usable, and the cashier told
    // what a retry does.
    assert.equal(await page.locator('.pos-line').count(), 1);
    assert.ok(await page.locator('#payBtn').isEnabled());
    assert.match(await page.locator('.pp-unsure').textContent(), /không bị ghi hai lần/);
    // The next call that reaches the server takes the bar away.
    await page.unroute('**/api/**', down);
    await page.locator('.banner').waitFor({ state: 'detached', timeout: 15000 });

    await page.keyboard.press('F9');
    await page.locator('.toast', { hasText: /Đã thanh toán HD\d{6}/ }).waitFor();
    assert.equal(bodies.length, 2);
    assert.match(bodies[0].attemptKey, /^[0-9a-f]{32}$/);
    assert.equal(bodies[1].attemptKey, bodies[0].attemptKey, 'the retry is the same checkout');
  });
  assert.equal(await invoiceCount(), before + 1);
});

// The server made the sale but its answer never came back: dropped on the
// way, or later than the page waits.
test('a sale whose reply was lost is answered, on retry, with the invoice made, and no second one', async () => {
  const ways = [
    ['the connection drops', async (route, sent) => {
      sent.push(await (await route.fetch()).json());
      await route.abort('connectionreset');
    }],
    ['the reply comes too late', async (route, sent) => {
      const res = await route.fetch();
      sent.push(await res.json());
      await new Promise(r => setTimeout(r, 2500));
      // The page gave up on it already.
      await route.fulfill({ response: res }).catch(() => null);
    }],
  ];
  for (const [way, lose] of ways) {
    const before = await invoiceCount();
    await withCashier(async page => {
      // The page waits 1.5 s here, not 20.
      await page.evaluate(() => { NET.timeoutMs = 1500; });
      const bodies = postedInvoices(page);
      const sent = [];
      let lost = null;
      await scan(page, 'CF01');
      await page.route('**/api/invoices', route => { lost = lose(route, sent); return lost; }, { times: 1 });
      await page.keyboard.press('F9');
      await page.locator('.toast.err', { hasText: NET_LOST }).waitFor();
      assert.equal(sent.length, 1, way);
      assert.equal(await page.locator('.pos-line').count(), 1, way);
      assert.ok(await page.locator('.pp-unsure').isVisible(), way);

      const retried = page.waitForResponse(r => new URL(r.url()).pathname === '/api/invoices');
      await page.keyboard.press('F9');
      const again = await (await retried).json();
      assert.deepEqual(again, sent[0], `${way}: the first reply, unchanged`);
      await page.locator('.toast', { hasText: 'Đã thanh toán ' + sent[0].code }).waitFor();
      assert.equal(bodies[1].attemptKey, bodies[0].attemptKey, way);
      assert.equal(await page.locator('.pos-line').count(), 0, `${way}: the sold cart is gone`);
      await lost;
    });
    assert.equal(await invoiceCount(), before + 1, way);
  }
});

// The next POST to path reaches the server, whose reply is dropped on the
// way back: lost.reply is what the server answered.
async function loseReply(page, path) {
  const lost = { reply: null };
  await page.route('**' + path, async route => {
    lost.reply = await (await route.fetch()).json();
    await route.abort('connectionreset');
  }, { times: 1 });
  return lost;
}

// The reply of a checkout lost after the server made it: until a retry
// tells how it ended, the cart is what was sent and takes no change (kept
// so over a reload), and what the cashier then sees is what was recorded.
test('a cart whose checkout has no answer yet is held: a scan says so, and the retry records what is on screen', async () => {
  const before = await invoiceCount();
  let sold = null;
  await withCashier(async page => {
    await scan(page, 'MX01');
    const lost = await loseReply(page, '/api/invoices');
    await page.keyboard.press('F9');
    await page.locator('.toast.err', { hasText: NET_LOST }).waitFor();
    for (const round of ['after the lost reply', 'after a reload']) {
      await page.locator('.pos-held', { hasText: 'không sửa được' }).waitFor();
      await scan(page, 'CF01');
      await page.locator('.toast.err', { hasText: 'Hóa đơn đang chờ kết quả thanh toán' }).waitFor();
      assert.equal(await page.locator('.pos-line').count(), 1, round);
      // The lines, the customer, the note and the payment rows take no input.
      assert.deepEqual(await page.evaluate(() => ['.pos-rows', '#posCust', '.pos-foot', '.pp-rows']
        .map(s => document.querySelector(s).inert)), [true, true, true, true], round);
      assert.ok(await page.locator('#payBtn').isEnabled(), round);
      await page.reload();
      await page.waitForSelector('#posSearch');
    }
    sold = lost.reply;
    await page.keyboard.press('F9');
    await page.locator('.toast', { hasText: 'Đã thanh toán ' + sold.code }).waitFor();
    assert.equal(await page.locator('.pos-line').count(), 0);
    // The next cart is a new one, open to changes.
    await scan(page, 'CF01');
    await page.locator('.pos-line').waitFor();
    assert.equal(await page.locator('.pos-held').count(), 0);
  });
  assert.equal(await invoiceCount(), before + 1);
  const iv = await env.call('GET', '/api/invoices/' + sold.id);
  assert.deepEqual(iv.lines.map(l => [l.code, l.qty]), [['MX01', 1]]);
});

test('an order whose reply was lost is answered, on retry, with the order made, and no second one', async () => {
  const orders = async () => (await env.call('GET', '/api/orders')).length;
  const before = await orders();
  await withCashier(async page => {
    await page.goto(env.server.base + '/pos.html?mode=order');
    await page.waitForSelector('#posSearch');
    await scan(page, 'CF01');
    const lost = await loseReply(page, '/api/orders');
    await page.keyboard.press('F9');
    await page.locator('.toast.err', { hasText: NET_LOST }).waitFor();
    assert.match(await page.locator('.pp-unsure').textContent(), /không bị ghi hai lần/);
    await page.keyboard.press('F9');
    await page.locator('.toast', { hasText: 'Đã tạo đơn đặt hàng ' + lost.reply.code }).waitFor();
  });
  assert.equal(await orders(), before + 1);
});

test('with the server frozen the checkout shows it is working at once, and one invoice follows when it goes on', async () => {
  const before = await invoiceCount();
  await withCashier(async page => {
    await scan(page, 'MX01');
    await scan(page, 'CF01');
    env.server.pause();
    try {
      // Read in the same turn as the key: before any answer could come.
      const atOnce = await page.evaluate(() => {
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'F9', bubbles: true }));
        const b = document.getElementById('payBtn');
        return [b.disabled, b.textContent.trim(), document.querySelector('.pos').classList.contains('busy')];
      });
      assert.deepEqual(atOnce, [true, 'Đang xử lý...', true]);
      const pay = page.locator('#payBtn');
      await page.waitForTimeout(2000);
      await page.keyboard.press('F9');
      assert.ok(await pay.isDisabled(), 'still working after 2 s');
    } finally {
      env.server.resume();
    }
    await page.locator('.toast', { hasText: /Đã thanh toán HD\d{6}/ }).waitFor();
    assert.equal(await page.locator('.pos.busy').count(), 0);
    assert.equal((await page.locator('#payBtn').textContent()).trim(), 'THANH TOÁN (F9)');
  });
  assert.equal(await invoiceCount(), before + 1);
});

test('the POS opened while the server cannot be reached shows its kept carts and comes back by itself', async () => {
  await withCashier(async (first, context) => {
    await scan(first, 'MX01');
    await scan(first, 'CF01');
    await first.keyboard.press('F2');
    await scan(first, 'MX01');
    await first.close();

    await context.route('**/api/**', route => route.abort('internetdisconnected'));
    const page = await context.newPage();
    await page.goto(env.server.base + '/pos.html');
    await page.locator('.banner', { hasText: NET_WAIT }).waitFor();
    const tabs = () => page.$$eval('.pos-tab span', s => s.map(x => x.textContent));
    assert.deepEqual(await tabs(), ['Hóa đơn 1 (2)', 'Hóa đơn 2 (1)']);
    assert.deepEqual(await page.$$eval('.pos-line .pl-name > div:first-child', d => d.map(x => x.textContent.trim())), ['Máy xay']);
    assert.ok(!(await page.textContent('body')).includes('Failed to fetch'));
    assert.ok(await page.$eval('.pos', p => p.inert), 'nothing changes the kept carts meanwhile');

    await context.unroute('**/api/**');
    await page.locator('.banner').waitFor({ state: 'detached', timeout: 15000 });
    await page.waitForFunction(() => !document.querySelector('.pos').inert);
    assert.deepEqual(await tabs(), ['Hóa đơn 1 (2)', 'Hóa đơn 2 (1)']);
    await scan(page, 'CF01');
    assert.deepEqual(await tabs(), ['Hóa đơn 1 (2)', 'Hóa đơn 2 (2)']);
  });
});

test('a scan made just before the page closes is kept with the cart', async () => {
  await withCashier(async (first, context) => {
    await scan(first, 'MX01');
    await scan(first, 'MX01');
    await first.close();
    const page = await context.newPage();
    await page.goto(env.server.base + '/pos.html');
    await page.waitForSelector('.pos-line');
    assert.equal(await page.locator('.pos-line [data-a="qty"]').inputValue(), '2');
  });
});

test('a save failing on the server shows as a bar at the POS and in the back office while it holds', async () => {
  const tmp = path.join(env.server.dataDir, 'db.json.tmp');
  const SAVING = 'Không lưu được dữ liệu';
  await withCashier(async pos => {
    await withBackOffice(env, '#/', async office => {
      mkdirSync(tmp);
      try {
        // A change, then "backup now", which writes db.json too: that save fails.
        await env.call('POST', '/api/customers', { name: 'Khách thử lưu' });
        await env.call('POST', '/api/backup/now');
        for (const page of [pos, office]) await page.locator('.banner', { hasText: SAVING }).waitFor({ timeout: 20000 });
        // A sale is refused meanwhile, with the same words.
        await scan(pos, 'MX01');
        await pos.keyboard.press('F9');
        await pos.locator('.toast.err', { hasText: SAVING }).waitFor();
        assert.equal(await pos.locator('.pos-line').count(), 1);
      } finally {
        rmdirSync(tmp);
      }
      for (const page of [pos, office]) await page.locator('.banner').waitFor({ state: 'detached', timeout: 20000 });
    });
  });
});

test('a back-office call that cannot reach the server says so in Vietnamese and keeps the dialog', async () => {
  await withBackOffice(env, '#/customer-groups', async page => {
    await page.waitForSelector('.lp-body table');
    await page.getByRole('button', { name: 'Thêm mới' }).click();
    const dialog = page.locator('.mask .dlg');
    await dialog.locator('input[data-k="name"]').fill('Khách sỉ');
    await page.route('**/api/customer-groups', route => (route.request().method() === 'POST'
      ? route.abort('connectionrefused') : route.continue()), { times: 1 });
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.locator('.toast.err', { hasText: NET_LOST }).waitFor();
    assert.equal(await dialog.count(), 1);
    assert.equal(await page.locator('.banner', { hasText: NET_WAIT }).count(), 1);
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.locator('.toast', { hasText: 'Đã lưu' }).waitFor();
    assert.equal(await page.locator('.banner').count(), 0);
  });
  assert.ok((await env.call('GET', '/api/customer-groups')).some(g => g.name === 'Khách sỉ'));
});

// Without internet the VietQR image service cannot be reached (here its host
// is blocked): the transfer's details are given as text instead.
test('the payment QR without internet: its details as text on the display, in the dialog and on the receipt', async () => {
  await env.call('POST', '/api/customers', { name: 'Chị Mai', phone: '0912000111' });
  await withCashier(async (pos, context) => {
    const blocked = [];
    await context.route('https://img.vietqr.io/**', route => {
      blocked.push(route.request().url());
      return route.abort('internetdisconnected');
    });
    const display = await context.newPage();
    await display.goto(env.server.base + '/display.html');
    const right = display.locator('#dpRight');
    await right.getByText('Xin chào quý khách').waitFor();
    await scan(pos, 'MX01');
    await display.locator('.dp-item', { hasText: 'Máy xay' }).waitFor();
    // A walk-in customer has no name line.
    assert.equal(await display.locator('#dpCust').textContent(), '');

    await pos.getByRole('button', { name: 'Chuyển khoản', exact: true }).click();
    await pos.keyboard.press('F9');
    const dlg = pos.locator('.dlg', { hasText: 'Quét mã QR để thanh toán' });
    await dlg.getByText('Không tải được ảnh QR (cần Internet).', { exact: false }).waitFor();
    assert.equal(await dlg.locator('#qrImg').isVisible(), false);
    const code = (await dlg.locator('.pos-huge').nth(1).textContent()).trim();
    const shown = await dlg.innerText();
    for (const part of ['120.000 đ', 'Vietcombank', '0123456789', 'CUA HANG HOA', code]) assert.ok(shown.includes(part), part);

    await right.getByText('Chuyển khoản theo thông tin sau').waitFor();
    assert.equal(await right.locator('img').count(), 0, 'no broken picture on the display');
    const rows = await right.locator('.dp-row').evaluateAll(rs => rs.map(r => r.innerText.replace(/\s+/g, ' ').trim()));
    assert.deepEqual(rows, ['Ngân hàng Vietcombank', 'Số tài khoản 0123456789', 'Chủ tài khoản CUA HANG HOA',
      'Số tiền 120.000', 'Nội dung ' + code]);
    await pos.getByRole('button', { name: 'Hủy', exact: true }).click();

    // A sale left owing prints the QR of what remains: as text here.
    await pos.getByRole('button', { name: 'Tiền mặt', exact: true }).click();
    await pos.fill('#custSearch', '0912000111');
    await pos.locator('.ac-row', { hasText: 'Chị Mai' }).click();
    await pos.locator('.pos-chip', { hasText: 'Chị Mai' }).waitFor();
    await pos.fill('#payInput', '20.000');
    await pos.press('#payInput', 'Enter');
    await pos.keyboard.press('F10');
    await pos.keyboard.press('F9');
    await pos.locator('.toast', { hasText: 'Còn nợ 100.000' }).waitFor();
    // The print frame has no size: its text is read, not seen.
    await pos.waitForFunction(() => {
      const frame = document.getElementById('printFrame');
      return !!frame && frame.contentDocument.body.innerText.includes('Chuyển khoản: 100.000đ');
    });
    const receipt = pos.frameLocator('#printFrame').locator('body');
    const text = await receipt.innerText();
    for (const part of ['Vietcombank - 0123456789', 'CUA HANG HOA', 'Nội dung: HD']) assert.ok(text.includes(part), part);
    assert.equal(await receipt.locator('img').count(), 0, 'no broken picture on the receipt');
    assert.ok(blocked.some(u => u.includes('qr_only.png?amount=100000')), 'the receipt asked for the QR of the remainder');
  });
});

test('toasts stand below the bars and never over the top-right buttons', async () => {
  const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
  const box = (page, sel) => page.$eval(sel, e => e.getBoundingClientRect().toJSON());
  await withCashier(async page => {
    await page.keyboard.press('F10');
    const t = await box(page, '#toasts .toast');
    // The buttons of the top bar (this cashier may not make returns: no "Trả hàng").
    const buttons = await page.$$eval('.pos-top > .btn', bs => bs.map(b => [b.id, b.getBoundingClientRect().toJSON()]));
    assert.deepEqual(buttons.map(([id]) => id), ['posPrint', 'posMenu']);
    for (const [id, b] of buttons) assert.ok(!overlaps(t, b), id);
  });
  await withBackOffice(env, '#/', async page => {
    await page.evaluate(() => { toast('Một'); toast('Hai'); toast('Ba'); });
    const all = await page.$$eval('#toasts .toast', ts => ts.map(t => t.getBoundingClientRect().toJSON()));
    for (const sel of ['.possale', '#meBtn', '#nav']) {
      const b = await box(page, sel);
      for (const t of all) assert.ok(!overlaps(t, b), sel);
    }
  }, { viewport: { width: 1366, height: 768 } });
});

test('the POS prints after a sale as the shop set it, until this browser chooses with F10', async () => {
  const me = await env.call('GET', '/api/me');
  const printing = async page => page.$eval('#posPrint', b => b.title);
  try {
    for (const [autoPrint, title] of [[true, 'Đang bật in hóa đơn (F10)'], [false, 'Đang tắt in hóa đơn (F10)']]) {
      await env.call('PUT', '/api/settings', { ...me.settings, autoPrint });
      const context = await env.browser.newContext();
      try {
        const page = await context.newPage();
        await loginAtPOS(page, env.server.base, env.cashier);
        assert.equal(await printing(page), title, `autoPrint ${autoPrint}`);
        // This browser's own choice outlives a reload, whatever the shop says.
        await page.keyboard.press('F10');
        await page.reload();
        await page.waitForSelector('#posSearch');
        assert.notEqual(await printing(page), title, `autoPrint ${autoPrint}, chosen here`);
      } finally {
        await context.close();
      }
    }
  } finally {
    await env.call('PUT', '/api/settings', me.settings);
  }
});
