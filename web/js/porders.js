// Purchase orders to suppliers "#/porders" with what has been received on
// them, the order form "#/porder-new", and the reorder suggestions
// "#/reorder" that start an order.
'use strict';

const POS_ST = {
  new: ['Chờ nhận hàng', 'orange'],
  partial: ['Nhận một phần', 'blue'],
  done: ['Đã nhận đủ', 'green'],
  cancelled: ['Đã hủy', 'gray'],
};

// ------------------------------------------------------------ list and detail

function pOrderSlipHTML(o) {
  return simpleDocHTML('ĐƠN ĐẶT HÀNG', o, 'Nhà cung cấp', o.supplierName, [
    ['Tổng giá trị', fmt(o.total)],
    ['Ngày giao dự kiến', dd(o.expected)],
  ]);
}

function pOrderDetail(o, box, reload) {
  const num = v => html`<td class="num">${v}</td>`;
  const rows = (o.lines || []).map(l => html`<tr><td>${l.code}</td><td>${l.name}${l.unit && html` <span class="muted">(${l.unit})</span>`}</td>
    ${num(fmtQ(l.qty))}${num(fmtQ(l.returned))}${num(fmt(l.price))}${num(fmt(l.amount))}</tr>`);
  const heads = ['Mã hàng', 'Tên hàng'].map(t => html`<th>${t}</th>`).concat(
    ['Đặt', 'Đã nhận', 'Đơn giá', 'Thành tiền'].map(t => html`<th class="num">${t}</th>`));
  const made = (o.purchases || []).map(c => html` <a href="${'#/purchases?q=' + encodeURIComponent(c)}">${c}</a>`);
  box.innerHTML = html`<table class="tbl lines"><thead><tr>${heads}</tr></thead><tbody>${rows}</tbody></table>
    ${o.note && html`<p class="muted">${o.note}</p>`}<p>Phiếu nhập:${made.length ? made : ' —'}</p>`;
  const open = o.status === 'new' || o.status === 'partial';
  actionBar(box, [
    open && [html`${ic('download')} Nhập hàng theo đơn`, 'green', () => {
      location.hash = '#/purchase-new?po=' + encodeURIComponent(o.id);
    }],
    o.status === 'new' && [html`${ic('edit')} Sửa`, 'primary', () => {
      location.hash = '#/porder-new?id=' + encodeURIComponent(o.id);
    }],
    [html`${ic('printer')} In / gửi NCC`, '', () => printHTML(pOrderSlipHTML(o), 'A4')],
    open && [html`${ic('x')} Hủy`, 'red', async () => {
      if (!(await confirmBox(html`Hủy đơn ${o.code}?`, 'Hủy đơn', 'red'))) return;
      await POST('/api/porders/' + encodeURIComponent(o.id) + '/cancel');
      toast('Đã hủy');
      reload();
    }],
  ]);
}

function pOrdersPage(view) {
  listPage(view, {
    title: 'Đặt hàng nhập',
    state: { preset: 'all', status: ['new', 'partial'] },
    serverSearch: true,
    search: 'Theo mã đơn, NCC',
    side: (st, reload) => [
      timeBox(st, reload),
      checkBox('Trạng thái', Object.keys(POS_ST).map(k => [k, POS_ST[k][0]]), st, 'status', reload),
    ],
    tools: [
      btn(html`${ic('plus')} Đặt hàng NCC`, 'primary', () => { location.hash = '#/porder-new'; }),
      btn(html`${ic('list')} Gợi ý nhập hàng`, '', () => { location.hash = '#/reorder'; }),
    ],
    columns: [
      { t: 'Mã đơn', f: o => html`<b>${o.code}</b>` },
      { t: 'Ngày đặt', f: o => html`${dt(o.time)}` },
      { t: 'Nhà cung cấp', f: o => html`${o.supplierName}` },
      { t: 'Ngày về dự kiến', f: o => html`${dd(o.expected)}` },
      { t: 'Giá trị', num: true, f: o => html`${fmt(o.total)}`, sum: l => sumOf(l, 'total') },
      { t: 'Trạng thái', f: o => tagOf(POS_ST, o.status) },
    ],
    load: async st => (await GET('/api/porders?' + qs(st) + '&status=' + encodeURIComponent(st.status.join(',')) + '&q=' +
      encodeURIComponent(st.q || ''))) || [],
    detail: pOrderDetail,
  });
}

