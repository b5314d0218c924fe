// Shared kit of every page: the client state APP, the one way to call the
// server (api), the loaders, small helpers, the widgets (toasts, dialogs,
// forms, money inputs, autocomplete) and the formatting and code lookup.
// Plain script: every top-level name is shared with the scripts loaded after it.
'use strict';

// ------------------------------------------------------------ storage

function storeGet(key, session) {
  try {
    return (session ? sessionStorage : localStorage).getItem(key);
  } catch (e) {
    return null;
  }
}

function storeSet(key, value, session) {
  try {
    (session ? sessionStorage : localStorage).setItem(key, value);
  } catch (e) {
    // Private modes may refuse storage; the page works on without it.
  }
}

function storeDel(key, session) {
  try {
    (session ? sessionStorage : localStorage).removeItem(key);
  } catch (e) {
    // as above
  }
}

// ------------------------------------------------------------ state

const APP = {
  products: [],
  productMap: {},
  branch: storeGet('qmt_branch') || '',
  me: null,
  settings: {},
  branches: {},
  categories: {},
  customerGroups: {},
  deliveryPartners: {},
  users: [],
  version: '',
  ips: [],
  allPerms: [],
  isRemote: false,
  isLocal: false,
  allowedBranches: [],
};

// ------------------------------------------------------------ host bridges

// The same pages run in an ordinary browser, on a client machine (whose own
// copy of the program points it at the server), inside the chain-management
// app and inside the Android shop app.
const IS_CHAIN = /VordaChuoi/.test(navigator.userAgent || '');
const IS_ANDROID = /\bVordaBanLe\/Android/.test(navigator.userAgent || '');

