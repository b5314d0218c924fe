// The chain app's paired phones in a real browser: a phone paired through
// the login is listed in the remote-access settings with its user, and
// revoked there, after which its token is refused.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { launchBrowser, startServer, withPage } from './server.mjs';

const adminPassword = 'pw-' + randomBytes(6).toString('hex');
let server;
let browser;
let token;

before(async () => {
  server = await startServer(adminPassword);
  browser = await launchBrowser();
  token = (await server.call('POST', '/api/login', { username: 'admin', password: adminPassword })).token;
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

test('a paired phone is listed in the remote-access settings and revoked there', async () => {
  const paired = await server.call('POST', '/api/login',
    { username: 'admin', password: adminPassword, pair: 'iPhone của chủ', dev: 'ip-1' });
  assert.match(paired.token, /^pk_[0-9a-f]{48}$/);
  const summary = await server.call('GET', '/api/chain/summary?r=week', undefined, paired.token);
  assert.equal(summary.app, 'vorda-banle');

  await withPage(browser, async page => {
    await page.addInitScript(t => localStorage.setItem('qmt_tk', t), token);
    await page.goto(server.base + '/#/settings');
    await page.locator('.set-nav a', { hasText: 'Truy cập từ xa' }).click();
    const phone = page.locator('.r-pair', { hasText: 'iPhone của chủ' });
    await phone.waitFor();
    assert.match(await phone.textContent(), /Quản trị/);
    await phone.getByRole('button', { name: 'Thu hồi' }).click();
    await page.locator('.dlg').getByRole('button', { name: 'Thu hồi' }).click();
    await page.locator('.set-main', { hasText: 'Chưa có điện thoại nào.' }).waitFor();
  });
  await assert.rejects(server.call('GET', '/api/chain/summary', undefined, paired.token), /: 401 /);
  assert.deepEqual(await server.call('GET', '/api/remote/pairs', undefined, token), []);
});
