// The POS page and the back office as phones and tablets show them:
// Chromium with Playwright's device profiles (their user agent, touch and
// pixel density) at the sizes shops use, the boxes of what a cashier or a
// manager must see measured against the screen. Screenshots of the POS and
// the dashboard at phone width go to the test output folder
// (build/test-output) for people to look at.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { devices } from 'playwright-core';
import { buildDir, request, scan, serverForFile, withBackOffice, withSession } from './server.mjs';

const outDir = path.join(buildDir, 'test-output');

const env = serverForFile(async () => {
  const product = p => env.call('POST', '/api/products', { type: 'normal', active: true, openStock: 500, cost: 1000, ...p });
  await product({ code: 'SP01', name: 'Bánh quy bơ Danisa hộp thiếc 908g nhập khẩu Đan Mạch', unit: 'Hộp', price: 1245000,
    units: [{ name: 'Thùng', rate: 12, price: 14500000 }] });
  await product({ code: 'SP02', name: 'Sữa tươi tiệt trùng', unit: 'Hộp', price: 32000 });
  await product({ code: 'SP03', name: 'Nước suối', unit: 'Chai', price: 6000 });
  for (let i = 1; i <= 12; i++) await product({ code: 'L' + String(i).padStart(2, '0'), name: 'Hàng số ' + i, unit: 'Cái', price: 10000 + i * 1000 });
  await env.call('POST', '/api/customers', { name: 'Chị Lan', phone: '0901234567' });
  const p = (await env.call('GET', '/api/products')).find(x => x.code === 'SP03');
  await env.call('POST', '/api/invoices', { branchId: 'CN1', lines: [{ productId: p.id, qty: 2, price: 6000 }], payCash: 12000 });
});

// A profile of Playwright's list at a size of its class.
const profile = (name, width, height) => ({ ...devices[name], viewport: { width, height } });
const PHONES = [['360 × 740', profile('Galaxy S9+', 360, 740)], ['390 × 844', profile('iPhone 12', 390, 844)]];
const SMALL = [...PHONES, ['tablet 768 × 1024', profile('iPad Mini', 768, 1024)]];
const TABLETS = [['tablet 768 × 1024', profile('iPad Mini', 768, 1024)],
  ['tablet 1024 × 768', profile('iPad Mini landscape', 1024, 768)]];
const TWELVE = Array.from({ length: 12 }, (_, i) => 'L' + String(i + 1).padStart(2, '0'));

// The boxes of the elements matched by selector, in CSS pixels.
const boxes = (page, selector) => page.$$eval(selector, els => els.map(e => {
  const r = e.getBoundingClientRect();
  return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, width: r.width, height: r.height,
    name: e.id || e.dataset.a || e.className || e.tagName };
}));

// The page's width and how far its content reaches.
const widths = page => page.evaluate(() => ({ screen: document.documentElement.clientWidth,
  content: document.documentElement.scrollWidth }));

