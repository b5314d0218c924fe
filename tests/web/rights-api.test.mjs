// Who reads and changes what, through the built server as a shop meets it:
// users without the right, users of another branch, the public web-shop key
// and the bank's notifications each reach only what is theirs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { lanPrinter, request, startServer } from './server.mjs';

const adminPassword = 'pw-' + randomBytes(6).toString('hex');
const hookKey = 'khoa-' + randomBytes(6).toString('hex');
const OTHER_BRANCH = 'Bạn không được làm việc tại chi nhánh này';
let server, admin, shopKey, product, dealer, supplier;
const tokens = {};

// A call that may be refused: its status and decoded reply.
async function ask(method, url, body, token = admin, headers = {}) {
  const res = await request(server.base + url, {
    method,
    headers: { 'Content-Type': 'application/json', ...(token ? { 'X-Token': token } : {}), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
}
const call = (method, url, body, token = admin) => server.call(method, url, body, token);

// Web-shop orders placed by this file, all from this one address.
let webOrders = 0;
function webOrder(body) {
  webOrders++;
  return ask('POST', '/api/public/orders', body, '', { 'X-Api-Key': shopKey });
}
const webStatus = path => ask('GET', '/api/public/orders/' + path, undefined, '', { 'X-Api-Key': shopKey });
const notify = body => ask('POST', '/api/bank/webhook', body, '', { 'Secure-Token': hookKey });

before(async () => {
  server = await startServer(adminPassword);
  admin = (await server.call('POST', '/api/login', { username: 'admin', password: adminPassword })).token;
  const { settings } = await call('GET', '/api/me');
  shopKey = settings.publicApiKey;
  await call('PUT', '/api/settings', { ...settings, bankBin: '970436', bankAccount: '0123456789',
    bankOwner: 'CUA HANG', bankWebhookKey: hookKey });
  await call('POST', '/api/branches', { id: 'CN2', name: 'Chi nhánh 2' });
  await call('POST', '/api/products', { type: 'normal', active: true, openStock: 20, cost: 8000000, code: 'DTX',
    name: 'Điện thoại X', unit: 'Cái', price: 9990000 });
  [product] = await call('GET', '/api/products');
  dealer = await call('POST', '/api/customers', { name: 'Đại lý Minh Phát', phone: '0988000999',
    address: '45 Trần Hưng Đạo', isDealer: true, creditLimit: 50000000 });
  supplier = await call('POST', '/api/suppliers', { name: 'Công ty Nguồn', phone: '0281234567' });
  const users = {
    nobody: [[], []],
    till: [['pos', 'pos_debt'], []],
    cn1: [['pos', 'pos_cancel', 'stock'], ['CN1']],
    cn2: [['pos', 'pos_cancel', 'stock'], ['CN2']],
  };
  for (const [username, [perms, branches]] of Object.entries(users)) {
    await call('POST', '/api/users', { username, name: 'NV ' + username, password: 'mat-khau-1', role: 'staff',
      perms, branches, active: true });
    tokens[username] = (await server.call('POST', '/api/login', { username, password: 'mat-khau-1' })).token;
  }
  // Today at CN1: one sale on credit, long due, and goods bought by transfer.
  await call('POST', '/api/invoices', { branchId: 'CN1', customerId: dealer.id, dueDate: '2020-01-01', payCash: 0,
    lines: [{ productId: product.id, qty: 1, rate: 1, price: 9990000 }] });
  await call('POST', '/api/purchases', { branchId: 'CN1', supplierId: supplier.id, paid: 16000000, paidBank: true,
    lines: [{ productId: product.id, qty: 2, rate: 1, price: 8000000 }] });
});

after(() => server && server.stop());

test('the generic customer and supplier lists follow the rights of their lists', async () => {
  for (const url of ['/api/customers', '/api/suppliers', '/api/customers-list', '/api/suppliers-list']) {
    const res = await ask('GET', url, undefined, tokens.nobody);
    assert.equal(res.status, 403, url + ' ' + JSON.stringify(res.body));
  }
  const seen = await call('GET', '/api/customers', undefined, tokens.till);
  assert.deepEqual(seen.map(c => c.phone), ['0988000999']);
  assert.equal((await ask('GET', '/api/suppliers', undefined, tokens.till)).status, 403);
});

test('a user of CN2 neither edits nor cancels a sale of CN1, and an edit is audited', async () => {
  const sale = await call('POST', '/api/invoices', { branchId: 'CN1', payCash: 9990000,
    lines: [{ productId: product.id, qty: 1, rate: 1, price: 9990000 }] });
  const edit = { note: 'đã gọi', dueDate: '2030-01-31', vatInvoiceNo: '0001' };
  for (const [method, url, body] of [['PUT', '/api/invoices/' + sale.id, edit],
    ['POST', '/api/invoices/' + sale.id + '/cancel', {}]]) {
    const res = await ask(method, url, body, tokens.cn2);
    assert.equal(res.body.error, OTHER_BRANCH, method + ' ' + url);
  }
  const kept = await call('GET', '/api/invoices/' + sale.id);
  assert.deepEqual([kept.status, kept.note, kept.vatInvoiceNo], ['done', '', '']);

  await call('PUT', '/api/invoices/' + sale.id, edit, tokens.cn1);
  const [entry] = await call('GET', '/api/audit');
  assert.deepEqual([entry.action, entry.ref, entry.user, entry.detail],
    ['Sửa hóa đơn', sale.code, 'NV cn1', 'Ghi chú: đã gọi; Số HĐ VAT: 0001; Hạn nợ: 2030-01-31']);
});

test('a transfer is received at the receiving branch, not by its sender', async () => {
  const sent = await call('POST', '/api/transfers', { fromBranch: 'CN1', toBranch: 'CN2',
    lines: [{ productId: product.id, qty: 1 }] }, tokens.cn1);
  const res = await ask('POST', '/api/transfers/' + sent.id + '/receive', undefined, tokens.cn1);
  assert.equal(res.body.error, OTHER_BRANCH);
  assert.equal((await call('GET', '/api/transfers/' + sent.id)).status, 'sending');
  const received = await call('POST', '/api/transfers/' + sent.id + '/receive', undefined, tokens.cn2);
  assert.equal(received.status, 'received');
});

test('the drawer needs the till\'s right, every opening is audited, and only a printer device prints', async () => {
  const printer = await lanPrinter();
  const { settings } = await call('GET', '/api/me');
  await call('PUT', '/api/settings', { ...settings, printMode: 'lan', printerAddr: printer.address });
  try {
    const refused = await ask('POST', '/api/print', { drawer: true }, tokens.nobody);
    assert.equal(refused.status, 403);
    assert.deepEqual(await call('POST', '/api/print', { drawer: true }, tokens.till), { ok: true });
    const opened = (await call('GET', '/api/audit')).filter(a => a.action === 'Mở két tiền');
    assert.deepEqual(opened.map(a => a.user), ['NV till']);
  } finally {
    await call('PUT', '/api/settings', settings);
    await printer.close();
  }
  // Only the till's job reached the printer.
  assert.deepEqual(printer.jobs.map(j => j.toString('hex')), ['1b401b700019fa1b700119fa']);
  const device = await ask('POST', '/api/print', { drawer: true, mode: 'device', device: '/dev/null' });
  assert.equal(device.body.error, '/dev/null không phải là thiết bị máy in - hãy nhập đường dẫn thiết bị (vd /dev/usb/lp0)');
});

test('vouchers, sales figures, purchases, transfers to suppliers and debts stay with their rights', async () => {
  await call('POST', '/api/vouchers', { code: 'VIP500', value: 500000, customerId: dealer.id, active: true });
  assert.equal((await ask('GET', '/api/vouchers', undefined, tokens.till)).status, 403);

  const plain = await call('GET', '/api/dashboard', undefined, tokens.nobody);
  assert.deepEqual([plain.todayRevenue, plain.receivable, plain.activities.length], [0, 0, 0]);
  const till = await call('GET', '/api/dashboard', undefined, tokens.till);
  assert.ok(till.activities.length > 0);
  assert.ok(till.activities.every(a => a.kind !== 'purchase'), JSON.stringify(till.activities));
  assert.ok((await call('GET', '/api/dashboard')).activities.some(a => a.kind === 'purchase'));

  const day = await call('GET', '/api/endofday', undefined, tokens.till);
  assert.equal(day.chi.bank, undefined, JSON.stringify(day.chi));
  assert.equal((await call('GET', '/api/endofday')).chi.bank, 16000000);

  assert.deepEqual((await call('GET', '/api/reminders', undefined, tokens.till)).customers, []);
  const served = await call('GET', '/api/reminders?customer=' + dealer.id, undefined, tokens.till);
  assert.deepEqual(served.customers.map(r => r.partner), ['Đại lý Minh Phát']);
});

test('a web-shop order is priced from the catalogue', async () => {
  const res = await webOrder({ customer: { name: 'Anh Tư', phone: '0977000111' },
    lines: [{ code: 'DTX', qty: 1, price: 1 }] });
  assert.equal(res.status, 200, JSON.stringify(res.body));
  assert.equal(res.body.total, 9990000);
  const [placed] = (await call('GET', '/api/orders')).filter(o => o.code === res.body.code);
  const order = await call('GET', '/api/orders/' + placed.id);
  assert.deepEqual(order.lines.map(l => l.price), [9990000]);
});

test('an order\'s status only with its buyer\'s phone; a phone alone books nothing to a dealer', async () => {
  const placed = await webOrder({ customer: { name: 'Minh', phone: '0988000999', address: '1 Ngõ Huế' },
    lines: [{ code: 'DTX', qty: 1 }] });
  assert.equal(placed.status, 200, JSON.stringify(placed.body));
  const { code } = placed.body;
  for (const asked of [code, code + '?phone=0900000000']) {
    const res = await webStatus(asked);
    assert.equal(res.body.error, 'Không tìm thấy đơn', asked);
  }
  const shown = await webStatus(code + '?phone=0988000999');
  assert.equal(shown.status, 200, JSON.stringify(shown.body));
  assert.equal(shown.body.code, code);

  const [row] = (await call('GET', '/api/orders')).filter(o => o.code === code);
  const order = await call('GET', '/api/orders/' + row.id);
  assert.deepEqual([order.customerId, order.delivery.receiver, order.delivery.address], ['', 'Minh', '1 Ngõ Huế']);
  const same = await webOrder({ customer: { name: 'Đại lý Minh Phát', phone: '0988000999', address: '45 Trần Hưng Đạo' },
    lines: [{ code: 'DTX', qty: 1 }] });
  const [booked] = (await call('GET', '/api/orders')).filter(o => o.code === same.body.code);
  assert.equal((await call('GET', '/api/orders/' + booked.id)).customerId, dealer.id);
});

test('orders from one address are slowed down', async () => {
  let res;
  do {
    assert.ok(webOrders < 200, 'never slowed down');
    res = await webOrder({ customer: { name: 'Khách ' + webOrders, phone: '09' + String(10000000 + webOrders) },
      lines: [{ code: 'DTX', qty: 1 }] });
  } while (res.status === 200);
  assert.equal(res.body.error, 'Đặt hàng quá nhiều lần, vui lòng thử lại sau ít phút');
  assert.equal(webOrders, 21);
});

test('a bank transaction is booked once, pays the QR of its amount, and only into the shop\'s account', async () => {
  const qr = async amount => (await call('POST', '/api/qr', { amount, branchId: 'CN1' }, tokens.till)).code;
  const mine = await qr(100000);
  const other = await qr(80000);
  const elsewhere = await qr(50000);
  const status = async code => (await call('GET', '/api/qr/' + code, undefined, tokens.till)).status;

  const both = { data: [{ tid: 501, description: `CK ${mine} ${other}`, amount: 100000, bank_sub_acc_id: '0123456789' }] };
  assert.deepEqual((await notify(both)).body, { received: 1, success: true });
  assert.deepEqual((await notify(both)).body, { received: 0, success: true });
  assert.deepEqual([await status(mine), await status(other)], ['paid', 'pending']);
  const txs = await call('GET', '/api/bank/txs');
  assert.equal(txs.filter(t => t.ref === '501').length, 1);

  const wrong = { data: [{ tid: 502, description: 'CK ' + elsewhere, amount: 50000, bank_sub_acc_id: '9999999999' }] };
  assert.deepEqual((await notify(wrong)).body, { received: 1, success: true });
  assert.equal(await status(elsewhere), 'pending');
});
