// The host bridges of the shared script, run from web/js/common.js itself:
// the chain app's token in the address, and the Android app's device
// printer, driven through a stand-in for the app's prompt bridge on a clock
// of the test's own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadScripts, run } from './load.mjs';

const ANDROID = 'Mozilla/5.0 (Linux; Android 12) VordaBanLe/Android 1.4';

test('the chain app\'s token is kept as the session and taken out of the address', () => {
  const cases = [
    ['only the token', '#tk=abc', '/pos.html?x=1', 'abc'],
    ['the token and a route', '#/invoices&tk=a%2Bb%20c&q=1', '/pos.html?x=1#/invoices&q=1', 'a+b c'],
    ['the token first', '#tk=t1&/customers', '/pos.html?x=1#/customers', 't1'],
    ['a malformed escape is kept as it came', '#tk=%E0%A4%A', '/pos.html?x=1', '%E0%A4%A'],
  ];
  for (const [name, hash, address, token] of cases) {
    const ctx = loadScripts(['js/common.js'], { hash, pathname: '/pos.html', search: '?x=1' });
    assert.equal(ctx.localStorage.getItem('qmt_tk'), token, name);
    assert.deepEqual(ctx.replaced, [address], name);
  }
  for (const hash of ['', '#/invoices', '#/x&atk=1', '#stk=2']) {
    const ctx = loadScripts(['js/common.js'], { hash });
    assert.equal(ctx.localStorage.getItem('qmt_tk'), null, hash);
    assert.deepEqual(ctx.replaced, [], hash);
  }
});

test('hosts are told apart by their user agents', () => {
  const cases = [
    ['node', false, false],
    [ANDROID, true, false],
    ['Mozilla/5.0 VordaBanLe/1.0', false, false],
    ['Mozilla/5.0 XVordaBanLe/Android', false, false],
    ['Mozilla/5.0 VordaChuoi/2.1', false, true],
  ];
  for (const [userAgent, android, chain] of cases) {
    const ctx = loadScripts(['js/common.js'], { userAgent });
    assert.equal(run(ctx, 'IS_ANDROID'), android, userAgent);
    assert.equal(run(ctx, 'IS_CHAIN'), chain, userAgent);
  }
});

test('the device printer exists only inside the Android app and only with a kind', () => {
  const saved = JSON.stringify({ mode: 'usb', addr: '0fe6:811e', px: 576 });
  const outside = loadScripts(['js/common.js']);
  outside.localStorage.setItem('qmt_devprn', saved);
  assert.equal(run(outside, 'devPrinter()'), null);
  for (const [stored, want] of [[saved, 'usb'], ['{"mode":""}', null], ['not json', null], [null, null]]) {
    const ctx = loadScripts(['js/common.js'], { userAgent: ANDROID });
    if (stored !== null) ctx.localStorage.setItem('qmt_devprn', stored);
    const p = run(ctx, 'devPrinter()');
    assert.equal(p ? p.mode : null, want, String(stored));
  }
});

test('a USB printer is found again by its vendor and product id', () => {
  const ctx = loadScripts(['js/common.js'], { userAgent: ANDROID });
  const two = [{ name: '/dev/bus/usb/001/009', id: '0fe6:811e', product: 'POS-80' },
    { name: '/dev/bus/usb/001/010', id: '1a86:7584', product: 'Máy quét' }];
  const one = two.slice(0, 1);
  const cases = [
    ['no device list: as given', '0FE6:811E', null, '0FE6:811E'],
    ['a path of an attached device', '/dev/bus/usb/001/010', two, '/dev/bus/usb/001/010'],
    ['the id, in any case, of one attached', '0FE6:811E', two, '/dev/bus/usb/001/009'],
    ['an id nobody has', 'dead:beef', two, 'dead:beef'],
    ['an old path with one device attached', '/dev/bus/usb/001/003', one, '/dev/bus/usb/001/009'],
    ['an old path with two attached', '/dev/bus/usb/001/003', two, ''],
  ];
  for (const [name, address, devices, want] of cases) {
    assert.equal(run(ctx, `usbResolve(${JSON.stringify(address)}, ${JSON.stringify(devices)})`), want, name);
  }
  ctx.prompt = (marker, command) => (command === 'usblist'
    ? '/dev/bus/usb/002/004|0FE6:811E|POS-80\n\n/dev/bus/usb/002/005|1a86:7584|null\n' : '');
  assert.deepEqual(JSON.parse(run(ctx, 'JSON.stringify(usbDevices())')), [
    { name: '/dev/bus/usb/002/004', id: '0fe6:811e', product: 'POS-80' },
    { name: '/dev/bus/usb/002/005', id: '1a86:7584', product: 'null' },
  ]);
  ctx.prompt = () => 'err:Không có USB';
  assert.equal(run(ctx, 'usbDevices()'), null);
});