// The chain app opens a shop's pages with "#tk=<pair token>": the token is
// kept as the session and taken out of the address.
(function takeChainToken() {
  const hash = (location.hash || '').replace(/^#/, '');
  const parts = hash ? hash.split('&') : [];
  const i = parts.findIndex(p => p.startsWith('tk='));
  if (i < 0) return;
  let token = parts[i].slice(3);
  try {
    token = decodeURIComponent(token);
  } catch (e) {
    // kept as it came
  }
  storeSet('qmt_tk', token);
  parts.splice(i, 1);
  const rest = parts.join('&');
  try {
    history.replaceState(history.state, '', location.pathname + location.search + (rest ? '#' + rest : ''));
  } catch (e) {
    // an address that cannot be rewritten keeps the parameter
  }
})();

// Inside the chain app a round button leads back to its list of shops.
const CHAIN_HOME = 'vordachuoi://cua-hang';
if (IS_CHAIN && typeof window.addEventListener === 'function') {
  window.addEventListener('load', () => {
    const b = el(html`<button type="button" class="chain-back" title="Về danh sách cửa hàng">${ic('shop')}</button>`);
    b.onclick = () => {
      if (history.length > 1) history.back();
      else location.href = CHAIN_HOME;
    };
    document.body.appendChild(b);
  });
}

// A client machine opens the server's pages with ?maycon=<its own port>.
(function rememberClientPort() {
  const port = new URLSearchParams(location.search).get('maycon');
  if (port && /^\d+$/.test(port)) storeSet('qmt_maycon', port);
})();

// The local program's port on a client machine, or nothing.
function mayconPort() {
  const port = storeGet('qmt_maycon');
  return port && /^\d+$/.test(port) ? port : '';
}

// Opens the setup page of the program on this machine, where another server
// can be chosen.
function changeServer() {
  const port = mayconPort();
  if (port) location.href = 'http://127.0.0.1:' + port + '/setup.html';
}

// One-way message to the Android shop app, which intercepts the prompt.
function androidBridge(kind, data) {
  try {
    window.prompt('__vorda_' + kind + '__', data);
  } catch (e) {
    // an app that does not answer changes nothing
  }
}

// A device command to the Android shop app and its answer as text; a
// failure is an answer beginning "err:" with the reason, never an exception.
function androidDev(command) {
  try {
    const answer = window.prompt('__vorda_dev__', command);
    if (answer === null || answer === undefined) return 'err:Ứng dụng chưa hỗ trợ (cập nhật bản APK mới)';
    return String(answer);
  } catch (e) {
    return 'err:' + errMsg(e);
  }
}

function sleepMs(ms) {
  return new Promise(resolve => setTimeout(resolve, ms));
}

// Base64 of a byte array, built in pieces to stay within argument limits.
function b64bytes(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(s);
}

// Saves a file: through the app's bridge inside the Android app, else as a
// browser download.
async function saveBlob(blob, name) {
  if (IS_ANDROID) {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    const type = (blob.type || '').split(';')[0] || 'application/octet-stream';
    androidBridge('save', name + '\n' + type + '\n' + b64bytes(bytes));
    return;
  }
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

// This Android device's own receipt printer {mode, addr, px}, or nothing
// (always nothing outside the Android app).
function devPrinter() {
  if (!IS_ANDROID) return null;
  try {
    const p = JSON.parse(storeGet('qmt_devprn') || 'null');
    return p && p.mode ? p : null;
  } catch (e) {
    return null;
  }
}

// The USB devices the app sees: {name (its path), id (vendor:product in
// lower case), product}; nothing when the app cannot tell.
function usbDevices() {
  const answer = androidDev('usblist');
  if (answer.startsWith('err:')) return null;
  return answer.split('\n').map(l => l.trim()).filter(Boolean).map(l => {
    const [name, id, ...product] = l.split('|');
    return { name: name || '', id: String(id || '').toLowerCase(), product: product.join('|') };
  });
}

// USB paths change each time a printer is plugged in, so a printer is kept
// by its vendor:product id and its path looked up before each job.
function usbResolve(address, devices = usbDevices()) {
  if (!devices) return address;
  if (devices.some(d => d.name === address)) return address;
  if (/^[0-9a-f]+:[0-9a-f]+$/i.test(address)) {
    const d = devices.find(x => x.id === address.toLowerCase());
    return d ? d.name : address;
  }
  return devices.length === 1 ? devices[0].name : '';
}

// Sends a raw job to this device's printer through the app and waits until
// it has printed; failures are errors with the reason.
async function androidRawPrint(mode, address, bytes) {
  if (mode === 'usb') address = usbResolve(address);
  if (mode === 'sunmi') address = '-';
  const command = mode + '\n' + address + '\n' + b64bytes(bytes);
  const started = Date.now();
  for (;;) {
    const answer = androidDev(command);
    if (answer === 'busy') {
      await sleepMs(500);
    } else if (answer === 'perm') {
      toast('Bấm "OK" để cho phép dùng máy in USB (tick "Luôn dùng" để không hỏi lại)', 'ok', 6000);
      let granted = false;
      for (let i = 0; i < 60 && !granted; i++) {
        await sleepMs(1000);
        granted = androidDev('usbhas\n' + address) === '1';
      }
      if (!granted) throw new Error('Chưa cho phép dùng máy in USB');
    } else {
      if (answer.startsWith('err:')) throw new Error(answer.slice(4));
      break;
    }
    if (Date.now() - started > 60000) throw new Error('Máy in đang bận');
  }
  for (;;) {
    await sleepMs(400);
    const status = androidDev('status');
    if (status === 'ok') return;
    if (status.startsWith('err:')) throw new Error(status.slice(4));
    if (Date.now() - started > 90000) throw new Error('Máy in không phản hồi');
  }
}

// The dialog that sets up this Android device's own printer.
function devPrinterDialog() {
  const kinds = [
    ['', 'Theo cài đặt chung của cửa hàng (LAN / máy chủ)'],
    ['sunmi', 'Máy in có sẵn trên máy POS (Sunmi T2, V2...)'],
    ['usb', 'Máy in USB (cáp OTG)'],
    ['bt', 'Máy in Bluetooth (đã ghép đôi)'],
  ];
  const papers = [[576, '80mm'], [384, '58mm (Sunmi V2, T2 mini)']];
  let stored = {};
  try {
    stored = JSON.parse(storeGet('qmt_devprn') || '{}') || {};
  } catch (e) {
    stored = {};
  }
  const body = el(html`<div class="col devprn">
    <label>Máy in <select data-k="mode">${optionTags(kinds, stored.mode || '')}</select></label>
    <div class="flex"><input class="grow" data-k="addr" placeholder="Địa chỉ máy in (bấm Tìm)" value="${stored.addr || ''}">
      <button type="button" class="btn" data-a="find">${ic('search')} Tìm máy in</button></div>
    <div class="col" data-k="found"></div>
    <label>Khổ giấy <select data-k="px">${optionTags(papers, stored.px || 576)}</select></label>
    <div class="muted sm">In thẳng ra máy in của chính máy này, không qua máy chủ. Máy in Bluetooth phải được
      ghép đôi trước trong phần Cài đặt Bluetooth của Android.</div>
  </div>`);
  const field = k => $(`[data-k="${k}"]`, body);
  const choice = () => ({ mode: field('mode').value, addr: field('addr').value.trim(), px: Number(field('px').value) });
  const found = field('found');
  const showError = text => { found.innerHTML = html`<div class="red">${text}</div>`; };
  const offer = list => {
    if (!list.length) return showError('Không tìm thấy máy in nào.');
    found.innerHTML = html`${list.map(([label, value], i) =>
      html`<button type="button" class="btn" data-i="${i}">${label}</button>`)}`;
    for (const b of $$('button[data-i]', found)) {
      b.onclick = () => {
        field('addr').value = list[Number(b.dataset.i)][1];
        found.innerHTML = '';
      };
    }
  };
  const named = v => (v && v !== 'null' ? v : '');
  $('[data-a="find"]', body).onclick = () => {
    const mode = field('mode').value;
    if (!mode) return toast('Chọn loại máy in trước', 'err');
    if (mode === 'sunmi') {
      const answer = androidDev('sunmihas');
      if (answer === '1') return offer([['✓ Đã nhận máy in Sunmi', '']]);
      if (answer === '2') return offer([['✓ Máy in Sunmi qua Bluetooth ảo "InnerPrinter"', '']]);
      if (answer.startsWith('err:')) return showError(answer.slice(4));
      return showError('Không thấy máy in Sunmi trên máy này (hoặc hãy bật Bluetooth rồi tìm lại)');
    }
    const answer = androidDev(mode === 'bt' ? 'btlist' : 'usblist');
    if (answer.startsWith('err:')) return showError(answer.slice(4));
    const rows = answer.split('\n').map(l => l.trim()).filter(Boolean).map(l => l.split('|'));
    if (mode === 'bt') offer(rows.map(([name, addr]) => [(named(name) || 'Máy in') + ' (' + (addr || '') + ')', addr || '']));
    else offer(rows.map(([, id, ...product]) => [(named(product.join('|')) || 'Thiết bị USB') + ' · ' + String(id || '').toLowerCase(), String(id || '').toLowerCase()]));
  };
  modal({
    title: 'Máy in của máy này',
    body,
    width: 520,
    buttons: [
      { text: 'Đóng' },
      {
        text: 'In thử',
        close: false,
        onClick: async () => {
          const c = choice();
          if (!c.mode) throw new Error('Chọn loại máy in');
          const before = storeGet('qmt_devprn');
          storeSet('qmt_devprn', JSON.stringify(c));
          try {
            const slip = html`${shopHead('IN THỬ', 'K80')}<div class="c">Vorda Bán Lẻ - ${dt(new Date())}</div>
              <div>Tiếng Việt: à á ả ã ạ ă ằ ắ ẳ ẵ ặ â ầ ấ ẩ ẫ ậ đ è é ẻ ẽ ẹ ê ề ế ể ễ ệ ô ơ ư Ư Ơ Ô Đ</div>
              <hr><div class="c big">1.234.567 đ</div>`;
            await directPrint(slip);
            toast('Đã in thử');
          } finally {
            if (before === null) storeDel('qmt_devprn');
            else storeSet('qmt_devprn', before);
          }
        },
      },
      {
        text: 'Lưu',
        cls: 'primary',
        onClick: () => {
          storeSet('qmt_devprn', JSON.stringify(choice()));
          toast('Đã lưu máy in cho máy này');
        },
      },
    ],
  });
}

// ------------------------------------------------------------ tiny helpers

// Runs f once when a picture cannot be loaded, also when it failed already
// (the payment QR comes from an outside service, out of reach without
// internet).
function onImageFailure(img, f) {
  if (!img) return;
  if (img.complete && !img.naturalWidth) f();
  else img.addEventListener('error', f, { once: true });
}

function $(selector, root = document) {
  return root.querySelector(selector);
}

function $$(selector, root = document) {
  return Array.from(root.querySelectorAll(selector));
}

const ESC = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/[&<>"']/g, c => ESC[c]);
}

// Markup that may go into a page as it is: what html`` builds and what raw()
// marks. It is a String, so it goes wherever markup text goes (innerHTML, el,
// modal); html`` tells it apart from plain text, which it escapes.
class Html extends String {}

// Marks text that is already markup (an icon drawing, a caller's cell HTML).
function raw(text) {
  return text instanceof Html ? text : new Html(asText(text));
}

// Markup or plain text, as the widgets that take either accept it.
function isMarkup(v) {
  return typeof v === 'string' || v instanceof Html;
}

// One interpolated value: markup as it is, a list piece by piece, nothing for
// null, undefined and false, anything else as escaped text.
function htmlPart(v) {
  if (v instanceof Html) return v.valueOf();
  if (Array.isArray(v)) return v.map(htmlPart).join('');
  if (v === null || v === undefined || v === false) return '';
  return esc(v);
}

// The builder of every piece of markup: html`<b>${name}</b>` escapes name, so
// a value can reach the page only as text unless it is marked as markup.
function html(strings, ...values) {
  let out = strings[0];
  for (let i = 0; i < values.length; i++) out += htmlPart(values[i]) + strings[i + 1];
  return new Html(out);
}

// Stroke icons on a 24 × 24 view box.
const ICONS = {
  search: '<circle cx="11" cy="11" r="7"/><path d="M16 16l5 5"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  x: '<path d="M6 6l12 12M18 6L6 18"/>',
  cart: '<path d="M3 4h2l2.4 11h11l2-8H6.2"/><circle cx="9" cy="19.5" r="1.5"/><circle cx="17" cy="19.5" r="1.5"/>',
  box: '<path d="M3 7l9-4 9 4v10l-9 4-9-4z"/><path d="M3 7l9 4 9-4M12 11v10"/>',
  doc: '<path d="M6 2h8l5 5v15H6z"/><path d="M14 2v5h5M9 13h7M9 17h7"/>',
  users: '<circle cx="9" cy="8" r="3.5"/><path d="M2.5 20c.5-4 3.2-6 6.5-6s6 2 6.5 6"/>' +
    '<path d="M16 4.5a3.5 3.5 0 010 7M18 14c2 .6 3.3 2.6 3.5 6"/>',
  user: '<circle cx="12" cy="8" r="4"/><path d="M4 21c.6-4.5 3.8-7 8-7s7.4 2.5 8 7"/>',
  chart: '<path d="M4 20V4M4 20h16"/><path d="M8 16v-5M12 16V8M16 16v-3M20 16V6"/>',
  wallet: '<path d="M3 7h16a2 2 0 012 2v9a2 2 0 01-2 2H3z"/><path d="M3 7l13-4v4M16 13.5h2"/>',
  gear: '<circle cx="12" cy="12" r="3"/>' +
    '<path d="M12 2v3M12 19v3M2 12h3M19 12h3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M4.9 19.1L7 17M17 7l2.1-2.1"/>',
  eye: '<path d="M2 12s3.6-7 10-7 10 7 10 7-3.6 7-10 7S2 12 2 12z"/><circle cx="12" cy="12" r="3"/>',
  printer: '<path d="M6 9V3h12v6"/><rect x="3" y="9" width="18" height="8" rx="1"/><path d="M7 14h10v7H7z"/>',
  trash: '<path d="M4 6h16M9 6V3h6v3M6 6l1 15h10l1-15M10 10v7M14 10v7"/>',
  edit: '<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13 7l4 4"/>',
  bell: '<path d="M6 16V11a6 6 0 0112 0v5l2 2H4z"/><path d="M10 20a2 2 0 004 0"/>',
  truck: '<path d="M2 6h12v10H2zM14 9h4l3 3.5V16h-7"/><circle cx="6" cy="18" r="2"/><circle cx="17" cy="18" r="2"/>',
  undo: '<path d="M9 14L4 9l5-5"/><path d="M4 9h10a6 6 0 010 12h-3"/>',
  upload: '<path d="M12 16V4M7 9l5-5 5 5M4 20h16"/>',
  download: '<path d="M12 4v12M7 11l5 5 5-5M4 20h16"/>',
  menu: '<path d="M4 6h16M4 12h16M4 18h16"/>',
  tag: '<path d="M3 3h8l10 10-8 8L3 11z"/><circle cx="7.5" cy="7.5" r="1.5"/>',
  gift: '<rect x="3" y="8" width="18" height="4"/><path d="M5 12v9h14v-9M12 8v13"/>' +
    '<path d="M12 8C10 4 6.5 4 7 6.5S12 8 12 8zM12 8c2-4 5.5-4 5-1.5S12 8 12 8z"/>',
  home: '<path d="M3 11l9-8 9 8"/><path d="M5 9.5V21h5v-6h4v6h5V9.5"/>',
  logout: '<path d="M10 4H4v16h6"/><path d="M15 8l4 4-4 4M9 12h10"/>',
  grid: '<rect x="3" y="3" width="7" height="7"/><rect x="14" y="3" width="7" height="7"/>' +
    '<rect x="3" y="14" width="7" height="7"/><rect x="14" y="14" width="7" height="7"/>',
  list: '<path d="M9 6h12M9 12h12M9 18h12"/><path d="M4 6h.01M4 12h.01M4 18h.01"/>',
  barcode: '<path d="M3 5v14M6 5v14M10 5v14M13 5v14M17 5v14M21 5v14"/>',
  shield: '<path d="M12 2l8 3v6c0 5-3.5 9-8 11-4.5-2-8-6-8-11V5z"/>',
  clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>',
  swap: '<path d="M4 8h14l-4-4M20 16H6l4 4"/>',
  check: '<path d="M4 12.5l5 5L20 7"/>',
  money: '<rect x="2" y="6" width="20" height="12" rx="1"/><circle cx="12" cy="12" r="3"/><path d="M6 9v6M18 9v6"/>',
  phone: '<path d="M5 3h4l2 5-2.5 1.5a11 11 0 006 6L16 13l5 2v4a2 2 0 01-2 2C10.7 21 3 13.3 3 5a2 2 0 012-2z"/>',
  refresh: '<path d="M20 11a8 8 0 00-14.6-4.5M4 5v4h4"/><path d="M4 13a8 8 0 0014.6 4.5M20 19v-4h-4"/>',
  note: '<path d="M4 4h16v11l-5 5H4z"/><path d="M15 20v-5h5M8 9h8M8 13h5"/>',
  shop: '<path d="M3 9l1.5-5h15L21 9"/><path d="M3 9a3 3 0 006 0 3 3 0 006 0 3 3 0 006 0"/><path d="M5 12v8h14v-8M10 20v-5h4v5"/>',
};

const ICON_ATTRS = raw('viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
  'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"');

// An inline icon; an unknown name draws nothing.
function ic(name, cls) {
  return html`<svg class="ico${cls ? ' ' + cls : ''}" ${ICON_ATTRS}>${raw(ICONS[name])}</svg>`;
}

// Calls f once, with the last arguments, after ms of quiet.
function debounce(f, ms = 250) {
  let timer = null;
  return function (...args) {
    clearTimeout(timer);
    timer = setTimeout(() => f.apply(this, args), ms);
  };
}

// ------------------------------------------------------------ API access

// What every failure to reach the server says, whatever the browser calls it
// ("Failed to fetch", an abort, a time-out).
const NET_LOST = 'Mất kết nối tới máy chủ. Vui lòng kiểm tra mạng rồi thử lại.';

// Time limits: of a JSON call, of a file going up or coming down (a backup
// of hundreds of megabytes over a shop's Wi-Fi), and of a print job (the
// server answers once the printer took it, after the jobs waiting before
// it); how soon a page that lost the server asks again.
const NET = { timeoutMs: 20000, fileTimeoutMs: 600000, printTimeoutMs: 180000, retryMs: 3000 };

// A body sent as it is: a file, its bytes.
function isBinary(body) {
  return (typeof Blob !== 'undefined' && body instanceof Blob) || body instanceof ArrayBuffer ||
    ArrayBuffer.isView(body);
}

// The file name a download's reply gives, or none.
function replyFileName(res) {
  const cd = res.headers.get('Content-Disposition') || '';
  const at = cd.indexOf('filename=');
  return at >= 0 ? cd.slice(at + 'filename='.length).split(';')[0].trim() : '';
}

// The one way to call the server. A text body goes as text/plain, a file or
// bytes as they are (opts.type, else the file's own type), any other defined
// body as JSON. opts: true or {raw} gives the response itself; {file} gives
// {blob, name} of a download; {timeout} in ms. The status 401 alone means
// the session is missing or has expired: the page goes to the login page
// with the way back. Every failure carries the status, the server's message
// and the parsed reply (with a refusal's code); one that never reached the
// server, or that ran out of time, is marked network and says NET_LOST.
// Callers show the message (the 401 one included) as an error toast.
async function api(method, url, body, opts) {
  const o = opts === true ? { raw: true } : opts || {};
  const init = { method, headers: {} };
  if (typeof body === 'string') {
    init.body = body;
    init.headers['Content-Type'] = o.type || 'text/plain';
  } else if (isBinary(body)) {
    init.body = body;
    init.headers['Content-Type'] = o.type || body.type || 'application/octet-stream';
  } else if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers['Content-Type'] = 'application/json';
  }
  const token = storeGet('qmt_tk');
  if (token) init.headers['X-Token'] = token;
  const ctl = new AbortController();
  init.signal = ctl.signal;
  const timer = setTimeout(() => ctl.abort(), o.timeout || (o.file || isBinary(body) ? NET.fileTimeoutMs : NET.timeoutMs));
  // Reading the reply is part of the call: a connection that drops halfway
  // is no answer, never an empty success.
  const reached = async f => {
    try {
      return await f();
    } catch (e) {
      serverReached(false);
      throw apiError(NET_LOST, 0, undefined, true);
    }
  };
  try {
    const res = await reached(() => fetch(url, init));
    if (res.status === 401) {
      serverReached(true);
      location.href = '/login.html?next=' + encodeURIComponent(location.pathname + location.hash);
      throw apiError('Vui lòng đăng nhập', 401);
    }
    if (o.raw) {
      serverReached(true);
      return res;
    }
    const ok = res.status >= 200 && res.status <= 299;
    if (o.file && ok) {
      const blob = await reached(() => res.blob());
      serverReached(true);
      return { blob, name: replyFileName(res) };
    }
    const text = await reached(() => res.text());
    serverReached(true);
    let data;
    try {
      data = JSON.parse(text);
    } catch (e) {
      data = {};
    }
    if (!ok) {
      const msg = (data && data.error) || (o.file ? 'Lỗi tải file' : 'Lỗi ' + res.status);
      // Saving fails: every change is refused until it works again.
      if (res.status === 503 && data && data.error) showSaveError(data.error);
      throw apiError(msg, res.status, data);
    }
    return data;
  } finally {
    clearTimeout(timer);
  }
}

// A failure with its status and the parsed reply; a refusal that asks the
// user something (not a dead end) also carries the reply's code; network:
// the server was never reached, or did not answer in time.
function apiError(message, status, data, network) {
  const err = new Error(message);
  err.status = status;
  if (data !== undefined) err.data = data;
  if (data && typeof data.code === 'string' && data.code) err.code = data.code;
  if (network) err.network = true;
  return err;
}

// A random key for one attempt at a posting (a checkout, a return, a debt
// receipt), sent again with every retry of it until its outcome is known,
// so that the server makes it once (crypto.getRandomValues works on plain
// HTTP too, where the LAN serves the page).
function newAttemptKey() {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, b => b.toString(16).padStart(2, '0')).join('');
}

