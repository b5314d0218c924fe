// The document lists of the back office: invoices, orders, deliveries,
// customer returns, purchases, purchase returns, transfers and stock takes,
// each with its detail panel, printing and actions, and the dialog that
// sends a delivery to Giao Hàng Tiết Kiệm.
'use strict';

// ------------------------------------------------------------ filters and sums

// The invoices the "Công nợ" box lets through: "debt" still owing, "overdue"
// owing past its due date (an empty due date counts as past), "company" with
// a company part; anything else all. today: YYYY-MM-DD.
function invoicesShown(list, debt, today) {
  return list.filter(iv => {
    const owes = remainOf(iv) > 0;
    if (debt === 'debt') return owes;
    if (debt === 'overdue') return owes && asText(iv.dueDate) < today;
    if (debt === 'company') return toNum(iv.companyTotal) > 0;
    return true;
  });
}

// The purchases the "Công nợ" box lets through.
function purchasesShown(list, debt) {
  return list.filter(p => (debt === 'debt' ? toNum(p.remain) > 0 : debt === 'vat' ? !!p.vatInvoice
    : debt === 'novat' ? !p.vatInvoice : true));
}

// The invoices of the delivery list: those with a delivery in one of the
// ticked statuses.
function deliveriesShown(list, statuses) {
  return list.filter(iv => iv.delivery && statuses.includes(iv.delivery.status));
}

// A sum over the finished documents only; cancelled ones are listed but
// count for nothing.
function doneSum(rows, f) {
  return sumOf(rows.filter(r => r.status === 'done'), f);
}

// " (CK)" for money by bank, " (TM)" in cash.
function byBank(bank) {
  return bank ? ' (CK)' : ' (TM)';
}

// ------------------------------------------------------------ shared pieces

// A document list: the time box (this month at first), the status boxes
// (statuses: [value, label], ticked: those ticked at first; or one fixed
// status) and the search sent to the server; muteCancelled greys out the
// cancelled documents.
function docList(view, cfg) {
  const state = Object.assign({ preset: 'month' }, cfg.state || {});
  if (cfg.statuses && !state.status) state.status = [...cfg.ticked];
  const url = st => {
    let q = cfg.url + '?' + qs(st);
    if (cfg.statuses) q += '&status=' + encodeURIComponent(st.status.join(','));
    else if (cfg.status) q += '&status=' + encodeURIComponent(cfg.status);
    if (cfg.serverSearch !== false) q += '&q=' + encodeURIComponent(st.q || '');
    return q;
  };
  return listPage(view, {
    title: cfg.title,
    state,
    search: cfg.search,
    serverSearch: cfg.serverSearch !== false,
    side: (st, reload) => [
      timeBox(st, reload),
      cfg.statuses && checkBox('Trạng thái', cfg.statuses, st, 'status', reload),
      ...(cfg.side ? cfg.side(st, reload) : []),
    ].filter(Boolean),
    tools: cfg.tools,
    columns: cfg.columns,
    rowCls: cfg.muteCancelled ? r => (r.status === 'cancelled' ? 'muted' : '') : undefined,
    load: async st => {
      const rows = (await GET(url(st))) || [];
      return cfg.shown ? cfg.shown(rows, st) : rows;
    },
    filter: cfg.filter,
    detail: cfg.detail,
  });
}

// The totals under a detail's lines: [label, value markup, class] rows.
function totalsBox(rows) {
  return html`<table class="de-tot">${rows.filter(Boolean).map(([label, value, cls]) =>
    html`<tr${cls ? html` class="${cls}"` : ''}><td>${label}</td><td class="num">${raw(value)}</td></tr>`)}</table>`;
}

const codeCell = r => html`<b>${r.code}</b>`;
const timeCell = r => dt(r.time);

// Posts an action of a document and reloads its list with the panel open.
async function docAction(url, msg, reload, stock) {
  await POST(url);
  toast(msg);
  if (stock) await reloadProducts();
  reload(true);
}