test('the POS at phone and tablet sizes: every line whole on the screen, no sideways scroll, 40 px targets, payment below', async () => {
  mkdirSync(outDir, { recursive: true });
  for (const [label, options] of SMALL) {
    await withSession(env.browser, env.admin, async page => {
      await page.goto(env.server.base + '/pos.html');
      await page.waitForSelector('#posSearch');
      for (const code of ['SP01', 'SP02', 'SP03']) await scan(page, code);
      await page.locator('.pos-line').first().locator('[data-a="qty"]').fill('12');
      await page.locator('.pos-line').first().locator('[data-a="qty"]').press('Enter');
      await page.locator('.pos-line', { hasText: '14.940.000' }).waitFor();

      const { screen, content } = await widths(page);
      assert.equal(screen, options.viewport.width, label);
      assert.ok(content <= screen, `${label}: the page reaches ${content} px on a ${screen} px screen`);
      const parts = ['.pl-name > div:first-child', '.pl-unit select', '[data-a="minus"]', '[data-a="qty"]', '[data-a="plus"]',
        '.pl-price', '.pl-amt', '[data-a="vat"]'];
      for (const part of parts) {
        const found = await boxes(page, '.pos-line ' + part);
        assert.equal(found.length, 3, `${label}: ${part} on every line`);
        for (const b of found) {
          assert.ok(b.width > 0 && b.left >= 0 && b.right <= screen, `${label}: ${part} at ${b.left}-${b.right}`);
        }
      }
      // The price and the amount read in full.
      const amounts = await page.$$eval('.pos-line .pl-amt', els => els.map(e => e.textContent.trim()));
      assert.deepEqual(amounts, ['14.940.000', '32.000', '6.000'], label);

      const targets = await boxes(page, '.pos button, .pos select, .pos input:not([type=checkbox]), .pos label.chk, .pos-panel a');
      for (const b of targets.filter(t => t.width)) {
        assert.ok(b.height >= 40, `${label}: ${b.name} is ${b.height} px high`);
        if (b.name !== 'chk') assert.ok(b.width >= 40, `${label}: ${b.name} is ${b.width} px wide`);
      }
      for (const b of await boxes(page, '.pos-line [data-a="vat"]')) assert.ok(b.width >= 20 && b.height >= 20, label);
      const [note] = await boxes(page, '#posNote');
      assert.ok(note.width >= screen - 40, `${label}: the sale note is ${note.width} px wide`);

      // The payment panel follows the lines and is reached by scrolling.
      const lines = await boxes(page, '.pos-line');
      const [panel] = await boxes(page, '#posPanel');
      assert.ok(panel.top >= lines[lines.length - 1].bottom, `${label}: the payment panel is below the lines`);
      await page.locator('#payBtn').scrollIntoViewIfNeeded();
      const [pay] = await boxes(page, '#payBtn');
      assert.ok(pay.top >= 0 && pay.bottom <= options.viewport.height && pay.right <= screen, `${label}: the pay button in sight`);
      assert.equal((await widths(page)).content, screen, `${label}: still no sideways scroll`);

      if (label === '390 × 844') {
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.screenshot({ path: path.join(outDir, 'pos-phone-390x844.png') });
        await page.screenshot({ path: path.join(outDir, 'pos-phone-390x844-whole.png'), fullPage: true });
      }
    }, options);
  }
});

test('the POS on a desktop keeps the cart and the payment side by side in the window', async () => {
  await withSession(env.browser, env.admin, async page => {
    await page.goto(env.server.base + '/pos.html');
    await page.waitForSelector('#posSearch');
    await scan(page, 'SP02');
    const [left] = await boxes(page, '.pos-left');
    const [right] = await boxes(page, '.pos-right');
    assert.deepEqual([right.width, right.left, right.bottom], [430, left.right, 768]);
    assert.equal(await page.evaluate(() => document.documentElement.scrollHeight), 768, 'the page does not scroll');
    assert.ok(await page.locator('.pl-code').first().isVisible());
    assert.ok(await page.locator('#posReturn').getByText('Trả hàng').isVisible());
  }, { viewport: { width: 1366, height: 768 } });
});

test('the POS page head makes it the home-screen app and keeps pinch zoom off', async () => {
  await withSession(env.browser, env.admin, async page => {
    await page.goto(env.server.base + '/pos');
    await page.waitForSelector('#pos .pos-top');
    const head = await page.evaluate(() => ({
      manifest: document.querySelector('link[rel="manifest"]').getAttribute('href'),
      theme: document.querySelector('meta[name="theme-color"]').content,
      viewport: document.querySelector('meta[name="viewport"]').content,
    }));
    assert.deepEqual(head, { manifest: '/manifest.json', theme: '#ffffff',
      viewport: 'width=device-width,initial-scale=1,maximum-scale=1' });
    const manifest = await (await request(env.server.base + '/manifest.json')).json();
    assert.deepEqual([manifest.start_url, manifest.display, manifest.theme_color], ['/pos.html', 'standalone', '#ffffff']);
  }, PHONES[1][1]);
});

