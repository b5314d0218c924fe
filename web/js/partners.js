// The partner screens: customers with their sales history, ledger, debt
// confirmation print and payments; suppliers with their purchases, ledger
// and payments; customer groups and delivery partners.
'use strict';

// The text of a partner search: norm of the given fields contains the query.
function partnerMatch(row, keys, q) {
  return norm(keys.map(k => asText(row[k])).join(' ')).includes(q);
}

// The customer filters of the side boxes: group, kind and debt.
function customersShown(list, st) {
  return list.filter(c => (!st.group || c.groupId === st.group) &&
    (st.kind === 'dealer' ? c.isDealer : st.kind === 'normal' ? !c.isDealer : true) &&
    (st.debt === 'debt' ? toNum(c.debt) > 0 : st.debt === 'company' ? toNum(c.debtCompany) > 0
      : st.debt === 'none' ? toNum(c.debt) <= 0 : true));
}

// ------------------------------------------------------------ customers

function customersPage(view) {
  const state = { group: '', kind: '', debt: '' };
  const all = keptList(() => customers(true));
  let page = null;
  const refresh = keepOpen => {
    all.drop();
    page.reload(keepOpen);
  };
  const groups = [['', 'Tất cả'], ...Object.values(APP.customerGroups).map(g => [g.id, g.name])];
  page = listPage(view, {
    title: 'Khách hàng',
    state,
    search: 'Theo mã, tên, điện thoại',
    side: (st, reload) => [
      selectBox('Nhóm khách hàng', groups, st, 'group', reload),
      radioBox('Loại khách', [['', 'Tất cả'], ['dealer', 'Đại lý'], ['normal', 'Khách lẻ / thường']], st, 'kind', reload),
      radioBox('Công nợ', [['', 'Tất cả'], ['debt', 'Đang nợ'], ['company', 'Có nợ khoản công ty'], ['none', 'Không nợ']],
        st, 'debt', reload),
    ],
    tools: [
      btn(html`${ic('plus')} Khách hàng`, 'primary', () => customerForm({}, () => refresh())),
      btn(html`${ic('upload')} Import`, '', () => importDialog('customers', 'khách hàng', () => refresh())),
      btn(html`${ic('download')} Xuất Excel`, '', () => download('/api/export/customers?format=xlsx')),
    ],
    columns: [
      { t: 'Mã KH', f: c => html`${c.code}` },
      { t: 'Tên khách hàng', f: c => html`${c.name}${c.isDealer ? html` <span class="tag blue">Đại lý</span>` : ''}` },
      { t: 'Điện thoại', f: c => html`${c.phone}` },
      { t: 'Nợ khoản công ty', num: true, f: c => fmt(c.debtCompany), sum: r => sumOf(r, 'debtCompany') },
      { t: 'Nợ khoản tiền mặt', num: true, f: c => fmt(c.debtCash), sum: r => sumOf(r, 'debtCash') },
      { t: 'Tổng nợ', num: true, f: c => html`<span class="red">${fmt(c.debt)}</span>`, sum: r => sumOf(r, 'debt') },
      { t: 'Tổng bán', num: true, f: c => fmt(c.totalSale), sum: r => sumOf(r, 'totalSale') },
      { t: 'Hạng', f: c => html`${c.tier}` },
    ],
    load: async st => customersShown(await all.get(), st),
    filter: (c, q) => partnerMatch(c, ['code', 'name', 'phone', 'company'], q),
    detail: (c, box) => tabs(box, [
      ['Thông tin', b => customerInfo(c, b, refresh)],
      ['Lịch sử bán / trả hàng', b => customerHistory(c, b)],
      ['Nợ cần thu từ khách', b => ledgerTab(c, b)],
    ]),
  });
}