// ------------------------------------------------------------ invoices

function invoicesPage(view) {
  docList(view, {
    title: 'Hóa đơn',
    url: '/api/invoices',
    search: 'Theo mã hóa đơn, khách hàng, vận đơn',
    statuses: [['done', 'Hoàn thành'], ['cancelled', 'Đã hủy']],
    ticked: ['done'],
    muteCancelled: true,
    state: { debt: '' },
    side: (st, reload) => [radioBox('Công nợ', [['', 'Tất cả'], ['debt', 'Còn nợ'], ['overdue', 'Quá hạn'],
      ['company', 'Có khoản công ty (VAT)']], st, 'debt', reload)],
    shown: (rows, st) => invoicesShown(rows, st.debt, ymd()),
    tools: [btn(html`${ic('download')} Xuất Excel`, '', () => download('/api/export/invoices?format=xlsx'))],
    columns: [
      { t: 'Mã hóa đơn', f: iv => html`<b>${iv.code}</b>${iv.delivery ? html` <span title="Giao hàng">${ic('truck')}</span>` : ''}` },
      { t: 'Thời gian', f: timeCell },
      { t: 'Khách hàng', f: iv => html`${iv.customerName || 'Khách lẻ'}` },
      { t: 'Tổng tiền hàng', num: true, f: iv => fmt(toNum(iv.subtotal) + toNum(iv.vatTotal)),
        sum: r => doneSum(r, iv => toNum(iv.subtotal) + toNum(iv.vatTotal)) },
      { t: 'Giảm giá', num: true, f: iv => fmt(toNum(iv.discount) + toNum(iv.pointsValue)),
        sum: r => doneSum(r, iv => toNum(iv.discount) + toNum(iv.pointsValue)) },
      { t: 'Khách cần trả', num: true, key: true, f: iv => fmt(iv.total), sum: r => doneSum(r, 'total') },
      { t: 'Khách đã trả', num: true, f: iv => fmt(toNum(iv.total) - remainOf(iv)),
        sum: r => doneSum(r, iv => toNum(iv.total) - remainOf(iv)) },
      { t: 'Còn nợ', num: true, key: true, f: iv => (remainOf(iv) ? html`<span class="red">${fmt(remainOf(iv))}</span>` : ''),
        sum: r => doneSum(r, remainOf) },
      { t: 'Trạng thái', f: iv => stTag(iv.status) },
    ],
    detail: invoiceDetail,
  });
}

function deliveryText(dl) {
  return html`${dl.partner} ${dl.code}${' - '}${dl.receiver} ${dl.phone} ${stTag(dl.status)}`;
}

