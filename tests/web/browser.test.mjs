// The front-end in a real browser: the built server with a fresh data folder,
// driven through headless Chromium.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { request, serverForFile, withPage as sharedWithPage } from './server.mjs';

const env = serverForFile();
const { adminPassword } = env;

// A fresh browser profile for each test: its own storage and cookies.
const withPage = f => sharedWithPage(env.browser, f);

const apiCall = (method, url, body, token) => env.server.call(method, url, body, token);

async function adminToken() {
  return (await apiCall('POST', '/api/login', { username: 'admin', password: adminPassword })).token;
}

async function login(page, username, password, button = 'Quản lý', next) {
  await page.goto(env.server.base + '/login.html' + (next === undefined ? '' : '?next=' + encodeURIComponent(next)));
  await page.fill('#username', username);
  await page.fill('#password', password);
  await Promise.all([
    page.waitForURL(u => u.pathname !== '/login.html'),
    page.getByRole('button', { name: button, exact: true }).click(),
  ]);
}

// The back office after a login, its frame drawn.
async function backOffice(page, username = 'admin', password = adminPassword) {
  await login(page, username, password);
  await page.waitForSelector('#nav .grp');
}

// A simpleCrud screen over the categories, opened at the hash path.
function openCategories(page, path) {
  return page.evaluate(p => {
    route(p, v => simpleCrud(v, {
      title: 'Nhóm hàng',
      url: '/api/categories',
      fields: [{ k: 'name', label: 'Tên nhóm' }],
      columns: [{ t: 'Tên nhóm', f: r => esc(r.name) }],
    }));
    location.hash = '#' + p;
  }, path);
}

const addressOf = page => {
  const u = new URL(page.url());
  assert.equal(u.origin, env.server.base);
  return u.pathname + u.search + u.hash;
};

describe('login', () => {
  test('a page without a token goes to the login page with the way back', async () => {
    await withPage(async page => {
      await page.goto(env.server.base + '/#/invoices?q=HD1');
      await page.waitForURL(u => u.pathname === '/login.html');
      assert.equal(new URL(page.url()).searchParams.get('next'), '/#/invoices?q=HD1');
      assert.equal(await page.title(), 'Đăng nhập - Vorda Bán Lẻ');
      // The user name has the focus and no account hint is shown.
      assert.equal(await page.evaluate(() => document.activeElement.id), 'username');
      assert.equal(await page.textContent('#loginErr'), '');
      assert.ok(await page.locator('#changeServer').isHidden());
    });
  });

  test('a refused login shows the server message and keeps both inputs', async () => {
    await withPage(async page => {
      await page.goto(env.server.base + '/dang-nhap?next=%2F%23%2Finvoices');
      const cases = [
        ['admin', 'wrong password ', 'click'],
        ['admin', adminPassword + 'x', 'enter'],
        ['', '', 'click'],
      ];
      for (const [username, password, how] of cases) {
        await page.fill('#username', username);
        await page.fill('#password', password);
        await page.evaluate(() => { document.getElementById('loginErr').textContent = ''; });
        if (how === 'enter') await page.press('#password', 'Enter');
        else await page.getByRole('button', { name: 'Quản lý', exact: true }).click();
        await page.waitForFunction(() => document.getElementById('loginErr').textContent !== '');
        assert.equal(await page.textContent('#loginErr'), 'Sai tên đăng nhập hoặc mật khẩu', username + how);
        assert.equal(await page.inputValue('#username'), username);
        assert.equal(await page.inputValue('#password'), password);
        assert.equal(addressOf(page), '/dang-nhap?next=%2F%23%2Finvoices');
        assert.equal(await page.evaluate(() => localStorage.getItem('qmt_tk')), null);
      }
      // A server out of reach is told in the words of every other page.
      await page.route('**/api/login', route => route.abort('internetdisconnected'), { times: 1 });
      await page.getByRole('button', { name: 'Quản lý', exact: true }).click();
      await page.waitForFunction(() => document.getElementById('loginErr').textContent.startsWith('Mất kết nối'));
      assert.equal(await page.textContent('#loginErr'), 'Mất kết nối tới máy chủ. Vui lòng kiểm tra mạng rồi thử lại.');
    });
  });

  test('login lands where next says, on this server only', async () => {
    const cases = [
      ['/#/invoices?q=HD1', 'Quản lý', '/#/invoices?q=HD1'],
      ['/#/invoices', 'Bán hàng', '/pos.html'],
      ['/pos.html', 'Bán hàng', '/pos.html'],
      ['/pos.html', 'Quản lý', '/'],
      [undefined, 'Quản lý', '/'],
      [undefined, 'Bán hàng', '/pos.html'],
      ['//example.com/x', 'Quản lý', '/'],
      ['/\\example.com/x', 'Quản lý', '/'],
      ['https://example.com/', 'Quản lý', '/'],
      ['/\t/example.com/', 'Quản lý', '/'],
      ['//example.com/pos', 'Bán hàng', '/pos.html'],
      ['javascript:alert(1)', 'Quản lý', '/'],
    ];
    await withPage(async page => {
      for (const [next, button, want] of cases) {
        await login(page, 'admin', adminPassword, button, next);
        assert.equal(addressOf(page), want, `${next} ${button}`);
        assert.match(await page.evaluate(() => localStorage.getItem('qmt_tk')) || '', /./);
        await page.evaluate(() => localStorage.clear());
      }
    });
  });

  test('the reminder flags: a login asks once, then once per browser session', async () => {
    await withPage(async page => {
      await login(page, 'admin', adminPassword, 'Quản lý', '/#/invoices');
      assert.equal(addressOf(page), '/#/invoices');
      await page.waitForSelector('#nav .grp');
      // The back office consumes the login's flag without setting its own.
      await page.waitForFunction(() => sessionStorage.getItem('qmt_remind') === null);
      assert.equal(await page.evaluate(() => sessionStorage.getItem('qmt_reminded')), null);
      await page.reload();
      await page.waitForFunction(() => sessionStorage.getItem('qmt_reminded') === '1');
    });
  });
});

