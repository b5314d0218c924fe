// Receipts and slips as small HTML documents, printed through the browser's
// print dialog or, for roll paper, rendered to a 1-bit image and sent as an
// ESC/POS raster job through the server's print route, or inside the Android
// app straight to the device's own printer.
'use strict';

const PAPER = {
  K80: { width: '72mm', margin: '2mm', page: 'auto', font: '12.5px', sm: '11px', h2: '15px' },
  K58: { width: '48mm', margin: '2mm', page: 'auto', font: '11px', sm: '10px', h2: '15px' },
  A4: { width: '190mm', margin: '10mm', page: 'A4', font: '12.5px', sm: '11px', h2: '20px' },
};

function paperOf(size) {
  return PAPER[size] || PAPER.K80;
}

function printCSS(size) {
  const p = paperOf(size);
  return `@page{size:${p.page};margin:${p.margin}}` +
    `body{font-family:Arial,sans-serif;color:#000;margin:0;font-size:${p.font}}` +
    `.wrap{width:${p.width};margin:0 auto}` +
    `.c{text-align:center}.r{text-align:right}.b{font-weight:bold}.sm{font-size:${p.sm}}h2{font-size:${p.h2};margin:4px 0}` +
    'table{width:100%;border-collapse:collapse}td,th{padding:3px 2px;vertical-align:top}' +
    'tr.ln td{border-bottom:1px dashed #999}table.a4 td,table.a4 th{border:1px solid #333;padding:5px}' +
    'tr.tot td{padding:2px}hr{border:0;border-top:1px dashed #000;margin:5px 0}.big{font-size:15px;font-weight:bold}';
}

function printDoc(content, size) {
  return '<!doctype html><html><head><meta charset="utf-8"><style>' + printCSS(size) + '</style></head><body>' +
    '<div class="wrap">' + content + '</div></body></html>';
}

// Hands a receipt to the print dialog (or to the Android app's printing).
function printHTML(content, size = 'K80') {
  const doc = printDoc(String(content), size);
  if (IS_ANDROID) return androidBridge('print', doc);
  const old = document.getElementById('printFrame');
  if (old) old.remove();
  const frame = el('<iframe id="printFrame" style="position:fixed;right:0;bottom:0;width:0;height:0;border:0"></iframe>');
  document.body.appendChild(frame);
  const d = frame.contentWindow.document;
  d.open();
  d.write(doc);
  d.close();
  // The dialog opens once the pictures are in (or given up) and at least
  // 300 ms later.
  Promise.all([settleImages(d), sleepMs(300)]).then(() => {
    // A later print (or the page going) may have taken the frame away.
    const w = frame.contentWindow;
    if (!w) return;
    w.focus();
    w.print();
  });
}

function shopHead(title, size) {
  const s = APP.settings || {};
  const b = APP.branches[APP.branch] || {};
  const name = html`<div class="b" style="font-size:${size === 'A4' ? 18 : 14}px">${s.shopName}</div>`;
  const addr = b.address || s.address;
  const phone = b.phone || s.phone;
  return html`<div class="c">${name}<div class="sm">${addr}</div><div class="sm">ĐT: ${phone}</div><h2>${title}</h2></div>`;
}

function qrImg(amount, info) {
  const s = APP.settings || {};
  if (!s.showQR || !s.bankBin || !s.bankAccount || !(amount > 0)) return '';
  const url = 'https://img.vietqr.io/image/' + encodeURIComponent(s.bankBin) + '-' + encodeURIComponent(s.bankAccount) +
    '-qr_only.png?amount=' + Math.round(amount) + '&addInfo=' + encodeURIComponent(info || '') + '&accountName=' +
    encodeURIComponent(s.bankOwner || '');
  // Without internet the picture cannot be loaded: the receipt then carries
  // what the customer needs to transfer by hand (see qrFallback).
  return html`<div class="c"><img class="qr-img" src="${url}" style="width:150px" alt=""><div class="sm">${s.bankName} - ${s.bankAccount}<br>${s.bankOwner}</div>
    <div class="sm qr-alt" style="display:none">Chuyển khoản: ${fmt(amount)}đ<br>Nội dung: ${info}</div></div>`;
}