// POST of a posting under the attempt key that holder.attempt keeps: a
// reply of any kind ends the attempt (the next press is a new one); a call
// whose outcome is unknown (no reply) keeps it for the retry.
async function postAttempt(url, body, holder) {
  if (!holder.attempt) holder.attempt = newAttemptKey();
  try {
    const done = await POST(url, Object.assign({}, body, { attemptKey: holder.attempt }));
    holder.attempt = '';
    return done;
  } catch (e) {
    if (!e.network) holder.attempt = '';
    throw e;
  }
}

const GET = url => api('GET', url);
const POST = (url, body) => api('POST', url, body === undefined ? {} : body);
const PUT = (url, body) => api('PUT', url, body);
const DEL = url => api('DELETE', url);

// ------------------------------------------------------------ loaders

async function loadMe() {
  const r = await GET('/api/me');
  APP.me = r.user || null;
  APP.settings = r.settings || {};
  APP.branches = r.branches || {};
  APP.categories = r.categories || {};
  APP.customerGroups = r.customerGroups || {};
  APP.deliveryPartners = r.deliveryPartners || {};
  APP.users = r.users || [];
  APP.version = r.version || '';
  APP.ips = r.ips || [];
  APP.allPerms = r.allPerms || [];
  APP.isRemote = r.remote === true;
  APP.isLocal = r.local === true;
  APP.defaultPassword = r.defaultPassword === true;
  const me = APP.me || {};
  const mine = me.branches || [];
  const all = Object.keys(APP.branches);
  APP.allowedBranches = all.filter(id => !mine.length || me.role === 'admin' || mine.includes(id));
  if (!APP.allowedBranches.includes(APP.branch)) APP.branch = APP.allowedBranches[0] || all[0] || '';
  showSaveError(r.saveError || '');
  return r;
}