function invoiceDetail(iv, box, reload) {
  const dl = iv.delivery;
  const done = iv.status === 'done';
  const remain = remainOf(iv);
  const grid = infoGrid([
    ['Mã hóa đơn', codeCell(iv)],
    ['Thời gian', dt(iv.time)],
    ['Khách hàng', html`${iv.customerName || 'Khách lẻ'}`],
    ['Chi nhánh', html`${branchName(iv.branchId)}`],
    ['Người bán', html`${iv.userName}`],
    ['Trạng thái', stTag(iv.status)],
    ['Hạn thanh toán', dd(iv.dueDate)],
    ['Số HĐ VAT', html`${iv.vatInvoiceNo}`],
    iv.orderCode && ['Đơn đặt hàng', html`${iv.orderCode}`],
    dl && ['Giao hàng', deliveryText(dl)],
    iv.note && ['Ghi chú', html`${iv.note}`],
    iv.promoNote && ['Khuyến mại', html`${iv.promoNote}`],
  ]);
  const owing = part => html` <span class="muted">(còn nợ ${fmt(part)})</span>`;
  const totals = totalsBox([
    ['Tổng tiền hàng', fmt(iv.subtotal)],
    toNum(iv.vatTotal) && ['Thuế VAT', fmt(iv.vatTotal)],
    ['Giảm giá hóa đơn', fmt(iv.discount)],
    toNum(iv.pointsValue) && [html`Đổi điểm (${fmtQ(iv.pointsUsed)})`, fmt(iv.pointsValue)],
    toNum(iv.deliveryFee) && ['Phí giao hàng', fmt(iv.deliveryFee)],
    ['Khách cần trả', html`<b>${fmt(iv.total)}</b>`],
    toNum(iv.companyTotal) > 0 && ['- Khoản công ty (VAT)', html`${fmt(iv.companyTotal)}${owing(iv.remainCompany)}`],
    toNum(iv.companyTotal) > 0 && ['- Khoản tiền mặt', html`${fmt(iv.cashTotal)}${owing(iv.remainCash)}`],
    ['Khách đã trả', fmt(toNum(iv.total) - remain)],
    toNum(iv.returnTotal) && ['Đã trả hàng', fmt(iv.returnTotal)],
    ['Còn nợ', html`<b class="${remain > 0 ? 'red' : ''}">${fmt(remain)}</b>`],
  ]);
  box.innerHTML = html`${grid}${lineTable(iv.lines, { disc: true, vat: true, returned: true })}${totals}`;
  actionBar(box, [
    done && [html`${ic('note')} Ghi chú / Số HĐ VAT / Hạn nợ`, '', () => invoiceEdit(iv, reload)],
    done && remain > 0 && iv.customerId && can('customers') && [html`${ic('money')} Thu nợ`, 'green', async () => {
      const c = (await customers(true)).find(x => x.id === iv.customerId);
      if (!c) throw new Error('Không tìm thấy khách hàng');
      payDebtDialog(c, () => reload(true));
    }],
    done && can('returns') && [html`${ic('undo')} Trả hàng`, '', () => returnDialog(iv, async () => {
      await reloadProducts();
      reload(true);
    })],
    done && dl && !dl.code && [html`${ic('truck')} Gửi đơn GHTK`, '', () => ghtkDialog(iv, () => reload(true))],
    [html`${ic('printer')} In`, '', () => printInvoice(iv)],
    [html`${ic('printer')} In A4`, '', () => printInvoice(iv, 'A4')],
    done && can('pos_cancel') && [html`${ic('x')} Hủy`, 'red', async () => {
      const ask = html`Hủy hóa đơn ${iv.code}? Hàng sẽ được nhập lại kho, phiếu thu tự động bị hủy.`;
      if (!(await confirmBox(ask, 'Hủy hóa đơn', 'red'))) return;
      await docAction('/api/invoices/' + encodeURIComponent(iv.id) + '/cancel', 'Đã hủy hóa đơn', reload, true);
    }],
  ]);
}

function invoiceEdit(iv, reload) {
  const fields = [
    { k: 'Note', label: 'Ghi chú' },
    { k: 'VATInvoiceNo', label: 'Số HĐ VAT' },
    { k: 'DueDate', label: 'Hạn thanh toán', type: 'date' },
  ];
  const form = buildForm(fields, { Note: iv.note, VATInvoiceNo: iv.vatInvoiceNo, DueDate: iv.dueDate });
  form.classList.add('one');
  formDialog({ title: html`Cập nhật hóa đơn ${iv.code}`, body: form, width: 480 }, async () => {
    await PUT('/api/invoices/' + encodeURIComponent(iv.id), formData(form, fields));
    toast('Đã lưu');
    reload(true);
  });
}