// Waits for the pictures of a receipt (each at most 2.5 s); a payment QR
// that could not be loaded gives way to the transfer's details as text.
async function settleImages(root) {
  await waitImages(root);
  for (const img of $$('img.qr-img', root)) {
    if (img.naturalWidth) continue;
    const alt = img.parentElement && $('.qr-alt', img.parentElement);
    if (alt) alt.style.display = '';
    img.remove();
  }
}

function totRow(label, value, cls) {
  return html`<tr class="tot${cls ? ' ' + cls : ''}"><td>${label}</td><td class="r">${value}</td></tr>`;
}

// The name cell of a receipt line.
function lineNameHTML(l) {
  const unit = l.unit ? html` <span class="sm">(${l.unit})</span>` : '';
  const gift = l.gift ? html` <i>[KM]</i>` : '';
  const serials = (l.serials || []).length ? html`<div class="sm">S/N: ${l.serials.join(', ')}</div>` : '';
  const orig = l.discount > 0 ? html` <span class="sm">(giá gốc ${fmt(l.listPrice)})</span>` : '';
  return html`${l.name}${unit}${gift}${orig}${serials}`;
}

// The sales receipt of an invoice, or the slip of an order (codes "DH…").
function invoiceHTML(iv, size) {
  size = size || (APP.settings || {}).receiptSize || 'K80';
  const isOrder = String(iv.code || '').startsWith('DH');
  const parts = [shopHead(isOrder ? 'PHIẾU ĐẶT HÀNG' : 'HÓA ĐƠN BÁN HÀNG', size)];
  parts.push(html`<div class="c sm">Số: ${iv.code} - ${dt(iv.time)}</div>`);
  parts.push(html`<div class="sm">Khách hàng: ${iv.customerName ? html`<b>${iv.customerName}</b>` : 'Khách lẻ'}</div>`);
  const c = iv.customerId && (_custCache || []).find(x => x.id === iv.customerId);
  if (c && (c.phone || c.address)) parts.push(html`<div class="sm">${c.phone} ${c.address}</div>`);
  const dl = iv.delivery;
  if (dl) parts.push(html`<div class="sm">Giao: ${dl.receiver} ${dl.phone} - ${dl.address}</div>`);
  parts.push(html`<div class="sm">Thu ngân: ${iv.userName}</div>`);

  const lines = iv.lines || [];
  const vatRow = (l, span) => l.vat && l.vatAmount ? html`<tr><td colspan="${span}" class="sm">Thuế VAT ${l.vatRate}% - ${l.name}</td><td class="r">${fmt(l.vatAmount)}</td></tr>` : '';
  if (size === 'A4') {
    const rows = lines.map((l, i) => html`<tr><td>${i + 1}</td><td>${lineNameHTML(l)}</td><td class="r">${fmtQ(l.qty)}</td>
      <td class="r">${fmt(l.price)}</td><td class="r">${fmt(l.amount)}</td></tr>${vatRow(l, 4)}`);
    parts.push(html`<table class="a4"><tr><th>STT</th><th>Tên hàng</th><th>SL</th><th>Đ.Giá</th><th>T.Tiền</th></tr>${rows}</table>`);
  } else {
    const rows = lines.map((l, i) => html`<tr><td colspan="4">${i + 1}. ${lineNameHTML(l)}</td></tr>
      <tr class="ln"><td></td><td class="r">${fmtQ(l.qty)}</td><td class="r">${fmt(l.price)}</td><td class="r">${fmt(l.amount)}</td></tr>${vatRow(l, 3)}`);
    parts.push(html`<table><tr class="ln"><th style="text-align:left">Hàng</th><th class="r">SL</th><th class="r">Đ.Giá</th><th class="r">T.Tiền</th></tr>${rows}</table>`);
  }

  const t = [totRow('Tổng tiền hàng:', fmt(iv.subtotal))];
  if (iv.vatTotal) t.push(totRow('Thuế VAT:', fmt(iv.vatTotal)));
  if (iv.discount) t.push(totRow('Giảm giá:', '-' + fmt(iv.discount)));
  if (iv.pointsValue) t.push(totRow('Đổi ' + fmtQ(iv.pointsUsed) + ' điểm:', '-' + fmt(iv.pointsValue)));
  if (iv.deliveryFee) t.push(totRow('Phí giao hàng:', fmt(iv.deliveryFee)));
  t.push(totRow('Tổng thanh toán:', fmt(iv.total), 'big'));
  if (iv.companyTotal > 0) {
    t.push(totRow('\u00a0- Thanh toán công ty (có HĐ VAT):', fmt(iv.companyTotal)));
    t.push(totRow('\u00a0- Thanh toán tiền mặt:', fmt(iv.cashTotal)));
  }
  if (iv.deposit) t.push(totRow('Đã đặt cọc:', fmt(iv.deposit)));
  if (iv.payCash) t.push(totRow('Tiền mặt:', fmt(iv.payCash)));
  if (iv.payBank) t.push(totRow('Chuyển khoản:', fmt(iv.payBank)));
  if (iv.payCard) t.push(totRow('Thẻ:', fmt(iv.payCard)));
  if (iv.change) t.push(totRow('Tiền thừa trả khách:', fmt(iv.change)));
  const rc = toNum(iv.remainCompany);
  const rk = toNum(iv.remainCash);
  const remain = rc + rk;
  if (remain > 0) {
    t.push(totRow('Còn nợ hóa đơn này:', fmt(remain), 'b'));
    if (rc > 0 && rk > 0) t.push(html`<tr class="tot"><td colspan="2" class="sm">(công ty ${fmt(rc)} / tiền mặt ${fmt(rk)})</td></tr>`);
    if (iv.dueDate) t.push(totRow('Hạn thanh toán:', dd(iv.dueDate)));
  }
  if (iv.pointsEarned) t.push(totRow('Điểm tích lũy:', '+' + fmtQ(iv.pointsEarned)));
  parts.push(html`<table>${t}</table>`);

  if (iv.oldDebt !== undefined && iv.oldDebt !== null) {
    parts.push(html`<hr><table>${totRow('Nợ cũ:', fmt(iv.oldDebt))}${totRow('Tổng nợ:', fmt(toNum(iv.oldDebt) + Math.max(0, remain)), 'b')}</table>`);
  }
  if (iv.promoNote) parts.push(html`<div class="sm">KM: ${iv.promoNote}</div>`);
  if (iv.note) parts.push(html`<div class="sm">Ghi chú: ${iv.note}</div>`);
  parts.push(qrImg(Math.max(0, remain), iv.code));
  parts.push(html`<hr><div class="c sm">${(APP.settings || {}).receiptFooter}</div>`);
  return html`${parts}`;
}

