// Repairs and warranty "#/repairs": the repair tickets with their work
// statuses and history, the ticket form with its spare parts, the warranty
// lookup, the message to the customer and the printed receipt for the device.
'use strict';

// Repair statuses in their order: label and tag colour.
const RS = {
  received: ['Đã nhận máy', 'orange'],
  checking: ['Đang kiểm tra', 'blue'],
  waiting: ['Chờ linh kiện', 'orange'],
  repairing: ['Đang sửa', 'blue'],
  done: ['Sửa xong - chờ trả', 'green'],
  returned: ['Đã trả khách', 'gray'],
  cancelled: ['Đã hủy', 'gray'],
};

function repairLabel(status) {
  return RS[status] ? RS[status][0] : status;
}

function repairClosed(r) {
  return r.status === 'returned' || r.status === 'cancelled';
}

// Promised before today and still with the shop.
function repairLate(r, today) {
  return !!r.promised && r.promised < today && !repairClosed(r);
}

// ------------------------------------------------------------ line editor

// A quantity as typed (a decimal comma, as fmtQ shows it): a positive
// number, else 1.
function lineQty(text) {
  const v = pnum(text);
  return v > 0 ? v : 1;
}

// The spare parts of a ticket, picked by a product search (one character
// is enough), each with its quantity and price to edit and a remove
// button; lines is changed in place. filter: the products offered;
// newLine(product): the line a pick adds.
function partsEditor(box, lines, { filter, newLine }) {
  box.innerHTML = html`<input type="text" class="le-find" placeholder="Tìm hàng hóa theo mã, tên"><div class="le-lines"></div>`;
  const list = $('.le-lines', box);
  function draw() {
    const num = t => html`<th class="num">${t}</th>`;
    const heads = html`<th>Mã hàng</th><th>Tên hàng</th>${num('SL')}${num('Đơn giá')}${num('Thành tiền')}<th></th>`;
    const rows = lines.map((l, i) => html`<tr data-i="${i}"><td>${l.code}</td>
      <td>${l.name}${l.unit && html` <span class="muted">(${l.unit})</span>`}</td>
      <td class="num"><input type="text" inputmode="decimal" class="le-qty" data-f="qty" value="${fmtQ(l.qty)}"></td>
      <td class="num"><input type="text" class="money le-price" inputmode="numeric" data-f="price" value="${fmt(l.price)}"></td>
      <td class="num le-amount">${fmt(toNum(l.qty) * toNum(l.price))}</td>
      <td><button type="button" class="btn sm" data-del="${i}" title="Xóa dòng">${ic('x')}</button></td></tr>`);
    list.innerHTML = lines.length ? html`<table class="tbl lines"><thead><tr>${heads}</tr></thead><tbody>${rows}</tbody></table>`
      : html`<div class="muted pad">Chưa có hàng hóa</div>`;
    moneyInputs(list);
  }
  list.addEventListener('change', e => {
    const tr = e.target.closest('tr[data-i]');
    const f = e.target.dataset.f;
    if (!tr || !f) return;
    const l = lines[Number(tr.dataset.i)];
    if (f === 'qty') l.qty = lineQty(e.target.value);
    else l.price = pnum(e.target.value);
    // Only this row is redrawn, so that the input the user moved to stays.
    e.target.value = f === 'qty' ? fmtQ(l.qty) : fmt(l.price);
    $('.le-amount', tr).textContent = fmt(toNum(l.qty) * toNum(l.price));
  });
  list.addEventListener('click', e => {
    const d = e.target.closest('[data-del]');
    if (!d) return;
    lines.splice(Number(d.dataset.del), 1);
    draw();
  });
  const input = $('.le-find', box);
  autocomplete(input, {
    source: productSource(filter),
    render: p => productRender(p),
    onPick: p => {
      lines.push(newLine(p));
      input.value = '';
      draw();
    },
    minLen: 1,
  });
  draw();
}

// ------------------------------------------------------------ warranty

function warrantyLookup(serial) {
  return GET('/api/warranty?serial=' + encodeURIComponent(serial));
}

function warrantyEnd(w) {
  if (!w.warrantyUntil) return html`—`;
  return w.inWarranty ? html`<b class="green">Còn đến ${dd(w.warrantyUntil)}</b>`
    : html`<b class="red">Hết từ ${dd(w.warrantyUntil)}</b>`;
}