function customerInfo(c, box, refresh) {
  const group = APP.customerGroups[c.groupId];
  box.innerHTML = infoGrid([
    ['Mã khách hàng', html`${c.code}`],
    ['Tên khách hàng', html`${c.name}`],
    ['Điện thoại', html`${c.phone}`],
    ['Địa chỉ', html`${c.address}`],
    ['Email', html`${c.email}`],
    ['Nhóm khách', html`${group ? group.name : ''}`],
    ['Đại lý', c.isDealer ? 'Có' : 'Không'],
    ['Hạng', html`${c.tier}`],
    ['Số ngày nợ', c.creditDays ? html`${c.creditDays} ngày` : 'Mặc định'],
    ['Hạn mức nợ', toNum(c.creditLimit) ? fmt(c.creditLimit) : 'Không giới hạn'],
    ['Tên công ty', html`${c.company}`],
    ['Mã số thuế', html`${c.taxCode}`],
    ['Điểm tích lũy', fmtQ(c.points)],
    ['Ngày sinh', dd(c.birthday)],
    ['Mua gần nhất', dd(c.lastBuy)],
    ['Ghi chú', html`${c.note}`],
  ]);
  const owes = toNum(c.debt) > 0;
  actionBar(box, [
    owes && [html`${ic('money')} Thu nợ`, 'green', () => payDebtDialog(c, () => refresh(true))],
    owes && [html`${ic('phone')} Nhắn nhắc nợ`, '', () => sendDebtMessage(c)],
    [html`${ic('edit')} Cập nhật`, 'primary', () => customerForm(c, () => refresh(true))],
    [html`${ic('trash')} Xóa`, 'red', async () => {
      if (!(await confirmBox(html`Xóa khách hàng ${c.name}?`, 'Xóa', 'red'))) return;
      await DEL('/api/customers/' + encodeURIComponent(c.id));
      _custCache = null;
      toast('Đã xóa');
      refresh();
    }],
  ]);
}

function customerDetailOf(id, from = '', to = '') {
  return GET('/api/customers/' + encodeURIComponent(id) + '/detail?from=' + encodeURIComponent(from) + '&to=' +
    encodeURIComponent(to));
}

async function customerHistory(c, box) {
  const d = await customerDetailOf(c.id);
  const rows = (d.invoices || []).map(iv => html`<tr><td><a href="${'#/invoices?q=' + encodeURIComponent(iv.code)}">${iv.code}</a></td>
    <td>${dt(iv.time)}</td><td>${iv.userName}</td><td class="num">${fmt(iv.total)}</td><td class="num">${fmt(remainOf(iv))}</td>
    <td>${dd(iv.dueDate)}</td><td>${stTag(iv.status)}</td></tr>`);
  for (const r of d.returns || []) {
    rows.push(html`<tr><td><a href="${'#/returns?q=' + encodeURIComponent(r.code)}">${r.code}</a>
      <span class="tag orange">Trả hàng</span></td><td>${dt(r.time)}</td><td>${r.userName}</td>
      <td class="num">${fmt(-toNum(r.total))}</td><td></td><td></td><td>${stTag(r.status)}</td></tr>`);
  }
  box.innerHTML = smallTable(['Mã chứng từ', 'Thời gian', 'Người bán', { t: 'Tổng cộng', num: true },
    { t: 'Còn nợ', num: true }, 'Hạn thanh toán', 'Trạng thái'], rows, 'Chưa có giao dịch');
}

// A change of a debt part: green when it lowers the debt, blank when 0.
function partCell(v) {
  const n = toNum(v);
  if (!n) return html`<td class="num"></td>`;
  return html`<td class="num${n < 0 ? ' green' : ''}">${fmt(n)}</td>`;
}

async function ledgerTab(c, box) {
  const range = { from: '', to: '' };
  box.innerHTML = html`<div class="flex wrap lg-head">Từ ngày <input type="date" class="lg-from"> đến ngày
    <input type="date" class="lg-to"><div class="grow"></div><div class="lg-tools flex"></div></div><div class="lg-body"></div>`;
  const body = $('.lg-body', box);
  async function draw() {
    const d = await customerDetailOf(c.id, range.from, range.to);
    const lg = d.ledger || {};
    const rows = lg.rows || [];
    const debtCompany = toNum(lg.debtCompany);
    const debtCash = toNum(lg.debtCash);
    const total = debtCompany + debtCash;
    const tools = $('.lg-tools', box);
    tools.innerHTML = html`<span>Nợ công ty: <b>${fmt(debtCompany)}</b></span><span>Nợ tiền mặt: <b>${fmt(debtCash)}</b></span>
      <span>Tổng: <b class="red">${fmt(total)}</b></span>`;
    tools.appendChild(btn(html`${ic('printer')} In đối chiếu công nợ`, '', () => printLedger(d.customer || c, lg, range.from,
      range.to)));
    if (total > 0) {
      const fresh = Object.assign({}, d.customer || c, { debtCompany, debtCash, debt: total });
      tools.appendChild(btn(html`${ic('money')} Thu nợ`, 'green', () => payDebtDialog(fresh, () => draw().catch(toastErr))));
    }
    const out = [];
    if (range.from) {
      const open = toNum(lg.openCompany) + toNum(lg.openCash);
      out.push(html`<tr class="sumrow"><td colspan="7">Dư nợ đầu kỳ</td><td class="num">${fmt(lg.openCompany)}</td>
        <td class="num">${fmt(lg.openCash)}</td><td class="num">${fmt(open)}</td></tr>`);
    }
    for (const r of rows) {
      out.push(html`<tr><td>${r.code}</td><td>${dt(r.time)}</td><td>${r.type}</td><td>${r.vatNo}</td><td>${dd(r.due)}</td>
        ${partCell(r.company)}${partCell(r.cash)}<td class="num">${fmt(r.balCompany)}</td><td class="num">${fmt(r.balCash)}</td>
        <td class="num b">${fmt(r.balance)}</td></tr>`);
    }
    const heads = ['Mã chứng từ', 'Thời gian', 'Loại', 'Số HĐ VAT', 'Hạn thanh toán', 'Khoản công ty', 'Khoản tiền mặt',
      'Dư nợ công ty', 'Dư nợ tiền mặt', 'Tổng dư nợ'].map((t, i) => (i >= 5 ? { t, num: true } : t));
    body.innerHTML = smallTable(heads, out, 'Chưa có giao dịch');
  }
  for (const [cls, key] of [['.lg-from', 'from'], ['.lg-to', 'to']]) {
    $(cls, box).addEventListener('change', e => {
      range[key] = e.target.value;
      draw().catch(toastErr);
    });
  }
  await draw();
}

