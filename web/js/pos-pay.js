// POS payment: the payment panel, the checkout that turns a tab into an
// invoice, the transfer step with a payment QR, the credit-limit question
// and what follows a sale.
'use strict';

const PAY_METHODS = [['cash', 'Tiền mặt'], ['bank', 'Chuyển khoản'], ['card', 'Thẻ'], ['split', 'Hỗn hợp']];

function payRow(label, value, cls) {
  return html`<div class="pp-row${cls ? ' ' + cls : ''}"><span>${label}</span><span class="grow"></span>${value}</div>`;
}

function drawPayPanel(t, c) {
  const box = $('#posPanel');
  const s = APP.settings || {};
  const rows = [];
  if (t.mode === 'normal') rows.push(html`<a href="#" data-a="back">← Quay lại chọn hàng</a>`);
  if (t.orderCode) rows.push(html`<div class="pp-row">Xử lý đơn đặt hàng <b>${t.orderCode}</b> - đã cọc ${fmt(t.deposit)}</div>`);
  rows.push(payRow(html`Tổng tiền hàng <span class="tag">${fmtQ(c.qty)}</span>`, html`<b>${fmt(c.sub)}</b>`));
  if (c.vat) rows.push(payRow('Thuế VAT', html`<b>${fmt(c.vat)}</b>`));
  const km = c.promoNote ? html` <span class="tag orange" title="${c.promoNote}">KM</span>` : '';
  const pct = t.discountManual && t.discountPct ? ' (' + t.discountPct + '%)' : '';
  rows.push(payRow(html`Giảm giá${km}`, html`<a href="#" data-a="disc" class="b">${fmt(c.discount)}${pct}</a>`));
  if (t.kind === 'invoice') rows.push(voucherRow(t, c));
  if (t.customer && s.pointsEnabled && toNum(t.customer.points) > 0) {
    rows.push(payRow(html`Dùng điểm (có ${fmtQ(t.customer.points)})`,
      html`<input class="pp-in" data-a="points" inputmode="numeric" value="${t.pointsUsed || ''}">`));
    if (c.pointsValue) rows.push(payRow('Quy đổi', html`<b>-${fmt(c.pointsValue)}</b>`));
  }
  if (t.mode === 'delivery') {
    rows.push(payRow('Phí giao hàng (thu khách)', html`<input class="pp-in money" data-a="fee" value="${fmt(t.delivery.fee)}">`));
  }
  rows.push(payRow('Khách cần trả', html`<b class="pos-big">${fmt(c.total)}</b>`));
  if (c.company > 0) {
    rows.push(html`<div class="pp-box sm">Khoản thanh toán công ty (HĐ VAT): <b>${fmt(c.company)}</b><br>
      Khoản tiền mặt: <b>${fmt(c.cashPart)}</b><br><i>Chuyển khoản/thẻ sẽ trừ vào khoản công ty trước.</i></div>`);
  }
  if (toNum(t.deposit)) rows.push(payRow('Đã đặt cọc', html`<b>-${fmt(t.deposit)}</b>`));
  const payLabel = (t.kind === 'order' ? 'Khách đặt cọc' : 'Khách thanh toán') + ' (F8)';
  if (t.method === 'split') {
    rows.push(payRow(payLabel, html`<b>${fmt(c.paid)}</b>`));
  } else {
    const shown = t.kind === 'order' && (t.paid === null || t.paid === undefined) ? 0 : c.paid;
    rows.push(payRow(payLabel, html`<input id="payInput" class="pp-in money b" value="${fmt(shown)}">`));
  }
  rows.push(html`<div class="pp-methods">${PAY_METHODS.map(([k, label]) => html`<button type="button" class="btn sm${t.method === k && ' on'}" data-m="${k}">${label}</button>`)}</div>`);
  if (t.method === 'split') {
    const sp = t.split || {};
    rows.push(html`<div class="pp-split">${[['cash', 'Tiền mặt'], ['bank', 'Chuyển khoản'], ['card', 'Thẻ']].map(([k, label]) =>
      html`<label>${label}<input class="pp-in money" data-split="${k}" value="${fmt(sp[k])}"></label>`)}</div>`);
  }
  if (t.kind === 'invoice' && t.method === 'cash' && t.mode !== 'delivery' && c.due > 0) {
    rows.push(html`<div class="pp-quick">${quickCash(c.due).map(v => html`<button type="button" class="btn sm" data-q="${v}">${fmt(v)}</button>`)}</div>`);
  }
  if (t.kind === 'invoice' && c.change > 0) rows.push(payRow('Tiền thừa trả khách', html`<b class="green pos-big">${fmt(c.change)}</b>`));
  if (t.kind === 'invoice' && t.mode !== 'delivery' && c.debt > 0) {
    rows.push(payRow('Tính vào công nợ', html`<b class="red">${fmt(c.debt)}</b>`));
    if (t.customer) {
      const due = t.dueDate || addD(toNum(t.customer.creditDays) || toNum(s.defaultCredit));
      rows.push(payRow('Hạn thanh toán', html`<input type="date" class="pp-in" data-a="due" value="${due}">`));
    } else {
      rows.push(html`<div class="red sm">Chọn khách hàng để ghi nợ</div>`);
    }
  }
  if (t.kind === 'invoice' && t.mode === 'delivery') {
    rows.push(payRow('Thu hộ (COD)', html`<b class="red">${fmt(c.debt)}</b>`));
    rows.push(deliveryForm(t.delivery));
  }
  if (t.kind === 'order') {
    rows.push(payRow('Ngày giao dự kiến', html`<input type="date" class="pp-in" data-a="expected" value="${t.expectedDate}">`));
  }
  const payText = t.kind === 'order' ? 'ĐẶT HÀNG' : t.mode === 'delivery' ? 'HOÀN THÀNH - GIAO HÀNG' : 'THANH TOÁN';
  // A held cart: only the pay button answers, the rest shows what was sent.
  const held = cartHeld(t);
  const unsure = held && !POS.busy ? html`<div class="pp-unsure" role="status">${unsureText(t)}</div>` : '';
  // The end of the panel stays in view: below the rows where they scroll,
  // at the foot of the screen on phones and tablets, with the total again.
  box.innerHTML = html`<div class="pp"><div class="pp-rows"${held && html` inert`}>${rows}</div>
    <div class="pp-end pos-dock">${unsure}<div class="pp-due"><span>Khách cần trả</span><b class="pos-big">${fmt(c.total)}</b></div>
    ${payButton('payBtn', payText + ' (F9)')}</div></div>`;
  moneyInputs(box);
  bindPayPanel(box, t);
  if (t.voucher && t.voucher.total !== c.sub + c.vat && !POS.vchk) recheckVoucher(t, c);
}

