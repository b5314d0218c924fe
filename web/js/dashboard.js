// The dashboard at "#/": today's figures, the change against yesterday, the
// 30-day chart of revenue and gross profit, the month's top products and
// customers, the debts and the recent activities. Every figure comes from
// GET /api/dashboard; only the change, the chart and the bar widths are
// computed here. The sales figures (today's, the chart, the top lists) reach
// only users with the reports right, the customers' debt those with reports
// or customers, the figures made of costs (the stock value, the profit) and
// the suppliers' debt only users who may see them: for the others the server
// gives 0 and the page shows "—" or leaves the card out.
'use strict';

// {text, cls} of today's revenue against yesterday's: a whole percentage
// with its sign, green from 0 up, red below; "—" (green) when yesterday sold
// nothing, whatever today did.
function dayChange(today, yesterday) {
  const y = toNum(yesterday);
  if (!y) return { text: '—', cls: 'green' };
  const pct = Math.round(((toNum(today) - y) / y) * 100) || 0;
  return { text: (pct >= 0 ? '+' : '') + pct + '%', cls: pct >= 0 ? 'green' : 'red' };
}

// A grid value of the chart: millions as "2,5tr", the rest as whole đồng.
function chartLabel(v) {
  return v >= 1000000 ? fmtQ(v / 1000000) + 'tr' : fmt(v);
}

const CHART = { w: 760, h: 260, left: 60, right: 10, top: 10, bottom: 30 };

// Where everything of the chart goes, in the units of its view box (760 ×
// 260 unless a narrower width w is given): the scale's top, the slot width,
// the five grid lines, two bars per day (revenue, then gross profit; the
// revenue alone without profit) and the day labels, every third day or as far
// apart as a label needs.
function chartGeometry(series, profit = true, w = CHART.w) {
  const days = series || [];
  const mx = Math.max(1, ...days.map(d => Math.max(toNum(d.revenue), profit ? toNum(d.profit) : 0)));
  const step = Math.pow(10, Math.floor(Math.log10(mx)));
  const top = Math.ceil(mx / step) * step;
  const plotH = CHART.h - CHART.top - CHART.bottom;
  const base = CHART.h - CHART.bottom;
  const bw = (w - CHART.left - CHART.right) / Math.max(1, days.length);
  // A day label ("18/11") is about 30 units wide at the chart's type size.
  const every = Math.max(3, Math.ceil(34 / bw));
  const y = v => CHART.top + plotH * (1 - Math.max(0, toNum(v)) / top);
  const grid = [0, 1, 2, 3, 4].map(i => {
    const v = (top * i) / 4;
    return { v, y: y(v), label: chartLabel(v) };
  });
  const bars = [];
  const labels = [];
  days.forEach((d, i) => {
    const x = CHART.left + i * bw;
    const rev = y(d.revenue);
    const pro = y(d.profit);
    bars.push({ kind: 'rev', x: x + 0.15 * bw, w: 0.38 * bw, y: rev, h: base - rev, color: '#d9480f',
      title: dd(d.date) + ': ' + fmt(d.revenue) });
    if (profit) {
      bars.push({ kind: 'pro', x: x + 0.53 * bw, w: 0.32 * bw, y: pro, h: base - pro, color: '#111',
        title: 'Lãi gộp ' + fmt(d.profit) });
    }
    if (i % every === 0) labels.push({ x: x + bw / 2, text: asText(d.date).slice(8, 10) + '/' + asText(d.date).slice(5, 7) });
  });
  return { top, bw, grid, bars, labels };
}

// Numbers of the drawing, short and exact enough for a screen.
function svgNum(n) {
  return String(Math.round(n * 100) / 100);
}

// The drawing is as wide as its box (at most 760), so that its labels keep
// their size on a phone instead of shrinking with the whole drawing.
function drawChart(box, series, profit = true) {
  const w = Math.round(Math.min(CHART.w, Math.max(280, box.clientWidth || CHART.w)));
  const g = chartGeometry(series, profit, w);
  const right = w - CHART.right;
  const base = CHART.h - CHART.bottom;
  const grid = g.grid.map(l => html`<line x1="${CHART.left}" x2="${right}" y1="${svgNum(l.y)}" y2="${svgNum(l.y)}"
    stroke="#e5e7eb"/><text x="${CHART.left - 6}" y="${svgNum(l.y + 4)}" text-anchor="end">${l.label}</text>`);
  const bars = g.bars.map(b => html`<rect class="bar-${b.kind}" x="${svgNum(b.x)}" y="${svgNum(b.y)}"
    width="${svgNum(b.w)}" height="${svgNum(b.h)}" fill="${b.color}"><title>${b.title}</title></rect>`);
  const days = g.labels.map(l => html`<text x="${svgNum(l.x)}" y="${base + 18}" text-anchor="middle">${l.text}</text>`);
  box.innerHTML = html`<svg class="chart" viewBox="0 0 ${w} ${CHART.h}" width="100%" font-size="11"
    fill="#6b7280">${grid}<line x1="${CHART.left}" x2="${right}" y1="${base}" y2="${base}" stroke="#9ca3af"/>
    ${bars}${days}</svg>`;
}