describe('back office', () => {
  const fullMenu = [
    ['Tổng quan', []],
    ['Hàng hóa', ['Danh sách hàng hóa', 'Thiết lập giá', 'Kiểm kho', 'Serial / Bảo hành', 'Lô - Hạn sử dụng',
      'Nhóm hàng']],
    ['Giao dịch', ['Đặt hàng', 'Hóa đơn', 'Vận đơn - Giao hàng', 'Trả hàng', 'Nhập hàng', 'Trả hàng nhập',
      'Chuyển hàng', 'Đặt hàng nhập (NCC)', 'Sửa chữa - Bảo hành', 'Ca bán hàng']],
    ['Đối tác', ['Khách hàng', 'Nhóm khách hàng', 'Nhà cung cấp', 'Đối tác giao hàng']],
    ['Nhân viên', ['Danh sách nhân viên', 'Nhật ký thao tác']],
    ['Khuyến mại', ['Chương trình khuyến mại', 'Mã giảm giá (voucher)']],
    ['Sổ quỹ', ['Sổ quỹ', 'Giao dịch ngân hàng (QR)']],
    ['Báo cáo', ['Cuối ngày', 'Bán hàng', 'Hàng hóa', 'Khách hàng', 'Nhà cung cấp', 'Nhân viên', 'Công nợ', 'Tồn kho',
      'Tài chính (Lãi lỗ)', 'Sổ sách thuế hộ kinh doanh']],
  ];
  const posMenu = [
    ['Tổng quan', []],
    ['Hàng hóa', ['Danh sách hàng hóa', 'Serial / Bảo hành', 'Lô - Hạn sử dụng']],
    ['Giao dịch', ['Đặt hàng', 'Hóa đơn', 'Vận đơn - Giao hàng', 'Trả hàng', 'Sửa chữa - Bảo hành', 'Ca bán hàng']],
  ];
  const menuOf = page => page.$$eval('#nav .grp', groups => groups.map(g => [
    g.querySelector('.gl').textContent.trim(), [...g.querySelectorAll('.dd a')].map(a => a.textContent)]));

  test('the menu of an administrator and of a user with only pos', async () => {
    const token = await adminToken();
    await apiCall('POST', '/api/users', {
      username: 'thungan', name: 'Thu Ngân <1>', password: 'pos-1234', role: 'staff', perms: ['pos'], active: true,
    }, token);
    const cases = [
      ['admin', adminPassword, fullMenu, true, 'Quản trị'],
      ['thungan', 'pos-1234', posMenu, false, 'Nhân viên'],
    ];
    for (const [username, password, menu, settings, role] of cases) {
      await withPage(async page => {
        await backOffice(page, username, password);
        assert.equal(await page.title(), 'Quản lý - Vorda Bán Lẻ');
        assert.deepEqual(await menuOf(page), menu, username);
        assert.equal(await page.locator('#nav a[href="/pos.html"]').textContent(), ' Bán hàng');
        assert.equal(await page.locator('a[href="#/settings"]').count(), settings ? 1 : 0, username);
        // The open group follows the address.
        await page.evaluate(() => { location.hash = '#/invoices?q=x'; });
        await page.waitForFunction(
          () => document.querySelector('#nav .grp.active .gl')?.textContent.trim() === 'Giao dịch');
        // The user menu, then logging out.
        await page.click('#meBtn');
        const dialog = page.locator('.mask .dlg');
        assert.match(await dialog.textContent(), new RegExp(`Tài khoản: ${username}`));
        assert.match(await dialog.textContent(), new RegExp(role));
        if (username === 'thungan') assert.equal(await dialog.locator('.dlg-t').textContent(), 'Thu Ngân <1>');
        await Promise.all([page.waitForURL(u => u.pathname === '/login.html'),
          dialog.getByRole('button', { name: 'Đăng xuất' }).click()]);
        assert.equal(await page.evaluate(() => localStorage.getItem('qmt_tk')), null);
        await page.goto(env.server.base + '/');
        await page.waitForURL(u => u.pathname === '/login.html');
      });
    }
  });

  test('a simpleCrud screen lists, creates and deletes a record', async () => {
    const token = await adminToken();
    await apiCall('POST', '/api/categories', { name: 'Bánh kẹo' }, token);
    await withPage(async page => {
      // An empty catalogue: the screen asks for the products before its own list.
      let productCalls = 0;
      await page.route('**/api/products?*', route => {
        productCalls++;
        return route.fulfill({ json: [] });
      });
      await backOffice(page);
      await openCategories(page, '/t-crud');
      const names = () => page.$$eval('.lp-body tr[data-id] td', tds => tds.map(td => td.textContent));
      await page.waitForSelector('.lp-body tr[data-id]');
      assert.deepEqual(await names(), ['Bánh kẹo']);
      assert.equal(await page.textContent('.pager'), '1 dòng');
      // Once at the start of the page, once more for the screen.
      assert.equal(productCalls, 2);

      await page.getByRole('button', { name: 'Thêm mới' }).click();
      const dialog = page.locator('.mask .dlg');
      assert.equal(await dialog.locator('.dlg-t').textContent(), 'Thêm nhóm hàng');
      assert.equal(await dialog.evaluate(d => d.style.width), '480px');
      await dialog.locator('input[data-k="name"]').fill('Đồ uống <b>');
      await dialog.getByRole('button', { name: 'Lưu' }).click();
      await page.waitForSelector('.toast.ok:text-is("Đã lưu")');
      await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 2);
      assert.deepEqual(await names(), ['Bánh kẹo', 'Đồ uống <b>']);
      assert.equal(await page.locator('.mask').count(), 0);
      const stored = await apiCall('GET', '/api/categories', undefined, token);
      assert.deepEqual(stored.map(c => c.name).sort(), ['Bánh kẹo', 'Đồ uống <b>']);

      // The search matches without accents.
      await page.fill('.lp-search input', 'do uong');
      await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
      assert.deepEqual(await names(), ['Đồ uống <b>']);

      await page.click('.lp-body tr[data-id]');
      const detail = page.locator('.lp-body tr.detail');
      assert.match(await detail.textContent(), /Tên nhómĐồ uống <b>/);
      await detail.getByRole('button', { name: 'Xóa' }).click();
      const confirm = page.locator('.mask .dlg');
      assert.equal(await confirm.locator('.dlg-t').textContent(), 'Xác nhận');
      assert.equal(await confirm.locator('.dlg-b').textContent(), 'Xóa dữ liệu này?');
      await confirm.getByRole('button', { name: 'Xóa' }).click();
      await page.waitForSelector('.toast.ok:text-is("Đã xóa")');
      await page.fill('.lp-search input', '');
      await page.waitForFunction(() => document.querySelectorAll('.lp-body tr[data-id]').length === 1);
      assert.deepEqual(await names(), ['Bánh kẹo']);
      const left = await apiCall('GET', '/api/categories', undefined, token);
      assert.deepEqual(left.map(c => c.name), ['Bánh kẹo']);
    });
  });

  test('a screen left before its data came does not draw over the screen picked next', async () => {
    await withPage(async page => {
      // The dashboard's figures come only once the next screen is drawn.
      let release, asked;
      const held = new Promise(r => { release = r; });
      const dashboardAsked = new Promise(r => { asked = r; });
      await page.route('**/api/dashboard?*', async route => {
        asked();
        await held;
        await route.continue();
      });
      await backOffice(page);
      await dashboardAsked;
      const left = await page.$('#view');
      await openCategories(page, '/t-late');
      await page.waitForSelector('.lp-body table');
      release();
      // The dashboard draws once its figures come, into the screen left.
      await page.waitForFunction(v => v.querySelector('.dash') !== null, left);
      assert.equal(await page.locator('#view .lp-body table').count(), 1);
      assert.equal(await page.locator('.dash').count(), 0);
      assert.equal(addressOf(page), '/#/t-late');
    });
  });

  test('a dialog stack closes one level per Escape, and the key goes no further', async () => {
    await withPage(async page => {
      await backOffice(page);
      await page.evaluate(() => {
        window.keys = [];
        window.closedTitles = [];
        document.addEventListener('keydown', e => window.keys.push(e.key));
        modal({ title: 'Một', body: html`<input id="one">`, onClose: () => window.closedTitles.push('Một') });
        modal({
          title: 'Hai', body: html`<input type="checkbox"><input id="two">`, onClose: () => window.closedTitles.push('Hai'),
        });
      });
      const titles = () => page.$$eval('.mask .dlg-t', ts => ts.map(t => t.textContent));
      assert.deepEqual(await titles(), ['Một', 'Hai']);
      // The first field that is not a check box gets the focus.
      await page.waitForFunction(() => document.activeElement.id === 'two');
      // Unless a field of the dialog had it first: a quick click or scan
      // stays where it went.
      const kept = await page.evaluate(async () => {
        const d = modal({ title: 'Ba', body: html`<input id="first"><input id="second">` });
        d.body.querySelector('#second').focus();
        await new Promise(r => setTimeout(r, 150));
        const id = document.activeElement.id;
        d.close();
        return id;
      });
      assert.equal(kept, 'second');
      await page.keyboard.press('Escape');
      assert.deepEqual(await titles(), ['Một']);
      await page.keyboard.press('Escape');
      assert.deepEqual(await titles(), []);
      assert.deepEqual(await page.evaluate(() => window.closedTitles), ['Hai', 'Một']);
      assert.deepEqual(await page.evaluate(() => window.keys), []);
      // Without a dialog the key reaches the page.
      await page.keyboard.press('Escape');
      assert.deepEqual(await page.evaluate(() => window.keys), ['Escape']);
    });
  });

  test('a dialog shows a plain text as text; only markup made by html is markup', async () => {
    await withPage(async page => {
      await backOffice(page);
      const shown = await page.evaluate(async () => {
        const plain = modal({ title: '<b>Tên</b> & co', body: '<img src="/khong-co.png" onerror="window.ran = 1"><i>x</i>' });
        const out = { title: $('.dlg-t', plain.el).textContent, body: plain.body.textContent,
          elements: $$('.dlg-t *, .dlg-b *', plain.el).length };
        plain.close();
        const made = modal({ title: html`<b>${'<i>tên</i>'}</b>`, body: html`<i>${'a < b'}</i>` });
        out.made = [$('.dlg-t b', made.el).textContent, $('.dlg-b i', made.el).textContent];
        made.close();
        await new Promise(r => setTimeout(r, 100));
        out.ran = window.ran === 1;
        return out;
      });
      assert.deepEqual(shown, { title: '<b>Tên</b> & co', body: '<img src="/khong-co.png" onerror="window.ran = 1"><i>x</i>',
        elements: 0, made: ['<i>tên</i>', 'a < b'], ran: false });
    });
  });

  test('an import, a picture upload and a download go through api()', async () => {
    await withPage(async page => {
      await backOffice(page);
      await page.evaluate(() => importDialog('products', 'hàng hóa', () => { window.imported = true; }));
      const dialog = page.locator('.mask .dlg', { hasText: 'Nhập hàng hóa từ file' });
      await dialog.locator('input[type=file]').setInputFiles({ name: 'hang.csv', mimeType: 'text/csv',
        buffer: Buffer.from('Mã hàng,Tên hàng,ĐVT,Giá bán\nNK01,Nước khoáng nhập,Chai,9000\n') });
      await dialog.getByRole('button', { name: 'Nhập' }).click();
      await page.locator('.toast', { hasText: 'Thêm mới 1, cập nhật 0' }).waitFor();
      assert.equal(await page.evaluate(() => window.imported), true);
      const token = await adminToken();
      assert.ok((await apiCall('GET', '/api/products', undefined, token)).some(p => p.code === 'NK01'));

      const url = await page.evaluate(async () => {
        const c = document.createElement('canvas');
        c.width = c.height = 8;
        const blob = await new Promise(r => c.toBlob(r, 'image/png'));
        return uploadImage(new File([blob], 'anh.png', { type: 'image/png' }));
      });
      const picture = await request(env.server.base + url);
      assert.deepEqual([picture.status, picture.headers.get('content-type')], [200, 'image/jpeg']);

      const saved = page.waitForEvent('download');
      await page.evaluate(() => download('/api/export/products?format=csv'));
      const file = await saved;
      assert.match(file.suggestedFilename(), /^products-\d{8}\.csv$/);
      const text = (await import('node:fs')).readFileSync(await file.path(), 'utf8');
      assert.ok(text.includes('NK01'), text);
    });
  });

  test('dialog buttons: a failing action keeps the dialog and the button usable', async () => {
    await withPage(async page => {
      await backOffice(page);
      await page.evaluate(() => {
        window.calls = 0;
        modal({
          title: 'Thử',
          buttons: [
            { text: 'Lỗi', onClick: async () => { window.calls++; throw new Error('Không được'); } },
            { text: 'Giữ', onClick: () => false },
            { text: 'Xong', onClick: () => {} },
          ],
        });
      });
      const dialog = page.locator('.mask .dlg');
      await dialog.getByRole('button', { name: 'Lỗi' }).click();
      await page.waitForSelector('.toast.err:text-is("Không được")');
      assert.equal(await dialog.count(), 1);
      assert.ok(await dialog.getByRole('button', { name: 'Lỗi' }).isEnabled());
      await dialog.getByRole('button', { name: 'Giữ' }).click();
      assert.equal(await dialog.count(), 1);
      await dialog.getByRole('button', { name: 'Xong' }).click();
      assert.equal(await page.locator('.mask').count(), 0);
      assert.equal(await page.evaluate(() => window.calls), 1);
    });
  });

  test('autocomplete: words without accents, keys, and Escape inside a dialog', async () => {
    const token = await adminToken();
    await apiCall('POST', '/api/customers', { name: 'Chị Lan', phone: '0912345678' }, token);
    await withPage(async page => {
      // The catalogue as the product list route gives it.
      await page.route('**/api/products?*', route => route.fulfill({ json: [
        { id: 'm', code: 'ST1', name: 'Sữa tươi 1L', unit: 'hộp', price: 32000, onHand: 12.5, active: true },
        { id: 'a', code: 'ST1B', name: 'Sữa tươi 1L', type: 'alias', baseId: 'm', unit: 'hộp', price: 33000,
          onHand: 12.5, active: true },
        { id: 'x', code: 'BN', name: 'Bánh ngọt', unit: 'cái', price: 5000, active: true },
      ] }));
      await backOffice(page);
      await page.waitForFunction(() => APP.products.length === 3);
      await page.evaluate(() => {
        window.picked = [];
        const d = modal({ title: 'Chọn', body: html`<input id="p"><input id="c">` });
        autocomplete(d.body.querySelector('#p'), {
          source: productSource(), render: p => productRender(p), onPick: p => window.picked.push(p.id), minLen: 1,
        });
        autocomplete(d.body.querySelector('#c'), {
          source: customerSource(), render: customerRender, onPick: c => window.picked.push(c.name), minLen: 1,
        });
      });
      const rows = () => page.$$eval('.ac .ac-row', rs => rs.map(r => r.textContent));
      await page.fill('#p', 'sua tuoi');
      await page.waitForSelector('.ac .ac-row');
      assert.deepEqual(await rows(), ['SSữa tươi 1LST1 · Tồn: 12,5 hộp32.000',
        'SSữa tươi 1LST1B · tên bán khác của Sữa tươi 1L · Tồn: 12,5 hộp33.000']);
      // Escape closes the list, not the dialog; arrow down opens it again.
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.ac').count(), 0);
      assert.equal(await page.locator('.mask').count(), 1);
      await page.keyboard.press('ArrowDown');
      await page.waitForSelector('.ac .ac-row.on');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Enter');
      assert.equal(await page.locator('.ac').count(), 0);
      assert.deepEqual(await page.evaluate(() => window.picked), ['a']);
      await page.fill('#p', 'khong co');
      await page.waitForSelector('.ac .ac-empty:text-is("Không tìm thấy kết quả")');

      // Part of a phone number finds the customer.
      await page.fill('#c', '2345');
      await page.waitForSelector('.ac .ac-row');
      assert.match((await rows())[0], /Chị Lan.*0912345678/);
      await page.keyboard.press('Enter');
      assert.deepEqual(await page.evaluate(() => window.picked), ['a', 'Chị Lan']);
      await page.keyboard.press('Escape');
      assert.equal(await page.locator('.mask').count(), 0);
    });
  });

  test('money inputs group digits as typed and read back as numbers', async () => {
    await withPage(async page => {
      await backOffice(page);
      await page.evaluate(() => {
        window.fields = [
          { k: 'amount', label: 'Số tiền', type: 'money' },
          { k: 'debt', label: 'Nợ', type: 'money' },
          { k: 'zero', label: 'Không', type: 'money' },
          { k: 'kind', label: 'Loại', type: 'select', options: [['1', 'Một'], ['2', 'Hai']] },
        ];
        window.form = buildForm(window.fields, { debt: 2500000, zero: 0, kind: 2 });
        modal({ title: 'Tiền', body: window.form });
      });
      const amount = page.locator('input[data-k="amount"]');
      assert.equal(await page.inputValue('input[data-k="debt"]'), '2.500.000');
      assert.equal(await page.inputValue('input[data-k="zero"]'), '');
      // A select whose stored value is the number 2 selects the option "2".
      assert.equal(await page.inputValue('select[data-k="kind"]'), '2');

      await amount.click();
      await page.keyboard.type('1234567');
      assert.equal(await amount.inputValue(), '1.234.567');
      assert.deepEqual(await amount.evaluate(i => [i.selectionStart, i.selectionEnd]), [9, 9]);
      // Typing in the middle keeps the caret's distance from the end.
      await amount.evaluate(i => i.setSelectionRange(3, 3));
      await page.keyboard.type('9');
      assert.equal(await amount.inputValue(), '12.934.567');
      assert.deepEqual(await amount.evaluate(i => [i.selectionStart, i.selectionEnd]), [4, 4]);
      assert.equal(await page.evaluate(() => formData(window.form, window.fields).amount), 12934567);

      // Focusing selects all, so typing replaces; a leading minus is kept.
      const debt = page.locator('input[data-k="debt"]');
      await debt.focus();
      assert.deepEqual(await debt.evaluate(i => [i.selectionStart, i.selectionEnd]), [0, 9]);
      await page.keyboard.type('-');
      assert.equal(await debt.inputValue(), '-');
      await page.keyboard.type('50000');
      assert.equal(await debt.inputValue(), '-50.000');
      assert.deepEqual(await page.evaluate(() => formData(window.form, window.fields)),
        { amount: 12934567, debt: -50000, zero: 0, kind: '2' });
    });
  });
});