// Sends a delivery to Giao Hàng Tiết Kiệm; after(true) once it has a code.
function ghtkDialog(invoice, after) {
  const dl = invoice.delivery || {};
  const fields = [
    { k: 'Province', label: 'Tỉnh / Thành phố' },
    { k: 'District', label: 'Quận / Huyện' },
    { k: 'Ward', label: 'Phường / Xã' },
    { k: 'Address', label: 'Số nhà, đường' },
    { k: 'Weight', label: 'Khối lượng (kg)', type: 'number' },
  ];
  const form = buildForm(fields, { Address: dl.address, Weight: 1 });
  form.classList.add('one');
  const who = html`Người nhận: <b>${dl.receiver}</b> ${dl.phone} - Thu hộ: <b>${fmt(remainOf(invoice))}</b>`;
  const body = el(html`<div><div style="margin-bottom:10px">${who}</div></div>`);
  body.appendChild(form);
  formDialog({ title: 'Gửi đơn sang Giao Hàng Tiết Kiệm', body, width: 520, ok: 'Gửi đơn' }, async () => {
    const saved = await POST('/api/invoices/' + encodeURIComponent(invoice.id) + '/ghtk', formData(form, fields));
    toast('Đã tạo vận đơn GHTK ' + ((saved.delivery || {}).code || ''));
    if (after) after(true);
  });
}

// ------------------------------------------------------------ orders

function ordersPage(view) {
  docList(view, {
    title: 'Đặt hàng',
    url: '/api/orders',
    search: 'Theo mã đơn, khách hàng',
    statuses: [['new', 'Phiếu tạm (chờ xử lý)'], ['done', 'Hoàn thành'], ['cancelled', 'Đã hủy']],
    ticked: ['new'],
    tools: can('pos') ? [btn(html`${ic('plus')} Đặt hàng`, 'primary', () => { location.href = '/pos.html?mode=order'; })] : [],
    columns: [
      { t: 'Mã đơn', f: codeCell },
      { t: 'Thời gian', f: timeCell },
      { t: 'Khách hàng', f: o => html`${o.customerName || 'Khách lẻ'}` },
      { t: 'Ngày giao dự kiến', f: o => dd(o.expectedDate) },
      { t: 'Khách cần trả', num: true, key: true, f: o => fmt(o.total), sum: r => sumOf(r, 'total') },
      { t: 'Đã cọc', num: true, f: o => fmt(o.deposit), sum: r => sumOf(r, 'deposit') },
      { t: 'Trạng thái', f: o => html`${stTag(o.status)} ${o.invoiceCode}` },
    ],
    detail: orderDetail,
  });
}

function orderDetail(o, box, reload) {
  const isNew = o.status === 'new';
  const deposit = toNum(o.deposit);
  box.innerHTML = html`${infoGrid([
    ['Mã đơn', codeCell(o)],
    ['Khách hàng', html`${o.customerName || 'Khách lẻ'}`],
    ['Người tạo', html`${o.userName}`],
    ['Đặt cọc', html`${fmt(deposit)}${deposit ? byBank(o.depositBank) : ''}`],
    ['Ghi chú', html`${o.note}`],
    ['Hóa đơn', html`${o.invoiceCode}`],
  ])}${lineTable(o.lines, { vat: true })}`;
  actionBar(box, [
    isNew && can('pos') && [html`${ic('cart')} Tạo hóa đơn`, 'green', () => {
      location.href = '/pos.html?order=' + encodeURIComponent(o.id);
    }],
    [html`${ic('printer')} In`, '', () => printInvoice(o)],
    isNew && [html`${ic('x')} Hủy`, 'red', async () => {
      const ask = 'Hủy đơn ' + o.code + '?' + (deposit ? ' Sẽ tạo phiếu chi trả lại ' + fmt(deposit) + ' tiền cọc.' : '');
      if (!(await confirmBox(html`${ask}`, 'Hủy đơn', 'red'))) return;
      await docAction('/api/orders/' + encodeURIComponent(o.id) + '/cancel', 'Đã hủy', reload);
    }],
  ]);
}

// ------------------------------------------------------------ deliveries

