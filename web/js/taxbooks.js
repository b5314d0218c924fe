// The household-business tax books "#/report/hkd": the statutory revenue,
// cost, goods and cash books of a period, with the heading and signature
// the forms ask for. The report page sends this one key here.
'use strict';

// Book key → choice label, whose first word is the form's code.
const HKD_BOOKS = [
  ['s1a', 'S1a-HKD Sổ doanh thu (nhóm 1)'],
  ['s2a', 'S2a-HKD Doanh thu (thuế theo %)'],
  ['s2b', 'S2b-HKD Doanh thu (nhóm 3)'],
  ['s2c', 'S2c-HKD Chi tiết doanh thu, chi phí'],
  ['s2d', 'S2d-HKD Vật liệu, hàng hóa (N-X-T)'],
  ['s2e', 'S2e-HKD Chi tiết tiền'],
];

const HKD_TITLES = {
  s1a: 'SỔ DOANH THU BÁN HÀNG HÓA, DỊCH VỤ',
  s2a: 'SỔ DOANH THU BÁN HÀNG HÓA, DỊCH VỤ',
  s2b: 'SỔ DOANH THU BÁN HÀNG HÓA, DỊCH VỤ',
  s2c: 'SỔ CHI TIẾT DOANH THU, CHI PHÍ',
  s2d: 'SỔ CHI TIẾT VẬT LIỆU, DỤNG CỤ, SẢN PHẨM, HÀNG HÓA',
  s2e: 'SỔ CHI TIẾT TIỀN',
};

REPORTS.hkd = 'Sổ sách kế toán hộ kinh doanh';

// The book a shop of the settings' group opens first.
function hkdDefaultBook(settings) {
  return { 1: 's1a', 2: 's2a', 3: 's2b' }[toNum((settings || {}).hkdGroup)] || 's2a';
}

function hkdFormCode(book) {
  const b = HKD_BOOKS.find(x => x[0] === book);
  return b ? b[1].split(' ')[0] : '';
}

// A table of heading rows (each a list of {t, span, rows, num}) and body
// rows (lists of cells; a cell is text or {v, num, b}).
function hkdTable(heads, rows) {
  const attrs = c => html`${c.span > 1 && html` colspan="${c.span}"`}${c.rows > 1 && html` rowspan="${c.rows}"`}`;
  const th = heads.map(r => html`<tr>${r.map(c => html`<th${attrs(c)}${c.num && html` class="num"`}>${c.t}</th>`)}</tr>`);
  const td = rows.map(r => html`<tr${r.b && html` class="b"`}>${r.map(c => (c && typeof c === 'object' && !(c instanceof Html)
    ? html`<td class="num">${c.v}</td>` : html`<td>${c}</td>`))}</tr>`);
  return html`<table class="tbl a4"><thead>${th}</thead><tbody>${td}</tbody></table>`;
}

const hkdNum = v => ({ v: fmt(v) });
const hkdBold = row => Object.assign(row, { b: true });

function hkdRevenueHTML(d, book) {
  const rows = d.rows || [];
  if (book === 's1a') {
    return hkdTable([[{ t: 'Ngày tháng' }, { t: 'Diễn giải' }, { t: 'Số tiền', num: true }]], [
      ...rows.map(r => [dd(r.date), r.desc + ' (' + fmtQ(r.count) + ' HĐ)', hkdNum(r.total)]),
      hkdBold(['', 'Tổng cộng', hkdNum(d.total)]),
    ]);
  }
  const pit = book === 's2a';
  const rate = (vat, p) => '(GTGT ' + fmtQ(vat) + '%' + (pit ? ', TNCN ' + fmtQ(p) + '%' : '') + ')';
  const heads = [
    [{ t: 'Ngày tháng', rows: 2 }, { t: 'Số hiệu chứng từ', rows: 2 }, { t: 'Diễn giải', rows: 2 },
      { t: 'Doanh thu theo nhóm ngành', span: 2 }, { t: 'Tổng cộng', rows: 2, num: true }],
    [{ t: 'Phân phối, cung cấp hàng hóa ' + rate(d.vatGoods, d.pitGoods), num: true },
      { t: 'Dịch vụ ' + rate(d.vatService, d.pitService), num: true }],
  ];
  const body = rows.map(r => [dd(r.date), r.from + (r.to && r.to !== r.from ? ' → ' + r.to : ''), r.desc,
    hkdNum(r.goods), hkdNum(r.service), hkdNum(r.total)]);
  const tax = (label, g, s, all) => hkdBold(['', '', label, hkdNum(toNum(d.goods) * toNum(g) / 100),
    hkdNum(toNum(d.service) * toNum(s) / 100), hkdNum(all)]);
  body.push(hkdBold(['', '', 'Tổng cộng', hkdNum(d.goods), hkdNum(d.service), hkdNum(d.total)]));
  body.push(tax('Thuế GTGT phải nộp', d.vatGoods, d.vatService, d.vat));
  if (pit) body.push(tax('Thuế TNCN phải nộp', d.pitGoods, d.pitService, d.pit));
  return hkdTable(heads, body);
}

