// The further sections of the settings page: QR payments, printers and the
// cash drawer, membership tiers, household-business tax rates, GHTK
// delivery, the debt-reminder message, the website API key, and remote
// access with its status, its QR code and the paired phones.
'use strict';

// ------------------------------------------------------------ form sections

// The settings as the form sections show them: the paper width and the
// household-business group are choices, given as text.
function extraSettingsData() {
  const s = Object.assign({}, APP.settings);
  s.paperPx = String(s.paperPx || 576);
  s.hkdGroup = String(s.hkdGroup || 2);
  return s;
}

function extraSettingsRead(d) {
  for (const k of ['paperPx', 'hkdGroup']) if (d[k] !== undefined && d[k] !== '') d[k] = Number(d[k]);
  return d;
}

function extraForm(main, title, fields, extra) {
  return settingsForm(main, title, fields, { data: extraSettingsData(), read: extraSettingsRead, extra });
}

const extraCheck = (k, text) => ({ k, label: '', type: 'check', text });

function qrPaySection(main) {
  const s = APP.settings;
  extraForm(main, 'Thanh toán QR tự xác nhận', [
    { k: 'bankBin', label: 'Mã ngân hàng' },
    { k: 'bankAccount', label: 'Số tài khoản' },
    { k: 'bankOwner', label: 'Chủ tài khoản' },
    { k: 'bankName', label: 'Tên ngân hàng' },
    extraCheck('voiceConfirm', 'Đọc "Đã nhận ... đồng" khi tiền về'),
    extraCheck('showQR', 'In QR trên hóa đơn còn nợ'),
  ], html`<div class="sbox"><div class="sbox-t">Kết nối ngân hàng tự động (SePay hoặc Casso)</div><ol>
    <li>Đăng ký tài khoản SePay hoặc Casso và liên kết tài khoản ngân hàng ở trên.</li>
    <li>Thêm webhook với địa chỉ: <code>${location.origin}/api/bank/webhook</code></li>
    <li>Kiểu xác thực "API Key", khóa: <code>${s.bankWebhookKey}</code> (với Casso: ô "Secure token").</li>
    <li>Máy chủ phải truy cập được từ Internet (xem mục Truy cập từ xa).</li>
    <li>Nội dung chuyển khoản là số hóa đơn: tiền về được tự xác nhận cho hóa đơn đó.</li></ol></div>`);
}

// The test page of a receipt printer.
function testSlipHTML() {
  return html`${shopHead('IN THỬ', 'K80')}<div class="c">Vorda Bán Lẻ - ${dt(new Date())}</div>
    <div>Tiếng Việt: ăâđêôơư ĂÂĐÊÔƠƯ áàảãạ ấầẩẫậ ếềểễệ ốồổỗộ ớờởỡợ ứừửữự ýỳỷỹỵ</div><hr>
    <div class="c big">1.234.567 đ</div>`;
}

