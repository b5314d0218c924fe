// The dashboard and the product screens in a real browser against the built
// server: a week of sales on the chart (its screenshot kept as an
// artifact), products made from the form with opening stock, variants,
// units, a copy and an alias, and labels whose Code 128 a real barcode
// reader reads back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { listRows as rowTexts, request, serverForFile, withBackOffice, withPage, withSession } from './server.mjs';

const repo = fileURLToPath(new URL('../../', import.meta.url));
// Screenshots kept for a person to look at; not compared.
const artifacts = process.env.VORDA_TEST_ARTIFACTS || path.join(repo, 'build', 'test-artifacts');

const env = serverForFile();
const apiCall = (...a) => env.call(...a);

// A stored time (RFC 3339 with its offset) moved by whole calendar days,
// its clock time and offset kept.
function daysBefore(time, days) {
  const [y, m, d] = time.slice(0, 10).split('-').map(Number);
  return new Date(Date.UTC(y, m - 1, d - days)).toISOString().slice(0, 10) + time.slice(10);
}

test('the dashboard of a week of sales: figures, a bar a day on the chart, tops and activities', async t => {
  const p = await apiCall('POST', '/api/products', { code: 'TRA', name: 'Trà <sen>', type: 'normal', unit: 'Gói',
    price: 50000, cost: 20000, openStock: 100 });
  // Seven sales, then the store read back with sale i moved i days into the
  // past: a restore is the one way a sale gets an earlier date.
  for (let i = 0; i < 7; i++) {
    await apiCall('POST', '/api/invoices', { branchId: 'CN1', payCash: (i + 1) * 50000,
      lines: [{ productId: p.id, qty: i + 1, rate: 1, price: 50000, listPrice: 50000 }] });
  }
  const res = await request(env.server.base + '/api/backup', { headers: { 'X-Token': env.admin } });
  const store = await res.json();
  const invoices = Object.values(store.invoices).sort((a, b) => a.code.localeCompare(b.code));
  invoices.forEach((iv, i) => { iv.time = daysBefore(iv.time, i); });
  await apiCall('POST', '/api/restore', store);

  await withBackOffice(env, '#/', async page => {
    await page.waitForSelector('svg.chart');
    // Every day of the week has its revenue and profit bars; the other 23 are flat.
    const bars = kind => page.$$eval(`svg.chart rect.bar-${kind}`, rs => rs.map(r => Number(r.getAttribute('height'))));
    const rev = await bars('rev');
    const pro = await bars('pro');
    assert.equal(rev.length, 30);
    assert.equal(pro.length, 30);
    assert.deepEqual(rev.map(h => h > 0), [...Array(23).fill(false), ...Array(7).fill(true)]);
    assert.deepEqual(pro.map(h => h > 0), [...Array(23).fill(false), ...Array(7).fill(true)]);
    // Today sold one pack, yesterday two: taller bars further back.
    assert.ok(rev[29] < rev[28] && rev[28] < rev[23], rev.slice(23).join(' '));
    const titles = await page.$$eval('svg.chart rect.bar-rev title', ts => ts.map(x => x.textContent));
    assert.match(titles[29], /^\d\d\/\d\d\/\d{4}: 50\.000$/);
    assert.deepEqual(await page.$$eval('svg.chart > text', ts => ts.slice(0, 5).map(t => t.textContent)),
      ['0', '100.000', '200.000', '300.000', '400.000']);

    const figs = await page.$$eval('.fig', fs => fs.map(f => [...f.children].map(c => c.textContent.trim())));
    assert.deepEqual(figs, [
      ['Doanh thu', '50.000', '1 Hóa đơn'],
      ['Trả hàng', '0', '0 phiếu'],
      ['So với hôm qua (100.000)', '-50%', ''],
      ['Giá trị tồn kho', '1.440.000', ''],
    ]);
    assert.equal(await page.getAttribute('.fig:nth-child(3) .fig-v', 'class'), 'fig-v red');
    // The name of the top product is text, its bar the widest.
    assert.equal(await page.textContent('.topbar .tb-name'), 'Trà <sen>');
    assert.equal(await page.getAttribute('.topbar .tb-track i', 'style'), 'width:100%');
    const acts = await page.$$eval('.act a', as => as.map(a => a.getAttribute('href')));
    assert.equal(acts.length, 7);
    assert.ok(acts.includes('#/invoices?q=HD000007'), acts.join(' '));

    mkdirSync(artifacts, { recursive: true });
    const shot = path.join(artifacts, 'dashboard-week.png');
    await page.screenshot({ path: shot, fullPage: true });
    t.diagnostic('dashboard screenshot: ' + shot);
  }, { viewport: { width: 1280, height: 900 } });
});