// The debt confirmation of a customer's ledger, on A4.
function printLedger(c, lg, from, to) {
  const rows = lg.rows || [];
  const last = rows[rows.length - 1];
  const closeCompany = last ? toNum(last.balCompany) : toNum(lg.openCompany);
  const closeCash = last ? toNum(last.balCash) : toNum(lg.openCash);
  const close = last ? toNum(last.balance) : closeCompany + closeCash;
  const st = APP.settings || {};
  const head = [shopHead('BIÊN BẢN ĐỐI CHIẾU CÔNG NỢ', 'A4'),
    html`<div>Khách hàng: <b>${c.name}</b> - ĐT: ${c.phone} - ${c.address}</div>`];
  if (c.taxCode) head.push(html`<div>MST: ${c.taxCode} - ${c.company}</div>`);
  head.push(html`<div>Kỳ đối chiếu: ${from ? dd(from) : 'từ đầu'} - ${dd(to || ymd())}</div>`);
  const body = [];
  if (from) {
    body.push(html`<tr><td></td><td></td><td class="b">Dư nợ đầu kỳ</td><td></td><td class="r">${fmt(lg.openCompany)}</td>
      <td class="r">${fmt(lg.openCash)}</td><td class="r b">${fmt(toNum(lg.openCompany) + toNum(lg.openCash))}</td></tr>`);
  }
  for (const r of rows) {
    const what = r.due ? html`${r.type} (hạn ${dd(r.due)})` : html`${r.type}`;
    body.push(html`<tr><td>${dd(r.time)}</td><td>${r.code}</td><td>${what}</td><td>${r.vatNo}</td>
      <td class="r">${toNum(r.company) ? fmt(r.company) : ''}</td><td class="r">${toNum(r.cash) ? fmt(r.cash) : ''}</td>
      <td class="r">${fmt(r.balance)}</td></tr>`);
  }
  body.push(html`<tr><td></td><td></td><td class="b">Dư nợ cuối kỳ</td><td></td><td class="r b">${fmt(closeCompany)}</td>
    <td class="r b">${fmt(closeCash)}</td><td class="r b">${fmt(close)}</td></tr>`);
  const table = html`<table class="a4"><tr><th>Ngày</th><th>Chứng từ</th><th>Diễn giải</th><th>Số HĐ VAT</th>
    <th>Khoản công ty</th><th>Khoản tiền mặt</th><th>Dư nợ</th></tr>${body}</table>`;
  const split = html`<p>Trong đó: khoản thanh toán công ty (có HĐ VAT): <b>${fmt(closeCompany)}đ</b>; khoản tiền mặt:
    <b>${fmt(closeCash)}đ</b>.</p>`;
  const sign = html`<table style="margin-top:30px"><tr><td class="c b">Đại diện ${st.shopName}</td>
    <td class="c b">Khách hàng xác nhận</td></tr></table>`;
  printHTML(html`${head}${table}${split}${qrImg(closeCompany + closeCash, 'TT cong no ' + c.code)}${sign}`, 'A4');
}

// ------------------------------------------------------------ suppliers