// The Android app as the test plays it: answer(command, clock) gives each
// answer; the page's waits move the clock on at once.
function androidApp(answer) {
  const ctx = loadScripts(['js/common.js'], { userAgent: ANDROID });
  const app = { sent: [], toasts: [], clock: 1000000 };
  ctx.prompt = (marker, command) => {
    assert.equal(marker, '__vorda_dev__');
    app.sent.push(command);
    return answer(command, app.clock - 1000000);
  };
  ctx.CLOCK = () => app.clock;
  run(ctx, 'Date.now = () => CLOCK()');
  ctx.sleepMs = async ms => { app.clock += ms; };
  ctx.toast = msg => app.toasts.push(msg);
  app.print = (mode, address, bytes) => run(ctx, `androidRawPrint(${JSON.stringify(mode)}, ${JSON.stringify(address)},
    Uint8Array.from(${JSON.stringify(bytes)}))`);
  return app;
}

const JOB = [0x1b, 0x40, 0x1b, 0x70, 0x00, 0x19, 0xfa];
const JOB64 = Buffer.from(JOB).toString('base64');

test('a raw job reaches the device printer and is waited for', async () => {
  // A USB printer saved by its id prints after being plugged in elsewhere.
  let polls = 0;
  const app = androidApp(c => {
    if (c === 'usblist') return '/dev/bus/usb/003/002|0fe6:811e|POS-80';
    if (c === 'status') return ++polls < 3 ? 'printing' : 'ok';
    return 'accepted';
  });
  await app.print('usb', '0fe6:811e', JOB);
  assert.deepEqual(app.sent, ['usblist', 'usb\n/dev/bus/usb/003/002\n' + JOB64, 'status', 'status', 'status']);

  const sunmi = androidApp(c => (c === 'status' ? 'ok' : ''));
  await sunmi.print('sunmi', 'ignored', JOB);
  assert.equal(sunmi.sent[0], 'sunmi\n-\n' + JOB64);

  const bt = androidApp(c => (c === 'status' ? 'ok' : ''));
  await bt.print('bt', '66:22:AB:CD:EF:01', JOB);
  assert.equal(bt.sent[0], 'bt\n66:22:AB:CD:EF:01\n' + JOB64);
});

test('the app asking for USB permission: the job goes again once granted, else fails after 60 s', async () => {
  let asked = 0;
  const granted = androidApp((c, t) => {
    if (c === 'usblist') return '/dev/u1|0fe6:811e|POS';
    if (c.startsWith('usbhas\n')) return ++asked === 5 ? '1' : '0';
    if (c === 'status') return 'ok';
    return asked ? 'accepted' : 'perm';
  });
  await granted.print('usb', '0fe6:811e', JOB);
  assert.equal(granted.sent.filter(c => c.startsWith('usb\n')).length, 2);
  assert.ok(granted.sent.includes('usbhas\n/dev/u1'));
  assert.match(granted.toasts[0], /cho phép dùng máy in USB/);

  const refused = androidApp(c => (c === 'usblist' ? '/dev/u1|0fe6:811e|POS' : c.startsWith('usbhas') ? '0' : 'perm'));
  await assert.rejects(refused.print('usb', '0fe6:811e', JOB), { message: 'Chưa cho phép dùng máy in USB' });
  assert.equal(refused.sent.filter(c => c.startsWith('usbhas')).length, 60);
  assert.equal(refused.clock - 1000000, 60000);
});

test('a printer that stays busy, fails, or never reports the job printed', async () => {
  const busy = androidApp(() => 'busy');
  await assert.rejects(busy.print('bt', 'AA', JOB), { message: 'Máy in đang bận' });
  assert.ok(busy.clock - 1000000 > 60000 && busy.clock - 1000000 <= 61000);

  const broken = androidApp(c => (c === 'status' ? '' : 'err:Hết giấy'));
  await assert.rejects(broken.print('bt', 'AA', JOB), { message: 'Hết giấy' });

  const jammed = androidApp(c => (c === 'status' ? 'err:Kẹt giấy' : 'accepted'));
  await assert.rejects(jammed.print('bt', 'AA', JOB), { message: 'Kẹt giấy' });

  const silent = androidApp(c => (c === 'status' ? 'printing' : 'accepted'));
  await assert.rejects(silent.print('bt', 'AA', JOB), { message: 'Máy in không phản hồi' });
  assert.ok(silent.clock - 1000000 > 90000 && silent.clock - 1000000 <= 90400);

  // An app too old to know the bridge gives no answer at all.
  const old = androidApp(() => null);
  await assert.rejects(old.print('bt', 'AA', JOB), { message: 'Ứng dụng chưa hỗ trợ (cập nhật bản APK mới)' });
  const ctx = loadScripts(['js/common.js'], { userAgent: ANDROID });
  ctx.prompt = () => { throw new Error('bridge gone'); };
  assert.equal(run(ctx, 'androidDev("status")'), 'err:bridge gone');
});