function printerSection(main) {
  const fields = [
    { k: 'printMode', label: 'Cách in hóa đơn', type: 'select', options: [
      ['browser', 'Qua trình duyệt (hiện hộp thoại in)'],
      ['lan', 'In thẳng máy in nhiệt LAN (IP)'],
      ['windows', 'In thẳng máy in đã cài (Windows / Mac, USB)'],
      ['device', 'Thiết bị (Linux /dev/usb/lp0)'],
    ] },
    { k: 'paperPx', label: 'Khổ giấy', type: 'select', options: [['576', '80mm (576 điểm)'], ['384', '58mm (384 điểm)']] },
    { k: 'printerAddr', label: 'IP máy in LAN', ph: '192.168.1.100:9100' },
    { k: 'printerName', label: 'Máy in Windows', attrs: 'list="winPrinters" autocomplete="off"' },
    { k: 'printerDevice', label: 'Thiết bị', ph: '/dev/usb/lp0' },
    { k: 'printCopies', label: 'Số liên', type: 'number' },
    extraCheck('openDrawer', 'Tự mở két khi thanh toán tiền mặt'),
  ];
  const form = extraForm(main, 'Máy in & két tiền', fields, html`<div class="flex wrap set-tests"></div>
    <datalist id="winPrinters"></datalist>
    <p class="muted">In thẳng: hóa đơn được dựng thành ảnh và máy chủ gửi tới máy in nhiệt (lệnh ESC/POS), không hiện
      hộp thoại in. Máy in LAN phải cùng mạng với máy chủ (cổng mặc định 9100); máy in Windows phải được cài trên
      máy chủ.</p>`);
  // The printer the form names, saved or not.
  const target = () => {
    const d = formData(form, fields);
    return { mode: d.printMode, addr: d.printerAddr, name: d.printerName, device: d.printerDevice };
  };
  const tests = $('.set-tests', main);
  tests.appendChild(btn(html`${ic('printer')} In thử`, '', async () => {
    // The paper width of the form, for this print only.
    const old = APP.settings.paperPx;
    APP.settings.paperPx = Number(formData(form, fields).paperPx) || 576;
    try {
      await directPrint(testSlipHTML(), { target: target() });
      toast('Đã gửi lệnh in thử');
    } catch (e) {
      toastErr(e);
    } finally {
      APP.settings.paperPx = old;
    }
  }));
  tests.appendChild(btn(html`${ic('money')} Mở két thử`, '', async () => {
    try {
      await printJob(Object.assign({ drawer: true }, target()));
      toast('Đã gửi lệnh mở két');
    } catch (e) {
      toastErr(e);
    }
  }));
  tests.appendChild(btn(html`${ic('list')} Lấy danh sách máy in Windows`, '', async () => {
    try {
      const list = (await GET('/api/printers')) || [];
      $('#winPrinters', main).innerHTML = html`${list.map(n => html`<option value="${n}">`)}`;
      if (list.length) toast('Tìm thấy ' + list.length + ' máy in, bấm vào ô "Máy in Windows" để chọn');
      else toast('Không tìm thấy (chỉ có khi phần mềm chạy trên Windows hoặc Mac, máy in đã được cài / thêm vào máy)');
    } catch (e) {
      toastErr(e);
    }
  }));
  if (IS_ANDROID) tests.appendChild(btn(html`${ic('printer')} Máy in của máy Android này`, '', devPrinterDialog));
}

// ------------------------------------------------------------ tiers

// The settings as the server last gave them. Every load and save replaces
// APP.settings, while tier edits change it in place; the copy is taken the
// first time it is asked for after a replacement, before any edit.
let _savedSettings = { ref: null, copy: null };
function savedSettings() {
  if (_savedSettings.ref !== APP.settings) {
    _savedSettings = { ref: APP.settings, copy: JSON.parse(JSON.stringify(APP.settings)) };
  }
  return _savedSettings.copy;
}

function tiersSection(main) {
  savedSettings();
  if (!Array.isArray(APP.settings.tiers)) APP.settings.tiers = [];
  const tiers = () => APP.settings.tiers;
  main.innerHTML = html`<h2>Hạng thành viên</h2><div class="tiers"></div>
    <p class="muted">Hạng của khách theo tổng tiền mua. Giảm giá của hạng áp dụng khi khách không có giá đại lý hay
      bảng giá riêng; hệ số nhân áp dụng cho điểm tích lũy.</p><div class="set-save"></div>`;
  const box = $('.tiers', main);
  function draw() {
    const rows = tiers().map((t, i) => html`<tr data-i="${i}">
      <td><input type="text" data-f="name" value="${t.name}"></td>
      <td><input type="text" class="money" inputmode="numeric" data-f="minSpend"
        value="${toNum(t.minSpend) ? fmt(t.minSpend) : ''}"></td>
      <td><input type="number" step="any" data-f="discountPct" value="${toNum(t.discountPct)}"></td>
      <td><input type="number" step="any" data-f="pointMul" value="${toNum(t.pointMul) || 1}"></td>
      <td><a href="#" class="red" data-del="${i}">Xóa</a></td></tr>`);
    box.innerHTML = html`<table class="tbl"><thead><tr><th>Tên hạng</th><th>Tổng mua từ (đ)</th><th>Giảm giá (%)</th>
      <th>Nhân điểm (x)</th><th></th></tr></thead><tbody>${rows}</tbody></table>`;
    moneyInputs(box);
  }
  box.addEventListener('input', e => {
    const f = e.target.dataset.f;
    const tr = e.target.closest('tr[data-i]');
    if (!f || !tr) return;
    const t = tiers()[Number(tr.dataset.i)];
    if (f === 'name') t.name = e.target.value;
    else {
      const v = f === 'minSpend' ? pnum(e.target.value) : Number(e.target.value);
      t[f] = Number.isFinite(v) ? v : 0;
    }
  });
  box.addEventListener('click', e => {
    const del = e.target.closest('[data-del]');
    if (!del) return;
    e.preventDefault();
    tiers().splice(Number(del.dataset.del), 1);
    draw();
  });
  const foot = $('.set-save', main);
  foot.appendChild(btn(html`${ic('plus')} Thêm hạng`, '', () => {
    tiers().push({ name: '', minSpend: 0, discountPct: 0, pointMul: 1 });
    draw();
  }));
  const save = btn(html`${ic('check')} Lưu`, 'primary', async () => {
    save.disabled = true;
    try {
      await putSettings(APP.settings);
      savedSettings();
      toast('Đã lưu thiết lập');
    } catch (e) {
      // The page shows only tiers the server has.
      APP.settings.tiers = JSON.parse(JSON.stringify(savedSettings().tiers || []));
      toastErr(e);
    } finally {
      save.disabled = false;
      draw();
    }
  });
  foot.appendChild(save);
  draw();
}