function suppliersPage(view) {
  const state = { debt: '' };
  const all = keptList(async () => (await GET('/api/suppliers-list')) || []);
  let page = null;
  const refresh = keepOpen => {
    all.drop();
    page.reload(keepOpen);
  };
  page = listPage(view, {
    title: 'Nhà cung cấp',
    state,
    search: 'Theo mã, tên, điện thoại',
    side: (st, reload) => [radioBox('Công nợ', [['', 'Tất cả'], ['debt', 'Đang nợ NCC'], ['none', 'Không nợ']], st, 'debt',
      reload)],
    tools: [
      btn(html`${ic('plus')} Nhà cung cấp`, 'primary', () => supplierForm({}, () => refresh())),
      btn(html`${ic('download')} Xuất Excel`, '', () => download('/api/export/suppliers?format=xlsx')),
    ],
    columns: [
      { t: 'Mã NCC', f: s => html`${s.code}` },
      { t: 'Tên nhà cung cấp', f: s => html`${s.name}` },
      { t: 'Điện thoại', f: s => html`${s.phone}` },
      { t: 'Nợ cần trả hiện tại', num: true, f: s => html`<span class="red">${fmt(s.debt)}</span>`, sum: r => sumOf(r, 'debt') },
      { t: 'Tổng mua', num: true, f: s => fmt(s.totalPurchase), sum: r => sumOf(r, 'totalPurchase') },
    ],
    load: async st => (await all.get())
      .filter(s => (st.debt === 'debt' ? toNum(s.debt) > 0 : st.debt === 'none' ? toNum(s.debt) <= 0 : true)),
    filter: (s, q) => partnerMatch(s, ['code', 'name', 'phone'], q),
    detail: (s, box) => tabs(box, [
      ['Thông tin', b => supplierInfo(s, b, refresh)],
      ['Lịch sử nhập hàng', b => supplierPurchases(s, b)],
      ['Nợ cần trả NCC', b => supplierLedger(s, b)],
    ]),
  });
}

function supplierInfo(s, box, refresh) {
  box.innerHTML = infoGrid([
    ['Mã NCC', html`${s.code}`],
    ['Tên NCC', html`${s.name}`],
    ['Điện thoại', html`${s.phone}`],
    ['Email', html`${s.email}`],
    ['Địa chỉ', html`${s.address}`],
    ['Tên công ty', html`${s.company}`],
    ['Mã số thuế', html`${s.taxCode}`],
    ['Số ngày nợ', s.creditDays ? html`${s.creditDays} ngày` : ''],
    ['Nợ đầu kỳ', fmt(s.openingDebt)],
    ['Ghi chú', html`${s.note}`],
  ]);
  actionBar(box, [
    toNum(s.debt) > 0 && [html`${ic('money')} Trả nợ NCC`, 'green', () => paySupplierDialog(s, () => refresh(true))],
    [html`${ic('edit')} Cập nhật`, 'primary', () => supplierForm(s, () => refresh(true))],
    [html`${ic('trash')} Xóa`, 'red', async () => {
      if (!(await confirmBox('Xóa nhà cung cấp?', 'Xóa', 'red'))) return;
      await DEL('/api/suppliers/' + encodeURIComponent(s.id));
      toast('Đã xóa');
      refresh();
    }],
  ]);
}

function supplierDetailOf(id) {
  return GET('/api/suppliers/' + encodeURIComponent(id) + '/detail');
}

async function supplierPurchases(s, box) {
  const d = await supplierDetailOf(s.id);
  const rows = (d.purchases || []).map(p => html`<tr><td><a href="${'#/purchases?q=' + encodeURIComponent(p.code)}">${p.code}</a></td>
    <td>${dt(p.time)}</td><td>${p.userName}</td><td class="num">${fmt(p.total)}</td><td class="num">${fmt(p.remain)}</td>
    <td>${stTag(p.status)}</td></tr>`);
  box.innerHTML = smallTable(['Mã phiếu nhập', 'Thời gian', 'Người nhập', { t: 'Tổng cộng', num: true },
    { t: 'Còn nợ', num: true }, 'Trạng thái'], rows, 'Chưa có giao dịch');
}

async function supplierLedger(s, box) {
  const d = await supplierDetailOf(s.id);
  const rows = ((d.ledger || {}).rows || []).map(r => html`<tr><td>${r.code}</td><td>${dt(r.time)}</td><td>${r.type}</td>
    <td>${dd(r.due)}</td><td class="num">${fmt(r.cash)}</td><td class="num b">${fmt(r.balance)}</td></tr>`);
  box.innerHTML = smallTable(['Mã chứng từ', 'Thời gian', 'Loại', 'Hạn thanh toán', { t: 'Giá trị', num: true },
    { t: 'Dư nợ', num: true }], rows, 'Chưa có giao dịch');
}

