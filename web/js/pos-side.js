// The POS side dialogs: the menu, today's invoices with reprint, returns,
// the end-of-day summary, customer orders and repair tickets turned into
// invoices, the warranty lookup, the customer panel, the branch choice and
// the shift opening and closing.
// Entries of the menu and page parameters are tables, so that a dialog is
// added by one row and its function.
'use strict';

// ------------------------------------------------------------ menu

// The menu's entries in order: [key, label], or ['-'] for a separator.
function menuEntries() {
  const me = APP.me || {};
  const items = [
    ['order', 'Tạo đơn đặt hàng'],
    ['orders', 'Xử lý đặt hàng'],
    ['history', 'Hóa đơn hôm nay / in lại'],
    // Only for a user who may make a return, not one refused at the end.
    can('returns') && ['return', 'Trả hàng'],
    ['endofday', 'Báo cáo cuối ngày'],
    ['remind', 'Nhắc công nợ'],
    ['-'],
    POS.shift ? ['shiftClose', 'Chốt ca ' + POS.shift.code] : ['shiftOpen', 'Mở ca bán hàng'],
    ['drawer', 'Mở két tiền'],
  ];
  // Inside the Android shop app this place belongs to the device's printer.
  items.push(IS_ANDROID ? ['devPrinter', 'Máy in của máy này'] : ['display', 'Mở màn hình khách']);
  items.push(['warranty', 'Tra cứu bảo hành']);
  items.push(['-'], ['branch', 'Chi nhánh: ' + branchName(APP.branch)], ['back', 'Quản lý']);
  if (mayconPort()) items.push(['server', 'Đổi máy chủ']);
  items.push(['logout', 'Đăng xuất (' + (me.name || '') + ')']);
  return items.filter(Boolean);
}

const MENU_ACTIONS = {
  order: () => addTab('order'),
  orders: () => ordersDialog(),
  history: () => historyDialog(),
  return: () => returnSearch(),
  endofday: () => endOfDay(),
  remind: () => showReminders(true),
  shiftOpen: () => shiftOpenDialog(),
  shiftClose: () => shiftCloseDialog(),
  drawer: () => openDrawer(false),
  display: () => openDisplay(),
  devPrinter: () => devPrinterDialog(),
  warranty: () => warrantyDialog(),
  branch: () => chooseBranch(),
  back: () => { location.href = '/'; },
  server: () => changeServer(),
  logout: async () => {
    try {
      await POST('/api/logout');
    } finally {
      storeDel('qmt_tk');
      location.href = '/login.html?next=/pos.html';
    }
  },
};

function showMenu(anchor) {
  $$('.pos-menu').forEach(x => x.remove());
  const items = menuEntries();
  const menu = el(html`<div class="pos-menu">${items.map(([k, label]) => k === '-' ? html`<hr>`
    : html`<button type="button" data-k="${k}">${label}</button>`)}</div>`);
  document.body.appendChild(menu);
  const r = anchor.getBoundingClientRect();
  menu.style.top = r.bottom + window.scrollY + 4 + 'px';
  menu.style.right = Math.max(4, window.innerWidth - r.right) + 'px';
  const close = () => {
    menu.remove();
    document.removeEventListener('click', close, true);
  };
  setTimeout(() => document.addEventListener('click', close, true), 0);
  for (const b of $$('button', menu)) {
    b.onclick = async () => {
      try {
        await MENU_ACTIONS[b.dataset.k]();
      } catch (e) {
        toastErr(e);
      }
    };
  }
}

function chooseBranch() {
  const list = APP.allowedBranches;
  if (list.length < 2) return toast('Chỉ có 1 chi nhánh');
  const dlg = modal({
    title: 'Chọn chi nhánh',
    width: 360,
    buttons: null,
    body: html`<div class="col">${list.map(id => html`<button type="button" class="btn${id === APP.branch && ' on'}" data-b="${id}">${branchName(id)}</button>`)}</div>`,
  });
  for (const b of $$('[data-b]', dlg.body)) {
    b.onclick = async () => {
      dlg.close();
      await switchBranch(b.dataset.b);
      refresh();
      // The shift is the user's at this branch.
      refreshShift();
    };
  }
}

// ------------------------------------------------------------ small tables