// ------------------------------------------------------------ other form sections

function hkdSection(main) {
  extraForm(main, 'Sổ sách thuế hộ kinh doanh', [
    { k: 'hkdGroup', label: 'Nhóm hộ kinh doanh', type: 'select', options: [
      ['1', 'Nhóm 1: doanh thu không chịu thuế (S1a)'],
      ['2', 'Nhóm 2: nộp GTGT, TNCN theo % doanh thu (S2a)'],
      ['3', 'Nhóm 3: GTGT theo %, TNCN theo thu nhập (S2b-S2e)'],
    ] },
    { k: 'taxCode', label: 'Mã số thuế' },
    { k: 'vatGoods', label: 'GTGT hàng hóa (%)', type: 'number' },
    { k: 'pitGoods', label: 'TNCN hàng hóa (%)', type: 'number' },
    { k: 'vatService', label: 'GTGT dịch vụ (%)', type: 'number' },
    { k: 'pitService', label: 'TNCN dịch vụ (%)', type: 'number' },
  ], html`<p class="muted">Tỷ lệ thường dùng: hàng hóa GTGT 1%, TNCN 0,5%; dịch vụ GTGT 5%, TNCN 2%. Hàng hóa loại dịch
    vụ và phí giao hàng tính là dịch vụ. Các sổ xem ở Báo cáo &gt; Sổ sách thuế hộ kinh doanh.</p>`);
}

function ghtkSection(main) {
  const form = extraForm(main, 'Giao hàng (GHTK)', [
    { k: 'ghtkToken', label: 'Token GHTK', attrs: 'autocomplete="off"' },
    { k: 'ghtkPickName', label: 'Tên người gửi' },
    { k: 'ghtkPickTel', label: 'SĐT lấy hàng' },
    { k: 'ghtkPickAddr', label: 'Địa chỉ lấy hàng' },
    { k: 'ghtkPickProvince', label: 'Tỉnh/TP lấy hàng' },
    { k: 'ghtkPickDistrict', label: 'Quận/Huyện' },
    { k: 'ghtkPickWard', label: 'Phường/Xã' },
  ], html`<p class="muted">Token lấy ở trang khách hàng của GHTK (mục API trong phần cài đặt). Khi đã có token, hóa đơn
    giao hàng có nút "Gửi đơn GHTK" với tiền thu hộ bằng số tiền khách còn nợ.</p>`);
  // The token is a secret: kept in the field, not shown.
  $('[data-k=ghtkToken]', form).type = 'password';
}

function debtMsgSection(main) {
  extraForm(main, 'Tin nhắn nhắc nợ', [
    { k: 'debtMsg', label: 'Mẫu tin nhắn', type: 'textarea', rows: 5, full: true },
  ], html`<p class="muted">Các chỗ trống được điền khi nhắn: {ten} tên khách, {tongno} tổng nợ, {chitiet} từng hóa
    đơn, {han} hạn sớm nhất, {cuahang} tên cửa hàng, {sdt} điện thoại cửa hàng.</p>`);
}