// ------------------------------------------------------------ vouchers

function voucherRow(t, c) {
  if (t.voucher) {
    return payRow(html`Mã giảm giá <span class="tag green">${t.voucher.code}</span>
      <a href="#" data-a="vdel" title="Bỏ mã">✕</a>`, html`<b>-${fmt(c.voucher)}</b>`);
  }
  return payRow('Mã giảm giá', html`<input class="pp-in" data-a="vcode" placeholder="Nhập mã" style="text-transform:uppercase;width:120px">
    <button type="button" class="btn sm" data-a="vapply">Áp dụng</button>`);
}

// What the server would take off for the code on the tab's goods total.
function checkVoucher(t, code, total) {
  const q = new URLSearchParams({ code, total: String(total), customer: t.customer ? t.customer.id : '' });
  return GET('/api/vouchers/check?' + q);
}

async function applyVoucher(t, code) {
  code = code.trim();
  if (!code) return;
  const c = compute(t);
  const total = c.sub + c.vat;
  try {
    const r = await checkVoucher(t, code, total);
    t.voucher = { code: r.code, value: toNum(r.value), total };
    toast('Áp dụng mã ' + r.code + ': giảm ' + fmt(r.value));
  } catch (e) {
    toastErr(e);
  }
  refresh();
}

// The goods total changed since the voucher was valued: valued again, or
// dropped with the server's reason.
async function recheckVoucher(t, c) {
  POS.vchk = true;
  const total = c.sub + c.vat;
  try {
    const r = await checkVoucher(t, t.voucher.code, total);
    t.voucher = { code: r.code, value: toNum(r.value), total };
  } catch (e) {
    t.voucher = null;
    toastErr(e);
  } finally {
    POS.vchk = false;
  }
  refresh();
}