// The A4 slip of a stock or purchase document.
function simpleDocHTML(title, doc, partnerLabel, partner, extraRows) {
  const rows = (doc.lines || []).map((l, i) => {
    const serials = (l.serials || []).length ? html`<div class="sm">S/N: ${l.serials.join(', ')}</div>` : '';
    const batch = l.batchCode ? html`<div class="sm">Lô ${l.batchCode}${l.expiry ? html` HSD ${dd(l.expiry)}` : ''}</div>` : '';
    const price = l.price || l.cost;
    const amount = l.amount || toNum(l.qty) * toNum(price);
    return html`<tr><td>${i + 1}</td><td>${l.code}</td><td>${l.name}${serials}${batch}</td><td>${l.unit}</td>
      <td class="r">${fmtQ(l.qty)}</td><td class="r">${fmt(price)}</td><td class="r">${fmt(amount)}</td></tr>`;
  });
  const extra = (extraRows || []).map(([label, value]) => html`<tr><td>${label}</td><td class="r b">${value}</td></tr>`);
  return html`${shopHead(title, 'A4')}<div class="c">Số: <b>${doc.code}</b> - Ngày ${dt(doc.time)}</div>
    <p>${partnerLabel}: <b>${partner}</b></p>
    <table class="a4"><tr><th>STT</th><th>Mã hàng</th><th>Tên hàng</th><th>ĐVT</th><th>SL</th><th>Đơn giá</th><th>Thành tiền</th></tr>${rows}</table>
    <table style="width:50%;margin-left:auto">${extra}</table>
    ${doc.note ? html`<p>Ghi chú: ${doc.note}</p>` : ''}
    <table style="margin-top:30px"><tr><td class="c b">Người lập</td><td class="c b">${partnerLabel}</td></tr></table>`;
}