// 16 random bytes as 32 lower-case hexadecimal characters.
function newApiKey() {
  return Array.from(crypto.getRandomValues(new Uint8Array(16)), b => b.toString(16).padStart(2, '0')).join('');
}

function webApiSection(main) {
  const o = location.origin;
  const example = JSON.stringify({
    customer: { name: 'Nguyễn Văn A', phone: '0901234567', address: '12 Lê Lợi, Q.1' },
    lines: [{ code: 'SP000001', qty: 2 }],
    note: 'Giao giờ hành chính', shipFee: 30000, source: 'website', externalId: 'WEB-1001',
  }, null, 2);
  main.innerHTML = html`<h2>API cho website</h2>
    <p>Website của cửa hàng đọc hàng hóa, tồn kho và gửi đơn hàng qua các địa chỉ dưới đây, kèm khóa trong header
      <code>X-Api-Key</code>.</p>
    <p class="flex">Khóa API: <code class="api-key">${APP.settings.publicApiKey}</code></p>
    <pre class="api-calls">GET  ${o}/api/public/products?q=&amp;category=
GET  ${o}/api/public/categories
POST ${o}/api/public/orders
${example}
GET  ${o}/api/public/orders/DH000001</pre>
    <p class="muted">Đơn từ website nằm trong danh sách Đặt hàng.</p>`;
  $('.flex', main).appendChild(btn(html`${ic('refresh')} Đổi khóa`, '', async () => {
    if (!(await confirmBox('Đổi khóa API? Website đang dùng khóa cũ sẽ không kết nối được.', 'Đổi khóa', 'red'))) return;
    const old = APP.settings.publicApiKey;
    APP.settings.publicApiKey = newApiKey();
    try {
      await putSettings(APP.settings);
      toast('Đã đổi khóa');
    } catch (e) {
      // The page shows only the key the server has.
      APP.settings.publicApiKey = old;
      toastErr(e);
    }
    webApiSection(main);
  }));
}

// ------------------------------------------------------------ remote access

const REMOTE_MODES = [
  ['quick', 'Nhanh', 'dùng được ngay, không cần đăng ký; địa chỉ đổi mỗi lần mở lại phần mềm'],
  ['ngrok', 'Cố định miễn phí (khuyên dùng)', 'địa chỉ và mã QR không bao giờ đổi; đăng ký miễn phí với ngrok'],
  ['token', 'Cố định bằng tên miền riêng', 'tên miền của cửa hàng qua Cloudflare Tunnel'],
];

function remoteStatusText(st) {
  const s = st || {};
  switch (s.status) {
    case 'off': return html`Đang tắt`;
    case 'downloading': return html`Đang tải công cụ kết nối... ${toNum(s.progress)}%`;
    case 'starting': return html`Đang kết nối...`;
    case 'online': return html`<b class="green">Đang hoạt động</b>`;
    case 'error': return html`<b class="red">Lỗi</b><div class="red sm">${s.error}</div>`;
    default: return html`...`;
  }
}

const REMOTE_TOOL_KEYS = ['cloudflaredVersion', 'cloudflaredSha256', 'ngrokVersion', 'ngrokSha256'];

// The address that never changes, when the mode has one.
function remoteFixedAddress(cfg) {
  if (cfg.mode === 'ngrok' && cfg.ngrokDomain) return 'https://' + cfg.ngrokDomain;
  if (cfg.mode === 'token') return cfg.publicUrl || '';
  return '';
}