function deliveriesPage(view) {
  docList(view, {
    title: 'Vận đơn',
    url: '/api/invoices',
    search: 'Theo mã hóa đơn, vận đơn, người nhận, điện thoại',
    serverSearch: false,
    // A fresh list shows what is still on its way, "pending" included,
    // which has no box: ticking any box replaces it.
    status: 'done',
    state: { dst: ['shipping', 'pending'] },
    side: (st, reload) => [checkBox('Trạng thái giao hàng', [['shipping', 'Đang giao'], ['done', 'Giao thành công'],
      ['failed', 'Giao thất bại']], st, 'dst', reload)],
    shown: (rows, st) => deliveriesShown(rows, st.dst),
    filter: (iv, q) => norm([iv.code, iv.delivery.code, iv.delivery.receiver, iv.delivery.phone, iv.customerName].join(' '))
      .includes(q),
    columns: [
      { t: 'Mã hóa đơn', f: codeCell },
      { t: 'Mã vận đơn', f: iv => html`${iv.delivery.code}` },
      { t: 'Đối tác', f: iv => html`${iv.delivery.partner}` },
      { t: 'Người nhận', f: iv => html`${iv.delivery.receiver} <span class="muted">${iv.delivery.phone}</span> <div
        class="muted sm">${iv.delivery.address}</div>` },
      { t: 'Thu hộ (COD)', num: true, f: iv => fmt(remainOf(iv)), sum: r => sumOf(r, remainOf) },
      { t: 'Phí trả ĐT', num: true, f: iv => fmt(iv.delivery.shipCost) },
      { t: 'Trạng thái', f: iv => stTag(iv.delivery.status) },
    ],
    detail: deliveryDetail,
  });
}

function deliveryDetail(iv, box, reload) {
  const dl = iv.delivery;
  const url = '/api/invoices/' + encodeURIComponent(iv.id) + '/delivery';
  const set = (status, collect) => async () => {
    if (status === 'failed' && remainOf(iv) > 0) {
      toast('Hóa đơn giao thất bại: hãy tạo phiếu trả hàng để nhập lại kho nếu hàng đã quay về', 'ok', 6000);
    }
    await POST(url, { status, collect });
    toast('Đã cập nhật');
    reload(true);
  };
  box.innerHTML = lineTable(iv.lines);
  const open = dl.status !== 'done';
  actionBar(box, [
    open && [html`${ic('check')} Giao thành công &amp; đã thu COD`, 'green', set('done', true)],
    open && [html`${ic('check')} Giao thành công (chưa thu COD)`, '', set('done', false)],
    open && [html`${ic('x')} Giao thất bại`, 'red', set('failed', false)],
    iv.status === 'done' && !dl.code && [html`${ic('truck')} Gửi đơn GHTK`, '', () => ghtkDialog(iv, () => reload(true))],
    [html`${ic('printer')} In`, '', () => printInvoice(iv)],
  ]);
}

// ------------------------------------------------------------ customer returns

function returnsPage(view) {
  const page = docList(view, {
    title: 'Trả hàng',
    url: '/api/returns',
    search: 'Theo mã phiếu, hóa đơn, khách hàng',
    tools: [btn(html`${ic('undo')} Trả hàng theo hóa đơn`, 'primary', async () => {
      const code = prompt('Nhập mã hóa đơn cần trả hàng (VD: HD000012)');
      if (!code || !code.trim()) return;
      try {
        const iv = await GET('/api/invoices/' + encodeURIComponent(code.trim().toUpperCase()));
        await returnDialog(iv, async () => {
          await reloadProducts();
          page.reload();
        });
      } catch (e) {
        toastErr(e);
      }
    })],
    columns: [
      { t: 'Mã phiếu', f: codeCell },
      { t: 'Thời gian', f: timeCell },
      { t: 'Hóa đơn', f: r => html`${r.invoiceCode}` },
      { t: 'Khách hàng', f: r => html`${r.customerName || 'Khách lẻ'}` },
      { t: 'Tổng tiền trả', num: true, key: true, f: r => fmt(r.total), sum: r => sumOf(r, 'total') },
      { t: 'Trừ nợ', num: true, f: r => fmt(r.debtReduced) },
      { t: 'Đã trả khách', num: true, f: r => fmt(r.refund), sum: r => sumOf(r, 'refund') },
    ],
    detail: returnDetail,
  });
}