function deliveryForm(d) {
  const partners = Object.values(APP.deliveryPartners || {}).map(p => [p.id, p.name]);
  const opts = [['', '-- Đối tác giao hàng / tự giao --']].concat(partners);
  const text = (k, ph) => html`<input class="pp-in" data-d="${k}" placeholder="${ph}" value="${d[k]}">`;
  return html`<div class="pp-dl col"><select data-d="partnerId">${optionTags(opts, d.partnerId)}</select>
    ${text('receiver', 'Tên người nhận')}${text('phone', 'Số điện thoại')}${text('address', 'Địa chỉ giao hàng')}
    ${text('code', 'Mã vận đơn')}<input class="pp-in money" data-d="shipCost" placeholder="Phí trả đối tác" value="${d.shipCost ? fmt(d.shipCost) : ''}"></div>`;
}

function bindPayPanel(box, t) {
  const on = (sel, ev, f) => $$(sel, box).forEach(x => x.addEventListener(ev, f));
  on('[data-a="back"]', 'click', e => {
    e.preventDefault();
    POS.showPay = false;
    refresh();
  });
  on('[data-a="disc"]', 'click', e => {
    e.preventDefault();
    discountPop(e.currentTarget, t);
  });
  on('[data-a="vapply"]', 'click', () => applyVoucher(t, $('[data-a="vcode"]', box).value));
  on('[data-a="vcode"]', 'keydown', e => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    applyVoucher(t, e.target.value);
  });
  on('[data-a="vdel"]', 'click', e => {
    e.preventDefault();
    t.voucher = null;
    refresh();
  });
  on('[data-a="points"]', 'change', e => {
    t.pointsUsed = Math.min(nonNeg(pnum(e.target.value)), toNum(t.customer && t.customer.points));
    refresh();
  });
  on('[data-a="fee"]', 'change', e => {
    t.delivery.fee = nonNeg(pnum(e.target.value));
    refresh();
  });
  const pay = $('#payInput', box);
  if (pay) {
    const store = () => {
      t.paid = nonNeg(pnum(pay.value));
      refresh();
    };
    pay.addEventListener('change', store);
    pay.addEventListener('keydown', e => {
      if (e.key === 'Enter') {
        e.preventDefault();
        pay.removeEventListener('change', store);
        store();
      }
    });
  }
  on('[data-m]', 'click', e => {
    const m = e.currentTarget.dataset.m;
    if (m === 'split' && t.method !== 'split') t.split = { cash: POS.last ? POS.last.due : 0, bank: 0, card: 0 };
    t.method = m;
    refresh();
  });
  on('[data-split]', 'change', e => {
    t.split[e.target.dataset.split] = nonNeg(pnum(e.target.value));
    refresh();
  });
  on('[data-q]', 'click', e => {
    t.paid = Number(e.currentTarget.dataset.q);
    refresh();
  });
  on('[data-a="expected"]', 'change', e => {
    t.expectedDate = e.target.value;
    saveTabs();
  });
  on('[data-a="due"]', 'change', e => {
    t.dueDate = e.target.value;
    saveTabs();
  });
  on('[data-d]', 'change', e => {
    const k = e.target.dataset.d;
    t.delivery[k] = k === 'shipCost' ? nonNeg(pnum(e.target.value)) : e.target.value;
    saveTabs();
  });
  const btn = $('#payBtn', box);
  if (btn) btn.onclick = () => checkout(false);
}

// ------------------------------------------------------------ requests

// The lines as the server takes them: priced, without code and amounts.
function saleLines(tab) {
  return tab.lines.map(l => ({
    productId: l.productId,
    name: l.name,
    unit: l.unit,
    rate: toNum(l.rate) || 1,
    qty: toNum(l.qty),
    price: nonNeg(l.price),
    listPrice: nonNeg(l.listPrice),
    discount: Math.max(0, toNum(l.listPrice) - toNum(l.price)),
    vat: !!l.vat,
    vatRate: toNum(l.vatRate),
    serials: l.serials || [],
    note: l.note || '',
    gift: !!l.gift,
  }));
}