// Bar widths in percent of the largest value (at least 1).
function barWidths(list) {
  const max = Math.max(1, ...list.map(x => toNum(x.value)));
  return list.map(x => (Math.max(0, toNum(x.value)) / max) * 100);
}

function topBars(list) {
  if (!list || !list.length) return html`<div class="muted pad">Chưa có dữ liệu</div>`;
  const widths = barWidths(list);
  return html`${list.map((x, i) => html`<div class="topbar"><div class="tb-name" title="${x.name}">${x.name}</div>
    <div class="tb-track"><i style="width:${svgNum(widths[i])}%"></i></div><div class="num">${fmt(x.value)}</div></div>`)}`;
}

const ACT = {
  invoice: ['cart', '#/invoices?q='],
  purchase: ['box', '#/purchases?q='],
  return: ['undo', '#/returns?q='],
};

function activityList(list) {
  if (!list || !list.length) return html`<div class="muted pad">Chưa có hoạt động</div>`;
  return html`${list.map(a => {
    const [icon, link] = ACT[a.kind] || ACT.return;
    const code = html`<a href="${link + encodeURIComponent(a.code || '')}">${a.code}</a>`;
    return html`<div class="act"><span class="act-i">${ic(icon)}</span><div class="grow">${a.text} ${code} với giá trị
      <b>${fmt(a.amount)}</b><div class="muted sm">${dt(a.time)}</div></div></div>`;
  })}`;
}

function figure(label, value, sub, cls) {
  return html`<div class="fig"><div class="muted">${label}</div><div class="fig-v${cls ? ' ' + cls : ''}">${value}</div>
    <div class="muted sm">${sub}</div></div>`;
}

async function dashboardPage(view) {
  const d = (await GET('/api/dashboard?branch=' + encodeURIComponent(APP.branch))) || {};
  const change = dayChange(d.todayRevenue, d.yesterdayRevenue);
  const sales = can('reports');
  const costs = can('products_cost');
  const receivable = sales || can('customers');
  const payable = can('suppliers') || can('purchases');
  const figs = sales ? [
    figure('Doanh thu', fmt(d.todayRevenue), html`${fmt(d.todayCount)} Hóa đơn`),
    figure('Trả hàng', fmt(d.todayReturn), html`${fmt(d.todayReturnCount)} phiếu`),
    figure(html`So với hôm qua (${fmt(d.yesterdayRevenue)})`, change.text, '', change.cls),
  ] : [figure('Doanh thu', '—', ''), figure('Trả hàng', '—', ''), figure('So với hôm qua', '—', '')];
  figs.push(figure('Giá trị tồn kho', costs ? fmt(d.stockValue) : '—', ''));
  const legend = html`<div class="legend"><span><i style="background:#d9480f"></i>Doanh thu</span>
    ${costs ? html`<span><i style="background:#111"></i>Lãi gộp</span>` : ''}</div>`;
  const debts = html`<div class="card"><h3>Công nợ</h3>
    <div class="debt-l"><span>Khách hàng đang nợ</span><b class="red">${receivable ? fmt(d.receivable) : '—'}</b></div>
    <div class="debt-l"><span>Nợ nhà cung cấp</span><b class="orange">${payable ? fmt(d.payable) : '—'}</b></div>
    <a href="#" class="dash-remind">${ic('bell')} Xem nhắc nợ</a></div>`;
  const recent = html`<div class="card"><h3>Hoạt động gần đây</h3>${activityList(d.activities)}</div>`;
  const middle = sales
    ? html`<div class="dash-2"><div class="card"><h3>Doanh thu 30 ngày qua</h3><div class="dash-chart"></div>${legend}</div>
      <div class="col">${debts}${recent}</div></div>
    <div class="dash-2 even"><div class="card"><h3>Top 10 hàng bán chạy tháng này</h3>${topBars(d.topProducts)}</div>
      <div class="card"><h3>Top 10 khách mua nhiều tháng này</h3>${topBars(d.topCustomers)}</div></div>`
    : html`<div class="dash-2 even">${debts}${recent}</div>`;
  view.innerHTML = html`<div class="dash">
    <div class="card"><h3>Kết quả bán hàng hôm nay</h3><div class="figs">${figs}</div></div>
    ${middle}</div>`;
  if (sales) drawChart($('.dash-chart', view), d.series || [], costs);
  $('.dash-remind', view).onclick = e => {
    e.preventDefault();
    showReminders(true).catch(toastErr);
  };
}

route('/', dashboardPage);