function warrantyLookupDialog() {
  const body = el(html`<div class="col"><input type="text" class="wl-serial"
    placeholder="Quét hoặc nhập Serial/IMEI rồi Enter"><div class="wl-out"></div></div>`);
  const input = $('.wl-serial', body);
  const out = $('.wl-out', body);
  input.addEventListener('keydown', async e => {
    if (e.key !== 'Enter' || !input.value.trim()) return;
    e.preventDefault();
    try {
      const w = await warrantyLookup(input.value.trim());
      if (!w.found) {
        out.innerHTML = html`<p class="red">Không tìm thấy</p>`;
        return;
      }
      out.innerHTML = infoGrid([
        ['Hàng hóa', html`<b>${w.product}</b>`],
        ['Hóa đơn', html`${w.invoiceCode}${w.soldAt ? ' - ' + dd(w.soldAt) : ''}`],
        ['Khách', html`${w.customerName}${w.phone ? ' - ' + w.phone : ''}`],
        ['Bảo hành', warrantyEnd(w)],
      ]);
    } catch (err) {
      toastErr(err);
    }
  });
  modal({ title: 'Tra cứu bảo hành', body, width: 520 });
}

// ------------------------------------------------------------ form

async function repairForm(r, after) {
  const isNew = !r.id;
  // A new ticket for a known serial takes the device and the customer of
  // its sale.
  if (isNew && r.serial && !r.device) {
    try {
      const w = await warrantyLookup(r.serial);
      if (w.found) {
        r = Object.assign({}, r, { device: w.product, customerId: w.customerId, customerName: w.customerName,
          phone: w.phone });
      }
    } catch (e) {
      toastErr(e);
    }
  }
  const parts = (r.parts || []).map(l => Object.assign({}, l));
  // The customer picked from the search, while the name is as it was picked.
  let chosen = r.customerId ? { id: r.customerId, name: r.customerName, phone: r.phone } : null;
  const fields = [
    { k: 'device', label: 'Thiết bị *' },
    { k: 'serial', label: 'Serial/IMEI' },
    { k: 'phone', label: 'SĐT khách' },
    { k: 'customerName', label: 'Tên khách', ph: 'Tìm hoặc nhập tên khách' },
    { k: 'issue', label: 'Lỗi khách báo' },
    { k: 'condition', label: 'Tình trạng máy' },
    { k: 'accessories', label: 'Phụ kiện kèm theo' },
    { k: 'promised', label: 'Hẹn trả', type: 'date' },
    { k: 'technician', label: 'Kỹ thuật viên' },
    { k: 'diagnosis', label: 'Chẩn đoán' },
    { k: 'laborFee', label: 'Tiền công', type: 'money' },
    isNew && { k: 'deposit', label: 'Tạm ứng', type: 'money' },
    { type: 'section', label: 'Linh kiện thay thế (trừ kho khi thanh toán)' },
    { type: 'html', full: true, html: html`<div class="rf-parts"></div>` },
  ].filter(Boolean);
  const form = buildForm(fields, r);
  const field = k => $(`[data-k=${k}]`, form);
  const take = c => {
    chosen = { id: c.id, name: c.name, phone: c.phone };
    field('customerName').value = c.name || '';
    if (c.phone) field('phone').value = c.phone;
  };
  field('customerName').addEventListener('input', () => { chosen = null; });
  autocomplete(field('customerName'), {
    minLen: 1,
    source: customerSource(),
    render: customerRender,
    onPick: take,
    addText: 'Thêm khách mới',
    onAdd: typed => customerForm({ name: typed, phone: field('phone').value.trim() }, take),
  });
  field('serial').addEventListener('change', async () => {
    const serial = field('serial').value.trim();
    if (!serial) return;
    try {
      const w = await warrantyLookup(serial);
      if (!w.found) return;
      if (w.inWarranty) toast(w.product + ' - CÒN bảo hành đến ' + dd(w.warrantyUntil), 'ok', 5000);
      else toast(w.product + ' - hết bảo hành', 'err', 5000);
      if (!field('device').value.trim()) field('device').value = w.product || '';
      if (!chosen && w.customerId) take({ id: w.customerId, name: w.customerName, phone: w.phone });
    } catch (e) {
      toastErr(e);
    }
  });
  partsEditor($('.rf-parts', form), parts, {
    filter: normalGoods,
    newLine: p => ({ productId: p.id, code: p.code, name: pName(p), qty: 1, price: toNum(p.price), unit: p.unit, rate: 1 }),
  });
  const title = isNew ? 'Phiếu nhận máy sửa chữa / bảo hành' : 'Sửa phiếu ' + r.code;
  formDialog({ title, body: form, width: 860 }, async () => {
    const d = formData(form, fields);
    const saved = await POST('/api/repairs', Object.assign({}, r, d, {
      customerId: chosen ? chosen.id : '', customerName: chosen ? chosen.name : d.customerName, parts,
      branchId: APP.branch,
    }));
    toast('Đã lưu phiếu ' + saved.code);
    if (after) after(saved);
    if (isNew) {
      confirmBox('In phiếu nhận máy cho khách?', 'In phiếu').then(yes => yes && printRepair(saved));
    }
  });
}