function sideTable(heads, rows, empty) {
  const body = rows.length ? rows : html`<tr class="empty"><td colspan="${heads.length}">${empty}</td></tr>`;
  return html`<table class="tbl lines"><thead><tr>${heads.map(h => html`<th${h.num && html` class="num"`}>${h.text || h}</th>`)}</tr></thead>
    <tbody>${body}</tbody></table>`;
}

const numHead = text => ({ text, num: true });

function hhmm(t) {
  const d = toDate(t);
  return isNaN(d.getTime()) ? '' : pad(d.getHours()) + ':' + pad(d.getMinutes());
}

// ------------------------------------------------------------ returns

const RETURN_PERIODS = [[7, '7 ngày'], [30, '30 ngày'], [365, '1 năm']];

function returnSearch() {
  const body = el(html`<div><div class="flex" style="margin-bottom:10px">
    <input class="grow rs-q" placeholder="Tìm theo mã hóa đơn, tên khách, SĐT" autocomplete="off">
    <select class="rs-days">${optionTags(RETURN_PERIODS, 30)}</select></div><div class="rs-list"></div></div>`);
  const dlg = modal({ title: 'Chọn hóa đơn trả hàng', body, width: 820 });
  let shown = [];
  let seq = 0;
  const load = async () => {
    const my = ++seq;
    const days = Number($('.rs-days', body).value) || 30;
    const q = new URLSearchParams({
      status: 'done', from: addD(-days), to: ymd(), q: $('.rs-q', body).value.trim(), limit: '100', branch: APP.branch,
    });
    let list;
    try {
      list = (await GET('/api/invoices?' + q)) || [];
    } catch (e) {
      return toastErr(e);
    }
    if (my !== seq) return;
    shown = list;
    const rows = list.map((inv, i) => html`<tr><td>${inv.code}</td><td>${dt(inv.time)}</td><td>${inv.userName}</td>
      <td>${inv.customerName || 'Khách lẻ'}</td><td class="num">${fmt(inv.total)}</td>
      <td><button type="button" class="btn sm" data-i="${i}">Chọn</button></td></tr>`);
    $('.rs-list', body).innerHTML = sideTable(['Mã hóa đơn', 'Thời gian', 'Nhân viên', 'Khách hàng', numHead('Tổng cộng'), ''],
      rows, 'Không có hóa đơn');
  };
  const later = debounce(load, 200);
  $('.rs-q', body).addEventListener('input', later);
  $('.rs-days', body).addEventListener('change', later);
  $('.rs-list', body).addEventListener('click', e => {
    const b = e.target.closest('[data-i]');
    if (!b) return;
    const inv = shown[Number(b.dataset.i)];
    dlg.close();
    returnDialog(inv, () => loadProducts().then(refresh).catch(toastErr)).catch(toastErr);
  });
  load();
}

// ------------------------------------------------------------ today's invoices

async function historyDialog() {
  const q = new URLSearchParams({ from: ymd(), to: ymd(), branch: APP.branch });
  const list = (await GET('/api/invoices?' + q)) || [];
  const rows = list.map((inv, i) => {
    const remain = remainOf(inv);
    return html`<tr><td>${inv.code}</td><td>${hhmm(inv.time)}</td><td>${inv.customerName || 'Khách lẻ'}</td>
      <td class="num">${fmt(inv.total)}</td><td class="num red">${remain ? fmt(remain) : ''}</td><td>${stTag(inv.status)}</td>
      <td><button type="button" class="btn sm" data-i="${i}">In lại</button></td></tr>`;
  });
  const body = el(html`<div>${sideTable(['Mã', 'Giờ', 'Khách hàng', numHead('Tổng'), numHead('Còn nợ'), 'Trạng thái', ''], rows,
    'Hôm nay chưa có hóa đơn')}</div>`);
  body.addEventListener('click', e => {
    const b = e.target.closest('[data-i]');
    if (!b) return;
    // The receipt again: no drawer, no old-debt lines.
    printInvoice(list[Number(b.dataset.i)], (APP.settings || {}).receiptSize || 'K80', {}).catch(toastErr);
  });
  modal({ title: 'Hóa đơn hôm nay', body, width: 860 });
}

// ------------------------------------------------------------ end of day

const EOD_METHODS = ['cash', 'bank', 'card'];

