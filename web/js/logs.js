// Two read-only logs: the audit log "#/audit" of what users did, and the
// bank transfers "#/banktx" that SePay or Casso reported.
'use strict';

// Audit rows worth a second look: cancellations, deletions and sales below
// the price.
function auditFlagged(a) {
  return ['Hủy', 'Xóa', 'dưới giá'].some(w => asText(a.action).includes(w));
}

function auditPage(view) {
  listPage(view, {
    title: 'Nhật ký thao tác',
    state: { preset: 'week' },
    serverSearch: true,
    search: 'Theo người dùng, thao tác, chứng từ, nội dung',
    pageSize: 50,
    side: (st, reload) => [
      timeBox(st, reload),
      sideBox('Ghi chú', html`<p class="muted sm">Ghi lại các thao tác: sửa thiết lập và truy cập từ xa, khôi phục dữ liệu,
        đổi giá bán và giá vốn, xóa hàng hóa, bán dưới giá niêm yết, giảm giá hóa đơn, hủy hóa đơn, trả hàng, lập và hủy
        phiếu thu chi, mở và chốt ca, xác nhận chuyển khoản thủ công, nhập hàng và hủy phiếu nhập, cân bằng kho, đơn từ
        website, gửi đơn GHTK, kết nối và thu hồi app Quản lý chuỗi.</p>`),
    ],
    columns: [
      { t: 'Thời gian', f: a => html`${dt(a.time)}` },
      { t: 'Người thực hiện', f: a => html`<b>${a.user}</b>` },
      { t: 'Thao tác', f: a => html`${a.action}` },
      { t: 'Chứng từ', f: a => html`${a.ref}` },
      { t: 'Chi tiết', f: a => html`${a.detail}` },
    ],
    rowCls: a => (auditFlagged(a) ? 'hl' : ''),
    load: async st => (await GET('/api/audit?from=' + encodeURIComponent(st.from) + '&to=' + encodeURIComponent(st.to) +
      '&q=' + encodeURIComponent(st.q || ''))) || [],
  });
}

function bankTxPage(view) {
  listPage(view, {
    title: 'Giao dịch ngân hàng',
    search: 'Theo nội dung, số tiền, mã QR',
    side: () => sideBox('Ghi chú', html`<p class="muted sm">Các khoản chuyển khoản SePay hoặc Casso báo về. Nội dung chuyển
      khoản chứa mã QR thanh toán (số hóa đơn) thì hóa đơn đó được tự xác nhận.</p>`),
    columns: [
      { t: 'Thời gian', f: x => html`${dt(x.time)}` },
      { t: 'Cổng', f: x => html`${x.gateway}` },
      { t: 'Số tiền', num: true, f: x => html`<b class="green">${fmt(x.amount)}</b>` },
      { t: 'Nội dung', f: x => html`${x.content}` },
      { t: 'Khớp mã QR', f: x => (x.matched ? html`<span class="tag green">${x.matched}</span>` : '') },
    ],
    filter: (x, q) => norm([x.content, x.amount, x.matched].map(asText).join(' ')).includes(q),
    load: async () => (await GET('/api/bank/txs')) || [],
  });
}

route('/audit', auditPage);
route('/banktx', bankTxPage);
