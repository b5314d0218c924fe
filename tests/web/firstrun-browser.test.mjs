// A shop's first run in a real browser: the server started as a fresh clone
// starts it (no VORDA_ADMIN_PASSWORD), so that the administrator still has
// the password the installation ships. The back office warns about it on
// every screen, the warning leads to the password change, and it goes once
// the password is changed; a staff user is never warned. Listening on
// 127.0.0.1 only, the server offers the shop's other machines no address.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser, startServer, withPage, withSession } from './server.mjs';

const shipped = 'tepuk';
let server;
let browser;
let admin;

before(async () => {
  server = await startServer('');
  browser = await launchBrowser();
  admin = (await server.call('POST', '/api/login', { username: 'admin', password: shipped })).token;
  // Staff passwords are not the administrator's concern here (a new one has
  // six characters at least, so it cannot be the shipped one).
  await server.call('POST', '/api/users',
    { username: 'ban', name: 'Bán Hàng', password: shipped + '-ban', role: 'staff', perms: ['pos'], active: true }, admin);
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

async function backOffice(page, username, password) {
  await page.goto(server.base + '/login.html');
  await page.fill('#username', username);
  await page.fill('#password', password);
  await Promise.all([
    page.waitForURL(u => u.pathname !== '/login.html'),
    page.getByRole('button', { name: 'Quản lý', exact: true }).click(),
  ]);
  await page.waitForSelector('#nav .grp');
}

test('a staff user on the same password sees no warning', async () => {
  await withPage(browser, async page => {
    await backOffice(page, 'ban', shipped + '-ban');
    assert.equal(await page.locator('#pwWarn').count(), 0);
  });
});

test('the administrator is warned until the password is changed', async () => {
  await withPage(browser, async page => {
    await backOffice(page, 'admin', shipped);
    const warning = page.locator('#pwWarn');
    await warning.waitFor();
    assert.match(await warning.textContent(), /mật khẩu mặc định/);
    // It stays over every screen.
    await page.evaluate(() => { location.hash = '#/customers'; });
    await page.waitForSelector('#view .lp');
    assert.equal(await warning.isVisible(), true);

    await warning.getByRole('button', { name: 'Đổi mật khẩu' }).click();
    const dialog = page.locator('.mask .dlg');
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Đổi mật khẩu');
    await dialog.locator('[data-k="old"]').fill(shipped);
    await dialog.locator('[data-k="new"]').fill('Cua-hang-2025');
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.locator('.toast', { hasText: 'Đã đổi mật khẩu' }).waitFor();
    await warning.waitFor({ state: 'detached' });
    // The change ended the administrator's other sessions, the one the
    // later tests use among them.
    admin = (await server.call('POST', '/api/login', { username: 'admin', password: 'Cua-hang-2025' })).token;

    // Gone for good: the server no longer says so.
    await page.reload();
    await page.waitForSelector('#nav .grp');
    assert.equal(await page.locator('#pwWarn').count(), 0);
  });
});

test('"Kết nối máy khác" names no address the server does not listen on', async () => {
  await withSession(browser, admin, async page => {
    await page.goto(server.base + '/#/settings');
    await page.locator('.set-i', { hasText: 'Kết nối máy khác' }).click();
    const main = page.locator('.set-main');
    await main.locator('h2', { hasText: 'Kết nối máy khác' }).waitFor();
    assert.equal(await main.locator('.set-ips li').count(), 0);
    await main.getByText('Không tìm thấy địa chỉ mạng').waitFor();
  });
});