// loadMe, asked again every few seconds while the server cannot be reached;
// onWait runs once, at the first such failure. Other failures are thrown.
async function loadMeWhenReachable(onWait) {
  for (let waited = false; ;) {
    try {
      return await loadMe();
    } catch (e) {
      if (!e.network) throw e;
      if (!waited && onWait) onWait(e);
      waited = true;
      await sleepMs(NET.retryMs);
    }
  }
}

// ------------------------------------------------------------ banners and the watch on the server

// Bars across the top of the page for what holds for a while, one per key;
// an empty text takes the bar away.
function banner(key, text, cls = 'err') {
  let box = document.getElementById('banners');
  const old = box && $(`[data-b="${key}"]`, box);
  if (!text) {
    if (old) old.remove();
    return;
  }
  if (!box) {
    box = el('<div id="banners" class="noprint"></div>');
    document.body.prepend(box);
  }
  const bar = old || box.appendChild(el(html`<div class="banner ${cls}" data-b="${key}" role="alert"></div>`));
  if (bar.textContent !== text) bar.textContent = text;
}

// lost: the last call never reached the server. watching: the page asks
// GET /api/me every everyMs and shows the bars (staff pages do; the
// customer display does not); next: the timer of the next ask, null while
// one is under way.
const LINK = { lost: false, watching: false, everyMs: 10000, next: null, tick: null };

