// The POS page in a real browser keeps the product list and the page's
// files and, at a reload, asks whether they changed: an unchanged list
// comes back as 304 and costs no body; a changed one is taken again.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loginAtPOS, posServerForFile, scan, withPage } from './server.mjs';

const env = posServerForFile(['pos'], {}, async () => {
  // Enough products for the list to be sent compressed, as several chunks
  // each compressed against the ones before it.
  for (let i = 0; i < 200; i++) {
    await env.call('POST', '/api/products', {
      type: 'normal', active: true, code: 'SP' + String(i).padStart(3, '0'), name: 'Hàng số ' + i, unit: 'Cái',
      price: 10000 + i,
    });
  }
});

// Every reply the page received from the network, with the status and
// headers that came over the wire (a revalidated reply that the page reads
// as 200 from the cache shows its 304 here).
async function watchNetwork(page) {
  const seen = [];
  const paths = new Map();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  cdp.on('Network.requestWillBeSent', e => paths.set(e.requestId, new URL(e.request.url).pathname));
  cdp.on('Network.responseReceivedExtraInfo', e => {
    const header = name => Object.entries(e.headers).find(([k]) => k.toLowerCase() === name)?.[1] || '';
    // The request's own event may come after this one.
    seen.push({ get path() { return paths.get(e.requestId); }, status: e.statusCode,
      encoding: header('content-encoding') });
  });
  return seen;
}

async function reloadAndWaitForList(page) {
  await Promise.all([
    page.waitForResponse(r => new URL(r.url()).pathname === '/api/products'),
    page.reload(),
  ]);
  await page.waitForSelector('#posSearch');
}

test('a reload of the POS revalidates an unchanged product list and takes a changed one', async () => {
  await withPage(env.browser, async page => {
    await page.addInitScript(() => localStorage.setItem('qmt_pos_print', '0'));
    const seen = await watchNetwork(page);
    await loginAtPOS(page, env.server.base, env.cashier);
    const lists = () => seen.filter(s => s.path === '/api/products');
    assert.deepEqual([lists()[0].status, lists()[0].encoding], [200, 'gzip']);

    seen.length = 0;
    await reloadAndWaitForList(page);
    assert.ok(lists().length > 0 && lists().every(s => s.status === 304), JSON.stringify(seen.map(x => [x.path, x.status])));
    // The page's scripts were revalidated too.
    assert.ok(seen.some(s => s.path === '/js/common.js' && s.status === 304), JSON.stringify(seen.map(x => [x.path, x.status])));
    // The kept list still serves the till.
    await scan(page, 'SP007');
    await page.locator('.pos-line', { hasText: 'Hàng số 7' }).waitFor();

    const [p] = (await env.call('GET', '/api/products')).filter(x => x.code === 'SP042');
    await env.call('PUT', '/api/products/' + p.id, { ...p, name: 'Tên mới 42' });
    seen.length = 0;
    await reloadAndWaitForList(page);
    assert.equal(lists()[0]?.status, 200, JSON.stringify(seen.map(x => [x.path, x.status])));
    await scan(page, 'SP042');
    await page.locator('.pos-line', { hasText: 'Tên mới 42' }).waitFor();
    // The oldest product, in the last chunk, which was kept compressed.
    await scan(page, 'SP001');
    await page.locator('.pos-line', { hasText: 'Hàng số 1' }).waitFor();
  });
});