// ------------------------------------------------------------ receipt and message

// Roll paper unless the shop prints on A4.
function repairPaper() {
  return (APP.settings || {}).receiptSize === 'A4' ? 'A4' : 'K80';
}

// The [label, value] rows of the receipt for the device.
function repairSlipRows(r) {
  const rows = [['Khách hàng', r.customerName], ['Điện thoại', r.phone], ['Thiết bị', r.device]];
  if (r.serial) rows.push(['Serial/IMEI', r.serial]);
  if (r.accessories) rows.push(['Phụ kiện', r.accessories]);
  if (r.condition) rows.push(['Tình trạng', r.condition]);
  rows.push(['Lỗi báo', r.issue]);
  if (r.warrantyInfo) rows.push(['Bảo hành', r.warranty === 'in' ? 'CÒN BẢO HÀNH' : 'HẾT BẢO HÀNH']);
  if (r.promised) rows.push(['Hẹn trả', dd(r.promised)]);
  if (toNum(r.estimate)) rows.push(['Chi phí dự kiến', fmt(r.estimate)]);
  if (toNum(r.deposit)) rows.push(['Đã tạm ứng', fmt(r.deposit)]);
  return rows;
}

function repairSlipHTML(r, size) {
  const rows = repairSlipRows(r).map(([label, value]) => html`<tr><td>${label}</td><td class="b">${value}</td></tr>`);
  return html`${shopHead('PHIẾU NHẬN MÁY SỬA CHỮA', size)}<div class="c"><div class="b" style="font-size:20px">${r.code}</div>
    <div class="sm">${dt(r.receivedAt)}</div></div><table>${rows}</table>
    <p class="sm">Quý khách vui lòng giữ phiếu này khi nhận máy. Sau 30 ngày kể từ ngày hẹn, cửa hàng không chịu trách nhiệm
      với thiết bị không được nhận.</p>
    <table style="margin-top:16px"><tr><td class="c b">Khách hàng</td><td class="c b">Người nhận máy</td></tr></table>
    <div style="height:60px"></div>`;
}

function printRepair(r) {
  const size = repairPaper();
  printHTML(repairSlipHTML(r, size), size);
}

// What the shop tells the customer about the ticket.
function repairMessage(r) {
  const s = APP.settings || {};
  const state = r.status === 'done' ? 'đã sửa xong, mời quý khách qua nhận máy' : 'đang ở trạng thái: ' + repairLabel(r.status);
  const cost = toNum(r.estimate) ? '. Chi phí dự kiến: ' + fmt(r.estimate) + 'đ' : '';
  return 'Chào ' + (r.customerName || 'quý khách') + ', ' + asText(s.shopName) + ' thông báo: thiết bị ' + asText(r.device) +
    ' (phiếu ' + r.code + ') ' + state + cost + '. LH: ' + asText(s.phone);
}

async function tellCustomer(r) {
  const text = repairMessage(r);
  await copyText(text);
  modal({
    title: 'Báo khách',
    body: html`<div style="white-space:pre-wrap">${text}</div>`,
    width: 520,
    buttons: [{ text: 'Đóng' }, ...messageButtons(r.phone, () => text, 'Đã chép nội dung, dán vào Zalo')],
  });
}

// ------------------------------------------------------------ list and detail

