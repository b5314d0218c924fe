// The shift list "#/shifts": every cashier's shifts of a period with their
// sales, the cash the system expects and the cash counted; the detail of a
// shift's money. Shifts are opened and closed at the POS.
'use strict';

// The cash the system expects in the drawer: while open from the fresh
// summary, once closed as stored at closing.
function shiftExpected(s) {
  return s.status === 'open' ? toNum((s.summary || {}).expected) : toNum(s.expected);
}

// counted − expected of a closed shift; nothing while it is open.
function shiftDiff(s) {
  return s.status === 'open' ? null : toNum(s.diff);
}

function shiftDiffCell(s) {
  const d = shiftDiff(s);
  if (d === null) return '';
  return html`<span class="${d < 0 ? 'red' : d > 0 ? 'green' : ''}">${fmt(d)}</span>`;
}

// Category: amount of a summary's receipts or payments, or a dash.
function catsText(cats) {
  const list = Object.entries(cats || {});
  return list.length ? list.map(([k, v]) => k + ': ' + fmt(v)).join('; ') : '—';
}

function shiftDetail(s, box) {
  const sum = s.summary || {};
  const pay = sum.pay || {};
  box.innerHTML = html`${infoGrid([
    ['Số hóa đơn', html`${fmtQ(sum.count)}`],
    ['Bán nợ', html`${fmt(sum.debt)}`],
    ['Trả hàng', html`${fmt(sum.returns)}`],
    ['Thu tiền mặt', html`${fmt(pay.cash)}`],
    ['Chuyển khoản', html`${fmt(pay.bank)}`],
    ['Thẻ', html`${fmt(pay.card)}`],
    ['Chi tiền mặt', html`${fmt(sum.cashOut)}`],
    ['Để lại ca sau', html`${fmt(s.handover)}`],
    ['Ghi chú', html`${s.note}`],
  ])}<p>Thu theo loại: ${catsText(sum.thu)}</p><p>Chi theo loại: ${catsText(sum.chi)}</p>`;
}

function shiftsPage(view) {
  listPage(view, {
    title: 'Ca bán hàng',
    state: { preset: 'week' },
    search: 'Theo mã ca, nhân viên',
    side: (st, reload) => [
      timeBox(st, reload),
      sideBox('Ghi chú', html`<p class="muted sm">Ca được mở và chốt ở màn hình bán hàng (menu ☰). Thiết lập "Bắt buộc
        mở ca trước khi bán" nằm ở Thiết lập &gt; Bán hàng &amp; in.</p>`),
    ],
    columns: [
      { t: 'Mã ca', f: s => html`<b>${s.code}</b>` },
      { t: 'Nhân viên', f: s => html`${s.userName}` },
      { t: 'Mở ca', f: s => html`${dt(s.openAt)}` },
      { t: 'Chốt ca', f: s => (s.status === 'open' ? html`<span class="tag orange">Đang mở</span>` : html`${dt(s.closeAt)}`) },
      { t: 'Doanh số', num: true, f: s => html`${fmt((s.summary || {}).total)}`, sum: l => sumOf(l, s => (s.summary || {}).total) },
      { t: 'Tiền đầu ca', num: true, f: s => html`${fmt(s.openCash)}` },
      { t: 'Tiền mặt hệ thống', num: true, f: s => html`${fmt(shiftExpected(s))}` },
      { t: 'Thực tế', num: true, f: s => (s.status === 'open' ? '' : html`${fmt(s.counted)}`) },
      { t: 'Chênh lệch', num: true, f: shiftDiffCell, sum: l => sumOf(l, s => shiftDiff(s) || 0) },
    ],
    filter: (s, q) => norm(asText(s.code) + ' ' + asText(s.userName)).includes(q),
    load: async st => (await GET('/api/shifts?' + qs(st))) || [],
    detail: shiftDetail,
  });
}

route('/shifts', shiftsPage);