test('the back office at phone width: the top bar on one line, legible chart labels', async () => {
  for (const [label, options] of PHONES) {
    await withBackOffice(env, '#/', async page => {
      await page.waitForSelector('.dash-chart svg text');
      const [bar] = await boxes(page, '.top');
      assert.equal(bar.height, 48, label);
      const items = (await boxes(page, '.top > *')).filter(b => b.width);
      for (const b of items) {
        assert.ok(b.left >= 0 && b.right <= options.viewport.width, `${label}: ${b.name} at ${b.left}-${b.right}`);
        assert.ok(b.top >= bar.top && b.bottom <= bar.bottom, `${label}: ${b.name} stays on the bar's line`);
      }
      const [branch] = await boxes(page, '#branchSel');
      assert.ok(branch.width >= 90, `${label}: the branch picker is ${branch.width} px wide`);
      assert.equal(await page.locator('#branchSel').inputValue(), 'CN1');
      // The words gave way to icons that keep their names.
      for (const name of ['Nhắc nợ', 'Thiết lập', 'Quản trị']) assert.ok(await page.getByRole(name === 'Thiết lập' ? 'link' : 'button', { name }).isVisible(), name);
      assert.ok((await widths(page)).content <= options.viewport.width, label);
      // Day and amount labels keep a readable size (the drawing no longer
      // shrinks to a third).
      const texts = await boxes(page, '.dash-chart svg text');
      assert.ok(texts.length > 5);
      for (const t of texts) assert.ok(t.height >= 10, `${label}: a chart label ${t.height} px high`);
      const days = await page.$$eval('.dash-chart svg text[text-anchor="middle"]', els => els.map(e => e.getBoundingClientRect()));
      for (let i = 1; i < days.length; i++) assert.ok(days[i].left > days[i - 1].right, `${label}: day labels apart`);
      if (label === '390 × 844') await page.screenshot({ path: path.join(outDir, 'dashboard-phone-390x844.png') });
    }, options);
  }
  // A desktop still shows the words.
  await withBackOffice(env, '#/', async page => {
    assert.ok(await page.locator('#remindBtn').getByText('Nhắc nợ').isVisible());
    assert.ok(await page.locator('#meBtn').getByText('Quản trị').isVisible());
  }, { viewport: { width: 1366, height: 768 } });
});

test('a list at phone width: its filters fold behind one button, the first rows on the first screen, wide tables scroll in their box', async () => {
  const [, options] = PHONES[1];
  await withBackOffice(env, '#/invoices', async page => {
    await page.waitForSelector('.lp-body tr[data-id]');
    assert.equal(await page.locator('.lp-side').isVisible(), false);
    const [row] = await boxes(page, '.lp-body tr[data-id]');
    assert.ok(row.bottom <= options.viewport.height, `the first row ends at ${row.bottom}`);
    const body = await page.$eval('.lp-body', b => ({ box: b.clientWidth, table: b.scrollWidth }));
    assert.ok(body.table > body.box, 'the table is wider than its box and scrolls inside it');
    assert.ok((await widths(page)).content <= options.viewport.width, 'the page does not scroll sideways');

    await page.getByRole('button', { name: 'Bộ lọc' }).click();
    const time = page.locator('.lp-side .sbox', { hasText: 'Thời gian' });
    assert.ok(await time.isVisible());
    // A filter chosen from the opened box applies.
    await time.getByText('Hôm qua').click();
    await page.locator('.lp-body tr.empty').waitFor();
    await page.getByRole('button', { name: 'Bộ lọc' }).click();
    assert.equal(await page.locator('.lp-side').isVisible(), false);
  }, options);
  // A desktop shows the filters beside the list, without the button.
  await withBackOffice(env, '#/invoices', async page => {
    await page.waitForSelector('.lp-body tr[data-id]');
    assert.ok(await page.locator('.lp-side').isVisible());
    assert.equal(await page.getByRole('button', { name: 'Bộ lọc' }).isVisible(), false);
  }, { viewport: { width: 1366, height: 768 } });
});

// Whether a box lies whole on a screen of viewport's size.
const onScreen = (b, { width, height }) => !!b && b.width > 0 && b.left >= 0 && b.right <= width && b.top >= 0 && b.bottom <= height;

test('a 12-line cart on phones and tablets: the total and the pay button in view without scrolling, the last line clear of them', async () => {
  for (const [label, options] of [...PHONES, ...TABLETS]) {
    for (const mode of ['quick', 'normal']) {
      await withSession(env.browser, env.admin, async page => {
        await page.addInitScript(m => localStorage.setItem('qmt_pos_mode', m), mode);
        await page.goto(env.server.base + '/pos.html');
        await page.waitForSelector('#posSearch');
        for (const code of TWELVE) await scan(page, code);
        await page.locator('.pos-line').nth(11).waitFor();
        const what = `${label}, ${mode}`;
        const pay = mode === 'quick' ? '#payBtn' : '#gridPay';
        const [button] = await boxes(page, pay);
        assert.ok(onScreen(button, options.viewport), `${what}: the pay button at ${button.top}-${button.bottom}`);
        // The amount due, as the cart sums it (12 lines of 11.000 … 22.000), on the screen beside it.
        const shown = await page.$$eval('.pos-dock b, .pp-row b', (els, vp) => els.filter(e => {
          const r = e.getBoundingClientRect();
          return r.width > 0 && r.top >= 0 && r.bottom <= vp.height;
        }).map(e => e.textContent.trim()), options.viewport);
        assert.ok(shown.includes('198.000'), `${what}: the total in view (${shown})`);
        // The last line brought into view is not under the pay button.
        await page.$eval('.pos-line:last-of-type', l => l.scrollIntoView({ block: 'end' }));
        const [last] = await boxes(page, '.pos-line:last-of-type');
        const [dock] = await boxes(page, '.pos-dock');
        assert.ok(onScreen(last, options.viewport), `${what}: the last line at ${last.top}-${last.bottom}`);
        if (dock.left < last.right && dock.right > last.left) assert.ok(last.bottom <= dock.top + 1, `${what}: the last line under the dock`);
        assert.ok((await widths(page)).content <= options.viewport.width, `${what}: no sideways scroll`);
      }, options);
    }
  }
});