describe('expired session', () => {
  // Addresses of the login page that the page asked for.
  const loginVisits = page => {
    const seen = [];
    page.on('request', r => {
      const u = new URL(r.url());
      if (u.pathname === '/login.html') seen.push(u.search);
    });
    return seen;
  };
  const settle = page => page.evaluate(() => new Promise(r => setTimeout(r, 300)));

  test('at start-up only the status 401 goes to the login page, whatever the message says', async () => {
    const cases = [
      [401, 'Phiên làm việc đã hết hạn', true],
      [400, 'Vui lòng đăng nhập', false],
      [403, 'Tài khoản này cần đăng nhập lại', false],
    ];
    for (const [status, error, toLogin] of cases) {
      await withPage(async page => {
        await page.route('**/api/me', route => route.fulfill({ status, json: { error } }));
        const visits = loginVisits(page);
        await page.goto(env.server.base + '/#/invoices?q=HD1');
        if (toLogin) {
          await page.waitForURL(u => u.pathname === '/login.html');
          assert.deepEqual(visits, ['?next=%2F%23%2Finvoices%3Fq%3DHD1']);
          return;
        }
        await page.waitForSelector(`.toast.err:text-is("${error}")`);
        assert.equal(await page.textContent('#app'), error);
        await settle(page);
        assert.deepEqual(visits, [], `${status} ${error}`);
        assert.equal(addressOf(page), '/#/invoices?q=HD1');
      });
    }
  });

  test('a download, an import and a picture upload with an ended session go to the login page', async () => {
    const cases = [
      // Not awaited in the page: the way to the login page ends its script.
      ['a download', async page => page.evaluate(() => { download('/api/export/products?format=xlsx'); })],
      ['an import', async page => {
        await page.evaluate(() => importDialog('customers', 'khách hàng'));
        const dialog = page.locator('.mask .dlg');
        await dialog.locator('input[type=file]').setInputFiles({ name: 'k.csv', mimeType: 'text/csv',
          buffer: Buffer.from('Tên khách hàng\nChị Hằng\n') });
        await dialog.getByRole('button', { name: 'Nhập' }).click();
      }],
      ['a picture upload', async page => page.evaluate(async () => {
        const c = document.createElement('canvas');
        c.width = c.height = 8;
        const blob = await new Promise(r => c.toBlob(r, 'image/png'));
        uploadImage(new File([blob], 'anh.png', { type: 'image/png' })).catch(() => null);
      })],
    ];
    for (const [what, act] of cases) {
      await withPage(async page => {
        // The screens' own calls end before the session does: one of them
        // answered 401 would go to the login page before the call tested.
        let inFlight = 0;
        page.on('request', () => inFlight++);
        page.on('requestfinished', () => inFlight--);
        page.on('requestfailed', () => inFlight--);
        await backOffice(page);
        await page.evaluate(() => { location.hash = '#/products'; });
        await page.waitForSelector('.lp-body table');
        while (inFlight > 0) await new Promise(r => setTimeout(r, 20));
        await apiCall('POST', '/api/logout', {}, await page.evaluate(() => localStorage.getItem('qmt_tk')));
        const visits = loginVisits(page);
        await Promise.all([page.waitForURL(u => u.pathname === '/login.html'), act(page)]);
        assert.deepEqual(visits, ['?next=%2F%23%2Fproducts'], what);
      });
    }
  });

  test('a session that ends on the server sends the next call to the login page with the way back', async () => {
    await withPage(async page => {
      await backOffice(page);
      await openCategories(page, '/t-cat');
      await page.waitForSelector('.lp-body table');
      await page.getByRole('button', { name: 'Thêm mới' }).click();
      const dialog = page.locator('.mask .dlg');
      await dialog.locator('input[data-k="name"]').fill('Sau phiên');
      const visits = loginVisits(page);

      // A refusal whose text speaks of logging in is an error like any other.
      await page.route('**/api/categories', route => (route.request().method() === 'POST'
        ? route.fulfill({ status: 400, json: { error: 'Vui lòng đăng nhập' } }) : route.continue()), { times: 1 });
      await dialog.getByRole('button', { name: 'Lưu' }).click();
      await page.waitForSelector('.toast.err:text-is("Vui lòng đăng nhập")');
      await settle(page);
      assert.deepEqual(visits, []);
      assert.equal(addressOf(page), '/#/t-cat');
      assert.equal(await dialog.count(), 1);

      // Logged out elsewhere: the server itself answers 401.
      const token = await page.evaluate(() => localStorage.getItem('qmt_tk'));
      await apiCall('POST', '/api/logout', {}, token);
      await Promise.all([page.waitForURL(u => u.pathname === '/login.html'),
        dialog.getByRole('button', { name: 'Lưu' }).click()]);
      assert.deepEqual(visits, ['?next=%2F%23%2Ft-cat']);
      const stored = await apiCall('GET', '/api/categories', undefined, await adminToken());
      assert.ok(!stored.some(c => c.name === 'Sau phiên'));
    });
  });
});