function repairDetail(r, box, reload) {
  const notes = (r.notes || []).map(n => html`<li>${n.text} <span class="muted sm">${dt(n.time)} · ${n.user}</span></li>`);
  box.innerHTML = html`${infoGrid([
    ['Mã phiếu', html`<b>${r.code}</b>`],
    ['Khách hàng', html`${r.customerName}${r.phone ? ' - ' + r.phone : ''}`],
    ['Thiết bị', html`${r.device}`],
    ['Serial/IMEI', html`${r.serial}`],
    ['Phụ kiện kèm', html`${r.accessories}`],
    ['Tình trạng nhận', html`${r.condition}`],
    ['Lỗi khách báo', html`${r.issue}`],
    ['Chẩn đoán', html`${r.diagnosis}`],
    ['Bảo hành', html`${r.warrantyInfo}`],
    ['Hẹn trả', html`${dd(r.promised)}`],
    ['Kỹ thuật viên', html`${r.technician}`],
    ['Tạm ứng', html`${fmt(r.deposit)}`],
    ['Tiền công', html`${fmt(r.laborFee)}`],
    ['Tổng dự kiến', html`<b>${fmt(r.estimate)}</b>`],
    ['Hóa đơn', html`${r.invoiceCode}`],
    ['Trạng thái', tagOf(RS, r.status)],
  ])}${(r.parts || []).length ? lineTable(r.parts) : ''}
    <div class="b">Lịch sử xử lý</div><ul class="rp-notes">${notes}</ul>`;
  const note = (status, text) => POST('/api/repairs/' + encodeURIComponent(r.id) + '/note', { status, text });
  if (!repairClosed(r)) {
    const choices = Object.keys(RS).filter(k => k !== 'returned').map(k => [k, RS[k][0]]);
    const bar = el(html`<div class="flex wrap rp-upd"><select class="rp-status">${optionTags(choices, r.status)}</select>
      <input type="text" class="grow rp-text" placeholder="Ghi chú xử lý"></div>`);
    bar.appendChild(btn(html`${ic('check')} Cập nhật`, 'primary', async () => {
      try {
        await note($('.rp-status', bar).value, $('.rp-text', bar).value.trim());
        toast('Đã cập nhật');
        reload(true);
      } catch (e) {
        toastErr(e);
      }
    }));
    box.appendChild(bar);
  }
  const open = !repairClosed(r);
  actionBar(box, [
    open && [html`${ic('edit')} Sửa phiếu`, '', () => repairForm(r, () => reload(true))],
    open && can('pos') && [html`${ic('cart')} Trả máy & thanh toán`, 'green', () => {
      location.href = '/pos.html?repair=' + encodeURIComponent(r.id);
    }],
    open && can('pos') && [html`${ic('undo')} Trả máy (không thu tiền)`, '', async () => {
      if (!(await confirmBox('Trả máy cho khách không thu tiền (bảo hành)?', 'Trả máy'))) return;
      await note('returned', 'Trả máy - bảo hành, không thu tiền');
      toast('Đã cập nhật');
      reload(true);
    }],
    [html`${ic('printer')} In phiếu nhận`, '', () => printRepair(r)],
    [html`${ic('phone')} Báo khách`, '', () => tellCustomer(r)],
  ]);
}

function repairsPage(view) {
  let page = null;
  const refresh = () => page.reload();
  const statuses = Object.keys(RS);
  page = listPage(view, {
    title: 'Sửa chữa - Bảo hành',
    state: { preset: 'all', status: statuses.filter(k => k !== 'returned' && k !== 'cancelled') },
    serverSearch: true,
    search: 'Mã phiếu, khách, SĐT, thiết bị, serial',
    side: (st, reload) => [
      timeBox(st, reload),
      checkBox('Trạng thái', statuses.map(k => [k, RS[k][0]]), st, 'status', reload),
    ],
    tools: [
      btn(html`${ic('plus')} Nhận máy sửa`, 'primary', () => repairForm({}, refresh)),
      btn(html`${ic('shield')} Tra cứu bảo hành`, '', warrantyLookupDialog),
    ],
    columns: [
      { t: 'Mã phiếu', f: r => html`<b>${r.code}</b>` },
      { t: 'Ngày nhận', f: r => html`${dt(r.receivedAt)}` },
      { t: 'Khách hàng', f: r => html`${r.customerName}${r.phone && html`<div class="muted sm">${r.phone}</div>`}` },
      { t: 'Thiết bị', f: r => html`${r.device}${r.serial && html`<div class="muted sm">S/N ${r.serial}</div>`}` },
      { t: 'Bảo hành', f: r => (r.warranty === 'in' ? html`<span class="tag green">Còn BH</span>`
        : r.warranty === 'out' ? html`<span class="tag red">Hết BH</span>` : '') },
      { t: 'Hẹn trả', f: r => (repairLate(r, ymd()) ? html`<b class="red">${dd(r.promised)}</b>` : html`${dd(r.promised)}`) },
      { t: 'Kỹ thuật', f: r => html`${r.technician}` },
      { t: 'Dự kiến', num: true, f: r => html`${fmt(r.estimate)}` },
      { t: 'Trạng thái', f: r => tagOf(RS, r.status) },
    ],
    load: async st => (await GET('/api/repairs?' + qs(st) + '&status=' + encodeURIComponent(st.status.join(',')) +
      '&q=' + encodeURIComponent(st.q || ''))) || [],
    detail: repairDetail,
  });
  const serial = hashParam('new');
  if (serial !== null) repairForm({ serial }, refresh);
}

route('/repairs', repairsPage);