// The slip of a closed shift, for the cashier to sign.
function shiftSlipHTML(s, size) {
  const sum = s.summary || {};
  const pay = sum.pay || {};
  const rows = [totRow('Số hóa đơn', fmtQ(sum.count)), totRow('Doanh số', fmt(sum.total)), totRow('Bán nợ', fmt(sum.debt)),
    totRow('Trả hàng', fmt(sum.returns)), totRow('Tiền mặt', fmt(pay.cash)), totRow('Chuyển khoản', fmt(pay.bank)),
    totRow('Thẻ', fmt(pay.card)), totRow('Tiền đầu ca', fmt(s.openCash)), totRow('Chi tiền mặt', fmt(sum.cashOut)),
    totRow('Tiền mặt hệ thống', fmt(s.expected), 'b'), totRow('Tiền mặt thực tế', fmt(s.counted), 'b'),
    totRow('Chênh lệch', (s.diff > 0 ? '+' : '') + fmt(s.diff), 'b'), totRow('Để lại ca sau', fmt(s.handover), 'b')];
  return html`${shopHead('PHIẾU CHỐT CA', size)}<div class="c">${s.code} - ${s.userName}</div>
    <div class="c sm">Mở: ${dt(s.openAt)}<br>Chốt: ${dt(s.closeAt)}</div><hr><table>${rows}</table>
    ${s.note ? html`<div class="sm">${s.note}</div>` : ''}<div style="height:16px"></div>
    <div class="c">Người chốt ca ký</div><div style="height:60px"></div>`;
}

// ------------------------------------------------------------ direct printing

// The ESC/POS job of a 1-bit raster: the same bytes the server builds from a
// print request (bands of 240 rows, feed and cut per copy, drawer pulses).
function escposBytes(w, h, bits, copies, drawer) {
  const out = [];
  const wb = Math.floor(w / 8);
  const n = Math.max(1, Math.floor(toNum(copies)) || 1);
  if (h > 0) {
    for (let c = 0; c < n; c++) {
      out.push(0x1b, 0x40);
      for (let y = 0; y < h; y += 240) {
        const rows = Math.min(240, h - y);
        out.push(0x1d, 0x76, 0x30, 0x00, wb & 0xff, wb >> 8, rows & 0xff, rows >> 8);
        for (let i = y * wb; i < (y + rows) * wb; i++) out.push(bits[i] || 0);
      }
      out.push(0x1b, 0x64, 0x04, 0x1d, 0x56, 0x42, 0x00);
    }
  } else {
    out.push(0x1b, 0x40);
  }
  if (drawer) out.push(0x1b, 0x70, 0x00, 0x19, 0xfa, 0x1b, 0x70, 0x01, 0x19, 0xfa);
  return Uint8Array.from(out);
}

// Canvas pixels (RGBA) to rows of w / 8 bytes, 1 = black, leftmost pixel in
// the most significant bit.
function rasterBits(rgba, canvasWidth, w, h) {
  const wb = w / 8;
  const bits = new Uint8Array(wb * h);
  for (let y = 0; y < h; y++) {
    for (let x = 0; x < w; x++) {
      const i = (y * canvasWidth + x) * 4;
      if (0.3 * rgba[i] + 0.59 * rgba[i + 1] + 0.11 * rgba[i + 2] < 150) bits[y * wb + (x >> 3)] |= 0x80 >> (x & 7);
    }
  }
  return bits;
}

let _h2c = null;

function loadHtml2canvas() {
  if (!_h2c) {
    _h2c = new Promise((resolve, reject) => {
      const s = document.createElement('script');
      s.src = '/vendor/html2canvas.min.js';
      s.onload = () => (window.html2canvas ? resolve(window.html2canvas) : reject(new Error('Không tải được bộ dựng ảnh in')));
      s.onerror = () => reject(new Error('Không tải được bộ dựng ảnh in'));
      document.head.appendChild(s);
    }).catch(e => {
      _h2c = null;
      throw e;
    });
  }
  return _h2c;
}