describe('shared sales dialogs', () => {
  // A customer who owes an opening debt falling due long after any reminder
  // window, so that no page of these tests opens the reminders by itself.
  async function owingCustomer(name, phone, debt) {
    const token = await adminToken();
    return apiCall('POST', '/api/customers', { name, phone, openingDebt: debt, openingDue: '2099-01-01' }, token);
  }

  test('serial picking: search, Enter, ticks kept through the filter, Xong and Escape', async () => {
    await withPage(async page => {
      await backOffice(page);
      await page.evaluate(() => {
        window.pool = [{ serial: 'SN-001', purchaseCode: 'PN000007' }, { serial: 'SN-002', invoiceCode: 'HD000003' },
          'IMEI-9', { serial: 'AB-77' }];
        serialPicker({ id: 'x', name: 'Máy <A>' }, 2, ['IMEI-9'], 'in', window.pool).then(v => { window.got = v; });
      });
      const dialog = page.locator('.mask .dlg');
      assert.equal(await dialog.locator('.dlg-t').textContent(), 'Chọn Serial/IMEI - Máy <A>');
      assert.equal(await dialog.evaluate(d => d.style.width), '520px');
      assert.equal(await dialog.locator('.sp-n').textContent(), 'Đã chọn 1/2');
      const shown = () => dialog.locator('.sp-list label').evaluateAll(ls => ls.map(l => l.textContent.trim()
        .replace(/\s+/g, ' ') + (l.querySelector('input').checked ? ' ✓' : '')));
      assert.deepEqual(await shown(), ['SN-001 PN000007', 'SN-002 HD000003', 'IMEI-9 ✓', 'AB-77']);

      await dialog.locator('.sp-q').fill('ab');
      assert.deepEqual(await shown(), ['AB-77']);
      await dialog.locator('.sp-list input').check();
      await dialog.locator('.sp-q').fill('');
      assert.deepEqual(await shown(), ['SN-001 PN000007', 'SN-002 HD000003', 'IMEI-9 ✓', 'AB-77 ✓']);
      // Enter ticks the serial typed, whatever its case, and clears the search.
      await dialog.locator('.sp-q').fill('sn-002');
      await dialog.locator('.sp-q').press('Enter');
      assert.equal(await dialog.locator('.sp-q').inputValue(), '');
      assert.equal(await dialog.locator('.sp-n').textContent(), 'Đã chọn 3/2');
      await dialog.locator('.sp-q').fill('SN-404');
      await dialog.locator('.sp-q').press('Enter');
      await page.waitForSelector('.toast.err:text-is("Không tìm thấy SN-404")');
      await dialog.getByRole('button', { name: 'Xong' }).click();
      await page.waitForFunction(() => window.got !== undefined);
      assert.deepEqual(await page.evaluate(() => window.got), ['IMEI-9', 'AB-77', 'SN-002']);

      // Closed without Xong: nothing; an empty pool says so.
      for (const [status, empty] of [['in', 'Không còn Serial/IMEI nào trong kho chi nhánh này'],
        ['sold', 'Không còn Serial/IMEI nào']]) {
        await page.evaluate(s => {
          window.got = 'open';
          serialPicker({ id: 'x', name: 'Máy' }, 0, [], s, []).then(v => { window.got = v; });
        }, status);
        assert.equal(await dialog.locator('.sp-list').textContent(), empty);
        assert.equal(await dialog.locator('.sp-n').textContent(), 'Đã chọn 0');
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => window.got !== 'open');
        assert.equal(await page.evaluate(() => window.got), undefined);
      }
    });
  });

  test('debt collection files a receipt through the customer payment route', async () => {
    const c = await owingCustomer('Chị Thu <Nợ>', '0912 000 111', 500000);
    await withPage(async page => {
      await backOffice(page);
      await page.evaluate(async id => {
        const row = (await customers(true)).find(x => x.id === id);
        payDebtDialog(row, e => { window.paid = e; });
      }, c.id);
      const dialog = page.locator('.mask .dlg');
      assert.equal(await dialog.locator('.dlg-t').textContent(), 'Thu nợ khách hàng');
      assert.equal(await dialog.evaluate(d => d.style.width), '560px');
      const table = await dialog.locator('tbody tr').evaluateAll(rs => rs.map(r => [...r.cells]
        .map(td => td.textContent.trim()).join(' | ')));
      assert.deepEqual(table, ['Khoản công ty (có HĐ VAT - thu vào tài khoản công ty) | 0',
        'Khoản tiền mặt | 500.000', 'Tổng nợ | 500.000']);
      const amount = dialog.locator('input[data-k="amount"]');
      assert.equal(await amount.inputValue(), '500.000');
      assert.equal(await dialog.locator('input[data-k="time"]').inputValue(),
        await page.evaluate(() => ymd()));
      // The amount follows the part chosen.
      await dialog.locator('select[data-k="part"]').selectOption('company');
      assert.equal(await amount.inputValue(), '0');
      await dialog.locator('select[data-k="part"]').selectOption('cash');
      assert.equal(await amount.inputValue(), '500.000');
      await amount.fill('200000');
      await dialog.locator('select[data-k="method"]').selectOption('bank');
      await dialog.locator('input[data-k="note"]').fill('thu tại quầy');
      await dialog.getByRole('button', { name: 'Tạo phiếu thu' }).click();
      await page.waitForFunction(() => window.paid);
      const entry = await page.evaluate(() => window.paid);
      assert.match(entry.code, /^PT\d{6}$/);
      await page.waitForSelector(`.toast.ok:text-is("Đã tạo phiếu thu ${entry.code}")`);
      assert.equal(await page.locator('.mask').count(), 0);
      assert.equal(entry.amount, 200000);
      assert.equal(entry.method, 'bank');
      assert.equal(entry.note, 'thu tại quầy');
    });
    const rows = await apiCall('GET', '/api/customers-list', undefined, await adminToken());
    assert.equal(rows.find(x => x.id === c.id).debt, 300000);
  });

  test('debt message: the opening debt item, copying, and SMS without a phone', async () => {
    const withPhone = await owingCustomer('Anh Tư', '0909-123-456', 750000);
    const noPhone = await owingCustomer('Cô Năm', '', 120000);
    await withPage(async page => {
      await backOffice(page);
      await page.evaluate(() => { APP.settings.debtMsg = '{ten}: {chitiet} | {tongno} | {han}'; });
      await page.evaluate(async id => sendDebtMessage((await customers(true)).find(x => x.id === id)), withPhone.id);
      const dialog = page.locator('.mask .dlg');
      assert.equal(await dialog.locator('.dlg-t').textContent(), 'Nhắc nợ Anh Tư - 0909123456');
      assert.equal(await dialog.locator('textarea').inputValue(),
        'Anh Tư: Nợ đầu kỳ 750.000đ hạn 01/01/2099 | 750.000 | 01/01/2099');
      await dialog.getByRole('button', { name: 'Sao chép' }).click();
      await page.waitForSelector('.toast.ok:text-is("Đã sao chép")');
      assert.equal(await dialog.count(), 1);
      await dialog.locator('.dlg-f').getByRole('button', { name: 'Đóng' }).click();
      assert.equal(await page.locator('.mask').count(), 0);

      await page.evaluate(async id => sendDebtMessage((await customers(true)).find(x => x.id === id)), noPhone.id);
      assert.equal(await dialog.locator('.dlg-t').textContent(), 'Nhắc nợ Cô Năm');
      for (const button of ['SMS', 'Zalo']) {
        await dialog.getByRole('button', { name: button }).click();
        await page.waitForSelector('.toast.err:text-is("Khách chưa có số điện thoại")');
        assert.equal(await dialog.count(), 1);
      }
    });
  });

  test('a customer return posted from the return dialog', async () => {
    const token = await adminToken();
    const p = await apiCall('POST', '/api/products',
      { code: 'RT-01', name: 'Ấm <trà>', type: 'normal', unit: 'Cái', price: 100000, active: true }, token);
    await apiCall('POST', '/api/purchases', { branchId: 'CN1', lines: [{ productId: p.id, qty: 5, price: 60000 }],
      paid: 300000 }, token);
    const inv = await apiCall('POST', '/api/invoices', { branchId: 'CN1',
      lines: [{ productId: p.id, qty: 2, rate: 1, price: 100000, listPrice: 100000 }], payCash: 200000 }, token);
    await withPage(async page => {
      await backOffice(page);
      await page.evaluate(id => returnDialog({ id }, r => { window.returned = r; }), inv.id);
      const dialog = page.locator('.mask .dlg');
      assert.equal(await dialog.locator('.dlg-t').textContent(), 'Trả hàng / ' + inv.code);
      assert.equal(await dialog.evaluate(d => d.style.width), '900px');
      assert.match(await dialog.locator('.dlg-b > div > div').first().textContent(), /Khách: Khách lẻ$/);
      await dialog.getByRole('button', { name: 'Trả hàng' }).click();
      await page.waitForSelector('.toast.err:text-is("Chưa nhập số lượng trả")');
      // A quantity above what is left is held to it.
      await dialog.locator('.rt-q').fill('5');
      assert.equal(await dialog.locator('.rt-q').inputValue(), '2');
      await dialog.locator('.rt-q').fill('1');
      assert.equal(await dialog.locator('.rt-total').textContent(), '100.000');
      await dialog.locator('.rt-fee').fill('10000');
      assert.equal(await dialog.locator('.rt-total').textContent(), '90.000');
      await dialog.locator('.rt-note').fill('khách đổi ý');
      await dialog.getByRole('button', { name: 'Trả hàng' }).click();
      await page.waitForFunction(() => window.returned);
      const ret = await page.evaluate(() => window.returned);
      await page.waitForSelector(`.toast.ok:text-is("Đã tạo phiếu trả ${ret.code}. Trả khách 90.000")`);
      assert.equal(await page.locator('.mask').count(), 0);
      assert.equal(ret.total, 90000);
      assert.equal(ret.note, 'khách đổi ý');
    });
  });

  test('returning from a cancelled invoice is refused before the dialog opens', async () => {
    await withPage(async page => {
      await page.route('**/api/invoices/hd-x', route => route.fulfill({ json: { id: 'hd-x', status: 'cancelled' } }));
      await backOffice(page);
      await page.evaluate(() => returnDialog({ id: 'hd-x' }));
      await page.waitForSelector('.toast.err:text-is("Hóa đơn đã hủy")');
      assert.equal(await page.locator('.mask').count(), 0);
    });
  });

  test('the reminders: nothing when none is due unless asked', async () => {
    await withPage(async page => {
      await backOffice(page);
      await page.evaluate(() => showReminders(false));
      assert.equal(await page.locator('.mask').count(), 0);
      await page.click('#remindBtn');
      await page.waitForSelector('.toast.ok:text-is("Không có khoản nợ hay hàng hóa nào cần nhắc")');
    });
  });

  test('the reminders open by themselves with every list, and lead to the message and the payment', async () => {
    const c = await owingCustomer('Chị Lan', '0901 222 333', 30000);
    const debt = (partner, code, due, days, company, cash, id = c.id) => ({
      kind: 'customer', id, partner, phone: '0901', refId: code, code, date: '2026-01-02', due, days, company, cash,
      remain: company + cash,
    });
    const reply = {
      remindDays: 3,
      customers: [debt('Chị Lan', 'HD000001', '2026-01-10', 5, 10000, 20000), debt('Anh Hai', 'Nợ đầu kỳ', '2026-01-15',
        0, 0, 5000, 'k2'), debt('Cô Ba', 'HD000009', '2026-01-17', -2, 0, 5000, 'k3')],
      suppliers: [{ kind: 'supplier', id: 's1', partner: 'NCC A', phone: '', refId: 'p1', code: 'PN000001',
        date: '2026-01-01', due: '2026-01-14', days: 1, company: 0, cash: 7000, remain: 7000 }],
      expiring: [{ product: 'Sữa', code: 'SP1', batch: 'L1', expiry: '2026-01-12', days: -3, qty: 5, branch: 'Kho A' },
        { product: 'Bánh', code: 'SP2', batch: 'L2', expiry: '2026-01-25', days: 10, qty: 2.5, branch: '' }],
      lowStock: [{ id: 'p2', code: 'SP3', name: 'Kẹo', stock: 1, min: 5 }],
    };
    await withPage(async page => {
      await page.route('**/api/reminders', route => route.fulfill({ json: reply }));
      await backOffice(page);
      const dialog = page.locator('.mask .dlg');
      await dialog.waitFor();
      assert.equal(await dialog.locator('.dlg-t').textContent(), 'Nhắc công nợ & hàng hóa');
      assert.equal(await dialog.evaluate(d => d.style.width), '980px');
      assert.deepEqual(await dialog.locator('h3').allTextContents(), [
        'Khách hàng quá hạn / sắp đến hạn trong 3 ngày (3 khoản - 40.000đ)',
        'Nợ phải trả nhà cung cấp đến hạn (7.000đ)', 'Hàng sắp hết hạn sử dụng', 'Hàng dưới định mức tồn']);
      assert.deepEqual(await dialog.locator('.tag').allTextContents(), ['Quá hạn 5 ngày', 'Đến hạn hôm nay',
        'Còn 2 ngày', 'Quá hạn 1 ngày', 'Đã hết hạn', 'còn 10 ngày']);
      const redRows = await dialog.locator('tbody tr.red').evaluateAll(rs => rs.map(r => r.cells[0].textContent));
      assert.deepEqual(redRows, ['Chị Lan0901', 'NCC A', 'SP1 - Sữa']);
      assert.equal(await dialog.locator('a[data-pay]').count(), 3);

      await dialog.locator(`a[data-msg="${c.id}"]`).click();
      const message = page.locator('.mask .dlg', { hasText: 'Nhắc nợ Chị Lan' });
      await message.waitFor();
      assert.equal(await message.locator('.dlg-t').textContent(), 'Nhắc nợ Chị Lan - 0901222333');
      await message.locator('.dlg-f').getByRole('button', { name: 'Đóng' }).click();

      await dialog.locator(`a[data-pay="${c.id}"]`).click();
      const pay = page.locator('.mask .dlg', { hasText: 'Thu nợ khách hàng' });
      await pay.waitFor();
      assert.equal(await page.locator('.mask').count(), 1);
      assert.equal(await pay.locator('input[data-k="amount"]').inputValue(), '30.000');
    });
  });
});