function returnDetail(r, box) {
  box.innerHTML = html`${infoGrid([
    ['Mã phiếu', codeCell(r)],
    ['Người nhận', html`${r.userName}`],
    ['Phí trả hàng', fmt(r.fee)],
    ['Hoàn tiền', html`${fmt(r.refund)}${byBank(r.refundBank)}`],
    ['Ghi chú', html`${r.note}`],
  ])}${lineTable(r.lines, { priceLabel: 'Giá trả' })}`;
  actionBar(box, [[html`${ic('printer')} In`, '', () => printHTML(simpleDocHTML('PHIẾU TRẢ HÀNG', r, 'Khách hàng',
    r.customerName || 'Khách lẻ', [['Tổng tiền hàng trả', fmt(r.subtotal)], ['Phí trả hàng', fmt(r.fee)],
      ['Trừ vào nợ', fmt(r.debtReduced)], ['Trả khách', fmt(r.refund)]]), 'A4')]]);
}

// ------------------------------------------------------------ purchases

function purchasesPage(view) {
  docList(view, {
    title: 'Nhập hàng',
    url: '/api/purchases',
    search: 'Theo mã phiếu, nhà cung cấp, số HĐ VAT',
    statuses: [['done', 'Đã nhập hàng'], ['cancelled', 'Đã hủy']],
    ticked: ['done'],
    muteCancelled: true,
    state: { debt: '' },
    side: (st, reload) => [radioBox('Công nợ', [['', 'Tất cả'], ['debt', 'Còn nợ NCC'], ['vat', 'Có hóa đơn VAT'],
      ['novat', 'Không có HĐ VAT']], st, 'debt', reload)],
    shown: (rows, st) => purchasesShown(rows, st.debt),
    tools: [btn(html`${ic('plus')} Nhập hàng`, 'primary', () => { location.hash = '#/purchase-new'; })],
    columns: [
      { t: 'Mã phiếu nhập', f: p => html`<b>${p.code}</b>${p.vatInvoice ? html` <span class="tag blue">VAT</span>` : ''}` },
      { t: 'Thời gian', f: timeCell },
      { t: 'Nhà cung cấp', f: p => html`${p.supplierName}` },
      { t: 'Cần trả NCC', num: true, f: p => fmt(p.total), sum: r => doneSum(r, 'total') },
      { t: 'Đã trả NCC', num: true, f: p => fmt(toNum(p.total) - toNum(p.remain)),
        sum: r => doneSum(r, p => toNum(p.total) - toNum(p.remain)) },
      { t: 'Còn nợ', num: true, f: p => fmt(p.remain), sum: r => doneSum(r, 'remain') },
      { t: 'Trạng thái', f: p => (p.status === 'done' ? html`<span class="tag green">Đã nhập hàng</span>` : stTag(p.status)) },
    ],
    detail: purchaseDetail,
  });
}