// The three payment amounts of a tab for its totals c.
function payments(tab, c) {
  if (tab.method === 'split') {
    const s = tab.split || {};
    return { cash: nonNeg(s.cash), bank: nonNeg(s.bank), card: nonNeg(s.card) };
  }
  const out = { cash: 0, bank: 0, card: 0 };
  out[tab.method in out ? tab.method : 'cash'] = c.paid;
  return out;
}

function invoiceReq(tab, c, force) {
  const pay = payments(tab, c);
  return {
    branchId: APP.branch,
    customerId: tab.customer ? tab.customer.id : '',
    lines: saleLines(tab),
    discount: nonNeg(tab.discount),
    pointsUsed: toNum(tab.pointsUsed),
    payCash: pay.cash,
    payBank: pay.bank,
    payCard: pay.card,
    dueDate: c.debt > 0 && tab.customer ? tab.dueDate || '' : '',
    orderId: tab.orderId || '',
    note: tab.note || '',
    promoNote: c.promoNote,
    force: !!force,
    delivery: tab.mode === 'delivery' ? Object.assign({}, tab.delivery) : null,
    voucherCode: tab.voucher ? tab.voucher.code : '',
    repairId: tab.repairId || '',
    qrCode: tab.qr ? tab.qr.code : '',
  };
}

// The order request of an order tab: points typed in count as discount; the
// deposit is what was typed (nothing typed: none).
function orderReq(tab, c) {
  const typed = tab.paid === null || tab.paid === undefined ? 0 : nonNeg(tab.paid);
  return {
    branchId: APP.branch,
    customerId: tab.customer ? tab.customer.id : '',
    lines: saleLines(tab),
    discount: nonNeg(tab.discount) + c.pointsValue,
    deposit: tab.method === 'split' ? c.paid : typed,
    depositBank: tab.method === 'bank',
    expectedDate: tab.expectedDate || '',
    note: tab.note || '',
    delivery: tab.mode === 'delivery' ? Object.assign({}, tab.delivery) : null,
  };
}

// ------------------------------------------------------------ checkout

// A pay button: while a checkout runs it is disabled and says it is working.
function payButton(id, label) {
  return html`<button type="button" class="btn green lg pos-pay" id="${id}" data-label="${label}"${POS.busy && html` disabled`}>${payButtonFace(label)}</button>`;
}

function payButtonFace(label) {
  return POS.busy ? html`<span class="spin" aria-hidden="true"></span> Đang xử lý...` : html`${label}`;
}

// The checkout runs (or no longer does): the pay buttons, the lines and the
// panel say so at once, before any answer.
function setBusy(on) {
  POS.busy = on;
  const root = $('.pos');
  if (root) root.classList.toggle('busy', on);
  for (const b of $$('.pos-pay')) {
    b.disabled = on;
    b.innerHTML = payButtonFace(b.dataset.label || '');
  }
}

// What the cashier is told of a checkout whose answer never came.
function unsureText(t) {
  return t.kind === 'order'
    ? 'Chưa rõ đơn đặt hàng đã được lưu chưa (mất kết nối). Bấm đặt hàng lại khi có mạng: đơn không bị ghi hai lần.'
    : 'Chưa rõ hóa đơn đã được lưu chưa (mất kết nối). Bấm thanh toán lại khi có mạng: hóa đơn không bị ghi hai lần.';
}

// A tab whose checkout was sent and whose outcome is not known yet (the
// reply never came, or the page was closed before it did): its cart stays
// as it was sent until the retry tells how it ended.
function cartHeld(t) {
  return !!(t && t.sent);
}

// Posts the tab's checkout (invoice or order) under its attempt key
// (postAttempt). The request is made once and kept with the tab (in storage
// too) until the outcome is known: a retry sends it again as it was, so
// that it is answered with the document made, if one was.
async function postCheckout(t, url, body) {
  if (!t.sent) {
    t.sent = body;
    t.attempt = newAttemptKey();
  }
  saveTabs();
  try {
    const done = await postAttempt(url, t.sent, t);
    t.sent = null;
    t.unsure = false;
    return done;
  } catch (e) {
    t.unsure = !!e.network;
    if (!e.network) t.sent = null;
    saveTabs();
    throw e;
  }
}

