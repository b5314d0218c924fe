// Vouchers in a real browser against the built server: one made, edited and
// deleted from its form; a batch made in bulk and printed as gift cards,
// whose Code 128 a real barcode reader reads back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { listRows, serverForFile, withBackOffice } from './server.mjs';

const env = serverForFile();
const apiCall = (...a) => env.call(...a);
const zbarimg = '/usr/bin/zbarimg';


const toastSeen = (page, text) => page.locator('#toasts .toast', { hasText: text }).first().waitFor();

test('a voucher from its form: made, shown, edited and deleted', async () => {
  await withBackOffice(env, '#/vouchers', async page => {
    await page.locator('tr.empty').waitFor();
    await page.getByRole('button', { name: 'Tạo mã' }).click();
    const dlg = page.locator('.mask .dlg', { hasText: 'Tạo mã giảm giá' });
    const field = k => dlg.locator(`[data-k=${k}]`);
    assert.deepEqual([await field('type').inputValue(), await field('active').isChecked(), await field('usageLimit').inputValue()],
      ['amt', true, '0']);
    await field('code').fill(' tet2026 ');
    await field('name').fill('Tết <2026>');
    await field('value').fill('50000');
    await field('minTotal').pressSequentially('300000');
    await dlg.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Đã lưu');
    await page.locator('tr[data-id]', { hasText: 'TET2026' }).waitFor();
    assert.deepEqual((await listRows(page))[0], ['TET2026', 'Tết <2026>', '50.000đ', '300.000', '... - ...', '0',
      'Dùng được']);

    await page.locator('tr[data-id]', { hasText: 'TET2026' }).click();
    await page.locator('tr.detail').getByRole('button', { name: 'Sửa' }).click();
    const edit = page.locator('.mask .dlg', { hasText: 'Sửa mã giảm giá' });
    await edit.locator('[data-k=type]').selectOption('pct');
    await edit.locator('[data-k=value]').fill('12.5');
    await edit.locator('[data-k=maxDiscount]').pressSequentially('40000');
    await edit.locator('[data-k=to]').fill('2020-01-31');
    await edit.getByRole('button', { name: 'Lưu' }).click();
    await toastSeen(page, 'Đã lưu');
    await page.locator('tr[data-id]', { hasText: 'Hết hiệu lực' }).waitFor();
    assert.deepEqual((await listRows(page))[0].slice(2), ['12,5% (tối đa 40.000)', '300.000', '... - 31/01/2020', '0',
      'Hết hiệu lực']);

    await page.locator('tr[data-id]', { hasText: 'TET2026' }).click();
    await page.locator('tr.detail').getByRole('button', { name: 'Xóa' }).click();
    await page.locator('.mask .dlg', { hasText: 'Xóa mã TET2026?' }).getByRole('button', { name: 'Xóa' }).click();
    await toastSeen(page, 'Đã xóa');
    await page.locator('tr.empty').waitFor();
  });
  assert.deepEqual(await apiCall('GET', '/api/vouchers'), []);
});

test('vouchers made in bulk, each for one use, printed as gift cards', async t => {
  await apiCall('POST', '/api/vouchers', { code: 'ZZ-CU', name: 'Cũ', type: 'amt', value: 1000, active: true });
  const dir = mkdtempSync(path.join(tmpdir(), 'vorda-voucher-'));
  try {
    await withBackOffice(env, '#/vouchers', async page => {
      await page.locator('tr[data-id]').first().waitFor();
      await page.getByRole('button', { name: 'Tạo hàng loạt' }).click();
      const dlg = page.locator('.mask .dlg', { hasText: 'Tạo mã hàng loạt (mỗi mã dùng 1 lần)' });
      const field = k => dlg.locator(`[data-k=${k}]`);
      assert.deepEqual([await field('count').inputValue(), await field('type').inputValue(),
        await field('usageLimit').inputValue(), await dlg.locator('[data-k=code], [data-k=active]').count()], ['20', 'amt', '1', 0]);
      await field('count').fill('3');
      await field('prefix').fill('qua');
      await field('name').fill('Quà tri ân');
      await field('type').selectOption('pct');
      await field('value').fill('10');
      await field('minTotal').pressSequentially('100000');
      await field('to').fill('2030-12-31');
      await dlg.getByRole('button', { name: 'Tạo' }).click();
      await toastSeen(page, 'Đã tạo 3 mã');
      const ask = page.locator('.mask .dlg', { hasText: 'Đã tạo 3 mã. In phiếu quà tặng?' });
      await ask.waitFor();
      // The list holds the new codes before the question is asked.
      const rows = await listRows(page);
      const made = rows.filter(r => r[0].startsWith('QUA'));
      assert.equal(made.length, 3);
      for (const r of made) {
        assert.match(r[0], /^QUA\d{6}$/);
        assert.deepEqual(r.slice(1), ['Quà tri ân', '10%', '100.000', '... - 31/12/2030', '0/1', 'Dùng được']);
      }
      assert.deepEqual(rows.map(r => r[0]), [...rows.map(r => r[0])].sort((a, b) => a.localeCompare(b, 'vi')));

      await ask.getByRole('button', { name: 'In' }).click();
      const frame = page.frameLocator('#printFrame');
      const cards = frame.locator('.vc-card');
      await cards.first().waitFor({ state: 'attached' });
      assert.equal(await cards.count(), 3);
      assert.deepEqual((await cards.evaluateAll(cs => cs.map(c => c.querySelector('[style*=monospace]').textContent))).sort(),
        made.map(r => r[0]).sort());
      const text = await cards.first().innerText();
      for (const part of ['Quà tri ân', 'GIẢM 10%', 'Đơn từ 100.000đ. HSD: 31/12/2030']) assert.ok(text.includes(part), text);
      if (!existsSync(zbarimg)) {
        t.diagnostic('zbarimg is not installed: the gift card barcode is not decoded');
        return;
      }
      // The card's barcode, drawn large on a page of its own, read back.
      const svg = await cards.first().locator('svg').evaluate(s => s.outerHTML);
      const code = await cards.first().locator('[style*=monospace]').textContent();
      await page.setContent(`<body style="margin:40px;background:#fff"><div style="width:600px">${svg}</div></body>`);
      await page.locator('svg').evaluate(s => { s.setAttribute('height', '120'); });
      const file = path.join(dir, 'card.png');
      writeFileSync(file, await page.screenshot());
      const read = execFileSync(zbarimg, ['-q', '--raw', file], { stdio: ['ignore', 'pipe', 'ignore'] }).toString().trim();
      assert.equal(read, code);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  const all = await apiCall('GET', '/api/vouchers');
  assert.deepEqual(all.filter(v => v.code.startsWith('QUA')).map(v => [v.usageLimit, v.active, v.type, v.value, v.minTotal]),
    Array(3).fill([1, true, 'pct', 10, 100000]));
});
