// The report page "#/report/<key>": the named reports of the server drawn
// as tables, printed on A4 or downloaded as a workbook.
'use strict';

const REPORTS = {
  endofday: 'Báo cáo cuối ngày',
  sales: 'Báo cáo bán hàng',
  products: 'Báo cáo hàng hóa',
  customers: 'Báo cáo khách hàng',
  suppliers: 'Báo cáo nhà cung cấp',
  staff: 'Báo cáo nhân viên',
  debts: 'Báo cáo công nợ',
  stock: 'Báo cáo tồn kho (xuất nhập tồn)',
  pnl: 'Báo cáo tài chính - Lãi lỗ',
};

// A report table. cols: {t heading, f(row) the cell (text or markup), num
// right-aligned, sum (a key or a function of the row) summed in the "Tổng"
// row, cost shown only to users who may see costs}.
function reportTable(cols, rows, totals = true) {
  const cs = cols.filter(c => !c.cost || can('products_cost'));
  const cls = c => (c.num ? html` class="num"` : '');
  const cell = (c, v) => html`<td${cls(c)}>${v}</td>`;
  const body = [];
  if (totals && rows.length && cs.some(c => c.sum)) {
    body.push(html`<tr class="sumrow">${cs.map((c, i) => cell(c, c.sum ? sumOf(rows, c.sum) : i === 0 ? 'Tổng' : ''))}</tr>`);
  }
  for (const r of rows) body.push(html`<tr>${cs.map(c => cell(c, c.f(r)))}</tr>`);
  if (!rows.length) body.push(html`<tr class="empty"><td colspan="${cs.length}">Không có dữ liệu</td></tr>`);
  const heads = cs.map(c => html`<th${cls(c)}>${c.t}</th>`);
  return html`<table class="tbl a4"><thead><tr>${heads}</tr></thead><tbody>${body}</tbody></table>`;
}

// A table of lines [label, value, …] under a heading row of its own; rpBold()
// marks a line to be shown in bold.
function rpLines(head, lines) {
  const th = head.map((t, i) => html`<th${i ? html` class="num"` : ''}>${t}</th>`);
  const tr = lines.map(line => {
    const [label, ...values] = line;
    const cells = values.map(v => html`<td class="num">${v}</td>`);
    return html`<tr${line.b ? html` class="b"` : ''}><td>${label}</td>${cells}</tr>`;
  });
  return html`<table class="tbl a4"><thead><tr>${th}</tr></thead><tbody>${tr}</tbody></table>`;
}

const rpBold = line => Object.assign(line, { b: true });
const rpMoney = key => r => fmt(typeof key === 'function' ? key(r) : r[key]);
const rpQty = key => r => fmtQ(r[key]);
const rpSec = title => html`<h3 class="rp-sec">${title}</h3>`;