// ------------------------------------------------------------ order form

// The reorder hand-over, read once: its lines as order lines of the
// products in their base unit at their cost, and its supplier's id.
function takeReorder() {
  const text = storeGet('qmt_reorder', true);
  storeDel('qmt_reorder', true);
  let h = null;
  try {
    h = JSON.parse(text || 'null');
  } catch (e) {
    h = null;
  }
  if (!h) return null;
  const lines = (h.lines || []).map(x => {
    const p = APP.productMap[x.id];
    return p && Object.assign(editorLine(p, null, toNum(x.qty)), { price: Math.round(toNum(p.cost)) });
  }).filter(Boolean);
  return { supplierId: h.supplierId || '', lines };
}

function pOrderTotal(lines) {
  return lines.reduce((s, l) => s + toNum(l.qty) * toNum(l.price), 0);
}

// The order form "#/porder-new" (with ?id= an order to edit): normal goods
// at their cost with the branch's stock, and on the right the supplier, the
// expected day, the total and the note.
async function pOrderEditor(view) {
  if (!APP.products.length) await loadProducts();
  const id = hashParam('id');
  let o = { id: '', branchId: APP.branch, supplierId: '', supplierName: '', expected: '', note: '' };
  let lines = [];
  if (id) {
    o = await GET('/api/porders/' + encodeURIComponent(id));
    lines = (o.lines || []).map(editorLineOf);
  } else {
    const h = takeReorder();
    if (h) {
      lines = h.lines;
      o.supplierId = h.supplierId;
    }
  }
  let supplier = null;
  if (o.supplierId) {
    const all = (await GET('/api/suppliers-list')) || [];
    supplier = all.find(s => s.id === o.supplierId) || { id: o.supplierId, name: o.supplierName };
  }
  docEditor(view, {
    title: id ? 'Sửa đơn đặt hàng ' + o.code : 'Đặt hàng nhà cung cấp',
    back: '#/porders',
    showCost: true,
    lines,
    productFilter: normalGoods,
    initLine: priceAtCost,
    // A price at the cost of the unit chosen, as the purchase editor does:
    // otherwise a case would be ordered at the price of one piece.
    onUnit: priceAtCost,
    columns: [
      { t: 'Tồn kho', num: true, f: stockCell },
      { t: 'SL đặt', num: true, f: (l, i) => edInput(i, 'qty', l.qty) },
      { t: 'Đơn giá', num: true, f: (l, i) => edInput(i, 'price', l.price, 'money') },
      { t: 'Thành tiền', num: true, f: l => fmt(toNum(l.qty) * toNum(l.price)) },
    ],
    right: ctl => pOrderRight(ctl, o, supplier),
  });
}

function pOrderRight(ctl, o, supplier) {
  const box = ctl.box;
  box.innerHTML = html`<div class="de-sup"></div>
    ${edRow('Ngày về dự kiến', html`<input type="date" data-k="expected" value="${o.expected}">`)}
    ${edRow('Tổng giá trị', html`<b class="blue big" data-v="total"></b>`)}
    <textarea data-k="note" rows="2" placeholder="Ghi chú">${o.note}</textarea>
    <button type="button" class="btn primary lg de-done">Lưu đơn đặt hàng</button>`;
  const k = key => $(`[data-k="${key}"]`, box);
  let sup = supplier;
  supplierPicker($('.de-sup', box), sup, s => { sup = s; });
  ctl.recalc = () => { $('[data-v="total"]', box).textContent = fmt(pOrderTotal(ctl.lines)); };
  const done = $('.de-done', box);
  done.onclick = () => edSubmit(done, async () => {
    const saved = await POST('/api/porders', {
      id: o.id || '', branchId: o.branchId || APP.branch, supplierId: sup ? sup.id : '',
      expected: k('expected').value, note: k('note').value.trim(),
      lines: linesOut(ctl.lines, ['productId', 'qty', 'rate', 'unit', 'price']),
    });
    toast('Đã lưu ' + saved.code);
    location.hash = '#/porders?q=' + encodeURIComponent(saved.code);
  });
}