function purchaseDetail(p, box, reload) {
  const done = p.status === 'done';
  box.innerHTML = html`${infoGrid([
    ['Mã phiếu nhập', codeCell(p)],
    ['Nhà cung cấp', html`${p.supplierName}`],
    ['Chi nhánh', html`${branchName(p.branchId)}`],
    ['Người nhập', html`${p.userName}`],
    ['HĐ VAT', p.vatInvoice ? html`Có ${p.vatInvoiceNo}` : 'Không'],
    ['Hạn trả NCC', dd(p.dueDate)],
    ['Ghi chú', html`${p.note}`],
  ])}${lineTable(p.lines, { priceLabel: 'Đơn giá nhập' })}${totalsBox([
    ['Tổng tiền hàng', fmt(p.subtotal)],
    ['Giảm giá', fmt(p.discount)],
    ['Cần trả', html`<b>${fmt(p.total)}</b>`],
    ['Còn nợ', html`<b class="${toNum(p.remain) > 0 ? 'red' : ''}">${fmt(p.remain)}</b>`],
  ])}`;
  const print = () => printHTML(simpleDocHTML('PHIẾU NHẬP HÀNG', p, 'Nhà cung cấp', p.supplierName, [
    ['Tổng tiền hàng', fmt(p.subtotal)], ['Giảm giá', fmt(p.discount)], ['Cần trả NCC', fmt(p.total)],
    ['Đã trả', fmt(toNum(p.total) - toNum(p.remain))], ['Còn nợ', fmt(p.remain)]]), 'A4');
  actionBar(box, [
    done && toNum(p.remain) > 0 && p.supplierId && canAny('suppliers|cashbook') && [html`${ic('money')} Trả nợ NCC`, 'green',
      async () => {
        const s = ((await GET('/api/suppliers-list')) || []).find(x => x.id === p.supplierId);
        if (!s) throw new Error('Không tìm thấy nhà cung cấp');
        paySupplierDialog(s, () => reload(true), p);
      }],
    done && [html`${ic('undo')} Trả hàng nhập`, '', () => { location.hash = '#/preturn-new?purchase=' + encodeURIComponent(p.id); }],
    [html`${ic('printer')} In`, '', print],
    done && [html`${ic('x')} Hủy`, 'red', async () => {
      const ask = html`Hủy phiếu nhập ${p.code}? Hàng sẽ bị trừ khỏi kho.`;
      if (!(await confirmBox(ask, 'Hủy phiếu', 'red'))) return;
      await docAction('/api/purchases/' + encodeURIComponent(p.id) + '/cancel', 'Đã hủy', reload, true);
    }],
  ]);
}

// ------------------------------------------------------------ purchase returns

function pReturnsPage(view) {
  docList(view, {
    title: 'Trả hàng nhập',
    url: '/api/preturns',
    search: 'Theo mã phiếu, nhà cung cấp, phiếu nhập',
    tools: [btn(html`${ic('undo')} Trả hàng nhập`, 'primary', () => { location.hash = '#/preturn-new'; })],
    columns: [
      { t: 'Mã phiếu', f: codeCell },
      { t: 'Thời gian', f: timeCell },
      { t: 'Nhà cung cấp', f: r => html`${r.supplierName}` },
      { t: 'Phiếu nhập', f: r => html`${r.purchaseCode}` },
      { t: 'Giá trị trả', num: true, f: r => fmt(r.total), sum: r => sumOf(r, 'total') },
      { t: 'Trừ nợ', num: true, f: r => fmt(r.debtReduced) },
      { t: 'NCC hoàn tiền', num: true, f: r => fmt(r.received) },
    ],
    detail: (r, box) => {
      box.innerHTML = lineTable(r.lines, { priceLabel: 'Giá trả' });
      actionBar(box, [[html`${ic('printer')} In`, '', () => printHTML(simpleDocHTML('PHIẾU TRẢ HÀNG NHẬP', r,
        'Nhà cung cấp', r.supplierName, [['Tổng', fmt(r.total)], ['Trừ nợ', fmt(r.debtReduced)],
          ['NCC hoàn tiền', fmt(r.received)]]), 'A4')]]);
    },
  });
}

// ------------------------------------------------------------ transfers

function transfersPage(view) {
  const many = Object.keys(APP.branches).length > 1;
  docList(view, {
    title: 'Chuyển hàng',
    url: '/api/transfers',
    search: 'Theo mã phiếu, ghi chú',
    // Both branches see a transfer, whichever is the current one.
    state: { allBranch: true },
    statuses: [['sending', 'Đang chuyển'], ['received', 'Đã nhận'], ['cancelled', 'Đã hủy']],
    ticked: ['sending', 'received'],
    tools: [many ? btn(html`${ic('swap')} Chuyển hàng`, 'primary', () => { location.hash = '#/transfer-new'; })
      : el(html`<span class="muted">Thêm chi nhánh trong Thiết lập để chuyển hàng</span>`)],
    columns: [
      { t: 'Mã phiếu', f: codeCell },
      { t: 'Ngày chuyển', f: timeCell },
      { t: 'Ngày nhận', f: t => (t.status === 'received' ? dt(t.recvTime) : '') },
      { t: 'Từ chi nhánh', f: t => html`${branchName(t.fromBranch)}` },
      { t: 'Tới chi nhánh', f: t => html`${branchName(t.toBranch)}` },
      { t: 'Giá trị', num: true, f: t => fmt(t.total) },
      { t: 'Trạng thái', f: t => stTag(t.status) },
    ],
    detail: transferDetail,
  });
}