function supplierForm(s = {}, after) {
  const fields = [
    { k: 'code', label: 'Mã NCC', ph: 'Mã tự động' },
    { k: 'name', label: 'Tên NCC *' },
    { k: 'phone', label: 'Điện thoại' },
    { k: 'email', label: 'Email' },
    { k: 'address', label: 'Địa chỉ' },
    { k: 'company', label: 'Tên công ty' },
    { k: 'taxCode', label: 'Mã số thuế' },
    { k: 'creditDays', label: 'Số ngày nợ', type: 'number' },
    { k: 'openingDebt', label: 'Nợ đầu kỳ', type: 'money' },
    { k: 'note', label: 'Ghi chú', type: 'textarea', full: true },
  ];
  const form = buildForm(fields, s);
  formDialog({ title: s.id ? 'Sửa nhà cung cấp' : 'Thêm nhà cung cấp', body: form, width: 760 }, async () => {
    const data = Object.assign({}, s, formData(form, fields));
    data.creditDays = Math.trunc(toNum(data.creditDays));
    const saved = s.id ? await PUT('/api/suppliers/' + encodeURIComponent(s.id), data)
      : await POST('/api/suppliers', data);
    toast('Đã lưu');
    if (after) after(saved);
  });
}

// Pays a supplier's debt, or only one purchase's when one is given.
function paySupplierDialog(s, after, purchase) {
  const fields = [
    purchase && { k: 'only', label: 'Phiếu nhập', type: 'check',
      text: 'Chỉ trả cho ' + purchase.code + ' (nợ ' + fmt(purchase.remain) + ')' },
    { k: 'amount', label: 'Số tiền trả', type: 'money' },
    { k: 'method', label: 'Hình thức', type: 'select', options: [['cash', 'Tiền mặt'], ['bank', 'Chuyển khoản']] },
    { k: 'note', label: 'Ghi chú' },
  ].filter(Boolean);
  const form = buildForm(fields, { only: true, amount: purchase ? purchase.remain : s.debt, method: 'cash' });
  form.classList.add('one');
  const body = el(html`<div><div style="margin-bottom:10px"><b>${s.name}</b> đang nợ <b class="red">${fmt(s.debt)}</b></div></div>`);
  body.appendChild(form);
  formDialog({ title: 'Trả nợ nhà cung cấp', body, width: 520, ok: 'Tạo phiếu chi' }, async () => {
    const v = formData(form, fields);
    const entry = await POST('/api/suppliers/' + encodeURIComponent(s.id) + '/pay', {
      amount: v.amount, method: v.method, note: v.note, refId: purchase && v.only ? purchase.id : '', branchId: APP.branch,
    });
    toast('Đã tạo phiếu chi ' + entry.code);
    if (after) after(entry);
  });
}

// ------------------------------------------------------------ groups and delivery partners

async function customerGroupsPage(view) {
  const books = (await GET('/api/price-books')) || [];
  const bookName = id => (books.find(b => b.id === id) || {}).name || '';
  simpleCrud(view, {
    title: 'Nhóm khách hàng',
    url: '/api/customer-groups',
    fields: [
      { k: 'name', label: 'Tên nhóm' },
      { k: 'discountPct', label: 'Giảm giá (%)', type: 'number' },
      { k: 'priceBookId', label: 'Bảng giá áp dụng', type: 'select',
        options: [['', 'Giá chung'], ...books.map(b => [b.id, b.name])] },
      { k: 'note', label: 'Ghi chú' },
    ],
    columns: [
      { t: 'Tên nhóm', f: g => html`${g.name}` },
      { t: 'Giảm giá', num: true, f: g => html`${fmtQ(g.discountPct)}%` },
      { t: 'Bảng giá', f: g => html`${bookName(g.priceBookId)}` },
    ],
    after: () => loadMe().catch(toastErr),
  });
}

function deliveryPartnersPage(view) {
  simpleCrud(view, {
    title: 'Đối tác giao hàng',
    url: '/api/delivery-partners',
    fields: [
      { k: 'name', label: 'Tên đối tác' },
      { k: 'phone', label: 'Điện thoại' },
      { k: 'note', label: 'Ghi chú' },
    ],
    columns: [
      { t: 'Tên đối tác', f: d => html`${d.name}` },
      { t: 'Điện thoại', f: d => html`${d.phone}` },
      { t: 'Ghi chú', f: d => html`${d.note}` },
    ],
    after: () => loadMe().catch(toastErr),
  });
}

route('/customers', customersPage);
route('/suppliers', suppliersPage);
route('/customer-groups', customerGroupsPage);
route('/delivery-partners', deliveryPartnersPage);