test('the dashboard of a cashier with reports: the revenue without profit, no stock value nor supplier debt', async () => {
  const p = await apiCall('POST', '/api/products', { code: 'CAFE', name: 'Cà phê', type: 'normal', unit: 'Gói',
    price: 40000, cost: 25000, openStock: 10 });
  await apiCall('POST', '/api/invoices', { branchId: 'CN1', payCash: 80000,
    lines: [{ productId: p.id, qty: 2, rate: 1, price: 40000, listPrice: 40000 }] });
  const cashier = { username: 'thungan-tq', name: 'Thu Ngân', password: 'pos-1234' };
  await apiCall('POST', '/api/users', { ...cashier, role: 'staff', perms: ['pos', 'pos_debt', 'returns', 'reports'],
    active: true });
  const token = (await env.server.call('POST', '/api/login', cashier)).token;
  await withSession(env.browser, token, async page => {
    await page.goto(env.server.base + '/#/');
    await page.waitForSelector('svg.chart');
    // Today's revenue has its bar; no day has a profit bar, nor does the legend.
    const rev = await page.$$eval('svg.chart rect.bar-rev', rs => rs.map(r => Number(r.getAttribute('height'))));
    assert.equal(rev.length, 30);
    assert.ok(rev[29] > 0, rev.join(' '));
    assert.equal(await page.locator('svg.chart rect.bar-pro').count(), 0);
    assert.equal((await page.locator('.legend').textContent()).trim(), 'Doanh thu');
    const figs = await page.$$eval('.fig', fs => fs.map(f => f.children[1].textContent.trim()));
    assert.equal(figs[3], '—');
    const debts = await page.$$eval('.debt-l', ls => ls.map(l => [...l.children].map(c => c.textContent.trim())));
    assert.deepEqual(debts, [['Khách hàng đang nợ', '0'], ['Nợ nhà cung cấp', '—']]);
  });
});

