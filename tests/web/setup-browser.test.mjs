// The setup page in a real browser, against copies of the built server: a
// second machine made a client of the first from a discovered or typed
// address, the way back through the client's "Đổi máy chủ", and the switch
// to server mode. The LAN search is answered by the test inside the
// browser: a search on this machine's real network is never sent.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { freePort, launchBrowser, request, startServer, withPage } from './server.mjs';

const adminPassword = 'pw-' + randomBytes(6).toString('hex');

let main; // the shop's server
let browser;
const others = [];

before(async () => {
  main = await startServer(adminPassword);
  browser = await launchBrowser();
});

after(async () => {
  if (browser) await browser.close();
  for (const s of [main, ...others]) if (s) await s.stop();
});

async function another(options) {
  const s = await startServer(adminPassword, options);
  others.push(s);
  return s;
}

// Answers the page's LAN search with servers; counts the searches.
async function fakeSearch(page, servers) {
  const searches = { count: 0 };
  await page.route('**/api/setup/discover', route => {
    searches.count++;
    return route.fulfill({ json: servers });
  });
  return searches;
}

const whoami = async s => (await request(s.base + '/api/whoami')).json();

async function until(f) {
  for (const end = Date.now() + 10000; !f(); await new Promise(r => setTimeout(r, 20))) {
    if (Date.now() > end) throw new Error('waited in vain');
  }
}

describe('setup page', () => {
  test('a second server becomes a client of the first from a found server, and a server again', async () => {
    const second = await another({ setup: true });
    await withPage(browser, async page => {
      const dialogs = [];
      page.on('dialog', d => { dialogs.push(d.message()); d.accept(); });
      const searches = await fakeSearch(page, [
        { url: main.base, shop: 'Cửa hàng <i>Lan</i>', host: 'quay-1', version: '2.3.1' },
        { url: 'http://10.0.0.9:8899', shop: '', host: 'kho', version: '2.3.1' },
      ]);
      // The app pages send a machine without a choice to the setup page.
      await page.goto(second.base + '/pos');
      await page.waitForURL(second.base + '/setup.html');
      assert.equal(await page.title(), 'Kết nối - Vorda Bán Lẻ');
      assert.equal(await page.textContent('#sub'), 'Chọn cách dùng máy này');
      // Not a server and no failure: the search starts by itself.
      const found = page.locator('#found button');
      await found.first().waitFor();
      assert.equal(searches.count, 1);
      assert.deepEqual(await found.allInnerTexts(), [
        `Cửa hàng <i>Lan</i>\nquay-1 · ${main.base} · v2.3.1`,
        'Cửa hàng\nkho · http://10.0.0.9:8899 · v2.3.1',
      ]);
      assert.equal(await page.locator('#found i').count(), 0, 'network text is shown as text');

      await Promise.all([page.waitForURL(u => u.origin === main.base && u.pathname === '/login.html'),
        found.first().click()]);
      assert.deepEqual(dialogs, [], 'a machine in setup mode is not asked');
      assert.equal((await whoami(second)).mode, 'client');
      // The server's pages remember the client's own port and offer the way
      // back to its setup page.
      assert.equal(await page.evaluate(() => localStorage.getItem('qmt_maycon')), String(second.port));
      await Promise.all([page.waitForURL(second.base + '/setup.html'), page.click('#changeServer')]);
      await page.waitForFunction(() => document.querySelector('#sub').textContent.startsWith('Đang là'));
      assert.equal(await page.textContent('#sub'), 'Đang là máy con của ' + main.base);
      assert.equal(await page.inputValue('#addr'), main.base.replace('http://', ''));
      assert.equal(await page.textContent('#serverBtn'), 'Dùng máy này làm máy chủ');

      await Promise.all([page.waitForURL(second.base + '/login.html'), page.click('#serverBtn')]);
      assert.deepEqual(dialogs, ['Chuyển máy này thành máy chủ? Máy này bắt đầu một dữ liệu bán hàng mới ' +
        `(không phải dữ liệu của máy chủ ${main.base}).`]);
      assert.equal((await whoami(second)).mode, 'server');
      const res = await request(second.base + '/api/products');
      assert.equal(res.status, 401, 'the API is open: it asks for a login');
    });
  });

  test('a typed address is checked; a failed connection is told and tried again', async () => {
    const closed = await freePort();
    const lost = `http://127.0.0.1:${closed}`;
    const third = await another({ setup: true, config: JSON.stringify({ mode: 'client', server: lost }) });
    await withPage(browser, async page => {
      const searches = await fakeSearch(page, []);
      await page.goto(third.base + '/setup.html?loi=1');
      await page.locator('#alert b').waitFor();
      assert.equal(await page.textContent('#alert b'), `Không kết nối được máy chủ ${lost}.`);
      assert.match(await page.textContent('#alert'), /rồi bấm Thử lại\. Máy chủ đổi địa chỉ thì bấm "Tìm máy chủ trong mạng"\./);
      assert.equal(await page.inputValue('#addr'), `127.0.0.1:${closed}`);
      assert.equal(searches.count, 0, 'no search of its own after a failure');

      await page.click('#retry');
      await page.waitForFunction(() => document.querySelector('#clientErr').textContent.startsWith('Không kết nối được'));
      assert.equal(await page.textContent('#clientErr'),
        `Không kết nối được ${lost}. Kiểm tra máy chủ đã bật phần mềm và cùng mạng WiFi/LAN.`);

      await page.fill('#addr', 'http://');
      await page.press('#addr', 'Enter');
      await page.waitForFunction(() => document.querySelector('#clientErr').textContent === 'Địa chỉ máy chủ không hợp lệ');

      await page.click('#findBtn');
      await page.waitForFunction(() => document.querySelector('#found').textContent.startsWith('Không thấy máy chủ nào.'));
      assert.equal(searches.count, 1);
      assert.equal(await page.textContent('#clientErr'), '');

      await page.fill('#addr', main.base.replace('http://', ''));
      await Promise.all([page.waitForURL(u => u.origin === main.base && u.pathname === '/login.html'),
        page.click('#connectBtn')]);
      assert.equal(await page.evaluate(() => localStorage.getItem('qmt_maycon')), String(third.port));
      assert.equal((await whoami(third)).mode, 'client');
    });
  });

  test('on a server the server button opens the login page; connecting elsewhere asks first', async () => {
    await withPage(browser, async page => {
      const dialogs = [];
      page.on('dialog', d => { dialogs.push(d.message()); d.dismiss(); });
      const searches = await fakeSearch(page, []);
      await page.goto(main.base + '/setup.html');
      await page.waitForFunction(() => document.querySelector('#sub').textContent === 'Máy này đang là máy chủ');
      assert.equal(await page.textContent('#serverBtn'), 'Vào phần mềm');
      assert.equal(await page.textContent('#serverNote'), 'Máy này đang có dữ liệu bán hàng.');
      assert.equal(searches.count, 0);

      await page.fill('#addr', '127.0.0.1:1');
      await page.click('#connectBtn');
      await until(() => dialogs.length > 0);
      assert.match(dialogs[0], /^Máy này đang là máy chủ\. Chuyển thành máy con/);
      assert.equal(await page.textContent('#clientErr'), '', 'cancelled: nothing sent');
      assert.equal((await whoami(main)).mode, 'server');

      await Promise.all([page.waitForURL(main.base + '/login.html'), page.click('#serverBtn')]);
      assert.equal(dialogs.length, 1, 'no question on the way in');
    });
  });
});
