// The front-end in a real browser: the built server with a fresh data folder,
// driven through headless Chromium.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { launchBrowser, startServer, withPage as sharedWithPage } from './server.mjs';

const adminPassword = 'pw-' + randomBytes(6).toString('hex');

let server;
let browser;

before(async () => {
  server = await startServer(adminPassword);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.stop();
});

// A fresh browser profile for each test: its own storage and cookies.
const withPage = f => sharedWithPage(browser, f);

const apiCall = (method, url, body, token) => server.call(method, url, body, token);

async function adminToken() {
  return (await apiCall('POST', '/api/login', { username: 'admin', password: adminPassword })).token;
}

async function login(page, username, password, button = 'Quản lý', next) {
  await page.goto(server.base + '/login.html' + (next === undefined ? '' : '?next=' + encodeURIComponent(next)));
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
  assert.equal(u.origin, server.base);
  return u.pathname + u.search + u.hash;
};

describe('login', () => {
  test('a page without a token goes to the login page with the way back', async () => {
    await withPage(async page => {
      await page.goto(server.base + '/#/invoices?q=HD1');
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
      await page.goto(server.base + '/dang-nhap?next=%2F%23%2Finvoices');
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
        await page.goto(server.base + '/');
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

  test('a dialog stack closes one level per Escape, and the key goes no further', async () => {
    await withPage(async page => {
      await backOffice(page);
      await page.evaluate(() => {
        window.keys = [];
        window.closedTitles = [];
        document.addEventListener('keydown', e => window.keys.push(e.key));
        modal({ title: 'Một', body: '<input id="one">', onClose: () => window.closedTitles.push('Một') });
        modal({
          title: 'Hai', body: '<input type="checkbox"><input id="two">', onClose: () => window.closedTitles.push('Hai'),
        });
      });
      const titles = () => page.$$eval('.mask .dlg-t', ts => ts.map(t => t.textContent));
      assert.deepEqual(await titles(), ['Một', 'Hai']);
      // The first field that is not a check box gets the focus.
      await page.waitForFunction(() => document.activeElement.id === 'two');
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
        const d = modal({ title: 'Chọn', body: '<input id="p"><input id="c">' });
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
        await page.goto(server.base + '/#/invoices?q=HD1');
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