test('at 360 px every cart tab and "+" are on the screen, and the return dialog fits it', async () => {
  const [, options] = PHONES[0];
  await withSession(env.browser, env.admin, async page => {
    await page.goto(env.server.base + '/pos.html');
    await page.waitForSelector('#posSearch');
    await scan(page, 'SP02');
    await page.keyboard.press('F2');
    await scan(page, 'SP03');
    await page.keyboard.press('F2');
    await page.locator('.pos-tab').nth(2).waitFor();
    for (const b of await boxes(page, '.pos-tab, .pos-tab-add')) {
      assert.ok(onScreen(b, options.viewport), `${b.name} at ${b.left}-${b.right}`);
    }
    assert.equal((await boxes(page, '.pos-tab')).length, 3);

    await page.locator('#posReturn').click();
    await page.locator('.dlg button', { hasText: 'Chọn' }).first().click();
    await page.locator('.rt-tbl').waitFor();
    const [dlg] = await boxes(page, '.dlg');
    assert.ok(dlg.left >= 0 && dlg.right <= options.viewport.width, `the return dialog at ${dlg.left}-${dlg.right}`);
    const body = await page.$eval('.dlg-b', b => ({ box: b.clientWidth, content: b.scrollWidth }));
    assert.ok(body.content <= body.box, `the return dialog's content is ${body.content} px in ${body.box}`);
    for (const b of await boxes(page, '.rt-tbl input')) assert.ok(b.left >= dlg.left && b.right <= dlg.right, `${b.name} inside`);
  }, options);
});

test('the back office: a phone list shows its amounts on the screen, a tablet menu shows every group and "Bán hàng"', async () => {
  const [, phone] = PHONES[1];
  await withBackOffice(env, '#/invoices', async page => {
    await page.waitForSelector('.lp-body tr[data-id]');
    const heads = await page.$$eval('.lp-body th', ths => ths.map(t => [t.textContent.trim(), t.getBoundingClientRect().right]));
    const due = heads.find(([t]) => t === 'Khách cần trả');
    assert.ok(due && due[1] <= phone.viewport.width, `"Khách cần trả" ends at ${due && due[1]}`);
  }, phone);
  for (const [label, options] of TABLETS) {
    await withBackOffice(env, '#/', async page => {
      for (const name of ['Tổng quan', 'Hàng hóa', 'Giao dịch', 'Đối tác', 'Báo cáo']) {
        const box = await page.locator('#nav .gl', { hasText: name }).boundingBox();
        assert.ok(box && box.x >= 0 && box.x + box.width <= options.viewport.width, `${label}: ${name} at ${box && box.x}`);
      }
      const sale = await page.locator('#nav .possale').boundingBox();
      assert.ok(sale && sale.x >= 0 && sale.x + sale.width <= options.viewport.width, `${label}: "Bán hàng" at ${sale && sale.x}`);
    }, options);
    // A customer's detail: its buttons whole on the screen.
    await withBackOffice(env, '#/customers', async page => {
      await page.locator('.lp-body tr[data-id]', { hasText: 'Chị Lan' }).click();
      await page.locator('.dactions button', { hasText: 'Cập nhật' }).waitFor();
      const buttons = await page.$$eval('.dactions button', bs => bs.map(b => {
        const r = b.getBoundingClientRect();
        return { text: b.textContent.trim(), left: r.left, right: r.right, cut: b.scrollWidth > b.clientWidth };
      }));
      for (const b of buttons) {
        assert.ok(b.left >= 0 && b.right <= options.viewport.width && !b.cut, `${label}: "${b.text}" at ${b.left}-${b.right}`);
      }
    }, options);
  }
});