// The end-of-day figures as the dialog and the print show them: the totals
// rows, the takings per method and the goods sold.
function endOfDayParts(r) {
  const s = r.summary || {};
  const thu = r.thu || {};
  const chi = r.chi || {};
  return {
    totals: [['Số hóa đơn', fmtQ(s.count)], ['Tổng tiền bán', fmt(s.total)], ['Giảm giá', fmt(s.discount)],
      ['Bán nợ', fmt(s.debt), 'red'], ['Trả hàng', fmt(r.returnTotal)]],
    methods: EOD_METHODS.map(m => [methodName(m) + ': thu / chi', fmt(thu[m]) + ' / ' + fmt(chi[m])]),
    cash: fmt(toNum(thu.cash) - toNum(chi.cash)),
    goods: (r.products || []).map(p => [p.name, fmtQ(p.qty) + ' ' + (p.unit || ''), fmt(p.amount)]),
  };
}

function endOfDayTables(parts, rowCls) {
  const row = ([label, value, cls]) => html`<tr class="${rowCls}"><td>${label}</td><td class="num r${cls ? ' ' + cls : ''}">${value}</td></tr>`;
  return html`<table class="tbl lines">${parts.totals.map(row)}</table>
    <h3>Thu chi trong ngày</h3><table class="tbl lines">${parts.methods.map(row)}
    <tr class="${rowCls}"><td><b>Tiền mặt thực có</b></td><td class="num r"><b>${parts.cash}</b></td></tr></table>
    <h3>Hàng đã bán</h3><table class="tbl lines">${parts.goods.map(([name, qty, amount]) =>
      html`<tr class="${rowCls}"><td>${name}</td><td class="num r">${qty}</td><td class="num r">${amount}</td></tr>`)}</table>`;
}

async function endOfDay() {
  const day = ymd();
  const r = (await GET('/api/endofday?' + new URLSearchParams({ from: day, to: day, branch: APP.branch }))) || {};
  const parts = endOfDayParts(r);
  modal({
    title: 'Báo cáo cuối ngày ' + dd(day),
    body: endOfDayTables(parts, ''),
    width: 620,
    buttons: [
      { text: 'Đóng' },
      {
        text: 'In',
        cls: 'primary',
        onClick: () => {
          const who = html`<div class="c sm">${dt(new Date())} - ${(APP.me || {}).name}</div>`;
          printHTML(html`${shopHead('BÁO CÁO CUỐI NGÀY', 'K80')}${who}${endOfDayTables(parts, 'ln')}`, 'K80');
          return false;
        },
      },
    ],
  });
}

// ------------------------------------------------------------ orders and other documents to invoice

// The page parameters that load a document into an invoice tab.
const PAGE_LOADERS = {
  order: id => loadOrder(id),
  repair: id => loadRepair(id),
};

async function ordersDialog() {
  const list = (await GET('/api/orders?' + new URLSearchParams({ status: 'new', branch: APP.branch }))) || [];
  const rows = list.map(o => html`<tr><td>${o.code}</td><td>${dt(o.time)}</td><td>${o.customerName || 'Khách lẻ'}</td>
    <td class="num">${fmt(o.total)}</td><td class="num">${fmt(o.deposit)}</td><td>${dd(o.expectedDate)}</td>
    <td><button type="button" class="btn sm green" data-id="${o.id}">Tạo hóa đơn</button></td></tr>`);
  const body = el(html`<div>${sideTable(['Mã', 'Thời gian', 'Khách hàng', numHead('Tổng'), numHead('Đã cọc'), 'Giao dự kiến', ''],
    rows, 'Không có đơn chờ xử lý')}</div>`);
  const dlg = modal({ title: 'Đơn đặt hàng chờ xử lý', body, width: 860 });
  body.addEventListener('click', e => {
    const b = e.target.closest('[data-id]');
    if (!b) return;
    dlg.close();
    loadOrder(b.dataset.id).catch(toastErr);
  });
}

// The open tab that holds the document (by the tab field and its id), shown;
// false when none does.
function showTabOf(field, id) {
  const i = POS.tabs.findIndex(t => t[field] === id);
  if (i < 0) return false;
  showTab(i);
  return true;
}

// A new invoice tab for a document being invoiced: its deposit and note,
// the discount as the cashier's (no automatic invoice promotion).
function documentTab(fields) {
  const t = Object.assign(newTab('invoice'), fields, { discountManual: true, discountPct: 0 });
  POS.tabs.push(t);
  POS.cur = POS.tabs.length - 1;
  POS.sel = null;
  POS.showPay = false;
  return t;
}