test('products from the form: opening stock, units, a variant group, a copy and an alias', async () => {
  const cat = await apiCall('POST', '/api/categories', { name: 'Gia dụng' });
  await withBackOffice(env, '#/products', async page => {
    await page.waitForSelector('.lp-body table');
    const dialog = page.locator('.mask .dlg');
    const field = k => dialog.locator(`[data-k="${k}"]`);

    // A product with opening stock and a second unit.
    await page.getByRole('button', { name: 'Thêm mới' }).click();
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Thêm hàng hóa');
    assert.equal(await dialog.evaluate(d => d.style.width), '900px');
    assert.equal(await field('unit').inputValue(), 'Cái');
    assert.equal(await field('vatRate').inputValue(), '8');
    await field('code').fill('BGN01');
    await field('barcode').fill('8930000000101');
    await field('name').fill('Bình giữ nhiệt <Inox>');
    await field('categoryId').selectOption(cat.id);
    await field('price').fill('250000');
    await field('cost').fill('120000');
    await field('unit').fill('Chiếc');
    await field('vatRate').fill('0');
    await field('openStock').fill('12');
    await dialog.getByRole('button', { name: 'Đơn vị tính & thuộc tính' }).click();
    await dialog.locator('.pf-units [data-add]').click();
    const unit = dialog.locator('.pf-units tbody tr').first();
    await unit.locator('[data-f="name"]').fill('Thùng');
    await unit.locator('[data-f="rate"]').fill('24');
    await unit.locator('[data-f="price"]').fill('5800000');
    await unit.locator('[data-f="barcode"]').fill('8930000000102');
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForSelector('.toast.ok:text-is("Đã lưu hàng hóa")');
    await page.waitForFunction(() => [...document.querySelectorAll('.lp-body tr[data-id] td')]
      .some(td => td.textContent === 'BGN01'));
    assert.deepEqual((await rowTexts(page)).find(r => r[0] === 'BGN01'),
      ['BGN01', 'Bình giữ nhiệt <Inox>', 'Gia dụng', '250.000', '120.000', '12', 'Chiếc']);

    // A variant group: four products, no opening stock.
    await page.getByRole('button', { name: 'Thêm mới' }).click();
    await field('code').fill('AT');
    await field('name').fill('Áo thun');
    await field('price').fill('90000');
    await field('openStock').fill('5');
    await dialog.getByRole('button', { name: 'Đơn vị tính & thuộc tính' }).click();
    await dialog.locator('.pf-attrs').fill('Màu: Đỏ, Xanh\nSize: S, M');
    assert.equal(await dialog.locator('.pf-prev').textContent(),
      '4 biến thể: Màu: Đỏ - Size: S | Màu: Đỏ - Size: M | Màu: Xanh - Size: S | Màu: Xanh - Size: M');
    // The first tab kept what was typed.
    await dialog.getByRole('button', { name: 'Thông tin' }).click();
    assert.equal(await field('name').inputValue(), 'Áo thun');
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForFunction(() => [...document.querySelectorAll('.lp-body tr[data-id] td:first-child')]
      .filter(td => td.textContent.startsWith('AT-')).length === 4);
    const variantsShown = (await rowTexts(page)).filter(r => r[0].startsWith('AT-')).map(r => [r[0], r[1], r[5]]).sort();
    assert.deepEqual(variantsShown, [
      ['AT-1', 'Áo thun (Màu: Đỏ - Size: S)', '0'], ['AT-2', 'Áo thun (Màu: Đỏ - Size: M)', '0'],
      ['AT-3', 'Áo thun (Màu: Xanh - Size: S)', '0'], ['AT-4', 'Áo thun (Màu: Xanh - Size: M)', '0']]);
    // The stock filter "Còn hàng trong kho" keeps what has stock; the sum row adds it up.
    await page.locator('.sbox', { hasText: 'Tồn kho' }).getByText('Còn hàng trong kho').click();
    await page.waitForFunction(() => ![...document.querySelectorAll('.lp-body tr[data-id] td:first-child')]
      .some(td => td.textContent.startsWith('AT-')));
    const inStock = await rowTexts(page);
    assert.ok(inStock.some(r => r[0] === 'BGN01'));
    assert.ok(inStock.every(r => Number(r[5].replace(/\./g, '')) > 0), JSON.stringify(inStock));
    assert.equal(await page.textContent('.lp-body tr.sumrow td:nth-child(6)'),
      String(inStock.reduce((n, r) => n + Number(r[5].replace(/\./g, '')), 0)));

    const stored = (await apiCall('GET', '/api/products')).find(x => x.code === 'BGN01');
    assert.deepEqual([stored.stock, stored.units], [{ CN1: 12 },
      [{ name: 'Thùng', rate: 24, price: 5800000, barcode: '8930000000102' }]]);

    // Its detail; a copy without any barcode of the original.
    await page.locator('.lp-body tr[data-id]', { hasText: 'BGN01' }).click();
    const detail = page.locator('.lp-body tr.detail');
    await detail.locator('.igrid').waitFor();
    assert.match(await detail.locator('.igrid').textContent(), /Đơn vị quy đổiThùng = 24 Chiếc \(5\.800\.000đ, mã 8930000000102\)/);
    await detail.getByRole('button', { name: 'Thẻ kho' }).click();
    await detail.locator('td.num', { hasText: '+12' }).waitFor();
    await detail.getByRole('button', { name: 'Thông tin' }).click();
    await detail.getByRole('button', { name: 'Sao chép' }).click();
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Thêm hàng hóa');
    assert.deepEqual([await field('code').inputValue(), await field('barcode').inputValue(), await field('name').inputValue()],
      ['', '', 'Bình giữ nhiệt <Inox>']);
    await field('name').fill('Bình giữ nhiệt 1L');
    await dialog.getByRole('button', { name: 'Đơn vị tính & thuộc tính' }).click();
    assert.equal(await dialog.locator('.pf-units [data-f="barcode"]').inputValue(), '');
    assert.equal(await dialog.locator('.pf-units [data-f="name"]').inputValue(), 'Thùng');
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForSelector('.toast.ok:text-is("Đã lưu hàng hóa")');
    await page.waitForFunction(() => document.querySelector('.mask') === null);

    // An alias of it: its row shows the base's cost; saving it unchanged and
    // stopping its sale keep its own stored cost and file no cost change.
    await page.locator('.sbox', { hasText: 'Tồn kho' }).getByText('Tất cả').click();
    await page.locator('.lp-body tr[data-id]', { hasText: 'BGN01' }).click();
    await detail.getByRole('button', { name: 'Tạo tên bán khác' }).click();
    assert.equal(await field('type').inputValue(), 'alias');
    assert.equal(await dialog.locator('.pf-base').textContent(), 'BGN01 - Bình giữ nhiệt <Inox>');
    await field('code').fill('BGN01-K');
    await field('name').fill('Bình giữ nhiệt (khuyến mại)');
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForSelector('.toast.ok:text-is("Đã lưu hàng hóa")');
    await page.fill('.lp-search input', 'bgn01-k');
    await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
    assert.deepEqual((await rowTexts(page))[0].slice(0, 5),
      ['BGN01-K', 'Bình giữ nhiệt (khuyến mại) Tên bán khác', 'Gia dụng', '250.000', '120.000']);
    await page.click('.lp-body tr[data-id]');
    await detail.getByRole('button', { name: 'Cập nhật' }).click();
    assert.equal(await dialog.locator('.dlg-t').textContent(), 'Sửa hàng hóa');
    await dialog.getByRole('button', { name: 'Lưu' }).click();
    await page.waitForSelector('.toast.ok:text-is("Đã lưu hàng hóa")');
    await page.waitForFunction(() => document.querySelector('.mask') === null);
    await detail.getByRole('button', { name: 'Ngừng kinh doanh' }).click();
    await page.waitForSelector('.toast.ok:text-is("Đã cập nhật")');
  });
  const alias = (await apiCall('GET', '/api/products')).find(x => x.code === 'BGN01-K');
  const own = await apiCall('GET', `/api/products/${alias.id}/detail`);
  assert.deepEqual([own.product.cost, own.product.active, alias.cost], [0, false, 120000]);
  const audit = await apiCall('GET', '/api/audit');
  assert.deepEqual(audit.filter(a => a.ref === 'BGN01-K').map(a => a.action), []);
  const copy = (await apiCall('GET', '/api/products')).find(x => x.name === 'Bình giữ nhiệt 1L');
  assert.deepEqual([copy.barcode, copy.units], ['', [{ name: 'Thùng', rate: 24, price: 5800000, barcode: '' }]]);
});