function hkdCostsHTML(d) {
  const n = k => toNum(d[k]);
  return rpLines(['Chỉ tiêu', 'Số tiền'], [
    rpBold(['1. Doanh thu bán hàng hóa, dịch vụ', fmt(d.total)]),
    ['- Phân phối, cung cấp hàng hóa', fmt(d.goods)],
    ['- Dịch vụ', fmt(d.service)],
    rpBold(['2. Chi phí hợp lý', fmt(n('cogs') + n('ship') + n('other'))]),
    ['- Giá vốn hàng bán', fmt(d.cogs)],
    ['- Chi phí vận chuyển', fmt(d.ship)],
    ...Object.entries(d.otherCats || {}).map(([k, v]) => ['- ' + k, fmt(v)]),
    rpBold(['3. Chênh lệch doanh thu - chi phí (1-2)', fmt(d.profit)]),
    rpBold(['4. Thuế GTGT theo tỷ lệ', fmt(d.vat)]),
  ]);
}

function hkdGoodsHTML(d) {
  return reportTable([
    { t: 'Mã hàng', f: r => r.code },
    { t: 'Tên hàng', f: r => r.name },
    { t: 'ĐVT', f: r => r.unit },
    { t: 'Đơn giá', num: true, f: rpMoney('cost'), cost: true },
    { t: 'Tồn đầu kỳ', num: true, f: rpQty('open') },
    { t: 'Nhập', num: true, f: rpQty('in') },
    { t: 'Xuất', num: true, f: rpQty('out') },
    { t: 'Tồn cuối kỳ', num: true, f: rpQty('close') },
    { t: 'Thành tiền tồn', num: true, f: rpMoney('value'), cost: true },
  ], d.items || [], false);
}

function hkdCashHTML(d) {
  const open = d.open || {};
  const fund = (title, key) => {
    const heads = [['Ngày tháng', 'Số chứng từ', 'Diễn giải'].map(t => ({ t })).concat(
      ['Thu (gửi vào)', 'Chi (rút ra)', 'Tồn'].map(t => ({ t, num: true })))];
    const money = v => ({ v: toNum(v) ? fmt(v) : '' });
    const rows = [['', '', 'Số dư đầu kỳ', money(0), money(0), hkdNum(open[key])],
      ...(d[key] || []).map(r => [dd(r.time), r.code, r.desc, money(r.in), money(r.out), hkdNum(r.bal)])];
    return html`${rpSec(title)}${hkdTable(heads, rows)}`;
  };
  return html`${fund('Tiền mặt', 'cash')}${fund('Tiền gửi ngân hàng', 'bank')}`;
}

// The whole book as the form shows it, heading and signature included.
function taxBookHTML(book, d, from, to) {
  const s = APP.settings || {};
  const content = { s2c: hkdCostsHTML, s2d: hkdGoodsHTML, s2e: hkdCashHTML }[book] || (x => hkdRevenueHTML(x, book));
  return html`<div class="hkd"><div style="display:flex;justify-content:space-between;gap:16px">
    <div><div class="b">HỘ, CÁ NHÂN KINH DOANH: ${s.shopName}</div><div>Địa chỉ: ${s.address}</div>
    <div>Mã số thuế: ${s.taxCode}</div></div><div class="c"><div class="b">Mẫu số ${hkdFormCode(book)}</div>
    <div class="sm">(Kèm theo Thông tư số 152/2025/TT-BTC)</div></div></div>
    <h2 class="c">${HKD_TITLES[book]}</h2><div class="c">Kỳ: từ ${dd(from)} đến ${dd(to)}</div>${content(d)}
    <div style="display:flex;justify-content:flex-end"><div class="c" style="min-width:300px;margin-top:16px">
    <div><i>Ngày ... tháng ... năm ...</i></div><div class="b">NGƯỜI ĐẠI DIỆN HỘ KINH DOANH</div>
    <div class="sm">(Ký, họ tên, đóng dấu)</div><div style="height:60px"></div></div></div></div>`;
}

function taxBooksPage(view) {
  const state = { preset: 'month', book: hkdDefaultBook(APP.settings) };
  const { body, side } = reportFrame(view, REPORTS.hkd, 'Sổ sách hộ kinh doanh', () => 'hkd-' + state.book);
  async function reload() {
    body.innerHTML = '<div class="pad muted">Đang tải...</div>';
    try {
      const d = await GET('/api/report/hkd?book=' + encodeURIComponent(state.book) + '&' + qs(state));
      body.innerHTML = taxBookHTML(state.book, d, state.from, state.to);
    } catch (e) {
      body.innerHTML = errLine(e);
    }
  }
  side.appendChild(timeBox(state, reload));
  side.appendChild(selectBox('Mẫu sổ', HKD_BOOKS, state, 'book', reload));
  side.appendChild(sideBox('Ghi chú', html`<p class="muted sm">Mẫu sổ theo Thông tư 152/2025/TT-BTC (thay Thông tư
    88/2021/TT-BTC). Tỷ lệ thuế GTGT, TNCN đặt ở Thiết lập &gt; Sổ sách thuế hộ kinh doanh.</p>`));
  return reload();
}

const namedReportPage = ROUTES['/report'];
route('/report', (view, key) => (key === 'hkd' ? taxBooksPage(view) : namedReportPage(view, key)));
