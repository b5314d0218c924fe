// The settings page in a real browser: the printer section saved and its
// test page and drawer sent to a raw TCP listener of the test, the tiers and
// the website key when a save is refused, and remote access turned on with
// the fake tunnel tool of tests/remote until its status is online.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash, randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createHttpServer } from 'node:http';
import { createServer as createTcpServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { buildDir, launchBrowser, startServer, withPage } from './server.mjs';

const adminPassword = 'pw-' + randomBytes(6).toString('hex');
const fakeTool = path.join(buildDir, 'fake_tunnel_tool');
const zbarimg = '/usr/bin/zbarimg';

let server;
let browser;
let token;
let printer;
let tools;
let toolDir;

// A printer on 127.0.0.1: every connection's bytes are one job.
function rawPrinter() {
  const jobs = [];
  const waiting = [];
  const srv = createTcpServer(sock => {
    const parts = [];
    sock.on('data', d => parts.push(d));
    sock.on('end', () => {
      jobs.push(Buffer.concat(parts));
      while (waiting.length) waiting.shift()();
    });
  });
  return new Promise(resolve => srv.listen(0, '127.0.0.1', () => resolve({
    addr: '127.0.0.1:' + srv.address().port,
    // The next job, in order.
    async job() {
      while (!jobs.length) await new Promise(r => waiting.push(r));
      return jobs.shift();
    },
    close: () => new Promise(r => srv.close(r)),
  })));
}

before(async () => {
  printer = await rawPrinter();
  // The fake tool served as cloudflared's download, padded past the size a
  // real download must have.
  const tool = Buffer.alloc(5 * 1024 * 1024 + 1);
  readFileSync(fakeTool).copy(tool);
  toolDir = mkdtempSync(path.join(tmpdir(), 'vorda-tool-'));
  const online = 'say INF |  https://shop-1.trycloudflare.com  |\nwait\n';
  writeFileSync(path.join(toolDir, 'plan'), online);
  // The second start takes a while, so that the page sees it starting.
  writeFileSync(path.join(toolDir, 'plan.1'), 'sleep 4000\n' + online);
  tools = createHttpServer((req, res) => {
    if (req.url !== '/cloudflared') return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Length': tool.length }).end(tool);
  });
  await new Promise(r => tools.listen(0, '127.0.0.1', r));
  const base = `http://127.0.0.1:${tools.address().port}`;
  server = await startServer(adminPassword, { env: {
    VORDA_CLOUDFLARED_URL: base + '/cloudflared',
    VORDA_CLOUDFLARED_VERSION: '2024.12.2',
    VORDA_CLOUDFLARED_SHA256: createHash('sha256').update(tool).digest('hex'),
    VORDA_NGROK_URL: base + '/none',
    FAKE_TOOL_DIR: toolDir,
  } });
  browser = await launchBrowser();
  token = (await server.call('POST', '/api/login', { username: 'admin', password: adminPassword })).token;
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
  if (tools) await new Promise(r => tools.close(r));
  if (printer) await printer.close();
  if (toolDir) rmSync(toolDir, { recursive: true, force: true });
});

// The settings page at one of its sections, logged in as the administrator.
async function section(page, label) {
  await page.addInitScript(t => localStorage.setItem('qmt_tk', t), token);
  await page.goto(server.base + '/#/settings');
  await page.locator('.set-nav a', { hasText: label }).click();
  await page.locator('.set-nav a.on', { hasText: label }).waitFor();
}

const settings = async () => (await server.call('GET', '/api/me', undefined, token)).settings;
const toastSeen = (page, text) => page.locator('#toasts .toast', { hasText: text }).first().waitFor();
const hex = bytes => Buffer.from(bytes).toString('hex');

test('printer settings saved; the test page and the drawer reach the LAN printer', async () => {
  await withPage(browser, async page => {
    await section(page, 'Máy in & két tiền');
    const main = page.locator('.set-main');
    assert.equal(await main.locator('[data-k=paperPx]').inputValue(), '576');
    await main.locator('[data-k=printMode]').selectOption('lan');
    await main.locator('[data-k=paperPx]').selectOption('384');
    await main.locator('[data-k=printerAddr]').fill(printer.addr);
    await main.locator('[data-k=printCopies]').fill('2');
    await main.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Đã lưu thiết lập');
    const s = await settings();
    assert.deepEqual([s.printMode, s.printerAddr, s.paperPx, s.printCopies], ['lan', printer.addr, 384, 2]);
    // Other sections keep what they had.
    assert.equal(s.receiptSize, 'K80');

    // The form's paper width, not saved, for the test page only.
    await main.locator('[data-k=paperPx]').selectOption('576');
    await main.getByRole('button', { name: 'In thử' }).click();
    const job = await printer.job();
    await toastSeen(page, 'Đã gửi lệnh in thử');
    assert.equal(hex(job.subarray(0, 8)), '1b401d76300048' + '00', 'ESC @ and a band of 72 bytes a row');
    const cut = Buffer.from('1b64041d564200', 'hex');
    let copies = 0;
    for (let at = job.indexOf(cut); at >= 0; at = job.indexOf(cut, at + 1)) copies++;
    assert.equal(copies, 2, 'two copies, each fed and cut');
    assert.ok(job.subarray(job.length - cut.length).equals(cut), 'no drawer pulse');
    assert.equal(await page.evaluate(() => APP.settings.paperPx), 384);

    await main.getByRole('button', { name: 'Mở két thử' }).click();
    assert.equal(hex(await printer.job()), '1b401b700019fa1b700119fa');
    await toastSeen(page, 'Đã gửi lệnh mở két');
  });
});

test('a refused save puts back the tiers and the website key the server has', async () => {
  await withPage(browser, async page => {
    await section(page, 'Hạng thành viên');
    const main = page.locator('.set-main');
    await main.getByRole('button', { name: 'Thêm hạng' }).click();
    const row = main.locator('tbody tr').last();
    await row.locator('[data-f=name]').fill('Vàng');
    await row.locator('[data-f=minSpend]').pressSequentially('5000000');
    await row.locator('[data-f=discountPct]').fill('5');
    const before = (await settings()).tiers || [];
    await main.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Đã lưu thiết lập');
    const gold = [...before, { name: 'Vàng', minSpend: 5000000, discountPct: 5, pointMul: 1 }];
    assert.deepEqual((await settings()).tiers, gold);

    // An amount the server refuses.
    await main.getByRole('button', { name: 'Thêm hạng' }).click();
    await main.locator('tbody tr').last().locator('[data-f=name]').fill('Kim cương');
    await main.locator('tbody tr').last().locator('[data-f=minSpend]').pressSequentially('99999999999999999');
    await main.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Dữ liệu gửi lên không hợp lệ');
    await page.waitForFunction(n => document.querySelectorAll('.tiers tbody tr').length === n, gold.length);
    assert.equal(await main.locator('[data-f=name]').last().inputValue(), 'Vàng');
    assert.deepEqual(await page.evaluate(() => APP.settings.tiers), gold);
    assert.deepEqual((await settings()).tiers, gold);

    // The key change, refused once (the store cannot be saved), then made.
    await page.locator('.set-nav a', { hasText: 'API cho website' }).click();
    const key = (await settings()).publicApiKey;
    assert.equal(await main.locator('.api-key').textContent(), key);
    await page.route('**/api/settings', r => r.fulfill({ status: 503, contentType: 'application/json',
      body: JSON.stringify({ error: 'Không lưu được dữ liệu' }) }));
    await main.getByRole('button', { name: 'Đổi khóa' }).click();
    await page.locator('.mask .dlg').getByRole('button', { name: 'Đổi khóa' }).click();
    await toastSeen(page, 'Không lưu được dữ liệu');
    assert.equal(await main.locator('.api-key').textContent(), key);
    assert.equal(await page.evaluate(() => APP.settings.publicApiKey), key);
    await page.unroute('**/api/settings');
    await main.getByRole('button', { name: 'Đổi khóa' }).click();
    await page.locator('.mask .dlg').getByRole('button', { name: 'Đổi khóa' }).click();
    await toastSeen(page, 'Đã đổi khóa');
    const changed = (await settings()).publicApiKey;
    assert.match(changed, /^[0-9a-f]{32}$/);
    assert.notEqual(changed, key);
    assert.equal(await main.locator('.api-key').textContent(), changed);
    assert.deepEqual((await settings()).tiers, gold);
  });
});

test('remote access turned on reaches "online" and shows its address as a QR code', async t => {
  // Remote access stays off while the administrator has the initial password.
  await server.call('PUT', '/api/me/password', { Old: adminPassword, New: 'pw-' + randomBytes(6).toString('hex') }, token);
  await withPage(browser, async page => {
    await section(page, 'Truy cập từ xa');
    const main = page.locator('.set-main');
    await main.locator('.r-status', { hasText: 'Đang tắt' }).waitFor();
    assert.match(await main.locator('.r-right').textContent(), /Bật truy cập từ xa và đợi trạng thái "Đang hoạt động"/);
    assert.equal(await main.locator('input[name=rmode][value=quick]').isChecked(), true);
    await main.locator('.r-tool', { hasText: 'Tải cloudflared phiên bản 2024.12.2, chỉ chạy khi mã SHA-256 khớp mã có sẵn' })
      .waitFor();
    await main.locator('[data-r=enabled]').check();
    await main.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Đã lưu, đang kết nối...');
    await main.locator('.r-status', { hasText: 'Đang hoạt động' }).waitFor({ timeout: 30000 });
    assert.equal(await main.locator('.r-addr').textContent(), 'https://shop-1.trycloudflare.com');
    assert.match(await main.locator('.r-right').textContent(), /Địa chỉ đổi khi bật lại phần mềm/);
    assert.equal((await server.call('GET', '/api/remote/config', undefined, token)).enabled, true);
    if (existsSync(zbarimg)) {
      const file = path.join(toolDir, 'qr.png');
      writeFileSync(file, await main.locator('.r-qr svg').screenshot());
      const text = execFileSync(zbarimg, ['-q', '--raw', file], { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
      assert.equal(text.trim(), 'https://shop-1.trycloudflare.com/');
    } else {
      t.diagnostic('zbarimg is not installed: the QR code is not decoded');
    }

    // Choosing a mode shows its fields; what is typed stays while the
    // status changes and the section is drawn again.
    await main.locator('input[name=rmode][value=ngrok]').check();
    assert.equal(await main.locator('[data-mode=ngrok]').isVisible(), true);
    assert.equal(await main.locator('[data-mode=token]').isVisible(), false);
    await main.locator('[data-r=ngrokDomain]').fill('cua-hang.ngrok-free.app');
    // ngrok has neither an installed copy nor a pinned release: the screen
    // says what to do, and takes a release with its digest.
    assert.match(await main.locator('.r-tool').textContent(), /Chưa có ngrok để kết nối.*sudo apt install ngrok/s);
    const ngrokDigest = createHash('sha256').update('ngrok 3.20.0').digest('hex');
    await main.locator('[data-r=ngrokVersion]').fill('3.20.0');
    await main.locator('[data-r=ngrokSha256]').fill(ngrokDigest);
    await main.locator('h2').click();
    await page.evaluate(() => { document.querySelector('.r-status').dataset.old = '1'; });
    await main.getByRole('button', { name: 'Kết nối lại' }).click();
    await toastSeen(page, 'Đang kết nối lại');
    await page.waitForFunction(() => !document.querySelector('.r-status').dataset.old, null, { timeout: 30000 });
    await main.locator('.r-status', { hasText: 'Đang hoạt động' }).waitFor({ timeout: 30000 });
    assert.equal(await main.locator('[data-r=ngrokDomain]').inputValue(), 'cua-hang.ngrok-free.app');
    assert.equal(await main.locator('[data-r=ngrokSha256]').inputValue(), ngrokDigest);
    assert.equal(await main.locator('input[name=rmode][value=ngrok]').isChecked(), true);
    assert.ok(readFileSync(path.join(toolDir, 'started'), 'utf8').trim().split('\n').length >= 2, 'the tool started again');

    // Turned off again.
    await main.locator('input[name=rmode][value=quick]').check();
    await main.locator('[data-r=enabled]').uncheck();
    await main.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Đã tắt truy cập từ xa');
    await main.locator('.r-status', { hasText: 'Đang tắt' }).waitFor({ timeout: 30000 });
    // The pinned release was saved with the rest.
    const ngrok = (await server.call('GET', '/api/remote/status', undefined, token)).tools.ngrok;
    assert.deepEqual([ngrok.source, ngrok.version, ngrok.enteredSha256], ['owner', '3.20.0', ngrokDigest]);
    await main.locator('input[name=rmode][value=ngrok]').check();
    await main.locator('.r-tool', { hasText: 'Tải ngrok phiên bản 3.20.0, chỉ chạy khi mã SHA-256 khớp mã đã nhập.' })
      .waitFor({ timeout: 10000 });
  });
});