// The reader of the barcode test, or nothing when zbar-tools is missing.
function zbarimg() {
  try {
    execFileSync('zbarimg', ['--version'], { stdio: 'pipe' });
    return 'zbarimg';
  } catch {
    return null;
  }
}

test('labels: the Code 128 drawing of each code reads back in a real barcode reader', async t => {
  if (!zbarimg()) {
    t.skip('zbarimg is not installed (Debian package zbar-tools)');
    return;
  }
  const codes = [
    ['barcode', '8935049500012'],
    ['barcode', '0123456789'],
    ['barcode', 'ABCXYZ'],
    ['code', 'Sp-00a7/x.Q'],
    ['barcode', 'ao thun ~{Do}'],
  ];
  const ids = [];
  for (const [key, value] of codes) {
    const p = await apiCall('POST', '/api/products', { name: 'Tem ' + value, type: 'normal', price: 12000, [key]: value });
    ids.push(p.id);
  }
  const dir = mkdtempSync(path.join(tmpdir(), 'vorda-labels-'));
  try {
    let doc = '';
    await withBackOffice(env, '#/products', async page => {
      await page.waitForFunction(n => APP.products.length >= n, ids.length);
      await page.evaluate(list => printLabels(list.map(id => APP.productMap[id])), ids);
      const dialog = page.locator('.mask .dlg');
      assert.equal(await dialog.locator('.dlg-t').textContent(), 'In tem mã vạch');
      assert.deepEqual(await dialog.locator('[data-k="size"] option').allTextContents(),
        ['2 tem/hàng (khổ 70mm)', '3 tem/hàng (khổ 105mm)', '1 tem (khổ 50mm)']);
      await dialog.locator('[data-k="size"]').selectOption('1');
      await dialog.getByRole('button', { name: 'In' }).click();
      await page.waitForSelector('#printFrame', { state: 'attached' });
      doc = await page.evaluate(() => document.getElementById('printFrame').contentDocument.documentElement.outerHTML);
    });
    // The printed page itself, laid out at its paper width and photographed.
    await withPage(env.browser, async page => {
      await page.setContent(doc);
      const labels = page.locator('.lbl');
      assert.equal(await labels.count(), codes.length);
      for (let i = 0; i < codes.length; i++) {
        const file = path.join(dir, `label-${i}.png`);
        writeFileSync(file, await labels.nth(i).screenshot());
        const read = execFileSync('zbarimg', ['--quiet', '--raw', '-Sdisable', '-Scode128.enable', file], { encoding: 'utf8' });
        assert.equal(read.trim(), codes[i][1], `label ${i}`);
        assert.match(await labels.nth(i).textContent(), /12\.000đ$/);
      }
    }, { deviceScaleFactor: 3, viewport: { width: 600, height: 1200 } });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