const NET_WAIT = 'Mất kết nối tới máy chủ. Đang kết nối lại... Vui lòng kiểm tra mạng.';

// The server's own words while the store cannot be saved (changes are
// refused meanwhile); nothing once saving works again.
function showSaveError(text) {
  if (LINK.watching) banner('save', text);
}

function serverReached(ok) {
  if (LINK.lost === !ok) return;
  LINK.lost = !ok;
  if (LINK.watching) banner('net', ok ? '' : NET_WAIT, 'warn');
  // A page that lost the server asks again soon, not at its next round.
  if (!ok && LINK.next) {
    clearTimeout(LINK.next);
    LINK.next = setTimeout(LINK.tick, NET.retryMs);
  }
}

// Asks GET /api/me now and then while the page is open, so that a failing
// save is shown while it holds and a lost server is noticed when it answers
// again (sooner while it is lost). Called at the start of a staff page,
// before its first call.
function watchServer(everyMs = LINK.everyMs) {
  if (LINK.watching) return;
  LINK.watching = true;
  if (LINK.lost) banner('net', NET_WAIT, 'warn');
  LINK.everyMs = everyMs;
  LINK.tick = async () => {
    LINK.next = null;
    try {
      const r = await GET('/api/me');
      showSaveError((r && r.saveError) || '');
    } catch (e) {
      // a lost server is told by its bar; an expired session has gone to the login page
    }
    LINK.next = setTimeout(LINK.tick, LINK.lost ? NET.retryMs : LINK.everyMs);
  };
  LINK.next = setTimeout(LINK.tick, LINK.lost ? NET.retryMs : everyMs);
}

async function loadProducts() {
  const list = (await GET('/api/products?branch=' + encodeURIComponent(APP.branch))) || [];
  APP.products = list;
  APP.productMap = {};
  for (const p of list) {
    APP.productMap[p.id] = p;
    p._s = norm([p.code, p.barcode, p.name, p.attrs, ...(p.units || []).map(u => u.barcode)].join(' '));
  }
  return list;
}

// Makes another branch the current one and loads its stock figures; a
// failed load is shown and the page goes on with the old figures.
async function switchBranch(id) {
  APP.branch = id;
  storeSet('qmt_branch', id);
  try {
    await loadProducts();
  } catch (e) {
    toastErr(e);
  }
}

// What the current user may see; the server checks every call again.
function can(perm) {
  const me = APP.me;
  return !!me && (me.role === 'admin' || (me.perms || []).includes(perm));
}

function canAny(perms) {
  if (!perms) return true;
  return perms.split('|').some(p => can(p));
}

let _custCache = null;

async function customers(force) {
  if (force || !_custCache) _custCache = (await GET('/api/customers-list')) || [];
  return _custCache;
}

function branchName(id) {
  const b = APP.branches[id];
  return b ? b.name || '' : '';
}

function catOptions(empty = 'Tất cả') {
  const cats = Object.values(APP.categories).sort((a, b) => String(a.name).localeCompare(String(b.name), 'vi'));
  return [['', empty], ...cats.map(c => [c.id, c.name])];
}

function pName(p) {
  if (!p) return '';
  return p.attrs ? p.name + ' (' + p.attrs + ')' : p.name || '';
}

// ------------------------------------------------------------ elements, toasts, dialogs

function el(markup) {
  const t = document.createElement('template');
  t.innerHTML = String(markup).trim();
  return t.content.firstElementChild;
}

// Where toasts start: under the bars at the top of the page that are in
// sight (its banners, the back office's top and menu bars, the POS header),
// so that they never lie over the buttons there.
function toastTop() {
  let top = 0;
  for (const bar of $$('#banners, .top, .nav, .pos-top')) {
    const r = bar.getBoundingClientRect();
    if (r.height && r.bottom > top && r.top < window.innerHeight / 2) top = r.bottom;
  }
  return Math.round(top) + 8;
}

function toast(msg, type = 'ok', ms = 2800) {
  let box = document.getElementById('toasts');
  if (!box) {
    box = el('<div id="toasts"></div>');
    document.body.appendChild(box);
  }
  box.style.top = toastTop() + 'px';
  const t = el(html`<div class="toast ${type}">${msg}</div>`);
  box.appendChild(t);
  setTimeout(() => t.remove(), ms);
}

// The message of a failure, or the value itself when it has none.
function errMsg(e) {
  return e && e.message ? e.message : e;
}

function toastErr(e) {
  toast(errMsg(e), 'err', 4500);
}

// The mask of the dialog on top (the one added to the page last).
function topDialog() {
  const all = $$('body > .mask');
  return all[all.length - 1] || null;
}

// Puts content into an element: markup only when html`` (or raw) made it,
// an element as it is, anything else as text.
function fillWith(node, content) {
  if (content instanceof Html) node.innerHTML = content;
  else if (typeof Node !== 'undefined' && content instanceof Node) node.appendChild(content);
  else node.textContent = asText(content);
}

function modal({ title = '', body = '', width = 640, buttons, onClose, cls } = {}) {
  const x = html`<button type="button" class="dlg-x" aria-label="Đóng">×</button>`;
  const inner = html`<div class="dlg-h"><div class="dlg-t"></div>${x}</div><div class="dlg-b"></div>`;
  const dlg = html`<div class="dlg${cls ? ' ' + cls : ''}" style="width:${Number(width) || 640}px">${inner}</div>`;
  const mask = el(html`<div class="mask">${dlg}</div>`);
  fillWith($('.dlg-t', mask), title);
  const bodyEl = $('.dlg-b', mask);
  fillWith(bodyEl, body);

  let closed = false;
  const onKey = e => {
    if (e.key !== 'Escape' || topDialog() !== mask) return;
    // An open suggestion list takes its own Escape first.
    if (e.target && e.target._acOpen) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    close();
  };
  function close() {
    if (closed) return;
    closed = true;
    document.removeEventListener('keydown', onKey, true);
    mask.remove();
    if (onClose) onClose();
  }
  $('.dlg-x', mask).onclick = close;

  if (buttons === undefined) buttons = [{ text: 'Đóng' }];
  if (buttons) {
    const foot = el('<div class="dlg-f"></div>');
    for (const b of buttons) {
      const be = el(html`<button type="button" class="btn ${b.cls}"></button>`);
      be.textContent = b.text;
      be.onclick = async () => {
        if (!b.onClick) return close();
        be.disabled = true;
        try {
          const r = await b.onClick(close, mask);
          if (r !== false && b.close !== false) close();
        } catch (e) {
          toastErr(e);
        } finally {
          be.disabled = false;
        }
      };
      foot.appendChild(be);
    }
    $('.dlg', mask).appendChild(foot);
  }
  document.addEventListener('keydown', onKey, true);
  document.body.appendChild(mask);
  // The first field takes the focus, unless one of the dialog's own has it
  // already (a quick click or scan must not be moved to another field).
  setTimeout(() => {
    if (mask.contains(document.activeElement)) return;
    const first = $$('select, textarea, input', bodyEl).find(
      x => x.tagName !== 'INPUT' || (x.type !== 'checkbox' && !x.readOnly));
    if (first) first.focus();
  }, 30);
  return { el: mask, body: bodyEl, close };
}