async function remoteSection(main) {
  if (APP.isRemote) {
    main.innerHTML = html`<h2>Truy cập từ xa</h2><p>Đang truy cập từ xa. Bật/tắt và đổi cài đặt truy cập từ xa trên máy
      chủ tại cửa hàng.</p>`;
    return;
  }
  let cfg = await GET('/api/remote/config');
  let pairs = null;
  try {
    pairs = (await GET('/api/remote/pairs')) || [];
  } catch (e) {
    pairs = null;
  }
  let status = null;
  let statusText = '';
  // What the inputs hold, kept across redraws. The pinned releases come
  // with the status until the owner edits them.
  let form = null;
  let toolsEdited = false;
  const resetForm = () => {
    const kept = form || {};
    form = { enabled: cfg.enabled, mode: cfg.mode || 'quick', ngrokToken: '', ngrokDomain: cfg.ngrokDomain || '',
      token: '', publicUrl: cfg.publicUrl || '' };
    for (const k of REMOTE_TOOL_KEYS) form[k] = kept[k] || '';
  };
  const takeEnteredTools = st => {
    if (toolsEdited || !st || !st.tools) return;
    for (const name of ['cloudflared', 'ngrok']) {
      const t = st.tools[name] || {};
      form[name + 'Version'] = t.enteredVersion || '';
      form[name + 'Sha256'] = t.enteredSha256 || '';
    }
  };
  resetForm();
  const box = el('<div class="remote"></div>');
  main.replaceChildren(box);

  function leftHTML() {
    const off = cfg.local ? '' : html` disabled`;
    const modes = REMOTE_MODES.map(([k, label, text]) => html`<label class="opt"><input type="radio" name="rmode"
      value="${k}"${form.mode === k && html` checked`}${off}> <b>${label}</b> <span class="muted">– ${text}</span></label>`);
    const saved = has => (has ? html` <span class="muted">– đã lưu, để trống nếu không đổi</span>` : '');
    const secret = (k, has) => html`<input type="password" autocomplete="new-password" data-r="${k}"
      value="${form[k]}"${has ? html` placeholder="••••••••••••"` : ''}${off}>`;
    const text = k => html`<input type="text" data-r="${k}" value="${form[k]}"${off}>`;
    const ngrok = html`<div class="r-block${form.mode === 'ngrok' ? '' : ' hide'}" data-mode="ngrok">
      <label>Authtoken ngrok${saved(cfg.hasNgrok)}</label>${secret('ngrokToken', cfg.hasNgrok)}
      <label>Tên miền cố định (Dev Domain) ngrok cấp cho bạn</label>${text('ngrokDomain')}
      <details><summary>Cách lấy (làm một lần)</summary><ol><li>Đăng ký miễn phí tại trang của ngrok.</li>
        <li>Mục "Your Authtoken": chép mã vào ô Authtoken.</li>
        <li>Mục "Domains": nhận tên miền miễn phí (dạng ...ngrok-free.app) và chép vào ô tên miền.</li></ol></details>
      </div>`;
    const token = html`<div class="r-block${form.mode === 'token' ? '' : ' hide'}" data-mode="token">
      <label>Mã kết nối (token) Cloudflare Tunnel${saved(cfg.hasToken)}</label>${secret('token', cfg.hasToken)}
      <label>Địa chỉ công khai đã gán trong Cloudflare</label>${text('publicUrl')}
      <details><summary>Cách lấy (làm một lần)</summary><ol><li>Trong trang quản trị Cloudflare (Zero Trust &gt;
        Networks &gt; Tunnels) tạo một tunnel.</li><li>Chép đoạn mã sau --token vào ô mã kết nối.</li>
        <li>Thêm Public Hostname với dịch vụ HTTP và URL localhost:${cfg.port}, rồi chép địa chỉ đó vào ô địa chỉ công
        khai.</li></ol></details></div>`;
    const buttons = cfg.local ? html`<div class="flex"><button type="button" class="btn primary" data-a="save">Lưu</button>
      <button type="button" class="btn" data-a="restart">Kết nối lại</button></div>`
      : html`<p class="orange">Chỉ bật/tắt và đổi cài đặt này được ngay trên máy chủ (mở phần mềm trên chính máy
        chủ).</p>`;
    return html`<p>Mở phần mềm từ điện thoại hoặc máy tính ở bất cứ đâu qua Internet, không cần cùng mạng với cửa
      hàng.</p>
      <label class="chk"><input type="checkbox" data-r="enabled"${form.enabled && html` checked`}${off}>
        <b>Bật truy cập từ xa</b></label>
      <div class="r-modes"><div class="b">Kiểu địa chỉ</div>${modes}</div>${ngrok}${token}
      <div class="sbox r-tool">${toolHTML()}</div>
      <div class="sbox r-status">Trạng thái: ${remoteStatusText(status)}</div>${buttons}
      <ul class="muted sm"><li>Chỉ quản trị viên và nhân viên có quyền "Truy cập từ xa (Internet)" đăng nhập được từ
        xa.</li><li>Đăng nhập từ xa cần mật khẩu từ 6 ký tự; phải đổi mật khẩu mặc định của quản trị viên trước khi
        bật.</li><li>Sai mật khẩu 8 lần bị khóa 15 phút.</li><li>Kết nối được mã hóa.</li><li>Thiết lập, máy in, sao
        lưu và khôi phục chỉ làm được tại cửa hàng.</li></ul>`;
  }

  // The tool the chosen mode runs: the copy in use, or what to do, and the
  // release the owner pins for a download.
  function toolHTML() {
    const off = cfg.local ? '' : html` disabled`;
    const name = form.mode === 'ngrok' ? 'ngrok' : 'cloudflared';
    const tool = (status && status.tools && status.tools[name]) || null;
    let state = '';
    if (tool && tool.source === 'none') {
      // While switched on the same advice is already the status error.
      if (!(status.status === 'error' && status.error === tool.text)) state = html`<p class="orange sm">${tool.text}</p>`;
    } else if (tool) {
      state = html`<p class="green sm">${tool.text}</p>`;
    }
    const text = (k, label) => html`<label>${label}</label><input type="text" data-r="${k}" value="${form[k]}"
      spellcheck="false"${off}>`;
    return html`<div class="sbox-t">Công cụ kết nối: ${name}</div>${state}
      <p class="muted sm">Máy chủ đã cài ${name} thì dùng bản đã cài. Nếu chưa, phần mềm tải đúng phiên bản dưới đây và
        chỉ chạy khi mã SHA-256 của file khớp mã đã nhập (để trống: dùng phiên bản có sẵn trong phần mềm, nếu có).</p>
      ${text(name + 'Version', 'Phiên bản ' + name + ' (số phiên bản cụ thể)')}
      ${text(name + 'Sha256', 'Mã SHA-256 của phiên bản đó (64 ký tự, ghi trong trang phát hành)')}`;
  }

  function rightHTML() {
    const fixed = remoteFixedAddress(cfg);
    const online = status && status.status === 'online';
    const addr = (online && status.url) || fixed;
    let qr;
    let picture = '';
    try {
      picture = addr && QR.svg(addr + '/', 220);
    } catch (e) {
      picture = html`<p class="red">${errMsg(e)}</p>`;
    }
    if (addr) {
      const tag = addr === fixed ? 'Mã QR cố định' : 'Địa chỉ đổi khi bật lại phần mềm';
      qr = html`<div class="r-qr">${picture}</div><div class="r-addr">${addr}</div>
        <div><span class="tag ${addr === fixed ? 'green' : 'orange'}">${tag}</span>${online ? ''
          : html` <span class="tag red">chưa kết nối</span>`}</div>
        <p class="muted sm">Quét mã bằng camera điện thoại hoặc bằng app Quản lý chuỗi để mở cửa hàng từ xa.</p>
        <div class="flex"><button type="button" class="btn" data-a="copy">Chép địa chỉ</button>
          <button type="button" class="btn" data-a="printqr">In mã QR</button></div>`;
    } else {
      qr = html`<p class="muted">Bật truy cập từ xa và đợi trạng thái "Đang hoạt động" để hiện mã QR.</p>`;
    }
    let phones = '';
    if (pairs) {
      const list = pairs.map(k => html`<div class="r-pair"><div class="grow"><b>${k.name}</b> · ${k.user}
        <div class="muted sm">kết nối ${dt(k.created)} · dùng gần nhất ${dt(k.lastUsed)}${k.lastIp ? ' · ' + k.lastIp
          : ''}</div></div><button type="button" class="btn sm red" data-revoke="${k.id}">Thu hồi</button></div>`);
      phones = html`<div class="sbox"><div class="sbox-t">🏪 Điện thoại đã kết nối app Quản lý chuỗi</div>${
        list.length ? list : html`<p class="muted">Chưa có điện thoại nào.</p>`}</div>`;
    }
    return html`<div class="sbox"><div class="sbox-t">📱 Mở trên điện thoại</div>${qr}</div>${phones}`;
  }

  function draw() {
    box.innerHTML = html`<h2>Truy cập từ xa</h2><div class="r-cols"><div class="r-left">${leftHTML()}</div>
      <div class="r-right">${rightHTML()}</div></div>`;
  }

  box.addEventListener('input', e => {
    const k = e.target.dataset.r;
    if (k) form[k] = e.target.type === 'checkbox' ? e.target.checked : e.target.value;
    if (REMOTE_TOOL_KEYS.includes(k)) toolsEdited = true;
  });
  box.addEventListener('change', e => {
    if (e.target.name !== 'rmode') return;
    form.mode = e.target.value;
    for (const b of $$('.r-block', box)) b.classList.toggle('hide', b.dataset.mode !== form.mode);
    $('.r-tool', box).innerHTML = toolHTML();
  });
  box.addEventListener('click', async e => {
    const b = e.target.closest('button[data-a], button[data-revoke]');
    if (!b) return;
    const fixedOrUrl = () => (status && status.status === 'online' && status.url) || remoteFixedAddress(cfg);
    try {
      if (b.dataset.revoke) {
        const ask = 'Thu hồi kết nối của điện thoại này? Điện thoại phải đăng nhập lại mới xem được.';
        if (!(await confirmBox(ask, 'Thu hồi', 'red'))) return;
        pairs = (await POST('/api/remote/pairs', { id: b.dataset.revoke })) || [];
        draw();
      } else if (b.dataset.a === 'save') {
        b.disabled = true;
        const body = { enabled: form.enabled, mode: form.mode || 'quick' };
        for (const k of ['ngrokToken', 'ngrokDomain', 'token', 'publicUrl', ...REMOTE_TOOL_KEYS]) {
          body[k] = String(form[k] || '').trim();
        }
        try {
          cfg = await PUT('/api/remote/config', body);
        } finally {
          b.disabled = false;
        }
        toast(cfg.enabled ? 'Đã lưu, đang kết nối...' : 'Đã tắt truy cập từ xa');
        for (const k of REMOTE_TOOL_KEYS) form[k] = body[k];
        toolsEdited = false;
        resetForm();
        draw();
      } else if (b.dataset.a === 'restart') {
        await POST('/api/remote/restart');
        toast('Đang kết nối lại');
      } else if (b.dataset.a === 'copy') {
        await copyText(fixedOrUrl());
        toast('Đã chép địa chỉ');
      } else if (b.dataset.a === 'printqr') {
        const addr = fixedOrUrl();
        printHTML(html`<div class="c"><h2>${APP.settings.shopName}</h2><p>Quét mã để xem cửa hàng từ xa</p>
          ${raw(QR.svg(addr + '/', 320))}<p class="big">${addr}</p></div>`, 'A4');
      }
    } catch (err) {
      toastErr(err);
    }
  });

  // The status, 2.5 seconds after the previous answer, while the section is
  // on the page. A change is drawn at once unless an input has the focus;
  // then it waits for the next answer.
  async function poll() {
    while (document.body.contains(box)) {
      try {
        const st = await GET('/api/remote/status');
        const text = JSON.stringify(st);
        const a = document.activeElement;
        const typing = a && box.contains(a) && /^(INPUT|TEXTAREA|SELECT)$/.test(a.tagName);
        if (text !== statusText && !typing) {
          statusText = text;
          status = st;
          takeEnteredTools(st);
          draw();
        }
      } catch (e) {
        // a failed poll changes nothing
      }
      await new Promise(r => setTimeout(r, 2500));
    }
  }

  draw();
  poll();
}

// ------------------------------------------------------------ the wrapped page

const baseSettingsPage = ROUTES['/settings'];

route('/settings', view => {
  const page = baseSettingsPage(view);
  savedSettings();
  const sections = [
    ['qrpay', 'Thanh toán QR tự xác nhận', qrPaySection],
    ['printer', 'Máy in & két tiền', printerSection],
    ['tiers', 'Hạng thành viên', tiersSection],
    ['hkd', 'Sổ sách thuế hộ kinh doanh', hkdSection],
    ['ghtk', 'Giao hàng (GHTK)', ghtkSection],
    ['debtmsg', 'Tin nhắn nhắc nợ', debtMsgSection],
    ['webapi', 'API cho website', webApiSection],
    ['remote', 'Truy cập từ xa', remoteSection],
  ];
  for (const [key, label, draw] of sections) settingsSection(page, key, label, draw);
  return page;
});