function transferDetail(t, box, reload) {
  const url = act => '/api/transfers/' + encodeURIComponent(t.id) + '/' + act;
  box.innerHTML = lineTable(t.lines, { priceKey: 'cost', priceLabel: 'Giá vốn' });
  const sending = t.status === 'sending';
  actionBar(box, [
    sending && [html`${ic('check')} Nhận hàng`, 'green', () => docAction(url('receive'), 'Đã cập nhật', reload, true)],
    sending && [html`${ic('x')} Hủy phiếu`, 'red', () => docAction(url('cancel'), 'Đã cập nhật', reload, true)],
    [html`${ic('printer')} In`, '', () => printHTML(simpleDocHTML('PHIẾU CHUYỂN HÀNG', t, 'Chi nhánh nhận',
      branchName(t.toBranch), [['Giá trị', fmt(t.total)]]), 'A4')],
  ]);
}

// ------------------------------------------------------------ stock takes

function stockTakesPage(view) {
  docList(view, {
    title: 'Phiếu kiểm kho',
    url: '/api/stocktakes',
    search: 'Theo mã phiếu, ghi chú',
    statuses: [['draft', 'Phiếu tạm'], ['balanced', 'Đã cân bằng kho'], ['cancelled', 'Đã hủy']],
    ticked: ['draft', 'balanced'],
    tools: [btn(html`${ic('plus')} Kiểm kho`, 'primary', () => { location.hash = '#/stocktake-new'; })],
    columns: [
      { t: 'Mã kiểm kho', f: codeCell },
      { t: 'Thời gian', f: timeCell },
      { t: 'SL lệch tăng', num: true, f: s => fmtQ(s.totalUp) },
      { t: 'SL lệch giảm', num: true, f: s => fmtQ(s.totalDown) },
      { t: 'Giá trị lệch', num: true, f: s => fmt(s.valueDiff), hide: !can('products_cost') },
      { t: 'Ghi chú', f: s => html`${s.note}` },
      { t: 'Trạng thái', f: s => stTag(s.status) },
    ],
    detail: stockTakeDetail,
  });
}

function stockTakeDetail(s, box, reload) {
  const rows = (s.lines || []).map(l => {
    const d = round3(toNum(l.actual) - toNum(l.system));
    return html`<tr><td>${l.code}</td><td>${l.name}</td><td class="num">${fmtQ(l.system)}</td>
      <td class="num">${fmtQ(l.actual)}</td><td class="num ${d < 0 ? 'red' : 'green'}">${signedQty(d)}</td></tr>`;
  });
  box.innerHTML = smallTable(['Mã hàng', 'Tên hàng', { t: 'Tồn kho', num: true }, { t: 'Thực tế', num: true },
    { t: 'SL lệch', num: true }], rows, 'Không có dữ liệu');
  const draft = s.status === 'draft';
  actionBar(box, [
    draft && [html`${ic('edit')} Mở phiếu`, 'primary', () => { location.hash = '#/stocktake-new?id=' + encodeURIComponent(s.id); }],
    draft && [html`${ic('x')} Hủy`, 'red', () => docAction('/api/stocktakes/' + encodeURIComponent(s.id) + '/cancel', 'Đã hủy',
      reload)],
  ]);
}

route('/invoices', invoicesPage);
route('/orders', ordersPage);
route('/deliveries', deliveriesPage);
route('/returns', returnsPage);
route('/purchases', purchasesPage);
route('/preturns', pReturnsPage);
route('/transfers', transfersPage);
route('/stocktakes', stockTakesPage);
