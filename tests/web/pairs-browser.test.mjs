// The chain app's paired phones in a real browser: a phone paired through
// the login is listed in the remote-access settings with its user, and
// revoked there, after which its token is refused.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { serverForFile, withBackOffice } from './server.mjs';

const env = serverForFile();

test('a paired phone is listed in the remote-access settings and revoked there', async () => {
  const paired = await env.call('POST', '/api/login',
    { username: 'admin', password: env.adminPassword, pair: 'iPhone của chủ', dev: 'ip-1' });
  assert.match(paired.token, /^pk_[0-9a-f]{48}$/);
  const summary = await env.call('GET', '/api/chain/summary?r=week', undefined, paired.token);
  assert.equal(summary.app, 'vorda-banle');

  await withBackOffice(env, '#/settings', async page => {
    await page.locator('.set-nav a', { hasText: 'Truy cập từ xa' }).click();
    const phone = page.locator('.r-pair', { hasText: 'iPhone của chủ' });
    await phone.waitFor();
    assert.match(await phone.textContent(), /Quản trị/);
    await phone.getByRole('button', { name: 'Thu hồi' }).click();
    await page.locator('.dlg').getByRole('button', { name: 'Thu hồi' }).click();
    await page.locator('.set-main', { hasText: 'Chưa có điện thoại nào.' }).waitFor();
  });
  await assert.rejects(env.call('GET', '/api/chain/summary', undefined, paired.token), /: 401 /);
  assert.deepEqual(await env.call('GET', '/api/remote/pairs'), []);
});