// The dialog of a form: "Bỏ qua" and one action button ("Lưu" unless
// named) that runs onSave as every dialog button runs its action.
function formDialog({ title, body, width, ok = 'Lưu' }, onSave) {
  return modal({ title, body, width, buttons: [{ text: 'Bỏ qua' }, { text: ok, cls: 'primary', onClick: onSave }] });
}

// msg: a text, or markup made by html``.
function confirmBox(msg, okText = 'Đồng ý', cls = 'primary') {
  return new Promise(resolve => {
    let answer = false;
    modal({
      title: 'Xác nhận',
      body: msg,
      width: 440,
      buttons: [{ text: 'Bỏ qua' }, { text: okText, cls, onClick: () => { answer = true; } }],
      onClose: () => resolve(answer),
    });
  });
}

// ------------------------------------------------------------ forms

function fieldOptions(f) {
  return (typeof f.options === 'function' ? f.options() : f.options) || [];
}

function asText(v) {
  return v === null || v === undefined ? '' : String(v);
}

// <option> tags of [value, label] pairs; the one whose value as text equals
// value as text is selected.
function optionTags(options, value) {
  return options.map(([v, label]) =>
    html`<option value="${v}"${asText(v) === asText(value) && html` selected`}>${label}</option>`);
}

function fieldControl(f, v) {
  const k = html` data-k="${f.k}"`;
  const ph = f.ph ? html` placeholder="${f.ph}"` : '';
  switch (f.type) {
    case 'select':
      return html`<select${k}>${optionTags(fieldOptions(f), v)}</select>`;
    case 'check':
      return html`<label class="chk"><input type="checkbox"${k}${v === true && html` checked`}> ${f.text}</label>`;
    case 'textarea':
      return html`<textarea${k}${ph} rows="${f.rows || 2}">${v}</textarea>`;
    case 'money': {
      const shown = fmt(v);
      return html`<input type="text" class="money" inputmode="numeric"${k}${ph} value="${shown === '0' ? '' : shown}">`;
    }
    case 'number':
      return html`<input type="number" step="any"${k}${ph} value="${v}">`;
    case 'date':
      return html`<input type="date"${k} value="${v}">`;
    case 'password':
      return html`<input type="password" autocomplete="new-password"${k}${ph}>`;
    default:
      // attrs are the caller's own attribute markup.
      return html`<input type="text"${k}${ph} value="${v}"${f.attrs ? raw(' ' + f.attrs) : ''}>`;
  }
}

function buildForm(fields, data = {}) {
  const rows = fields.map(f => {
    if (f.type === 'section') return html`<div class="fsec">${f.label}</div>`;
    if (f.type === 'html') return html`<div class="fhtml${f.full ? ' full' : ''}">${raw(f.html)}</div>`;
    const hint = f.hint ? html`<div class="hint">${f.hint}</div>` : '';
    const ctl = html`<div class="fctl">${fieldControl(f, data[f.k])}</div>`;
    return html`<div class="frow${f.full ? ' full' : ''}"><label>${f.label}</label>${ctl}${hint}</div>`;
  });
  const form = el(html`<div class="form">${rows}</div>`);
  moneyInputs(form);
  return form;
}

function formData(form, fields) {
  const out = {};
  const controls = $$('[data-k]', form);
  for (const f of fields) {
    if (!f.k) continue;
    const c = controls.find(x => x.dataset.k === f.k);
    if (!c) continue;
    if (f.type === 'check') out[f.k] = c.checked;
    else if (f.type === 'money') out[f.k] = pnum(c.value);
    else if (f.type === 'number') out[f.k] = c.value === '' ? 0 : Number(c.value);
    else out[f.k] = c.value.trim();
  }
  return out;
}

// Digits grouped with dots, as a money input shows them while typing.
function groupDigits(text) {
  const neg = text.trim().startsWith('-');
  const digits = text.replace(/\D/g, '').replace(/^0+(?=\d)/, '');
  return (neg ? '-' : '') + digits.replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

// Money inputs are the inputs with the class "money".
function moneyInputs(root) {
  for (const inp of $$('input.money', root)) {
    if (inp._money) continue;
    inp._money = true;
    inp.addEventListener('input', () => {
      const before = inp.value;
      const fromEnd = before.length - (inp.selectionEnd ?? before.length);
      const after = groupDigits(before);
      if (after === before) return;
      inp.value = after;
      const pos = Math.max(0, after.length - fromEnd);
      try {
        inp.setSelectionRange(pos, pos);
      } catch (e) {
        // inputs without a caret
      }
    });
    inp.addEventListener('focus', () => inp.select());
  }
}

// ------------------------------------------------------------ autocomplete

// A suggestion list under an input. An input with data-enter="self" handles
// Enter itself; the list then leaves Enter alone.
function autocomplete(input, { source, render, onPick, addText, onAdd, minLen = 0, width }) {
  let box = null;
  let rows = [];
  let hi = 0;
  let timer = null;
  let seq = 0;

  function close() {
    seq++;
    if (box) box.remove();
    box = null;
    rows = [];
    input._acOpen = false;
  }

  function highlight() {
    if (!box) return;
    $$('.ac-row[data-i]', box).forEach(r => r.classList.toggle('on', Number(r.dataset.i) === hi));
    const on = $('.ac-row.on', box);
    if (on) on.scrollIntoView({ block: 'nearest' });
  }

  function pick(row) {
    close();
    if (onPick) onPick(row);
  }

  async function open() {
    const text = input.value.trim();
    if (text.length < minLen) return close();
    const my = ++seq;
    let list;
    try {
      list = (await source(text)) || [];
    } catch (e) {
      toastErr(e);
      return;
    }
    if (my !== seq) return;
    rows = list;
    hi = 0;
    if (!box) {
      box = el('<div class="ac"></div>');
      box.addEventListener('mousedown', e => {
        e.preventDefault();
        const r = e.target.closest('.ac-row');
        if (!r) return;
        if (r.dataset.add) {
          const typed = input.value.trim();
          close();
          if (onAdd) onAdd(typed);
        } else {
          pick(rows[Number(r.dataset.i)]);
        }
      });
      document.body.appendChild(box);
    }
    // render gives each row's markup.
    let shown = rows.map((row, i) =>
      html`<div class="ac-row${i === hi && ' on'}" data-i="${i}">${raw(render(row))}</div>`);
    if (addText) shown.push(html`<div class="ac-row ac-add" data-add="1">${ic('plus')} ${addText}</div>`);
    if (!rows.length && !addText) shown = html`<div class="ac-empty">Không tìm thấy kết quả</div>`;
    box.innerHTML = html`${shown}`;
    const r = input.getBoundingClientRect();
    // Never wider than the window, nor past its right edge (a phone).
    const w = Math.min(width || Math.max(r.width, 420), document.documentElement.clientWidth - 8);
    box.style.width = w + 'px';
    box.style.left = Math.max(4, Math.min(r.left, document.documentElement.clientWidth - w - 4)) + window.scrollX + 'px';
    box.style.top = r.bottom + window.scrollY + 2 + 'px';
    input._acOpen = true;
  }

  input.addEventListener('input', () => {
    clearTimeout(timer);
    timer = setTimeout(open, 120);
  });
  input.addEventListener('focus', () => {
    if (minLen === 0) open();
  });
  input.addEventListener('blur', () => setTimeout(close, 150));
  input.addEventListener('keydown', e => {
    if (!box) {
      if (e.key === 'ArrowDown') {
        e.preventDefault();
        open();
      }
      return;
    }
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      if (rows.length) hi = Math.max(0, Math.min(rows.length - 1, hi + (e.key === 'ArrowDown' ? 1 : -1)));
      highlight();
    } else if (e.key === 'Enter') {
      if (rows.length && input.dataset.enter !== 'self') {
        e.preventDefault();
        e.stopPropagation();
        pick(rows[hi]);
      }
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      close();
    }
  });
  return { close, open };
}