function endOfDayHTML(d) {
  const s = d.summary || {};
  const thu = d.thu || {};
  const chi = d.chi || {};
  const funds = [['cash', 'Tiền mặt'], ['bank', 'Chuyển khoản'], ['card', 'Thẻ']];
  const cats = Object.entries(d.byCategory || {});
  return html`${rpLines(['Bán hàng', 'Giá trị'], [
    ['Số hóa đơn', fmt(s.count)],
    ['Tổng giá trị hóa đơn', fmt(s.total)],
    ['- Khoản công ty (VAT)', fmt(s.company)],
    ['- Khoản tiền mặt', fmt(s.cashPart)],
    ['Giảm giá', fmt(s.discount)],
    ['Thuế VAT', fmt(s.vat)],
    ['Bán nợ trong ngày', fmt(s.debt)],
    ['Trả hàng', fmt(d.returnTotal)],
  ])}${rpLines(['Thu chi (sổ quỹ)', 'Thu', 'Chi'], [
    ...funds.map(([k, label]) => [label, fmt(thu[k]), fmt(chi[k])]),
    rpBold(['Tổng', fmt(d.cashIn), fmt(d.cashOut)]),
    rpBold(['Tiền mặt thực thu trong ngày', fmt(toNum(thu.cash) - toNum(chi.cash)), '']),
  ])}${rpLines(['Chi tiết thu chi theo loại', 'Số tiền'], cats.length ? cats.map(([k, v]) => [k, fmt(v)])
    : [['Không có dữ liệu', '']])}${rpSec('Hàng hóa đã bán')}${reportTable([
    { t: 'Mã hàng', f: r => r.code },
    { t: 'Tên hàng', f: r => r.name },
    { t: 'ĐVT', f: r => r.unit },
    { t: 'Số lượng', num: true, f: rpQty('qty') },
    { t: 'Thành tiền', num: true, f: rpMoney('amount'), sum: 'amount' },
  ], d.products || [])}${rpSec('Danh sách hóa đơn')}${reportTable([
    { t: 'Mã hóa đơn', f: r => r.code },
    { t: 'Giờ', f: r => dt(r.time).slice(11) },
    { t: 'Khách hàng', f: r => r.customerName || 'Khách lẻ' },
    { t: 'Nhân viên', f: r => r.userName },
    { t: 'Tổng tiền', num: true, f: rpMoney('total'), sum: 'total' },
    { t: 'Tiền mặt', num: true, f: rpMoney(r => toNum(r.payCash) - toNum(r.change)) },
    { t: 'CK/Thẻ', num: true, f: rpMoney(r => toNum(r.payBank) + toNum(r.payCard)) },
    // What the customer still owes on the invoice: both parts of its debt.
    { t: 'Nợ', num: true, f: rpMoney(r => toNum(r.remainCompany) + toNum(r.remainCash)) },
  ], d.invoices || [])}`;
}

function salesHTML(rows, group) {
  const top = Math.max(1, ...rows.map(r => toNum(r.net)));
  const label = r => (group === 'day' ? dd(r.key) : r.key);
  const bars = rows.map(r => html`<div class="rp-bar"><span>${label(r)}</span><div><i style="width:${
    Math.max(0, toNum(r.net)) / top * 100}%"></i></div><b>${fmt(r.net)}</b></div>`);
  return html`<div class="rp-bars">${bars}</div>${reportTable([
    { t: 'Thời gian', f: label },
    { t: 'Số HĐ', num: true, f: rpMoney('count'), sum: 'count' },
    { t: 'Tổng tiền hàng', num: true, f: rpMoney('revenue'), sum: 'revenue' },
    { t: 'Giảm giá', num: true, f: rpMoney('discount'), sum: 'discount' },
    { t: 'Trả hàng', num: true, f: rpMoney('returns'), sum: 'returns' },
    { t: 'Doanh thu thuần', num: true, f: rpMoney('net'), sum: 'net' },
    { t: 'Giá vốn', num: true, f: rpMoney('cost'), sum: 'cost', cost: true },
    { t: 'Lợi nhuận gộp', num: true, f: rpMoney('profit'), sum: 'profit', cost: true },
  ], rows)}`;
}

function debtsHTML(d) {
  const dealer = r => html`${r.name}${r.dealer ? html` <span class="tag blue">Đại lý</span>` : ''}`;
  const overdue = r => html`<span class="red">${fmt(r.overdue)}</span>`;
  return html`${rpSec('Khách hàng (phải thu)')}${reportTable([
    { t: 'Mã KH', f: r => r.code },
    { t: 'Tên khách hàng', f: dealer },
    { t: 'Điện thoại', f: r => r.phone },
    { t: 'Số ngày nợ', num: true, f: r => fmt(r.creditDays) },
    { t: 'Khoản công ty', num: true, f: rpMoney('company'), sum: 'company' },
    { t: 'Khoản tiền mặt', num: true, f: rpMoney('cash'), sum: 'cash' },
    { t: 'Tổng nợ', num: true, f: rpMoney('total'), sum: 'total' },
    { t: 'Quá hạn', num: true, f: overdue, sum: 'overdue' },
  ], d.customers || [])}${rpSec('Nhà cung cấp (phải trả)')}${reportTable([
    { t: 'Mã NCC', f: r => r.code },
    { t: 'Tên nhà cung cấp', f: r => r.name },
    { t: 'Điện thoại', f: r => r.phone },
    { t: 'Tổng nợ', num: true, f: rpMoney('total'), sum: 'total' },
    { t: 'Quá hạn', num: true, f: overdue, sum: 'overdue' },
  ], d.suppliers || [])}`;
}