// The toast of a sale: paid, or left (partly) as debt or to be collected on
// delivery.
function saleToast(iv) {
  const remain = toNum(iv.remainCompany) + toNum(iv.remainCash);
  if (!(remain > 0.5)) return 'Đã thanh toán ' + iv.code + (iv.change > 0 ? ' - Trả lại khách ' + fmt(iv.change) : '');
  const paidNow = toNum(iv.payCash) + toNum(iv.payBank) + toNum(iv.payCard) - toNum(iv.change);
  return 'Đã lập hóa đơn ' + iv.code + (paidNow > 0 ? ' - Khách trả ' + fmt(paidNow) : '') +
    (iv.delivery ? ' - Thu hộ (COD) ' : ' - Còn nợ ') + fmt(remain);
}

function serialShortage(tab) {
  for (const l of tab.lines) {
    const p = APP.productMap[l.productId];
    if (p && p.trackSerial && (l.serials || []).length !== Math.round(toNum(l.qty) * (toNum(l.rate) || 1))) return l;
  }
  return null;
}

// One checkout at a time, and none while the transfer QR is on screen: the
// QR dialog belongs to the checkout that opened it, so a second F9 cannot
// post a second invoice for one transfer.
async function checkout(force) {
  if (POS.busy || POS.qrShowing) return;
  const t = curTab();
  if (!t.lines.length) return toast('Chưa có hàng hóa', 'err');
  const c = compute(t);
  const short = serialShortage(t);
  if (short) return toast(short.name + ': chưa chọn đủ Serial/IMEI', 'err');
  setBusy(true);
  let again = false;
  try {
    const s = APP.settings || {};
    if (t.kind === 'order') {
      const od = await postCheckout(t, '/api/orders', orderReq(t, c));
      toast('Đã tạo đơn đặt hàng ' + od.code);
      if (POS.print) {
        // The slip shows the deposit as what was paid, in cash or by transfer.
        const slip = Object.assign({}, od, { deposit: 0,
          payCash: od.depositBank ? 0 : od.deposit, payBank: od.depositBank ? od.deposit : 0 });
        printInvoice(slip, s.receiptSize || 'K80', {}).catch(toastErr);
      }
      closeSold(t);
      return;
    }
    const pay = payments(t, c);
    const oldDebt = t.pricing ? toNum(t.pricing.debtCompany) + toNum(t.pricing.debtCash) : null;
    if (pay.bank > 0 && s.bankBin && s.bankAccount && !(t.qr && t.qr.paid && t.qr.amount === pay.bank)) {
      const qr = await qrDialog(pay.bank, t);
      if (!qr) return;
      t.qr = { code: qr.code, amount: pay.bank, paid: true };
      saveTabs();
    }
    const iv = await postCheckout(t, '/api/invoices', invoiceReq(t, c, force));
    toast(saleToast(iv), 'ok', 4000);
    pushThanks(iv);
    afterSale(t, iv, oldDebt);
    if (POS.shift) refreshShift();
  } catch (e) {
    if (e && e.code === 'VUOT_HAN_MUC') {
      setBusy(false);
      again = await confirmBox(html`${errMsg(e)}.<br>Vẫn bán ghi nợ?`, 'Vẫn bán', 'red');
    } else {
      toastErr(e);
    }
  } finally {
    setBusy(false);
  }
  // The tab stays: its panel tells whether the answer never came.
  if (POS.tabs.includes(t) && t === curTab()) refresh();
  if (again) await checkout(true);
}

function afterSale(t, iv, oldDebt) {
  const s = APP.settings || {};
  const drawer = !!s.openDrawer && toNum(iv.payCash) > 0;
  if (POS.print) {
    const receipt = Object.assign({}, iv);
    if (t.customer && oldDebt !== null) receipt.oldDebt = oldDebt;
    printInvoice(receipt, s.receiptSize || 'K80', { drawer }).catch(toastErr);
  } else if (drawer) {
    openDrawer(true);
  }
  closeSold(t);
}

// After either kind: the tab goes, the stock figures are fetched again.
function closeSold(t) {
  removeTab(t);
  POS.showPay = false;
  _custCache = null;
  loadProducts().catch(toastErr).then(() => {
    refresh();
    const box = $('#posSearch');
    if (box) box.focus();
  });
  refresh();
}