// The blank-separated words of a search text, without accents.
function searchWords(text) {
  return norm(text).split(/\s+/).filter(Boolean);
}

// True when every word occurs in the search key.
function hasWords(key, words) {
  const k = asText(key);
  return words.every(w => k.includes(w));
}

function productSource(filter) {
  return text => {
    const words = searchWords(text);
    const out = [];
    for (const p of APP.products) {
      if (!p.active || (filter && !filter(p))) continue;
      if (hasWords(p._s, words)) {
        out.push(p);
        if (out.length >= 40) break;
      }
    }
    return out;
  };
}

function productRender(p, showCost) {
  const base = APP.productMap[p.baseId];
  const sub = [p.code];
  if (p.type === 'alias') sub.push(' · tên bán khác của ', base ? base.name : p.baseName || '');
  if (p.type === 'combo') sub.push(' · Combo');
  if (p.type !== 'service') sub.push(html` · Tồn: <b>${fmtQ(p.onHand)}</b> ${p.unit}`);
  const thumb = p.image ? html`<img src="${p.image}" alt="">` : (p.name || '?').charAt(0).toUpperCase();
  const text = html`<div class="grow"><div>${pName(p)}</div><div class="muted sm">${sub}</div></div>`;
  const price = html`<div class="b">${fmt(showCost ? p.cost : p.price)}</div>`;
  return html`<div class="acp"><div class="thumb">${thumb}</div>${text}${price}</div>`;
}

function customerSource() {
  return async text => {
    const q = norm(text);
    const out = [];
    for (const c of await customers()) {
      if (norm([c.code, c.name, c.phone].join(' ')).includes(q)) {
        out.push(c);
        if (out.length >= 30) break;
      }
    }
    return out;
  };
}

function customerRender(c) {
  const name = html`<div>${c.name}${c.isDealer ? html` <span class="tag blue">Đại lý</span>` : ''}</div>`;
  const sub = html`<div class="muted sm">${c.code}${c.phone ? ' · ' + c.phone : ''}</div>`;
  const debt = c.debt > 0 && html`<div>Nợ: <b class="red">${fmt(c.debt)}</b></div>`;
  const thumb = html`<div class="thumb">${ic('user')}</div>`;
  return html`<div class="acp">${thumb}<div class="grow">${name}${sub}</div>${debt}</div>`;
}

function customerForm(c = {}, after) {
  const fields = [
    { k: 'code', label: 'Mã khách hàng', ph: 'Mã tự động' },
    { k: 'name', label: 'Tên khách hàng *' },
    { k: 'phone', label: 'Điện thoại' },
    { k: 'address', label: 'Địa chỉ' },
    { k: 'groupId', label: 'Nhóm khách', type: 'select',
      options: () => [['', '---'], ...Object.values(APP.customerGroups).map(g => [g.id, g.name])] },
    { k: 'birthday', label: 'Ngày sinh', type: 'date' },
    { k: 'email', label: 'Email' },
    { k: 'gender', label: 'Giới tính', type: 'select', options: [['', '---'], ['Nam', 'Nam'], ['Nữ', 'Nữ']] },
    { type: 'section', label: 'Công nợ / đại lý' },
    { k: 'isDealer', label: 'Đại lý', type: 'check', text: 'Là đại lý (áp giá bán gần nhất)' },
    { k: 'creditDays', label: 'Số ngày nợ', type: 'number', ph: 'VD: 7, 10, 30' },
    { k: 'creditLimit', label: 'Hạn mức nợ', type: 'money', ph: '0 = không giới hạn' },
    { k: 'openingDebt', label: 'Nợ đầu kỳ', type: 'money' },
    { k: 'openingDue', label: 'Hạn nợ đầu kỳ', type: 'date' },
    { type: 'section', label: 'Xuất hóa đơn' },
    { k: 'company', label: 'Tên công ty' },
    { k: 'taxCode', label: 'Mã số thuế' },
    { k: 'note', label: 'Ghi chú', type: 'textarea', full: true },
  ];
  const form = buildForm(fields, c);
  return formDialog({ title: c.id ? 'Sửa khách hàng' : 'Thêm khách hàng', body: form, width: 820 }, async () => {
    const data = Object.assign({}, c, formData(form, fields));
    const saved = c.id ? await PUT('/api/customers/' + encodeURIComponent(c.id), data)
      : await POST('/api/customers', data);
    toast('Đã lưu khách hàng');
    _custCache = null;
    if (after) after(saved);
  });
}

async function copyText(text) {
  if (navigator.clipboard && window.isSecureContext) {
    try {
      await navigator.clipboard.writeText(text);
      return true;
    } catch (e) {
      // fall back to the copy command below
    }
  }
  const ta = el('<textarea readonly style="position:fixed;left:-9999px;top:0"></textarea>');
  ta.value = text;
  document.body.appendChild(ta);
  ta.select();
  let ok = false;
  try {
    ok = document.execCommand('copy');
  } catch (e) {
    ok = false;
  }
  ta.remove();
  return ok;
}

// ------------------------------------------------------------ formatting

const NF_INT = new Intl.NumberFormat('vi-VN', { maximumFractionDigits: 0 });
const NF_QTY = new Intl.NumberFormat('vi-VN', { maximumFractionDigits: 3 });