function pnlHTML(d) {
  const n = k => toNum(d[k]);
  const lines = [
    rpBold(['1. Doanh thu bán hàng (chưa gồm VAT)', fmt(d.gross)]),
    rpBold(['2. Giảm trừ doanh thu', fmt(n('discount') + n('returns'))]),
    ['- Giảm giá hóa đơn / đổi điểm', fmt(d.discount)],
    ['- Giá trị hàng bị trả lại', fmt(d.returns)],
    ['+ Phí giao hàng thu khách', fmt(d.deliveryFee)],
    rpBold(['3. Doanh thu thuần (1-2)', fmt(d.net)]),
    rpBold(['4. Giá vốn hàng bán', fmt(d.cogs)]),
    rpBold(['5. Lợi nhuận gộp về bán hàng (3-4)', fmt(d.grossProfit)]),
    rpBold(['6. Chi phí', fmt(n('shipCost') + n('stockLoss') + n('otherOutTotal'))]),
    ['- Phí giao hàng trả đối tác', fmt(d.shipCost)],
    ['- Hàng hao hụt / kiểm kho (âm = thừa)', fmt(d.stockLoss)],
    ...Object.entries(d.otherOut || {}).map(([k, v]) => ['- ' + k, fmt(v)]),
    rpBold(['7. Thu nhập khác', fmt(d.otherInTotal)]),
    ...Object.entries(d.otherIn || {}).map(([k, v]) => ['+ ' + k, fmt(v)]),
    rpBold(['8. LỢI NHUẬN THUẦN (5-6+7)', fmt(d.netProfit)]),
  ];
  return html`${rpLines(['Chỉ tiêu', 'Số tiền'], lines)}
    <p class="muted">Thuế VAT đã thu của khách (không tính vào doanh thu): ${fmt(d.vat)}</p>`;
}

// The content of each report from the server's reply.
const REPORT_BODY = {
  endofday: endOfDayHTML,
  sales: salesHTML,
  products: rows => reportTable([
    { t: 'Mã hàng', f: r => r.code },
    { t: 'Tên hàng', f: r => r.name },
    { t: 'SL bán', num: true, f: rpQty('qty') },
    { t: 'Doanh thu', num: true, f: rpMoney('revenue'), sum: 'revenue' },
    { t: 'SL trả', num: true, f: rpQty('retQty') },
    { t: 'Giá trị trả', num: true, f: rpMoney('retValue'), sum: 'retValue' },
    { t: 'Giá vốn', num: true, f: rpMoney('cost'), sum: 'cost', cost: true },
    { t: 'Lợi nhuận', num: true, f: rpMoney('profit'), sum: 'profit', cost: true },
    { t: 'Tỷ suất', num: true, f: r => fmtQ(r.margin) + '%', cost: true },
  ], rows),
  customers: rows => reportTable([
    { t: 'Mã KH', f: r => r.code },
    { t: 'Tên khách hàng', f: r => r.name },
    { t: 'Điện thoại', f: r => r.phone },
    { t: 'Số HĐ', num: true, f: rpMoney('count') },
    { t: 'Doanh thu', num: true, f: rpMoney('revenue'), sum: 'revenue' },
    { t: 'Trả hàng', num: true, f: rpMoney('returns'), sum: 'returns' },
    { t: 'Lợi nhuận', num: true, f: rpMoney('profit'), sum: 'profit', cost: true },
    { t: 'Nợ hiện tại', num: true, f: rpMoney('debt'), sum: 'debt' },
  ], rows),
  suppliers: rows => reportTable([
    { t: 'Mã NCC', f: r => r.code },
    { t: 'Tên nhà cung cấp', f: r => r.name },
    { t: 'Số phiếu', num: true, f: rpMoney('count') },
    { t: 'Giá trị nhập', num: true, f: rpMoney('total'), sum: 'total' },
    { t: 'Trả hàng', num: true, f: rpMoney('returned'), sum: 'returned' },
    { t: 'Nợ hiện tại', num: true, f: rpMoney('debt'), sum: 'debt' },
  ], rows),
  staff: rows => reportTable([
    { t: 'Nhân viên', f: r => r.name },
    { t: 'Số HĐ', num: true, f: rpMoney('count'), sum: 'count' },
    { t: 'Doanh thu', num: true, f: rpMoney('revenue'), sum: 'revenue' },
    { t: 'Trả hàng', num: true, f: rpMoney('returns'), sum: 'returns' },
    { t: 'Lợi nhuận gộp', num: true, f: rpMoney('profit'), sum: 'profit', cost: true },
  ], rows),
  debts: debtsHTML,
  stock: rows => reportTable([
    { t: 'Mã hàng', f: r => r.code },
    { t: 'Tên hàng', f: r => r.name },
    { t: 'Nhóm', f: r => r.category },
    { t: 'Tồn đầu kỳ', num: true, f: rpQty('open') },
    { t: 'Nhập', num: true, f: rpQty('in') },
    { t: 'Xuất', num: true, f: rpQty('out') },
    { t: 'Tồn cuối kỳ', num: true, f: rpQty('close') },
    { t: 'Giá vốn', num: true, f: rpMoney('cost'), cost: true },
    { t: 'Giá trị tồn', num: true, f: rpMoney('value'), sum: 'value', cost: true },
  ], rows),
  pnl: pnlHTML,
};