// ------------------------------------------------------------ payment QR

function moneyWords(n) {
  n = Math.round(toNum(n));
  if (n >= 1000000) {
    const th = Math.round((n % 1000000) / 1000);
    return Math.floor(n / 1000000) + ' triệu' + (th ? ' ' + th + ' nghìn' : '') + ' đồng';
  }
  if (n >= 1000) return Math.round(n / 1000) + ' nghìn đồng';
  return n + ' đồng';
}

function speak(text) {
  if (!(APP.settings || {}).voiceConfirm) return;
  try {
    if (IS_ANDROID) return androidBridge('tts', 'vi-VN\u0001' + '1.0\u0001' + text);
    if (!window.speechSynthesis) return;
    const u = new SpeechSynthesisUtterance(text);
    u.lang = 'vi-VN';
    u.rate = 1;
    window.speechSynthesis.speak(u);
  } catch (e) {
    // speech is a courtesy only
  }
}

// Shows a payment QR for amount and waits for the bank's notification or the
// cashier's confirmation; resolves with the QR, or nothing when cancelled.
async function qrDialog(amount, tab) {
  const reuse = tab.qr && !tab.qr.paid ? tab.qr.code : '';
  const qr = await POST('/api/qr', { amount, branchId: APP.branch, reuse });
  tab.qr = { code: qr.code, amount: qr.amount, paid: false };
  saveTabs();
  POS.qrShowing = true;
  pushQR(qr);
  return new Promise(resolve => {
    let timer = null;
    let result = null;
    const hint = qr.auto ? 'Phần mềm tự xác nhận khi tiền về.'
      : 'Chưa có kết nối ngân hàng tự động: kiểm tra tài khoản rồi bấm "Đã nhận tiền (xác nhận tay)".';
    const body = html`<div class="qr-dlg c"><img src="${qr.url}" width="300" height="300" alt="" id="qrImg">
      <div id="qrNoImg" class="hide sm">Không tải được ảnh QR (cần Internet). Khách chuyển khoản theo thông tin bên dưới.</div>
      <div class="pos-huge">${fmt(qr.amount)} đ</div><div>${qr.bank}</div><div class="b">${qr.account}</div><div>${qr.owner}</div>
      <div>Nội dung chuyển khoản (số hóa đơn): <b class="pos-huge">${qr.code}</b></div>
      <div><span class="tag orange" id="qrState">Đang chờ ngân hàng báo tiền về...</span></div><div class="muted sm">${hint}</div></div>`;
    const finish = () => {
      clearInterval(timer);
      POS.qrShowing = false;
      // Cancelled: the display shows the cart again.
      if (!result) pushCart();
      resolve(result);
    };
    const paid = paidAmount => {
      if (result) return;
      result = qr;
      tab.qr = { code: qr.code, amount: qr.amount, paid: true };
      speak('Đã nhận ' + moneyWords(paidAmount));
    };
    const dlg = modal({
      title: 'Quét mã QR để thanh toán',
      width: 460,
      body,
      onClose: finish,
      buttons: [
        { text: 'Hủy' },
        {
          text: 'Đã nhận tiền (xác nhận tay)',
          cls: 'green',
          onClick: async () => {
            const ok = await confirmBox(html`Xác nhận đã nhận <b>${fmt(qr.amount)}đ</b> vào tài khoản?`);
            if (!ok) return false;
            await POST('/api/qr/' + encodeURIComponent(qr.code) + '/confirm');
            paid(qr.amount);
          },
        },
      ],
    });
    const img = $('#qrImg', dlg.body);
    onImageFailure(img, () => {
      img.classList.add('hide');
      $('#qrNoImg', dlg.body).classList.remove('hide');
    });
    timer = setInterval(async () => {
      try {
        const st = await GET('/api/qr/' + encodeURIComponent(qr.code));
        if (st.status !== 'paid' || result) return;
        clearInterval(timer);
        const tag = $('#qrState', dlg.body);
        tag.className = 'tag green';
        tag.textContent = 'Đã nhận ' + fmt(st.paidAmount) + 'đ';
        paid(st.paidAmount);
        setTimeout(dlg.close, 900);
      } catch (e) {
        // the next poll tries again
      }
    }, 2000);
  });
}