function toNum(n) {
  const x = Number(n);
  return Number.isFinite(x) ? x : 0;
}

// A quantity rounded to three decimals, as the server keeps quantities.
function round3(x) {
  return Math.round(toNum(x) * 1000) / 1000;
}

// A whole amount: 1.234.567 (halves upward).
function fmt(n) {
  return NF_INT.format(Math.round(toNum(n)) || 0);
}

// A quantity: at most three decimals with a decimal comma, 1.234,5.
function fmtQ(n) {
  return NF_QTY.format(Math.round(toNum(n) * 1000) / 1000 || 0);
}

// Reads back what fmt and fmtQ write; a dot is never a decimal point.
function pnum(s) {
  if (typeof s === 'number') return s;
  let t = asText(s).trim();
  if (!t) return 0;
  const neg = t.startsWith('-');
  t = t.replace(/[^\d,]/g, '').replace(',', '.');
  const v = Number(t);
  if (!Number.isFinite(v)) return 0;
  return neg ? -v || 0 : v;
}

function pad(n) {
  return String(n).padStart(2, '0');
}

// A Date from a Date, a time text or a calendar day YYYY-MM-DD (read as a
// local day, not as UTC midnight).
function toDate(d) {
  if (d === undefined || d === null) return new Date();
  if (d instanceof Date) return new Date(d.getTime());
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(d));
  if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
  return new Date(d);
}

function dt(t) {
  if (!t) return '';
  const d = toDate(t);
  if (isNaN(d.getTime()) || d.getFullYear() < 2000) return '';
  return pad(d.getDate()) + '/' + pad(d.getMonth() + 1) + '/' + d.getFullYear() + ' ' + pad(d.getHours()) + ':' +
    pad(d.getMinutes());
}

function dd(t) {
  if (!t) return '';
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(String(t));
  if (m) return m[3] + '/' + m[2] + '/' + m[1];
  const d = toDate(t);
  if (isNaN(d.getTime())) return '';
  return pad(d.getDate()) + '/' + pad(d.getMonth() + 1) + '/' + d.getFullYear();
}

function ymd(d) {
  const x = toDate(d);
  return x.getFullYear() + '-' + pad(x.getMonth() + 1) + '-' + pad(x.getDate());
}

function addD(n, d) {
  const x = toDate(d);
  x.setDate(x.getDate() + n);
  return ymd(x);
}

// Search key: no accents, đ as d, lower case.
function norm(s) {
  return asText(s).normalize('NFD').replace(/[\u0300-\u036f]/g, '').replace(/đ/g, 'd').replace(/Đ/g, 'D')
    .toLowerCase();
}

// Document statuses: [label, tag colour].
const STATUS = {
  done: ['Hoàn thành', 'green'],
  cancelled: ['Đã hủy', 'gray'],
  new: ['Phiếu tạm', 'orange'],
  draft: ['Phiếu tạm', 'orange'],
  balanced: ['Đã cân bằng kho', 'green'],
  sending: ['Đang chuyển', 'orange'],
  received: ['Đã nhận', 'green'],
  shipping: ['Đang giao', 'blue'],
  pending: ['Chờ lấy hàng', 'orange'],
  failed: ['Giao thất bại', 'red'],
};

// A status as its tag, from a table of status → [label, tag colour]; a
// status the table lacks shows its key.
function tagOf(table, status) {
  const s = table[status];
  return s ? html`<span class="tag ${s[1]}">${s[0]}</span>` : html`<span class="tag">${status}</span>`;
}

function stTag(status) {
  return tagOf(STATUS, status);
}

function methodName(m) {
  return { cash: 'Tiền mặt', bank: 'Chuyển khoản', card: 'Thẻ' }[m] || m;
}

function partName(p) {
  return { company: 'Công ty (VAT)', cash: 'Tiền mặt', mixed: 'Cả hai' }[p] || '';
}

const TIME_PRESETS = [
  ['today', 'Hôm nay'],
  ['yesterday', 'Hôm qua'],
  ['week', '7 ngày qua'],
  ['month', 'Tháng này'],
  ['lastmonth', 'Tháng trước'],
  ['year', 'Năm nay'],
  ['all', 'Toàn thời gian'],
  ['custom', 'Tùy chọn'],
];

// [from, to] of a preset as YYYY-MM-DD, both ends inclusive; "custom" (and
// any unknown key) takes the typed dates, each defaulting to today.
function timeRange(preset, from, to) {
  const now = new Date();
  const today = ymd(now);
  switch (preset) {
    case 'today': return [today, today];
    case 'yesterday': { const y = addD(-1, now); return [y, y]; }
    case 'week': return [addD(-6, now), today];
    case 'month': return [today.slice(0, 8) + '01', today];
    case 'lastmonth':
      return [ymd(new Date(now.getFullYear(), now.getMonth() - 1, 1)),
        ymd(new Date(now.getFullYear(), now.getMonth(), 0))];
    case 'year': return [today.slice(0, 4) + '-01-01', today];
    case 'all': return ['2000-01-01', '2100-01-01'];
    default: return [from || today, to || today];
  }
}

// ------------------------------------------------------------ code lookup

function sameCode(a, b) {
  return !!a && String(a).toLowerCase() === b;
}

// {product, unit} of a scanned or typed code, with qty (and amount) for a
// scale label, or null. The first product in list order wins every tie.
function findByCode(code) {
  const c = asText(code).trim();
  if (!c) return null;
  const lc = c.toLowerCase();
  for (const p of APP.products) {
    if (!p.active) continue;
    if (sameCode(p.barcode, lc) || sameCode(p.code, lc)) return { product: p, unit: null };
    const u = (p.units || []).find(x => sameCode(x.barcode, lc));
    if (u) return { product: p, unit: u };
  }
  if (!/^\d{13}$/.test(c)) return null;
  const s = APP.settings || {};
  const prefixes = asText(s.scalePrefix === undefined ? '20,21' : s.scalePrefix).split(',').map(x => x.trim())
    .filter(Boolean);
  const len = Number(s.scaleCodeLen) || 5;
  const noZeros = x => asText(x).replace(/^0+/, '');
  for (const prefix of prefixes) {
    if (!c.startsWith(prefix)) continue;
    const digits = c.slice(prefix.length, prefix.length + len);
    const value = Number(c.slice(prefix.length + len, 12)) || 0;
    const stripped = noZeros(digits);
    const p = APP.products.find(x => x.weighted && ((x.code && (x.code === digits ||
      (stripped && noZeros(x.code) === stripped))) || (x.barcode && x.barcode === digits)));
    if (!p) continue;
    if (!s.scaleIsPrice) return { product: p, unit: null, qty: value / 1000 };
    const price = Number(p.price) || 1;
    return { product: p, unit: null, qty: Math.round((value / price) * 1000) / 1000, amount: value };
  }
  return null;
}
