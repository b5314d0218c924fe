// The serial (IMEI) and warranty list and the batch and expiry list.
'use strict';

// The warranty of a sold serial against today (YYYY-MM-DD): still covered
// up to its last day, over after it; nothing without a warranty date.
function warrantyCell(s, today) {
  if (!s.warrantyUntil) return '';
  return s.warrantyUntil >= today ? html`<span class="green">Còn BH đến ${dd(s.warrantyUntil)}</span>`
    : html`<span class="red">Hết BH ${dd(s.warrantyUntil)}</span>`;
}

const SERIAL_TAG = { in: 'green', sold: 'gray', transfer: 'orange' };

function serialTag(status) {
  return html`<span class="tag ${SERIAL_TAG[status] || ''}">${SERIAL_STATUS[status] || status}</span>`;
}

function serialsPage(view) {
  listPage(view, {
    title: 'Serial / IMEI - Bảo hành',
    state: { status: '' },
    search: 'Theo serial, hàng hóa, hóa đơn, khách hàng',
    serverSearch: true,
    side: (st, reload) => [radioBox('Trạng thái', [['', 'Tất cả'], ['in', 'Trong kho'], ['sold', 'Đã bán'],
      ['transfer', 'Đang chuyển']], st, 'status', reload)],
    load: st => GET('/api/serials?q=' + encodeURIComponent(st.q || '') + '&status=' + encodeURIComponent(st.status)),
    columns: [
      { t: 'Serial/IMEI', f: s => html`<b>${s.serial}</b>` },
      { t: 'Hàng hóa', f: s => html`${s.productCode} - ${s.productName}` },
      { t: 'Trạng thái', f: s => serialTag(s.status) },
      { t: 'Chi nhánh', f: s => (s.status === 'sold' ? '' : html`${branchName(s.branchId)}`) },
      { t: 'Phiếu nhập', f: s => html`${s.purchaseCode}` },
      { t: 'Hóa đơn', f: s => (s.invoiceCode ? html`<a href="${'#/invoices?q=' + encodeURIComponent(s.invoiceCode)}">${s.invoiceCode}</a>
        <div class="muted sm">${dt(s.soldAt)}</div>` : '') },
      { t: 'Khách hàng', f: s => html`${s.customerName} <span class="muted">${s.customerPhone}</span>` },
      { t: 'Bảo hành', f: s => warrantyCell(s, ymd()) },
    ],
  });
}

// What is left of a batch's shelf life: [text, colour].
function batchLeft(days) {
  const d = Math.trunc(toNum(days));
  if (d === 99999) return ['', ''];
  if (d < 0) return ['Hết hạn ' + -d + ' ngày', 'red'];
  return [d + ' ngày', d <= 30 ? 'orange' : ''];
}

// The batches the expiry box lets through: "expired" or "soon" (within 30
// days); anything else all. A batch without expiry is neither.
function batchesShown(list, exp) {
  return list.filter(b => (exp === 'expired' ? b.days < 0 : exp === 'soon' ? b.days >= 0 && b.days <= 30 : true));
}

function batchesPage(view) {
  listPage(view, {
    title: 'Lô - Hạn sử dụng',
    state: { exp: '' },
    search: 'Theo mã hàng, tên hàng, số lô',
    side: (st, reload) => [radioBox('Hạn sử dụng', [['', 'Tất cả'], ['expired', 'Đã hết hạn'],
      ['soon', 'Hết hạn trong 30 ngày']], st, 'exp', reload)],
    load: async st => batchesShown((await GET('/api/batches?branch=' + encodeURIComponent(APP.branch))) || [], st.exp),
    filter: (b, q) => norm([b.productCode, b.productName, b.code].join(' ')).includes(q),
    columns: [
      { t: 'Hàng hóa', f: b => html`${b.productCode} - ${b.productName}` },
      { t: 'Số lô', f: b => html`${b.code}` },
      { t: 'Hạn sử dụng', f: b => dd(b.expiry) },
      { t: 'Còn', f: b => {
        const [text, cls] = batchLeft(b.days);
        return html`<span class="${cls}">${text}</span>`;
      } },
      { t: 'Tồn', num: true, f: b => fmtQ(b.qty) },
    ],
  });
}

route('/serials', serialsPage);
route('/batches', batchesPage);