// The document's customer on the tab, from the customer list fetched
// afresh, with its pricing data.
async function documentCustomer(t, customerId) {
  if (!customerId) return;
  const c = (await customers(true)).find(x => x.id === customerId);
  if (!c) return;
  t.customer = Object.assign({}, c);
  await loadPricing(t);
}

async function loadOrder(id) {
  const o = await GET('/api/orders/' + encodeURIComponent(id));
  if (o.status !== 'new') throw new Error('Đơn đã được xử lý');
  if (showTabOf('orderId', o.id)) return;
  const t = documentTab({
    orderId: o.id, orderCode: o.code, deposit: toNum(o.deposit), note: o.note || '', discount: toNum(o.discount),
  });
  t.lines = (o.lines || []).map(l => ({
    productId: l.productId, code: l.code, name: l.name, unit: l.unit, rate: toNum(l.rate) || 1, qty: toNum(l.qty),
    price: toNum(l.price), listPrice: toNum(l.listPrice) || toNum(l.price), tag: '', serials: [], vat: !!l.vat,
    vatRate: toNum(l.vatRate), note: l.note || '', manualPrice: true, gift: false, autoGift: false,
  }));
  if (o.delivery) {
    t.mode = 'delivery';
    t.paid = 0;
    t.delivery = Object.assign(emptyDelivery(), o.delivery);
  }
  refresh();
  await documentCustomer(t, o.customerId);
  // Serials chosen now are kept; a line left without them is asked for at
  // checkout.
  for (const l of t.lines) {
    const p = APP.productMap[l.productId];
    if (!p || !p.trackSerial) continue;
    const got = await pickSerials(p, Math.round(l.qty * l.rate));
    if (got) l.serials = got;
  }
  refresh();
}

// The cart lines of a repair ticket: its parts at their prices, without
// VAT, then the labour fee as a line of the repair-service product; all
// priced by hand, as the ticket has them.
function repairLines(r, service, defaultVAT) {
  const line = (productId, code, name, unit, rate, qty, price) => ({
    productId, code, name, unit, rate, qty, price, listPrice: price, tag: '', serials: [], vat: false,
    vatRate: toNum(defaultVAT), note: '', manualPrice: true, gift: false, autoGift: false,
  });
  const lines = (r.parts || []).map(l => line(l.productId, l.code || '', l.name || '', l.unit || '', toNum(l.rate) || 1,
    toNum(l.qty), toNum(l.price)));
  if (toNum(r.laborFee) > 0) {
    lines.push(line(service.id, service.code || '', 'Phí sửa chữa ' + (r.device || ''), service.unit || '', 1, 1,
      toNum(r.laborFee)));
  }
  return lines;
}

async function loadRepair(id) {
  const r = await GET('/api/repairs/' + encodeURIComponent(id));
  if (r.status === 'returned' || r.status === 'cancelled') throw new Error('Phiếu sửa chữa đã đóng');
  if (showTabOf('repairId', r.id)) return;
  const service = await POST('/api/repair-service');
  await loadProducts();
  const t = documentTab({
    repairId: r.id, repairCode: r.code, deposit: toNum(r.deposit), note: 'Sửa chữa ' + r.code + ' - ' + (r.device || ''),
  });
  t.lines = repairLines(r, service, (APP.settings || {}).defaultVAT);
  refresh();
  await documentCustomer(t, r.customerId);
  refresh();
}

// ------------------------------------------------------------ warranty lookup

// The rows the warranty lookup shows for a found serial: [label, value].
function warrantyRows(w) {
  const until = w.warrantyUntil;
  let warranty = 'Không có';
  if (until) {
    warranty = w.inWarranty ? html`<span class="tag green">Còn bảo hành đến ${dd(until)}</span>`
      : html`<span class="tag red">Hết bảo hành từ ${dd(until)}</span>`;
  }
  const sold = w.soldAt ? ' - ' + dd(w.soldAt) : '';
  const phone = w.phone ? ' - ' + w.phone : '';
  return [
    ['Hàng hóa', w.product || ''],
    ['Trạng thái', w.status === 'sold' ? 'Đã bán' : 'Trong kho'],
    ['Hóa đơn', (w.invoiceCode || '') + sold],
    ['Khách hàng', (w.customerName || '') + phone],
    ['Bảo hành', warranty],
  ];
}