function waitImages(box) {
  return Promise.all($$('img', box).map(img => img.complete ? null : new Promise(resolve => {
    const done = () => resolve();
    img.addEventListener('load', done);
    img.addEventListener('error', done);
    setTimeout(done, 2500);
  })));
}

// The receipt rendered to a raster and sent to this Android device's own
// printer, or to the shop's printer through the server. opt: {drawer,
// copies, target}; a target (the settings' test print) always goes through
// the server.
async function directPrint(content, opt = {}) {
  const h2c = await loadHtml2canvas();
  const s = APP.settings || {};
  const dev = opt.target ? null : devPrinter();
  const dots = (dev ? toNum(dev.px) : 0) || toNum(s.paperPx) || 576;
  const layout = dots >= 500 ? 288 : 192;
  const small = dots < 500;
  const css = `.rcp{font-family:Arial,sans-serif;color:#000;background:#fff;font-size:${small ? 11 : 12.5}px;line-height:1.3}` +
    `.rcp .c{text-align:center}.rcp .r{text-align:right}.rcp .b{font-weight:bold}.rcp .sm{font-size:${small ? 10 : 11}px}` +
    '.rcp h2{font-size:15px;margin:3px 0}.rcp table{width:100%;border-collapse:collapse}' +
    '.rcp td,.rcp th{padding:2px 1px;vertical-align:top}.rcp tr.ln td{border-bottom:1px dashed #000}' +
    '.rcp tr.tot td{padding:2px 1px}.rcp hr{border:0;border-top:1px dashed #000;margin:4px 0}' +
    '.rcp .big{font-size:15px;font-weight:bold}.rcp img{max-width:100%}';
  const box = el(html`<div class="rcp" style="position:absolute;left:-10000px;top:0;width:${layout}px;background:#fff"><style>${raw(css)}</style>${raw(String(content))}</div>`);
  document.body.appendChild(box);
  try {
    await settleImages(box);
    const canvas = await h2c(box, { scale: dots / layout, backgroundColor: '#fff', useCORS: true, logging: false });
    const w = Math.floor(canvas.width / 8) * 8;
    const h = canvas.height;
    const rgba = canvas.getContext('2d').getImageData(0, 0, canvas.width, h).data;
    const bits = rasterBits(rgba, canvas.width, w, h);
    const copies = opt.copies || toNum(s.printCopies) || 1;
    if (dev) return await androidRawPrint(dev.mode, dev.addr, escposBytes(w, h, bits, copies, !!opt.drawer));
    const body = { width: w, height: h, data: b64bytes(bits), drawer: !!opt.drawer, copies };
    return await printJob(Object.assign(body, opt.target || {}));
  } finally {
    box.remove();
  }
}

// A job for the shop's printer through the server, with the time limit of
// print jobs.
function printJob(body) {
  return api('POST', '/api/print', body, { timeout: NET.printTimeoutMs });
}

function thermalMode() {
  const m = (APP.settings || {}).printMode;
  return !!m && m !== 'browser';
}

async function openDrawer(silent) {
  const dev = devPrinter();
  if (dev) {
    try {
      await androidRawPrint(dev.mode, dev.addr, escposBytes(0, 0, null, 1, true));
      if (!silent) toast('Đã mở két');
    } catch (e) {
      toastErr(e);
    }
    return;
  }
  if (!thermalMode()) {
    if (!silent) toast('Mở két cần cài máy in nhiệt (LAN/Windows) trong Thiết lập > Máy in', 'err');
    return;
  }
  try {
    await printJob({ drawer: true });
    if (!silent) toast('Đã mở két');
  } catch (e) {
    toastErr(e);
  }
}

async function printInvoice(iv, size, opt = {}) {
  size = size || (APP.settings || {}).receiptSize || 'K80';
  const content = invoiceHTML(iv, size);
  if (size !== 'A4' && (devPrinter() || thermalMode())) {
    try {
      await directPrint(content, opt);
      return;
    } catch (e) {
      toastErr(e);
      printHTML(content, size);
      return;
    }
  }
  printHTML(content, size);
  if (opt.drawer) openDrawer(true);
}