// The frame of a report screen: the title, a side list that starts with a
// box titled sideTitle, and the toolbar's "In" (A4) and "Xuất Excel" of what
// the body shows; name() gives the report's name for the workbook.
function reportFrame(view, title, sideTitle, name) {
  const head = html`<div class="lp-head"><h2></h2><div class="grow"></div><div class="lp-tools"></div></div>`;
  view.innerHTML = html`<div class="lp"><aside class="lp-side"></aside><div class="lp-main">${head}
    <div class="lp-body rp"></div></div></div>`;
  $('h2', view).textContent = title;
  const body = $('.rp', view);
  const side = $('.lp-side', view);
  side.appendChild(sideBox(sideTitle, ''));
  foldSide($('.lp', view));
  const tools = $('.lp-tools', view);
  tools.appendChild(btn(html`${ic('printer')} In`, '', () => printHTML(body.innerHTML, 'A4')));
  tools.appendChild(btn(html`${ic('download')} Xuất Excel`, 'green', () => tableXLSX(body, name())));
  return { body, side };
}

function reportPage(view, key) {
  key = key || 'endofday';
  const title = REPORTS[key] || key;
  const state = { preset: key === 'endofday' ? 'today' : 'month', group: 'day', allBranch: false };
  const { body, side } = reportFrame(view, title, title, () => key);

  function heading() {
    const s = APP.settings || {};
    const branch = state.allBranch ? '' : branchName(APP.branch);
    const period = key === 'debts' ? html`Đến ngày ${dd(ymd())}` : html`Từ ${dd(state.from)} đến ${dd(state.to)}`;
    return html`<div class="rp-head c"><div class="b">${s.shopName}${branch ? ' - ' + branch : ''}</div>
      <h2>${title.toUpperCase()}</h2><div>${period}</div></div>`;
  }

  async function reload() {
    body.innerHTML = '<div class="pad muted">Đang tải...</div>';
    if (key === 'pnl' && !can('products_cost')) {
      body.innerHTML = html`${heading()}<p class="pad">Cần quyền xem giá vốn</p>`;
      return;
    }
    try {
      const d = await GET('/api/report/' + encodeURIComponent(key) + '?' + qs(state) + '&group=' +
        encodeURIComponent(state.group));
      const draw = REPORT_BODY[key];
      body.innerHTML = html`${heading()}${draw ? draw(d, state.group) : ''}`;
    } catch (e) {
      body.innerHTML = errLine(e);
    }
  }

  if (key !== 'debts') side.appendChild(timeBox(state, reload));
  if (key === 'sales') {
    side.appendChild(radioBox('Xem theo', [['day', 'Ngày'], ['month', 'Tháng'], ['hour', 'Giờ trong ngày']], state,
      'group', reload));
  }
  if (Object.keys(APP.branches).length > 1) {
    side.appendChild(checkBox('Chi nhánh', [['all', 'Tất cả chi nhánh']], state, 'branches', () => {
      state.allBranch = state.branches.length > 0;
      reload();
    }));
  }
  return reload();
}

route('/report', reportPage);