function warrantyDialog() {
  const body = el(html`<div><input type="text" class="wr-q" placeholder="Quét hoặc nhập Serial/IMEI" autocomplete="off"
    style="width:100%"><div class="wr-out" style="margin-top:12px"></div></div>`);
  const input = $('.wr-q', body);
  const out = $('.wr-out', body);
  modal({ title: 'Tra cứu bảo hành', body, width: 520 });
  let seq = 0;
  input.addEventListener('keydown', async e => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    const text = input.value.trim();
    if (!text) return;
    const my = ++seq;
    let w;
    try {
      w = (await GET('/api/warranty?serial=' + encodeURIComponent(text))) || {};
    } catch (err) {
      return toastErr(err);
    }
    if (my !== seq) return;
    // The next scan replaces the text.
    input.select();
    if (!w.found) {
      out.innerHTML = html`<div class="red">Không tìm thấy Serial/IMEI này</div>`;
      return;
    }
    const rows = warrantyRows(w).map(([label, value]) => html`<span class="ig-l">${label}</span><span>${value}</span>`);
    out.innerHTML = html`<div class="igrid">${rows}</div>
      <div style="margin-top:12px"><button type="button" class="btn primary wr-new">Lập phiếu sửa chữa</button></div>`;
    $('.wr-new', out).onclick = () => window.open('/#/repairs?new=' + encodeURIComponent(w.serial || text), '_blank');
  });
}

// ------------------------------------------------------------ customer panel

async function customerPanel(customer) {
  const d = (await GET('/api/customers/' + encodeURIComponent(customer.id) + '/detail')) || {};
  const c = d.customer || customer;
  const ledger = d.ledger || {};
  const owed = toNum(ledger.debtCompany) + toNum(ledger.debtCash);
  const today = ymd();
  const invoices = (d.invoices || []).filter(inv => inv.status === 'done').slice(0, 30);
  const rows = invoices.map(inv => {
    const remain = remainOf(inv);
    const late = remain > 0 && inv.dueDate && inv.dueDate < today;
    return html`<tr><td>${inv.code}</td><td>${dt(inv.time)}</td><td class="num">${fmt(inv.total)}</td>
      <td class="num red">${remain ? fmt(remain) : ''}</td><td${late && html` class="red"`}>${remain > 0 ? dd(inv.dueDate) : ''}</td></tr>`;
  });
  const body = html`<div class="igrid" style="margin-bottom:12px"><span class="ig-l">Điện thoại</span><span>${c.phone}</span>
    <span class="ig-l">Địa chỉ</span><span>${c.address}</span>
    <span class="ig-l">Nợ công ty: </span><b>${fmt(ledger.debtCompany)}</b>
    <span class="ig-l">Nợ tiền mặt: </span><b>${fmt(ledger.debtCash)}</b>
    <span class="ig-l">Điểm: </span><b>${fmtQ(c.points)}</b></div>
    ${sideTable(['Hóa đơn', 'Thời gian', numHead('Tổng'), numHead('Còn nợ'), 'Hạn trả'], rows, 'Chưa có hóa đơn')}`;
  const t = curTab();
  const again = async () => {
    const fresh = (await customers(true)).find(x => x.id === c.id);
    if (fresh && t === curTab()) await setCustomer(fresh);
  };
  const buttons = [{ text: 'Đóng' }];
  if (owed > 0 && can('customers')) {
    buttons.push({
      text: 'Thu nợ',
      onClick: async () => {
        const fresh = (await customers(true)).find(x => x.id === c.id);
        if (!fresh) throw new Error('Không tìm thấy khách hàng');
        payDebtDialog(fresh, () => again().catch(toastErr));
      },
    });
  }
  buttons.push({
    text: 'Sửa thông tin',
    cls: 'primary',
    onClick: () => {
      customerForm(Object.assign({}, c), saved => {
        if (t.customer && t.customer.id === saved.id) t.customer = Object.assign({}, t.customer, saved);
        refresh();
      });
    },
  });
  modal({ title: html`${c.name}`, body, width: 860, buttons });
}

// ------------------------------------------------------------ shifts

// The user's shift at the current branch as the server has it; a failed
// call leaves what was known.
async function refreshShift() {
  try {
    const r = await GET('/api/shift/current?branch=' + encodeURIComponent(APP.branch));
    POS.shift = r.open ? r.shift : null;
    POS.shiftSum = r.open ? r.summary : null;
    POS.shiftRequired = !!r.required;
    POS.lastHandover = r.open ? POS.lastHandover : toNum(r.lastHandover);
  } catch (e) {
    // the shift state stays as it was
  }
}