// ------------------------------------------------------------ reorder

// The order to start from the reorder rows and what the page shows of
// them: picks[i] = {on (ticked), qty (as typed)} of rows[i]. The rows ticked
// with a quantity above 0 (invalid = 0) go to the first of their suppliers
// in row order; suppliers counts the distinct suppliers among them.
function reorderHandover(rows, picks) {
  const chosen = rows.map((r, i) => ({ r, qty: pnum(picks[i].qty) })).filter((x, i) => picks[i].on && x.qty > 0);
  if (!chosen.length) return null;
  const suppliers = [...new Set(chosen.map(x => x.r.supplierId || ''))];
  const first = suppliers[0];
  return {
    suppliers: suppliers.length,
    handover: { supplierId: first, lines: chosen.filter(x => (x.r.supplierId || '') === first).map(x => ({ id: x.r.id, qty: x.qty })) },
  };
}

async function reorderPage(view) {
  view.innerHTML = html`<div class="lp noside"><div class="lp-main"><div class="lp-head"><h2>Gợi ý nhập hàng</h2>
    <div class="grow"></div><div class="lp-tools"></div></div><div class="lp-body"></div></div></div>`;
  const body = $('.lp-body', view);
  const rows = (await GET('/api/reorder?branch=' + encodeURIComponent(APP.branch))) || [];
  if (!rows.length) {
    body.innerHTML = html`<p class="pad muted">Không có hàng cần nhập thêm. Hãy đặt "Tồn ít nhất / nhiều nhất" cho hàng hóa để
      phần mềm gợi ý.</p>`;
    return;
  }
  const num = v => html`<td class="num">${v}</td>`;
  const trs = rows.map((r, i) => html`<tr data-i="${i}"><td><input type="checkbox" class="ro-on" checked></td><td>${r.code}</td>
    <td>${r.name}</td><td>${r.supplierName}</td><td class="num red">${fmtQ(r.stock)}</td>${num(fmtQ(r.min))}
    ${num(fmtQ(r.sold30))}${num(fmtQ(r.incoming))}<td class="num"><input type="text" inputmode="decimal" class="ro-qty"
    value="${fmtQ(r.suggest)}"></td></tr>`);
  const heads = html`<th><input type="checkbox" class="ro-all" checked></th><th>Mã hàng</th><th>Tên hàng</th>
    <th>NCC gần nhất</th>${['Tồn', 'Tối thiểu', 'Bán 30 ngày', 'Đang về', 'Gợi ý đặt'].map(t => html`<th class="num">${t}</th>`)}`;
  body.innerHTML = html`<table class="tbl"><thead><tr>${heads}</tr></thead><tbody>${trs}</tbody></table>`;
  $('.ro-all', body).onchange = e => { for (const c of $$('.ro-on', body)) c.checked = e.target.checked; };
  $('.lp-tools', view).appendChild(btn(html`${ic('plus')} Tạo đơn đặt hàng`, 'primary', () => {
    const picks = $$('tbody tr', body).map(tr => ({ on: $('.ro-on', tr).checked, qty: $('.ro-qty', tr).value }));
    const r = reorderHandover(rows, picks);
    if (!r) return toast('Chưa chọn hàng', 'err');
    if (r.suppliers > 1) {
      toast('Có ' + r.suppliers + ' nhà cung cấp - tạo đơn cho NCC đầu tiên, các hàng còn lại vẫn ở danh sách', 'ok', 5000);
    }
    storeSet('qmt_reorder', JSON.stringify(r.handover), true);
    location.hash = '#/porder-new';
  }));
}

route('/porders', pOrdersPage);
route('/porder-new', pOrderEditor);
route('/reorder', reorderPage);