function shiftOpenDialog() {
  const me = APP.me || {};
  const body = el(html`<div class="col"><div>Nhân viên: <b>${me.name}</b> · ${branchName(APP.branch)} · ${dt(new Date())}</div>
    <label>Tiền mặt đầu ca (trong két)<input type="text" class="money so-cash" inputmode="numeric" value="${fmt(POS.lastHandover)}"
    style="width:100%"></label><input type="text" class="so-note" placeholder="Ghi chú"></div>`);
  moneyInputs(body);
  modal({
    title: 'Mở ca bán hàng',
    body,
    width: 460,
    buttons: [
      { text: POS.shiftRequired ? 'Để sau' : 'Bỏ qua' },
      {
        text: 'Mở ca',
        cls: 'primary',
        onClick: async () => {
          const s = await POST('/api/shift/open', {
            branchId: APP.branch, openCash: pnum($('.so-cash', body).value), note: $('.so-note', body).value.trim(),
          });
          toast('Đã mở ca ' + s.code);
          POS.shift = s;
          await refreshShift();
        },
      },
    ],
  });
}

// The difference of counted from expected as shown: a plus sign when above.
function diffText(diff) {
  return (diff > 0 ? '+' : '') + fmt(diff);
}

async function shiftCloseDialog() {
  await refreshShift();
  const s = POS.shift;
  if (!s) throw new Error('Không có ca đang mở');
  const sum = POS.shiftSum || {};
  const pay = sum.pay || {};
  const expected = toNum(sum.expected);
  const row = (label, value, cls) => html`<tr class="${cls || ''}"><td>${label}</td><td class="num">${value}</td></tr>`;
  const body = el(html`<div><div style="margin-bottom:8px">Ca ${s.code} · ${s.userName} · mở lúc ${dt(s.openAt)}</div>
    <table class="tbl lines">${row('Số hóa đơn', fmtQ(sum.count))}${row('Doanh số', fmt(sum.total))}${row('Bán nợ', fmt(sum.debt))}
    ${row('Trả hàng', fmt(sum.returns))}${row('Thu tiền mặt / chuyển khoản / thẻ', fmt(pay.cash) + ' / ' + fmt(pay.bank) + ' / ' + fmt(pay.card))}
    ${row('Tiền đầu ca', fmt(s.openCash))}${row('Thu tiền mặt trong ca', '+' + fmt(sum.cashIn))}
    ${row('Chi tiền mặt trong ca', '-' + fmt(sum.cashOut))}${row('Tiền mặt theo hệ thống', fmt(expected), 'sumrow')}</table>
    <div class="form" style="margin-top:12px">
    <div class="frow"><label>Tiền mặt đếm thực tế</label><div class="fctl"><input type="text" class="money sc-counted" inputmode="numeric" value="${fmt(expected)}"></div></div>
    <div class="frow"><label>Chênh lệch</label><div class="fctl"><b class="sc-diff">0</b></div></div>
    <div class="frow"><label>Để lại két cho ca sau</label><div class="fctl"><input type="text" class="money sc-handover" inputmode="numeric" value="0"></div></div>
    <div class="frow full"><label>Ghi chú</label><div class="fctl"><input type="text" class="sc-note" placeholder="Ghi chú (lý do chênh lệch...)"></div></div>
    </div></div>`);
  moneyInputs(body);
  const counted = $('.sc-counted', body);
  const showDiff = () => {
    const diff = pnum(counted.value) - expected;
    const box = $('.sc-diff', body);
    box.textContent = diffText(diff);
    box.className = 'sc-diff' + (diff < 0 ? ' red' : diff > 0 ? ' green' : '');
  };
  counted.addEventListener('input', showDiff);
  showDiff();
  modal({
    title: 'Chốt ca',
    body,
    width: 560,
    buttons: [
      { text: 'Bỏ qua' },
      {
        text: 'Chốt ca & in',
        cls: 'primary',
        onClick: async () => {
          const closed = await POST('/api/shift/close', {
            branchId: APP.branch, counted: pnum(counted.value), handover: pnum($('.sc-handover', body).value),
            note: $('.sc-note', body).value.trim(),
          });
          POS.shift = null;
          POS.shiftSum = null;
          POS.lastHandover = toNum(closed.handover);
          toast('Đã chốt ca ' + closed.code);
          const size = (APP.settings || {}).receiptSize || 'K80';
          printHTML(shiftSlipHTML(closed, size), size);
        },
      },
    ],
  });
}
